// Test helper: confines itself as the document worker does (working folder =
// root), waits until the test has looked at /proc/<pid>/status (its standard
// input closes), then tries reads, writes, fork, exec, sockets and a thread,
// printing one "name=outcome" line each (outcome "ok" or the errno name).
// Exits 72, as the worker does, when the sandbox cannot be entered.
//
//   exec_worker_probe <file outside the root> <file inside the root>
//   exec_worker_probe --no-landlock     (the kernel's Landlock and user
//                                        namespaces hidden first)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "exec/executor.hpp"
#include "exec/sandbox.hpp"

namespace {

void report(const char* name, int result_errno) {
    std::printf("%s=%s\n", name, result_errno == 0 ? "ok" : strerrorname_np(result_errno));
}

int open_errno(const char* path, int flags) {
    int fd = ::open(path, flags, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Makes the kernel look as if it had neither Landlock (every call answers
// ENOSYS, as on a kernel built without it) nor user namespaces (refused, as
// where they are turned off), so neither sandbox can be built.
bool hide_landlock() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return false;
    bool ok = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_add_rule), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_restrict_self), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER)) == 0 &&
              seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
              seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kavri;
    if (argc == 2 && std::string(argv[1]) == "--no-landlock") {
        if (!hide_landlock()) return 2;
        executor::CancelCells cancel;
        executor::CommandRun run = executor::run_command("true", ".", {}, cancel);
        std::printf("command=%s\n", run.error ? run.error->c_str() : "ran");
        std::printf("available=%s\n", sandbox::sandbox_available() ? "yes" : "no");
        auto confined = sandbox::sandbox_document_worker();
        std::printf("worker=%s\n", confined ? "confined" : confined.error().c_str());
        std::fflush(stdout);
        return confined ? 0 : 72;
    }
    if (argc != 3) return 2;

    auto confined = sandbox::sandbox_document_worker();
    if (!confined) {
        std::printf("worker=%s\n", confined.error().c_str());
        return 72;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }

    report("read_inside", open_errno(argv[2], O_RDONLY));
    report("read_outside", open_errno(argv[1], O_RDONLY));
    report("read_etc_passwd", open_errno("/etc/passwd", O_RDONLY));
    report("read_system_library", open_errno("/etc/ld.so.cache", O_RDONLY));
    report("create_inside", open_errno("created-by-worker", O_WRONLY | O_CREAT | O_EXCL));
    report("write_inside", open_errno(argv[2], O_WRONLY));

    report("chmod_inside", ::chmod(argv[2], 0777) == 0 ? 0 : errno);
    report("signal_parent", ::kill(::getppid(), 0) == 0 ? 0 : errno);

    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    report("fork", pid < 0 ? errno : 0);

    char* const exec_argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execv("/bin/true", exec_argv);
    report("exec", errno);

    int inet = ::socket(AF_INET, SOCK_STREAM, 0);
    report("socket_inet", inet < 0 ? errno : 0);
    int unix_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    report("socket_unix", unix_socket < 0 ? errno : 0);

    std::atomic<bool> ran = false;
    try {
        std::thread t([&] { ran = true; });
        t.join();
        report("thread", ran ? 0 : EINVAL);
    } catch (const std::system_error& e) {
        report("thread", e.code().value());
    }
    std::fflush(stdout);
    return 0;
}
