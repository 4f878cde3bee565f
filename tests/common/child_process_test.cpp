/*
 * Spawns real child processes through ChildProcess::spawn, configured by SpawnOptions (argv, a
 * stdin pipe, a replacement environment, descriptors to pass, a hook run before exec), and checks
 * what the handle reports and what the child inherits. Two helpers read /proc and the child's
 * stdout to learn which pids exist and which ones the child started. Dropping the handle is
 * expected to kill the child's whole process group, even members ignoring SIGTERM, and to reap the
 * child; cancel does the same and reports SIGKILL. Other tests cover exit codes and output, wait
 * timeouts, descriptor and environment isolation, signal state across a spawn, the "spawn:" error
 * texts and find_program's search of PATH-style lists.
 */
#include "common/child_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace kavri::child {
namespace {

using namespace std::chrono_literals;

// Gone means no process, or a zombie waiting for someone else's reap.
bool process_gone(pid_t pid) {
    // The command name in /proc/<pid>/stat sits in parentheses and may contain spaces or ')', so
    // the state letter is read two bytes past the last ')': in "42 (sleep) Z ..." it is the 'Z'.
    // An unreadable file means there is no process.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close_paren = line.rfind(')');
    // The length check keeps a short line from being indexed past its end; a line with no ')'
    // counts as a live process.
    return close_paren != std::string::npos && line.size() > close_paren + 2 && line[close_paren + 2] == 'Z';
}

// Polls up to 200 times every 10 ms, about two seconds, because the group kill and the final reap
// by another process finish after the handle is gone.
bool eventually_gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Reading one byte at a time consumes nothing after the count-th newline; end of input or an error
// stops early, so the caller must check the size.
std::vector<pid_t> read_pids(int fd, std::size_t count) {
    std::vector<pid_t> pids;
    std::string buffer;
    char c;
    while (pids.size() < count && ::read(fd, &c, 1) == 1) {
        if (c == '\n') {
            pids.push_back(std::stoi(buffer));
            buffer.clear();
        } else {
            buffer += c;
        }
    }
    return pids;
}

TEST(ChildProcess, DropKillsStubbornChildAndGrandchildren) {
    SpawnOptions opts;
    // The child ignores SIGTERM, starts two grandchildren that ignore it too,
    // reports all three pids and waits forever.
    opts.argv = {"/bin/bash", "-c",
                 "trap '' TERM; (trap '' TERM; exec sleep 300) & echo $!; "
                 "(trap '' TERM; sleep 300) & echo $!; echo $$; wait"};
    std::vector<pid_t> pids;
    pid_t child_pid;
    {
        // The handle lives only in this block, so its destructor is what must kill the group.
        auto proc = ChildProcess::spawn(opts);
        ASSERT_TRUE(proc) << proc.error();
        child_pid = proc->pid();
        pids = read_pids(proc->stdout_fd().get(), 3);
        ASSERT_EQ(pids.size(), 3u);
        // The script echoes the two background pids first and its own pid last, so pids[2] is the
        // child.
        EXPECT_EQ(pids[2], child_pid);
        // A grandchild's group id equal to the child's pid shows the child leads its own group.
        EXPECT_EQ(::getpgid(pids[0]), child_pid);  // its own group, shared by grandchildren
        // try_wait gives nothing while the child is still blocked in wait.
        EXPECT_FALSE(proc->try_wait());
    }
    // The child itself was reaped by its owner: no zombie of ours remains.
    EXPECT_EQ(::waitpid(child_pid, nullptr, WNOHANG), -1);
    // Grandchildren are not ours to reap, so a zombie counts as gone.
    for (pid_t pid : pids) EXPECT_TRUE(eventually_gone(pid)) << pid;
}

TEST(ChildProcess, CancelReportsTheKillAndIsIdempotent) {
    SpawnOptions opts;
    opts.argv = {"sleep", "300"};
    auto proc = ChildProcess::spawn(opts);
    ASSERT_TRUE(proc) << proc.error();
    auto started = std::chrono::steady_clock::now();
    ExitStatus st = proc->cancel();
    EXPECT_EQ(st.signal, SIGKILL);
    // Far under the 300-second sleep, so cancel kills rather than waits.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(proc->reaped());
    proc->kill_group();  // after the reap this must not signal anything
    // A second wait returns the status kept from the reap.
    EXPECT_EQ(proc->wait().signal, SIGKILL);
}

TEST(ChildProcess, ExitStatusAndOutput) {
    SpawnOptions opts;
    opts.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"};
    auto proc = ChildProcess::spawn(opts);
    ASSERT_TRUE(proc) << proc.error();
    EXPECT_EQ(read_all(proc->stdout_fd().get(), 1024), "out\n");
    EXPECT_EQ(read_all(proc->stderr_fd().get(), 1024), "err\n");
    ExitStatus st = proc->wait();
    EXPECT_EQ(st.code, 3);
    EXPECT_FALSE(st.success());
}

TEST(ChildProcess, WaitForTimesOutThenSeesExit) {
    SpawnOptions opts;
    // read blocks on the piped stdin until input or end of file arrives.
    opts.argv = {"/bin/sh", "-c", "read x; exit 0"};
    opts.in = Stdio::Pipe;
    auto proc = ChildProcess::spawn(opts);
    ASSERT_TRUE(proc) << proc.error();
    // The child is still blocked in read, so 50 ms ends with no status.
    EXPECT_FALSE(proc->wait_for(50ms));
    proc->stdin_fd().reset();  // end of input lets it exit
    auto st = proc->wait_for(5s);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->success());
}

