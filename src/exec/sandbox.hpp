// Sandbox profiles: nothing the model writes and nothing that reads a user's
// document runs with the program's own rights.
//
// Two confinements. The target system's profile text (Sandbox Profile
// Language) is built exactly as that system wants it and is what
// `command_argv` returns. On Linux:
// - generated commands run under bubblewrap (`command_launch`): new user,
//   pid, network, ipc and uts namespaces; an empty read-only file system
//   into which only the search root, the tools folder and the system's
//   program folders are bound read-only (CommandScope), with other users'
//   homes and the app container folders hidden where those would show them;
//   a fresh /proc and a minimal read-only /dev; a new session (no terminal to type into); every capability
//   dropped; our seccomp filter (platform/confine); resource limits set
//   inside before the program starts. When the command's main process ends
//   or is killed, its pid namespace ends and takes every process with it.
// - the document worker confines itself with `sandbox_document_worker`
//   (Landlock + seccomp): reads only of its root, its own executable and the
//   system libraries; no writes, no network, no new processes, no signals
//   outside, no capabilities.
// Where the target checks that /usr/bin/sandbox-exec exists, Linux checks
// that bubblewrap exists and a trial run succeeds (`sandbox_available`);
// without it the answer is "sandbox_unavailable", never an unconfined run.
//
//   auto launch = sandbox::command_launch(root, "find . -name '*.md'");
//   if (!launch) return fail(launch.error());
//   child::SpawnOptions o;
//   o.argv = launch->argv;            // /usr/bin/bwrap … -- /bin/bash … -c "find …"
//   o.pass_fds = launch->pass_fds;    // the seccomp program, read by bwrap
//   o.pre_exec = launch->pre_exec;    // no_dataless_download
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/child_process.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "platform/confine.hpp"
#include "platform/run_cgroup.hpp"

