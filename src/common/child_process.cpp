/*
 * Starts programs as children in a process group of their own, using a clone that borrows this
 * process's memory until exec, then waits for, reaps and kills them. spawn prepares every pointer
 * and descriptor move in a ChildPlan before the clone, so the child allocates nothing. The child
 * reports a failed exec by writing its errno to a close-on-exec pipe. collect reaps under the
 * KillHandle mutex, which kill_group and CancelCells go through as well, so a cancel never signals
 * a pid that was already reaped. Helpers drain pipes with caps, write whole buffers, turn statuses
 * into text and search PATH.
 */
#include "common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

// Becomes the child's environment when the options give none.
extern char** environ;

namespace kavri::child {
namespace fs = std::filesystem;

namespace {

// Returns a negative number on failure. That leaves pidfd_ empty, and wait_for and await_exit then
// fall back to sleeping.
int sys_pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

Slug spawn_error(int err) {
    return "spawn:" + std::string(std::strerror(err));
}

// A name containing a slash is used as given. Otherwise PATH is searched, and an empty result
// makes spawn fail with ENOENT.
std::string find_on_path(const std::string& name, const std::optional<std::vector<std::string>>& env) {
    if (name.find('/') != std::string::npos) return name;
    auto found = program_on_path(name, env);
    return found ? found->string() : std::string();
}

// A status that is neither an exit nor a signal leaves both fields at their defaults.
ExitStatus decode(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) {
        s.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s.signal = WTERMSIG(status);
    }
    return s;
}

// Everything the child needs, prepared before fork so the child allocates nothing.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* cwd;
    std::vector<FdMap> moves;  // includes stdio targets 0..2
    // Set to the highest target plus one, so a source lifted to this number or above never lands
    // on a target.
    int first_unused;          // close everything from here up
    int error_pipe;
    int (*pre_exec)(void*);
    void* pre_exec_context;
};

