// Opening beneath the root: no link is ever followed at any step, nothing
// outside the root is reachable, and only the final descriptor stays open.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "docs/safe_open.hpp"
#include "support/temp_dir.hpp"

namespace kavri::document {
namespace {

namespace fs = std::filesystem;

// Tests open_beneath, which opens a file or folder by a relative path under a root directory
// descriptor: the path shapes and links it refuses, and the error slug for each refusal. The Tree
// fixture builds a root holding plain files, links to targets inside it, and links that point into
// a second directory outside it. open_descriptors counts this process's descriptors, so a test can
// check that a call leaves exactly its result open and nothing after a failure. FolderListing and
// status_beneath are tested on a descriptor from open_beneath, and identity_of_fd on a descriptor
// from a plain open. The counter lists /proc/self/fd, so it needs Linux; the iterator's own
// descriptor is counted on every call, so differences between counts stay exact.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

struct Tree {
    testing::TempDir outside;
    testing::TempDir dir;
    UniqueFd root;
    Tree() {
        dir.write("Projects/Budget/notes.txt", "budget notes");
        dir.write("top.txt", "top");
        outside.write("secret.txt", "outside the root");
        // Both links point inside the root, so refusing them shows links are refused in
        // themselves, not only when they lead out.
        fs::create_symlink(dir / "top.txt", dir / "link-to-file");
        fs::create_symlink(dir / "Projects", dir / "link-to-folder");
        fs::create_symlink(outside / "secret.txt", dir / "Projects/escape.txt");
        fs::create_symlink(outside.path(), dir / "Projects/outside");
        // The root is opened as a directory, so later opens resolve relative to it.
        root.reset(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
};

std::string read_all(int fd) {
    std::string out(256, '\0');
    // pread reads from offset 0 without moving the file position; at most 256 bytes, which covers
    // these small files.
    ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    // A failed read (-1) or an empty file gives an empty string rather than a negative resize.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

TEST(OpenBeneath, PathsAndTheirOutcomes) {
    Tree t;
    ASSERT_TRUE(t.root.valid());
    struct Case {
        const char* path;
        bool folder;
        const char* slug;  // nullptr: opens
    } cases[] = {
        {"", true, nullptr},
        {".", true, nullptr},
        {"./.", true, nullptr},
        {"Projects/Budget/notes.txt", false, nullptr},
        {"./Projects/./Budget", true, nullptr},
        {"Projects/Budget/notes.txt", true, "unreadable_or_symlink"},  // a file where a folder is wanted
        {"a/../b", false, "scope_escape"},
        {"Projects/..", true, "scope_escape"},
        {"/etc/passwd", false, "scope_escape"},
        {"missing.txt", false, "unreadable_or_symlink"},
        {"link-to-file", false, "unreadable_or_symlink"},
        {"link-to-folder/Budget/notes.txt", false, "unreadable_or_symlink"},
        {"Projects/escape.txt", false, "unreadable_or_symlink"},
        {"Projects/outside/secret.txt", false, "unreadable_or_symlink"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = open_beneath(t.root.get(), c.path, c.folder);
        if (c.slug == nullptr) {
            ASSERT_TRUE(got.has_value()) << got.error();
            // Even the empty path and "." must give a new descriptor, not the root itself, and it
            // must close on exec.
            EXPECT_NE(got->get(), t.root.get());
            EXPECT_TRUE(::fcntl(got->get(), F_GETFD) & FD_CLOEXEC);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.slug);
        }
    }
    // The length 9 keeps the embedded NUL and the trailing x inside the view.
    auto nul = open_beneath(t.root.get(), std::string_view("top.txt\0x", 9), false);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "invalid_path");

    auto file = open_beneath(t.root.get(), "Projects/Budget/notes.txt", false);
    ASSERT_TRUE(file);
    EXPECT_EQ(read_all(file->get()), "budget notes");
    // An invalid root descriptor gives the slug "unreadable".
    auto bad = open_beneath(-1, "top.txt", false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unreadable");
}

TEST(OpenBeneath, OnlyTheFinalDescriptorStaysOpen) {
    Tree t;
    std::size_t before = open_descriptors();
    {
        auto got = open_beneath(t.root.get(), "Projects/Budget/notes.txt", false);
        ASSERT_TRUE(got);
        // Exactly one more descriptor while the result is alive: the folders opened on the way are
        // closed.
        EXPECT_EQ(open_descriptors(), before + 1);
    }
    // Destroying the result closes it, returning to the baseline.
    EXPECT_EQ(open_descriptors(), before);
    auto failed = open_beneath(t.root.get(), "Projects/Budget/missing", false);
    ASSERT_FALSE(failed);
    // A failure at the last component leaks none of the folder descriptors opened before it.
    EXPECT_EQ(open_descriptors(), before);
}

TEST(FolderListing, ListsThroughTheDescriptorAndShowsLinksAsLinks) {
    Tree t;
    auto projects = open_beneath(t.root.get(), "Projects", true);
    ASSERT_TRUE(projects);
    auto listing = FolderListing::open(projects->get());
    ASSERT_TRUE(listing);
    std::set<std::string> names;
    std::set<std::string> links;
    for (;;) {
        auto entry = listing->next();
        // next gives an error, an empty value at the end of the listing, or an entry.
        ASSERT_TRUE(entry);
        if (!*entry) break;
        names.insert((*entry)->name);
        auto status = status_beneath(listing->fd(), (*entry)->name);
        ASSERT_TRUE(status);
        if (S_ISLNK(status->st_mode)) links.insert((*entry)->name);
    }
    // The listing includes "." and "..", so callers must skip them themselves.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "Budget", "escape.txt", "outside"}));
    // The link that points out of the root is seen as a link, never followed.
    EXPECT_EQ(links, (std::set<std::string>{"escape.txt", "outside"}));
}

TEST(FileIdentity, ChangesWhenTheFileIsTouched) {
    testing::TempDir dir;
    auto path = dir.write("a.txt", "one");
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    // Two readings of an unchanged file compare equal.
    auto before = identity_of_fd(fd.get());
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, *identity_of_fd(fd.get()));
    fs::resize_file(path, 10);
    auto after = identity_of_fd(fd.get());
    ASSERT_TRUE(after);
    // Growing the file through another route changes the identity seen through the same
    // descriptor, and size shows the new length.
    EXPECT_NE(*before, *after);
    EXPECT_EQ(after->size, 10);
}

}  // namespace
}  // namespace kavri::document