namespace kavri::sandbox {

// The current user's home folder from the password database (real user id,
// 4096-byte buffer); none when the lookup fails or the folder is not
// absolute. $HOME is not used.
std::optional<std::filesystem::path> home_folder();

// The path as profile text: invalid UTF-8 replaced, backslashes doubled,
// double quotes escaped.
std::string escape_profile_text(const std::filesystem::path& path);

// As escape_profile_text, but the path must be valid UTF-8 without control
// characters (below 32, 127 to 159): otherwise "invalid_sandbox_path".
Result<std::string> quote_profile_path(const std::filesystem::path& path);

// "(deny file-read* (subpath \"<home>/Library/Group Containers\") (subpath
// \"<home>/Library/Containers\"))\n", or "" without a home folder.
std::string deny_container_reads(const std::optional<std::filesystem::path>& home);

// The command profile text for a canonical root; `tools` only when it is a folder.
std::string command_profile(const std::filesystem::path& canonical_root,
                            const std::optional<std::filesystem::path>& tools,
                            const std::optional<std::filesystem::path>& home);

// The document worker's profile text for a canonical root and executable:
// "invalid_sandbox_path" or "invalid_sandbox_profile" on failure.
Result<std::string> document_worker_profile(const std::filesystem::path& canonical_root,
                                            const std::filesystem::path& canonical_executable,
                                            const std::optional<std::filesystem::path>& home);

// "/usr/bin/sandbox-exec", "-p", profile, "/bin/bash", "--noprofile",
// "--norc", "-o", "pipefail", "-c", command; "sandbox_root:<text>" when the
// root cannot be made canonical.
Result<std::vector<std::string>> command_argv(const std::filesystem::path& root, std::string_view command);

// The bubblewrap program generated commands run under.
inline constexpr std::string_view kBwrapPath = "/usr/bin/bwrap";

// `bwrap` is an executable file and a trial run under the command sandbox
// succeeds; else "sandbox_unavailable". A success is remembered for the
// life of the process.
Status sandbox_available();
// The same check for another bubblewrap program (tests), never remembered.
Status bwrap_works(const std::filesystem::path& bwrap);

// What the Linux command confinement is built from. Inside, the sandbox
// shows the root (read-only), the tools folder and the system's program
// folders: /usr and the links into it, the loader, locale, time-zone,
// alternatives and user-name files of /etc, its own /proc, a minimal /dev
// and an empty read-only /tmp. Nothing else (/var, /srv, /opt, /mnt,
// /media, /run, /home, /root) exists there.
struct CommandScope {
    std::filesystem::path root;                  // canonical search root
    std::optional<std::filesystem::path> tools;  // tools folder, stays readable and executable
    std::optional<std::filesystem::path> home;   // this user's: for the container folders
    // Users' home folders from the password database. One the sandbox would
    // show (inside the root, the tools folder or a system folder) is hidden
    // under an empty folder, except this user's own and one holding the root.
    std::vector<std::filesystem::path> homes;
};

// Every user's home folder in the password database (whatever source it
// reads), as listed there.
std::vector<std::filesystem::path> password_database_homes();

// The scope of a command run in `canonical_root` by this process: the tools
// folder (when it is a folder), home_folder() and password_database_homes().
CommandScope command_scope(const std::filesystem::path& canonical_root);

// Resource limits set inside the sandbox before the program starts. Written
// files may not grow at all (nothing may be written anyway).
struct CommandLimits {
    std::uint64_t cpu_seconds = 95;  // per process: SIGXCPU here, SIGKILL a second later
    std::uint64_t address_space_bytes = 4ULL << 30;
    // Counted only within the sandbox (its own user namespace); the kernel
    // does not hold root to it.
    std::uint64_t processes = 256;
    // What the run's processes may hold together (0: run_cgroup::run_memory_cap(),
    // a quarter of the machine, at most 4 GiB). A memory cgroup of the run
    // holds them to it where this process may make one; otherwise
    // `without_cgroup` narrows the per-process limits to it.
    std::uint64_t memory_bytes = 0;
    bool memory_cgroup = true;  // false: the per-process fallback even where a cgroup could be made
};

// The fallback where no memory cgroup can be made: at most 24 processes, and
// an address space per process such that all of them together stay within
// the run's memory. (The kernel counts no processes of root: for root the
// per-process limit alone holds.)
inline constexpr std::uint64_t kProcessesWithoutCgroup = 24;
CommandLimits without_cgroup(CommandLimits limits);
std::uint64_t run_memory_bytes(const CommandLimits& limits);

// What a sandboxed program's exit code says about a limit that killed it
// (the sandbox passes a killing signal on as 128 + its number, as a shell
// does): "limit_cpu_time" for SIGXCPU, "limit_file_size" for SIGXFSZ, or none.
std::optional<std::string> limit_exceeded(int exit_code);

// A program ready to start in the command sandbox.
struct CommandLaunch {
    std::vector<std::string> argv;  // /usr/bin/bwrap, its options, "--", the limits shell, the program
    std::string profile;            // the target system's profile text (for logs and tests)
    std::vector<child::FdMap> pass_fds;  // the seccomp program, at the number bwrap reads it from
    int (*pre_exec)(void*) = nullptr;
    void* pre_exec_context = nullptr;
    // The run's memory cgroup the child joins before it starts bubblewrap;
    // none where the per-process fallback holds. Removed with the launch,
    // once the sandbox's processes are gone.
    std::optional<run_cgroup::RunCgroup> memory_cgroup;
    std::shared_ptr<const std::string> cgroup_procs;  // the hook's stable copy of its path
    UniqueFd seccomp_program;  // memory file holding the filter; one launch reads it once
    // bubblewrap writes the sandbox's first process id here ({"child-pid": N}).
    // Once that process is gone, the kernel has killed and reaped every
    // process left in the sandbox.
    UniqueFd sandbox_info;         // read end, non-blocking
    UniqueFd sandbox_info_writer;  // bubblewrap's end: close it once bubblewrap has started
    // A gated launch only: the shell holds the command until open_gate; a
    // gate closed without it (the launch dropped) ends the shell first.
    UniqueFd gate;         // our end
    UniqueFd gate_reader;  // the shell's end, kept open here until the gate opens
};

// The bubblewrap options for a scope, up to and including "--", with the
// seccomp program read from descriptor `seccomp_fd` and the sandbox's first
// process id written to `info_fd`.
std::vector<std::string> bwrap_arguments(const CommandScope& scope, int seccomp_fd, int info_fd);

// `program` (argv[0] looked up on the command path) under the sandbox of
// `scope`. Errors: "sandbox_unavailable".
Result<CommandLaunch> program_launch(const CommandScope& scope, std::vector<std::string> program,
                                     const CommandLimits& limits = {});

// /bin/bash --noprofile --norc -o pipefail -c `command`, under the sandbox.
// Errors: "sandbox_root:<text>" (the root form), "sandbox_unavailable".
Result<CommandLaunch> command_launch(const std::filesystem::path& root, std::string_view command);
// The same, held at a gate: the sandbox starts (and the limits are set) at
// once, but no part of `command` runs before open_gate(). Lets the runner
// finish its checks of the command while the sandbox is being built.
Result<CommandLaunch> gated_command_launch(const CommandScope& scope, std::string_view command,
                                          const CommandLimits& limits = {});
void open_gate(CommandLaunch& launch);
Result<CommandLaunch> command_launch(const CommandScope& scope, std::string_view command,
                                     const CommandLimits& limits = {});

// Runs `true` under the command sandbox with `folder` as working folder:
// none on exit status 0; otherwise "sandbox_root:…", "sandbox_unavailable",
// "sandbox-exec:<text>", "sandbox_probe:<status>" or
// "sandbox_probe:<status>:<first non-blank error line>".
std::optional<std::string> probe_folder(const std::filesystem::path& folder);

// The probe's answer for a finished shell: "exit_{}", "signal_{}" or
// "exit_-1" as status, with the first non-blank line of standard error.
std::string probe_failure_text(const child::ExitStatus& status, std::string_view stderr_bytes);

// Confines the calling process as the document worker (its working folder is
// the search root). Errors: "root_unavailable", "reader_unavailable",
// "invalid_sandbox_path", "invalid_sandbox_profile", "sandbox_unavailable".
// Must run before any other thread starts.
Status sandbox_document_worker();

// The Landlock/seccomp policy of the document worker.
confine::Policy document_worker_policy(const std::filesystem::path& canonical_root,
                                       const std::filesystem::path& canonical_executable,
                                       const std::optional<std::filesystem::path>& home);

// True when `path` (joined to `root` when relative) and `root` both
// canonicalise and the first lies inside the second (the root counts).
bool path_inside_root(const std::filesystem::path& path, const std::filesystem::path& root);

// Pre-exec hook: turns off downloads of online-only files in the child;
// ENOTSUP when the system refuses. Async-signal-safe.
int no_dataless_download(void* context) noexcept;

// The command launch's hook: no_dataless_download, then, when `context` is
// a cgroup.procs path (const std::string*), joins that cgroup; a failure to
// join fails the start. Async-signal-safe.
int command_pre_exec(void* context) noexcept;

}  // namespace kavri::sandbox
