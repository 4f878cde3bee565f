// The sandboxed command runner: the only place a generated shell command is
// started. It trusts nothing it is given: it re-reads the line as a refusal
// answer, re-checks it with the command policy, checks the root, has bash
// parse it without running it, rewrites a find to prune private folders,
// and only then starts /bin/bash under the sandbox with a cleared
// environment, in its own process group, with capped output and a time
// limit. A cancel from another thread kills the whole group at once,
// through the child's kill handle. The
// listed lines come back filtered: inside the root, out of private places.
//
//   executor::CancelCells cancel;
//   executor::CommandRun run = executor::run_command("find . -name '*.pdf'", root, {}, cancel);
//   if (run.succeeded()) show(run.paths); else if (run.error) explain(*run.error);   // "banned_word:rm", "timeout", …
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/child_process.hpp"
#include "common/unique_fd.hpp"
#include "exec/listing_scope.hpp"
#include "exec/sandbox.hpp"

namespace kavri::executor {

// The cancel cells of a job, and the cancel, are the child-process owner's
// (common/child_process.hpp); the runner's callers name them here.
using CancelCells = child::CancelCells;
using child::cancel_job;

// How one line ended. A refusal answer is an outcome of its own: nothing
// ran, and it is neither a success nor an error.
enum class RunOutcome {
    Succeeded,    // ran and exited 0 (or 2 with only online-only read errors)
    Unsupported,  // a refusal answer; `command` holds "unsupported:<reason>"
    NotStarted,   // refused, or could not be started; `error` says why
    Failed,       // started and did not succeed: cancelled, timeout, a limit, an exit or a signal
};

// The outcome of one sandboxed command.
struct CommandRun {
    RunOutcome outcome = RunOutcome::NotStarted;
    std::optional<std::string> error;  // the slug; set exactly when NotStarted or Failed
    std::vector<std::string> paths;      // listed, inside the root, not private; as printed
    std::string stderr_text;             // the command's (or the syntax check's) standard error
    std::optional<std::string> command;  // the trimmed command that passed the policy
    std::optional<std::string> rewritten;  // the prune rewrite that ran in place of `command`
    bool exited = false;
    std::int32_t exit_code = 0;  // meaningful when `exited`
    std::uint64_t private_dropped = 0;
    std::uint64_t online_only_folders = 0;
    std::uint64_t dataless_errors = 0;
    bool truncated = false;         // standard output or error exceeded its cap, or paths_cut
    bool stdout_truncated = false;  // standard output exceeded its cap
    bool paths_cut = false;         // more distinct lines were listed than kListedPathCap

