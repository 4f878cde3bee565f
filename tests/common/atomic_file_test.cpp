// Atomic files: private modes, interrupted writes, links never followed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

using testing::read_file;
using testing::TempDir;
namespace fs = std::filesystem;

// Only the last extension is replaced ("a.b.json" becomes "a.b.pending"); a name without one gets
// ".pending" appended.
TEST(AtomicFile, PendingPathReplacesTheExtension) {
    EXPECT_EQ(atomic_file::pending_path("/m/active.json"), "/m/active.pending");
    EXPECT_EQ(atomic_file::pending_path("/m/automatic-retry-build"), "/m/automatic-retry-build.pending");
    EXPECT_EQ(atomic_file::pending_path("/m/a.b.json"), "/m/a.b.pending");
}

TEST(AtomicFile, WritesWithPrivateModeAndNoLeftovers) {
    TempDir dir;
    fs::path target = dir / "state.json";
    ASSERT_TRUE(atomic_file::write_atomically(target, "one"));
    ASSERT_TRUE(atomic_file::write_atomically(target, "two"));
    EXPECT_EQ(read_file(target), "two");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Masking with 07777 also checks that the setuid, setgid and sticky bits are clear, not just
    // the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // After the second write, no pending file is left behind.
    EXPECT_FALSE(fs::exists(dir / "state.pending"));
}

TEST(AtomicFile, InterruptedWriteLeavesTheOldFileIntact) {
    TempDir dir;
    fs::path target = dir / "state.json";
    ASSERT_TRUE(atomic_file::write_atomically(target, "old contents"));
    // A child whose file-size limit cuts the write short, as a full disk would.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes against a payload of 1 << 20 = 1048576 bytes guarantees that the write is cut
        // short.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto r = atomic_file::write_atomically(target, std::string(1 << 20, 'x'));
        ::_exit(r ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit status 1 means `write_atomically` reported the failure instead of claiming success.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(target), "old contents");
}

TEST(AtomicFile, LinksAreNeverFollowed) {
    TempDir dir;
    fs::path elsewhere = dir.write("elsewhere.txt", "keep me");
    fs::path target = dir / "state.json";
    fs::create_symlink(elsewhere, target);
    // The link at the target is replaced by a regular file rather than written through, so
    // "elsewhere.txt" keeps its contents.
    ASSERT_TRUE(atomic_file::write_atomically(target, "new"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(elsewhere), "keep me");

    // A planted link at the pending name makes the write fail, untouched.
    fs::create_symlink(elsewhere, dir / "state.pending");
    auto r = atomic_file::write_atomically(target, "newer");
    ASSERT_FALSE(r);
    // The error text begins with the failing step, here the open of the pending file.
    EXPECT_TRUE(r.error().starts_with("atomic_write_failed:open"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(elsewhere), "keep me");
}

TEST(AtomicFile, PrivateFolderIsTightenedAndLinksRefused) {
    TempDir dir;
    fs::path folder = dir / "private";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
    // An existing folder opened to all permissions is narrowed to owner read, write and execute.
    ASSERT_TRUE(atomic_file::make_private_folder(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
    // A missing folder is created with the same owner-only mode.
    ASSERT_TRUE(atomic_file::make_private_folder(dir / "fresh"));
    EXPECT_EQ(fs::status(dir / "fresh").permissions() & fs::perms::mask, fs::perms::owner_all);

    fs::create_directory(dir / "real");
    fs::permissions(dir / "real", fs::perms::all);
    fs::create_directory_symlink(dir / "real", dir / "link");
    // A link to a folder is refused, and its target's wide permissions are left as they were.
    EXPECT_FALSE(atomic_file::make_private_folder(dir / "link"));
    EXPECT_EQ(fs::status(dir / "real").permissions() & fs::perms::mask, fs::perms::all);
    dir.write("plain", "x");
    // A regular file at the path is refused as well.
    EXPECT_FALSE(atomic_file::make_private_folder(dir / "plain"));
}

}  // namespace
}  // namespace kavri
