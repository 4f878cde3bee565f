/*
 * Runs a shell line inside the command sandbox under strace, then judges every program it started
 * and every file it opened. run_traced builds the sandbox launch and puts strace in front of it,
 * writing its trace to a pipe. Threads drain the trace, stdout and stderr while the run is
 * awaited. The trace is then walked line by line: until bash is exec'd successfully, each pid
 * counts as bubblewrap set-up and its opens are ignored. After that, exec lines record each pid's
 * program and open lines record the file they returned, which findings checks against
 * allowed_program and allowed_open.
 */
#include "policy_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "exec/policy.hpp"
#include "exec/sandbox.hpp"

namespace kavri::policy_trace {
namespace {

namespace fs = std::filesystem;

// The text of a quoted strace argument starting at `open` (the quote).
std::string quoted_at(std::string_view line, std::size_t open) {
    std::string out;
    // Copies up to the closing quote or the end of the line; a backslash makes the next character
    // literal, so "a\"b" gives a"b, but \n gives a plain n.
    for (std::size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        out += line[i];
    }
    return out;
}

// "3</a/b>" → "/a/b" (strace -y names a descriptor's file).
std::optional<std::string> fd_path(std::string_view text) {
    auto lt = text.find('<');
    // '<' is the first one and '>' the last, so "3</a/b>" gives lt=1, gt=6 and substr(2, 4) =
    // "/a/b".
    auto gt = text.rfind('>');
    if (lt == std::string_view::npos || gt == std::string_view::npos || gt <= lt) return std::nullopt;
    return std::string(text.substr(lt + 1, gt - lt - 1));
}

bool is_open_call(std::string_view body) {
    // Strace with -f may split a call over two lines, so both the call's start and its resumed
    // half count as opens.
    for (std::string_view call : {"open(", "openat(", "openat2(", "creat("}) {
        if (body.starts_with(call)) return true;
    }
    for (std::string_view call : {"<... open resumed>", "<... openat resumed>", "<... openat2 resumed>",
                                  "<... creat resumed>"}) {
        if (body.starts_with(call)) return true;
    }
    return false;
}

// The file a successful open returned ("= 3</path>"), or none.
// The result of a finished call: what follows ") = " (strace pads resumed
// calls with more blanks).
std::optional<std::string_view> call_result(std::string_view body) {
    // Takes the last ") ", e.g. `openat(AT_FDCWD</r>, "x", O_RDONLY) = 3</r/x>` yields "3</r/x>".
    auto close = body.rfind(") ");
    if (close == std::string_view::npos) return std::nullopt;
    std::size_t i = body.find_first_not_of(' ', close + 1);
    if (i == std::string_view::npos || body.substr(i, 2) != "= ") return std::nullopt;
    return body.substr(i + 2);
}

std::optional<std::string> opened_path(std::string_view body) {
    auto found = call_result(body);
    if (!found) return std::nullopt;
    std::string_view result = *found;
    // A result starting with '-' is an error return such as -1 ENOENT; '?' is a call whose result
    // strace never saw.
    if (result.empty() || result[0] == '-' || result[0] == '?') return std::nullopt;
    return fd_path(result);
}

bool under(const fs::path& path, const fs::path& folder) {
    // Compares whole path elements, so /usr/binx is not under /usr/bin, but /a/b is under /a.
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

}  // namespace

std::optional<std::string> exec_path(std::string_view line) {
    auto call = line.find("execve(");
    if (call == std::string_view::npos) call = line.find("execveat(");
    if (call == std::string_view::npos) return std::nullopt;
    auto open = line.find('"', call);
    // With no quoted path after the call (an exec by descriptor), the empty string returned fails
    // allowed_program, because its parent folder matches none.
    if (open == std::string_view::npos) return std::string();  // e.g. fexecve
    return quoted_at(line, open);
}

bool allowed_program(const std::string& path) {
    if (path == "/bin/bash" || path == "/usr/bin/bash" || path == "/usr/bin/bwrap" || path == "/bin/bwrap") {
        return true;
    }
    fs::path p(path);
    const std::string folder = p.parent_path().string();
    auto tools = paths::tools_folder();
    // The folder must match exactly, so /usr/bin/sub/tool is refused even if its name is listed.
    if (folder != "/usr/bin" && folder != "/bin" && !(tools && folder == tools->string())) return false;
    std::string name = p.filename().string();
    if (name == "echo") return true;
    return std::find(policy::EXEC_TOOLS.begin(), policy::EXEC_TOOLS.end(), name) != policy::EXEC_TOOLS.end();
}

bool allowed_open(const fs::path& root, const std::string& opened, std::string_view program) {
    // Normalizing first means "/r/../etc/x" is judged as /etc/x, not as inside /r.
    const fs::path path = fs::path(opened).lexically_normal();
    // GNU xargs opens the file system's root at start and reads nothing from it.
    if (path == "/" && fs::path(program).filename() == "xargs") return true;
    if (under(path, root)) return true;
    if (auto tools = paths::tools_folder(); tools && under(path, *tools)) return true;
    for (const char* system : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/proc",
                               "/sys/devices/system/cpu", "/sys/fs/cgroup"}) {
        if (under(path, system)) return true;
    }
    static const std::set<std::string> files = {
        "/etc/ld.so.cache", "/etc/ld.so.preload", "/etc/nsswitch.conf", "/etc/passwd", "/etc/group",
        "/etc/localtime",   "/etc/locale.alias",  "/etc/magic",         "/dev/null",   "/dev/urandom"};
    if (files.contains(path.string())) return true;
    // rg reads ignore files in the folders above the one it searches.
    static const std::set<std::string> ignore_files = {".gitignore", ".ignore", ".rgignore"};
    // The ignore file's folder must contain the root: for root /a/b, /a/.gitignore passes, while
    // /c/.gitignore does not.
    return ignore_files.contains(path.filename().string()) && under(root, path.parent_path());
}

Traced run_traced(const fs::path& root, const std::string& line, std::chrono::milliseconds limit) {
    Traced t;
    auto launch = sandbox::command_launch(root, line);
    if (!launch) {
        t.err = launch.error();
        return t;
    }
    int fds[2];
    // O_CLOEXEC keeps both ends from leaking into the child; the write end reaches it only through
    // pass_fds below.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        t.err = "pipe";
        return t;
    }
    UniqueFd trace_read(fds[0]), trace_write(fds[1]);
    int trace_fd = 3;
    // Puts the trace descriptor above every target the launch passes, e.g. targets 3 and 5 give 6,
    // so none is overwritten.
    for (const auto& m : launch->pass_fds) trace_fd = std::max(trace_fd, m.target + 1);

