/*
 * Installs and upgrades the application bundle. ensure_installed asks, then copies a bundle
 * running outside the applications folder into it, and hands over to the installed copy.
 * upgrade_installed_copy replaces an older installed copy with the running one, then reopens it
 * after this process exits. Installer carries the side-effecting steps as function members, which
 * process_installer fills with the real system calls. Copies are made in a hidden staging folder
 * beside the target and moved into place with a rename that refuses to overwrite. Staging is
 * removed on every path, and CFBundleVersion numbers decide which copy wins.
 */
#include "app/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "history/history.hpp"
#include "platform/instance.hpp"

// Spawned and replaced programs receive this process's environment.
extern char** environ;

namespace kavri::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// With 50 asks spaced 100 ms apart, other instances get roughly five seconds to quit.
constexpr int kQuitAsks = 50;
constexpr auto kQuitPause = 100ms;
// How long the reveal and open of the failure path are waited for.
constexpr auto kOpenWait = 10s;
// Deeper than any bundle; a deeper tree is not one we made.
constexpr int kMaxCopyDepth = 256;
// A larger Info.plist is treated as unreadable, and its version as unknown.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

// Waits for the process, then runs "$2". Values come in as positional
// parameters, never as script text.
constexpr const char* kReopenScript =
    "n=0\n"
    "while kill -0 \"$1\" 2>/dev/null && [ \"$n\" -lt 300 ]; do\n"
    "  /bin/sleep 0.1\n"
    "  n=$((n + 1))\n"
    "done\n"
    "exec \"$2\"\n";

// Opens folders in the file manager; never given a file to run.
constexpr const char* kOpener = "/usr/bin/xdg-open";

std::string errno_text(int err) {
    return std::strerror(err);
}

// Starts a program in a process group of its own with stdio on the null
// device and no other descriptors, so it outlives this process and is not
// killed with it. The caller reaps it or leaves it.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv) {
    // The child's stdin, stdout and stderr are the null device, and every descriptor from 3 up is
    // closed, so nothing of this process's open files reaches it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // A process group of 0 makes the child lead a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    // The program ignores SIGPIPE; the child starts with every signal at its default.
    sigset_t defaults;
    sigfillset(&defaults);
    // SIGKILL and SIGSTOP cannot have their handling changed, so they are taken out of the default
    // set.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask leaves no signal blocked in the child.
    posix_spawnattr_setsigmask(&attr, &none);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a full path. It reports failure as a
    // returned error number, not through errno.
    int err = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return fail(errno_text(err));
    return pid;
}

// Polls every 50 ms for up to 10 seconds. After that the child is left running and unreaped, and a
// failed spawn returns at once.
void run_detached_and_wait(const std::vector<std::string>& argv) {
    auto pid = spawn_detached(argv);
    if (!pid) return;
    auto until = std::chrono::steady_clock::now() + kOpenWait;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        pid_t got = ::waitpid(*pid, &status, WNOHANG);
        // The wait ends when the child is reaped or waitpid fails for any reason other than an
        // interrupt.
        if (got == *pid || (got < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(50ms);
    }
}

// execve returns only on failure, so the result is always the errno text of that failure.
std::string exec_executable(const fs::path& executable) {
    // No arguments, the same environment.
    char* args[] = {const_cast<char*>(executable.c_str()), nullptr};
    ::execve(executable.c_str(), args, environ);
    return errno_text(errno);
}

// lstat does not follow links, so a dangling link still counts as existing.
bool exists_no_follow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool real_folder(const fs::path& path) {
    struct stat st {};
    // A link to a folder is not a real folder here.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

fs::path installed_bundle(const Installer& installer) {
    return installer.applications_dir / installed_bundle_name;
}

// The installed bundle's executable sits where ours sits in our bundle.
fs::path installed_executable(const Installer& installer) {
    // The default relative path is used when the running executable or its bundle is unknown.
    fs::path relative = "Contents/MacOS/Kavri";
    if (installer.executable) {
        if (auto bundle = bundle_of_executable(*installer.executable)) {
            relative = installer.executable->lexically_relative(*bundle);
        }
    }
    return installed_bundle(installer) / relative;
}

void log_event(const Installer& installer, std::string_view text) {
    log_install_event(installer.support_dir, text, *installer.clock);
}

// The sum of every non-folder entry's own size (links not followed).
Result<std::uint64_t> tree_size(const fs::path& root) {
    // Folders add nothing and links count their own size. An unsigned 64-bit overflow fails rather
    // than wrapping around.
    std::uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return fail(ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(ec.message());
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) return fail(errno_text(errno));
        if (S_ISDIR(st.st_mode)) continue;
        if (__builtin_add_overflow(total, static_cast<std::uint64_t>(st.st_size), &total)) {
            return fail("Application size is too large");
        }
    }
    if (ec) return fail(ec.message());
    return total;
}

// Returns nullopt when the file cannot be opened, a read fails, or the size passes cap; an empty
// file gives "". The cap is checked after each 64 KiB chunk, so at most one chunk beyond cap is
// held before giving up.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t cap) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > cap) return std::nullopt;
    }
    return bytes;
}

