// Whole stores written by the store writer, scanned into messages: folders,
// accounts, persons and recipient collections end to end through the trust
// gate, and every reason a message's recipients stay unknown.

#include <gtest/gtest.h>

#include <fcntl.h>

#include "common/unique_fd.hpp"
#include "mail/block_records.hpp"
#include "mail/store_file.hpp"
#include "support/store_writer.hpp"
#include "support/temp_dir.hpp"

namespace kavri::hxstore {
namespace {

namespace mailstore = kavri::testing::mailstore;

using mailstore::BlockBuilder;
using mailstore::Bytes;
using mailstore::MessageSpec;
using mailstore::PersonSpec;

// The own object number of every default message, the parent object of every person, and the
// object that set_of builds collections for by default. A message built with defaults is therefore
// the one its lists belong to.
constexpr std::uint64_t OBJECT = 77;
// Written as each message's owner object and as the owner of the account area in the first test,
// where account_key(OWNER) joins the message to the account's names.
constexpr std::uint64_t OWNER = 900;
// Each message's folder reference. The first test writes a folder record for this id with code 0,
// which the scan reports as Inbox.
constexpr std::uint64_t FOLDER = 40;
// Base send time in Unix seconds. Message n is sent at SENT + n, so messages 1 and 2 give oldest
// SENT + 1 and newest SENT + 2.
constexpr std::int64_t SENT = 1'700'000'000;

// Lays the blocks out in order through the store writer, writes them to a temporary HxStore.hxd,
// opens it read-only and scans the descriptor. trusted picks scan_trusted_store, which can refuse
// a store that the plain scan reads. A failed open yields the error test_open_failed.
Result<StoreScan> scan_blocks(const std::vector<Bytes>& blocks, bool trusted = false) {
    mailstore::StoreWriter writer;
    for (const auto& b : blocks) writer.add_block(b);
    testing::TempDir tmp;
    auto path = tmp.write("HxStore.hxd", writer.bytes());
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail("test_open_failed");
    // The callback handed to both scans always answers false.
    const auto never = [] { return false; };
    return trusted ? scan_trusted_store(fd.get(), never) : scan_store(fd.get(), never);
}

// Every field follows from number: own key "key-n", subject "Budget n", entry id make_entry_id(2,
// n) and send time SENT + n. So message(2, 1, 78) is "Budget 2", revision 1, sent at SENT + 2, on
// own object 78, which no set built here names. Passing std::nullopt leaves the message without an
// own object.
MessageSpec message(std::uint64_t number = 1, std::uint64_t revision = 1,
                    std::optional<std::uint64_t> own_object = OBJECT) {
    MessageSpec m;
    m.own_key = "key-" + std::to_string(number);
    m.subject = "Budget " + std::to_string(number);
    m.preview = "the numbers for the quarter";
    m.sender_name = "Orla Quinn";
    m.sender_address = "orla@example.com";
    m.sent_ticks = mailstore::unix_to_ticks(SENT + static_cast<std::int64_t>(number));
    m.revision = revision;
    m.folder_ref = FOLDER;
    m.entry_id = mailstore::make_entry_id(2, number);
    m.owner_object = OWNER;
    m.own_object = own_object;
    return m;
}

// Puts the messages into one block in the given order, ending with pad(64). The result is used
// either bare as a block or as the message part of a directory block.
Bytes content(const std::vector<MessageSpec>& messages) {
    BlockBuilder b;
    for (const auto& m : messages) b.add_message(m);
    b.pad(64);
    return b.bytes();
}

// The aggregate order is record id, parent object, parent slot, address, name, so kind lands in
// parent_slot, the field set_of sorts by.
PersonSpec person(std::uint64_t record, std::uint16_t kind, std::string address, std::optional<std::string> name) {
    return {record, OBJECT, kind, std::move(address), std::move(name)};
}

// The recipients every "list A" set holds, one per kind.
const std::vector<PersonSpec> LIST_A = {person(1, 0xCC, "ann@example.com", "Ann Lee"),
                                        person(2, 0xCD, "bo@example.com", "Bo Berg"),
                                        person(3, 0xCE, "cy@example.com", std::nullopt)};

// Always yields three collection blocks, in the order 0xCC, 0xCD, 0xCE. Each holds the persons
// whose slot is that kind, with their parent object set to object; a kind with no persons still
// gets an empty collection. For LIST_A each collection holds one person, and the last block is the
// kind 0xCE (206) one.
std::vector<Bytes> set_of(const std::vector<PersonSpec>& persons, std::uint64_t object = OBJECT) {
    std::vector<Bytes> out;
    for (std::uint16_t kind : {0xCC, 0xCD, 0xCE}) {
        std::vector<PersonSpec> of_kind;
        // Taking p by value keeps the parent_object change out of the caller's list.
        for (auto p : persons) {
            if (p.parent_slot != kind) continue;
            p.parent_object = object;
            of_kind.push_back(p);
        }
        out.push_back(mailstore::collection_of_persons(object, kind, of_kind));
    }
    return out;
}

// List A with only the first person's name changed, so the two sets differ in a single name, which
// the scans still treat as a different list.
std::vector<Bytes> list_b() {
    auto b = LIST_A;
    b[0].name = "Ann Other";
    return set_of(b);
}

// The three list A persons in collection order. The person stored without a name comes back with
// an empty name and false as the third field.
std::vector<MailRecipient> expected_a() {
    return {{"Ann Lee", "ann@example.com", true}, {"Bo Berg", "bo@example.com", true}, {"", "cy@example.com", false}};
}

// One directory block with messages 1 and 2 and list A on object 77, plus a folder area and an
// account area, all read through the trusted gate.
TEST(StoreMessages, FoldersAccountsAndRecipientsPassTheTrustGate) {
    // Message 2 sits on own object 78, so it gets no recipients and is the single message counted
    // under "no lists in its own blocks".
    const Bytes messages = mailstore::directory_block(content({message(1), message(2, 1, 78)}), set_of(LIST_A));
    // The folder area is 16 zero bytes, one folder record for FOLDER with code 0, then 64 zero
    // bytes.
    Bytes folders(16, 0);
    Bytes record = mailstore::folder_record(FOLDER, 0);
    folders.insert(folders.end(), record.begin(), record.end());
    folders.resize(folders.size() + 64, 0);
    const Bytes accounts = mailstore::account_area(OWNER, "orla.work@example.com");

    auto scan = scan_blocks({messages, folders, accounts}, true);
    ASSERT_TRUE(scan) << scan.error();
    ASSERT_EQ(scan->messages.size(), 2u);
    const MailMessage& m = scan->messages[0];
    EXPECT_EQ(m.id, entry_id_text(mailstore::make_entry_id(2, 1)));
    EXPECT_EQ(m.subject, "Budget 1");
    EXPECT_EQ(m.sender_name, "Orla Quinn");
    EXPECT_EQ(m.sender, "orla@example.com");
    EXPECT_EQ(m.sent, SENT + 1);
    EXPECT_EQ(m.text, "the numbers for the quarter");
    EXPECT_EQ(m.folder, MailFolder::Inbox);
    ASSERT_TRUE(m.recipients);
    EXPECT_EQ(*m.recipients, expected_a());
    EXPECT_FALSE(scan->messages[1].recipients) << "object 78 has no lists";

    const std::uint32_t key = account_key(OWNER);
    EXPECT_EQ(scan->account_of_message.at(m.id), key);
    EXPECT_EQ(scan->account_names.at(key), std::vector<std::string>{"orla.work@example.com"});

    const ScanStatistics& s = scan->statistics;
    // Three blocks go in. There are two records, one per message, and three collections, one per
    // kind of list A. Only message 1 has recipients, and the oldest and newest sends come from
    // message numbers 1 and 2.
    EXPECT_EQ(s.blocks, 3u);
    EXPECT_EQ(s.records, 2u);
    EXPECT_EQ(s.messages, 2u);
    EXPECT_EQ(s.folders, 1u);
    EXPECT_EQ(s.messages_folder_unknown, 0u);
    EXPECT_EQ(s.accounts_named, 1u);
    EXPECT_EQ(s.messages_linkable, 2u);
    EXPECT_EQ(s.recipient_collections, 3u);
    EXPECT_EQ(s.messages_with_recipients, 1u);
    EXPECT_EQ(s.recipients_unknown, (std::map<std::string, std::uint64_t>{{"no lists in its own blocks", 1}}));
    EXPECT_EQ(s.oldest_sent, SENT + 1);
    EXPECT_EQ(s.newest_sent, SENT + 2);
}

// Three folder records, each followed by 40 zero bytes, read twice through one open descriptor. A
// limit of 2 folder entries fails with STORE_TOO_LARGE while a limit of 3 fits, so a count equal
// to the limit is accepted.
TEST(StoreMessages, FolderEntriesAreLimited) {
    Bytes folders(16, 0);
    for (std::uint64_t id : {40, 41, 42}) {
        Bytes record = mailstore::folder_record(id, 0);
        folders.insert(folders.end(), record.begin(), record.end());
        folders.resize(folders.size() + 40, 0);
    }
    mailstore::StoreWriter writer;
    writer.add_block(folders);
    testing::TempDir tmp;
    auto path = tmp.write("HxStore.hxd", writer.bytes());
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const auto never = [] { return false; };
    EXPECT_EQ(scan_store(fd.get(), never, {.folder_entries = 2}).error(), STORE_TOO_LARGE);
    auto fits = scan_store(fd.get(), never, {.folder_entries = 3});
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->statistics.folders, 3u);
}

TEST(StoreMessages, NoMessagesNoTrust) {
    // Blocks and a folder, but no message: the gate refuses the store.
    EXPECT_EQ(scan_blocks({mailstore::directory_block(Bytes(300, 0), set_of(LIST_A))}, true).error(), STORE_UNTRUSTED);
}

TEST(StoreMessages, AVersionStoredAgainIsKeptOnce) {
    // Three copies of one version; only the second block holds its lists.
    auto copies = scan_blocks({mailstore::directory_block(content({message()}), {}),
                               mailstore::directory_block(content({message()}), set_of(LIST_A)),
                               mailstore::directory_block(content({message()}), {})});
    // One candidate read three times: copies counts all three, and records counts each copy. The
    // recipients still equal list A although only the middle copy's block holds lists.
    ASSERT_TRUE(copies);
    ASSERT_EQ(copies->candidates.size(), 1u);
    EXPECT_EQ(copies->candidates[0].copies, 3u);
    EXPECT_EQ(copies->statistics.records, 3u);
    ASSERT_EQ(copies->messages.size(), 1u);
    EXPECT_EQ(copies->messages[0].recipients, expected_a());

    // Of two versions with the same revision the later one read wins, and
    // a version read again counts as read where its last copy is.
    MessageSpec revised = message();
    // Same key and revision 1 as message(), so the two texts compete as one message while staying
    // two candidates.
    revised.subject = "Budget revised";
    // Bare content blocks, no directory. In the order original, revised, original, the original's
    // last copy is read after the revised one, so "Budget 1" wins; the reversed order makes
    // "Budget revised" win.
    auto order = scan_blocks({content({message()}), content({revised}), content({message()})});
    ASSERT_TRUE(order);
    EXPECT_EQ(order->candidates.size(), 2u);
    ASSERT_EQ(order->messages.size(), 1u);
    EXPECT_EQ(order->messages[0].subject, "Budget 1");
    auto reversed = scan_blocks({content({revised}), content({message()}), content({revised})});
    ASSERT_TRUE(reversed);
    ASSERT_EQ(reversed->messages.size(), 1u);
    EXPECT_EQ(reversed->messages[0].subject, "Budget revised");
}

TEST(StoreMessages, RecipientGapsOfEachKind) {
    // A block that is no directory but holds a collection root: unread.
    auto unwalkable = [](const std::vector<MessageSpec>& messages) {
        // Message content, then an empty 0xCC collection root for object 5 and 40 zero bytes, in a
        // block that is no directory block. A message whose own block this is gets "own block not
        // read".
        Bytes b = content(messages);
        Bytes root = mailstore::collection_of_persons(5, 0xCC, {});
        b.insert(b.end(), root.begin(), root.end());
        b.resize(b.size() + 40, 0);
        return b;
    };
    // Drops the last of the three blocks, the kind 0xCE (206) collection.
    auto lacking_206 = set_of(LIST_A);
    lacking_206.pop_back();
    // All three kinds are present but each is empty, which the scan reports as "lists say none".
    std::vector<Bytes> all_empty = {mailstore::empty_collection(OBJECT, 0xCC), mailstore::empty_collection(OBJECT, 0xCD),
                                    mailstore::empty_collection(OBJECT, 0xCE)};
    // The 0xCC collection is replaced by one reference, {500, 1}, announced with count 1.
    // person_list carries record 500, so the reference resolves to the first list A person.
    // other_person_list holds the same record under another name, and reading both gives "lists
    // unreadable".
    std::vector<Bytes> by_reference = set_of(LIST_A);
    by_reference[0] = mailstore::collection_of_references(OBJECT, 0xCC, {{500, 1}}, 1);
    const Bytes person_list = mailstore::person_list_block(500, {LIST_A[0]});
    auto renamed = LIST_A[0];
    renamed.name = "Anne Lee";
    const Bytes other_person_list = mailstore::person_list_block(500, {renamed});

    // gap names the single reason the scan must record, and messages_with_gap is its count. The
    // count is 2 only where two messages share object 77 and both lack recipients. In "versions
    // name two objects", revision 1 points at object 77 and revision 2 at 78, so no object number
    // is settled.
    struct Case {
        const char* what;
        std::vector<Bytes> blocks;
        std::optional<std::string> gap;  // none: recipients are list A
        std::uint64_t messages_with_gap = 1;
    } cases[] = {
        {"one own current set", {mailstore::directory_block(content({message()}), set_of(LIST_A))}, std::nullopt},
        {"the same list in two own blocks",
         {mailstore::directory_block(content({message(1, 1)}), set_of(LIST_A)),
          mailstore::directory_block(content({message(1, 2)}), set_of(LIST_A))},
         std::nullopt},
        {"persons by reference", {mailstore::directory_block(content({message()}), by_reference), person_list},
         std::nullopt},
        {"no own object", {mailstore::directory_block(content({message(1, 1, std::nullopt)}), set_of(LIST_A))},
         "no object number"},
        {"versions name two objects",
         {mailstore::directory_block(content({message(1, 1)}), set_of(LIST_A)),
          mailstore::directory_block(content({message(1, 2, 78)}), {})},
         "no object number"},
        {"object shared by two messages",
         {mailstore::directory_block(content({message(1), message(2)}), set_of(LIST_A))}, "object number shared", 2},
        {"own block's roots unread", {unwalkable({message()})}, "own block not read"},
        {"no lists in its own block", {mailstore::directory_block(content({message()}), {})},
         "no lists in its own blocks"},
        {"a list lacks kind 206", {mailstore::directory_block(content({message()}), lacking_206)}, "lists unreadable"},
        {"a person's versions disagree",
         {mailstore::directory_block(content({message()}), by_reference), person_list, other_person_list},
         "lists unreadable"},
        {"lists say none", {mailstore::directory_block(content({message()}), all_empty)}, "lists say none"},
        {"lists say none, another own block unread",
         {mailstore::directory_block(content({message(1, 1)}), all_empty), unwalkable({message(1, 2)})},
         "own block not read"},
        {"copies differ",
         {mailstore::directory_block(content({message(1, 1)}), set_of(LIST_A)),
          mailstore::directory_block(content({message(1, 2)}), list_b())},
         "copies differ"},
        {"only the older version's block has a list",
         {mailstore::directory_block(content({message(1, 1)}), set_of(LIST_A)),
          mailstore::directory_block(content({message(1, 2)}), {})},
         "not from the newest revision"},
        {"a different list elsewhere",
         {mailstore::directory_block(content({message()}), set_of(LIST_A)), mailstore::directory_block({}, list_b())},
         "a different list elsewhere"},
        {"an unusable list elsewhere is ignored",
         {mailstore::directory_block(content({message()}), set_of(LIST_A)), mailstore::directory_block({}, lacking_206)},
         std::nullopt},
    };
    // Each case is scanned without the trust gate. Either the unknown map must hold exactly that
    // one reason with its count and message 0 must have no recipients, or the map must be empty
    // and message 0 must carry list A.
    for (const auto& c : cases) {
        auto scan = scan_blocks(c.blocks);
        ASSERT_TRUE(scan) << c.what;
        ASSERT_FALSE(scan->messages.empty()) << c.what;
        const auto& unknown = scan->statistics.recipients_unknown;
        if (c.gap) {
            EXPECT_EQ(unknown, (std::map<std::string, std::uint64_t>{{*c.gap, c.messages_with_gap}})) << c.what;
            EXPECT_FALSE(scan->messages[0].recipients) << c.what;
        } else {
            EXPECT_TRUE(unknown.empty()) << c.what;
            ASSERT_TRUE(scan->messages[0].recipients) << c.what;
            EXPECT_EQ(*scan->messages[0].recipients, expected_a()) << c.what;
        }
    }
}

}  // namespace
}  // namespace kavri::hxstore
