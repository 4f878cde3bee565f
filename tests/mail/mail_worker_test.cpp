// The mail worker: its answers to every kind of request and store (run in
// this process after the sandbox step), and the real `kavri --mail-worker`
// process: confined before it reads, unable to open a file, answering on
// standard output with the store as descriptor 3.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/child_process.hpp"
#include "common/unique_fd.hpp"
#include "mail/mail_worker.hpp"
#include "platform/confine.hpp"
#include "support/mail_fixture.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace kavri::mail_client {
namespace {

namespace fs = std::filesystem;
namespace mailstore = kavri::testing::mailstore;

// Tests the mail worker's answers to refused requests, request length, unreadable stores and a
// real search, calling answer_request in this process. It also runs the built program in worker
// mode with the store as descriptor 3 and the request on standard input. The test reads /proc to
// check the worker is confined while it waits for the request. A forked child confines itself to
// show that only inherited descriptors stay usable. KAVRI_BINARY_DIR is a string literal joined
// into the path of the built program.
const fs::path kProgram = KAVRI_BINARY_DIR "/kavri";
// Fixed "now" written into every request line.
constexpr std::int64_t NOW = 1'700'100'000;

// Three messages in the fixture store. The search tests expect the one with folder 5 to be
// reported in folder "Sent", and only the second to have the sender "Ben Hart".
std::vector<mailstore::FixtureMessage> fixture_messages() {
    return {{.subject = "Budget for the quarter", .sent = 1'700'000'100},
            {.subject = "Lunch on Friday", .sender_name = "Ben Hart", .sender_address = "ben@example.com",
             .sent = 1'700'000'200},
            {.subject = "Budget review notes", .sent = 1'700'000'300, .folder = 5}};
}

struct Files {
    testing::TempDir tmp;
    fs::path store = tmp.write("HxStore.hxd", mailstore::fixture_store(fixture_messages()));
};

UniqueFd open_read(const fs::path& path, int flags = 0) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags)); }

// Builds the worker's JSON request: the plan line, NOW and the calendar bounds, ending in a
// newline. The plan is inserted as it is, so callers pass it with its quotes already escaped as
// \".
std::string request_line(std::string_view plan, std::string_view bounds = "null") {
    return R"({"line":")" + std::string(plan) + R"(","now":)" + std::to_string(NOW) + R"(,"calendar_bounds":)" +
           std::string(bounds) + "}\n";
}

// The input is written to a file and opened, so answer_request reads it from a real descriptor
// just as it would read standard input. Callers pass the store as a raw descriptor released from
// its UniqueFd, or -1.
std::string answer_text(Files& files, const std::string& input, int store_fd) {
    fs::path in = files.tmp.write("request", input);
    UniqueFd input_fd = open_read(in);
    return write_answer(answer_request(input_fd.get(), store_fd));
}

// Every one of these inputs must get mail_request_invalid and never a search. They cover empty,
// non-JSON or non-UTF-8 input, lines that are not search plans, and calendar bounds that do not
// fit the plan.
TEST(MailWorker, RequestsThatAreRefused) {
    Files files;
    const std::string plan = R"(mailsearch {\"v\":1})";
    const std::string within = R"(mailsearch {\"time\":{\"within_days\":7},\"v\":1})";
    const std::string month = R"(mailsearch {\"time\":{\"month\":2},\"v\":1})";
    struct Case {
        const char* name;
        std::string input;
    } cases[] = {
        {"no input", ""},
        {"not json", "hello\n"},
        {"invalid utf-8", "{\"line\":\"mailsearch {}\xff\",\"now\":1,\"calendar_bounds\":null}\n"},
        {"refusal line", request_line("unsupported: needs-calendar")},
        {"shell command", request_line("find . -name x")},
        {"within_days with bounds", request_line(within, "[null,null]")},
        {"calendar plan without bounds", request_line(month)},
        {"empty interval", request_line(month, "[100,100]")},
        {"bounds on a plan without calendar time", request_line(plan, "[1,2]")},
    };
    // A fresh store descriptor is opened for each case, because each call is handed one by
    // release.
    for (const auto& c : cases) {
        UniqueFd store = open_read(files.store);
        EXPECT_EQ(answer_text(files, c.input, store.release()), R"({"error":"mail_request_invalid"})") << c.name;
    }
}

// The request without its trailing newline is preceded by MAX_REQUEST_BYTES - line.size() + 1
// spaces. For a 60-byte line and a limit of 100, that is 41 spaces plus 59 bytes, exactly 100. One
// more leading space makes it 101 and it is refused, so the limit counts bytes before the white
// space is trimmed.
TEST(MailWorker, RequestLengthLimit) {
    Files files;
    const std::string line = request_line(R"(mailsearch {\"v\":1})");
    // Leading white space is trimmed; cutting the request removes its end.
    const std::string exact = std::string(MAX_REQUEST_BYTES - line.size() + 1, ' ') + line.substr(0, line.size() - 1);
    ASSERT_EQ(exact.size(), MAX_REQUEST_BYTES);
    UniqueFd store = open_read(files.store);
    EXPECT_TRUE(answer_text(files, exact, store.release()).starts_with(R"({"ok":)"));
    // The first answer_text was handed the earlier descriptor, so a new one is opened.
    store = open_read(files.store);
    EXPECT_EQ(answer_text(files, " " + exact, store.release()), R"({"error":"mail_request_invalid"})");
}

// Bad store descriptors: none, a directory, a file of 4096 'x' bytes with an unknown layout, and a
// store with a valid signature but no blocks.
TEST(MailWorker, StoresThatCannotBeRead) {
    Files files;
    const std::string request = request_line(R"(mailsearch {\"v\":1})");
    EXPECT_EQ(answer_text(files, request, -1), R"({"error":"outlook_store_unreadable"})");
    UniqueFd folder = open_read(files.tmp.path(), O_DIRECTORY);
    EXPECT_EQ(answer_text(files, request, folder.release()), R"({"error":"outlook_store_unreadable"})");
    UniqueFd other = open_read(files.tmp.write("other", std::string(4096, 'x')));
    EXPECT_EQ(answer_text(files, request, other.release()), R"({"error":"outlook_store_layout_unsupported"})");
    // A store with a good signature and nothing else: no blocks, no trust.
    UniqueFd empty = open_read(files.tmp.write("empty", mailstore::fixture_store({})));
    EXPECT_EQ(answer_text(files, request, empty.release()), R"({"error":"outlook_store_untrusted"})");
}

// The sender filter and the budget concept match the two budget messages but not the lunch
// message. Hits come newest first, and coverage spans all three messages with the oldest and
// newest sent times.
TEST(MailWorker, FindsMessagesWithCoverage) {
    Files files;
    UniqueFd store = open_read(files.store);
    fs::path in = files.tmp.write("request", request_line(R"(mailsearch {\"from\":[\"orla\"],\"concepts\":[[\"budget\"]],\"v\":1})"));
    UniqueFd input = open_read(in);
    Answer answer = answer_request(input.get(), store.release());
    ASSERT_TRUE(answer.ok) << write_answer(answer);
    const Found& found = *answer.ok;
    ASSERT_EQ(found.hits.size(), 2u);
    EXPECT_EQ(found.matched, 2u);
    EXPECT_EQ(found.hits[0].subject, "Budget review notes");  // newest first
    EXPECT_EQ(found.hits[0].folder, "Sent");
    EXPECT_EQ(found.hits[1].subject, "Budget for the quarter");
    EXPECT_EQ(found.hits[1].sent_unix, 1'700'000'100);
    ASSERT_TRUE(found.hits[1].account);
    EXPECT_EQ(found.accounts.at(*found.hits[1].account),
              std::vector<std::string>{"orla.work@example.com_ActiveSyncExchange"});
    EXPECT_EQ(found.coverage.messages, 3u);
    EXPECT_EQ(found.coverage.oldest_sent, 1'700'000'100);
    EXPECT_EQ(found.coverage.newest_sent, 1'700'000'300);
    struct stat st {};
    ASSERT_EQ(::stat(files.store.c_str(), &st), 0);
    // The coverage carries the store file's modification time in whole seconds, as stat reports
    // it.
    EXPECT_EQ(found.coverage.store_modified, st.st_mtim.tv_sec);
}

// The real process: store as 3, request on standard input.
Result<child::ChildProcess> start_worker(const fs::path& store, std::vector<std::string> extra = {}) {
    UniqueFd fd = open_read(store);
    child::SpawnOptions o;
    o.argv = {kProgram.string(), "--mail-worker"};
    for (auto& e : extra) o.argv.push_back(e);
    o.env = std::vector<std::string>{"LANG=C", "LC_ALL=C"};
    o.in = child::Stdio::Pipe;
    o.out = child::Stdio::Pipe;
    o.err = child::Stdio::Null;
    o.pass_fds = {{fd.get(), 3}};
    return child::ChildProcess::spawn(o);
}

// Reads the process's whole /proc status text; it is empty if the process has already gone.
std::string proc_status(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds a field such as "\nSeccomp:\t2\n" and returns the text after the colon and any spaces or
// tabs, up to the line end, here "2". A missing field gives "".
std::string status_field(const std::string& status, const std::string& name) {
    auto at = status.find("\n" + name + ":");
    if (at == std::string::npos) return "";
    auto start = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(start, status.find('\n', start) - start);
}

// The worker is confined before it reads its request, so its /proc status is checked while it
// waits on standard input. Then it is given a request and must answer.
TEST(MailWorkerProcess, ConfinedBeforeItReadsThenAnswers) {
    KAVRI_REQUIRE(fs::exists(kProgram), "the kavri program is not part of this build");
    KAVRI_REQUIRE(confine::available(), "Landlock and seccomp are needed");
    Files files;
    auto worker = start_worker(files.store);
    ASSERT_TRUE(worker) << worker.error();
    // It waits for its request inside the sandbox: look at it there.
    std::string status;
    // A loaded machine can take seconds to start the program: wait on the state, not a count.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Seccomp field 2 is the kernel's filter mode. The loop polls every 10 ms until the worker
    // shows it, for up to 60 s.
    while (std::chrono::steady_clock::now() < give_up) {
        status = proc_status(worker->pid());
        if (status_field(status, "Seccomp") == "2") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No new privileges and empty effective and permitted capability sets must hold together with
    // the seccomp filter.
    EXPECT_EQ(status_field(status, "NoNewPrivs"), "1");
    EXPECT_EQ(status_field(status, "Seccomp"), "2");
    EXPECT_EQ(status_field(status, "CapEff"), "0000000000000000");
    EXPECT_EQ(status_field(status, "CapPrm"), "0000000000000000");

    const std::string request = request_line(R"(mailsearch {\"concepts\":[[\"lunch\"]],\"v\":1})");
    ASSERT_TRUE(child::write_all(worker->stdin_fd().get(), request));
    // Closing standard input gives the worker end-of-file after the request line.
    worker->stdin_fd().reset();
    std::string out = child::read_all(worker->stdout_fd().get(), 1 << 20);
    auto exit = worker->wait();
    EXPECT_TRUE(exit.success());
    // The trailing newline is cut before parsing; the last check confirms the output ended with
    // "}\n".
    auto answer = read_answer(out.substr(0, out.size() - 1));
    ASSERT_TRUE(answer) << out;
    ASSERT_TRUE(answer->ok) << out;
    ASSERT_EQ(answer->ok->hits.size(), 1u);
    EXPECT_EQ(answer->ok->hits[0].sender_name, "Ben Hart");
    EXPECT_TRUE(out.ends_with("}\n"));
}

// An argument after "--mail-worker" must not start the worker, so no JSON answer appears on
// standard output whatever the program does instead.
TEST(MailWorkerProcess, FurtherArgumentsDoNotRunTheWorker) {
    KAVRI_REQUIRE(fs::exists(kProgram), "the kavri program is not part of this build");
    Files files;
    auto worker = start_worker(files.store, {"extra"});
    ASSERT_TRUE(worker) << worker.error();
    worker->stdin_fd().reset();
    // Without a display the window mode says so and ends; it never answers.
    std::string out = child::read_all(worker->stdout_fd().get(), 1 << 20);
    auto exit = worker->wait_for(std::chrono::seconds(10));
    // If the program has not ended within 10 s it is cancelled, so the test never waits on it
    // indefinitely.
    if (!exit) exit = worker->cancel();
    EXPECT_EQ(out.find("\"error\""), std::string::npos) << out;
    EXPECT_EQ(out.find("\"ok\""), std::string::npos) << out;
}

// Inside the worker's confinement: opening any file, a socket or a new
// process fails; reading an inherited descriptor still works.
TEST(MailWorkerSandbox, NothingButInheritedDescriptors) {
    // The child confines itself with sandbox_self and tries each operation, setting one bit per
    // expected outcome. Every path open, socket and fork must fail, and the pread of the inherited
    // store must return 'N'. All six bits give 1+2+4+8+16+32 = 63; exit 100 means the sandbox
    // could not be set up.
    KAVRI_REQUIRE(confine::available(), "Landlock and seccomp are needed");
    Files files;
    UniqueFd store = open_read(files.store);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int bits = 0;
        // The child always leaves by _exit, so it never returns into the test framework it was
        // forked from.
        if (!sandbox_self()) ::_exit(100);
        if (::open(files.store.c_str(), O_RDONLY) < 0) bits |= 1;
        if (::open("/etc/passwd", O_RDONLY) < 0) bits |= 2;
        if (::open(files.tmp.path().c_str(), O_RDONLY | O_DIRECTORY) < 0) bits |= 4;
        if (::socket(AF_INET, SOCK_STREAM, 0) < 0 && ::socket(AF_UNIX, SOCK_STREAM, 0) < 0) bits |= 8;
        pid_t grandchild = ::fork();
        // If fork succeeds, the grandchild exits at once and bit 16 stays clear, so the status is
        // not 63.
        if (grandchild == 0) ::_exit(0);
        if (grandchild < 0) bits |= 16;
        char byte = 0;
        // pread at offset 0 reads the first byte through the descriptor opened before the sandbox.
        if (::pread(store.get(), &byte, 1, 0) == 1 && byte == 'N') bits |= 32;
        ::_exit(bits);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 63) << "1 store by path, 2 /etc/passwd, 4 folder, 8 socket, 16 fork, 32 read of 3";
}

}  // namespace
}  // namespace kavri::mail_client
