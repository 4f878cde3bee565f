#include "exec/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/paths.hpp"
#include "common/text.hpp"
#include "exec/policy.hpp"
#include "platform/dataless.hpp"

namespace kavri::sandbox {
namespace fs = std::filesystem;
namespace {

// The numbers the seccomp program's descriptor and the info pipe get in bubblewrap.
constexpr int kSeccompFd = 3;
constexpr int kInfoFd = 4;
constexpr int kGateFd = 5;

// The gated shell's first step after the limits: one byte on the gate lets
// the command run; a gate closed without one ends the shell before any of
// the command runs. The gate is closed and the shell's variable cleared
// before the command starts.
constexpr std::string_view kGateLine = "read -r -N 1 -u 5 || exit 125; exec 5<&-; unset REPLY; ";

// Argument zero of the limits shell, seen in its error messages.
constexpr const char* kLimitsName = "kavri-limits";

bool within(const fs::path& p, const fs::path& base) {
    const std::string& a = p.native();
    const std::string& b = base.native();
    if (b == "/") return !a.empty() && a[0] == '/';
    return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

std::string escape_text(std::string_view valid) {
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

std::optional<fs::path> tools_folder_if_folder() {
    auto tools = paths::tools_folder();
    std::error_code ec;
    if (tools && fs::is_directory(*tools, ec)) return tools;
    return std::nullopt;
}

std::optional<fs::path> canonical_folder(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec || !fs::is_directory(c, ec)) return std::nullopt;
    return c;
}

// The bash line that sets the limits: the soft ones, then the hard ones (a
// soft limit may never exceed its hard one; the CPU soft limit is a second
// below the hard one, so SIGXCPU comes before SIGKILL). Files may not grow.
std::string limits_line(const CommandLimits& limits) {
    const std::uint64_t kib = std::max<std::uint64_t>(limits.address_space_bytes / 1024, 1);
    const std::string common = " -v " + std::to_string(kib) + " -u " + std::to_string(limits.processes) + " -f 0";
    return "ulimit -S -t " + std::to_string(limits.cpu_seconds) + common + " && ulimit -H -t " +
           std::to_string(limits.cpu_seconds + 1) + common + " || exit 126";
}

// The shell that sets the limits and then execs the program given as its
// arguments; the program is never part of the script text.
std::vector<std::string> limits_shell(const CommandLimits& limits) {
    return {"/bin/bash", "--noprofile", "--norc", "-c", limits_line(limits) + "; exec \"$@\"", kLimitsName};
}

// Writes the seccomp program into a fresh memory file, read from its start.
Result<UniqueFd> seccomp_file() {
    auto program = confine::seccomp_program(true);
    if (!program) return std::unexpected(program.error());
    UniqueFd mem(static_cast<int>(::syscall(SYS_memfd_create, "kavri-command-seccomp", MFD_CLOEXEC)));
    if (!mem) return fail("seccomp_filter", std::strerror(errno));
    std::string_view bytes(reinterpret_cast<const char*>(program->data()), program->size() * sizeof(sock_filter));
    if (!child::write_all(mem.get(), bytes) || ::lseek(mem.get(), 0, SEEK_SET) != 0) {
        return fail("seccomp_filter", "write");
    }
    return mem;
}


}  // namespace

std::optional<fs::path> home_folder() {
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
}

std::string escape_profile_text(const fs::path& path) { return escape_text(text::to_valid_utf8(path.native())); }

Result<std::string> quote_profile_path(const fs::path& path) {
    const std::string& s = path.native();
    if (!text::is_valid_utf8(s)) return fail("invalid_sandbox_path");
    for (std::size_t i = 0; i < s.size();) {
        text::Decoded d = text::decode_at(s, i);
        if (d.cp < 32 || (d.cp >= 127 && d.cp <= 159)) return fail("invalid_sandbox_path");
        i += d.len;
    }
    return escape_text(s);
}

std::string deny_container_reads(const std::optional<fs::path>& home) {
    if (!home) return {};
    return "(deny file-read* (subpath \"" + escape_profile_text(*home / "Library/Group Containers") +
           "\") (subpath \"" + escape_profile_text(*home / "Library/Containers") + "\"))\n";
}

std::string command_profile(const fs::path& canonical_root, const std::optional<fs::path>& tools,
                            const std::optional<fs::path>& home) {
    std::string p =
        "(version 1)\n"
        "(allow default)\n"
        "(deny file-write*)\n"
        "(allow file-write-data (literal \"/dev/null\"))\n";
    if (within(canonical_root, "/Users")) {
        p += "(deny file-read*\n";
        p += "  (require-all\n";
        p += "    (subpath \"/Users\")\n";
        p += "    (require-not (subpath \"" + escape_profile_text(canonical_root) + "\"))))\n";
    }
    if (tools) p += "(allow file-read* (subpath \"" + escape_profile_text(*tools) + "\"))\n";
    p += deny_container_reads(home);
    return p;
}

Result<std::string> document_worker_profile(const fs::path& canonical_root, const fs::path& canonical_executable,
                                            const std::optional<fs::path>& home) {
    auto root = quote_profile_path(canonical_root);
    if (!root) return std::unexpected(root.error());
    auto exe = quote_profile_path(canonical_executable);
    if (!exe) return std::unexpected(exe.error());
    std::string p =
        "(version 1)\n"
        "(allow default)\n"
        "(deny file-write*)\n"
        "(deny network*)\n"
        "(deny process-fork)\n"
        "(deny process-exec)\n";
    p += "(allow process-exec (literal \"" + *exe + "\"))\n";
    p += "(deny file-read*)\n";
    p += "(allow file-read-metadata)\n";
    p += "(allow file-read* (subpath \"" + *root + "\") (literal \"" + *exe +
         "\") (subpath \"/System/Library\") (subpath \"/usr/lib\") "
         "(subpath \"/System/Volumes/Preboot/Cryptexes/OS/System/Library\") "
         "(subpath \"/System/Volumes/Preboot/Cryptexes/OS/usr/lib\") (literal \"/dev/null\") "
         "(literal \"/dev/urandom\") (literal \"/dev/random\"))\n";
    p += deny_container_reads(home);
    if (p.find('\0') != std::string::npos) return fail("invalid_sandbox_profile");
    return p;
}

Result<std::vector<std::string>> command_argv(const fs::path& root, std::string_view command) {
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return fail("sandbox_root", ec.message());
    std::string profile = command_profile(canonical, tools_folder_if_folder(), home_folder());
    return std::vector<std::string>{"/usr/bin/sandbox-exec", "-p", std::move(profile), "/bin/bash", "--noprofile",
                                    "--norc", "-o", "pipefail", "-c", std::string(command)};
}

CommandScope command_scope(const fs::path& canonical_root) {
    CommandScope scope;
    scope.root = canonical_root;
    scope.tools = tools_folder_if_folder();
    scope.home = home_folder();
    scope.homes = password_database_homes();
    return scope;
}

std::optional<std::string> limit_exceeded(int exit_code) {
    if (exit_code == 128 + SIGXCPU) return "limit_cpu_time";
    if (exit_code == 128 + SIGXFSZ) return "limit_file_size";
    return std::nullopt;
}

namespace {

// The links at the top of the file system that name program folders (on a
// merged-/usr system, links into /usr).
constexpr std::array<const char*, 6> kTopProgramFolders = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// What programs read of /etc: the loader's cache and configuration, the
// locale and time zone, the alternatives links of /usr/bin, the user and
// group names (ls -l, stat %U) and the file-type database of `file`.
constexpr std::array<const char*, 15> kEtcEntries = {
    "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/locale.alias", "/etc/locale.conf",
    "/etc/default/locale", "/etc/localtime", "/etc/timezone", "/etc/alternatives", "/etc/nsswitch.conf",
    "/etc/passwd", "/etc/group", "/etc/magic", "/etc/magic.mime", "/etc/mime.types"};

// A link is made again as the same link; a folder or file is bound read-only.
void show_entry(std::vector<std::string>& a, const char* path) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return;
    if (fs::is_symlink(st)) {
        fs::path target = fs::read_symlink(path, ec);
        if (!ec) a.insert(a.end(), {"--symlink", target.string(), path});
    } else if (fs::is_directory(st) || fs::is_regular_file(st)) {
        a.insert(a.end(), {"--ro-bind", path, path});
    }
}

}  // namespace

std::vector<fs::path> password_database_homes() {
    // getpwent walks one shared cursor: one walker at a time.
    static std::mutex cursor;
    std::lock_guard lock(cursor);
    std::vector<fs::path> homes;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    ::setpwent();
    while (true) {
        int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found) break;
        if (found->pw_dir && found->pw_dir[0] == '/') homes.emplace_back(found->pw_dir);
    }
    ::endpwent();
    return homes;
}

