#include "exec/executor.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <charconv>
#include <cstring>
#include <future>
#include <system_error>
#include <unordered_set>

#include "common/paths.hpp"
#include "common/text.hpp"
#include "exec/find_prunes.hpp"
#include "exec/policy.hpp"
#include "exec/sandbox.hpp"

namespace kavri::executor {
namespace fs = std::filesystem;
namespace {

// Lines split at "\n" with a "\r" before it removed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// bash -n: parses the command without running any of it. Both pipes are
// drained together so neither can fill up.
struct ParseCheck {
    std::optional<std::string> spawn_error;
    child::ExitStatus status;
    std::string stderr_text;
    bool passed() const { return !spawn_error && status.success(); }
};

ParseCheck parse_check(const std::string& command, bool collect_output) {
    child::SpawnOptions o;
    o.argv = {"/bin/bash", "--noprofile", "--norc", "-n", "-c", command};
    o.in = child::Stdio::Null;
    o.out = collect_output ? child::Stdio::Pipe : child::Stdio::Null;
    o.err = collect_output ? child::Stdio::Pipe : child::Stdio::Null;
    ParseCheck check;
    auto proc = child::ChildProcess::spawn(o);
    if (!proc) {
        check.spawn_error = proc.error();
        return check;
    }
    if (collect_output) {
        check.stderr_text = child::drain_pipes(proc->stdout_fd().get(), proc->stderr_fd().get(), 0, kStderrCap).err;
    }
    check.status = proc->wait();
    return check;
}

// A parse check on a thread of its own (here, when no thread can be made),
// so that its shell starts while the sandbox is being built; get() waits
// for it once and keeps its verdict.
class BackgroundParse {
public:
    BackgroundParse(std::string command, bool collect_output) {
        try {
            future_ = std::async(std::launch::async, [c = std::move(command), collect_output] {
                return parse_check(c, collect_output);
            });
        } catch (const std::system_error&) {
            result_ = parse_check(command, collect_output);
        }
    }
    const ParseCheck& get() {
        if (!result_) result_ = future_.get();
        return *result_;
    }

private:
    std::future<ParseCheck> future_;
    std::optional<ParseCheck> result_;
};

// The sandbox's first process, named by bubblewrap once it has started it.
// When it ends, the kernel kills and reaps every process the command left
// in the sandbox; bubblewrap itself may exit a moment before that, so the
// run waits for it too: nothing the command started outlives the run.
class SandboxInit {
public:
    explicit SandboxInit(UniqueFd info) : info_(std::move(info)) {}

