// The trust gate's six conditions and the statistics JSON.

#include <gtest/gtest.h>

#include "mail/scan_stats.hpp"

namespace kavri::hxstore {
namespace {

// Baseline statistics that pass the gate. Each case changes one or two counts from here.
ScanStatistics healthy() {
    ScanStatistics s;
    s.blocks = 20;
    s.records = 100;
    s.messages = 100;
    return s;
}

// The cases come in pairs around each limit. 2 of 20 failed blocks pass and 3 fail. 5 of 100 pass
// and 6 fail for both undated messages and missing senders. 1 duplicate in 50 passes and 2 fail.
// For linked replies, 4 of 5 after the parent fail but 9 of 10 pass.
TEST(TrustGate, Conditions) {
    struct Case {
        const char* what;
        std::function<void(ScanStatistics&)> change;
        bool trusted;
    } cases[] = {
        {"healthy", [](ScanStatistics&) {}, true},
        {"no blocks", [](ScanStatistics& s) { s.blocks = 0; }, false},
        {"no records", [](ScanStatistics& s) { s.records = 0; }, false},
        {"blocks and records but no message", [](ScanStatistics& s) { s.messages = 0; }, false},
        {"2 of 20 blocks failed", [](ScanStatistics& s) { s.blocks_failed = 2; }, true},
        {"3 of 20 blocks failed", [](ScanStatistics& s) { s.blocks_failed = 3; }, false},
        {"5 of 100 undated", [](ScanStatistics& s) { s.messages_undated = 5; }, true},
        {"6 of 100 undated", [](ScanStatistics& s) { s.messages_undated = 6; }, false},
        {"5 of 100 without sender", [](ScanStatistics& s) { s.messages_without_sender = 5; }, true},
        {"6 of 100 without sender", [](ScanStatistics& s) { s.messages_without_sender = 6; }, false},
        {"4 linked replies, none after the parent", [](ScanStatistics& s) { s.replies_linked = 4; }, true},
        {"5 linked replies, 4 after the parent",
         [](ScanStatistics& s) { s.replies_linked = 5; s.replies_after_parent = 4; }, false},
        {"10 linked replies, 9 after the parent",
         [](ScanStatistics& s) { s.replies_linked = 10; s.replies_after_parent = 9; }, true},
        {"1 duplicate id in 50", [](ScanStatistics& s) { s.messages = 50; s.duplicate_message_ids = 1; }, true},
        {"2 duplicate ids in 50", [](ScanStatistics& s) { s.messages = 50; s.duplicate_message_ids = 2; }, false},
    };
    for (const auto& c : cases) {
        ScanStatistics s = healthy();
        c.change(s);
        EXPECT_EQ(passes_trust_gate(s), c.trusted) << c.what;
    }
}

// The compact output lists its keys alphabetically. Unset sent values are written as null, the
// statistics object has 38 members, and an empty unknown-recipient map is written as an empty
// object. Gap codes 5 and 9 have texts, and 10 has none.
TEST(ScanStatisticsJson, AllFieldsInByteOrder) {
    ScanStatistics s;
    s.blocks = 3;
    s.recipients_unknown[*recipient_gap_text(5)] = 2;
    const std::string line = json::compact(write_scan_statistics(s));
    EXPECT_TRUE(line.starts_with(R"({"account_names_over_budget":0,"accounts_named":0,"blocks":3,)")) << line;
    EXPECT_NE(line.find(R"("newest_sent":null)"), std::string::npos);
    EXPECT_NE(line.find(R"("oldest_sent":null)"), std::string::npos);
    EXPECT_NE(line.find(R"("recipients_unknown":{"lists unreadable":2})"), std::string::npos);
    EXPECT_EQ(write_scan_statistics(s).size(), 38u);
    EXPECT_EQ(json::compact(write_scan_statistics({})["recipients_unknown"]), "{}");
    EXPECT_EQ(recipient_gap_text(9), "a different list elsewhere");
    EXPECT_FALSE(recipient_gap_text(10));
}

// Four counted messages. The one without a sent value does not move the range and counts as
// undated. A negative sent value becomes the oldest.
TEST(ScanStatistics, MessageCountsAndDateRange) {
    ScanStatistics s;
    count_message(s, {.sent = 500, .recipients_known = true});
    count_message(s, {.sent = -20, .without_sender = true});
    count_message(s, {.folder_unknown = true});
    count_message(s, {.sent = 900});
    EXPECT_EQ(s.oldest_sent, -20);
    EXPECT_EQ(s.newest_sent, 900);
    EXPECT_EQ(s.messages_undated, 1u);
    EXPECT_EQ(s.messages_without_sender, 1u);
    EXPECT_EQ(s.messages_folder_unknown, 1u);
    EXPECT_EQ(s.messages_with_recipients, 1u);
    const std::string line = json::compact(write_scan_statistics(s));
    EXPECT_NE(line.find(R"("newest_sent":900)"), std::string::npos);
    EXPECT_NE(line.find(R"("oldest_sent":-20)"), std::string::npos);
}

}  // namespace
}  // namespace kavri::hxstore
