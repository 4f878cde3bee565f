#include "exec/executor.hpp"

#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/paths.hpp"
#include "exec/sandbox.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {
namespace fs = std::filesystem;
using executor::CommandRun;

// Real commands on a fixture folder, under the real sandbox, with our find
// first on the command path.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
        KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
        for (const char* f : {"docs/a.pdf", "docs/b.txt", ".git/config", "node_modules/p/index.js", ".claude/s.json",
                              "Library/Caches/c.db", ".hidden"}) {
            dir_.write(f, "budget\n");
        }
        outside_.write("secret.txt", "x");
        fs::create_symlink(outside_.path() / "secret.txt", dir_.path() / "link-out");
        root_ = fs::canonical(dir_.path());
    }
    CommandRun run(std::string_view line, executor::RunLimits limits = {}) {
        executor::CancelCells cancel;
        return executor::run_command(line, dir_.path(), {}, cancel, limits);
    }
    testing::TempDir dir_;
    testing::TempDir outside_;
    fs::path root_;
};

TEST_F(Runner, RefusedLinesNeverStart) {
    dir_.write("x", "keep me");
    CommandRun banned = run("rm -rf x");
    EXPECT_EQ(banned.error, "banned_word:rm");
    EXPECT_EQ(banned.command, std::nullopt);
    EXPECT_FALSE(banned.started());
    EXPECT_TRUE(fs::exists(dir_.path() / "x"));

    CommandRun known = run("unsupported:needs-clarification");
    EXPECT_EQ(known.command, "unsupported:needs-clarification");
    // A refusal answer is its own outcome: neither a success nor an error.
    EXPECT_EQ(known.outcome, executor::RunOutcome::Unsupported);
    EXPECT_EQ(known.error, std::nullopt);
    EXPECT_FALSE(known.succeeded());
    EXPECT_FALSE(known.started());

    CommandRun bogus = run("unsupported:bogus");
    EXPECT_EQ(bogus.error, "unknown_unsupported_slug:bogus");
    EXPECT_EQ(bogus.command, std::nullopt);
    EXPECT_EQ(bogus.outcome, executor::RunOutcome::NotStarted);

    executor::CancelCells cancel;
    for (fs::path root : {dir_.path() / "x", dir_.path() / "missing"}) {
        CommandRun r = executor::run_command("ls", root, {}, cancel);
        EXPECT_EQ(r.error, "search_root_missing");
        EXPECT_EQ(r.command, "ls");
    }

    CommandRun syntax = run("if true; then ls");
    EXPECT_EQ(syntax.error, "bash_syntax");
    EXPECT_EQ(syntax.command, "if true; then ls");
    EXPECT_NE(syntax.stderr_text.find("syntax error"), std::string::npos) << syntax.stderr_text;
    EXPECT_TRUE(syntax.exited);
    EXPECT_NE(syntax.exit_code, 0);
    EXPECT_FALSE(syntax.started());

    cancel.cancelled = true;
    CommandRun early = executor::run_command("ls", dir_.path(), {}, cancel);
    EXPECT_EQ(early.error, "cancelled");
    EXPECT_FALSE(early.started());
}

// Whether a process whose command line holds `marker` sits in read(5, …):
// the gated shell waiting at its gate.
bool shell_waits_at_gate(const std::string& marker) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (text.find(marker) == std::string::npos || text.find("bwrap") != std::string::npos) continue;
        std::ifstream syscall(entry.path() / "syscall");
        std::string number, fd;
        if (syscall >> number >> fd && number == "0" && fd == "0x5") return true;
    }
    return false;
}

// The sandbox is built before the runner's checks end, but the command waits
// at the gate: it runs only once released, and never when the release says no.
TEST_F(Runner, GatedCommandRunsOnlyOnceReleased) {
    for (bool release : {false, true}) {
        const std::string marker = "gate-" + std::to_string(::getpid()) + (release ? "-open" : "-shut");
        executor::CancelCells cancel;
        executor::SupervisedCommand command;
        command.root = root_;
        command.shell_command = "printf %s " + marker;
        bool waited = false;
        command.release = [&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!(waited = shell_waits_at_gate(marker)) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return release;
        };
        executor::SupervisedRun r = executor::run_supervised(command, cancel);
        EXPECT_TRUE(waited) << release;
        EXPECT_EQ(r.error, std::nullopt) << release;
        EXPECT_EQ(r.withheld, !release);
        EXPECT_EQ(r.out.bytes, release ? marker : "");
        if (release) {
            EXPECT_TRUE(r.status && r.status->success());
        }
    }
}

