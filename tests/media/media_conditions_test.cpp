/*
 * Checks how English requests become a MediaQuery: the sort order, the conditions attached to it,
 * and the place and size filters. Most requests go through the read helper, which fixes the zone
 * to UTC and "now" to the shared Monday-noon instant so the results do not depend on the machine.
 * The describe helper flattens a condition list into one short string so a whole list can be
 * compared at once. The last test calls read_duration_bound directly on words split by
 * cut_request_words.
 */
#include <gtest/gtest.h>

#include <array>

#include "media/media_conditions.hpp"
#include "media/media_request.hpp"
#include "media_test_support.hpp"

namespace kavri::media {
namespace {

using testing::ScopedTz;
using Tag = MediaCondition::Tag;

// The zone set here lasts only for this call. A request that fails to read records a failure and
// yields an empty MediaQuery, so the caller's checks still run and report the mismatch.
MediaQuery read(std::string_view request) {
    ScopedTz tz("UTC0");
    auto q = read_media_request(request, testing::monday_noon());
    EXPECT_TRUE(q) << request;
    return q.value_or(MediaQuery{});
}

// Each condition becomes its tag's integer value, then ":seconds" for the two duration tags,
// ":pixels" for MinWidth, and ":text" when text is set; entries are joined by commas. For example,
// a LongerThan bound of 120 seconds gives "0:120". The expected strings below therefore depend on
// the enumerators' numeric values, so reordering Tag changes every expectation.
std::string describe(const MediaQuery& q) {
    std::string out;
    for (const auto& c : q.conditions) {
        if (!out.empty()) out += ",";
        out += std::to_string(static_cast<int>(c.tag));
        // The cast to long drops any fraction, so a 12.5-second bound is shown as "12".
        if (c.tag == Tag::LongerThan || c.tag == Tag::ShorterThan) out += ":" + std::to_string(static_cast<long>(c.seconds));
        if (c.tag == Tag::MinWidth) out += ":" + std::to_string(c.pixels);
        if (!c.text.empty()) out += ":" + std::string(c.text);
    }
    return out;
}

// Superlatives and recency words such as "last", "newest" and "most recent" choose an order. A
// comparison like "bigger than 10 mb" is a filter and leaves the query Unordered.
TEST(MediaConditions, Order) {
    struct Case {
        std::string_view request;
        MediaOrder order;
    };
    for (const auto& c : {Case{"photos", MediaOrder::Unordered}, Case{"photos from last week", MediaOrder::NewestFirst},
                          Case{"show me the last photos", MediaOrder::NewestFirst},
                          Case{"photos taken last", MediaOrder::NewestFirst},
                          Case{"bigger than 10 mb videos", MediaOrder::Unordered},
                          Case{"biggest videos", MediaOrder::LargestFirst}, Case{"smallest songs", MediaOrder::SmallestFirst},
                          Case{"longest videos", MediaOrder::LongestFirst}, Case{"shortest clips", MediaOrder::ShortestFirst},
                          Case{"oldest photos", MediaOrder::OldestFirst}, Case{"newest photos", MediaOrder::NewestFirst},
                          Case{"most recent photos", MediaOrder::NewestFirst}}) {
        EXPECT_EQ(read(c.request).order, c.order) << c.request;
    }
}

TEST(MediaConditions, ConditionTable) {
    struct Case {
        std::string_view request;
        std::string conditions;
    };
    // An empty expectation means the request added no condition. Where two shapes, two resolutions
    // or two browsers are named, only one condition is kept. Two camera makers each add their own
    // condition. A maker word alone, without a model number, adds nothing.
    const std::vector<Case> cases{
        {"videos longer than 2 minutes", "0:120"},
        {"videos over 90s", "0:90"},
        {"videos longer than 1.5 hours", ""},
        {"videos longer than 2.5h", ""},  // the dot cuts it into 2 and 5h
        {"long videos", "0:600"},
        {"short clips under 30 seconds", "1:30"},
        {"short clips", "1:60"},
        {"photos longer than 2 minutes", ""},
        {"videos longer than", ""},
        {"videos over 10 minutes and under 1 hour", "0:600,1:3600"},
        {"vertical videos", "2"},
        {"widescreen and vertical videos", "2"},
        {"landscape photos", "3"},
        {"panorama photos", "4"},
        {"4k videos", "5:3840"},
        {"8k and 4k videos", "5:7680"},
        {"1080p videos", "5:1920"},
        {"pixel photos", ""},
        {"pixel 7 photos", "6:pixel"},
        {"my galaxy pictures", "6:samsung"},
        {"samsung galaxy s23 videos", "6:samsung"},
        {"canon and sony photos", "6:canon,6:sony"},
        {"drone footage", "6:dji"},
        {"photos i airdropped from my iphone", "12"},
        {"videos downloaded with chrome", "10:chrome"},
        {"videos downloaded yesterday", "11"},
        {"photos received", "11"},
        {"photos I downloaded from safari and firefox", "10:safari"},
        {"photos I saved", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(read(c.request)), c.conditions) << c.request;
    // Besides its condition, the sharing request moves the query's clock to Arrived.
    EXPECT_EQ(read("photos i airdropped from my iphone").clock, MediaClock::Arrived);
}

// A folder becomes the place only when a preposition or the word "folder" comes with it, so
// "desktop photos" gets no place. Sizes use find's -size form: "+" for above, "-" for below, then
// k, M or G. A bare number, an overflowing number or a second size after "or" adds nothing beyond
// the first size.
TEST(MediaConditions, PlaceAndSize) {
    struct Case {
        std::string_view request;
        std::optional<std::string_view> place;
        std::optional<std::string> size;
    };
    for (const auto& c : {Case{"photos on my desktop", "Desktop", {}}, Case{"desktop photos", {}, {}},
                          Case{"music folder songs", "Music", {}}, Case{"photos in the pictures folder", "Pictures", {}},
                          Case{"videos from downloads", "Downloads", {}}, Case{"bigger than 10 mb videos", {}, "+10M"},
                          Case{"videos over 10 mb", {}, "+10M"}, Case{"photos under 500kb", {}, "-500k"},
                          Case{"videos bigger than 2 gigs", {}, "+2G"}, Case{"videos over 2 gigs or 500 mb", {}, "+2G"},
                          Case{"videos under 5", {}, {}}, Case{"videos over +3gb", {}, "+3G"},
                          Case{"videos under 99999999999999999999 mb", {}, {}}}) {
        const MediaQuery q = read(c.request);
        EXPECT_EQ(q.place, c.place) << c.request;
        EXPECT_EQ(q.size, c.size) << c.request;
    }
    // With 0 as "now", the single word "music" still names a kind and not the Music folder.
    EXPECT_FALSE(read_media_request("music", 0)->place);
}

TEST(MediaConditions, DurationBoundReader) {
    // These are the words that start a lower bound; "least" covers "at least".
    static constexpr std::array<std::string_view, 5> longer{"longer", "over", "more", "least", "above"};
    struct Case {
        std::string_view words;
        std::optional<double> seconds;
    };
    // Days are not a duration unit, and a number with no unit gives no bound. The reader then
    // moves on, so in the last case the "2m" after "longer than" gives 120 seconds.
    for (const auto& c : {Case{"over 10min", 600}, Case{"at least 2 hrs", 7200}, Case{"over 3 hours", 10800},
                          Case{"longer than 45 secs", 45}, Case{"over 5 days", std::nullopt}, Case{"over", std::nullopt},
                          Case{"over 5", std::nullopt}, Case{"over 5 apples then longer than 2m", 120}}) {
        const auto words = cut_request_words(c.words);
        EXPECT_EQ(read_duration_bound(words, longer), c.seconds) << c.words;
    }
    // A word that carries its own unit may be a decimal number.
    const std::vector<std::string> decimal{"over", "2.5h"};
    // 2.5 hours is 2.5 × 3600 = 9000 seconds.
    EXPECT_EQ(read_duration_bound(decimal, longer), 9000);
    const std::vector<std::string> bad{"over", "2.5.1h"};
    // A second dot makes the word no number, so there is no bound.
    EXPECT_EQ(read_duration_bound(bad, longer), std::nullopt);
}

}  // namespace
}  // namespace kavri::media