TEST(ChildProcess, OnlyPassedDescriptorsReachTheChild) {
    int leak = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must still not leak
    ASSERT_GE(leak, 0);
    int pass = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    SpawnOptions opts;
    opts.argv = {"/bin/sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '"};
    // The pair maps the parent's descriptor pass to number 3 in the child, so close-on-exec on the
    // source does not stop it.
    opts.pass_fds = {{pass, 3}};
    auto proc = ChildProcess::spawn(opts);
    ASSERT_TRUE(proc) << proc.error();
    std::string fds = read_all(proc->stdout_fd().get(), 1024);
    proc->wait();
    ::close(leak);
    ::close(pass);
    // 0-2, the passed 3, and the one ls itself opens to read the folder.
    std::istringstream in(fds);
    std::vector<int> numbers;
    for (int n; in >> n;) numbers.push_back(n);
    ASSERT_GE(numbers.size(), 4u);
    EXPECT_EQ((std::vector<int>(numbers.begin(), numbers.begin() + 4)), (std::vector<int>{0, 1, 2, 3}));
    // A sixth entry would mean another descriptor, such as leak, reached ls.
    EXPECT_LE(numbers.size(), 5u) << fds;
}

TEST(ChildProcess, ClearedEnvironmentAndDefaultSignals) {
    SpawnOptions opts;
    opts.argv = {"/bin/sh", "-c", "echo \"[$HOME]\""};
    // The given list replaces the whole environment, so HOME is unset and prints as empty
    // brackets.
    opts.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    auto proc = ChildProcess::spawn(opts);
    ASSERT_TRUE(proc) << proc.error();
    EXPECT_EQ(read_all(proc->stdout_fd().get(), 1024), "[]\n");

    // This process ignores SIGPIPE; the child must not inherit that.
    ASSERT_EQ(::signal(SIGPIPE, SIG_IGN), SIG_IGN);
    SpawnOptions status;
    status.argv = {"/bin/grep", "^SigIgn:", "/proc/self/status"};
    auto grep = ChildProcess::spawn(status);
    ASSERT_TRUE(grep) << grep.error();
    // The SigIgn mask in the child's own status is all zero, so it ignores nothing, SIGPIPE
    // included.
    EXPECT_EQ(read_all(grep->stdout_fd().get(), 1024), "SigIgn:\t0000000000000000\n");
}

// Counts runs of the spawner's SIGUSR1 handler; it must stay zero while the hook raises in the
// child.
std::atomic<int> parent_handler_runs{0};
void count_run(int) { parent_handler_runs.fetch_add(1); }
// Used as pre_exec, so it runs in the child before exec and kills it with SIGUSR1 unless a handler
// there catches it.
int raise_usr1(void*) {
    ::raise(SIGUSR1);
    return 0;
}