// Uses _exit rather than exit because the child shares the parent's memory, and running exit
// handlers or flushing stdio there would act on the parent's state.
[[noreturn]] void child_fail(int error_pipe, int err) {
    while (::write(error_pipe, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    // The child shares the parent's memory until it execs: every signal
    // stays blocked (as the parent blocked them) until the handlers are back
    // at their defaults, so no handler of the parent's ever runs here.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The child gets a group whose id is its pid, so kill(-pid) reaches the child and any
    // descendants that stay in that group.
    if (::setpgid(0, 0) != 0) child_fail(plan.error_pipe, errno);

    // Lift every source above all targets first, so no dup2 overwrites a
    // source that a later move still needs.
    int error_pipe = plan.error_pipe;
    // The 64 slots fit the worst case, because spawn allows at most 60 passed descriptors plus
    // three stdio moves.
    int lifted[64];
    std::size_t n = plan.moves.size() < 64 ? plan.moves.size() : 64;
    for (std::size_t i = 0; i < n; ++i) {
        lifted[i] = ::fcntl(plan.moves[i].source, F_DUPFD, plan.first_unused);
        if (lifted[i] < 0) child_fail(error_pipe, errno);
    }
    // Lifting the error pipe as well stops a dup2 onto its old number from overwriting it. The
    // copy is close-on-exec, so a successful exec closes it. If the lift fails, the original
    // descriptor is used.
    int high_error_pipe = ::fcntl(error_pipe, F_DUPFD_CLOEXEC, plan.first_unused);
    if (high_error_pipe >= 0) error_pipe = high_error_pipe;
    for (std::size_t i = 0; i < n; ++i) {
        if (::dup2(lifted[i], plan.moves[i].target) < 0) child_fail(error_pipe, errno);
    }
    // Close every other descriptor, keeping only the error pipe (close-on-exec).
    for (int fd = 3; fd < plan.first_unused; ++fd) {
        // Descriptors 0 to 2 are never closed here. Any other number below first_unused survives
        // only if it is a target.
        bool wanted = false;
        for (std::size_t i = 0; i < n; ++i) wanted = wanted || plan.moves[i].target == fd;
        if (!wanted) ::close(fd);
    }
    // The lifted copies sit at first_unused and above, so these two ranges close all of them
    // except the error pipe. Example: with first_unused 5 and the error pipe at 9, the calls close
    // 5 to 8 and then 10 upward.
    if (error_pipe > plan.first_unused) ::close_range(plan.first_unused, error_pipe - 1, 0);
    ::close_range(error_pipe + 1, ~0U, 0);

    if (plan.cwd && ::chdir(plan.cwd) != 0) child_fail(error_pipe, errno);
    if (plan.pre_exec) {
        int err = plan.pre_exec(plan.pre_exec_context);
        if (err != 0) child_fail(error_pipe, err);
    }
    ::execve(plan.path, plan.argv, plan.envp);
    // Reached only when execve returns, which means it failed.
    child_fail(error_pipe, errno);
}

int child_entry(void* plan) { run_child(*static_cast<const ChildPlan*>(plan)); }

// Starts the child as vfork does: it borrows this process's memory (no copy
// of a large process's page tables) and this thread waits until it has
// exec'd or failed. The child runs on a stack of its own and touches
// nothing but the plan and that stack.
pid_t start_child(const ChildPlan& plan) {
    constexpr std::size_t kStack = 256 * 1024;
    // The child runs on this separate stack. It is unmapped once clone returns, because by then
    // the vfork wait has ended: the child has exec'd or exited.
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    // All signals are blocked in this thread before the clone, so the child starts with them
    // blocked. The previous mask is restored right after the clone returns.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                        const_cast<ChildPlan*>(&plan));
    // errno is kept because the mask restore and munmap may change it, and spawn reads it when the
    // pid is negative.
    int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, kStack);
    errno = err;
    return pid;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
    if (options.argv.empty()) return fail("spawn:empty command");
    // Sixty passed descriptors plus three stdio moves fit in the child's 64-slot lift array.
    if (options.pass_fds.size() > 60) return fail("spawn:too many descriptors");
    std::string path = find_on_path(options.argv[0], options.env);
    if (path.empty()) return std::unexpected(spawn_error(ENOENT));

    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.env) {
        for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    ChildProcess proc;
    UniqueFd child_ends[3];
    UniqueFd null_fd;
    const Stdio modes[3] = {options.in, options.out, options.err};
    UniqueFd* parent_ends[3] = {&proc.stdin_, &proc.stdout_, &proc.stderr_};
    ChildPlan plan{};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::Pipe) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
            // stdin: the child reads fds[0]; stdout/stderr: the child writes fds[1].
            UniqueFd read_end(fds[0]), write_end(fds[1]);
            // The child's ends stay open until the child has started, so the source numbers in the
            // plan remain valid.
            child_ends[i] = std::move(i == 0 ? read_end : write_end);
            *parent_ends[i] = std::move(i == 0 ? write_end : read_end);
            plan.moves.push_back({child_ends[i].get(), i});
        } else if (modes[i] == Stdio::Null) {
            // One /dev/null descriptor serves every stream set to Null.
            if (!null_fd) {
                null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
                if (!null_fd) return std::unexpected(spawn_error(errno));
            }
            plan.moves.push_back({null_fd.get(), i});
        }
    }
    int max_target = 2;
    for (const auto& m : options.pass_fds) {
        plan.moves.push_back(m);
        if (m.target > max_target) max_target = m.target;
    }
    int error_fds[2];
    if (::pipe2(error_fds, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
    UniqueFd error_read(error_fds[0]), error_write(error_fds[1]);

    plan.path = path.c_str();
    plan.argv = argv.data();
    // A given env replaces the whole environment, and PATH for the lookup above came from it too.
    plan.envp = options.env ? envp.data() : environ;
    plan.cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    // Example: a passed descriptor with target 7 gives first_unused 8, so the lifted copies land
    // at 8 or above.
    plan.first_unused = max_target + 1;
    plan.error_pipe = error_write.get();
    plan.pre_exec = options.pre_exec;
    plan.pre_exec_context = options.pre_exec_context;

    pid_t pid = start_child(plan);
    if (pid < 0) return std::unexpected(spawn_error(errno));

    proc.pid_ = pid;
    proc.handle_ = std::make_shared<KillHandle>(pid);
    ::setpgid(pid, pid);  // also set here so the group exists before we return
    // Dropping the parent's write end leaves only the child's close-on-exec copy. A successful
    // exec closes that copy, so the read below sees end of file. A failed child writes its errno
    // first.
    error_write.reset();
    for (auto& end : child_ends) end.reset();
    null_fd.reset();
    proc.pidfd_.reset(sys_pidfd_open(pid));

    // With CLONE_VFORK the child has already exec'd or exited when clone returns. This read
    // therefore returns either four bytes of errno or end of file.
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(error_read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        // Reaps the failed child, which exited with 127, so no zombie is left behind before the
        // error is returned.
        proc.wait();
        return std::unexpected(spawn_error(child_errno));
    }
    return proc;
}

// Setting the source's pid_ to -1 stops its destructor from cancelling the child that has moved
// here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::move(other.handle_)),
      pidfd_(std::move(other.pidfd_)),
      reaped_(other.reaped_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release_all();
        pid_ = std::exchange(other.pid_, -1);
        handle_ = std::move(other.handle_);
        pidfd_ = std::move(other.pidfd_);
        reaped_ = other.reaped_;
        status_ = other.status_;
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release_all(); }

void ChildProcess::release_all() {
    // A live child that has not been reaped is killed with its group and reaped before the pipes
    // close, so dropping a ChildProcess leaves neither a running child nor a zombie.
    if (pid_ > 0 && !reaped_) cancel();
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    pid_ = -1;
}

void KillHandle::kill_group() {
    std::lock_guard lock(mutex_);
    // Once the child is reaped its pid may belong to another process, so no signal is sent.
    if (pid_ <= 0 || reaped_) return;
    // The child is not reaped, so its pid (and the group id) are still ours.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

void ChildProcess::kill_group() {
    if (pid_ <= 0 || reaped_ || !handle_) return;
    handle_->kill_group();
}

std::optional<ExitStatus> ChildProcess::collect(bool block) {
    if (reaped_) return status_;
    if (pid_ <= 0) return std::nullopt;
    siginfo_t info{};
    // WNOWAIT observes the exit but leaves the child a zombie, which keeps its pid and group id
    // reserved for the group kill below.
    int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, flags);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG and a child still running, waitid succeeds but leaves si_pid at zero.
    if (r < 0 || info.si_pid == 0) return std::nullopt;
    // Exited but still a zombie: clear any grandchildren left in its group
    // while the group id cannot have been reused, then reap, holding the
    // handle's lock so no canceller signals across the reap.
    std::unique_lock<std::mutex> lock;
    // This is the same mutex that KillHandle::kill_group holds. That method therefore either
    // signals before the reap or sees reaped_ set afterwards.
    if (handle_) lock = std::unique_lock(handle_->mutex_);
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (handle_) handle_->reaped_ = true;
    status_ = decode(status);
    return status_;
}

std::optional<ExitStatus> ChildProcess::try_wait() { return collect(false); }

ExitStatus ChildProcess::wait() {
    auto s = collect(true);
    return s ? *s : ExitStatus{};
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (reaped_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Example: a 2500 ms timeout with a pidfd polls for at most 1000, 1000 and then 500 ms,
        // checking for an exit between polls. Each poll ends early once the exit makes the pidfd
        // readable. Without a pidfd the loop sleeps in 10 ms slices.
        if (auto s = collect(false)) return s;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 10) * 1000));
        }
    }
}