std::vector<std::string> bwrap_arguments(const CommandScope& scope, int seccomp_fd, int info_fd) {
    std::vector<std::string> a = {
        std::string(kBwrapPath), "--unshare-user", "--unshare-pid", "--unshare-net", "--unshare-ipc",
        "--unshare-uts", "--unshare-cgroup-try", "--disable-userns", "--die-with-parent", "--new-session",
        "--cap-drop", "ALL"};
    // bubblewrap starts from an empty root: only what is named here exists.
    a.insert(a.end(), {"--ro-bind", "/usr", "/usr"});
    // The folders shown for the programs; a home named there (bin's is
    // /bin) is no one's own.
    std::vector<fs::path> system_folders{"/usr"};
    for (const char* top : kTopProgramFolders) {
        show_entry(a, top);
        if (auto folder = canonical_folder(top)) system_folders.push_back(*folder);
    }
    a.insert(a.end(), {"--dir", "/etc"});
    for (const char* etc : kEtcEntries) {
        if (std::string_view(etc).starts_with("/etc/default/")) a.insert(a.end(), {"--dir", "/etc/default"});
        show_entry(a, etc);
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(etc, ec))) system_folders.emplace_back(etc);
    }
    a.insert(a.end(), {"--tmpfs", "/tmp"});
    a.insert(a.end(), {"--ro-bind", scope.root.string(), scope.root.string()});
    std::optional<fs::path> tools;
    if (scope.tools) tools = canonical_folder(*scope.tools);
    if (tools) a.insert(a.end(), {"--ro-bind", tools->string(), tools->string()});
    a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev"});

    auto shown = [&](const fs::path& p) {
        if (within(p, scope.root) || (tools && within(p, *tools))) return true;
        return std::any_of(system_folders.begin(), system_folders.end(),
                           [&](const fs::path& s) { return within(p, s); });
    };
    // Other users' homes vanish under empty folders wherever they would show;
    // one that holds the root, the tools folder or a system folder cannot.
    std::optional<fs::path> own = scope.home ? canonical_folder(*scope.home) : std::nullopt;
    std::vector<fs::path> hidden;
    auto hide = [&](const fs::path& p) {
        if (std::find(hidden.begin(), hidden.end(), p) != hidden.end()) return;
        hidden.push_back(p);
        a.insert(a.end(), {"--tmpfs", p.string()});
    };
    for (const auto& listed : scope.homes) {
        auto h = canonical_folder(listed);
        if (!h || (own && *h == *own) || !shown(*h) || within(scope.root, *h) || (tools && within(*tools, *h))) {
            continue;
        }
        if (std::any_of(system_folders.begin(), system_folders.end(), [&](const fs::path& s) { return within(s, *h); })) {
            continue;
        }
        hide(*h);
    }
    // The app containers stay out of reach even inside the root.
    if (own) {
        for (const char* c : {"Library/Group Containers", "Library/Containers"}) {
            if (auto folder = canonical_folder(*own / c); folder && shown(*folder)) hide(*folder);
        }
    }
    a.insert(a.end(), {"--remount-ro", "/dev", "--remount-ro", "/tmp"});
    for (const auto& h : hidden) a.insert(a.end(), {"--remount-ro", h.string()});
    a.insert(a.end(), {"--remount-ro", "/", "--seccomp", std::to_string(seccomp_fd), "--info-fd",
                       std::to_string(info_fd), "--chdir", scope.root.string(), "--"});
    return a;
}

