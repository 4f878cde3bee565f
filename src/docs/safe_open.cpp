/*
 * Opens files and folders beneath a directory descriptor one name at a time, lists folders and
 * reads file status, never following a link. open_beneath checks the whole relative path first,
 * then walks it through open_name_beneath. That function tries openat2 and, once openat2 is
 * reported missing or refused, uses openat with O_NOFOLLOW for every later call in the process.
 * FolderListing owns a DIR stream built on a duplicate of the caller's folder descriptor: next
 * copies each name, while next_view lends the system's buffer until the following call.
 */
#include "docs/safe_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace kavri::document {

namespace {

// Set once openat2 turns out to be missing (older kernel, or a filter that
// refuses it); single names opened with O_NOFOLLOW are just as safe.
std::atomic<bool> openat2_missing{false};

}  // namespace

int open_name_beneath(int dir_fd, const char* name, bool want_folder) {
    // O_NOFOLLOW makes a link at this name fail instead of being opened, and O_NONBLOCK keeps an
    // open of a FIFO or device from waiting.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
    if (want_folder) flags |= O_DIRECTORY;
    // A relaxed load is enough because the flag only ever goes from false to true; a racing thread
    // at worst makes one more openat2 attempt.
    if (!openat2_missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // Errors such as a missing name, a link or an escape are the answer for this name; only
        // ENOSYS and EPERM are taken to mean the call itself is unavailable.
        if (errno != ENOSYS && errno != EPERM) return -1;
        openat2_missing.store(true, std::memory_order_relaxed);
    }
    return ::openat(dir_fd, name, flags);
}

Result<UniqueFd> open_beneath(int dir_fd, std::string_view path, bool want_folder) {
    // Working on a duplicate lets each step replace `current` without closing the caller's
    // descriptor; a path with no names, such as "" or ".", returns this duplicate of `dir_fd`
    // itself.
    UniqueFd current(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!current) return fail("unreadable");

    // Split first so a bad component anywhere is refused before anything opens.
    std::vector<std::string> names;
    // A leading slash is refused here rather than being dropped as an empty first component.
    if (path.starts_with('/')) return fail("scope_escape");
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;  // "a//b" and "a/./b" name a/b
        if (name == "..") return fail("scope_escape");
        // c_str() would silently cut the name at an embedded NUL, so such a name is refused.
        if (name.find('\0') != std::string_view::npos) return fail("invalid_path");
        names.emplace_back(name);
    }

    for (std::size_t i = 0; i < names.size(); ++i) {
        // Every name before the last must be a folder, so with O_DIRECTORY "notes.txt/x" fails at
        // "notes.txt"; only the last step follows `want_folder`.
        bool folder = want_folder || i + 1 < names.size();
        int next = open_name_beneath(current.get(), names[i].c_str(), folder);
        // Missing names, refused permissions and links all end here under one slug; `current`'s
        // destructor closes the last step that did open.
        if (next < 0) return fail("unreadable_or_symlink");
        current.reset(next);  // the previous step closes as soon as this one is open
    }
    return current;
}

FileIdentity identity_of(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.modified_seconds = st.st_mtim.tv_sec;
    id.modified_nanoseconds = st.st_mtim.tv_nsec;
    id.changed_seconds = st.st_ctim.tv_sec;
    id.changed_nanoseconds = st.st_ctim.tv_nsec;
    id.mode = static_cast<std::uint32_t>(st.st_mode);
    return id;
}

Result<FileIdentity> identity_of_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("changed_during_read");
    return identity_of(st);
}

Result<FolderListing> FolderListing::open(int folder_fd) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets
    // its own copy and the caller's stays open.
    int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail("unreadable_directory");
    // The duplicate shares the file offset; start from the beginning.
    ::lseek(copy, 0, SEEK_SET);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return fail("unreadable_directory");
    }
    return FolderListing(dir);
}

FolderListing::FolderListing(FolderListing&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
    if (this != &other) {
        if (dir_ != nullptr) ::closedir(dir_);
        dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
}

FolderListing::~FolderListing() {
    if (dir_ != nullptr) ::closedir(dir_);
}

Result<std::optional<FolderEntry>> FolderListing::next() {
    auto entry = next_view();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return std::optional<FolderEntry>{};
    return std::optional<FolderEntry>(FolderEntry{std::string((*entry)->name), (*entry)->type});
}

Result<std::optional<FolderListing::EntryView>> FolderListing::next_view() {
    // readdir returns null both at the end and on an error; clearing errno first is the only way
    // to tell them apart.
    errno = 0;
    struct dirent* entry = ::readdir(dir_);
    if (entry == nullptr) {
        if (errno != 0) return fail("unreadable_entry");
        return std::optional<EntryView>{};
    }
    return std::optional<EntryView>(EntryView{entry->d_name, entry->d_type});
}

// The descriptor belongs to the stream and is closed with the listing, so it is only usable while
// the listing lives.
int FolderListing::fd() const { return ::dirfd(dir_); }

Result<struct stat> status_beneath(int dir_fd, const std::string& name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW reports a link itself, so a link to a folder does not pass an S_ISDIR
    // check.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail("unreadable_entry");
    return st;
}

}  // namespace kavri::document
