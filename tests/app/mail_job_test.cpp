// The mail job thread: one message per job, carrying the locator's
// sentence, the worker's Found with only Outlook's own accounts left on its
// rows, or the sentence for the worker's error.

#include <gtest/gtest.h>

#include <fcntl.h>

#include "mail/mail_plan.hpp"
#include "platform/confine.hpp"
#include "search/mail_job.hpp"
#include "support/mail_fixture.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace kavri::search {
namespace {

namespace fs = std::filesystem;
namespace mailstore = kavri::testing::mailstore;

// The worker program the mail job starts; the test skips when the build does not include it.
const fs::path kProgram = KAVRI_BINARY_DIR "/kavri";
// The account name stored in the fixture, and the base of the folder name a locator may list.
const std::string ACCOUNT = "orla.work@example.com_ActiveSyncExchange";

MailJob job_for(Sender<SearchFinished> tx, StoreLocator locator) {
    // A plan searching subjects for "budget". The fixed now, request id and generation let the
    // test check what the job echoes back.
    auto answer = mailplan::parse_answer_line(R"(mailsearch {"subject":["budget"],"v":1})");
    MailJob job;
    job.results = std::move(tx);
    job.plan = std::get<mailplan::MailAnswer::Search>(answer.kind).plan;
    job.now = 1'700'100'000;
    job.request_id = "r1";
    job.generation = 4;
    job.locate_store = std::move(locator);
    job.worker.worker_program = kProgram;
    return job;
}

// Runs the job on this thread and then expects exactly one message, followed by Disconnected,
// which shows that the job released its sender. cancel_first sets the cancel flag before the run
// starts.
SearchFinished run(StoreLocator locator, bool cancel_first = false) {
    auto [tx, rx] = make_channel<SearchFinished>();
    MailJob job = job_for(std::move(tx), std::move(locator));
    if (cancel_first) job.cancel->cancelled = true;
    run_mail_job(std::move(job));
    auto message = rx.try_recv();
    EXPECT_TRUE(message);
    EXPECT_TRUE(rx.try_recv().error() == RecvError::Disconnected) << "exactly one message";
    return message ? std::move(*message) : SearchFinished{};
}

TEST(MailJob, OutcomesByRoad) {
    KAVRI_REQUIRE(fs::exists(kProgram), "the kavri program is not part of this build");
    KAVRI_REQUIRE(confine::available(), "Landlock and seccomp are needed");
    testing::TempDir tmp;
    fs::path store = tmp.write("HxStore.hxd", mailstore::fixture_store({{.subject = "Budget"}}, ACCOUNT));
    // Each locator call opens the store afresh and reports the given folder list, or none.
    auto locator = [&](std::optional<std::vector<std::string>> folders) {
        return [&store, folders]() -> mail_client::Located {
            return mail_client::LocatedStore{UniqueFd(::open(store.c_str(), O_RDONLY | O_CLOEXEC)), 0, folders};
        };
    };

    // A locator error becomes the message's sentence, with generation and request id carried
    // through.
    SearchFinished missing = run([] { return mail_client::Located(std::unexpected("no Outlook here")); });
    ASSERT_TRUE(missing.mail());
    EXPECT_EQ(missing.mail()->sentence, "no Outlook here");
    EXPECT_EQ(missing.generation, 4u);
    EXPECT_EQ(missing.request_id, "r1");

    // When the listed folders name the account, the hit keeps its account.
    SearchFinished listed = run(locator(std::vector<std::string>{ACCOUNT + "_HxS"}));
    ASSERT_TRUE(listed.mail() && listed.mail()->found) << (listed.mail() ? listed.mail()->sentence : "");
    ASSERT_EQ(listed.mail()->found->hits.size(), 1u);
    EXPECT_EQ(listed.mail()->found->hits[0].subject, "Budget");
    EXPECT_TRUE(listed.mail()->found->hits[0].account);

    // With no folder list from Outlook, the account is removed from the hit.
    SearchFinished unlisted = run(locator(std::nullopt));
    ASSERT_TRUE(unlisted.mail() && unlisted.mail()->found);
    EXPECT_FALSE(unlisted.mail()->found->hits[0].account) << "Outlook's own list does not name the account";

    // A job cancelled before it starts reports "Search stopped."
    SearchFinished stopped = run(locator(std::nullopt), true);
    ASSERT_TRUE(stopped.mail());
    EXPECT_EQ(stopped.mail()->sentence, "Search stopped.");
}

}  // namespace
}  // namespace kavri::search