TEST_F(Runner, PrunedFindNeverPrintsPrivateFolders) {
    CommandRun r = run("find . ! -type d | sort");
    ASSERT_TRUE(r.succeeded()) << r.stderr_text << " " << r.error.value_or("");
    ASSERT_TRUE(r.rewritten);
    EXPECT_NE(r.rewritten->find("-prune"), std::string::npos);
    EXPECT_EQ(r.paths, (std::vector<std::string>{"./docs/a.pdf", "./docs/b.txt"}));
    // Only the root's dot file reached the privacy test: find itself never
    // printed anything under .git, node_modules, .claude or Library/Caches.
    EXPECT_EQ(r.private_dropped, 1u);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Runner, PrivatePathsAreDroppedAndCounted) {
    // -depth: no rewrite, so every private entry is printed and then dropped.
    CommandRun r = run("find . -depth ! -type d | sort");
    ASSERT_TRUE(r.succeeded()) << r.stderr_text;
    EXPECT_EQ(r.rewritten, std::nullopt);
    EXPECT_EQ(r.paths, (std::vector<std::string>{"./docs/a.pdf", "./docs/b.txt"}));
    // .claude, .git, .hidden, Library/Caches, node_modules; the link out of
    // the root is dropped without being counted.
    EXPECT_EQ(r.private_dropped, 5u);

    CommandRun hidden = run("rg --files --hidden --no-ignore docs .claude node_modules");
    ASSERT_TRUE(hidden.succeeded()) << hidden.stderr_text;
    std::sort(hidden.paths.begin(), hidden.paths.end());
    // .claude is a start path of its own (kept); node_modules as a start path is the entry itself
    EXPECT_EQ(hidden.paths, (std::vector<std::string>{".claude/s.json", "docs/a.pdf", "docs/b.txt",
                                                      "node_modules/p/index.js"}));
}

TEST_F(Runner, ClearedEnvironmentAndLineRules) {
    // Lower-case: the policy lets a line read only its own variables (and HOME).
    ::setenv("kavri_test_leak", (root_ / "docs/a.pdf").c_str(), 1);
    dir_.write("sp ", "x");
    CommandRun r = run("printf '%s\\n' \"$kavri_test_leak\" ./docs '' '   ' './sp ' \"$HOME\"");
    ASSERT_TRUE(r.succeeded()) << r.stderr_text;
    // the variable did not reach the command, HOME is the root, blank lines
    // are gone and trailing spaces stay
    EXPECT_EQ(r.paths, (std::vector<std::string>{"./docs", "./sp ", root_.string()}));
}

TEST_F(Runner, ExitCodesBecomeErrorKinds) {
    CommandRun none = run("grep -rl zzz-not-there docs");
    EXPECT_EQ(none.error, "exit_1");
    EXPECT_FALSE(none.succeeded());
    EXPECT_TRUE(none.exited);
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_TRUE(none.paths.empty());
    EXPECT_TRUE(none.started());
}

TEST_F(Runner, ShortLimitTimesOut) {
    executor::RunLimits limits;
    limits.time_limit = std::chrono::milliseconds(300);
    CommandRun r = run("while true; do true; done", limits);
    EXPECT_EQ(r.error, "timeout");
    EXPECT_TRUE(r.timed_out());
    EXPECT_FALSE(r.exited);
    EXPECT_FALSE(r.succeeded());
    EXPECT_TRUE(r.started());
}

