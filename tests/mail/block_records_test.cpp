// Block records over blocks built here: record directories with their
// recipient collections, person lists, the raw root count of blocks that
// cannot be walked, the recipient cap, folder records and account names.

#include <gtest/gtest.h>

#include <cstring>

#include "mail/block_records.hpp"
#include "support/store_writer.hpp"

namespace kavri::hxstore {
namespace {

namespace mailstore = kavri::testing::mailstore;

using mailstore::Bytes;
using mailstore::PersonSpec;

// Fields in order: record id, message object, kind, address and optional display name.
PersonSpec person(std::uint64_t record, std::uint64_t object, std::uint16_t kind, std::string address,
                  std::optional<std::string> name = std::nullopt) {
    return {record, object, kind, std::move(address), std::move(name)};
}

// Collection holding one person, "Ann Lee", for the given object, kind and record id.
Bytes collection(std::uint64_t object, std::uint16_t kind, std::uint64_t record) {
    return mailstore::collection_of_persons(object, kind, {person(record, object, kind, "a@example.com", "Ann Lee")});
}

// Five collections: three of object 77 (kinds 0xCC, 0xCD, and 0xCE made unreadable), one of kind
// 0xCF, and one of object 88. The walk yields one set per object, for 77 and 88.
TEST(BlockRecords, DirectoryCollectionsBecomeOneSetPerObject) {
    Bytes unreadable = collection(77, 0xCE, 3);
    unreadable[30 + 2] ^= 0xFF;  // the head names another object: the collection cannot be read
    Bytes odd_kind = collection(77, 0xCF, 4);
    const Bytes block = mailstore::directory_block(
        Bytes(200, 0), {collection(77, 0xCC, 1), collection(77, 0xCD, 2), odd_kind, unreadable, collection(88, 0xCC, 5)});
    StoreRecords records;
    ScanStatistics stats;
    records.walk_block(block, 4, stats);
    EXPECT_EQ(stats.recipient_collections, 4u);  // kind 0xCF is skipped, not counted
    EXPECT_EQ(stats.recipient_collections_unreadable, 1u);
    EXPECT_EQ(stats.recipient_roots_unread, 0u);
    const auto& sets = records.recipients().sets;
    ASSERT_EQ(sets.size(), 2u);
    ASSERT_EQ(sets.at(77).size(), 1u);
    // The set records the block number given to walk_block.
    const RecipientSet& set = sets.at(77).front();
    EXPECT_EQ(set.block, 4u);
    ASSERT_EQ(set.collections.size(), 3u);
    EXPECT_EQ(set.collections[0].kind, 0xCC);
    ASSERT_EQ(set.collections[0].collection.persons.size(), 1u);
    EXPECT_EQ(set.collections[0].collection.persons[0].second.name, "Ann Lee");
    // The unreadable collection keeps its place in the set with status unreadable instead of being
    // dropped.
    EXPECT_EQ(set.collections[2].collection.status, RecipientCollection::Status::unreadable);
    EXPECT_TRUE(records.recipients().unread_root_blocks.empty());
}

// When a block cannot be walked as a directory, its collection roots are counted raw and the block
// number goes into unread_root_blocks; no collections or sets are recorded.
TEST(BlockRecords, BrokenDirectoriesFallBackToTheRootCount) {
    const std::vector<Bytes> three = {collection(77, 0xCC, 1), collection(77, 0xCD, 2), collection(77, 0xCE, 3)};
    Bytes wrong_tag = mailstore::directory_block(Bytes(200, 0), three);
    Bytes plain = Bytes(100, 0);
    for (const auto& c : three) plain.insert(plain.end(), c.begin(), c.end());
    plain.resize(plain.size() + 10, 0);
    struct Case {
        const char* what;
        Bytes block;
        std::uint64_t roots;
    } cases[] = {
        {"collection area ends one byte before the block end",
         mailstore::directory_block(Bytes(200, 0), three, 1), 3},
        {"not a directory at all", plain, 3},
        {"a block of 6 bytes", Bytes{0x06, 0x00, 0x70, 0x05, 0, 0}, 0},
    };
    for (auto& c : cases) {
        StoreRecords records;
        ScanStatistics stats;
        records.walk_block(c.block, 9, stats);
        EXPECT_EQ(stats.recipient_roots_unread, c.roots) << c.what;
        EXPECT_EQ(stats.recipient_collections, 0u) << c.what;
        EXPECT_TRUE(records.recipients().sets.empty()) << c.what;
        EXPECT_EQ(records.recipients().unread_root_blocks.contains(9), c.roots > 0) << c.what;
    }
    // A root needs all of its tags; fewer than 30 bytes left ends the count.
    Bytes root = collection(5, 0xCC, 1);
    root.resize(30);
    EXPECT_EQ(count_collection_roots(root), 1u);
    // Clearing byte 28 breaks one of the tags.
    root[28] = 0;
    EXPECT_EQ(count_collection_roots(root), 0u);
    EXPECT_EQ(count_collection_roots(Bytes(root.begin(), root.begin() + 29)), 0u);
}

// Each person-list block adds a version under its key. Key 500 gets two versions, the second
// unreadable. Key 600 gets one readable version with no entries.
TEST(BlockRecords, PersonListsAreVersionsUnderTheirKey) {
    StoreRecords records;
    ScanStatistics stats;
    records.walk_block(mailstore::person_list_block(500, {person(1, 77, 0xCC, "b@example.com", "Bo"),
                                                          person(2, 78, 0xCD, "c@example.com")}),
                       1, stats);
    records.walk_block(mailstore::person_list_block(500, {person(1, 77, 0xCC, "b@example.com")}, 3), 2, stats);
    records.walk_block(mailstore::person_list_block(600, {}), 3, stats);
    const auto& persons = records.recipients().persons;
    ASSERT_EQ(persons.at(500).size(), 2u);
    const PersonVersion& first = persons.at(500)[0];
    EXPECT_TRUE(first.readable);
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(first.entries[0].record_id, 1u);
    EXPECT_EQ(first.entries[0].kind, 0xCC);
    EXPECT_EQ(first.entries[0].message_object, 77u);
    EXPECT_EQ(first.entries[0].person.name, "Bo");
    EXPECT_EQ(first.entries[1].person.address, "c@example.com");
    EXPECT_FALSE(persons.at(500)[1].readable) << "records must end at the block end";
    EXPECT_TRUE(persons.at(600).at(0).readable);
    EXPECT_TRUE(persons.at(600).at(0).entries.empty());
}

// The cap is exceeded inside block 2. over_budget is set and every set is dropped, yet collections
// are still counted: 1 + 2 + 2 = 5. finish adds one to recipients_over_budget.
TEST(BlockRecords, RecipientCapDropsEverythingButKeepsCounting) {
    // One collection of 2,000,001 references: past the cap after its block.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> references(MAX_RECIPIENT_ENTRIES + 1, {500, 1});
    const Bytes big = mailstore::directory_block(
        {}, {collection(1, 0xCC, 1), mailstore::collection_of_references(1, 0xCD, references, references.size())});
    StoreRecords records;
    ScanStatistics stats;
    records.walk_block(mailstore::directory_block({}, {collection(2, 0xCC, 1)}), 1, stats);
    records.walk_block(big, 2, stats);
    records.walk_block(mailstore::directory_block({}, {collection(3, 0xCC, 1), collection(3, 0xCD, 2)}), 3, stats);
    EXPECT_EQ(stats.recipient_collections, 5u);
    EXPECT_TRUE(records.recipients().over_budget);
    EXPECT_TRUE(records.recipients().sets.empty());
    auto done = records.finish(stats);
    EXPECT_EQ(stats.recipients_over_budget, 1u);
    EXPECT_TRUE(done.recipients.over_budget);
}

// Puts the records after lead zero bytes, with 40 zero bytes after each, and pads the block to at
// least 1,200 bytes.
Bytes folder_block(const std::vector<Bytes>& records, std::size_t lead = 16) {
    Bytes b(lead, 0);
    for (const auto& r : records) {
        b.insert(b.end(), r.begin(), r.end());
        b.resize(b.size() + 40, 0);
    }
    b.resize(std::max<std::size_t>(b.size(), 1200), 0);
    return b;
}

// find_folders fills a map from folder id to its codes. Code 64 and ids of 2^32 or more are
// ignored, and a block of 1,160 bytes is not searched. find_folders returns true in every case.
TEST(BlockRecords, FolderRecords) {
    using mailstore::FolderLayout;
    struct Case {
        const char* what;
        Bytes block;
        std::map<std::uint64_t, std::vector<std::uint32_t>> codes;
    } cases[] = {
        {"first layout", folder_block({mailstore::folder_record(40, 5)}), {{40, {5}}}},
        {"second layout", folder_block({mailstore::folder_record(41, 0, FolderLayout::second)}), {{41, {0}}}},
        {"two records of one folder",
         folder_block({mailstore::folder_record(42, 3), mailstore::folder_record(42, 4)}), {{42, {3, 4}}}},
        {"code 64 is ignored", folder_block({mailstore::folder_record(43, 64)}), {}},
        {"id above 32 bits is ignored", folder_block({mailstore::folder_record(1ull << 32, 1)}), {}},
        {"a block of 1,160 bytes is not searched", mailstore::folder_record(44, 1), {}},
    };
    // The last case is the bare record padded to 1,160 bytes, short of folder_block's 1,200.
    cases[5].block.resize(1160, 0);
    for (const auto& c : cases) {
        StoreRecords records;
        EXPECT_TRUE(records.find_folders(c.block, {})) << c.what;
        EXPECT_EQ(records.folder_codes(), c.codes) << c.what;
    }

    // A second-layout record whose name pair sits at 1,060: its first copy
    // would lie 16 bytes before the block. That read is refused, so the
    // record is not found (the first layout's copies are absent).
    Bytes early = mailstore::folder_record(45, 2, FolderLayout::second);
    early.erase(early.begin(), early.begin() + 16);
    early.resize(1300, 0);
    StoreRecords records;
    EXPECT_TRUE(records.find_folders(early, {}));
    EXPECT_TRUE(records.folder_codes().empty());

    // A record overlapping a candidate's text span is not a folder record.
    const Bytes block = folder_block({mailstore::folder_record(46, 1)});
    StoreRecords spanned;
    // A one-byte span 1,100 bytes into the record (after the 16-byte lead) is enough to reject it.
    EXPECT_TRUE(spanned.find_folders(block, {{16 + 1100, 16 + 1101, 0}}));
    EXPECT_TRUE(spanned.folder_codes().empty());
    ScanStatistics stats;
    StoreRecords kinds;
    // finish maps code 5 to Sent and code 7 to Junk and counts two folders.
    kinds.find_folders(folder_block({mailstore::folder_record(47, 5), mailstore::folder_record(48, 7)}), {});
    auto done = kinds.finish(stats);
    EXPECT_EQ(stats.folders, 2u);
    EXPECT_EQ(done.folders.at(47), MailFolder::Sent);
    EXPECT_EQ(done.folders.at(48), MailFolder::Junk);
}

TEST(BlockRecords, AccountKeyMixesTheIdBytes) {
    // Values worked out independently from the byte recipe.
    EXPECT_EQ(account_key(1), 0x4d819b13u);
    EXPECT_EQ(account_key(0x1122334455667788ull), 0x4a1e0320u);
    EXPECT_EQ(account_key(4242), 0x05ad780au);
    // Ids 1 and 25,856 give the same key; OnlyUnambiguousAccountsAreKept relies on this collision.
    EXPECT_EQ(account_key(1), account_key(25856));
}

// A name needs at least five characters and a space ends it. Of a longer run only the last 512
// characters are kept, so the leading Q is lost. The name must sit between 8,192 and 24,576 bytes
// after the object header, both ends included.
TEST(BlockRecords, AccountNames) {
    struct Case {
        const char* what;
        Bytes block;
        std::map<std::uint64_t, std::set<std::string>> names;
    } cases[] = {
        {"five characters", mailstore::account_area(9, "a@b.c"), {{9, {"a@b.c"}}}},
        {"four characters are no name", mailstore::account_area(9, "abcd"), {}},
        {"a space ends the name", mailstore::account_area(9, "x y@example.com"), {{9, {"y@example.com"}}}},
        {"512 characters", mailstore::account_area(9, std::string(512, 'n')), {{9, {std::string(512, 'n')}}}},
        {"the walk stops after 512", mailstore::account_area(9, "Q" + std::string(512, 'n')),
         {{9, {std::string(512, 'n')}}}},
        {"8,191 bytes after the header", mailstore::account_area(9, "owner@example.com", 8191), {}},
        {"8,192 bytes after the header", mailstore::account_area(9, "owner@example.com", 8192),
         {{9, {"owner@example.com"}}}},
        {"24,576 bytes after the header", mailstore::account_area(9, "owner@example.com", 24576),
         {{9, {"owner@example.com"}}}},
        {"24,577 bytes after the header", mailstore::account_area(9, "owner@example.com", 24577), {}},
    };
    for (const auto& c : cases) {
        StoreRecords records;
        records.find_account_names(c.block, {});
        EXPECT_EQ(records.account_names(), c.names) << c.what;
    }
    // The name's range must be clear of the candidates' text spans.
    StoreRecords spanned;
    const Bytes area = mailstore::account_area(9, "owner@example.com");
    // A one-byte span at 9,005 overlaps the name's range, so no name is recorded.
    spanned.find_account_names(area, {{9005, 9006, 0}});
    EXPECT_TRUE(spanned.account_names().empty());
}

// finish keeps an object only if its names appear under no other object and no other named object
// shares its account key. Object 10 keeps both of its names, sorted.
TEST(BlockRecords, OnlyUnambiguousAccountsAreKept) {
    StoreRecords records;
    auto add = [&](std::uint64_t object, std::string_view name) {
        records.find_account_names(mailstore::account_area(object, name), {});
    };
    add(10, "me@example.com");
    add(10, "me.too@example.com");
    add(11, "shared@example.com");
    add(12, "shared@example.com");   // found under two objects: dropped from both
    add(1, "first@example.com");     // objects 1 and 25,856 share an account key:
    add(25856, "other@example.com");  // neither counts
    ScanStatistics stats;
    auto done = records.finish(stats);
    EXPECT_EQ(stats.accounts_named, 1u);
    EXPECT_EQ(done.accounts.key_of_object, (std::map<std::uint64_t, std::uint32_t>{{10, account_key(10)}}));
    EXPECT_EQ(done.accounts.names.at(account_key(10)),
              (std::vector<std::string>{"me.too@example.com", "me@example.com"}));
}

// With 4,160 names past the cap, finish drops every name and counts the overflow once.
TEST(BlockRecords, AccountNameCap) {
    StoreRecords records;
    // Eight objects with 520 distinct names each: 4,160 names in all.
    Bytes block;
    int next = 0;
    for (std::uint64_t object = 1; object <= 8; ++object) {
        const std::size_t start = block.size();
        // Each object's area is its header padded to 9,000 bytes, followed by 520 UTF-16LE names.
        Bytes header = mailstore::object_header(object * 1000);
        block.insert(block.end(), header.begin(), header.end());
        block.resize(start + 9000, 0);
        for (int k = 0; k < 520; ++k) {
            Bytes name = mailstore::utf16le("n" + std::to_string(100000 + next++) + "_HxS");
            block.insert(block.end(), name.begin(), name.end());
        }
        // Each name is 11 characters, or 22 bytes, so an area is 9,000 + 520 × 22 = 20,440 bytes.
        // That keeps every name within the 24,576-byte search window.
        ASSERT_LE(block.size() - start, 24576u);
    }
    records.find_account_names(block, {});
    ScanStatistics stats;
    auto done = records.finish(stats);
    EXPECT_EQ(stats.account_names_over_budget, 1u);
    EXPECT_EQ(stats.accounts_named, 0u);
    EXPECT_TRUE(done.accounts.names.empty());
}

}  // namespace
}  // namespace kavri::hxstore
