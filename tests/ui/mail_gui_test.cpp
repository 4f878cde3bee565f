// Mail rows in the real window under a virtual X server: the fixture host
// shows a mail outcome, the rows carry the card fill with subject and
// sender ink, and a click on a row that Outlook can open runs the Outlook
// launcher: here a desktop entry in the test's own data home whose program
// records the link it was given. And the program itself answers a typed mail
// request from a synthetic store under its home folder, read by its
// confined worker. Screenshots: build/gui-mail-*.png.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mail/mail_client.hpp"
#include "mail/mail_discovery.hpp"
#include "mail/outlook_open.hpp"
#include "mail/store_records.hpp"
#include "platform/confine.hpp"
#include "support/mail_fixture.hpp"
#include "support/require.hpp"
#include "ui/gui_support.hpp"


namespace kavri::ui {
namespace {

using namespace gui;

constexpr Colour card_fill{233, 217, 174};
constexpr Colour card_ink{44, 26, 18};
constexpr Colour secondary_ink{90, 70, 48};

hxstore::EntryId fixture_entry() {
    hxstore::EntryId id{};
    std::copy(hxstore::ENTRY_ID_PREFIX.begin(), hxstore::ENTRY_ID_PREFIX.end(), id.begin());
    const std::uint8_t tail[] = {0xFB, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF, 0x10, 0x20};
    std::copy(std::begin(tail), std::end(tail), id.begin() + 27);
    id[45] = 0x5A;
    return id;
}

// Rows of card fill down one column of the window: (top, bottom) of each.
std::vector<std::pair<int, int>> card_runs(const Pixels& shot, const Geometry& window, int x) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int y = 0; y < window.h; ++y) {
        const bool fill = near(pixel(shot, window, x, y), card_fill, 3);
        if (fill && start < 0) start = y;
        if (!fill && start >= 0) {
            if (y - start >= 30) runs.emplace_back(start, y);
            start = -1;
        }
    }
    return runs;
}

TEST(MailGui, RowsShowTheirWordsAndAClickOpensTheMessageInOutlook) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    const auto screen = screen_size();
    KAVRI_REQUIRE(screen.has_value(), "an X display (scripts/test runs this under xvfb-run)");
    KAVRI_REQUIRE(on_path("gio"), "gio (libglib2.0-bin), the desktop-entry launcher");

    testing::TempDir files;
    files.write("notes.txt", "hello\n");
    KavriHome home(Json{{"search_root", files.path().string()}, {"screen_opacity", 1.0}, {"always_on_top", false}});

    // Outlook stands in as a desktop entry whose program records its arguments.
    const fs::path args = home.tmp / "outlook-args.txt";
    const fs::path recorder = home.tmp.write(
        "bin/outlook", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + args.string() + ".pending\"\nmv \"" + args.string() +
                           ".pending\" \"" + args.string() + "\"\n");
    ::chmod(recorder.c_str(), 0755);
    home.tmp.write("data/applications/com.microsoft.Outlook.desktop",
                   "[Desktop Entry]\nType=Application\nName=Outlook\nExec=" + recorder.string() + " %u\n");
    std::erase_if(home.env, [](const std::string& e) {
        return e.starts_with("XDG_DATA_HOME=") || e.starts_with("XDG_DATA_DIRS=") || e.starts_with("TZ=");
    });
    home.env.push_back("XDG_DATA_HOME=" + (home.tmp / "data").string());
    home.env.push_back("XDG_DATA_DIRS=" + (home.tmp / "no-system-data").string());
    home.env.push_back("TZ=UTC0");

    mail_client::Found found;
    found.hits = {
        {hxstore::entry_id_text(fixture_entry()), "Budget review for March", "Orla Byrne", "orla@example.com",
         1741089600, "Inbox", 2},
        {"m:own-key", "Travel plans", "", "sam@example.com", std::nullopt, "Sent", std::nullopt},
    };
    found.matched = 2;
    auto kavri = home.start_with_fixture(Json{{"mail", mail_client::found_to_json(found)},
                                             {"mail_status", "I found 2 emails."}});
    ASSERT_TRUE(kavri) << kavri.error();

    const std::optional<Geometry> window = window_at_anchor();
    ASSERT_TRUE(window) << "no window named Kavri appeared where it belongs";
    ASSERT_TRUE(eventually(60s, [&] { return home.ready(); })) << read_text(home.support / "ability.log");
    // The pointer rests away from the rows, so none shows its hover.
    ASSERT_EQ(run({"xdotool", "mousemove", "5", "5"}).code, 0);

    // The rows: two cards with the subject's and the sender's ink inside.
    std::optional<Pixels> shot;
    std::vector<std::pair<int, int>> rows;
    const int column = 520;  // right of the texts, inside the rows
    EXPECT_TRUE(eventually(20s, [&] {
        shot = screenshot(binary_dir / "gui-mail-rows.png");
        return shot && (rows = card_runs(*shot, *window, column)).size() >= 2;
    })) << "no mail rows; see build/gui-mail-rows.png";
    ASSERT_GE(rows.size(), 2u);
    // Text is smoothed at its edges: the cores of the strokes carry the inks.
    // The subject's line comes first, the sender and date lines under it.
    for (const auto& [top, bottom] : rows) {
        EXPECT_GE(bottom - top, 50) << "a row holds the 42-point icon and its margins";
        EXPECT_GT(count_colour(*shot, *window, 170, top + 6, 500, top + 26, card_ink, 20), 40)
            << "subject ink at " << top;
        EXPECT_GT(count_colour(*shot, *window, 170, top + 28, 500, bottom - 4, secondary_ink, 20), 40)
            << "sender and date ink at " << top;
        EXPECT_EQ(count_colour(*shot, *window, 170, top + 28, 500, bottom - 4, card_ink, 12), 0)
            << "the sender and date lines are not in the subject's ink at " << top;
    }

    // A click on the first row (openable) hands Outlook the message link.
    ASSERT_TRUE(click_at(*window, column, (rows[0].first + rows[0].second) / 2));
    EXPECT_TRUE(eventually(15s, [&] { return fs::exists(args); })) << "Outlook was not started";
    EXPECT_EQ(read_text(args), mail_client::open_message_url(fixture_entry(), 2) + "\n");
    screenshot(binary_dir / "gui-mail-after-click.png");

    // The second row cannot be opened: a click starts nothing.
    fs::remove(args);
    ASSERT_TRUE(click_at(*window, column, (rows[1].first + rows[1].second) / 2));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(args));

    kavri->cancel();
}