    // Reads what bubblewrap has written so far, without blocking; takes hold
    // of the process as soon as its id is known.
    void take_info() {
        if (!info_) return;
        char buf[256];
        ssize_t n;
        while ((n = ::read(info_.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) text_.append(buf, static_cast<std::size_t>(n));
        }
        bool ended = n == 0 || (n < 0 && errno != EAGAIN);
        if (text_.find('}') == std::string::npos && !ended) return;
        info_.reset();
        if (auto pid = child_pid()) watch_ = child::ProcessWatch::open(*pid);
    }

    // Waits, up to a bound, for the sandbox's processes to be gone. A process
    // stuck in the kernel cannot hold the run for longer.
    void await_gone() {
        take_info();
        if (watch_) watch_->await_end(kSandboxEndLimit);
    }

private:
    static constexpr std::chrono::seconds kSandboxEndLimit{5};

    // {"child-pid": N}, as bubblewrap writes it.
    std::optional<pid_t> child_pid() const {
        constexpr std::string_view key = "\"child-pid\"";
        auto at = text_.find(key);
        if (at == std::string::npos) return std::nullopt;
        std::size_t i = at + key.size();
        while (i < text_.size() && (text_[i] == ' ' || text_[i] == ':' || text_[i] == '\n')) ++i;
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(text_.data() + i, text_.data() + text_.size(), pid);
        if (ec != std::errc{} || pid <= 0) return std::nullopt;
        return pid;
    }

    UniqueFd info_;
    std::string text_;
    std::optional<child::ProcessWatch> watch_;
};

int poll_with_waitid(pid_t pid, siginfo_t* info) {
    return ::waitid(P_PID, static_cast<id_t>(pid), info, WEXITED | WNOHANG | WNOWAIT);
}

// Whether the child has exited, without reaping it: its pid (and group id)
// cannot be reused while it is a zombie. A failing poll is an error, never
// "still running": read that way, a lost child would run out the time limit.
Result<bool> exited_unreaped(pid_t pid, ChildPoll poll) {
    siginfo_t info{};
    int r;
    do {
        r = (poll ? poll : poll_with_waitid)(pid, &info);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail("wait:" + std::string(std::strerror(errno)));
    return info.si_pid == pid;
}

}  // namespace

void CommandRun::fail(std::string slug) {
    if (outcome != RunOutcome::NotStarted) outcome = started() ? RunOutcome::Failed : RunOutcome::NotStarted;
    error = std::move(slug);
}

CommandRun failed_run(std::optional<std::string> command, std::string error) {
    CommandRun run;
    run.outcome = RunOutcome::NotStarted;
    run.command = std::move(command);
    run.error = std::move(error);
    return run;
}


std::pair<bool, std::uint64_t> only_dataless_errors(std::string_view stderr_text) {
    std::uint64_t count = 0;
    bool all = true;
    for (std::string_view line : split_lines(stderr_text)) {
        if (text::is_blank(line)) continue;
        ++count;
        if (!line.ends_with("Resource deadlock avoided (os error 11)")) all = false;
    }
    return {count > 0 && all, count};
}

PipeRead read_pipe(UniqueFd fd, std::size_t cap) {
    PipeRead result;
    result.bytes.reserve(std::min<std::size_t>(cap, 16384));
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        std::size_t room = cap - result.bytes.size();
        std::size_t keep = std::min<std::size_t>(room, static_cast<std::size_t>(n));
        result.bytes.append(buf, keep);
        if (keep < static_cast<std::size_t>(n)) result.truncated = true;
    }
    return result;
}

std::optional<PipeReader> start_pipe_reader(UniqueFd fd, std::size_t cap) {
    PipeReader reader;
    reader.result = std::make_shared<std::optional<PipeRead>>();
    try {
        reader.thread = std::thread(
            [slot = reader.result, cap](UniqueFd pipe) {
                try {
                    *slot = read_pipe(std::move(pipe), cap);
                } catch (...) {
                    // Out of memory: the slot stays empty and reads as no output.
                }
            },
            std::move(fd));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return reader;
}

PipeRead join_pipe_reader(std::optional<PipeReader>& reader) {
    if (!reader) return {};
    if (reader->thread.joinable()) reader->thread.join();
    PipeRead result = reader->result && *reader->result ? std::move(**reader->result) : PipeRead{};
    reader.reset();
    return result;
}

std::optional<std::string> accept_rewritten_command(const std::optional<std::string>& rewritten) {
    if (!rewritten || !policy::check_command(*rewritten).allowed()) return std::nullopt;
    if (!parse_check(*rewritten, false).passed()) return std::nullopt;
    return rewritten;
}

std::uint64_t sum_online_only_folders(const std::vector<fs::path>& folders) {
    std::uint64_t total = 0;
    for (const auto& folder : folders) total += count_online_only_folders(folder);
    return total;
}

std::vector<std::string> listed_lines(std::string_view bytes, bool truncated) {
    std::string text = text::to_valid_utf8(bytes);
    std::string_view view = text;
    if (truncated && !view.ends_with('\n')) {
        auto nl = view.rfind('\n');
        view = nl == std::string_view::npos ? std::string_view{} : view.substr(0, nl + 1);
    }
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(view)) {
        if (!text::is_blank(line)) lines.emplace_back(line);
    }
    return lines;
}

SupervisedRun run_supervised(const SupervisedCommand& command, CancelCells& cancel) {
    SupervisedRun run;
    const sandbox::CommandScope scope = sandbox::command_scope(command.root);
    const bool gated = command.shell_command && command.release;
    auto launch = !command.shell_command ? sandbox::program_launch(scope, command.argv, command.limits)
                  : gated ? sandbox::gated_command_launch(scope, *command.shell_command, command.limits)
                          : sandbox::command_launch(scope, *command.shell_command, command.limits);
    if (!launch) {
        run.error = launch.error();
        return run;
    }
    child::SpawnOptions o;
    o.argv = launch->argv;
    o.cwd = command.root.string();
    o.env = std::vector<std::string>{"PATH=" + policy::command_path(), "HOME=" + command.root.string(), "LC_ALL=C",
                                     "LANG=C", "BASH_ENV=/dev/null"};
    o.in = child::Stdio::Null;
    o.out = child::Stdio::Pipe;
    o.err = child::Stdio::Pipe;
    o.pass_fds = launch->pass_fds;
    o.pre_exec = launch->pre_exec;
    o.pre_exec_context = launch->pre_exec_context;
    auto proc = child::ChildProcess::spawn(o);
    if (!proc) {
        run.error = proc.error();
        return run;
    }
    const pid_t pid = proc->pid();
    cancel.engage(proc->kill_handle());
    launch->sandbox_info_writer.reset();
    SandboxInit sandbox_init(std::move(launch->sandbox_info));

    std::optional<PipeReader> out_reader = start_pipe_reader(std::move(proc->stdout_fd()), command.stdout_cap);
    std::optional<PipeReader> err_reader;
    if (out_reader) err_reader = start_pipe_reader(std::move(proc->stderr_fd()), command.stderr_cap);
    if (!out_reader || !err_reader) {
        // Without both readers a full pipe could stall the child for ever.
        cancel.disengage();
        proc->cancel();
        sandbox_init.await_gone();
        join_pipe_reader(out_reader);
        run.error = "reader_thread_unavailable";
        return run;
    }
    if (gated) {
        if (!command.release()) {
            cancel.disengage();
            proc->cancel();
            sandbox_init.await_gone();
            run.withheld = true;
            run.out = join_pipe_reader(out_reader);
            run.err = join_pipe_reader(err_reader);
            return run;
        }
        sandbox::open_gate(*launch);
    }

    const auto began = std::chrono::steady_clock::now();
    while (true) {
        sandbox_init.take_info();
        if (cancel.cancelled.load()) {
            run.status = proc->cancel();
            run.cancelled = true;
            break;
        }
        auto exited = exited_unreaped(pid, command.poll);
        if (!exited) {
            proc->cancel();  // its status is of no use beside the error
            run.error = exited.error();
            break;
        }
        if (*exited) {
            cancel.disengage();
            run.status = proc->try_wait();
            break;
        }
        if (std::chrono::steady_clock::now() - began >= command.time_limit) {
            run.status = proc->cancel();
            run.timed_out = true;
            break;
        }
        proc->await_exit(kPollInterval);
    }
    sandbox_init.await_gone();
    if (cancel.cancelled.load()) run.cancelled = true;
    if (run.status && run.status->signal == 0 && !run.cancelled && !run.timed_out) {
        run.limit = sandbox::limit_exceeded(run.status->code);
    }
    // A process killed at the run's memory cap leaves the listing incomplete,
    // whatever the shell's exit status says.
    if (!run.limit && !run.cancelled && !run.timed_out && launch->memory_cgroup &&
        launch->memory_cgroup->oom_kills() > 0) {
        run.limit = "limit_memory";
    }
    cancel.disengage();
    run.out = join_pipe_reader(out_reader);
    run.err = join_pipe_reader(err_reader);
    return run;
}

namespace {

// A refusal answer, an invalid one, or a line the policy refuses: the run
// ends here. Otherwise none, and `command` holds the trimmed command.
std::optional<CommandRun> answer_or_refusal(std::string_view line, std::string& command) {
    policy::UnsupportedAnswer answer = policy::parse_unsupported(line);
    if (answer.kind == policy::UnsupportedAnswer::Kind::Known) {
        CommandRun run;
        run.outcome = RunOutcome::Unsupported;
        run.command = "unsupported:" + answer.text;
        return run;
    }
    if (answer.kind == policy::UnsupportedAnswer::Kind::Invalid) return failed_run(std::nullopt, answer.text);
    // The policy again: a refused command never starts, whoever asks.
    policy::PolicyVerdict verdict = policy::check_command(line);
    if (!verdict.allowed()) return failed_run(std::nullopt, verdict.text);
    command = verdict.text;
    return std::nullopt;
}

// bash's own reading of the command, without running any of it; none when it parses.
std::optional<CommandRun> syntax_refusal(const std::string& command, const ParseCheck& check) {
    if (check.spawn_error) {
        std::string_view e = *check.spawn_error;
        if (e.starts_with("spawn:")) e.remove_prefix(6);
        return failed_run(command, "syntax_spawn:" + std::string(e));
    }
    if (check.status.success()) return std::nullopt;
    CommandRun run = failed_run(command, "bash_syntax");
    run.stderr_text = text::to_valid_utf8(check.stderr_text);
    run.exited = check.status.signal == 0 && check.status.code >= 0;
    run.exit_code = run.exited ? check.status.code : 0;
    return run;
}

// What the run listed: inside the root, then out of private places; the
// census of online-only folders is skipped after a cancel or time-out, as
// the listing is partial anyway.
ListingEnd take_listing(CommandRun& run, const SupervisedRun& sr, const ListingScope& scope, const fs::path& root,
                        const ListingBudget& budget) {
    std::vector<std::string> lines = listed_lines(sr.out.bytes, sr.out.truncated);
    Listing listing = keep_listed_paths(lines, root, budget);
    run.paths = drop_private_paths(listing.inside, scope, root);
    run.private_dropped = listing.inside.size() - run.paths.size();
    const bool stopped = listing.end == ListingEnd::Cancelled || listing.end == ListingEnd::TimedOut;
    if (!sr.cancelled && !sr.timed_out && !stopped) {
        run.online_only_folders = sum_online_only_folders(cloud_roots_of_run(scope));
    }
    run.stderr_text = text::to_valid_utf8(sr.err.bytes);
    run.paths_cut = listing.end == ListingEnd::Cut;
    run.truncated = sr.out.truncated || sr.err.truncated || run.paths_cut;
    run.stdout_truncated = sr.out.truncated;
    return listing.end;
}

// A listing step stopped by the cancel or the deadline ends the run as the
// command would have: what was checked so far is kept.
void settle_listing_end(CommandRun& run, ListingEnd end) {
    if (end != ListingEnd::Cancelled && end != ListingEnd::TimedOut) return;
    if (run.error == "cancelled" || run.error == "timeout") return;
    run.outcome = RunOutcome::Failed;
    run.dataless_errors = 0;
    if (end == ListingEnd::Cancelled) {
        run.error = "cancelled";
    } else {
        run.error = "timeout";
        run.exited = false;
        run.exit_code = 0;
    }
}

// How a started command ended. Exit 2 with nothing but online-only read
// errors still lists everything that could be read, so it counts as a success.
void settle_outcome(CommandRun& run, const SupervisedRun& sr) {
    const bool normal_exit = sr.status && sr.status->signal == 0 && sr.status->code >= 0;
    run.outcome = RunOutcome::Failed;
    run.exited = normal_exit;
    run.exit_code = normal_exit ? sr.status->code : 0;
    if (sr.cancelled) {
        run.error = "cancelled";
    } else if (sr.timed_out) {
        run.error = "timeout";
        run.exited = false;
        run.exit_code = 0;
    } else if (sr.limit) {
        run.error = *sr.limit;
    } else if (normal_exit && sr.status->code == 0) {
        run.outcome = RunOutcome::Succeeded;
    } else if (auto [only, count] = only_dataless_errors(run.stderr_text); normal_exit && sr.status->code == 2 && only) {
        run.outcome = RunOutcome::Succeeded;
        run.dataless_errors = count;
    } else {
        run.error = exit_text(sr.status);
    }
}

}  // namespace

CommandRun run_command(std::string_view line, const fs::path& root, Visibility visibility, CancelCells& cancel,
                       const RunLimits& limits) {
    std::string command;
    if (auto ended = answer_or_refusal(line, command)) return std::move(*ended);

    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec || !fs::is_directory(canonical, ec)) return failed_run(command, "search_root_missing");

