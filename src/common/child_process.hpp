// ChildProcess: the one owner of every child the program starts.
//
// The child gets its own process group, only the descriptors it is given
// (stdio plus `pass_fds` at fixed numbers), default signal dispositions and
// an optional pre-exec hook (for the sandbox). Dropping the owner, or
// cancel(), kills the whole group and reaps the child. The group is only
// ever signalled while the child is unreaped (a zombie still holds the group
// id), so a reused pid is never hit.
//
//   child::SpawnOptions opts;
//   opts.argv = {"/bin/echo", "hi"};
//   auto proc = child::ChildProcess::spawn(opts);
//   if (!proc) return fail(proc.error());          // "spawn:No such file or directory"
//   std::string out = child::read_all(proc->stdout_fd(), 1 << 20);
//   child::ExitStatus st = proc->wait();
//
// Another thread stops a child through its kill handle, never by its id:
//   std::shared_ptr<child::KillHandle> handle = proc->kill_handle();
//   ... on the canceller's thread: handle->kill_group();
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace kavri::child {

enum class Stdio { Inherit, Null, Pipe };

struct FdMap {
    int source;  // descriptor in this process
    int target;  // number it gets in the child
};

struct SpawnOptions {
    // argv[0] without a slash is looked up on PATH (from `env` when given).
    std::vector<std::string> argv;
    // nullopt inherits this process's environment; an empty list clears it.
    std::optional<std::vector<std::string>> env;
    std::string cwd;  // empty: inherit
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Pipe;
    std::vector<FdMap> pass_fds;
    // Runs in the child after fork and before exec. Only async-signal-safe
    // calls are allowed there. Returns 0, or an errno value that fails the
    // spawn with "spawn:" and that error's text.
    int (*pre_exec)(void* context) = nullptr;
    void* pre_exec_context = nullptr;
};

struct ExitStatus {
    int code = -1;   // exit code, -1 when killed by a signal
    int signal = 0;  // terminating signal, 0 when it exited
    bool success() const { return signal == 0 && code == 0; }
};

// "exit_{}", "signal_{}", or "exit_-1" (no status, or neither).
std::string exit_text(const std::optional<ExitStatus>& status);

// Kills one child's process group from any thread. Shared by the owner
// and its cancellers; the owner reaps under the same lock, so a kill never
// crosses the reap and never reaches a group id the system has reused.
class KillHandle {
public:
    explicit KillHandle(pid_t pid) : pid_(pid) {}
    KillHandle(const KillHandle&) = delete;
    KillHandle& operator=(const KillHandle&) = delete;

    // SIGKILL to the whole group (and the child). Nothing once reaped.
    void kill_group();
    pid_t pid() const { return pid_; }

private:
    friend class ChildProcess;
    std::mutex mutex_;  // guards `reaped_`; held across the reap
    const pid_t pid_;
    bool reaped_ = false;
};

// How a job is cancelled from another thread: a flag, and the kill handle
// of the child the job is waiting on. The canceller sets the flag before it
// takes the handle, and the runner engages the handle before it reads the
// flag again, so one of the two always kills.
class CancelCells {
public:
    std::atomic<bool> cancelled{false};

    // The child the job now waits on; killed at once when a cancel came first.
    void engage(std::shared_ptr<child::KillHandle> handle);
    // The child is done with (or about to be reaped): later cancels only set the flag.
    void disengage();
    // Takes the engaged handle out and kills its group; nothing when none.
    void kill_engaged();
    // The engaged child's pid, 0 when none; for diagnostics, never for signals.
    pid_t engaged_pid() const;

private:
    mutable std::mutex mutex_;  // guards `engaged_`
    std::shared_ptr<child::KillHandle> engaged_;
};

// Sets the flag, takes the engaged child out of the cells and kills its group.
void cancel_job(CancelCells& cells);

class ChildProcess {
public:
    static Result<ChildProcess> spawn(const SpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool reaped() const { return reaped_; }

    // Parent ends of the pipes asked for (invalid otherwise). Callers may
    // take them (std::move) to hand to reader threads.
    UniqueFd& stdin_fd() { return stdin_; }
    UniqueFd& stdout_fd() { return stdout_; }
    UniqueFd& stderr_fd() { return stderr_; }

    // Non-blocking: the status once the child has exited (and is reaped).
    std::optional<ExitStatus> try_wait();
    // Waits up to `timeout` for the child to exit.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
    ExitStatus wait();
    // Blocks up to `timeout` or until the child exits, whichever comes
    // first, without reaping it. Lets a supervisor wake at the exit instead
    // of at its next poll.
    void await_exit(std::chrono::milliseconds timeout) const;

    // SIGKILL to the whole group. Does nothing once the child is reaped.
    void kill_group();
    // The handle for other threads; none for a child that never started.
    std::shared_ptr<KillHandle> kill_handle() const { return handle_; }
    // kill_group() then reap.
    ExitStatus cancel();

private:
    ChildProcess() = default;
    // Observes exit without reaping, clears the rest of the group, then reaps.
    std::optional<ExitStatus> collect(bool block);
    void release_all();

    pid_t pid_ = -1;
    std::shared_ptr<KillHandle> handle_;
    UniqueFd pidfd_;
    bool reaped_ = false;
    ExitStatus status_;
    UniqueFd stdin_, stdout_, stderr_;
};

// A process that is not a child of ours, watched until it ends. The handle
// holds that very process, so a pid the system reuses later is never
// mistaken for it.
class ProcessWatch {
public:
    // None when no such process is left.
    static std::optional<ProcessWatch> open(pid_t pid);
    // Whether the process ended within `timeout`.
    bool await_end(std::chrono::milliseconds timeout) const;

private:
    explicit ProcessWatch(UniqueFd pidfd) : pidfd_(std::move(pidfd)) {}
    UniqueFd pidfd_;
};

// The first executable regular file called `name` in a PATH list. Only
// absolute entries count: a relative one would let the working folder
// supply the program. None for a name holding "/".
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_list);

// The same over the PATH of `env` (this process's PATH when none).
std::optional<std::filesystem::path> program_on_path(std::string_view name,
                                                     const std::optional<std::vector<std::string>>& env);

// Reads until end of file or `cap` bytes, whichever comes first.
std::string read_all(int fd, std::size_t cap);

// Reads two pipes (a child's stdout and stderr) to their ends together, so
// neither can fill up and stall the child; keeps at most the cap of each.
struct Drained {
    std::string out;
    std::string err;
};
Drained drain_pipes(int out_fd, int err_fd, std::size_t out_cap, std::size_t err_cap);

// Writes all bytes, retrying on EINTR and short writes. False on error.
bool write_all(int fd, std::string_view bytes);

// SIGPIPE ignored process-wide, so a reader that goes away shows as EPIPE on
// write instead of killing the program. Children get it back at default.
void ignore_sigpipe();

}  // namespace kavri::child
