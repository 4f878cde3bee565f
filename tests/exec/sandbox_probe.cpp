// Test helper: runs one shell line the way the runner runs a generated
// command (executor::run_supervised: the command sandbox, time limit, output
// caps) and prints one JSON line with what came back, so the tests can run
// it as another user (setpriv) or with a terminal of its own.
//
//   exec_sandbox_probe [--bare] [--tty PATH] [--memory MIB] ROOT TIME_LIMIT_MS CPU_SECONDS LINE
//
// --bare runs the line with plain bash instead (the tests' proof that an
// attack works at all); --tty makes the terminal at PATH the probe's
// controlling terminal first, as when Kavri is started from a shell; --memory
// sets the run's memory cap.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/child_process.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "exec/executor.hpp"

namespace {

using namespace kavri;

struct Probe {
    bool bare = false;
    std::string tty;
    std::string root;
    std::chrono::milliseconds time_limit{0};
    std::uint64_t cpu_seconds = 0;
    std::uint64_t memory_mib = 0;
    std::string line;
};

std::string run(const Probe& p) {
    const auto began = std::chrono::steady_clock::now();
    OrderedJson out;
    if (p.bare) {
        child::SpawnOptions o;
        o.argv = {"/bin/bash", "--noprofile", "--norc", "-c", p.line};
        o.cwd = p.root;
        auto proc = child::ChildProcess::spawn(o);
        if (!proc) return proc.error();
        auto drained = child::drain_pipes(proc->stdout_fd().get(), proc->stderr_fd().get(), 1 << 20, 1 << 20);
        child::ExitStatus st = proc->wait();
        out["code"] = st.code;
        out["signal"] = st.signal;
        out["out"] = text::to_valid_utf8(drained.out);
        out["err"] = text::to_valid_utf8(drained.err);
    } else {
        executor::SupervisedCommand command;
        command.root = p.root;
        command.argv = {"/bin/bash", "--noprofile", "--norc", "-c", p.line};
        command.time_limit = p.time_limit;
        command.limits.cpu_seconds = p.cpu_seconds;
        command.limits.memory_bytes = p.memory_mib << 20;
        executor::CancelCells cancel;
        executor::SupervisedRun r = executor::run_supervised(command, cancel);
        out["code"] = r.status ? r.status->code : -1;
        out["signal"] = r.status ? r.status->signal : 0;
        out["timed_out"] = r.timed_out;
        out["limit"] = r.limit.value_or("");
        out["error"] = r.error.value_or("");
        out["out"] = text::to_valid_utf8(r.out.bytes);
        out["err"] = text::to_valid_utf8(r.err.bytes);
    }
    out["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    return out.dump();
}

}  // namespace

int main(int argc, char** argv) {
    Probe p;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--bare") p.bare = true;
        else if (a == "--tty" && i + 1 < argc) p.tty = argv[++i];
        else if (a == "--memory" && i + 1 < argc) p.memory_mib = std::strtoull(argv[++i], nullptr, 10);
        else break;
    }
    if (argc - i != 4) return 2;
    p.root = argv[i];
    p.time_limit = std::chrono::milliseconds(std::atoll(argv[i + 1]));
    p.cpu_seconds = std::strtoull(argv[i + 2], nullptr, 10);
    p.line = argv[i + 3];
    paths::set_tools_folder(std::filesystem::path(KAVRI_TOOLS_DIR));

    if (!p.tty.empty()) {
        // A new session whose controlling terminal is the test's: only a
        // process that leads no group may start a session, hence the fork.
        pid_t pid = ::fork();
        if (pid < 0) return 3;
        if (pid > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
        }
        if (::setsid() < 0) ::_exit(5);
        int fd = ::open(p.tty.c_str(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(6);
        ::close(fd);
    }
    std::string result = run(p);
    std::printf("%s\n", result.c_str());
    std::fflush(stdout);
    return 0;
}