    // Each parse check costs a whole shell start, and so does the sandbox:
    // the checks run on threads of their own while the sandbox is built,
    // and the sandbox holds the command at its gate until they have passed.
    // The prune rewrite is what the sandbox is built for when it passes the
    // policy; it runs only when its own parse check passes too.
    ListingScope scope = listing_scope(command, canonical, visibility);
    std::optional<std::string> rewritten = add_find_prunes(scope, command);
    if (rewritten && !policy::check_command(*rewritten).allowed()) rewritten.reset();
    BackgroundParse command_check(command, true);
    std::optional<BackgroundParse> rewrite_check;
    if (rewritten) rewrite_check.emplace(*rewritten, false);

    const bool available = !cancel.cancelled.load() && sandbox::sandbox_available();
    auto argv = available ? sandbox::command_argv(canonical, rewritten.value_or(command))
                          : Result<std::vector<std::string>>{};
    std::optional<CommandRun> refusal;
    bool rewrite_refused = false;
    bool released = false;
    auto release = [&] {
        released = true;
        if (auto refused = syntax_refusal(command, command_check.get())) refusal = std::move(*refused);
        else if (cancel.cancelled.load()) refusal = failed_run(command, "cancelled");
        else if (rewrite_check && !rewrite_check->get().passed()) rewrite_refused = true;
        return !refusal && !rewrite_refused;
    };
    if (!available || !argv) {
        // Nothing to build: bash's verdict on the line still comes first.
        release();
        if (refusal) return std::move(*refusal);
        if (cancel.cancelled.load()) return failed_run(command, "cancelled");
        return failed_run(command, argv ? "sandbox_unavailable" : argv.error());
    }
    // The listing step after the command counts against the same limit.
    ListingBudget budget;
    budget.deadline = std::chrono::steady_clock::now() + limits.time_limit;
    budget.cancelled = &cancel.cancelled;
    SupervisedCommand supervised;
    supervised.root = canonical;
    supervised.shell_command = rewritten.value_or(command);
    supervised.time_limit = limits.time_limit;
    supervised.limits = limits.sandbox;
    supervised.poll = limits.poll;
    supervised.release = release;
    SupervisedRun sr = run_supervised(supervised, cancel);
    if (rewrite_refused) {
        // Rare: the rewrite does not parse. The command itself runs instead,
        // in a sandbox of its own; its check has passed already.
        rewritten.reset();
        supervised.shell_command = command;
        supervised.release = nullptr;
        sr = run_supervised(supervised, cancel);
    }
    if (refusal) return std::move(*refusal);
    if (sr.error) {
        // The checks' verdict comes first when the sandbox never asked for it.
        if (!released) release();
        if (refusal) return std::move(*refusal);
        return failed_run(command, *sr.error);
    }