// A poll of the child that fails (waitid's own error, put in its place here)
// ends the run at once with the system's error text, long before the limit.
TEST_F(Runner, FailingWaitEndsTheRunAtOnce) {
    executor::RunLimits limits;
    limits.time_limit = std::chrono::minutes(10);
    limits.poll = [](pid_t, siginfo_t*) {
        errno = ECHILD;
        return -1;
    };
    CommandRun r = run("while true; do true; done", limits);
    EXPECT_EQ(r.error, "wait:No child processes");
    EXPECT_FALSE(r.timed_out());
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.command, "while true; do true; done");
    EXPECT_TRUE(r.paths.empty());

    // An interrupted poll is tried again, not taken for a failure.
    limits.poll = [](pid_t pid, siginfo_t* info) {
        static int calls = 0;
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::waitid(P_PID, static_cast<id_t>(pid), info, WEXITED | WNOHANG | WNOWAIT);
    };
    CommandRun listed = run("find docs -name '*.pdf'", limits);
    EXPECT_TRUE(listed.succeeded()) << listed.error.value_or("") << listed.stderr_text;
    EXPECT_EQ(listed.paths, std::vector<std::string>{"docs/a.pdf"});
}

TEST_F(Runner, TwentyMegabyteListingIsCutAtTheCap) {
    const std::string name(250, 'n');
    const std::string line = "./" + name + "\n";
    dir_.write(name, "x");
    // The cap falls inside a line; the text before the cut names a real file
    // too, so keeping the cut line would list a path never printed whole.
    const std::size_t cut = executor::kStdoutCap % line.size();
    ASSERT_GT(cut, 3u);
    dir_.write(name.substr(0, cut - 2), "x");
    {
        std::ofstream list(dir_.path() / "list.txt", std::ios::binary);
        for (int i = 0; i < 80000; ++i) list << line;  // 20,240,000 bytes
    }
    CommandRun r = run("head -n 100000 list.txt");
    ASSERT_TRUE(r.succeeded()) << r.error.value_or("") << r.stderr_text;
    EXPECT_TRUE(r.truncated);
    EXPECT_TRUE(r.stdout_truncated);
    // The repeated line is one path; the cut line is not a path.
    EXPECT_EQ(r.paths, std::vector<std::string>{"./" + name});
    EXPECT_FALSE(r.paths_cut);
}

// Three million lines printed in a folder thirty levels down: repeats are
// collapsed before any check, distinct lines are cut at the cap, and the run
// ends well within its limit saying the list was cut.
TEST_F(Runner, ThreeMillionLinesInADeepFolderEndWithinTheLimit) {
    std::string deep;
    for (int i = 0; i < 30; ++i) deep += "level" + std::to_string(i) + "/";
    dir_.write(deep + "a", "x");
    dir_.write(deep + "a7", "x");
    const fs::path folder = dir_.path() / deep;
    {
        std::ofstream same(folder / "same.txt", std::ios::binary);
        for (int i = 0; i < 3'000'000; ++i) same << "a\n";
        std::ofstream distinct(folder / "distinct.txt", std::ios::binary);
        for (int i = 1; i <= 3'000'000; ++i) distinct << "a" << i << "\n";
    }
    executor::RunLimits limits;
    limits.time_limit = std::chrono::seconds(60);
    executor::CancelCells cancel;

    const auto began = std::chrono::steady_clock::now();
    CommandRun same = executor::run_command("head -n 3000000 same.txt", folder, {}, cancel, limits);
    ASSERT_TRUE(same.succeeded()) << same.error.value_or("") << same.stderr_text;
    EXPECT_EQ(same.paths, std::vector<std::string>{"a"});
    EXPECT_FALSE(same.paths_cut);

    CommandRun distinct = executor::run_command("head -n 3000000 distinct.txt", folder, {}, cancel, limits);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(distinct.started()) << distinct.error.value_or("") << distinct.stderr_text;
    EXPECT_TRUE(distinct.succeeded()) << distinct.error.value_or("");
    EXPECT_TRUE(distinct.paths_cut);
    EXPECT_TRUE(distinct.truncated);
    // a7 is among the first lines checked; a3000000 lies past the cap.
    EXPECT_EQ(distinct.paths, std::vector<std::string>{"a7"});
    EXPECT_LT(took, 2 * limits.time_limit);
    EXPECT_FALSE(same.timed_out() || distinct.timed_out());
}

