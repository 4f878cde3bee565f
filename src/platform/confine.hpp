// Confinement on Linux: the stand-in for the target system's sandbox. One
// `Policy` says which paths may be read (ordered allow/deny rules over
// subtrees, later rules winning, as in a sandbox profile), which files may be
// written (nothing else may be created, changed, renamed or removed), and
// whether new processes may start. It becomes a Landlock ruleset plus a
// seccomp filter under no_new_privs, and every capability is dropped.
//
// The seccomp filter (`seccomp_program`) is shared with the command sandbox,
// which hands it to bubblewrap: no sockets, no io_uring, no typing into a
// terminal (TIOCSTI, TIOCLINUX), no ptrace or reading other processes'
// memory, no bpf, keyrings, userfaultfd, mounts or namespaces, and no change
// of a file's mode, owner, times or extended attributes; optionally no fork
// and no exec (threads still allowed).
//
// Workers confine the calling process itself with `confine_self` before any
// thread starts; `prepare` + `apply_in_child` do the same for a forked child
// just before exec.
//
//   auto prepared = confine::prepare(policy);           // in the parent
//   if (!prepared) return fail("sandbox_unavailable");
//   opts.pass_fds = {{prepared->ruleset.get(), 3}};
//   prepared->child_ruleset_fd = 3;
//   opts.pre_exec = confine::apply_in_child;
//   opts.pre_exec_context = &*prepared;                 // must outlive spawn()
#pragma once

#include <linux/filter.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace kavri::confine {

// The Landlock ABI version the kernel offers; 0 when it offers none
// (too old, or Landlock not enabled).
int landlock_abi() noexcept;

// Whether the kernel accepts seccomp filters.
bool seccomp_available() noexcept;

// Landlock (ABI 1 or later) and seccomp filters are both there; otherwise
// "landlock_unavailable" or "seccomp_unavailable".
Status available();

struct PathRule {
    std::filesystem::path path;  // a folder (with everything beneath it) or one file
    bool allow = true;
};

struct Policy {
    // What a path that no rule covers gets.
    bool read_by_default = false;
    // Read (and execute) rules; for a path, the last rule covering it wins.
    // Rules on paths that do not exist are ignored.
    std::vector<PathRule> reads;
    // Folders whose listing stays allowed even when a denied folder lies
    // inside them (the denied folder's names can then be listed, never its
    // files read). Used for the search root, so `find .` works there.
    std::vector<std::filesystem::path> listable;
    // The only files that may be written (e.g. /dev/null).
    std::vector<std::filesystem::path> writable_files;
    // false: fork, vfork, clone of a process and exec are refused; threads
    // (clone with CLONE_THREAD) stay allowed.
    bool allow_processes = true;
};

// The seccomp program described above, as classic BPF ready for
// PR_SET_SECCOMP or bubblewrap's --seccomp. Built once per process for each
// value of `allow_processes`. Errors: "seccomp_filter:<text>".
Result<std::vector<sock_filter>> seccomp_program(bool allow_processes);

// A confinement built in the parent, not yet in force anywhere.
struct Prepared {
    UniqueFd ruleset;                 // Landlock ruleset descriptor
    std::vector<sock_filter> filter;  // seccomp program, exported from libseccomp
    // The ruleset's descriptor number in the child when the spawner passes
    // it at a fixed number; -1 uses `ruleset` as it is.
    int child_ruleset_fd = -1;
};

// Builds the ruleset and the filter for `policy`. Errors:
// "landlock_unavailable", "seccomp_unavailable", "landlock_ruleset:<text>",
// "landlock_rule:<text>", "seccomp_filter:<text>".
Result<Prepared> prepare(const Policy& policy);

// Puts a prepared confinement in force on the calling thread: no_new_privs,
// landlock_restrict_self (then closes the child's numbered copy of the
// ruleset descriptor), every capability dropped, seccomp filter.
// Async-signal-safe. Returns 0 or an errno value.
int apply(const Prepared& prepared) noexcept;

// The pre-exec hook form of `apply`: `context` is a `const Prepared*`.
int apply_in_child(void* context) noexcept;

// prepare + apply for the calling process, which must still have only one
// thread (Landlock binds only the calling thread). Errors as `prepare`, plus
// "not_single_threaded" and "confine_failed:<text>".
Status confine_self(const Policy& policy);

}  // namespace kavri::confine
