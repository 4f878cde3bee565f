// The mail worker client: a whole search through the real worker over a
// fixture home folder, the checks made before any process starts, and
// fake workers (small shell scripts) that answer badly, hang, or check
// what they were handed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "mail/mail_plan.hpp"
#include "mail/mail_worker_client.hpp"
#include "platform/confine.hpp"
#include "support/mail_fixture.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace kavri::mail_client {
namespace {

namespace fs = std::filesystem;
namespace mailstore = kavri::testing::mailstore;
using Clock = std::chrono::steady_clock;

// Tests that the mail worker client gives the right result or error code for every way a worker
// run can end. It runs one whole search through the built program over a fixture home folder, and
// checks the refusals made before any process starts. Small shell scripts stand in for the worker:
// they answer badly, hang, or check what the client handed them. Every search goes through
// search_in_worker with a store descriptor, a parsed plan, NOW and a cancellation flag.
// KAVRI_BINARY_DIR is a string literal, so adjacent-literal concatenation forms the path of the
// built program.
const fs::path kProgram = KAVRI_BINARY_DIR "/kavri";
// Fixed "now" passed to every search, so results and the request text the fake worker compares
// against do not depend on the clock.
constexpr std::int64_t NOW = 1'700'100'000;
// Account folder name written into the fixture store; the profile preferences list the same name
// with "_HxS" appended.
const std::string ACCOUNT = "orla.work@example.com_ActiveSyncExchange";

// Parses a planner answer line and takes its Search alternative. std::get throws
// bad_variant_access if the line parses to any other kind, so callers pass only "mailsearch"
// lines.
mailplan::MailPlan plan_of(std::string_view line) {
    auto answer = mailplan::parse_answer_line(line);
    return std::get<mailplan::MailAnswer::Search>(answer.kind).plan;
}

// O_CLOEXEC is always added, so no test descriptor reaches a spawned worker unless the client
// hands it over. A failed open yields a UniqueFd holding -1, which the refusal tests rely on.
UniqueFd open_read(const fs::path& path, int flags = 0) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags)); }

// Temporary folder that holds a one-message fixture store and the fake worker scripts written
// beside it.
struct Fixture {
    testing::TempDir tmp;
    fs::path store = tmp.write("HxStore.hxd", mailstore::fixture_store({{.subject = "Budget for Q3"}}));

