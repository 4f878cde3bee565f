// A mail row's requests carried out by the App: the link built from the
// hit, one gesture never opening a message twice, Outlook runs off the UI
// thread, and their errors reaching `notice` on a later frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/mail_actions.hpp"
#include "app/panel_actions.hpp"
#include "mail/outlook_open.hpp"
#include "mail/store_records.hpp"

namespace kavri::app {
namespace {

using namespace std::chrono_literals;

struct FixedServices : Services {
    FixedClock fixed{std::chrono::system_clock::time_point{}};
    const Clock& clock() const override { return fixed; }
};

std::string entry_text(std::uint8_t last_byte) {
    hxstore::EntryId id{};
    std::copy(hxstore::ENTRY_ID_PREFIX.begin(), hxstore::ENTRY_ID_PREFIX.end(), id.begin());
    id[48] = last_byte;
    return hxstore::entry_id_text(id);
}

class MailActions : public ::testing::Test {
protected:
    MailActions() {
        app.services = &services;
        app.runtime.open_outlook_task = [this](std::optional<std::string> link) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex);
            runs.push_back(link);
            runner_threads.push_back(std::this_thread::get_id());
            if (fail_with) return std::unexpected(*fail_with);
            return {};
        };
    }

    // Frames until every run has reported.
    void settle() {
        for (int i = 0; i < 500 && app.runtime.outlook_runs_pending > 0; ++i) {
            apply_panel_actions(app, UiActions{});
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(app.runtime.outlook_runs_pending, 0u);
    }

    std::vector<std::optional<std::string>> taken_runs() {
        std::lock_guard lock(mutex);
        return runs;
    }

    void open(const MailOpenRequest& request) {
        UiActions ui;
        ui.open_mail = request;
        apply_panel_actions(app, ui);
    }

    FixedServices services;
    App app;
    std::mutex mutex;  // guards runs, runner_threads, fail_with
    std::vector<std::optional<std::string>> runs;
    std::vector<std::thread::id> runner_threads;
    std::optional<std::string> fail_with;
};

TEST_F(MailActions, OneMessageOpensOnceWithinOneAndAHalfSeconds) {
    const MailOpenRequest first{entry_text(1), 4};
    const MailOpenRequest second{entry_text(2), 4};
    open(first);
    services.fixed.advance(1499ms);
    open(first);   // the same gesture's second click: ignored
    services.fixed.advance(1ms);
    open(first);   // 1.5 s after the first open
    open(second);  // another message opens at once
    settle();

    auto link = [](const MailOpenRequest& r) {
        return mail_client::open_message_url(*mail_client::openable_entry_id(r.id), *r.account);
    };
    // Each run has a thread of its own: they may finish in any order.
    std::vector<std::optional<std::string>> expected = {link(first), link(first), link(second)};
    std::vector<std::optional<std::string>> taken = taken_runs();
    std::ranges::sort(expected);
    std::ranges::sort(taken);
    EXPECT_EQ(taken, expected);
    for (std::thread::id id : runner_threads) EXPECT_NE(id, std::this_thread::get_id()) << "runs off the UI thread";
    EXPECT_TRUE(app.runtime.outlook_runs.empty()) << "finished runs are joined";
    EXPECT_TRUE(app.display.notice.empty());
}

TEST_F(MailActions, RowsWithoutALinkOpenNothing) {
    open({"m:own-key", 4});
    open({entry_text(1), std::nullopt});
    EXPECT_EQ(app.runtime.outlook_runs_pending, 0u);
    EXPECT_FALSE(app.display.last_opened_message) << "a row that cannot open leaves no mark";
    EXPECT_TRUE(taken_runs().empty());
}

TEST_F(MailActions, OutlookComesForwardWithoutALinkAndErrorsReachTheNotice) {
    fail_with = "Outlook could not be opened.";
    UiActions ui;
    ui.open_outlook = true;
    apply_panel_actions(app, ui);
    settle();
    EXPECT_EQ(taken_runs(), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(app.display.notice, "Outlook could not be opened.");

    // A later success leaves an earlier notice alone.
    app.display.notice = "earlier";
    {
        std::lock_guard lock(mutex);
        fail_with.reset();
    }
    open({entry_text(3), 0});
    settle();
    EXPECT_EQ(app.display.notice, "earlier");
}

}  // namespace
}  // namespace kavri::app
