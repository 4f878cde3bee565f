// Message candidates around their anchors, containment, budgets and the
// body search, over blocks built with the store writer.

#include <gtest/gtest.h>

#include <cstring>

#include "common/text.hpp"
#include "mail/message_candidates.hpp"
#include "support/store_writer.hpp"

namespace kavri::hxstore {
namespace {

namespace mailstore = kavri::testing::mailstore;

using mailstore::BlockBuilder;
using mailstore::Bytes;
using mailstore::MessageSpec;

// Whole Unix seconds. The second date is set 60 seconds earlier, so the test can tell the two
// dates apart after they are converted back from ticks.
constexpr std::int64_t MAY_2024 = 1'715'000'000;

// Fills every MessageSpec field with a distinct value. Each field then has to come back from its
// own position, and two fields that were swapped would show up as a wrong value. The revision and
// the object numbers use different bit patterns for the same reason.
MessageSpec full_message() {
    MessageSpec m;
    m.message_class = "IPM.Note";
    m.parent_key = "<parent@example.com>";
    m.own_key = "<own-key@example.com>";
    m.subject_fallback = "Quarterly budget review";
    m.preview = "Please find the budget attached";
    m.sender_name = "Ada Lovelace";
    m.sender_address = "ada@example.com";
    m.subject = "Re: Quarterly budget";
    m.sent_ticks = mailstore::unix_to_ticks(MAY_2024);
    m.second_date_ticks = mailstore::unix_to_ticks(MAY_2024 - 60);
    m.revision = 0x0102030405060708ull;
    m.folder_ref = 0xF0F0;
    m.entry_id = mailstore::make_entry_id(1, 77);
    m.second_entry_id = mailstore::make_entry_id(1, 76);
    m.owner_object = 0xABC;
    m.own_object = 0xDEF;
    return m;
}

// pad(40) moves the record away from the start of the block. add_message returns the anchor offset
// that extraction must report. The block index 9 is passed through and comes back as c.block.
TEST(MessageCandidates, EveryFieldAroundTheAnchor) {
    BlockBuilder block;
    block.pad(40);
    const std::size_t anchor = block.add_message(full_message());
    // Only extraction runs here, and attach_block_body is never called, so the body stays empty.
    auto found = extract_block_candidates(block.bytes(), 9);
    ASSERT_FALSE(found.failed);
    ASSERT_EQ(found.kept.size(), 1u);
    EXPECT_EQ(found.records, 1u);
    EXPECT_EQ(found.records_rejected, 0u);
    EXPECT_EQ(found.anchors, std::vector<std::size_t>{anchor});
    const MessageCandidate& c = found.kept[0];
    EXPECT_EQ(c.parent_key, "<parent@example.com>");
    EXPECT_EQ(c.own_key, "<own-key@example.com>");
    EXPECT_EQ(c.subject_fallback, "Quarterly budget review");
    EXPECT_EQ(c.preview, "Please find the budget attached");
    EXPECT_EQ(c.sender_name, "Ada Lovelace");
    EXPECT_EQ(c.sender_address, "ada@example.com");
    EXPECT_EQ(c.subject, "Re: Quarterly budget");
    EXPECT_EQ(c.body, "");
    EXPECT_EQ(c.sent, MAY_2024);
    EXPECT_EQ(c.second_date, MAY_2024 - 60);
    EXPECT_EQ(c.revision, 0x0102030405060708ull);
    EXPECT_EQ(c.folder_ref, 0xF0F0u);
    EXPECT_EQ(c.block, 9u);
    EXPECT_EQ(c.entry_id, mailstore::make_entry_id(1, 77));
    EXPECT_EQ(c.second_entry_id, mailstore::make_entry_id(1, 76));
    EXPECT_EQ(c.owner_object, 0xABCu);
    // This offset is computed from the anchor. The test pins it relative to where add_message
    // placed the record, not as an absolute position.
    EXPECT_EQ(c.owner_offset, anchor + 315 - 1431);
    EXPECT_EQ(c.own_object, 0xDEFu);
    EXPECT_EQ(c.kind, MessageKind::note);
    // Seven texts and the class text, each a span.
    EXPECT_EQ(found.spans.size(), 8u);
}

// Only the class and the subject are set. The longer class text must still map to meeting_request.
// Every optional number and id must stay unset, which EXPECT_FALSE checks on the optional, rather
// than being read as zero.
TEST(MessageCandidates, AbsentPartsStayAbsent) {
    MessageSpec m;
    m.message_class = "IPM.Schedule.Meeting.Request";
    m.subject = "Planning";
    BlockBuilder block;
    block.add_message(m);
    auto found = extract_block_candidates(block.bytes(), 1);
    ASSERT_EQ(found.kept.size(), 1u);
    const MessageCandidate& c = found.kept[0];
    EXPECT_EQ(c.kind, MessageKind::meeting_request);
    EXPECT_EQ(c.subject, "Planning");
    EXPECT_EQ(c.preview, "");
    EXPECT_FALSE(c.sent);
    EXPECT_FALSE(c.entry_id);
    EXPECT_FALSE(c.owner_object);
    EXPECT_FALSE(c.own_object);
}

// entry_id_distance places the message's own id 319 bytes past the anchor. A second valid id is
// then copied in at anchor + 268. The kept id must still be the one at 319, so a nearer id does
// not win just because it is closer.
TEST(MessageCandidates, EntryIdPositionsInOrder) {
    MessageSpec m;
    m.subject = "Ids";
    m.entry_id = mailstore::make_entry_id(1, 319);
    m.entry_id_distance = 319;
    BlockBuilder block;
    const std::size_t anchor = block.add_message(m);
    // An id at 268, tried last, does not overlap the one at 319.
    auto later = mailstore::make_entry_id(1, 268);
    // The id is written straight into the built bytes after add_message, so the record's other
    // properties stay where the builder put them.
    std::memcpy(block.bytes().data() + anchor + 268, later.data(), later.size());
    auto found = extract_block_candidates(block.bytes(), 1);
    ASSERT_EQ(found.kept.size(), 1u);
    EXPECT_EQ(found.kept[0].entry_id, mailstore::make_entry_id(1, 319));
    EXPECT_FALSE(found.kept[0].owner_object);  // no gate bytes after the id
}

// The cases show 10,000,000 ticks per second. The two accepted bounds differ by
// 31,557,600,000,000,000 ticks and by 3,155,760,000 seconds. One tick outside either bound gives
// nullopt, and so does zero.
TEST(MessageCandidates, DateRange) {
    const std::pair<std::uint64_t, std::optional<std::int64_t>> cases[] = {
        {630'822'816'000'000'000ull, 946'684'800},    // 2000-01-01
        {630'822'815'999'999'999ull, std::nullopt},
        {662'380'416'000'000'000ull, 4'102'444'800},  // 2100-01-01
        {662'380'416'000'000'001ull, std::nullopt},
        {0, std::nullopt},
        {630'822'816'009'999'999ull, 946'684'800},    // rounded down
    };
    // Streaming the tick value names the failing case in the test output.
    for (auto [ticks, unix] : cases) EXPECT_EQ(ticks_to_unix(ticks), unix) << ticks;
}

// The anchor pair is a zero word followed by a length word with the high bit set. The UTF-16 class
// text sits later, at 300.
TEST(MessageCandidates, AnchorBelow964IsRejected) {
    // The class text's only anchor pair sits at 100: too close to the start.
    Bytes b(400, 0);
    Bytes cls = mailstore::utf16le("IPM.Note");
    mailstore::put_u32(b, 100, 0);
    // The high bit is ORed into the byte length of the class text, which is 16 bytes for eight
    // UTF-16 units.
    mailstore::put_u32(b, 104, static_cast<std::uint32_t>(cls.size()) | 0x80000000u);
    std::memcpy(b.data() + 300, cls.data(), cls.size());
    auto found = extract_block_candidates(b, 1);
    EXPECT_FALSE(found.failed);
    EXPECT_TRUE(found.kept.empty());
    EXPECT_EQ(found.records_rejected, 1u);

    // Without any anchor pair the hit leaves no trace.
    Bytes bare(400, 0);
    std::memcpy(bare.data() + 300, cls.data(), cls.size());
    // Without an anchor pair the class text is never counted as a record, so nothing is rejected
    // either.
    EXPECT_EQ(extract_block_candidates(bare, 1).records_rejected, 0u);

    // A malformed property abandons the anchor: rejected too.
    BlockBuilder broken;
    MessageSpec m;
    m.subject = "Broken";
    const std::size_t anchor = broken.add_message(m);
    // This rewrites one property's length word to 3 bytes with the same high-bit flag. An odd byte
    // count cannot hold whole UTF-16 units, so the record is abandoned and counted as rejected.
    mailstore::put_u32(broken.bytes(), anchor + 196 + 4, 0x80000003u);  // odd length
    found = extract_block_candidates(broken.bytes(), 1);
    EXPECT_TRUE(found.kept.empty());
    EXPECT_EQ(found.records_rejected, 1u);
}

// The raw bytes of a complete message block are turned into text and stored as another message's
// preview. The inner record then lies inside the outer record's text: only the outer one is kept,
// and the inner one is counted as contained.
TEST(MessageCandidates, RecordInsideAnotherRecordsTextIsContained) {
    BlockBuilder inner;
    MessageSpec a;
    a.subject = "Inner message";
    a.sender_address = "inner@example.com";
    inner.add_message(a);
    // The byte length is made even so the conversion sees whole UTF-16 units.
    if (inner.bytes().size() % 2) inner.pad(1);
    auto as_text = text::utf16_to_utf8(
        std::string_view(reinterpret_cast<const char*>(inner.bytes().data()), inner.bytes().size()), true);
    ASSERT_TRUE(as_text);

    MessageSpec outer = full_message();
    outer.preview = *as_text;
    BlockBuilder block;
    block.add_message(outer);
    auto found = extract_block_candidates(block.bytes(), 1);
    ASSERT_EQ(found.kept.size(), 1u);
    EXPECT_EQ(found.kept[0].subject, "Re: Quarterly budget");
    EXPECT_EQ(found.records, 1u);
    EXPECT_EQ(found.records_contained, 1u);
}

TEST(MessageCandidates, MutualContainmentDropsBoth) {
    // Two anchors 100 bytes apart, each record's class text inside the
    // other's fixed area: a containment cycle, so neither is kept.
    Bytes b(2600, 0);
    Bytes cls = mailstore::utf16le("IPM.Note");
    for (std::size_t anchor : {2000u, 2100u}) {
        // Only the length word is written. The zero word before it comes from the zero-filled
        // buffer, which makes 2000 and 2100 both anchor pairs.
        mailstore::put_u32(b, anchor + 4, static_cast<std::uint32_t>(cls.size()) | 0x80000000u);
    }
    std::memcpy(b.data() + 2320, cls.data(), cls.size());
    std::memcpy(b.data() + 2360, cls.data(), cls.size());
    // Both records are dropped as contained. Neither is counted as a record or as rejected.
    auto found = extract_block_candidates(b, 1);
    EXPECT_FALSE(found.failed);
    EXPECT_TRUE(found.kept.empty());
    EXPECT_EQ(found.records, 0u);
    EXPECT_EQ(found.records_contained, 2u);
    EXPECT_EQ(found.records_rejected, 0u);
}

// Each UTF-16 "IPM.Note" is 16 bytes. 4,100 × 65,529 = 268,668,900, which is above 268,435,456.
// 4,000 × 65,529 = 262,116,000, which stays below it.
TEST(MessageCandidates, LookBackBudgetFailsTheBlock) {
    // 4,100 class texts beyond the first 64 KiB cost 65,529 positions each:
    // past the block's 256 M budget.
    Bytes b(65'536, 0);
    Bytes cls = mailstore::utf16le("IPM.Note");
    for (int k = 0; k < 4'100; ++k) b.insert(b.end(), cls.begin(), cls.end());
    auto found = extract_block_candidates(b, 1);
    EXPECT_TRUE(found.failed);
    EXPECT_TRUE(found.kept.empty());
    // Cutting the block back to 4,000 class texts brings the cost under the budget, so the same
    // kind of block no longer fails.
    b.resize(65'536 + 4'000 * cls.size());
    EXPECT_FALSE(extract_block_candidates(b, 1).failed);
}

// ---- body text -----------------------------------------------------------

const std::string HTML = "<html><head><title>t</title></head><body><p>Please find the "
                         "<b>budget</b> attached.</p><p>Totals: 4 &amp; 5</p></body></html>";

// Describes how each body test block is laid out. The default preview has different case and a
// double space, yet the default case still finds the body. Matching the preview against the body
// therefore tolerates those differences.
struct BodyBlock {
    int id_copies = 1;        // copies besides the message's own id
    int bodies = 1;
    bool second_message = false;
    std::string html = HTML;
    std::string preview = "please  find the BUDGET";
    bool other_id = false;
};

// Layout order: the copies of the id, then an optional different id, then the bodies, then the
// message that carries the id itself, then an optional second message. With the defaults the id
// therefore appears twice.
Bytes body_block(const BodyBlock& timing) {
    BlockBuilder block;
    const auto id = mailstore::make_entry_id(4, 1000);
    for (int k = 0; k < timing.id_copies; ++k) block.add_raw(id);
    if (timing.other_id) block.add_raw(mailstore::make_entry_id(4, 1001));
    for (int k = 0; k < timing.bodies; ++k) block.add_body({.plain = "plain text", .html = timing.html});
    MessageSpec m;
    m.subject = "Budget";
    m.preview = timing.preview;
    m.entry_id = id;
    block.add_message(m);
    if (timing.second_message) {
        MessageSpec other;
        other.subject = "Second";
        block.add_message(other);
    }
    return block.bytes();
}

// Each case breaks exactly one condition of the default layout, and only the default layout gets a
// body. The expected body is the HTML with its tags dropped, its paragraphs joined by a space and
// the entity decoded.
TEST(MessageBody, FoundOnlyForOneMessageWithItsIdTwice) {
    const std::string converted = "Please find the budget attached. Totals: 4 & 5";
    struct Case {
        const char* what;
        BodyBlock timing;
        std::string body;
    } cases[] = {
        {"one message, its id twice, one body", {}, converted},
        {"the id once only", {.id_copies = 0}, ""},
        {"another id in the block", {.other_id = true}, ""},
        {"two qualifying bodies", {.bodies = 2}, ""},
        {"two kept messages: no search", {.second_message = true}, ""},
        {"preview not inside the body", {.preview = "something else"}, ""},
        {"empty preview", {.preview = ""}, ""},
        {"HTML without its end tag", {.html = "<p>Please find the budget</p>"}, ""},
    };
    // A fresh block and a fresh extraction for each case keep one case's attached body out of the
    // next.
    for (const auto& c : cases) {
        Bytes block = body_block(c.timing);
        auto found = extract_block_candidates(block, 1);
        ASSERT_FALSE(found.kept.empty()) << c.what;
        std::uint64_t total = 0;
        // total is the running count of body bytes for the whole store. It grows by exactly the
        // length of the attached body, so it stays unchanged whenever no body is found.
        attach_block_body(block, found, total);
        EXPECT_EQ(found.kept[0].body, c.body) << c.what;
        EXPECT_EQ(total, c.body.size()) << c.what;
    }
}

// Three starting totals around STORE_BODY_BUDGET. Extraction is repeated each time because
// attach_block_body writes the body into found.
TEST(MessageBody, StoreWideBudget) {
    Bytes block = body_block({});
    auto found = extract_block_candidates(block, 1);
    std::uint64_t total = 134'217'700;  // the body no longer fits
    attach_block_body(block, found, total);
    EXPECT_EQ(found.kept[0].body, "");
    // A body that would pass the budget is dropped whole, and nothing is added to the total.
    EXPECT_EQ(total, 134'217'700u);

    found = extract_block_candidates(block, 1);
    total = 134'000'000;  // a later body that still fits is kept
    attach_block_body(block, found, total);
    EXPECT_FALSE(found.kept[0].body.empty());
    EXPECT_EQ(total, 134'000'000u + found.kept[0].body.size());

    found = extract_block_candidates(block, 1);
    total = STORE_BODY_BUDGET;  // reached: nothing is searched any more
    attach_block_body(block, found, total);
    EXPECT_EQ(found.kept[0].body, "");
}

}  // namespace
}  // namespace kavri::hxstore