    bool succeeded() const { return outcome == RunOutcome::Succeeded; }
    bool started() const { return outcome == RunOutcome::Succeeded || outcome == RunOutcome::Failed; }
    bool timed_out() const { return outcome == RunOutcome::Failed && error == "timeout"; }
    // A run that stops counting as a success after the fact (cancelled
    // during a later stage, a listing that cannot be ordered).
    void fail(std::string slug);
};

inline constexpr std::size_t kStdoutCap = 16'000'000;
inline constexpr std::size_t kStderrCap = 128'000;
inline constexpr std::chrono::milliseconds kPollInterval{20};
inline constexpr std::chrono::milliseconds kCommandTimeLimit{90'000};
// The most distinct listed lines a run checks and hands on; a longer listing
// is cut there and the run says so (`paths_cut`, worded as a note). A window
// of tiles shows far fewer, and the checks stay well inside the time limit.
inline constexpr std::size_t kListedPathCap = 50'000;

// Looks at the child without reaping it, as waitid(P_PID, pid, info,
// WEXITED | WNOHANG | WNOWAIT) does: 0 with info->si_pid == pid once it has
// exited, 0 with si_pid 0 while it runs, -1 with errno on failure. None is
// that call itself; tests put a failing one in its place.
using ChildPoll = int (*)(pid_t pid, siginfo_t* info);

struct RunLimits {
    std::chrono::milliseconds time_limit = kCommandTimeLimit;  // tests inject a short one
    sandbox::CommandLimits sandbox;                            // and smaller resource limits
    ChildPoll poll = nullptr;
};

// `visibility`: what this run's listing may show (for hidden files, the
// run's own show-hidden choice, which a request can widen beyond the setting).
CommandRun run_command(std::string_view line, const std::filesystem::path& root, Visibility visibility,
                       CancelCells& cancel, const RunLimits& limits = {});

CommandRun failed_run(std::optional<std::string> command, std::string error);

// "exit_{}", "signal_{}", or "exit_-1" (no status, or neither).
using child::exit_text;

// Whether standard error holds at least one non-blank line and every one
// ends with "Resource deadlock avoided (os error 11)"; and the line count.
std::pair<bool, std::uint64_t> only_dataless_errors(std::string_view stderr_text);

struct PipeRead {
    std::string bytes;
    bool truncated = false;
};

// Reads a pipe to its end, keeping at most `cap` bytes; bytes past the cap
// are read and dropped so the writer never blocks. Closes the pipe.
PipeRead read_pipe(UniqueFd fd, std::size_t cap);

// A reader thread and the slot its result lands in.
struct PipeReader {
    std::shared_ptr<std::optional<PipeRead>> result;
    std::thread thread;
};

// Starts read_pipe on its own thread; none when no thread can be made.
std::optional<PipeReader> start_pipe_reader(UniqueFd fd, std::size_t cap);

// Its result, or no bytes when there is no reader or it ended abnormally.
PipeRead join_pipe_reader(std::optional<PipeReader>& reader);

// The rewrite when it passes the policy and bash's parse check, else none.
std::optional<std::string> accept_rewritten_command(const std::optional<std::string>& rewritten);

std::uint64_t sum_online_only_folders(const std::vector<std::filesystem::path>& folders);

// One program run under the command sandbox of a canonical root: cleared
// environment with the command path, working folder the root, own process
// group, output drained on reader threads under caps, checked at least
// every 20 ms for a cancel and for the time limit (and at once on exit).
// The runner starts bash this way; the content-word filter starts rg this way.
struct SupervisedRun {
    PipeRead out;
    PipeRead err;
    std::optional<child::ExitStatus> status;  // none when no status was collected
    bool cancelled = false;
    bool timed_out = false;
    std::optional<std::string> limit;  // a resource limit killed it: "limit_cpu_time", "limit_file_size",
                                       // "limit_memory" (a process killed at the run's memory cap)
    std::optional<std::string> error;  // "sandbox_unavailable", "spawn:…", "reader_thread_unavailable",
                                       // "wait:…" (the child was killed and the output read)
    bool withheld = false;             // the release said no: nothing of the command ran
};

struct SupervisedCommand {
    std::filesystem::path root;       // canonical
    std::vector<std::string> argv;    // argv[0] is looked up on the command path
    std::optional<std::string> shell_command;  // when set, run by the sandbox's bash in place of argv
    std::size_t stdout_cap = kStdoutCap;
    std::size_t stderr_cap = kStderrCap;
    std::chrono::milliseconds time_limit = kCommandTimeLimit;
    sandbox::CommandLimits limits;  // CPU time above the time limit: the clock should stop it first
    ChildPoll poll = nullptr;       // none: waitid
    // With a shell command only: the sandbox is built at once but holds the
    // command at a gate; this is asked once the sandbox has been started,
    // and the command runs only when it answers true. On false nothing of
    // the command runs: the sandbox is torn down and the run ends with
    // `withheld` set. The time limit counts from the release.
    std::function<bool()> release;
};

SupervisedRun run_supervised(const SupervisedCommand& command, CancelCells& cancel);

// The listed lines of standard output: invalid UTF-8 replaced, split at
// "\n" (a "\r" before it removed), blank lines dropped, others untrimmed.
// When the output was cut at its cap, the cut last line is dropped too: a
// half-printed path must never be taken for a path.
std::vector<std::string> listed_lines(std::string_view bytes, bool truncated);

// Lines that lie inside the root (sandbox::path_inside_root), as printed.
std::vector<std::string> keep_paths_inside_root(const std::vector<std::string>& lines,
                                                const std::filesystem::path& root);

// Resolves listed paths as fs::canonical does (links followed, missing or
// unreachable paths give none), folder by folder: each folder is looked up
// once, then each path costs one lstat of its last component.
class PathResolver {
public:
    explicit PathResolver(std::filesystem::path canonical_root);
    // The canonical path of a listed one (joined to the root when relative).
    std::optional<std::filesystem::path> canonical(const std::filesystem::path& listed);
    bool inside_root(const std::filesystem::path& listed);

private:
    std::optional<std::filesystem::path> folder(const std::filesystem::path& path);
    std::filesystem::path root_;
    std::unordered_map<std::string, std::optional<std::filesystem::path>> folders_;
};

// What the listing step may spend: the run's deadline, its cancel flag and
// the cap on distinct lines it checks.
struct ListingBudget {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* cancelled = nullptr;
    std::size_t cap = kListedPathCap;
};

enum class ListingEnd { Whole, Cut, Cancelled, TimedOut };

struct Listing {
    std::vector<std::string> inside;  // distinct lines inside the root, first occurrence, as printed
    ListingEnd end = ListingEnd::Whole;
};

// keep_paths_inside_root within a budget: repeated lines are collapsed
// before any file-system check, at most `cap` distinct lines are checked,
// and the deadline and the cancel flag are read as it goes.
Listing keep_listed_paths(const std::vector<std::string>& lines, const std::filesystem::path& canonical_root,
                          const ListingBudget& budget);

// Lines the privacy rules keep (tested root-relative where the root can be
// stripped), as printed.
std::vector<std::string> drop_private_paths(const std::vector<std::string>& lines,
                                            const ListingScope& scope,
                                            const std::filesystem::path& root);

}  // namespace kavri::executor
