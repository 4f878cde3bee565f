// Mail searches through the whole road: a typed request, the stand-in
// model's mailsearch line, the mail job finding the store under a fixture
// home, the confined worker reading it, and the headline, notes, rows and
// history the window is left with.

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include "app/app_harness.hpp"
#include "mail/mail_discovery.hpp"
#include "mail/mail_rewrites.hpp"
#include "mail/mail_wording.hpp"
#include "platform/confine.hpp"
#include "support/mail_fixture.hpp"
#include "support/require.hpp"

namespace kavri::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace mailstore = kavri::testing::mailstore;
using testing::events_of;

// Account identifier shared by the fixture store and the profile preferences (with "_HxS" appended
// there), so both files written by MailPlaces always name the same account.
const std::string ACCOUNT = "orla.work@example.com_ActiveSyncExchange";
// Seconds in a day; fixture messages are dated as whole days before the test's `now`.
constexpr std::int64_t DAY = 86'400;

// A system root with Outlook in it and a home whose one profile holds the store.
struct MailPlaces {
    // System root holding the mail client's info plist; the "no Outlook" case removes its
    // Applications folder and then expects the not-installed headline.
    testing::TempDir root;
    testing::TempDir home;
    // Built from `home` in a default member initializer, so it relies on `home` being declared,
    // and therefore constructed, before it; moving this field above `home` would read an
    // unconstructed TempDir.
    fs::path profile = home.path() / mail_client::GROUP_CONTAINER / mail_client::PROFILES_FOLDER / "Main";

    // Writes the three files the mail job looks for: the info plist under the root, and the store
    // and the preferences in the one profile folder under home.
    explicit MailPlaces(const std::vector<mailstore::FixtureMessage>& messages) {
        root.write(mail_client::OUTLOOK_INFO_PLIST, "<plist/>");
        // TempDir::write is given names inside its own directory, so the profile path is made
        // relative to home and given a trailing slash to prefix the file names.
        const std::string folder = fs::relative(profile, home.path()).string() + "/";
        // The store holds exactly `messages`, under ACCOUNT; the note text "Searched 5 emails" in
        // the first test depends on inbox() having five entries.
        home.write(folder + "HxStore.hxd", mailstore::fixture_store(messages, ACCOUNT));
        // Preferences naming a single account, matching the store's account plus the "_HxS"
        // suffix.
        home.write(folder + "ProfilePreferences.plist",
                   "<plist><dict><key>NumberOfHxAccounts</key><integer>1</integer><key>SortedAccounts</key>"
                   "<array><string>" + ACCOUNT + "_HxS</string></array></dict></plist>");
    }
    // Points the mail locator at the two temporary directories in place of the real system root
    // and home.
    mail_client::LocateOptions options() const { return {.system_root = root.path(), .home = home.path()}; }
};

// Five messages dated against `now`: 2, 3, 20 and 40 days back, plus a sent reply (folder 5) 5
// days back. The "within 4 days" case keeps only the 2- and 3-day messages. The first three carry
// the fixture's default sender, which is why the sender case finds exactly those three.
std::vector<mailstore::FixtureMessage> inbox(std::int64_t now) {
    return {
        {.subject = "Budget for Q3", .preview = "the budget numbers", .sent = now - 2 * DAY},
        {.subject = "Budget follow-up", .preview = "more on the budget", .sent = now - 3 * DAY},
        {.subject = "Quarterly numbers", .preview = "see attached", .sent = now - 20 * DAY},
        {.subject = "Lunch on Friday", .preview = "Niamh said she would join", .sender_name = "Sam Reed",
         .sender_address = "sam@example.com", .sent = now - 40 * DAY},
        {.subject = "Re: Rent", .preview = "about the rent for May", .sender_name = "Me",
         .sender_address = "me@example.com", .sent = now - 5 * DAY, .folder = 5},
    };
}

// Flattens an outcome into one list in a fixed order: confirmed hits, then possible hits prefixed
// "possible: ", then related hits prefixed "related: ". With no outcome the list is empty, which
// the store-missing cases compare against {}.
std::vector<std::string> row_subjects(const std::optional<mail_client::Found>& found) {
    std::vector<std::string> subjects;
    if (!found) return subjects;
    for (const auto& hit : found->hits) subjects.push_back(hit.subject);
    for (const auto& hit : found->possible.hits) subjects.push_back("possible: " + hit.subject);
    for (const auto& related : found->alternatives.hits) subjects.push_back("related: " + related.hit.subject);
    return subjects;
}

// True for any phase past asking and searching, so Done and Error both end a wait; callers check
// the phase separately.
bool finished(const App& a) { return a.display.phase != AppPhase::Asking && a.display.phase != AppPhase::Searching; }

