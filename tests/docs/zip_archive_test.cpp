#include "docs/zip_archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "docs/document_text.hpp"
#include "fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kavri::zip_archive {
namespace {

using testing::make_zip;
using testing::ZipEntry;

TEST(ZipArchive, EntriesAndTheirFacts) {
    ZipEntry link{"link", "target"};
    link.external = 0120777u << 16;
    ZipEntry locked{"locked.xml", "secret"};
    locked.flags = 1;
    std::string bytes = make_zip({{"a/b.xml", "<x/>"}, {"stored.txt", "plain", false}, link, locked});
    auto archive = Archive::open_memory(bytes);
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->entry_count(), 4u);
    auto b = archive->entry(0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name, "a/b.xml");
    EXPECT_EQ(b->declared_size, 4u);
    EXPECT_FALSE(b->encrypted);
    EXPECT_FALSE(b->is_symlink());
    EXPECT_TRUE(archive->entry(2)->is_symlink());
    EXPECT_TRUE(archive->entry(3)->encrypted);
    EXPECT_EQ(archive->find("stored.txt"), 1u);
    EXPECT_FALSE(archive->find("missing"));
    EXPECT_EQ(archive->read_entry(0, 100).value_or("?"), "<x/>");
    EXPECT_EQ(archive->read_entry(1, 100).value_or("?"), "plain");
    EXPECT_EQ(archive->read_entry(3, 100).error(), "encrypted_archive");
    EXPECT_EQ(archive->read_entry(0, 3).error(), "archive_expansion_limit");
}

TEST(ZipArchive, RefusesWhatIsNoArchive) {
    std::string bytes = make_zip({{"a.txt", std::string(1000, 'a')}});
    EXPECT_EQ(Archive::open_memory("").error(), "corrupt_archive");
    EXPECT_EQ(Archive::open_memory("not a zip archive at all, clearly").error(), "corrupt_archive");
    EXPECT_EQ(Archive::open_memory(bytes.substr(0, bytes.size() - 30)).error(), "corrupt_archive");
}

TEST(ZipArchive, BudgetsCountInflatedBytesNotDeclaredSizes) {
    // 40 MiB of zeros that claim to be 100 bytes.
    ZipEntry bomb{"bomb.bin", std::string(40u << 20, '\0')};
    bomb.declared_size = 100;
    std::string bytes = make_zip({bomb});
    ASSERT_LT(bytes.size(), 200'000u);
    auto archive = Archive::open_memory(bytes);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->entry(0)->declared_size, 100u);
    ExpansionBudget budget(32u << 20);
    std::uint64_t seen = 0;
    auto read = archive->stream_entry(0, [&](std::string_view chunk) -> Status {
        seen += chunk.size();
        return budget.charge(chunk.size());
    });
    // Either libzip stops at the lie (damaged data) or our budget stops the
    // flood; never more than the budget and one chunk.
    ASSERT_FALSE(read);
    EXPECT_LE(seen, (32u << 20) + chunk_size);
}

TEST(ZipArchive, DamagedDataIsAReadFailure) {
    std::string noise;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 100'000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += static_cast<char>('a' + (seed >> 16) % 26);
    }
    std::string bytes = make_zip({{"a.txt", noise}});
    ASSERT_GT(bytes.size(), 50'000u);
    for (int at = 1000; at < 1100; ++at) bytes[at] ^= 0x55;  // well inside the deflate stream
    auto archive = Archive::open_memory(bytes);
    ASSERT_TRUE(archive);
    auto read = archive->read_entry(0, 1u << 20);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "unreadable_or_corrupt");

    // The same when not one chunk inflates: the entry opened, its data failed.
    const std::string broken = kavri::testing::break_first_chunk(make_zip({{"a.txt", noise}}), "a.txt");
    auto at_once = Archive::open_memory(broken);  // reads the bytes in place
    ASSERT_TRUE(at_once);
    std::size_t chunks = 0;
    auto streamed = at_once->stream_entry(0, [&](std::string_view) -> Status {
        ++chunks;
        return {};
    });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "unreadable_or_corrupt");
    EXPECT_EQ(chunks, 0u);
}

TEST(ZipArchive, SafeNames) {
    for (auto name : {"a.xml", "xl/worksheets/sheet1.xml", "a/../b.xml", "./a", "a//b"}) {
        EXPECT_TRUE(is_safe_relative_name(name)) << name;
    }
    for (std::string_view name : {std::string_view("../evil.xml"), std::string_view("/etc/passwd"),
                                  std::string_view("a/../../b"), std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(is_safe_relative_name(name)) << name;
    }
}

TEST(ZipArchive, OpensThroughABudgetedFile) {
    kavri::testing::TempDir dir;
    std::string bytes = make_zip({{"one.xml", "<a/>"}, {"two.xml", std::string(5000, 'b')}});
    auto path = dir.write("p.zip", bytes);
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    auto file = std::make_shared<document::BudgetedFile>(fd);
    file->remaining = bytes.size();
    auto archive = Archive::open_source(file);
    ASSERT_TRUE(archive) << archive.error();
    file->remaining.reset();
    EXPECT_EQ(archive->entry_count(), 2u);
    EXPECT_EQ(archive->read_entry(1, 10'000).value_or("?"), std::string(5000, 'b'));

    auto starved = std::make_shared<document::BudgetedFile>(fd);
    starved->remaining = 30;  // not even the end record fits
    EXPECT_FALSE(Archive::open_source(starved));
    EXPECT_EQ(*starved->remaining, 0u);
    ::close(fd);
}

TEST(ReadEntryLimited, FourMebibytesAndNoMore) {
    std::string bytes = make_zip({{"exact", std::string(document::entry_read_limit, 'e')},
                                  {"over", std::string(document::entry_read_limit + 1, 'o')}});
    auto archive = Archive::open_memory(bytes);
    ASSERT_TRUE(archive);
    EXPECT_EQ(document::read_entry_limited(*archive, 0).value_or("").size(), document::entry_read_limit);
    EXPECT_EQ(document::read_entry_limited(*archive, 1).error(), "content_too_large");
}

}  // namespace
}  // namespace kavri::zip_archive