TEST(MailGui, ATypedMailRequestShowsTheRowsOfARealSearch) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    const auto screen = screen_size();
    KAVRI_REQUIRE(screen.has_value(), "an X display (scripts/test runs this under xvfb-run)");
    KAVRI_REQUIRE(confine::available(), "Landlock and seccomp are needed");

    testing::TempDir files;
    files.write("notes.txt", "hello\n");
    KavriHome home(Json{{"search_root", files.path().string()}, {"screen_opacity", 1.0}, {"always_on_top", false}});
    // Outlook below the system root, and its store and account list in the home folder.
    home.tmp.write(std::string("root/") + mail_client::OUTLOOK_INFO_PLIST, "<plist/>");
    const std::string account = "orla.work@example.com_ActiveSyncExchange";
    const std::string profile = std::string("home/") + mail_client::GROUP_CONTAINER + "/" +
                                mail_client::PROFILES_FOLDER + "/Main/";
    home.tmp.write(profile + "HxStore.hxd",
                   testing::mailstore::fixture_store(
                       {{.subject = "Budget review for March", .preview = "the budget numbers", .sent = 1'741'089'600},
                        {.subject = "Budget follow-up", .preview = "more on the budget", .sent = 1'741'176'000},
                        {.subject = "Lunch on Friday", .sender_name = "Sam Reed", .sender_address = "sam@example.com"}},
                       account));
    home.tmp.write(profile + "ProfilePreferences.plist",
                   "<plist><dict><key>NumberOfHxAccounts</key><integer>1</integer><key>SortedAccounts</key><array>"
                   "<string>" + account + "_HxS</string></array></dict></plist>");
    // A copy of the stand-in's model folder, so its scripted answer stays here.
    fs::copy(stand_in_model, home.tmp / "model", fs::copy_options::recursive);
    home.tmp.write("model/scripted-answers.json", R"({"answers": [{"q": "emails from Orla about the budget",
        "text": "mailsearch {\"from\":[\"orla\"],\"subject\":[\"budget\"],\"v\":1}"}]})");
    std::erase_if(home.env, [](const std::string& e) {
        return e.starts_with("PARLENK_MODEL=") || e.starts_with("KAVRI_SYSTEM_ROOT=") || e.starts_with("TZ=");
    });
    home.env.push_back("PARLENK_MODEL=" + (home.tmp / "model").string());
    home.env.push_back("KAVRI_SYSTEM_ROOT=" + (home.tmp / "root").string());
    home.env.push_back("TZ=UTC0");
    auto kavri = home.start();
    ASSERT_TRUE(kavri) << kavri.error();

    const std::optional<Geometry> window = window_at_anchor();
    ASSERT_TRUE(window) << "no window named Kavri appeared where it belongs";
    ASSERT_TRUE(eventually(60s, [&] { return home.ready(); })) << read_text(home.support / "ability.log");
    std::this_thread::sleep_for(500ms);

    ASSERT_TRUE(click_request_field(*window));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "emails from Orla about the budget"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);
    ASSERT_EQ(run({"xdotool", "mousemove", "5", "5"}).code, 0);

    // The search's own history line says what it found.
    const fs::path history = home.support / "chat_history.jsonl";
    std::optional<Json> result;
    ASSERT_TRUE(eventually(60s, [&] {
        std::istringstream lines(read_text(history));
        for (std::string line; std::getline(lines, line);) {
            auto event = json::parse(line);
            if (event && (*event)["event"] == "result") result = *event;
        }
        return result.has_value();
    })) << read_text(history);
    EXPECT_EQ((*result)["source"], "outlook");
    EXPECT_EQ((*result)["executed"], true) << *result;
    EXPECT_EQ((*result)["confirmed_n"], 2);

    std::optional<Pixels> shot;
    std::vector<std::pair<int, int>> rows;
    EXPECT_TRUE(eventually(20s, [&] {
        shot = screenshot(binary_dir / "gui-mail-search.png");
        return shot && (rows = card_runs(*shot, *window, 520)).size() == 2;
    })) << "not two mail rows; see build/gui-mail-search.png";
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& [top, bottom] : rows) {
        EXPECT_GT(count_colour(*shot, *window, 170, top + 6, 500, top + 26, card_ink, 20), 40)
            << "subject ink at " << top;
    }

    run({"xdotool", "key", "ctrl+q"});
    if (!kavri->wait_for(20s)) kavri->cancel();
}

}  // namespace
}  // namespace kavri::ui