// Scripted-model harness for mail: the script and the fixture mail places are set before
// start_ready, and the worker program only after it, because `app` is dereferenced only once the
// harness has started.
struct MailHarness : testing::StandInHarness {
    explicit MailHarness(std::string_view script_json, const MailPlaces& places) {
        script(script_json);
        mail_places = places.options();
        start_ready();
        // Runs the built kavri program as the confined mail worker that reads the fixture store.
        app->runtime.mail_worker.worker_program = fs::path(KAVRI_BINARY_DIR) / "kavri";
    }
};

// One App goes through every route in turn. The scripted answers are keyed by the text the model
// is asked, and each case checks the headline, the search line, the start of the notes and the
// rows.
TEST(MailSearch, HeadlineNotesAndRowsByRoute) {
    // The worker is the built program and it runs confined, so the test needs both; each message
    // says which one is missing.
    KAVRI_REQUIRE(fs::exists(fs::path(KAVRI_BINARY_DIR) / "kavri"), "the kavri program is not part of this build");
    KAVRI_REQUIRE(confine::available(), "Landlock and seccomp are needed");
    // Taken once, so the fixture's dates and the day windows the worker applies are measured from
    // the same instant.
    const std::int64_t now = std::time(nullptr);
    // Shared by every case. The last two cases change it through `before`, removing the profile
    // and then the Applications folder, so they must stay at the end; any case placed after them
    // would find no store.
    MailPlaces places(inbox(now));
    struct Case {
        const char* route;
        std::string request;
        std::string answer;  // the model's line
        std::function<void(MailPlaces&)> before;
        std::string headline;
        std::string note;  // the start of the notes behind "Search details"
        std::vector<std::string> rows;
    };
    // Opening text of the notes for every case that reached the store; 5 is the size of inbox().
    const std::string searched = "Searched 5 emails Outlook keeps on this Mac from ";
    // Each case's answer is the model's mailsearch line. The two reply-worded requests rely on the
    // route's rewrite, and their notes begin with a caveat before `searched`.
    const std::vector<Case> cases = {
        {"sender", "emails from Orla", R"(mailsearch {"from":["orla"],"v":1})", nullptr, "Found 3 emails.", searched,
         {"Budget for Q3", "Budget follow-up", "Quarterly numbers"}},
        {"subject", "emails about the budget", R"(mailsearch {"subject":["budget"],"v":1})", nullptr,
         "Found 2 emails.", searched, {"Budget for Q3", "Budget follow-up"}},
        {"dates", "emails from the last 4 days", R"(mailsearch {"time":{"within_days":4},"v":1})", nullptr,
         "Found 2 emails.", searched, {"Budget for Q3", "Budget follow-up"}},
        {"replies", "emails I replied to about the budget", R"(mailsearch {"subject":["budget"],"v":1})", nullptr,
         "Found 2 emails.",
         "Kavri cannot tell which emails you answered, so these are the emails that match the rest of your request. " +
             searched,
         {"Budget for Q3", "Budget follow-up"}},
        {"sent mail", "show my replies about the rent", R"(mailsearch {"folder":"sent","subject":["rent"],"v":1})",
         nullptr, "Found 1 email.", "Kavri cannot tell which of these were replies or forwards. " + searched,
         {"Re: Rent"}},
        {"possible matches", "emails from Orla about invoices",
         R"(mailsearch {"concepts":[["invoice"]],"from":["orla"],"v":1})", nullptr,
         "No confirmed match. Showing 3 possible matches.", searched,
         {"possible: Budget for Q3", "possible: Budget follow-up", "possible: Quarterly numbers"}},
        {"sender alternatives", "emails from Niamh", R"(mailsearch {"from":["niamh"],"v":1})", nullptr,
         "No confirmed sender match for this search. Related emails are shown below.", searched,
         {"related: Lunch on Friday"}},
        {"partial coverage", "emails mentioning invoices", R"(mailsearch {"concepts":[["invoice"]],"v":1})", nullptr,
         "No confirmed match in the mail Outlook keeps on this Mac.", searched, {}},
        {"no store", "emails from Orla about the lease", R"(mailsearch {"from":["orla"],"subject":["lease"],"v":1})",
         [](MailPlaces& p) { fs::remove_all(p.profile); }, mail_client::OUTLOOK_STORE_MISSING, "", {}},
        {"no Outlook", "emails from Orla about the move", R"(mailsearch {"from":["orla"],"subject":["move"],"v":1})",
         [](MailPlaces& p) { fs::remove_all(p.root.path() / "Applications"); }, mail_client::OUTLOOK_NOT_INSTALLED,
         "", {}},
    };
    // Answers are collected in case order before the harness starts, since the script is given to
    // the harness constructor.
    Json answers = Json::array();
    for (const Case& c : cases) {
        // The model is asked the request as its route rewrote it.
        auto rewrite = mailroute::rewrite_mail_request(c.request, mail_wording::has_mail_word(c.request));
        // The model is matched on the rewritten text when the route produced one, and on the typed
        // request otherwise. A reply-worded request would not find its answer under its original
        // wording.
        answers.push_back(Json{{"q", rewrite.text.value_or(c.request)}, {"text", c.answer}});
    }
    MailHarness h(Json{{"answers", answers}}.dump(), places);
    App& app = *h.app;
    // The install check and mail availability are decided at start-up from the fixture root and
    // home, before any request is typed.
    ASSERT_TRUE(app.runtime.outlook_installed) << "Outlook is looked for below the system root";
    ASSERT_TRUE(app.runtime.mail_available);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        // Runs the case's change to the fixture before its request is submitted.
        if (c.before) c.before(places);
        h.type_and_submit(c.request);
        // Every request here is handled as mail, including the ones whose store or client turns
        // out to be missing.
        ASSERT_TRUE(app.request.mail_request);
        ASSERT_TRUE(h.frames_until(finished, 60s)) << app.display.status;
        EXPECT_EQ(app.display.phase, AppPhase::Done) << app.display.status;
        EXPECT_EQ(app.display.status, c.headline);
        EXPECT_EQ(app.request.mail_search_line, c.answer);
        // Only the start of the hint is compared. When the note is empty, as in the last two
        // cases, the check holds for any hint.
        EXPECT_EQ(app.display.hint.substr(0, c.note.size()), c.note) << app.display.hint;
        EXPECT_EQ(row_subjects(app.display.mail_outcome), c.rows);
        // Both must be clear before the next case is typed. A search left running makes a new mail
        // plan end in the busy error, as AMailPlanWhileASearchRunsEndsAtOnce shows.
        EXPECT_FALSE(app.request.request_id) << "the request has ended";
        EXPECT_FALSE(app.runtime.running_search) << "the job's thread is released";
    }
    // The partial coverage case said why nothing was confirmed.
    auto events = events_of(h.support);
    // One "result" event per case, logged in case order, so results[i] belongs to cases[i].
    std::vector<Json> results;
    for (const Json& e : events) {
        if (e["event"] == "result") results.push_back(e);
    }
    ASSERT_EQ(results.size(), cases.size());
    // Index 0 is the sender case: all three hits confirmed and the store read completely.
    EXPECT_EQ(results[0]["source"], "outlook");
    EXPECT_EQ(results[0]["executed"], true);
    EXPECT_EQ(results[0]["n"], 3);
    EXPECT_EQ(results[0]["confirmed_n"], 3);
    EXPECT_EQ(results[0]["complete"], true);
    EXPECT_FALSE(results[0].contains("hits")) << "hits stay in the local history only";
    // Indexes 5 to 8 are the possible-matches, sender-alternatives, partial-coverage and no-store
    // cases. The no-store result records that the search did not run and carries no "matched" key.
    EXPECT_EQ(results[5]["possible_n"], 3);
    EXPECT_EQ(results[6]["alternative_n"], 1);
    EXPECT_EQ(results[7]["complete"], false);
    EXPECT_EQ(results[8]["executed"], false);
    EXPECT_FALSE(results[8].contains("matched"));
}