namespace {

// bubblewrap with its seccomp program, then the sandbox's program, made by
// `inside` for the limits that hold: those asked for under the run's
// memory cgroup, or the narrower fallback where none can be made.
template <typename Inside>
Result<CommandLaunch> bwrap_launch(const CommandScope& scope, const CommandLimits& limits, Inside inside) {
    if (::access(std::string(kBwrapPath).c_str(), X_OK) != 0) return fail("sandbox_unavailable");
    auto filter = seccomp_file();
    if (!filter) return fail("sandbox_unavailable");
    int info[2];
    if (::pipe2(info, O_CLOEXEC) != 0) return fail("sandbox_unavailable");
    CommandLaunch launch;
    launch.sandbox_info.reset(info[0]);
    launch.sandbox_info_writer.reset(info[1]);
    if (::fcntl(info[0], F_SETFL, O_NONBLOCK) != 0) return fail("sandbox_unavailable");
    if (limits.memory_cgroup) launch.memory_cgroup = run_cgroup::RunCgroup::make(run_memory_bytes(limits));
    launch.argv = bwrap_arguments(scope, kSeccompFd, kInfoFd);
    for (auto& word : inside(launch.memory_cgroup ? limits : without_cgroup(limits))) {
        launch.argv.push_back(std::move(word));
    }
    launch.profile = command_profile(scope.root, scope.tools, scope.home);
    launch.seccomp_program = std::move(*filter);
    launch.pass_fds = {{launch.seccomp_program.get(), kSeccompFd}, {launch.sandbox_info_writer.get(), kInfoFd}};
    launch.pre_exec = command_pre_exec;
    if (launch.memory_cgroup) {
        launch.cgroup_procs = std::make_shared<const std::string>(launch.memory_cgroup->procs_path());
        launch.pre_exec_context = const_cast<std::string*>(launch.cgroup_procs.get());
    }
    return launch;
}

}  // namespace