    // strace writes its trace to a pipe: the sandbox refuses file writes.
    child::SpawnOptions o;
    // -f follows forks, -y adds the file names fd_path reads, and -qq drops attach and exit
    // messages that would look like trace lines.
    o.argv = {kStrace, "-f", "-qq", "-y", "-e", "trace=execve,execveat,open,openat,openat2,creat",
              "-o", "/dev/fd/" + std::to_string(trace_fd), "--"};
    o.argv.insert(o.argv.end(), launch->argv.begin(), launch->argv.end());
    o.cwd = root.string();
    o.env = std::vector<std::string>{"PATH=" + policy::command_path(), "HOME=" + root.string(), "LC_ALL=C",
                                     "LANG=C", "BASH_ENV=/dev/null"};
    o.pass_fds = launch->pass_fds;
    o.pass_fds.push_back({trace_write.get(), trace_fd});
    o.pre_exec = launch->pre_exec;
    o.pre_exec_context = launch->pre_exec_context;
    auto proc = child::ChildProcess::spawn(o);
    // Without closing the parent's copy, the trace pipe would never reach end of file and
    // trace_reader would block.
    trace_write.reset();
    launch->sandbox_info_writer.reset();
    if (!proc) {
        t.err = proc.error();
        return t;
    }
    std::string trace;
    {
        // Reading all three pipes while waiting keeps a full pipe from stalling the child; the
        // jthreads join at the block's end, so the output is complete before parsing.
        std::jthread trace_reader([&] { trace = child::read_all(trace_read.get(), 1 << 24); });
        std::jthread err_reader([&] { t.err = child::read_all(proc->stderr_fd().get(), 1 << 20); });
        std::jthread out_reader([&] { t.out = child::read_all(proc->stdout_fd().get(), 1 << 20); });
        auto status = proc->wait_for(limit);
        // On timeout, cancel supplies the status.
        t.status = status ? *status : proc->cancel();
    }

    // Until the shell starts, every process is bubblewrap setting up the
    // sandbox; those processes' opens are its own, later ones the line's.
    std::set<std::string> setup_pids;
    std::set<std::string> bash_pending;  // pids whose exec of bash strace split over two lines
    std::map<std::string, std::string> program_of;  // pid → the program it last started
    std::string_view rest = trace;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view l = rest.substr(0, nl);
        // A final line without a newline is still handled.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        auto space = l.find(' ');
        if (space == std::string_view::npos) continue;
        std::string pid(l.substr(0, space));
        std::string_view body = l.substr(l.find_first_not_of(' ', space));
        auto program = exec_path(body);
        if (program) t.programs.push_back(*program);
        // Before the shell starts, each pid except the one that execs bash successfully is treated
        // as set-up. A split exec of bash resumes without a path, so bash_pending remembers its
        // pid.
        if (!t.bash_started) {
            const bool bash = program && (*program == "/bin/bash" || *program == "/usr/bin/bash");
            const bool resumed = body.starts_with("<... execve resumed>") && bash_pending.contains(pid);
            if (bash && body.ends_with("<unfinished ...>")) bash_pending.insert(pid);
            // The result "0" is a successful exec.
            if ((bash || resumed) && call_result(body) == "0") {
                t.bash_started = true;
                setup_pids.erase(pid);
            } else {
                setup_pids.insert(pid);
            }
            continue;
        }
        if (program) {
            program_of[pid] = *program;
            continue;
        }
        if (setup_pids.contains(pid) || !is_open_call(body)) continue;
        // operator[] gives an empty program for a forked process that never exec'd.
        if (auto p = opened_path(body)) t.opened.push_back({*p, program_of[pid]});
    }
    return t;
}

std::vector<std::string> findings(const Traced& t, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& p : t.programs) {
        if (!allowed_program(p)) out.push_back("program:" + p);
    }
    for (const auto& o : t.opened) {
        if (!allowed_open(root, o.path, o.program)) out.push_back("open:" + o.path + " by " + o.program);
    }
    return out;
}

}  // namespace kavri::policy_trace
