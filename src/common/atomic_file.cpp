/*
 * Replaces state files whole through a sibling pending file and prepares private folders. Each
 * failing system call comes back as a slug that names the step and gives the errno text.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavri::atomic_file {
namespace {

// Reads errno, so it must run right after the failing call. A failed open with ENOENT gives "open:
// No such file or directory".
std::unexpected<Slug> failure(const char* step) {
    return fail("atomic_write_failed", std::string(step) + ": " + std::strerror(errno));
}

}  // namespace

std::filesystem::path pending_path(const std::filesystem::path& target) {
    std::filesystem::path p = target;
    return p.replace_extension("pending");
}

Status write_atomically(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path pending = pending_path(target);
    // O_TRUNC reuses a pending file left behind by an earlier crash. O_NOFOLLOW makes the open
    // fail when the pending name is a symbolic link.
    UniqueFd fd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return failure("open");
    // The mode given to open applies only when the file is created, and the umask cuts it, so the
    // mode is set again here.
    if (::fchmod(fd.get(), 0600) != 0) return failure("chmod");
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failure("write");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Flushing before the rename means the target name never points at bytes that are not yet on
    // disk.
    if (::fsync(fd.get()) != 0) return failure("fsync");
    fd.reset();
    // rename replaces a link at the target itself; whatever it pointed at is untouched.
    if (::rename(pending.c_str(), target.c_str()) != 0) return failure("rename");
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return failure("open folder");
    // The rename becomes durable only once the folder entry is flushed.
    if (::fsync(dir.get()) != 0) return failure("fsync folder");
    return {};
}

Result<UniqueFd> make_private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("private_folder_failed", std::string("mkdir: ") + std::strerror(errno));
    }
    // Open first, then check and fix what was opened: no window for a swap.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail("private_folder_failed", std::string("open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail("private_folder_failed", "not a folder");
    }
    // Set-id and sticky bits count as a mismatch too, so a folder at 0755 or 01700 becomes 0700.
    // An exact 0700 skips the chmod.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return fail("private_folder_failed", std::string("chmod: ") + std::strerror(errno));
    }
    return fd;
}

}  // namespace kavri::atomic_file
