/*
 * Tests that confinement limits reads, writes, sockets and process creation. Each case builds a
 * confine::Policy and applies it with confine_self inside a child forked by in_child, so the test
 * process is never confined. The child reports its results as one string of errno names or "ok"
 * through a pipe. try_open and try_list turn single syscalls into those names. The last test
 * prepares a ruleset in the parent and applies it only in a spawned program, through pass_fds and
 * the pre_exec hook apply_in_child.
 */
#include "platform/confine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "common/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs `body` in a forked child of this single-threaded test process and
// returns what it reported: confinement is for good, so it must not touch
// the test process itself.
std::string in_child(const std::function<std::string()>& body) {
    // The pipe carries the child's report back to the parent.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    // The child sends its report and leaves with _exit, so no test-framework handlers or
    // destructors run in the fork.
    if (pid == 0) {
        ::close(fds[0]);
        child::write_all(fds[1], body());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The report is read until the child closes its end, capped at 64 KiB (1 << 16 bytes).
    std::string out = child::read_all(fds[0], 1 << 16);
    ::close(fds[0]);
    // Waiting reaps the child. Its exit status is not checked, because the report alone decides
    // the test.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Gives the errno symbol, such as "EACCES", so the expected strings stay readable.
std::string err_name(int err) { return err == 0 ? "ok" : strerrorname_np(err); }

std::string try_open(const fs::path& p, int flags) {
    // The 0600 mode matters only when O_CREAT is passed, as in the new-file check.
    int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return err_name(errno);
    ::close(fd);
    return "ok";
}

std::string try_list(const fs::path& p) {
    DIR* d = ::opendir(p.c_str());
    if (!d) return err_name(errno);
    ::closedir(d);
    return "ok";
}

// The other confinement tests depend on this: the kernel must offer Landlock at ABI 1 or later and
// seccomp.
TEST(Confine, KernelOffersLandlockAndSeccomp) {
    EXPECT_GE(confine::landlock_abi(), 1);
    EXPECT_TRUE(confine::seccomp_available());
    EXPECT_TRUE(confine::available());
}

// Reading is off by default, so a path is readable only through the reads rules.
TEST(Confine, LaterReadRulesWin) {
    TempDir t, other;
    t.write("a/x.txt", "x");
    t.write("a/b/y.txt", "y");
    t.write("a/b/c/z.txt", "z");
    t.write("a/d/w.txt", "w");
    other.write("o.txt", "o");
    const fs::path a = t / "a";
    for (bool listable : {true, false}) {
        confine::Policy p;
        p.read_by_default = false;
        // a is allowed, a/b is denied beneath it, and a/b/c is allowed again because its rule
        // comes later. So x.txt and z.txt open, y.txt fails, and a/d inherits a's rule.
        // other/o.txt matches no rule and fails. The rule for a path that does not exist must not
        // stop confinement.
        p.reads = {{a, true}, {a / "b", false}, {a / "b/c", true}, {t / "missing", true}};
        if (listable) p.listable = {a};
        std::string report = in_child([&] {
            if (auto s = confine::confine_self(p); !s) return s.error();
            return try_open(a / "x.txt", O_RDONLY) + " " + try_open(a / "b/y.txt", O_RDONLY) + " " +
                   try_open(a / "b/c/z.txt", O_RDONLY) + " " + try_open(a / "d/w.txt", O_RDONLY) + " " +
                   try_open(other / "o.txt", O_RDONLY) + " " + try_list(a) + " " + try_list(a / "d");
        });
        // A split folder is listable only when asked for.
        EXPECT_EQ(report, std::string("ok EACCES ok ok EACCES ") + (listable ? "ok" : "EACCES") + " ok")
            << "listable=" << listable;
    }
}

// Folders split by a rule may hold pipes, sockets and links; none of them
// may stop the ruleset from being built.
TEST(Confine, SplitFolderWithSpecialFiles) {
    // The deny rule on root/deny leaves root itself split between rules. The FIFO, the symlink and
    // the bound Unix socket are what the ruleset build has to cope with in that folder.
    TempDir t;
    t.write("root/deny/x.txt", "x");
    t.write("root/file.txt", "f");
    ASSERT_EQ(::mkfifo((t / "root/fifo").c_str(), 0600), 0);
    fs::create_symlink("/etc/hostname", t / "root/link");
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = (t / "root/sock").string();
    // A socket path must fit in sun_path together with its NUL, which the memcpy copies too.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    confine::Policy p;
    p.read_by_default = true;
    p.reads = {{t / "root/deny", false}};
    auto prepared = confine::prepare(p);
    ::close(s);
    ASSERT_TRUE(prepared) << prepared.error();
}

// Only w.txt may be opened for writing, and O_TRUNC on it is allowed. Writing keep.txt, creating
// new.txt, unlinking, renaming and mkdir all fail with EACCES, while reading keep.txt still works.
TEST(Confine, WritesOnlyToNamedFiles) {
    TempDir t;
    t.write("w.txt", "writable");
    t.write("keep.txt", "keep");
    confine::Policy p;
    p.read_by_default = true;
    p.writable_files = {t / "w.txt"};
    std::string report = in_child([&] {
        if (auto s = confine::confine_self(p); !s) return s.error();
        std::string r = try_open(t / "w.txt", O_WRONLY | O_TRUNC) + " " + try_open(t / "keep.txt", O_WRONLY) + " " +
                        try_open(t / "new.txt", O_WRONLY | O_CREAT) + " " + try_open(t / "keep.txt", O_RDONLY);
        r += " " + err_name(::unlink((t / "keep.txt").c_str()) == 0 ? 0 : errno);
        r += " " + err_name(::rename((t / "keep.txt").c_str(), (t / "moved.txt").c_str()) == 0 ? 0 : errno);
        r += " " + err_name(::mkdir((t / "dir").c_str(), 0700) == 0 ? 0 : errno);
        return r;
    });
    EXPECT_EQ(report, "ok EACCES EACCES ok EACCES EACCES EACCES");
    // An empty w.txt shows that the child's truncation reached the real file.
    EXPECT_EQ(testing::read_file(t / "w.txt"), "");
    EXPECT_EQ(testing::read_file(t / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(t / "new.txt"));
}

// Binding to port 0 on loopback gets a free port, and getsockname reads it back for the child to
// connect to.
TEST(Confine, NoSocketsAndNoTcpConnect) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    confine::Policy p;
    p.read_by_default = true;
    std::string report = in_child([&] {
        // A socket made before confinement: the Landlock network rule still
        // refuses the connect (seccomp only sees new sockets).
        int early = ::socket(AF_INET, SOCK_STREAM, 0);
        if (auto s = confine::confine_self(p); !s) return s.error();
        int c = ::connect(early, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        std::string r = err_name(c == 0 ? 0 : errno);
        r += " " + err_name(::socket(AF_INET6, SOCK_DGRAM, 0) >= 0 ? 0 : errno);
        int pair[2];
        r += " " + err_name(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0 ? 0 : errno);
        return r;
    });
    // With Landlock ABI 4 or later, the connect on the early socket is refused. Below that, only
    // the new-socket refusal and the socketpair are checked. A Unix socketpair is allowed in both
    // cases.
    if (confine::landlock_abi() >= 4) {
        EXPECT_EQ(report, "EACCES EACCES ok");
    } else {
        EXPECT_TRUE(report.ends_with(" EACCES ok")) << report;
    }
    // The listener is non-blocking, so accept fails at once if no connection ever arrived.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    ::close(listener);
}

// With allow_processes off, fork and exec fail with EPERM, but a thread can still be started.
TEST(Confine, ProcessesOffKeepsThreads) {
    confine::Policy p;
    p.read_by_default = true;
    p.allow_processes = false;
    std::string report = in_child([&] {
        if (auto s = confine::confine_self(p); !s) return s.error();
        pid_t pid = ::fork();
        // If fork did succeed, the extra child leaves at once so it cannot add to the report.
        if (pid == 0) ::_exit(0);
        std::string r = err_name(pid < 0 ? errno : 0);
        ::execl("/bin/true", "true", nullptr);
        r += " " + err_name(errno);
        bool ran = false;
        std::thread([&] { ran = true; }).join();
        r += ran ? " thread" : " no-thread";
        return r;
    });
    EXPECT_EQ(report, "EPERM EPERM thread");
}

// confine_self is called while a second thread is running, and it must refuse with
// not_single_threaded. The thread is stopped and joined before the child reports.
TEST(Confine, RefusesAProcessWithThreads) {
    std::string report = in_child([] {
        std::atomic<bool> stop = false;
        std::thread t([&] {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        auto s = confine::confine_self({});
        stop = true;
        t.join();
        return s ? std::string("confined") : s.error();
    });
    EXPECT_EQ(report, "not_single_threaded");
}

// Prepared here, applied only in the started child: this process stays free.
TEST(Confine, PreparedConfinementBindsOnlyTheChild) {
    // The ruleset is built here but applied only in the spawned bash.
    TempDir t;
    t.write("secret.txt", "secret");
    confine::Policy p;
    p.read_by_default = true;
    p.reads = {{t / "secret.txt", false}};
    auto prepared = confine::prepare(p);
    ASSERT_TRUE(prepared) << prepared.error();
    // The ruleset is mapped to fd 3 in the child, so apply_in_child is told to find it there.
    prepared->child_ruleset_fd = 3;

    child::SpawnOptions o;
    o.argv = {"/bin/bash", "-c",
              "cat " + (t / "secret.txt").string() + "; test -e /proc/self/fd/3 && echo fd-open || echo fd-closed"};
    // pass_fds maps the prepared ruleset's descriptor to number 3 in the child.
    o.pass_fds = {{prepared->ruleset.get(), 3}};
    o.pre_exec = confine::apply_in_child;
    o.pre_exec_context = &*prepared;
    auto proc = child::ChildProcess::spawn(o);
    ASSERT_TRUE(proc) << proc.error();
    // The output has no "secret" line, so cat was denied. "fd-closed" shows that fd 3 was closed
    // before bash ran.
    EXPECT_EQ(child::read_all(proc->stdout_fd().get(), 4096), "fd-closed\n");
    proc->wait();
    // The parent can still read the file, so preparing the ruleset did not confine this process.
    EXPECT_EQ(testing::read_file(t / "secret.txt"), "secret");
}

}  // namespace
}  // namespace kavri