// The scripted "q" texts are the rewritten forms for the mail search, and the typed wording for
// the later file search. The lease request has no lease mail, so it falls back to the files; the
// rent request is blocked at the store.
TEST(MailSearch, ReplyWordedRequestsThatFindNothing) {
    KAVRI_REQUIRE(fs::exists(fs::path(KAVRI_BINARY_DIR) / "kavri"), "the kavri program is not part of this build");
    KAVRI_REQUIRE(confine::available(), "Landlock and seccomp are needed");
    MailPlaces places(inbox(std::time(nullptr)));
    // The second answer is the find line used once the lease request has gone to the files; the
    // first and third are the mailsearch lines for the two rewrites.
    MailHarness h(R"({"answers": [
        {"q": "show emails I sent about the lease", "text": "mailsearch {\"folder\":\"sent\",\"subject\":[\"lease\"],\"v\":1}"},
        {"q": "show my replies about the lease", "text": "find . -name '*lease*'"},
        {"q": "show emails I sent about the rent", "text": "mailsearch {\"folder\":\"sent\",\"subject\":[\"rent\"],\"v\":1}"}
    ]})", places);
    App& app = *h.app;
    // Gives the file fallback a single match, so its result paths can be compared exactly.
    h.files.write("lease.txt", "the lease\n");

    // Read as mail only through its wording, it found no mail: the files are asked.
    h.type_and_submit("show my replies about the lease");
    // A rewrite exists, but it came from the reply wording alone: the request contains no mail
    // word.
    ASSERT_TRUE(app.request.mail_rewrite && !app.request.mail_rewrite->mail_word);
    // Waits until the request has stopped being a mail request and has finished, that is, until
    // the file search has ended.
    ASSERT_TRUE(h.frames_until([](const App& a) { return !a.request.mail_request && finished(a); }, 60s))
        << app.display.status;
    EXPECT_EQ(app.display.result_paths, std::vector<std::string>{"./lease.txt"});
    auto events = events_of(h.support);
    // The fallback is logged as a result marked as answered from files instead of mail.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const Json& e) { return e["event"] == "result" && e.value("instead", "") == "files"; }));

    // A store macOS keeps from Kavri is said as it is, not hidden behind a file search.
    app.runtime.locate_store_task = [] { return mail_client::Located(std::unexpected(mail_client::OUTLOOK_ACCESS_REFUSED)); };
    h.type_and_submit("show my replies about the rent");
    ASSERT_TRUE(h.frames_until(finished, 60s)) << app.display.status;
    EXPECT_TRUE(app.request.mail_request);
    EXPECT_EQ(app.display.phase, AppPhase::Done);
    EXPECT_EQ(app.display.status, outlook_permission_text);
}