// ---- the tree copy ----

struct CopyError {
    std::string text;
};

// For example "open /a/b: No such file or directory".
std::string step_error(std::string_view step, const std::string& where, int err) {
    return fmt::format("{} {}: {}", step, where, std::strerror(err));
}

// Set-id bits are not carried over: the copy may be made by another user.
mode_t kept_mode(mode_t mode) {
    // 01777 keeps the permission and sticky bits and drops set-user-id and set-group-id, so 04755
    // becomes 0755.
    return mode & 01777;
}

Status copy_folder_contents(int from, int to, const std::string& where, int depth);
Status copy_folder(int from_dir, const char* from_name, int to_dir, const char* to_name, const struct stat& st,
                   const std::string& where, int depth);

Status copy_file(int from_dir, int to_dir, const char* name, const struct stat& st, const std::string& where) {
    // O_NOFOLLOW makes a link where a file was seen fail the open, and O_EXCL makes an existing
    // destination fail instead of being overwritten. The new file stays 0600 until its data is
    // written.
    UniqueFd in(::openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return fail(step_error("open", where, errno));
    UniqueFd out(::openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail(step_error("create", where, errno));
    char buffer[1 << 16];
    while (true) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(step_error("read", where, errno));
        if (n == 0) break;
        // Loops until the whole chunk is written, since write may take fewer bytes than asked.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail(step_error("write", where, errno));
            done += w;
        }
    }
    if (::fchmod(out.get(), kept_mode(st.st_mode)) != 0) return fail(step_error("chmod", where, errno));
    // futimens takes access time first, then modification time.
    timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) return fail(step_error("times", where, errno));
    // Release hands the descriptor over so UniqueFd does not close it again, and the close result
    // is checked because a write error may surface only there.
    if (::close(out.release()) != 0) return fail(step_error("close", where, errno));
    return {};
}

Status copy_link(int from_dir, int to_dir, const char* name, const struct stat& st, const std::string& where) {
    // The buffer is one byte longer than lstat's size, so a target that grew since then fills it
    // completely and is caught. With st_size 10 the buffer is 11, and a result of 11 fails.
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlinkat(from_dir, name, target.data(), target.size());
    if (n < 0) return fail(step_error("readlink", where, errno));
    if (static_cast<std::size_t>(n) >= target.size()) return fail("readlink " + where + ": link changed while copying");
    target.resize(static_cast<std::size_t>(n));
    if (::symlinkat(target.c_str(), to_dir, name) != 0) return fail(step_error("symlink", where, errno));
    timespec times[2] = {st.st_atim, st.st_mtim};
    // AT_SYMLINK_NOFOLLOW sets the link's own times, not those of its target.
    if (::utimensat(to_dir, name, times, AT_SYMLINK_NOFOLLOW) != 0) return fail(step_error("times", where, errno));
    return {};
}

