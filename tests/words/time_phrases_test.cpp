// Time phrases read from the request, the quoted-phrase reader that keeps
// quoted titles out of them, and the count reader.

#include <gtest/gtest.h>

#include "words/rewrite.hpp"
#include "words/topic_number.hpp"

namespace kavri::rewrite {
namespace {

using topic_number::QuotedPhrase;

constexpr std::uint32_t kMax = 4294967295u;

TimeWindow days(std::uint32_t n, bool creation = false) { return TimeWindow{TimeUnit::Days, n, creation}; }
TimeWindow minutes(std::uint32_t n, bool creation = false) { return TimeWindow{TimeUnit::Minutes, n, creation}; }

TEST(TimeWindowFromRequest, ReadsCountedAndFixedPhrases) {
    struct Case {
        const char* request;
        std::optional<TimeWindow> want;
    };
    const Case cases[] = {
        {"files from the last 3 days", days(3)},
        {"last three days", days(3)},
        {"past 2 hrs", minutes(120)},
        {"last 48 hours", days(2)},
        {"last 36 h", minutes(2160)},
        {"past 2 weeks", days(14)},
        {"last 45 min", minutes(45)},
        {"last 2 m", minutes(2)},
        {"notes from the LAST 3 DAYS", days(3)},  // ASCII lower-casing
        {"last +4 d", days(4)},
        {"last 0 days", days(1)},                 // 0 counts as 1
        {"past an hour", minutes(60)},            // "an" counts 1
        {"past a day", days(1)},
        {"last few days", std::nullopt},
        {"last week", days(7)},                   // two words: the fixed phrases
        {"this weekend", days(7)},                // contains "this week"
        {"today's notes", days(1)},
        {"from last month", days(31)},
        {"last 2 months", std::nullopt},          // months are no unit, no fixed phrase
        {"last few days, then the last 2 days", days(2)},  // a failing position is passed over
        {"last 200000000 hours", minutes(kMax)},  // saturates
        {"last 700000000 weeks", days(kMax)},
        {"last 4294967296 days", std::nullopt},   // not a count
        {"last -3 days", std::nullopt},
        {"photos I downloaded yesterday", days(1, true)},
        {"Created: last week", days(7, true)},    // the colon is stripped
        {"files created in 'last week' folder", std::nullopt},  // quoted phrase blanked
        {"notes titled \u201clast 3 days\u201d from today", days(1)},
        {"created files", std::nullopt},          // a creation word alone makes no window
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_window_from_request(c.request), c.want) << c.request;
    }
}

TEST(ParseCount, DigitsWithinThirtyTwoBitsOrNumberWords) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"7", 7},         {"+7", 7},          {"0", 0},           {"4294967295", kMax}, {"4294967296", std::nullopt},
        {"+", std::nullopt}, {"-", std::nullopt}, {"-3", std::nullopt}, {"3d", std::nullopt}, {"", std::nullopt},
        {"a", 1},         {"an", 1},          {"one", 1},         {"twelve", 12},       {"Twelve", std::nullopt},
        {"thirteen", std::nullopt},
    };
    for (const auto& [word, want] : cases) EXPECT_EQ(parse_count(word), want) << word;
}

TEST(QuotedPhrases, FindsEachKindOfMarkAndSkipsApostrophesInWords) {
    EXPECT_EQ(topic_number::quoted_phrases("notes 'budget' and \u201cQ3 plan\u201d and don't"),
              (std::vector<QuotedPhrase>{{6, 13, "budget"}, {19, 27, "q3 plan"}}));
    EXPECT_EQ(topic_number::quoted_phrases("\u2018\u00C9t\u00E9  Plans\u2019 `x` \"\""),
              (std::vector<QuotedPhrase>{{0, 11, "\u00E9t\u00E9 plans"}, {13, 15, "x"}, {17, 18, ""}}));
    EXPECT_TRUE(topic_number::quoted_phrases("rock'n'roll and \"unclosed").empty());
    EXPECT_TRUE(topic_number::quoted_phrases("' spaced ' and 'a 'b").empty());  // no apostrophe hugs a word
    // Apostrophe closes only where a word ends: the one inside "don't" is passed.
    EXPECT_EQ(topic_number::quoted_phrases("'don't stop' now"), (std::vector<QuotedPhrase>{{0, 11, "don't stop"}}));
}

TEST(BlankQuotedPhrases, BlanksByCharacterIndexMarksIncluded) {
    const std::string text = "a \u201cb\u201d c";
    EXPECT_EQ(blank_quoted_phrases(text, topic_number::quoted_phrases(text)), "a     c");
    EXPECT_EQ(blank_quoted_phrases("keep all", {}), "keep all");
}

}  // namespace
}  // namespace kavri::rewrite