// The worker is replaced by a shell script, so this test does not need the built program, only
// confinement.
TEST(MailSearch, StoppedWhileTheWorkerHangs) {
    KAVRI_REQUIRE(confine::available(), "Landlock and seccomp are needed");
    MailPlaces places(inbox(std::time(nullptr)));
    MailHarness h(R"({"answers": [{"q": "emails from Orla", "text": "mailsearch {\"from\":[\"orla\"],\"v\":1}"}]})",
                  places);
    App& app = *h.app;
    // A worker that never answers, whose pid the test can follow.
    const fs::path pid_file = h.home.path() / "worker.pid";
    // The script writes its own pid and then execs sleep, which keeps that pid, so the pid in the
    // file is the sleeping process the test later checks.
    const fs::path worker = h.home.write("hanging-worker", "#!/bin/sh\necho $$ > " + pid_file.string() + "\nexec /bin/sleep 60\n");
    // Makes the script executable for its owner so it can be started as the worker program.
    fs::permissions(worker, fs::perms::owner_all);
    app.runtime.mail_worker.worker_program = worker;

    h.type_and_submit("emails from Orla");
    // A non-empty pid file shows the worker has started; only then is the search known to be under
    // way.
    ASSERT_TRUE(h.frames_until([&](const App&) { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }, 60s));
    ASSERT_EQ(app.display.phase, AppPhase::Searching);
    EXPECT_EQ(app.display.status, reading_mail_text);
    const pid_t pid = std::stoi(testing::read_file(pid_file));
    // A frame whose only action is a cancel request.
    UiActions cancel;
    cancel.cancel_search = true;
    h.frame({}, cancel);
    // The 20-second limit is shorter than the worker's 60-second sleep, so finishing in time shows
    // the search was stopped, not waited out.
    ASSERT_TRUE(h.frames_until(finished, 20s));
    EXPECT_EQ(app.display.phase, AppPhase::Done);
    EXPECT_EQ(app.display.status, "Search stopped.");
    EXPECT_FALSE(app.display.mail_outcome);
    // Signal 0 only tests whether the process exists. ESRCH means it is gone, which needs it both
    // killed and reaped, since a zombie still counts as existing.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the worker is gone";
    auto events = events_of(h.support);
    // The stopped search still logs a final result, recorded as not run.
    ASSERT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["executed"], false);
}

// Nothing here reaches a worker: the new plan is turned away before any store is read.
TEST(MailSearch, AMailPlanWhileASearchRunsEndsAtOnce) {
    MailPlaces places(inbox(std::time(nullptr)));
    MailHarness h(R"({"answers": [{"q": "emails from Orla", "text": "mailsearch {\"from\":[\"orla\"],\"v\":1}"}]})",
                  places);
    App& app = *h.app;
    // An earlier search still winding down (its thread has not reported yet).
    search::RunningSearch earlier;
    earlier.cancel = std::make_shared<executor::CancelCells>();
    earlier.generation = app.runtime.job_generation;
    app.runtime.running_search = std::move(earlier);
    h.type_and_submit("emails from Orla");
    // Waits with the harness's default limit; the busy error is expected without any search work.
    ASSERT_TRUE(h.frames_until([](const App& a) { return a.display.phase != AppPhase::Asking; }));
    EXPECT_EQ(app.display.phase, AppPhase::Error);
    EXPECT_EQ(app.display.status, busy_search_text);
    EXPECT_FALSE(app.request.request_id);
    // The new request has left the existing running search and its generation untouched.
    EXPECT_EQ(app.runtime.running_search->generation, app.runtime.job_generation) << "the running search stays";
    // Cleared before teardown, because no thread was ever started that would report for this
    // search.
    app.runtime.running_search.reset();
}

}  // namespace
}  // namespace kavri::app