Status copy_folder(int from_dir, const char* from_name, int to_dir, const char* to_name, const struct stat& st,
                   const std::string& where, int depth) {
    // Depth is 0 at the tree's top and grows by one per nested folder, so any tree nested deeper
    // than 256 levels fails.
    if (depth > kMaxCopyDepth) return fail("too deep: " + where);
    UniqueFd from(::openat(from_dir, from_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from) return fail(step_error("open", where, errno));
    // Private until its contents are in place.
    if (::mkdirat(to_dir, to_name, 0700) != 0) return fail(step_error("mkdir", where, errno));
    UniqueFd to(::openat(to_dir, to_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to) return fail(step_error("open", where, errno));
    if (auto ok = copy_folder_contents(from.get(), to.get(), where, depth); !ok) return ok;
    if (::fchmod(to.get(), kept_mode(st.st_mode)) != 0) return fail(step_error("chmod", where, errno));
    // Times last: adding the entries changed them.
    timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(to.get(), times) != 0) return fail(step_error("times", where, errno));
    return {};
}

Status copy_folder_contents(int from, int to, const std::string& where, int depth) {
    // A duplicate descriptor is listed, so closedir does not close the caller's descriptor.
    int listing_fd = ::dup(from);
    if (listing_fd < 0) return fail(step_error("list", where, errno));
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return fail(step_error("list", where, errno));
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; errno is reset beforehand so that 0
    // afterwards means the listing finished.
    errno = 0;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view n = entry->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    int list_error = errno;
    ::closedir(listing);
    if (list_error != 0) return fail(step_error("list", where, list_error));
    for (const std::string& name : names) {
        std::string path = where + "/" + name;
        struct stat st {};
        // Each entry's type comes from a stat that does not follow links, so a link is copied as a
        // link.
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(step_error("stat", path, errno));
        Status ok;
        if (S_ISDIR(st.st_mode)) {
            ok = copy_folder(from, name.c_str(), to, name.c_str(), st, path, depth + 1);
        } else if (S_ISREG(st.st_mode)) {
            ok = copy_file(from, to, name.c_str(), st, path);
        } else if (S_ISLNK(st.st_mode)) {
            ok = copy_link(from, to, name.c_str(), st, path);
        } else {
            // Sockets, devices and fifos fail the whole copy.
            ok = fail("unsupported file type: " + path);
        }
        // The first failure stops the copy and leaves what was already made;
        // copy_into_applications removes its staging folder afterwards.
        if (!ok) return ok;
    }
    return {};
}

// Removes the bundles an earlier upgrade left, keeping the one just moved there.
void remove_older_previous(const fs::path& previous_dir, const fs::path& keep) {
    // Paths are collected before anything is removed, so the listing is not changed while it is
    // read. A listing error quietly ends the collection, and failed removals are ignored.
    std::error_code ec;
    std::vector<fs::path> older;
    for (fs::directory_iterator it(previous_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().native();
        if (it->path() != keep && name.starts_with("Kavri-") && name.ends_with(".app")) older.push_back(it->path());
    }
    for (const auto& p : older) remove_quietly(p);
}

}  // namespace

fs::path applications_dir_from_setting(const std::optional<std::string>& setting) {
    // Only a setting that starts with '/' is used, so "~/Apps" or a relative path falls back to
    // the default.
    if (setting && setting->starts_with('/')) return *setting;
    return fs::path(default_applications_dir);
}

Installer process_installer(fs::path applications_dir, fs::path support_dir, InstallDialogs dialogs) {
    Installer in;
    in.applications_dir = std::move(applications_dir);
    in.home = paths::home_dir();
    in.support_dir = std::move(support_dir);
    std::error_code ec;
    // The /proc/self/exe link names the running executable; if it cannot be read, executable holds
    // the error instead.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        in.executable = fail(ec.message());
    } else {
        in.executable = exe;
    }
    in.pid = ::getpid();
    in.dialogs = std::move(dialogs);
    in.free_bytes = statvfs_free_bytes;
    // The platform calls report success as 1.
    in.quit_other_instances = [] { return kavri_quit_other_instances() == 1; };
    in.activate_installed = [](const std::string& executable) {
        return kavri_activate_installed(executable.c_str()) == 1;
    };
    in.replace_process = exec_executable;
    in.rename = rename_exclusive;
    in.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    in.run_and_wait = run_detached_and_wait;
    in.spawn_reopen = spawn_reopen_script;
    return in;
}