    CommandRun run;
    run.command = command;
    run.rewritten = rewritten;
    ListingEnd end = take_listing(run, sr, scope, canonical, budget);
    settle_outcome(run, sr);
    settle_listing_end(run, end);
    return run;
}

PathResolver::PathResolver(fs::path canonical_root) : root_(std::move(canonical_root)) {}

std::optional<fs::path> PathResolver::folder(const fs::path& path) {
    if (path == path.root_path()) return path;
    auto cached = folders_.find(path.native());
    if (cached != folders_.end()) return cached->second;
    const fs::path name = path.filename();
    std::optional<fs::path> resolved = folder(path.parent_path());
    if (resolved && name == "..") {
        resolved = resolved->parent_path();
    } else if (resolved && !name.empty() && name != ".") {
        fs::path full = *resolved / name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) {
            resolved.reset();
        } else if (S_ISDIR(st.st_mode)) {
            resolved = std::move(full);
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            fs::path target = fs::canonical(full, ec);
            if (ec || !fs::is_directory(target, ec)) resolved.reset();
            else resolved = std::move(target);
        } else {
            resolved.reset();
        }
    }
    folders_.emplace(path.native(), resolved);
    return resolved;
}

std::optional<fs::path> PathResolver::canonical(const fs::path& listed) {
    // Longer than the system's path limit: canonical fails there too, and
    // the folder walk must stay shallow.
    if (listed.native().size() >= PATH_MAX) return std::nullopt;
    const fs::path joined = listed.is_absolute() ? listed : root_ / listed;
    const fs::path name = joined.filename();
    if (name.empty() || name == "." || name == "..") return folder(joined);
    std::optional<fs::path> parent = folder(joined.parent_path());
    if (!parent) return std::nullopt;
    fs::path full = *parent / name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) return full;
    std::error_code ec;
    fs::path target = fs::canonical(full, ec);
    if (ec) return std::nullopt;
    return target;
}