    // A fake worker: a shell script run with "--mail-worker".
    fs::path script(const std::string& name, const std::string& body) {
        // The body is wrapped in a "#!/bin/sh" line and a final newline, so a one-line body such
        // as "exit 0" is a complete script.
        fs::path path = tmp.write(name, "#!/bin/sh\n" + body + "\n");
        // Sets the permissions to owner read, write and execute, replacing the defaults. Without
        // the execute bit the client could not run the script.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Each run opens the fixture store afresh and uses its own cancellation flag that is never
    // set. The default limit of 20 s keeps the limit out of the way except where a test lowers it.
    Result<Found> run(const fs::path& worker, std::string_view line = R"(mailsearch {"v":1})",
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::atomic<bool> cancelled{false};
        return search_in_worker(open_read(store), plan_of(line), NOW, cancelled,
                                {.worker_program = worker, .time_limit = limit});
    }
};

// Reads the pid a fake worker wrote. kill with signal 0 only probes for the process, and ESRCH
// means it no longer exists, so this is true only once the process has been killed and reaped.
bool process_gone(const fs::path& pid_file) {
    std::string text = testing::read_file(pid_file);
    pid_t pid = static_cast<pid_t>(std::stol(text));
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// End to end: locate_store finds the store under a fake home and system root, and the real worker
// searches it. Of two messages only "Budget for Q3" matches, but coverage counts both.
TEST(MailWorkerClient, WholeSearchOverAFixtureHome) {
    KAVRI_REQUIRE(fs::exists(kProgram), "the kavri program is not part of this build");
    KAVRI_REQUIRE(confine::available(), "Landlock and seccomp are needed");
    testing::TempDir home;
    testing::TempDir root;
    // locate_store needs this file under the system root; its content is an empty plist.
    root.write(OUTLOOK_INFO_PLIST, "<plist/>");
    const std::string profile = std::string(GROUP_CONTAINER) + "/" + PROFILES_FOLDER + "/Main/";
    home.write(profile + "HxStore.hxd", mailstore::fixture_store({{.subject = "Budget for Q3"},
                                                                   {.subject = "Lunch", .sent = 1'700'000'500}},
                                                                  ACCOUNT));
    home.write(profile + "ProfilePreferences.plist",
               "<plist><dict><key>NumberOfHxAccounts</key><integer>1</integer><key>SortedAccounts</key><array>"
               "<string>" + ACCOUNT + "_HxS</string></array></dict></plist>");
    // Both roots come from temporary folders, so nothing of the real user's home is read.
    auto located = locate_store({.system_root = root.path(), .home = home.path()});
    ASSERT_TRUE(located) << located.error();
    ASSERT_TRUE(located->account_folders);
    std::atomic<bool> cancelled{false};
    // The located store descriptor is moved into the search, so located->store is not used after
    // this line.
    auto found = search_in_worker(std::move(located->store), plan_of(R"(mailsearch {"subject":["budget"],"v":1})"),
                                  NOW, cancelled, {.worker_program = kProgram});
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->hits.size(), 1u);
    EXPECT_EQ(found->hits[0].subject, "Budget for Q3");
    EXPECT_EQ(found->coverage.messages, 2u);
    ASSERT_TRUE(found->hits[0].account);
    // Checks the hit's account against the folders listed in ProfilePreferences.plist. The hit
    // keeps its account because ACCOUNT appears there with the "_HxS" suffix.
    confirm_hit_accounts(*found, located->account_folders);
    EXPECT_TRUE(found->hits[0].account) << "the store's account is Outlook's listed Exchange folder";
}

// Each of these requests is refused before a worker is started. The worker path names no file, so
// any call that got as far as starting a process would fail with mail_reader_unavailable instead.
TEST(MailWorkerClient, StoresRefusedBeforeAnyWorker) {
    Fixture f;
    // A worker that could not start would say "mail_reader_unavailable":
    // these never get that far.
    const fs::path no_worker = f.tmp.path() / "no such worker";
    std::atomic<bool> cancelled{false};
    const auto plan = plan_of(R"(mailsearch {"v":1})");
    EXPECT_EQ(search_in_worker(open_read(f.tmp.path(), O_DIRECTORY), plan, NOW, cancelled,
                               {.worker_program = no_worker}).error(), "outlook_store_unreadable");
    fs::path huge = f.tmp.write("huge", "");
    // truncate extends the empty file to 2^33 + 1 bytes without writing data, so a store this size
    // costs no disk space.
    ASSERT_EQ(::truncate(huge.c_str(), 8'589'934'593), 0);
    EXPECT_EQ(search_in_worker(open_read(huge), plan, NOW, cancelled, {.worker_program = no_worker}).error(),
              "outlook_store_too_large");
    // A default UniqueFd holds no descriptor; it is reported like a directory, as unreadable.
    EXPECT_EQ(search_in_worker(UniqueFd(), plan, NOW, cancelled, {.worker_program = no_worker}).error(),
              "outlook_store_unreadable");
    // Only where the sandbox is available does the client go on to start the missing program,
    // which then gives mail_reader_unavailable.
    if (confine::available()) {
        EXPECT_EQ(search_in_worker(open_read(f.store), plan, NOW, cancelled, {.worker_program = no_worker}).error(),
                  "mail_reader_unavailable");
    }
    // The byte 0xff is not valid UTF-8, so the request text is refused before it is built.
    EXPECT_EQ(request_text({.line = "mailsearch {\"from\":[\"\xff\"]}", .now = NOW, .calendar_bounds = {}}).error(),
              "mail_request_invalid");
}

// Every fake worker output that ends the job, each paired with the code the client reports. An
// unknown code, a code only the client may give, cut or non-UTF-8 JSON, oversized output, a killed
// worker and too many hits all become mail_reader_failed. An error the worker may give, such as
// outlook_store_untrusted, passes through.
TEST(MailWorkerClient, AnswersThatEndTheJob) {
    KAVRI_REQUIRE(confine::available(), "the client checks for the sandbox first");
    Fixture f;
    Found two;
    two.matched = 2;
    two.hits = {Hit{.id = "i:1", .subject = "a", .sender_name = "", .sender = "", .sent_unix = 1, .folder = "Inbox",
                    .account = std::nullopt},
                Hit{.id = "i:2", .subject = "b", .sender_name = "", .sender = "", .sent_unix = 2, .folder = "Inbox",
                    .account = std::nullopt}};
    Found keyed;
    keyed.matched = 1;
    // A hit whose id starts with "m:" carries account 0 here; the final check expects the client
    // to drop it.
    keyed.hits = {Hit{.id = "m:5", .subject = "a", .sender_name = "", .sender = "", .sent_unix = 1,
                      .folder = "Inbox", .account = 0}};
    // write_answer gives the exact text a worker would print; the scripts cat these files so the
    // client receives real answers.
    f.tmp.write("two", write_answer({.ok = two}));
    f.tmp.write("keyed", write_answer({.ok = keyed}));
    // dir is pasted into the scripts inside single quotes, so the cat commands read these files by
    // absolute path.
    const std::string dir = f.tmp.path().string();
    struct Case {
        const char* name;
        std::string body;
        std::string want;
    } cases[] = {
        {"nothing, status 0", "exit 0", "mail_reader_failed"},
        {"an error with status 1", "echo '{\"error\":\"outlook_store_untrusted\"}'; exit 1", "outlook_store_untrusted"},
        {"a code only the client may give", "echo '{\"error\":\"mail_search_timed_out\"}'", "mail_reader_failed"},
        {"an unknown code", "echo '{\"error\":\"rm -rf\"}'", "mail_reader_failed"},
        {"cut", "printf '{\"ok\":{\"hits\":['", "mail_reader_failed"},
        {"not UTF-8", "printf '{\"error\":\"\\377\"}\\n'", "mail_reader_failed"},
        {"oversized", "/usr/bin/head -c 9000000 /dev/zero | /usr/bin/tr '\\0' ' '; echo '{\"error\":\"cancelled\"}'",
         "mail_reader_failed"},
        {"killed", "kill -9 $$", "mail_reader_failed"},
        {"more hits than the limit", "/bin/cat '" + dir + "/two'", "mail_reader_failed"},
    };
    // Every case rewrites the same "worker" script. The request allows one hit, so the stored
    // two-hit answer exceeds the limit.
    for (const auto& c : cases) {
        // Each reads its request first, as a worker does.
        auto found = f.run(f.script("worker", "read -r request\n" + c.body), R"(mailsearch {"limit":1,"v":1})");
        ASSERT_FALSE(found) << c.name;
        EXPECT_EQ(found.error(), c.want) << c.name;
    }
    // The default request has no limit, so the one keyed hit is accepted.
    auto found = f.run(f.script("worker", "read -r request; /bin/cat '" + dir + "/keyed'"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->hits[0].account) << "a key id cannot be opened in Outlook";
}

// The script answers "cancelled" only if it was started with exactly "--mail-worker" and "/" as
// its working directory. The store must also be readable on descriptor 3, and only descriptors 0
// to 3 may be open, besides the script itself. The request line must match byte for byte. Any
// failed check prints its own unknown code, which the client turns into mail_reader_failed.
TEST(MailWorkerClient, TheWorkerGetsTheStoreAsThreeAndNothingElse) {
    KAVRI_REQUIRE(confine::available(), "the client checks for the sandbox first");
    Fixture f;
    // Answers "cancelled" only when every check holds, else an unknown code.
    auto worker = f.script("worker", R"SH(
[ "$1" = "--mail-worker" ] && [ "$#" = 1 ] || { echo '{"error":"args"}'; exit 0; }
[ "$(/bin/pwd)" = / ] || { echo '{"error":"cwd"}'; exit 0; }
[ "$(/usr/bin/head -c 9 <&3)" = Nostromoi ] || { echo '{"error":"store"}'; exit 0; }
# Listed into a file from a background child, so the shell itself opens
# nothing for it; it keeps its own script open, nothing else may be there.
/bin/ls -l /proc/$$/fd > "$0.fds" &
wait
open=$(/bin/grep -v -- "-> $0\$" "$0.fds" | /usr/bin/awk 'NF > 9 {print $9}' | /usr/bin/sort -n | /usr/bin/tr '\n' ' ')
[ "$open" = "0 1 2 3 " ] || { echo '{"error":"leak"}'; exit 0; }
read -r line; case "$line" in '{"line":"mailsearch {\"v\":1}","now":1700100000,"calendar_bounds":null}') ;; *) echo '{"error":"request"}'; exit 0 ;; esac
echo '{"error":"cancelled"}')SH");
    // The default plan and NOW give the request line the script compares against.
    auto found = f.run(worker);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "cancelled") << "anything else names a failed check";
}

// Covers a worker that never answers, one that answers and closes its output but keeps running,
// and one cancelled from another thread. Each must end well within 3 s.
TEST(MailWorkerClient, HangingWorkersAreKilled) {
    KAVRI_REQUIRE(confine::available(), "the client checks for the sandbox first");
    Fixture f;
    const fs::path pid_file = f.tmp.path() / "pid";
    {  // At its time limit.
        // exec makes the sleep take the shell's pid, so the pid file names the very process that
        // must be killed.
        auto worker = f.script("hang", "echo $$ > '" + pid_file.string() + "'; exec /bin/sleep 30");
        auto start = Clock::now();
        auto found = f.run(worker, R"(mailsearch {"v":1})", std::chrono::milliseconds(400));
        auto took = Clock::now() - start;
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), "mail_search_timed_out");
        // The client must wait the whole limit before giving up, and finish within 3 s.
        EXPECT_GE(took, std::chrono::milliseconds(400));
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_TRUE(process_gone(pid_file));
    }
    {  // One that closes its output but will not end is held to the same limit.
        // After closing standard output the worker still runs, so the client's end of output is
        // not the end of the job: the time limit applies until the process exits.
        auto worker = f.script("linger", "echo '{\"error\":\"cancelled\"}'; exec >&-; exec /bin/sleep 30");
        auto start = Clock::now();
        auto found = f.run(worker, R"(mailsearch {"v":1})", std::chrono::milliseconds(400));
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), "mail_search_timed_out");
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    }
    {  // Cancel is answered within 100 ms.
        // Same hanging worker as the first block but with the 20 s default limit, so only
        // cancellation can end the search early.
        auto worker = f.script("hang2", "echo $$ > '" + pid_file.string() + "'; exec /bin/sleep 30");
        std::atomic<bool> cancelled{false};
        Clock::time_point set_at;
        // The thread sets the flag after 300 ms and records when, so the test measures how long
        // the client takes to see it.
        std::jthread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            set_at = Clock::now();
            cancelled.store(true, std::memory_order_release);
        });
        auto found = search_in_worker(open_read(f.store), plan_of(R"(mailsearch {"v":1})"), NOW, cancelled,
                                      {.worker_program = worker});
        auto answered = Clock::now();
        // Joining before set_at is read makes the thread's write of set_at happen before this
        // thread reads it.
        canceller.join();
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), "cancelled");
        // The client must report "cancelled" less than 100 ms after the flag is set.
        EXPECT_LT(answered - set_at, std::chrono::milliseconds(100));
        EXPECT_TRUE(process_gone(pid_file));
    }
}

}  // namespace
}  // namespace kavri::mail_client