// Expects <name>.app/Contents/<folder>/<executable> with Contents/Info.plist a regular file.
// "/x/Kavri.app/Contents/MacOS/Kavri" gives "/x/Kavri.app"; a relative path or any other layout
// gives nullopt.
std::optional<fs::path> bundle_of_executable(const fs::path& executable) {
    if (executable.empty() || !executable.is_absolute()) return std::nullopt;
    fs::path contents = executable.parent_path().parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    fs::path bundle = contents.parent_path();
    if (bundle.extension() != ".app") return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(contents / "Info.plist", ec)) return std::nullopt;
    return bundle;
}

bool installed_already(const fs::path& bundle, const fs::path& applications_dir, const fs::path& home) {
    // An empty home never matches a personal applications folder.
    if (paths::lies_inside(bundle, applications_dir)) return true;
    return !home.empty() && paths::lies_inside(bundle, home / "Applications");
}

// Trims whitespace and allows one leading '+'; the rest must be decimal digits that fit 64 bits. "
// +42\n" gives 42, while "1.2", "-1", "++1" and a blank string give nullopt.
std::optional<std::uint64_t> parse_bundle_version(std::string_view printed) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!printed.empty() && is_space(printed.front())) printed.remove_prefix(1);
    while (!printed.empty() && is_space(printed.back())) printed.remove_suffix(1);
    if (printed.starts_with('+')) printed.remove_prefix(1);
    if (printed.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, err] = std::from_chars(printed.data(), printed.data() + printed.size(), value);
    if (err != std::errc() || ptr != printed.data() + printed.size()) return std::nullopt;
    return value;
}

// Returns nullopt for a missing, oversized, empty or unparsable file, a root that is not a
// dictionary, a missing key, or a value that is neither a string nor an unsigned integer.
std::optional<std::uint64_t> read_bundle_version(const fs::path& bundle) {
    auto bytes = read_small_file(bundle / "Contents" / "Info.plist", kMaxInfoPlistBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
    if (!root) return std::nullopt;
    std::optional<std::uint64_t> version;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t node = plist_dict_get_item(root, "CFBundleVersion");
        plist_type type = node ? plist_get_node_type(node) : PLIST_NONE;
        if (type == PLIST_STRING) {
            char* value = nullptr;
            plist_get_string_val(node, &value);
            if (value) version = parse_bundle_version(value);
            // std::free does nothing with a null pointer, so this runs whether or not a string
            // came back.
            std::free(value);
        } else if (type == PLIST_UINT) {
            // An integer prints as its decimal value; a negative one (stored
            // here as a huge unsigned value) would print with a minus sign.
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            if (value <= static_cast<std::uint64_t>(INT64_MAX)) version = value;
        }
    }
    plist_free(root);
    return version;
}

// mkdtemp replaces XXXXXX with a unique suffix and creates the folder with mode 0700. The leading
// dot hides it, giving a name such as ".<stem>-" followed by six characters.
Result<fs::path> make_staging_dir(const fs::path& parent, std::string_view stem) {
    std::string pattern = (parent / fmt::format(".{}-XXXXXX", stem)).native();
    if (!::mkdtemp(pattern.data())) return fail(errno_text(errno));
    return fs::path(pattern);
}