// Waits for the exit without reaping; a later try_wait or wait collects the status. Without a
// pidfd it always sleeps the full timeout.
void ChildProcess::await_exit(std::chrono::milliseconds timeout) const {
    if (reaped_) return;
    if (pidfd_) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(timeout.count()));
    } else {
        ::usleep(static_cast<useconds_t>(timeout.count() * 1000));
    }
}

ExitStatus ChildProcess::cancel() {
    kill_group();
    return wait();
}

std::optional<ProcessWatch> ProcessWatch::open(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    UniqueFd fd(sys_pidfd_open(pid));
    if (!fd) return std::nullopt;
    return ProcessWatch(std::move(fd));
}

bool ProcessWatch::await_end(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd_.get(), POLLIN, 0};
        // After an interruption the remaining time is recomputed. A deadline that has already
        // passed polls with zero, so a process that has ended still reports true.
        int r = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

std::string read_all(int fd, std::size_t cap) {
    std::string out;
    char buf[65536];
    while (out.size() < cap) {
        // Reading stops at the cap. With a cap of 100000, the first read asks for 65536 bytes and
        // the second for 34464. End of file or an error returns what has been read so far.
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, cap - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Drained drain_pipes(int out_fd, int err_fd, std::size_t out_cap, std::size_t err_cap) {
    Drained drained;
    std::string* kept[2] = {&drained.out, &drained.err};
    const std::size_t caps[2] = {out_cap, err_cap};
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open = (out_fd >= 0) + (err_fd >= 0);
    char buf[16384];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // End of file or an error takes that pipe out of the set. poll ignores the negative fd
            // from then on.
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::string& into = *kept[i];
            // Bytes past the cap are still read and then dropped, so the child never blocks on a
            // full pipe. With a cap of 10 and a 16-byte read, 10 bytes are kept.
            if (into.size() < caps[i]) into.append(buf, std::min<std::size_t>(n, caps[i] - into.size()));
        }
    }
    return drained;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// With SIGPIPE ignored, a write to a pipe whose reader is gone fails with EPIPE, and write_all
// returns false instead of the process ending.
void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

void CancelCells::engage(std::shared_ptr<KillHandle> handle) {
    {
        std::lock_guard lock(mutex_);
        engaged_ = std::move(handle);
    }
    // The flag is checked after the handle is stored. A cancel_job that ran before engage found no
    // handle to kill, so this check catches it; one that runs afterwards finds the handle.
    if (cancelled.load()) kill_engaged();
}

void CancelCells::disengage() {
    std::lock_guard lock(mutex_);
    engaged_.reset();
}

void CancelCells::kill_engaged() {
    std::shared_ptr<KillHandle> taken;
    {
        std::lock_guard lock(mutex_);
        // The handle is moved out under the lock and signalled outside it, so an engaged handle is
        // taken, and killed, only once.
        taken = std::move(engaged_);
    }
    if (taken) taken->kill_group();
}

pid_t CancelCells::engaged_pid() const {
    std::lock_guard lock(mutex_);
    return engaged_ ? engaged_->pid() : 0;
}

void cancel_job(CancelCells& cells) {
    cells.cancelled.store(true);
    cells.kill_engaged();
}

std::string exit_text(const std::optional<ExitStatus>& status) {
    if (!status) return "exit_-1";
    if (status->signal != 0) return "signal_" + std::to_string(status->signal);
    // An exit with code 3 gives "exit_3" and signal 9 gives "signal_9". A negative code falls
    // through to "exit_-1".
    if (status->code >= 0) return "exit_" + std::to_string(status->code);
    return "exit_-1";
}

std::optional<fs::path> find_program(std::string_view name, std::string_view path_list) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        std::size_t colon = path_list.find(':');
        std::string_view entry = path_list.substr(0, colon);
        // Only absolute entries are searched; empty and relative ones are skipped. For
        // "/usr/bin::bin", only /usr/bin is checked.
        if (!entry.empty() && entry.front() == '/') {
            fs::path candidate = fs::path(entry) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path_list.remove_prefix(colon + 1);
    }
}

std::optional<fs::path> program_on_path(std::string_view name, const std::optional<std::vector<std::string>>& env) {
    std::string path;
    if (env) {
        for (const auto& entry : *env) {
            // There is no break, so the last PATH entry wins. With no PATH at all, the list is
            // empty and nothing is found.
            if (entry.starts_with("PATH=")) path = entry.substr(5);
        }
    } else if (const char* p = ::getenv("PATH")) {
        path = p;
    }
    return find_program(name, path);
}

}  // namespace kavri::child
