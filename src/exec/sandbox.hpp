// Sandbox profiles: nothing the model writes and nothing that reads a user's
// document runs with the program's own rights.
//
// Two confinements, each kept in two forms. The target system's profile
// text (Sandbox Profile Language) is built exactly as that system wants it
// and is what `command_argv` returns. On Linux the same inputs become a
// Landlock ruleset and a seccomp filter (platform/confine):
// - generated commands: `command_launch` prepares it in the parent and the
//   forked child applies it just before it execs /bin/bash: reads everywhere
//   but the home folders and the app containers (the search root and the
//   tools folder excepted), writes only to /dev/null, no network;
// - the document worker confines itself with `sandbox_document_worker`:
//   reads only of its root, its own executable and the system libraries; no
//   writes, no network, no new processes.
// Where the target checks that /usr/bin/sandbox-exec exists, Linux checks
// that the kernel offers Landlock and seccomp (`sandbox_available`); without
// them the answer is "sandbox_unavailable", never an unconfined run.
//
//   auto launch = sandbox::command_launch(root, "find . -name '*.md'");
//   if (!launch) return fail(launch.error());
//   child::SpawnOptions o;
//   o.argv = launch->argv;            // /bin/bash --noprofile --norc -o pipefail -c …
//   o.pass_fds = launch->pass_fds;
//   o.pre_exec = launch->pre_exec;    // no_dataless_download + confinement
//   o.pre_exec_context = launch->pre_exec_context;   // valid while `launch` lives
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/child_process.hpp"
#include "common/result.hpp"
#include "platform/confine.hpp"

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

// Linux: the kernel offers Landlock and seccomp; else "sandbox_unavailable".
Status sandbox_available();

// What the Linux command confinement is built from.
struct CommandScope {
    std::filesystem::path root;                  // canonical search root
    std::optional<std::filesystem::path> tools;  // tools folder, stays readable and executable
    std::optional<std::filesystem::path> home;   // for the container folders
    // Folders holding users' home folders: unreadable except the root (and tools).
    std::vector<std::filesystem::path> home_bases{"/home", "/root"};
};

// The scope of a command run in `canonical_root` by this process: the tools
// folder (when it is a folder) and home_folder().
CommandScope command_scope(const std::filesystem::path& canonical_root);

// The Landlock/seccomp policy of a generated command.
confine::Policy command_policy(const CommandScope& scope);

// A generated command ready to start: /bin/bash with its arguments, and the
// confinement prepared in this process to be applied in the child.
struct CommandLaunch {
    std::vector<std::string> argv;  // "/bin/bash", "--noprofile", "--norc", "-o", "pipefail", "-c", command
    std::string profile;            // the target system's profile text (for logs and tests)
    std::vector<child::FdMap> pass_fds;  // the ruleset, at the number the hook expects
    int (*pre_exec)(void*) = nullptr;
    void* pre_exec_context = nullptr;  // points into `confinement`
    std::unique_ptr<confine::Prepared> confinement;
};

// command_argv's checks, then the Linux confinement for the canonical root.
// Errors: "sandbox_root:<text>", "sandbox_unavailable".
Result<CommandLaunch> command_launch(const std::filesystem::path& root, std::string_view command);
// The same for an explicit scope (tests give a home base of their own).
Result<CommandLaunch> command_launch(const CommandScope& scope, std::string_view command);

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

}  // namespace kavri::sandbox
