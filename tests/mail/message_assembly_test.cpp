// Message assembly over candidates built here: grouping and merging of
// versions, field choice, text choice, the link check and its refusals,
// owner mailboxes and reply counts.

#include <gtest/gtest.h>

#include "mail/message_assembly.hpp"
#include "support/store_writer.hpp"

namespace kavri::hxstore {
namespace {

namespace mailstore = kavri::testing::mailstore;

// Tests that message assembly groups record versions into messages, merges their fields and picks
// a sent time and text. It also checks each message against the rules for linking it to an account
// and counts the refusals by reason. Each test builds MessageCandidate values with version and
// passes them to assemble_messages with the records from named_owner. OWNER is the owner object of
// every version, and named_owner maps it to account key 7.
constexpr std::uint64_t OWNER = 900;

// Builds an entry id for a message number in a database number, 2 unless given, so tests can place
// messages in another database.
EntryId id_of(std::uint64_t message, std::uint8_t database = 2) {
    auto raw = mailstore::make_entry_id(database, message);
    EntryId id;
    std::copy(raw.begin(), raw.end(), id.begin());
    return id;
}

// One version of a linkable note: owner OWNER, own object 1000 plus the message number, folder ref
// 40 (Inbox in named_owner) and sent time 1000. Tests change single fields from here.
MessageCandidate version(std::uint64_t message, std::uint64_t revision, std::string own_key) {
    MessageCandidate c;
    c.entry_id = id_of(message);
    c.revision = revision;
    c.own_key = std::move(own_key);
    c.kind = MessageKind::note;
    c.owner_object = OWNER;
    c.own_object = 1000 + message;
    c.folder_ref = 40;
    c.sent = 1000;
    return c;
}

RecordsForAssembly named_owner() {
    RecordsForAssembly r;
    r.accounts.key_of_object[OWNER] = 7;
    r.accounts.names[7] = {"me@example.com"};
    r.folders[40] = MailFolder::Inbox;
    r.folders[41] = MailFolder::Drafts;
    return r;
}

// The newer revision wins only for fields it has. The subject, sender name and date come from the
// older one, while the address and the unknown folder ref come from the newer one. The keyed
// version has no entry id but joins message 1 through its key "k1". The lone one gets the id
// "m:k2", and the one with neither is only counted as unidentified.
TEST(MessageAssembly, VersionsMergeFieldByField) {
    auto older = version(1, 5, "k1");
    older.subject = "Budget";
    older.sender_name = "Orla";
    older.sent = 900;
    auto newer = version(1, 9, "");
    newer.sender_address = "orla@example.com";
    newer.sent.reset();
    newer.second_date = 950;
    newer.subject_fallback = "Fallback";
    newer.folder_ref = 99;
    // A version without an entry id joins the message whose versions carry its key.
    MessageCandidate keyed;
    keyed.own_key = "k1";
    keyed.revision = 1;
    keyed.preview = "from the keyed version";
    MessageCandidate lone;
    lone.own_key = "k2";
    lone.subject = "Alone";
    MessageCandidate nameless;
    nameless.own_object = 555;

    auto done = assemble_messages({newer, keyed, older, lone, nameless}, named_owner());
    ASSERT_EQ(done.messages.size(), 2u);
    const MailMessage& m = done.messages[0];
    EXPECT_EQ(m.id, entry_id_text(id_of(1)));
    EXPECT_EQ(m.subject, "Budget") << "an empty subject in the newest version hides nothing";
    EXPECT_EQ(m.sender_name, "Orla");
    EXPECT_EQ(m.sender, "orla@example.com");
    EXPECT_EQ(m.sent, 900) << "the newest has no date: an older version's date";
    EXPECT_EQ(m.text, "from the keyed version");
    EXPECT_EQ(m.folder, MailFolder::NotKnown) << "the newest version has no known folder ref";
    EXPECT_EQ(done.messages[1].id, "m:k2");
    EXPECT_EQ(done.messages[1].subject, "Alone");
    EXPECT_EQ(done.records_unidentified, 1u);
}

// Without a sent time the second date is used (777), and with neither the message has no date. The
// body replaces the preview for message 3: the expected result implies case and spacing are
// ignored when comparing them. A newer version without a body does not undo this. Message 4's
// unrelated body leaves its preview, so one message had its text extended.
TEST(MessageAssembly, SentAndText) {
    auto only_second = version(1, 1, "k1");
    only_second.sent.reset();
    only_second.second_date = 777;
    auto undated = version(2, 1, "k2");
    undated.sent.reset();

    auto with_body = version(3, 1, "k3");
    with_body.preview = "Please  see the\nNUMBERS";
    with_body.body = "Hello,\nplease see the numbers for Q3.";
    auto newer_without = version(3, 2, "k3");
    auto unrelated_body = version(4, 1, "k4");
    unrelated_body.preview = "short preview";
    unrelated_body.body = "something else entirely";

    auto done = assemble_messages({only_second, undated, with_body, newer_without, unrelated_body}, named_owner());
    ASSERT_EQ(done.messages.size(), 4u);
    EXPECT_EQ(done.messages[0].sent, 777);
    EXPECT_FALSE(done.messages[1].sent);
    EXPECT_EQ(done.messages[2].text, "Hello,\nplease see the numbers for Q3.");
    EXPECT_EQ(done.messages[3].text, "short preview");
    EXPECT_EQ(done.messages_extended_text, 1u);
}

// Each case changes both versions of message 1 before message 50, keyed "parent", is added.
// Message 1 must then either be linked to account 7 with no refusals, or have no account and
// exactly one refusal of the named reason.
TEST(MessageAssembly, LinkRefusals) {
    struct Case {
        const char* what;
        std::function<void(std::vector<MessageCandidate>&)> change;
        std::optional<LinkRefusal> refusal;
    } cases[] = {
        {"linkable", [](auto&) {}, std::nullopt},
        {"no entry id", [](auto& v) { for (auto& c : v) c.entry_id.reset(); }, LinkRefusal::no_own_id},
        {"a meeting is fine", [](auto& v) { v[0].kind = MessageKind::meeting_cancelled; }, std::nullopt},
        {"not a note", [](auto& v) { v[1].kind = MessageKind::other; }, LinkRefusal::not_note},
        {"a draft", [](auto& v) { for (auto& c : v) c.folder_ref = 41; }, LinkRefusal::draft},
        {"a version without owner", [](auto& v) { v[1].owner_object.reset(); }, LinkRefusal::no_account},
        {"two owners", [](auto& v) { v[1].owner_object = 901; }, LinkRefusal::accounts_differ},
        {"owner without a name", [](auto& v) { for (auto& c : v) c.owner_object = 902; }, LinkRefusal::account_unnamed},
        {"two own keys for the id", [](auto& v) { v[1].own_key = "other"; }, LinkRefusal::message_ids},
        {"no own key for the id", [](auto& v) { for (auto& c : v) c.own_key.clear(); }, LinkRefusal::message_ids},
        {"parent key differs",
         [](auto& v) {
             v[0].second_entry_id = id_of(50);
             v[0].parent_key = "not-the-parent";
         },
         LinkRefusal::parent_differs},
        {"parent key agrees",
         [](auto& v) {
             v[0].second_entry_id = id_of(50);
             v[0].parent_key = "parent";
         },
         std::nullopt},
    };
    // Message 1's id is whichever of the two messages is not the parent's.
    for (const auto& c : cases) {
        std::vector<MessageCandidate> versions = {version(1, 1, "k1"), version(1, 2, "k1")};
        c.change(versions);
        versions.push_back(version(50, 1, "parent"));
        auto done = assemble_messages(versions, named_owner());
        ASSERT_EQ(done.messages.size(), 2u) << c.what;
        const std::string parent_id = entry_id_text(id_of(50));
        const std::string& id = done.messages[0].id == parent_id ? done.messages[1].id : done.messages[0].id;
        std::uint64_t refused = 0;
        for (auto n : done.link_refusals) refused += n;
        if (c.refusal) {
            // (A second owner of the same database also costs the parent its mailbox.)
            EXPECT_FALSE(done.account_of_message.contains(id)) << c.what;
            EXPECT_EQ(done.link_refusals[static_cast<std::size_t>(*c.refusal)], 1u) << c.what;
        } else {
            EXPECT_EQ(done.account_of_message.at(id), 7u) << c.what;
            EXPECT_EQ(refused, 0u) << c.what;
        }
    }
}

// Ten messages, with those from index on_main onward moved to database 5. Nine of ten in database
// 2 is 90%, enough to make it the owner's mailbox, so only the one message elsewhere is refused.
// With eight of ten no mailbox is picked and all ten are refused with other_mailbox.
TEST(MessageAssembly, OwnerMailboxNeedsNinetyPercent) {
    for (int on_main : {9, 8}) {
        std::vector<MessageCandidate> all;
        for (int k = 0; k < 10; ++k) {
            auto c = version(static_cast<std::uint64_t>(k + 1), 1, "k" + std::to_string(k));
            if (k >= on_main) c.entry_id = id_of(static_cast<std::uint64_t>(k + 1), 5);
            all.push_back(c);
        }
        auto done = assemble_messages(all, named_owner());
        EXPECT_EQ(done.account_of_message.size(), on_main == 9 ? 9u : 0u) << on_main;
        EXPECT_EQ(done.link_refusals[static_cast<std::size_t>(LinkRefusal::other_mailbox)], on_main == 9 ? 1u : 10u)
            << on_main;
    }
    // A database used by two owners is nobody's mailbox.
    DatabaseId db{};
    // Both owners count 5 records in the same database, which lists both as users, so no mailbox
    // is picked.
    EXPECT_TRUE(pick_owner_mailboxes({{1, {{db, 5}}}, {2, {{db, 5}}}}, {{db, {1, 2}}}).empty());
    DatabaseId other{};
    other[0] = 1;
    // One owner with 5 records in each of two databases has no database holding 90% of them, so
    // nothing is picked.
    EXPECT_TRUE(pick_owner_mailboxes({{1, {{db, 5}, {other, 5}}}}, {{db, {1}}, {other, {1}}}).empty());
}

TEST(MessageAssembly, RepliesAndDuplicateKeys) {
    auto parent = version(1, 1, "p");
    parent.sent = 100;
    // The later date of the two versions keyed "p", 300, becomes the parent's date, which is after
    // the reply's 200.
    auto again = version(2, 1, "p");  // the same own key: a duplicate, and its date wins
    again.sent = 300;
    auto reply = version(3, 1, "r");
    reply.parent_key = "p";
    reply.sent = 200;
    auto undated_parent = version(4, 1, "q");
    undated_parent.sent.reset();
    auto reply_to_undated = version(5, 1, "r2");
    reply_to_undated.parent_key = "q";
    auto done = assemble_messages({parent, again, reply, undated_parent, reply_to_undated}, named_owner());
    EXPECT_EQ(done.duplicate_message_ids, 1u);
    // Both replies find their parent by key, including the one whose parent has no date. Neither
    // reply is dated after its parent.
    EXPECT_EQ(done.replies_linked, 2u);
    EXPECT_EQ(done.replies_after_parent, 0u) << "the later duplicate (300) is the parent's date";
}

// An index marked over budget gives the over_budget gap. Listing the message's own object in the
// third argument gives object_number_shared instead.
TEST(MessageRecipients, OverBudgetAndSharedObjects) {
    auto c = version(1, 1, "k1");
    std::vector<const MessageCandidate*> group = {&c};
    RecipientIndex index;
    index.over_budget = true;
    auto got = resolve_recipients(group, {{c.own_object.value(), 1}}, {}, index);
    EXPECT_EQ(std::get<RecipientGap>(got), RecipientGap::over_budget);
    got = resolve_recipients(group, {{c.own_object.value(), 1}}, {c.own_object.value()}, index);
    EXPECT_EQ(std::get<RecipientGap>(got), RecipientGap::object_number_shared) << "unidentified records share it";
}

}  // namespace
}  // namespace kavri::hxstore