TEST(RunnerParts, ExitTextAndDatalessErrors) {
    EXPECT_EQ(executor::exit_text(std::nullopt), "exit_-1");
    EXPECT_EQ(executor::exit_text(child::ExitStatus{3, 0}), "exit_3");
    EXPECT_EQ(executor::exit_text(child::ExitStatus{-1, 9}), "signal_9");
    EXPECT_EQ(executor::exit_text(child::ExitStatus{-1, 0}), "exit_-1");

    const std::string dl = "rg: ./a: Resource deadlock avoided (os error 11)";
    EXPECT_EQ(executor::only_dataless_errors(dl + "\n\n  \n" + dl + "\r\n"), std::make_pair(true, std::uint64_t{2}));
    EXPECT_EQ(executor::only_dataless_errors(dl + "\nrg: ./b: Permission denied (os error 13)\n"),
              std::make_pair(false, std::uint64_t{2}));
    EXPECT_EQ(executor::only_dataless_errors(" \n"), std::make_pair(false, std::uint64_t{0}));
}

TEST(RunnerParts, ListedLines) {
    EXPECT_EQ(executor::listed_lines("a\r\n\n  \nb \nc", false), (std::vector<std::string>{"a", "b ", "c"}));
    // cut at the cap: the unfinished last line is not a path
    EXPECT_EQ(executor::listed_lines("a\nb\nhalf-pri", true), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(executor::listed_lines("a\nb\n", true), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(executor::listed_lines("no-line-end", true).empty());
    EXPECT_EQ(executor::listed_lines(std::string("x\xff\n", 3), false), (std::vector<std::string>{"x\xEF\xBF\xBD"}));
}

TEST(RunnerParts, PipeReaderKeepsCapAndDrains) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd read_end(fds[0]), write_end(fds[1]);
    auto reader = executor::start_pipe_reader(std::move(read_end), 10);
    ASSERT_TRUE(reader);
    std::string big(1 << 20, 'x');  // far more than a pipe holds: the reader must drain
    ASSERT_TRUE(child::write_all(write_end.get(), big));
    write_end.reset();
    std::optional<executor::PipeReader> slot = std::move(reader);
    executor::PipeRead got = executor::join_pipe_reader(slot);
    EXPECT_EQ(got.bytes, std::string(10, 'x'));
    EXPECT_TRUE(got.truncated);
    std::optional<executor::PipeReader> empty;
    EXPECT_TRUE(executor::join_pipe_reader(empty).bytes.empty());
}

TEST(RunnerParts, CancelTakenBeforeThePidIsStored) {
    // A cancel that came first is honoured when the pid is recorded.
    child::SpawnOptions o;
    o.argv = {"/bin/bash", "-c", "read x"};
    o.in = child::Stdio::Pipe;
    auto proc = child::ChildProcess::spawn(o);
    ASSERT_TRUE(proc);
    executor::CancelCells cells;
    cells.cancelled = true;
    cells.engage(proc->kill_handle());
    EXPECT_EQ(cells.engaged_pid(), 0);
    child::ExitStatus st = proc->wait();
    EXPECT_EQ(st.signal, SIGKILL);
}

TEST(RunnerParts, KillHandleWorksFromAnotherThreadAndNotAfterTheReap) {
    child::SpawnOptions o;
    o.argv = {"/bin/bash", "-c", "sleep 600 & wait"};
    auto proc = child::ChildProcess::spawn(o);
    ASSERT_TRUE(proc);
    std::shared_ptr<child::KillHandle> handle = proc->kill_handle();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->pid(), proc->pid());
    executor::CancelCells cells;
    cells.engage(handle);
    EXPECT_EQ(cells.engaged_pid(), proc->pid());
    std::thread canceller([&] { executor::cancel_job(cells); });
    canceller.join();
    EXPECT_EQ(cells.engaged_pid(), 0);
    EXPECT_EQ(proc->wait().signal, SIGKILL);
    // A canceller that comes late holds a handle to a reaped child: it is
    // let go at once, and signals nothing.
    EXPECT_TRUE(proc->reaped());
    cells.engage(handle);
    EXPECT_EQ(cells.engaged_pid(), 0);
}