bool PathResolver::inside_root(const fs::path& listed) {
    auto c = canonical(listed);
    return c && paths::lies_inside(*c, root_);
}

Listing keep_listed_paths(const std::vector<std::string>& lines, const fs::path& canonical_root,
                          const ListingBudget& budget) {
    Listing listing;
    PathResolver resolver(canonical_root);
    std::unordered_set<std::string_view> seen;
    std::size_t checked = 0;
    for (const auto& line : lines) {
        if (!seen.insert(line).second) continue;
        if (checked == budget.cap) {
            listing.end = ListingEnd::Cut;
            break;
        }
        // The clock and the flag are read every few hundred checks: a check
        // costs a few microseconds, a folder lookup at most a few hundred.
        if (checked % 256 == 0) {
            if (budget.cancelled && budget.cancelled->load()) {
                listing.end = ListingEnd::Cancelled;
                break;
            }
            if (std::chrono::steady_clock::now() >= budget.deadline) {
                listing.end = ListingEnd::TimedOut;
                break;
            }
        }
        ++checked;
        if (resolver.inside_root(fs::path(line))) listing.inside.push_back(line);
    }
    return listing;
}

std::vector<std::string> keep_paths_inside_root(const std::vector<std::string>& lines, const fs::path& root) {
    std::vector<std::string> kept;
    std::error_code ec;
    fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return kept;
    PathResolver resolver(canonical_root);
    for (const auto& line : lines) {
        if (resolver.inside_root(fs::path(line))) kept.push_back(line);
    }
    return kept;
}

std::vector<std::string> drop_private_paths(const std::vector<std::string>& lines,
                                            const ListingScope& scope, const fs::path& root) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        fs::path listed(line);
        fs::path tested = listed;
        // Strip the root component by component when the line begins with it.
        auto l = listed.begin();
        bool begins = true;
        for (const auto& rc : root) {
            if (rc.empty()) continue;
            while (l != listed.end() && l->empty()) ++l;
            if (l == listed.end() || l->native() != rc.native()) {
                begins = false;
                break;
            }
            ++l;
        }
        if (begins) {
            fs::path rest;
            for (; l != listed.end(); ++l) rest /= *l;
            tested = rest;
        }
        if (!hide_private_path(scope, tested)) kept.push_back(line);
    }
    return kept;
}

}  // namespace kavri::executor