// The child borrows the spawner's memory until it execs: a handler of the
// spawner's must never run there, the child starts with no signal blocked,
// and the spawner's own mask comes back as it was.
TEST(ChildProcess, SignalsStayTheSpawnersOwn) {
    struct sigaction action {};
    action.sa_handler = count_run;
    struct sigaction previous {};
    // previous keeps the old action so the end of the test can put it back.
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    sigset_t usr2, before, after;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    // This thread blocks SIGUSR2; before keeps the prior mask for restoring later.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);

    SpawnOptions raising;
    raising.argv = {"/bin/true"};
    raising.pre_exec = raise_usr1;
    auto raised = ChildProcess::spawn(raising);
    ASSERT_TRUE(raised) << raised.error();
    // The child died of SIGUSR1, so the default action applied there rather than the spawner's
    // handler.
    EXPECT_EQ(raised->wait().signal, SIGUSR1);
    EXPECT_EQ(parent_handler_runs.load(), 0);

    SpawnOptions status;
    status.argv = {"/bin/grep", "^SigBlk:", "/proc/self/status"};
    auto grep = ChildProcess::spawn(status);
    ASSERT_TRUE(grep) << grep.error();
    // SigBlk is all zero in the child although the spawner's thread blocks SIGUSR2.
    EXPECT_EQ(read_all(grep->stdout_fd().get(), 1024), "SigBlk:\t0000000000000000\n");
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, &after), 0);
    // after holds the mask spawn left behind: SIGUSR2 still blocked, SIGUSR1 never added.
    EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&after, SIGUSR1), 0);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// A nonzero errno value returned from the pre-exec hook makes the spawn fail with that error.
int refuse_hook(void*) { return EPERM; }

TEST(ChildProcess, SpawnFailuresAreSlugs) {
    SpawnOptions missing;
    missing.argv = {"/nonexistent/tool"};
    auto a = ChildProcess::spawn(missing);
    ASSERT_FALSE(a);
    // The error is "spawn:" followed by the system text for the errno.
    EXPECT_EQ(a.error(), "spawn:No such file or directory");

    SpawnOptions refused;
    refused.argv = {"/bin/true"};
    refused.pre_exec = refuse_hook;
    auto b = ChildProcess::spawn(refused);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "spawn:Operation not permitted");

    SpawnOptions nowhere;
    nowhere.argv = {"no-such-tool-on-path"};
    nowhere.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    // No entry of the given PATH holds the program, so spawning fails.
    EXPECT_FALSE(ChildProcess::spawn(nowhere));
}

std::filesystem::path executable(const testing::TempDir& dir, std::string_view name) {
    // Writes a tiny shell script at name under dir and marks it executable for find_program.
    std::filesystem::path path = dir.write(name, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(FindProgram, FirstExecutableOnAbsoluteEntries) {
    namespace fs = std::filesystem;
    testing::TempDir dir;
    executable(dir, "a/zenity");
    dir.write("plain/zenity", "not executable");
    executable(dir, "b/zenity");
    const std::string a = (dir / "a").string(), b = (dir / "b").string(), plain = (dir / "plain").string();
    // The plain entry's file lacks the execute bit and is skipped, and b comes before a, so b
    // wins.
    EXPECT_EQ(find_program("zenity", plain + ":" + b + ":" + a), dir / "b/zenity");
    // Empty entries are skipped.
    EXPECT_EQ(find_program("zenity", "::" + a), dir / "a/zenity");
    EXPECT_EQ(find_program("zenity", plain), std::nullopt);
    EXPECT_EQ(find_program("zenity", ""), std::nullopt);
    // A relative entry would let the working folder supply the program.
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    // Relative entries are ignored even when the working folder holds an executable under them.
    EXPECT_EQ(find_program("zenity", "a:b"), std::nullopt);
    fs::current_path(old);
    // A name containing a slash is not looked up in the entries.
    EXPECT_EQ(find_program("a/zenity", dir.path().string()), std::nullopt);
}

}  // namespace
}  // namespace kavri::child