std::uint64_t run_memory_bytes(const CommandLimits& limits) {
    return limits.memory_bytes ? limits.memory_bytes : run_cgroup::run_memory_cap();
}

CommandLimits without_cgroup(CommandLimits limits) {
    limits.processes = std::min(limits.processes, kProcessesWithoutCgroup);
    limits.address_space_bytes =
        std::min(limits.address_space_bytes, run_memory_bytes(limits) / std::max<std::uint64_t>(limits.processes, 1));
    return limits;
}

Result<CommandLaunch> program_launch(const CommandScope& scope, std::vector<std::string> program,
                                     const CommandLimits& limits) {
    return bwrap_launch(scope, limits, [&](const CommandLimits& holding) {
        std::vector<std::string> inside = limits_shell(holding);
        for (auto& word : program) inside.push_back(std::move(word));
        return inside;
    });
}

Result<CommandLaunch> command_launch(const CommandScope& scope, std::string_view command,
                                     const CommandLimits& limits) {
    // The command's own shell sets the limits first, which spares a second
    // shell start. The command has passed bash's parse check on its own and
    // our part holds no text of it; both stay on one line so that bash's
    // messages about the command keep their line numbers.
    return bwrap_launch(scope, limits, [&](const CommandLimits& holding) {
        return std::vector<std::string>{"/bin/bash", "--noprofile", "--norc", "-o", "pipefail", "-c",
                                        limits_line(holding) + "; " + std::string(command)};
    });
}

Result<CommandLaunch> gated_command_launch(const CommandScope& scope, std::string_view command,
                                          const CommandLimits& limits) {
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return fail("sandbox_unavailable");
    UniqueFd gate_reader(gate[0]), gate_writer(gate[1]);
    auto launch = bwrap_launch(scope, limits, [&](const CommandLimits& holding) {
        return std::vector<std::string>{"/bin/bash", "--noprofile", "--norc", "-o", "pipefail", "-c",
                                        limits_line(holding) + "; " + std::string(kGateLine) + std::string(command)};
    });
    if (!launch) return launch;
    launch->pass_fds.push_back({gate_reader.get(), kGateFd});
    launch->gate = std::move(gate_writer);
    launch->gate_reader = std::move(gate_reader);
    return launch;
}

void open_gate(CommandLaunch& launch) {
    // Our own copy of the shell's end is still open, so the byte never meets
    // a pipe without a reader, whatever became of the sandbox.
    if (launch.gate) child::write_all(launch.gate.get(), "1");
    launch.gate.reset();
    launch.gate_reader.reset();
}

Result<CommandLaunch> command_launch(const fs::path& root, std::string_view command) {
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return fail("sandbox_root", ec.message());
    return command_launch(command_scope(canonical), command);
}

Status bwrap_works(const fs::path& bwrap) {
    if (::access(bwrap.c_str(), X_OK) != 0) return fail("sandbox_unavailable");
    CommandScope scope;
    scope.root = "/usr";
    CommandLimits trial;
    trial.memory_cgroup = false;
    auto launch = program_launch(scope, {"/bin/true"}, trial);
    if (!launch) return fail("sandbox_unavailable");
    launch->argv[0] = bwrap.string();
    child::SpawnOptions o;
    o.argv = launch->argv;
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C", "BASH_ENV=/dev/null"};
    o.in = child::Stdio::Null;
    o.out = child::Stdio::Null;
    o.err = child::Stdio::Null;
    o.pass_fds = launch->pass_fds;
    auto proc = child::ChildProcess::spawn(o);
    if (!proc) return fail("sandbox_unavailable");
    auto status = proc->wait_for(std::chrono::seconds(10));
    if (!status) proc->cancel();
    if (!status || !status->success()) return fail("sandbox_unavailable");
    return {};
}