// The listing step's own budget: repeats collapsed first, the cap on
// distinct lines, the cancel flag and the deadline.
TEST(RunnerParts, ListingStepKeepsItsBudget) {
    testing::TempDir dir;
    dir.write("a", "");
    dir.write("b", "");
    dir.write("c", "");
    const fs::path root = fs::canonical(dir.path());
    const std::vector<std::string> lines = {"a", "a", "./a", "a", "b", "/etc/passwd", "c", "a"};
    struct Case {
        std::size_t cap;
        bool cancelled;
        bool late;
        executor::ListingEnd end;
        std::vector<std::string> inside;
    };
    const std::vector<Case> cases = {
        {10, false, false, executor::ListingEnd::Whole, {"a", "./a", "b", "c"}},
        {5, false, false, executor::ListingEnd::Whole, {"a", "./a", "b", "c"}},
        {3, false, false, executor::ListingEnd::Cut, {"a", "./a", "b"}},
        {10, true, false, executor::ListingEnd::Cancelled, {}},
        {10, false, true, executor::ListingEnd::TimedOut, {}},
    };
    for (const auto& c : cases) {
        std::atomic<bool> cancelled{c.cancelled};
        executor::ListingBudget budget;
        budget.cap = c.cap;
        budget.cancelled = &cancelled;
        if (c.late) budget.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
        executor::Listing listing = executor::keep_listed_paths(lines, root, budget);
        EXPECT_EQ(listing.end, c.end) << c.cap;
        EXPECT_EQ(listing.inside, c.inside) << c.cap;
    }
}

// Resolving folder by folder gives what fs::canonical gives, links and
// dot-dot steps included.
TEST(RunnerParts, PathResolverAgreesWithCanonical) {
    testing::TempDir dir, outside;
    dir.write("root/a/b/file.txt", "");
    dir.write("root/top.txt", "");
    outside.write("far/x.txt", "");
    const fs::path root = fs::canonical(dir.path()) / "root";
    fs::create_directory_symlink(root / "a/b", root / "to-b");
    fs::create_directory_symlink(outside.path() / "far", root / "to-far");
    fs::create_symlink(root / "top.txt", root / "a/to-top");
    fs::create_symlink(root / "loop", root / "loop");
    executor::PathResolver resolver(root);
    const std::vector<std::string> listed = {
        "top.txt", "./a/b/file.txt", "a/b/../../top.txt", "to-b/file.txt", "to-b/../b/file.txt", "to-far/x.txt",
        "to-far/../far/x.txt", "a/to-top", "a/./b/", ".", "..", "a/b/..", "missing", "top.txt/x", "loop", "loop/x",
        (root / "a/b").string(), "/etc/../etc/passwd", "/", "to-b/..", "a//b//file.txt"};
    for (const auto& line : listed) {
        std::error_code ec;
        fs::path expected = fs::canonical(root / line, ec);
        auto got = resolver.canonical(line);
        if (ec) {
            EXPECT_FALSE(got) << line << " -> " << got.value_or("");
        } else {
            EXPECT_EQ(got, expected) << line;
        }
        EXPECT_EQ(resolver.inside_root(line), sandbox::path_inside_root(line, root)) << line;
    }
}

TEST(RunnerParts, FiltersKeepPrintedText) {
    testing::TempDir dir;
    dir.write("node_modules/x.js", "");
    dir.write("a.txt", "");
    fs::path root = fs::canonical(dir.path());
    auto scope = executor::listing_scope("ls", root, {});
    std::vector<std::string> lines = {(root / "a.txt").string(), "./a.txt", (root / "node_modules/x.js").string(),
                                      "./node_modules/x.js", "/etc/passwd", "missing"};
    auto inside = executor::keep_paths_inside_root(lines, root);
    EXPECT_EQ(inside.size(), 4u);
    EXPECT_EQ(executor::drop_private_paths(inside, scope, root),
              (std::vector<std::string>{(root / "a.txt").string(), "./a.txt"}));
}

}  // namespace
}  // namespace kavri
