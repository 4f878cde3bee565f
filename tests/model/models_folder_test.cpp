// The models folder: private folders, atomic state files, active.json, the
// retry record and stored manifests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "model/models_folder.hpp"
#include "model/release_service.hpp"
#include "model/setup_status.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using model_update::INTERRUPTED_TEXT;
using model_update::Record;

TEST(ModelsFolder, ActiveRecordRoundTripAndStrictReading) {
    testing::TempDir dir;
    // With no active.json the record reads as a default Record, not as an error.
    EXPECT_EQ(*model_update::read_active_record(dir.path()), Record{});
    Record r{"Merivant_v2_2", "Merivant_v2_1", 5};
    // Keys are written in the fixed order active, previous, highest; an absent previous is written
    // as null.
    EXPECT_EQ(model_update::write_active_record(r),
              R"({"active":"Merivant_v2_2","previous":"Merivant_v2_1","highest":5})");
    EXPECT_EQ(model_update::write_active_record(Record{"a", std::nullopt, 1}), R"({"active":"a","previous":null,"highest":1})");
    // Writing through write_file_atomically leaves active.json with mode 0600.
    ASSERT_TRUE(model_update::write_file_atomically(dir / "active.json", model_update::write_active_record(r)));
    EXPECT_EQ(*model_update::read_active_record(dir.path()), r);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "active.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An omitted previous reads as nullopt. An unknown key, a missing highest, a negative highest
    // or non-JSON text all read as INTERRUPTED_TEXT.
    dir.write("active.json", R"({"active":"a","highest":1})");
    EXPECT_EQ(*model_update::read_active_record(dir.path()), (Record{"a", std::nullopt, 1}));
    for (const char* bad : {R"({"active":"a","highest":1,"extra":0})", R"({"active":"a"})", R"({"active":"a","highest":-1})",
                            "not json"}) {
        dir.write("active.json", bad);
        EXPECT_EQ(model_update::read_active_record(dir.path()).error(), INTERRUPTED_TEXT) << bad;
    }
}

