// The record layer: properties, headers, entry ids, class texts, persons,
// recipient collections and the index helpers, over bytes built here.

#include <gtest/gtest.h>

#include <cstring>

#include "mail/store_records.hpp"
#include "support/store_writer.hpp"

namespace kavri::hxstore {
namespace {

namespace mailstore = kavri::testing::mailstore;

using mailstore::Bytes;
using mailstore::put_u32;

// Eight bytes, a u32 offset then a u32 word, followed by tail. Read with base 0, an offset of 8
// points at the first tail byte. In the cases, the word's top bit marks a value and its low bits
// give the length in bytes: 0x80000006 covers the 6 bytes of "Hi" with its NUL unit.
Bytes with_pair(std::uint32_t offset, std::uint32_t word, const Bytes& tail) {
    Bytes b(8, 0);
    put_u32(b, 0, offset);
    put_u32(b, 4, word);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Only a pair of two zero words is no value. The other broken pairs are invalid: top bit clear,
// odd length, zero length, 65,538 bytes, 8 bytes where only 6 follow, a last unit that is not NUL,
// an unpaired surrogate, or fewer than 8 bytes for the pair itself.
TEST(Utf16Property, PairRules) {
    const Bytes hi = mailstore::utf16le("Hi");  // 6 bytes with the NUL unit
    const Bytes no_nul = mailstore::utf16le("Hi", false);
    const Bytes lone_surrogate = {0x00, 0xD8, 0x00, 0x00};
    struct Case {
        const char* what;
        Bytes block;
        PropertyState state;
        std::string text;
    } cases[] = {
        {"present text", with_pair(8, 0x80000006, hi), PropertyState::text, "Hi"},
        {"empty text (NUL unit only)", with_pair(8, 0x80000002, {0, 0}), PropertyState::text, ""},
        {"two zero words: no value", with_pair(0, 0, {}), PropertyState::no_value, ""},
        {"top bit clear", with_pair(8, 6, hi), PropertyState::invalid, ""},
        {"odd length", with_pair(8, 0x80000005, hi), PropertyState::invalid, ""},
        {"length 0", with_pair(8, 0x80000000, hi), PropertyState::invalid, ""},
        {"length above 65,536", with_pair(8, 0x80000000 | 65538, hi), PropertyState::invalid, ""},
        {"text past the block", with_pair(8, 0x80000008, hi), PropertyState::invalid, ""},
        {"last unit not NUL", with_pair(8, 0x80000004, no_nul), PropertyState::invalid, ""},
        {"unpaired surrogate", with_pair(8, 0x80000004, lone_surrogate), PropertyState::invalid, ""},
        {"pair cut short", Bytes{1, 2, 3, 4, 5}, PropertyState::invalid, ""},
    };
    // Each case puts the pair at position 0 with base 0. An invalid or absent value must also
    // leave text empty.
    for (const auto& c : cases) {
        Property p = read_utf16_property(c.block, 0, 0);
        EXPECT_EQ(p.state, c.state) << c.what;
        EXPECT_EQ(p.text, c.text) << c.what;
    }
    // The offset is relative to the base given, not to the pair.
    Bytes block = with_pair(4, 0x80000006, Bytes{9, 9, 9, 9});
    block.insert(block.end(), hi.begin(), hi.end());
    // Offset 4 from base 8 points at byte 12, past the pair and the four filler bytes, where "Hi"
    // begins.
    EXPECT_EQ(read_utf16_property(block, 0, 8).text, "Hi");
    // Base SIZE_MAX - 2 plus offset 4 does not fit in size_t, and the test expects invalid rather
    // than a read at a wrapped position.
    EXPECT_EQ(read_utf16_property(block, 0, SIZE_MAX - 2).state, PropertyState::invalid);
}

// The id is written 10 bytes into a block filled with 0xEE, so the read at 10 sees it whole and a
// read at 11 does not.
TEST(EntryId, TextFormRoundTripsAndIsStrict) {
    const auto id = mailstore::make_entry_id(3, 0xABCDEF);
    Bytes block(10 + id.size(), 0xEE);
    std::copy(id.begin(), id.end(), block.begin() + 10);
    auto read = read_entry_id(block, 10);
    ASSERT_TRUE(read);
    const std::string text = entry_id_text(*read);
    // The 104 characters are the 2-character "i:" prefix plus 51 bytes as two hex digits each.
    // Byte k's digits therefore start at character 2 + 2k.
    EXPECT_EQ(text.size(), 104u);
    EXPECT_TRUE(text.starts_with("i:0009002e00000000001d840311aa6611cd9bc800aa002fc45a0d00"));
    EXPECT_EQ(parse_entry_id_text(text), read);

    // Upper-casing everything after the prefix makes the text unparsable, so only lower-case hex
    // is accepted.
    std::string upper = text;
    for (std::size_t k = 2; k < upper.size(); ++k) upper[k] = static_cast<char>(std::toupper(upper[k]));
    EXPECT_FALSE(parse_entry_id_text(upper));
    std::string wrong_fixed = text;
    wrong_fixed[2 + 2 * 10] = '0';  // byte 10 is 0x84
    // A changed digit in a fixed byte is refused, so parsing checks more than the hex form.
    EXPECT_FALSE(parse_entry_id_text(wrong_fixed));
    // One character short, 103, is refused.
    EXPECT_FALSE(parse_entry_id_text(text.substr(0, 103)));
    EXPECT_FALSE(read_entry_id(block, 11));
    // A block that ends one byte before the id's end cannot yield it.
    Bytes short_block(block.begin(), block.end() - 1);
    EXPECT_FALSE(read_entry_id(short_block, 10));
}

// Acceptance and kind are judged apart. The finder rejects the rule and out-of-office templates,
// the cut "IPM.Schedule.Meetin", "IPM.Contact" and a text with a space. Yet classify_message_class
// still calls the templates and "IPM.Note x" notes, and an NDR report is accepted but has kind
// other.
TEST(MessageClasses, FoundAcceptedAndClassified) {
    struct Case {
        std::string text;
        bool accepted;
        MessageKind kind;
    } cases[] = {
        {"IPM.Note", true, MessageKind::note},
        {"IPM.Note.SMIME.MultipartSigned", true, MessageKind::note},
        {"IPM.Note.Rules.OofTemplate.Microsoft", false, MessageKind::note},
        {"IPM.Note.Rules.ReplyTemplate", false, MessageKind::note},
        {"IPM.Note.OofTemplate", false, MessageKind::note},
        {"REPORT.IPM.Note.NDR", true, MessageKind::other},
        {"IPM.Schedule.Meeting.Request", true, MessageKind::meeting_request},
        {"IPM.Schedule.Meeting.Resp.Pos", true, MessageKind::meeting_response},
        {"IPM.Schedule.Meeting.Canceled", true, MessageKind::meeting_cancelled},
        {"IPM.Schedule.Meetin", false, MessageKind::other},
        {"IPM.Contact", false, MessageKind::other},
        {"IPM.Note x", false, MessageKind::note},  // a space is no class character
    };
    for (const auto& c : cases) {
        // Three bytes before the text put it at the odd position 3, where the hit must be found; a
        // non-NUL byte follows it.
        Bytes block = {0x41, 0x00, 0x42};  // odd lead-in: hits need no alignment
        Bytes encoded = mailstore::utf16le(c.text);
        block.insert(block.end(), encoded.begin(), encoded.end());
        block.push_back(0x7F);
        auto hits = find_message_classes(block);
        if (c.accepted) {
            ASSERT_EQ(hits.size(), 1u) << c.text;
            EXPECT_EQ(hits[0].pos, 3u) << c.text;
            // The hit's length is the whole encoded text, its NUL unit included.
            EXPECT_EQ(hits[0].length, encoded.size()) << c.text;
        } else {
            EXPECT_TRUE(hits.empty()) << c.text;
        }
        EXPECT_EQ(classify_message_class(c.text), c.kind) << c.text;
    }
    // No class text at all and the short "IPM.Not" both give other.
    EXPECT_EQ(classify_message_class(std::nullopt), MessageKind::other);
    EXPECT_EQ(classify_message_class("IPM.Not"), MessageKind::other);

    // A text without its NUL unit within reach is skipped; two texts are two hits.
    Bytes unterminated = mailstore::utf16le("IPM.Note", false);
    // Without its NUL unit the text yields no hit. Two terminated texts back to back, then one
    // more zero byte, are two hits.
    EXPECT_TRUE(find_message_classes(unterminated).empty());
    Bytes two = mailstore::utf16le("IPM.Note");
    Bytes second = mailstore::utf16le("IPM.Schedule.Meeting.Request");
    two.insert(two.end(), second.begin(), second.end());
    two.push_back(0);
    EXPECT_EQ(find_message_classes(two).size(), 2u);
}

// Tabs, newlines and the no-break space all count as white space. Runs collapse to one space, the
// ends are trimmed, and letters are lower-cased, accented ones included.
TEST(NormaliseName, FoldsWhiteSpaceAndCase) {
    EXPECT_EQ(normalise_name("  Ünïcode\t\tNAME \n here "), "ünïcode name here");
    EXPECT_EQ(normalise_name("a\u00A0b"), "a b");  // no-break space is white space
    EXPECT_EQ(normalise_name(""), "");
}

TEST(ObjectHeaders, OwnerAndOwnObjects) {
    Bytes block(2000, 0);
    Bytes header = mailstore::object_header(0x1122334455);
    std::memcpy(block.data() + 100, header.data(), header.size());
    // A header written at 100 reads back its id there only. One byte later finds nothing, and a
    // header whose id is 0 is refused.
    EXPECT_EQ(check_object_header(block, 100), 0x1122334455u);
    EXPECT_FALSE(check_object_header(block, 101));
    EXPECT_FALSE(check_object_header(mailstore::object_header(0), 0));

    // The owner test is gated by the bytes just after the entry id.
    const std::size_t id_pos = 100 + 1431;
    // The entry id lies 1431 bytes after the object header, which is how the owner read below
    // reports header 100 for an id at 1531.
    auto id = mailstore::make_entry_id(1, 1);
    std::memcpy(block.data() + id_pos, id.data(), id.size());
    // With bytes 52 and 53 after the id's start still zero, no owner is read. With 0x04 0x24
    // there, the owner is the header at 100.
    EXPECT_FALSE(read_owner_object(block, id_pos));
    block[id_pos + 52] = 0x04;
    block[id_pos + 53] = 0x24;
    auto owner = read_owner_object(block, id_pos);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->id, 0x1122334455u);
    EXPECT_EQ(owner->header_pos, 100u);
    // A 2 at byte 51 refuses the owner again. At 1430 the header would have to sit 1431 bytes
    // earlier, before byte 0, so nothing is read.
    block[id_pos + 51] = 2;
    EXPECT_FALSE(read_owner_object(block, id_pos));
    // Never a read before the block's start.
    EXPECT_FALSE(read_owner_object(block, 1430));

    // A 1,300-byte block with a u32 at 20 and the object 77 stored at both 32 and 52. The anchor
    // 1248 finds it, while 1249 and 1000 find nothing.
    Bytes own(1300, 0);
    put_u32(own, 20, 0x00C90000);
    mailstore::put_u64(own, 32, 77);
    mailstore::put_u64(own, 52, 77);
    EXPECT_EQ(read_own_object(own, 1248), 77u);
    EXPECT_FALSE(read_own_object(own, 1249));
    EXPECT_FALSE(read_own_object(own, 1000));
    Bytes cut(own.begin(), own.begin() + 67);  // anchor - 1180 beyond the block
    EXPECT_FALSE(read_own_object(cut, 1248));
}

// A name counts as named only if it is present, pure ASCII and has a letter or digit. It must also
// differ from the address in any case and from the address's local part, and hold no "@" without
// white space. Both fields are trimmed before the comparison, so a padded copy of the local part
// still matches.
TEST(PersonRecords, FieldsAndNamedRule) {
    struct Case {
        std::optional<std::string> name;
        std::string address;
        bool named;
    } cases[] = {
        {"Ada Lovelace", "ada@example.com", true},
        {std::nullopt, "ada@example.com", false},
        {"ADA@EXAMPLE.COM", "ada@example.com", false},
        {"Ada", "ada@example.com", false},            // the address's local part
        {"ada@work", "ada@example.com", false},       // "@" without white space
        {"Ada at ada@work", "ada@example.com", true},
        {"Adé", "x@example.com", false},              // not pure ASCII
        {"--", "x@example.com", false},               // no letter or digit
        {"  Ada  ", " ada@example.com ", false},      // trimmed before comparing
    };
    for (const auto& c : cases) {
        // Record id 5, parent object 9 and slot 0xCC are fixed; only address and name vary between
        // cases.
        Bytes rec = mailstore::person_record({.record_id = 5, .parent_object = 9, .parent_slot = 0xCC,
                                              .address = c.address, .name = c.name});
        auto header = read_record_header(rec, 0, rec.size());
        ASSERT_TRUE(header) << c.address;
        EXPECT_EQ(header->kind, PERSON_KIND);
        EXPECT_EQ(header->record_id, 5u);
        auto person = read_person_record(rec, *header);
        ASSERT_TRUE(person) << c.address;
        EXPECT_EQ(person->address, c.address);
        // A person stored without a name reads back an empty name.
        EXPECT_EQ(person->name, c.name.value_or(""));
        EXPECT_EQ(person->named, c.named) << c.name.value_or("(none)");
    }
    // An address of spaces only yields no person, although its header reads.
    Bytes blank = mailstore::person_record({.address = "   "});
    EXPECT_FALSE(read_person_record(blank, *read_record_header(blank, 0, blank.size())));
    // The record must end within the limit.
    Bytes rec = mailstore::person_record({.address = "a@b.c"});
    // A limit one byte short of the record's end refuses the header.
    EXPECT_FALSE(read_record_header(rec, 0, rec.size() - 1));
}

// The header reads in both cases. Only the person read fails, once the field passes 2,048 bytes.
TEST(PersonRecords, FieldLengthLimit) {
    for (auto [chars, readable] : {std::pair{1023u, true}, std::pair{1024u, false}}) {
        // 1,023 characters + NUL = 2,048 bytes; one more is 2,050.
        Bytes rec = mailstore::person_record({.address = std::string(chars, 'a')});
        auto header = read_record_header(rec, 0, rec.size());
        ASSERT_TRUE(header);
        EXPECT_EQ(read_person_record(rec, *header).has_value(), readable) << chars;
    }
}

// The reader checks the expected object and slot: the same bytes read for object 43 are
// unreadable. Persons come back as pairs of record id and person, in record order.
TEST(RecipientCollections, PersonsReferencesAndEmpty) {
    using Status = RecipientCollection::Status;
    Bytes persons = mailstore::collection_of_persons(
        42, 0xCC, {{.record_id = 1, .parent_object = 42, .parent_slot = 0xCC, .address = "a@x.org", .name = "Ann Lee"},
                   {.record_id = 2, .parent_object = 42, .parent_slot = 0xCC, .address = "b@x.org"}});
    auto read = read_recipient_collection(persons, 0, persons.size(), 42, 0xCC);
    ASSERT_EQ(read.status, Status::persons);
    ASSERT_EQ(read.persons.size(), 2u);
    EXPECT_EQ(read.persons[0].first, 1u);
    EXPECT_EQ(read.persons[0].second.name, "Ann Lee");
    EXPECT_EQ(read.persons[1].second.address, "b@x.org");
    EXPECT_EQ(read_recipient_collection(persons, 0, persons.size(), 43, 0xCC).status, Status::unreadable);

    // Two persons sharing record id 1 make the collection unreadable.
    Bytes repeated_id = mailstore::collection_of_persons(
        42, 0xCC, {{.record_id = 1, .parent_object = 42, .parent_slot = 0xCC, .address = "a@x.org"},
                   {.record_id = 1, .parent_object = 42, .parent_slot = 0xCC, .address = "b@x.org"}});
    EXPECT_EQ(read_recipient_collection(repeated_id, 0, repeated_id.size(), 42, 0xCC).status, Status::unreadable);

    // Two entries announced with count 2 read as references, kept as given: the second is {200,
    // 3}.
    Bytes refs = mailstore::collection_of_references(7, 0xCD, {{100, 1}, {200, 3}}, 2);
    read = read_recipient_collection(refs, 0, refs.size(), 7, 0xCD);
    ASSERT_EQ(read.status, Status::references);
    ASSERT_EQ(read.references.size(), 2u);
    EXPECT_EQ(read.references[1], (std::pair<std::uint64_t, std::uint32_t>{200, 3}));
    // Announcing 2 while 3 tagged entries follow is unreadable.
    Bytes more = mailstore::collection_of_references(7, 0xCD, {{100, 1}, {200, 3}, {300, 1}}, 2);
    EXPECT_EQ(read_recipient_collection(more, 0, more.size(), 7, 0xCD).status, Status::unreadable);

    // A collection head with no persons, padded with zeros to 200 bytes, reads as persons with
    // none. The same bytes read with a limit of 41 are unreadable.
    Bytes empty = mailstore::collection_of_persons(7, 0xCE, {});
    empty.resize(200, 0);
    read = read_recipient_collection(empty, 0, empty.size(), 7, 0xCE);
    EXPECT_EQ(read.status, Status::persons);
    EXPECT_TRUE(read.persons.empty());
    // Count 0 with a record right behind the head contradicts itself.
    Bytes contradiction = mailstore::collection_of_persons(7, 0xCE, {});
    Bytes stray = mailstore::plain_record(3, 1, 60);
    contradiction.insert(contradiction.end(), stray.begin(), stray.end());
    contradiction.resize(200, 0);
    EXPECT_EQ(read_recipient_collection(contradiction, 0, contradiction.size(), 7, 0xCE).status, Status::unreadable);
    // Too little room for the head window.
    EXPECT_EQ(read_recipient_collection(empty, 0, 41, 7, 0xCE).status, Status::unreadable);
}

// plain_record(11, 3, 60) is altered into the pair type. A second header follows at q: u16 5 at q
// + 1, u16 48 at q + 3 and length 60 at q + 5. Then comes a 48-byte copy of the first record's
// bytes 19 to 66, zero-padded. The pair ends at q + 5 + 60 = q + 65, the value the check returns.
TEST(RecordHeaders, PairsMustMatchTheirFirstHeader) {
    Bytes first = mailstore::plain_record(11, 3, 60);
    first[1] = 0x02;  // pair type 00 02 00 00 00 00 00
    first[6] = 0x00;
    const std::size_t q = first.size();
    Bytes pair = first;
    pair.resize(q + 9, 0);
    mailstore::put_u16(pair, q + 1, 5);
    mailstore::put_u16(pair, q + 3, 48);
    put_u32(pair, q + 5, 60);
    pair.insert(pair.end(), first.begin() + 19, first.begin() + 67);
    pair.resize(q + 60 + 5, 0);
    EXPECT_EQ(check_record_header_pair(pair, 0, pair.size()), q + 65);
    // A limit one short of that end refuses the pair, and read_record_header refuses it as a plain
    // record.
    EXPECT_FALSE(check_record_header_pair(pair, 0, pair.size() - 1));
    EXPECT_FALSE(read_record_header(pair, 0, pair.size()));  // a pair is no plain record
    Bytes altered = pair;
    // q + 9 + 12 falls on byte 31 of the first record inside the copy, and one flipped bit there
    // breaks the pair.
    altered[q + 9 + 12] ^= 1;  // the copy of the record id differs
    EXPECT_FALSE(check_record_header_pair(altered, 0, altered.size()));
}

TEST(IndexHelpers, SpansKeysFoldersAndAmbiguousIds) {
    std::vector<std::size_t> headers = {0, 100, 200};
    // The results count the headers h with h + 48 at or below the position: 47 gives 0, 48 gives 1
    // and 248 gives 3. No headers gives 0.
    EXPECT_EQ(find_span_at(headers, 47), 0u);
    EXPECT_EQ(find_span_at(headers, 48), 1u);
    EXPECT_EQ(find_span_at(headers, 248), 3u);
    EXPECT_EQ(find_span_at({}, 1000), 0u);

    std::map<int, std::vector<std::string>> recorded = {{1, {"a"}}, {2, {"b", "c"}}, {3, {}}};
    // Only keys with exactly one recorded value survive: key 2 has two values and key 3 has none.
    EXPECT_EQ((keep_unique_values(recorded)), (std::map<int, std::string>{{1, "a"}}));

    // Codes map to kinds: 0 is Inbox, 5 Sent, 4 Drafts, 7 Junk, and 1 and 9 are Other. A repeated
    // equal code still counts as one, while the differing 6 and 7 give NotKnown.
    std::map<std::uint64_t, std::vector<std::uint32_t>> codes = {
        {1, {0, 0}}, {2, {5}}, {3, {4}}, {4, {1}}, {5, {9}}, {6, {6, 7}}, {7, {7}}};
    auto kinds = folder_kind_of_codes(codes);
    EXPECT_EQ(kinds[1], MailFolder::Inbox);
    EXPECT_EQ(kinds[2], MailFolder::Sent);
    EXPECT_EQ(kinds[3], MailFolder::Drafts);
    EXPECT_EQ(kinds[4], MailFolder::Other);
    EXPECT_EQ(kinds[5], MailFolder::Other);
    EXPECT_EQ(kinds[6], MailFolder::NotKnown);
    EXPECT_EQ(kinds[7], MailFolder::Junk);

    std::map<std::uint64_t, std::string> names = {{1, "work"}, {2, "home"}, {3, "work"}};
    // "work" is counted twice, so ids 1 and 3 are dropped; "home", counted once, stays.
    drop_ambiguous_ids(names, {{"work", 2}, {"home", 1}});
    EXPECT_EQ(names, (std::map<std::uint64_t, std::string>{{2, "home"}}));

    // Only id 10 survives: 11 is not in the set {10, 12}, and 12 maps to key 9, which has no
    // names.
    auto through = map_ids_through_keys({{10, 1}, {11, 2}, {12, 9}}, {10, 12}, {{1, {"a", "b"}}, {2, {"c"}}});
    EXPECT_EQ(through, (std::map<std::uint32_t, std::vector<std::string>>{{10, {"a", "b"}}}));

    // Candidate 0 [x=2000, 1036..2563): a span of 2 overlaps its range, one
    // of 1 holds its anchor, its own span does not count.
    std::vector<CandidateRange> ranges = {{2000, 1036, 2563}, {80000, 79036, 80563}};
    // Each range is an anchor with the bounds anchor - 964 and anchor + 563. Each span gives a
    // start, an end and its owning candidate.
    std::vector<OwnedSpan> spans = {
        {500, 1037, 2}, {1990, 2001, 1}, {2100, 2200, 0}, {10000, 79100, 2}, {79000, 79037, 0}};
    // Per candidate, the result lists the owners of other candidates' spans, in ascending order.
    // For candidate 1, span [10000, 79100) starts 70,000 bytes before the anchor 80000 and 69,036
    // before the range start, both above 65,536. The span owned by candidate 0 ends at 79037,
    // inside the range.
    auto owners = candidate_offsets_before(ranges, 0, spans);
    EXPECT_EQ(owners[0], (std::vector<std::size_t>{1, 2}));
    // [10000, 79100) overlaps candidate 1 but starts more than 64 KiB before it.
    EXPECT_EQ(owners[1], (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace kavri::hxstore