Status rename_exclusive(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the rename fail when the destination exists, instead of replacing it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

Status copy_tree(const fs::path& source, const fs::path& destination) {
    struct stat st {};
    // The source must itself be a folder and not a link to one.
    if (::lstat(source.c_str(), &st) != 0) return fail(step_error("stat", source.native(), errno));
    if (!S_ISDIR(st.st_mode)) return fail("not a folder: " + source.native());
    UniqueFd from_parent(::open(source.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd to_parent(::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The error text names the destination's parent, even when the source's parent failed to open.
    if (!from_parent || !to_parent) return fail(step_error("open", destination.parent_path().native(), errno));
    // The source is named beside its parent so that it, too, is opened
    // without following a link.
    return copy_folder(from_parent.get(), source.filename().c_str(), to_parent.get(), destination.filename().c_str(),
                       st, source.native(), 0);
}

Result<std::uint64_t> statvfs_free_bytes(const fs::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return fail(errno_text(errno));
    std::uint64_t bytes = 0;
    // Blocks available to unprivileged users times the fragment size. A product that overflows is
    // capped at the largest value instead of wrapping around.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail), static_cast<std::uint64_t>(vfs.f_frsize),
                               &bytes)) {
        return UINT64_MAX;
    }
    return bytes;
}

void log_install_event(const fs::path& support_dir, std::string_view text, const Clock& clock) {
    history::append_ability_log(support_dir, history::timestamp_now(clock) + " install " + std::string(text));
}

// Checks the parent folder and the free space, copies the tree into a fresh staging folder next to
// the destination, and renames it into place. The space needed is the tree size plus a margin; for
// example 2,340,000,000 bytes needed reads "Free at least 2.3 GB". The staging folder is removed
// whatever happens.
Status copy_into_applications(const Installer& installer, const fs::path& source, const fs::path& destination) {
    fs::path parent = destination.parent_path();
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(parent, ec)) return fail("Missing Applications folder");
    auto size = tree_size(source);
    if (!size) return fail(size.error());
    std::uint64_t needed = 0;
    if (__builtin_add_overflow(*size, space_margin_bytes, &needed)) return fail("Application size is too large");
    auto free_bytes = installer.free_bytes(parent);
    if (!free_bytes) return fail("Could not check free space in Applications.");
    if (*free_bytes < needed) {
        return fail(fmt::format(
            "Free at least {:.1f} GB on the Applications drive, then try again. Your existing Kavri data is kept.",
            static_cast<double>(needed) / 1e9));
    }
    auto staging = make_staging_dir(parent, install_stem);
    if (!staging) return fail(staging.error());
    fs::path staged = *staging / installed_bundle_name;
    Status result = copy_tree(source, staged);
    if (!result) {
        // The detailed copy error goes only to the log; the caller gets a generic message.
        log_event(installer, "copy failed: " + result.error());
        result = fail("The application could not be copied.");
    } else {
        result = installer.rename(staged, destination);
    }
    remove_quietly(*staging);
    return result;
}

std::optional<std::string> hand_over_to_installed(const Installer& installer) {
    fs::path executable = installed_executable(installer);
    // When a running installed process can be brought forward, nothing more is done.
    if (installer.activate_installed(executable.native())) {
        log_event(installer, "activated existing installed process");
        return std::nullopt;
    }
    log_event(installer, "opening installed copy " + executable.native());
    // replace_process returns only if exec failed, so reaching this point always means failure.
    std::string error = installer.replace_process(executable);
    return "Kavri could not open its installed copy: " + error;
}

// Returns false when this copy should carry on as it is: no bundle, already installed, or the
// installed copy is older or its version is unknown. Returns true on the paths handled here,
// including a declined install, a failed copy, and a handover.
bool ensure_installed(const Installer& installer) {
    if (!installer.executable) return false;
    auto bundle = bundle_of_executable(*installer.executable);
    if (!bundle) return false;
    if (installed_already(*bundle, installer.applications_dir, installer.home)) {
        log_event(installer, "running installed executable");
        return false;
    }
    fs::path installed = installed_bundle(installer);
    if (exists_no_follow(installed)) {
        auto running = read_bundle_version(*bundle);
        auto present = read_bundle_version(installed);
        // An installed copy of the same or a newer version takes over from this one.
        if (running && present && *present >= *running) {
            if (auto message = hand_over_to_installed(installer)) installer.dialogs.show_install_dialog(*message);
            return true;
        }
        // The installed copy is older (or a version is unknown): this copy
        // runs, and the upgrade decides later.
        return false;
    }
    if (!installer.dialogs.ask_install()) return true;
    log_event(installer, "copying app into Applications");
    if (auto copied = copy_into_applications(installer, *bundle, installed); !copied) {
        installer.dialogs.show_install_dialog(
            "Kavri could not install automatically: " + copied.error() +
            "\n\nDrag Kavri into Applications in Finder, then open it there. macOS may ask for an administrator "
            "password.");
        // Show the bundle in its folder and the applications folder.
        installer.run_and_wait({kOpener, bundle->parent_path().native()});
        installer.run_and_wait({kOpener, installer.applications_dir.native()});
        return true;
    }
    if (auto message = hand_over_to_installed(installer)) installer.dialogs.show_install_dialog(*message);
    return true;
}

namespace {

// The folder replaced copies are kept in, made private. Bundles are moved
// into it and older ones removed from it: a link here would send both
// somewhere else.
std::expected<fs::path, std::string> previous_bundles_dir(const Installer& installer) {
    fs::path previous_dir = installer.applications_dir / previous_bundles_folder;
    std::error_code ec;
    fs::create_directories(previous_dir, ec);
    if (ec) return std::unexpected(ec.message());
    // create_directories accepts an existing link to a folder, and the lstat check here rejects
    // it.
    if (!real_folder(previous_dir)) return std::unexpected(std::string(std::strerror(ENOTDIR)));
    // Mode 0700 keeps the kept bundles private to the user.
    if (::chmod(previous_dir.c_str(), 0700) != 0) return std::unexpected(errno_text(errno));
    return previous_dir;
}

bool other_instances_quit(const Installer& installer) {
    bool none_running = false;
    // Sleeps after every failed ask, including the last one, so a failure costs about five
    // seconds.
    for (int ask = 0; ask < kQuitAsks && !none_running; ++ask) {
        none_running = installer.quit_other_instances();
        if (!none_running) installer.sleep(kQuitPause);
    }
    return none_running;
}

// Copies the running bundle into the staging folder, moves the installed
// copy aside and the staged one into its place, then reopens it.
UpgradeResult replace_installed_copy(const Installer& installer, const fs::path& bundle, const fs::path& staging,
                                     const fs::path& installed, const fs::path& installed_exe) {
    fs::path staged = staging / installed_bundle_name;
    // copy_into_applications stages again inside staging and then renames into staged, so staged
    // appears only once it is complete.
    if (auto copied = copy_into_applications(installer, bundle, staged); !copied) {
        return std::unexpected(copied.error());
    }
    auto previous_dir = previous_bundles_dir(installer);
    if (!previous_dir) return std::unexpected(previous_dir.error());
    // The installed copy is moved only after the other instances have quit.
    if (!other_instances_quit(installer)) {
        return std::unexpected(std::string("Quit the other Kavri instance, then retry setup."));
    }
    // The kept name comes from this pid, e.g. pid 4242 gives Kavri-4242.app, which matches the
    // names remove_older_previous prunes later.
    fs::path kept = *previous_dir / fmt::format("Kavri-{}.app", installer.pid);
    if (auto moved = installer.rename(installed, kept); !moved) return std::unexpected(moved.error());
    if (auto placed = installer.rename(staged, installed); !placed) {
        (void)installer.rename(kept, installed);
        return std::unexpected(placed.error());
    }
    log_event(installer, "replaced installed copy");
    remove_older_previous(*previous_dir, kept);
    // The reopen script waits for this pid to exit and then starts the installed executable;
    // QuitNow tells the caller to exit.
    auto child = installer.spawn_reopen(installer.pid, installed_exe);
    if (!child) return std::unexpected(child.error());
    return UpgradeStep::QuitNow;
}

}  // namespace

// Returns GoOn when this copy is not in a bundle, is already installed, or either version is
// unknown. Fails when no installed folder exists. Reopens an installed copy of the same or newer
// version, and replaces an older one.
UpgradeResult upgrade_installed_copy(const Installer& installer) {
    if (!installer.executable) return std::unexpected(installer.executable.error());
    auto bundle = bundle_of_executable(*installer.executable);
    if (!bundle || installed_already(*bundle, installer.applications_dir, installer.home)) return UpgradeStep::GoOn;
    fs::path installed = installed_bundle(installer);
    // lstat-based, so a link in place of the installed bundle counts as missing.
    if (!real_folder(installed)) return std::unexpected(std::string("Install Kavri in Applications, then reopen it."));
    fs::path installed_exe = installed_executable(installer);

    auto running = read_bundle_version(*bundle);
    auto present = read_bundle_version(installed);
    if (!running || !present) {
        // Replacing a copy whose build is unknown could put an older build in
        // its place; both stay as they are.
        log_event(installer, "installed copy kept: a build number is unknown");
        return UpgradeStep::GoOn;
    }
    if (*present >= *running) {
        auto child = installer.spawn_reopen(installer.pid, installed_exe);
        if (!child) return std::unexpected(child.error());
        log_event(installer, "reopening the installed copy");
        return UpgradeStep::QuitNow;
    }

    // Staging sits in the applications folder itself, so the later renames stay on one filesystem,
    // which rename requires.
    auto staging = make_staging_dir(installer.applications_dir, upgrade_stem);
    if (!staging) return std::unexpected(staging.error());
    UpgradeResult result = replace_installed_copy(installer, *bundle, *staging, installed, installed_exe);
    // Removed even after success, since by then the staged bundle has already been renamed out of
    // it.
    remove_quietly(*staging);
    return result;
}

Result<pid_t> spawn_reopen_script(pid_t pid, const fs::path& executable) {
    // The values reach the script as positional parameters: $0 is "kavri-reopen", $1 the pid and
    // $2 the executable. The script checks up to 300 times at 0.1 s, about 30 seconds, then runs
    // the executable whether or not the pid has exited.
    return spawn_detached({"/bin/sh", "-c", kReopenScript, "kavri-reopen", std::to_string(pid), executable.native()});
}

bool relaunch_self(const Installer& installer) {
    // Only a process running inside a bundle relaunches; true means the reopen script was started.
    if (!installer.executable || !bundle_of_executable(*installer.executable)) return false;
    return installer.spawn_reopen(installer.pid, *installer.executable).has_value();
}

void write_can_do_file(const fs::path& support_dir) {
    std::error_code ec;
    fs::create_directories(support_dir, ec);
    // A folder that cannot be created ends the call silently; the chmod and write results are
    // ignored.
    if (ec) return;
    ::chmod(support_dir.c_str(), 0700);
    // Written in full on each call through an atomic write, replacing any earlier CAN_DO.md.
    static constexpr std::string_view text =
        "# What Kavri can do\n"
        "\n"
        "Kavri searches only inside the one folder you choose. Read-only searches that pass its checks run on "
        "their own; longer command pipelines ask first (Allow or Don't), and commands it blocks never run.\n"
        "\n"
        "Yes:\n"
        "- Files by name or extension.\n"
        "- What documents say: plain text, Markdown, Word (.docx), PDF, Excel (.xlsx, .xlsm), CSV and TSV, "
        "PowerPoint (.pptx).\n"
        "- Applications on this computer.\n"
        "- Files in cloud storage, found by name without downloading them.\n"
        "- Where stored passwords and keys are kept: their location only, never their contents.\n"
        "- The newest few of something (\"my 5 latest PDFs\").\n"
        "\n"
        "Spreadsheet formulas are read as last saved, never recalculated, and macros never run.\n"
        "\n"
        "No:\n"
        "- Anything outside the chosen folder.\n"
        "- Changing, moving or deleting files.\n"
        "- Network access or automating other apps.\n"
        "- Text inside scanned pages or images.\n"
        "- Password-protected files or legacy formats (.doc, .xls, .ppt).\n"
        "- A bare calendar year taken as a date.\n"
        "\n"
        "What you ask and what was found is saved on this computer only. Sharing anonymous usage is optional and "
        "stays off until you choose it.\n"
        "\n"
        "History: ~/Library/Application Support/kavri/chat_history.jsonl\n"
        "\n"
        "Log: ~/Library/Application Support/kavri/ability.log\n";
    (void)atomic_file::write_atomically(support_dir / "CAN_DO.md", text);
}

}  // namespace kavri::app