// The write goes through a sibling file named active.pending, with the extension replaced. When
// that name is a symlink the write is refused, and neither the target nor the link's destination
// changes.
TEST(ModelsFolder, AtomicWriteRefusesALinkedPendingFile) {
    testing::TempDir dir;
    dir.write("active.json", "old");
    dir.write("elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / "active.pending");
    EXPECT_EQ(model_update::write_file_atomically(dir / "active.json", "new").error(), INTERRUPTED_TEXT);
    EXPECT_EQ(testing::read_file(dir / "active.json"), "old");
    EXPECT_EQ(testing::read_file(dir / "elsewhere"), "keep");
    // No extension: ".pending" is added.
    ASSERT_TRUE(model_update::write_file_atomically(dir / "automatic-retry-build", "7"));
    EXPECT_EQ(testing::read_file(dir / "automatic-retry-build"), "7");
}

// Missing parent folders are created, and the last one ends at mode 0700. A symlink to a directory
// or a regular file in its place is refused with UNSAFE_DIR_TEXT.
TEST(ModelsFolder, PrivateFolderRule) {
    testing::TempDir dir;
    ASSERT_TRUE(model_update::ensure_private_dir(dir / "a/b/models"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a/b/models").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_symlink(dir / "a/b/models", dir / "link");
    EXPECT_EQ(model_update::ensure_private_dir(dir / "link").error(), model_update::UNSAFE_DIR_TEXT);
    dir.write("file", "x");
    EXPECT_EQ(model_update::ensure_private_dir(dir / "file").error(), model_update::UNSAFE_DIR_TEXT);
}

TEST(ModelsFolder, ActiveManifestChecks) {
    testing::TempDir dir;
    testing::KeyPair keys;
    const std::string table = keys.key_table();
    auto release = testing::standin_release("Merivant_v2_2", 5);
    dir.write("Merivant_v2_2/manifest.json", keys.sign_envelope(testing::manifest_payload(release)));

    // No active.json gives success holding an empty value, hence the dereference before
    // EXPECT_FALSE.
    EXPECT_FALSE(*model_update::load_active_manifest(dir.path(), 1182, table));  // no active.json
    // Rewrites active.json with the given record, then loads the manifest it names.
    auto with_record = [&](Record r) {
        (void)model_update::write_file_atomically(dir / "active.json", model_update::write_active_record(r));
        return model_update::load_active_manifest(dir.path(), 1182, table);
    };
    auto ok = with_record({"Merivant_v2_2", std::nullopt, 5});
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ((*ok)->manifest.model_id, "Merivant_v2_2");
    // Record highest 4 is below the stored manifest's sequence 5, so the record is invalid.
    EXPECT_EQ(with_record({"Merivant_v2_2", std::nullopt, 4}).error(), model_update::INVALID_RECORD_TEXT);
    dir.write("Other/manifest.json", keys.sign_envelope(testing::manifest_payload(release)));
    // The folder name "Other" differs from the model_id inside its manifest, so the record is
    // refused.
    EXPECT_EQ(with_record({"Other", std::nullopt, 9}).error(), model_update::INVALID_RECORD_TEXT);
    // Ids shaped like paths or containing a dot never reach a folder lookup; they fail as
    // INVALID_ACTIVE_TEXT.
    EXPECT_EQ(with_record({"../x", std::nullopt, 9}).error(), model_update::INVALID_ACTIVE_TEXT);
    EXPECT_EQ(with_record({"a.b", std::nullopt, 9}).error(), model_update::INVALID_ACTIVE_TEXT);

    // 65,537 spaces fail with the size error, not a parse error.
    dir.write("Big/manifest.json", std::string(65'537, ' '));
    EXPECT_EQ(model_update::read_manifest_file(dir / "Big", 1182, table).error(), model_update::MANIFEST_TOO_LARGE_TEXT);
}

TEST(ModelsFolder, AutomaticRetryDue) {
    testing::TempDir dir;
    const fs::path m = dir.path();
    EXPECT_TRUE(*model_update::automatic_retry_due(m, "A", 100, 10));  // no record
    // Writes two files: a JSON record of model id and retry time, and a separate build file.
    ASSERT_TRUE(model_update::write_automatic_retry(m, "A", 500, 10));
    EXPECT_EQ(testing::read_file(m / "automatic-retry.json"), R"({"model_id":"A","retry_after":500})");
    EXPECT_EQ(testing::read_file(m / "automatic-retry-build"), "10");
    struct Case {
        const char* id;
        std::uint64_t now, build;
        bool due;
    };
    // Cases for retry_after 500, build 10. Same id before the time and same build is not due.
    // Another id is due. now 500 equals retry_after and is due. A different build is due.
    for (const Case& c : {Case{"A", 100, 10, false}, Case{"B", 100, 10, true}, Case{"A", 500, 10, true},
                          Case{"A", 100, 11, true}}) {
        EXPECT_EQ(*model_update::automatic_retry_due(m, c.id, c.now, c.build), c.due) << c.id << c.now << c.build;
    }
    fs::remove(m / "automatic-retry-build");
    // Missing build file reads as 0, which differs from 10, so the retry is due.
    EXPECT_TRUE(*model_update::automatic_retry_due(m, "A", 100, 10));  // missing build reads as 0
    // White space and a leading '+' are tolerated in the build file, so this reads as 10 again.
    dir.write("automatic-retry-build", " +10\n");
    EXPECT_FALSE(*model_update::automatic_retry_due(m, "A", 100, 10));
    dir.write("automatic-retry.json", "{");
    EXPECT_EQ(model_update::automatic_retry_due(m, "A", 100, 10).error(), INTERRUPTED_TEXT);
}

TEST(ModelsFolder, FreeDiskBytes) {
    testing::TempDir dir;
    EXPECT_GT(*model_update::free_disk_bytes(dir.path()), 0u);
    // A path that does not exist yields DISK_SPACE_TEXT rather than a count.
    EXPECT_EQ(model_update::free_disk_bytes(dir / "absent").error(), model_update::DISK_SPACE_TEXT);
}

}  // namespace
}  // namespace kavri