Status sandbox_available() {
    // Once a trial has run, bubblewrap is not expected to go away; a failed
    // trial is tried again next time (relaxed: a second trial is harmless).
    static std::atomic<bool> confirmed{false};
    if (::access(std::string(kBwrapPath).c_str(), X_OK) != 0) return fail("sandbox_unavailable");
    if (confirmed.load(std::memory_order_relaxed)) return {};
    if (auto s = bwrap_works(kBwrapPath); !s) return s;
    confirmed.store(true, std::memory_order_relaxed);
    return {};
}

std::string probe_failure_text(const child::ExitStatus& status, std::string_view stderr_bytes) {
    std::string status_text;
    if (status.signal != 0) status_text = "signal_" + std::to_string(status.signal);
    else if (status.code >= 0) status_text = "exit_" + std::to_string(status.code);
    else status_text = "exit_-1";

    std::string err = text::to_valid_utf8(stderr_bytes);
    std::string_view rest = err;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        bool blank = true;
        for (std::size_t i = 0; i < line.size() && blank;) {
            text::Decoded d = text::decode_at(line, i);
            blank = text::is_white_space(d.cp);
            i += d.len;
        }
        if (!blank) return "sandbox_probe:" + status_text + ":" + std::string(line);
    }
    return "sandbox_probe:" + status_text;
}

std::optional<std::string> probe_folder(const fs::path& folder) {
    auto launch = command_launch(folder, "true");
    if (!launch) return launch.error();
    child::SpawnOptions o;
    o.argv = launch->argv;
    o.cwd = folder.string();
    o.env = std::vector<std::string>{"PATH=" + policy::command_path(), "HOME=" + folder.string(), "LC_ALL=C",
                                     "LANG=C", "BASH_ENV=/dev/null"};
    o.in = child::Stdio::Null;
    o.out = child::Stdio::Pipe;
    o.err = child::Stdio::Pipe;
    o.pass_fds = launch->pass_fds;
    o.pre_exec = launch->pre_exec;
    o.pre_exec_context = launch->pre_exec_context;
    auto proc = child::ChildProcess::spawn(o);
    if (!proc) {
        std::string_view e = proc.error();
        if (e.starts_with("spawn:")) e.remove_prefix(6);
        return "sandbox-exec:" + std::string(e);
    }
    std::string err = child::drain_pipes(proc->stdout_fd().get(), proc->stderr_fd().get(), 0, 1 << 20).err;
    child::ExitStatus status = proc->wait();
    if (status.success()) return std::nullopt;
    return probe_failure_text(status, err);
}

confine::Policy document_worker_policy(const fs::path& canonical_root, const fs::path& canonical_executable,
                                       const std::optional<fs::path>& home) {
    confine::Policy p;
    p.read_by_default = false;
    p.reads.push_back({canonical_root, true});
    p.reads.push_back({canonical_executable, true});
    // The system libraries and devices the worker may still read here.
    for (const char* system : {"/usr/lib", "/lib", "/lib64", "/usr/lib64", "/etc/ld.so.cache", "/dev/null",
                               "/dev/urandom", "/dev/random"}) {
        p.reads.push_back({system, true});
    }
    if (home) {
        p.reads.push_back({*home / "Library/Group Containers", false});
        p.reads.push_back({*home / "Library/Containers", false});
    }
    p.listable = {canonical_root};
    p.allow_processes = false;
    return p;
}

Status sandbox_document_worker() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail("root_unavailable");
    fs::path root = fs::canonical(cwd, ec);
    if (ec) return fail("root_unavailable");
    fs::path exe_link = paths::current_executable();
    if (exe_link.empty()) return fail("reader_unavailable");
    fs::path exe = fs::canonical(exe_link, ec);
    if (ec) return fail("reader_unavailable");
    auto home = home_folder();
    auto profile = document_worker_profile(root, exe, home);
    if (!profile) return std::unexpected(profile.error());
    if (!confine::confine_self(document_worker_policy(root, exe, home))) return fail("sandbox_unavailable");
    return {};
}

bool path_inside_root(const fs::path& path, const fs::path& root) {
    fs::path joined = path.is_absolute() ? path : root / path;
    std::error_code ec;
    fs::path p = fs::canonical(joined, ec);
    if (ec) return false;
    fs::path r = fs::canonical(root, ec);
    if (ec) return false;
    return within(p, r);
}

int no_dataless_download(void*) noexcept { return dataless::no_dataless_download() == 0 ? 0 : ENOTSUP; }

int command_pre_exec(void* context) noexcept {
    if (int err = no_dataless_download(nullptr)) return err;
    if (!context) return 0;
    return run_cgroup::join(static_cast<const std::string*>(context)->c_str());
}

}  // namespace kavri::sandbox
