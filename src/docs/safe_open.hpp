// Opening beneath the search root. The document worker never follows a
// symbolic link and never opens a path by its full name: every folder and
// file is reached from an open descriptor of the root, one name at a time,
// each step refusing links (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, O_NOFOLLOW where the kernel lacks openat2). Folders
// are listed through their open descriptor, and a file's identity is taken
// from its open descriptor so a later reopen can tell it is the same file.
//
//   auto fd = document::open_beneath(root.get(), "Projects/notes.txt", false);
//   if (!fd) return fd.error();              // "unreadable_or_symlink", ...
//   auto listing = document::FolderListing::open(folder.get());
//   while (auto entry = listing->next()) { if (!*entry) break; ... }
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace kavri::document {

// Opens `path` (relative, plain names and "." only) beneath the folder
// `dir_fd`, one component at a time without following any link.
// `want_folder` asks for a folder at the last step too. Slugs:
// "unreadable" (dup failed), "scope_escape" (".." or a root),
// "invalid_path" (a NUL byte), "unreadable_or_symlink" (a step failed).
Result<UniqueFd> open_beneath(int dir_fd, std::string_view path, bool want_folder);

// One name opened relative to `dir_fd`: close-on-exec, non-blocking, never
// through a link, never outside `dir_fd`. Returns -1 with errno set.
int open_name_beneath(int dir_fd, const char* name, bool want_folder);

// The eight status values that identify one version of one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
    std::uint32_t mode = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& status);
// The identity read through an open descriptor; "changed_during_read" when
// the status cannot be read.
Result<FileIdentity> identity_of_fd(int fd);

// Seconds and nanoseconds since 1970.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

// One file that passed the walk rules, as extraction, matching and ranking see it.
struct CandidateFile {
    std::string path;    // relative to the search root
    std::string format;  // lower-cased format word
    FileTime modified;
    FileIdentity identity;
    bool name_match = false;
    bool stem_match = false;
    std::vector<std::string> path_words;  // best-fit concept searches only
};

// One listing entry; `type` is the DT_* value the system gave (DT_UNKNOWN
// when it gave none).
struct FolderEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// A folder listed through its open descriptor (a duplicate is taken, so
// the caller keeps its own). "." and ".." are passed through as the system
// lists them.
class FolderListing {
public:
    // "unreadable_directory" when the listing cannot be started.
    static Result<FolderListing> open(int folder_fd);

    FolderListing(FolderListing&& other) noexcept;
    FolderListing& operator=(FolderListing&& other) noexcept;
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    ~FolderListing();

    // The next entry, nullopt at the end, "unreadable_entry" on a read error.
    Result<std::optional<FolderEntry>> next();
    // The same without a copy of the name: `name` stays valid, followed by a
    // NUL, until the next call.
    struct EntryView {
        std::string_view name;
        unsigned char type = DT_UNKNOWN;
    };
    Result<std::optional<EntryView>> next_view();
    // The descriptor of the open folder, for status reads of its entries.
    int fd() const;

private:
    explicit FolderListing(DIR* dir) : dir_(dir) {}
    DIR* dir_ = nullptr;
};

// Status of `name` in the folder `dir_fd`, without following a link.
Result<struct stat> status_beneath(int dir_fd, const std::string& name);

}  // namespace kavri::document
