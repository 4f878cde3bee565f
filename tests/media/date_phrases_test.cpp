/*
 * Tests how media requests' date phrases are read. Each request is cut into words and read against
 * noon local time on a fixed Monday in each test zone. The resulting window is compared field by
 * field, including the phrase echoed back. Further tests check that a long chain of "before"
 * bounds still reads, that "today" follows the process time zone, and the calendar and word
 * helpers the reader relies on.
 */
#include <gtest/gtest.h>

#include "media/date_phrases.hpp"
#include "media/media_request.hpp"
#include "media_test_support.hpp"

namespace kavri::media {
namespace {

using testing::ScopedTz;
using K = StartBound::Kind;

// One table row. start is the lower bound, and end is the first day outside the window:
// "yesterday" starts yesterday and ends today. older is the age in minutes for OlderThan windows,
// and phrase is the text echoed for the window.
struct Expect {
    std::string_view request;
    WindowKind kind;
    StartBound start;
    std::optional<CivilDate> end;
    std::uint64_t older = 0;
    std::string_view phrase;
};

// A lower bound at a calendar day; days and minutes give bounds counted back from now. The unused
// fields stay zero or empty.
StartBound date(int y, unsigned m, unsigned d) { return {K::Date, 0, {y, m, d}}; }
StartBound days(std::uint64_t n) { return {K::Days, n, {}}; }
StartBound minutes(std::uint64_t n) { return {K::Minutes, n, {}}; }
// A default StartBound, meaning no lower bound.
constexpr StartBound none{};
constexpr auto B = WindowKind::Bounded;
constexpr auto O = WindowKind::OlderThan;

// Asked at 12:00 local time on Monday 2024-03-18, in each zone.
const std::vector<Expect> table{
    {"photos from the day before yesterday", B, date(2024, 3, 16), CivilDate{2024, 3, 17}, 0, "the day before yesterday"},
    {"videos since the day before yesterday", B, date(2024, 3, 16), std::nullopt, 0, "since the day before yesterday"},
    {"photos before march 2023", B, none, CivilDate{2023, 3, 1}, 0, "before march 2023"},
    {"photos after christmas 2022 and before march 2023", B, date(2023, 1, 1), CivilDate{2023, 3, 1}, 0,
     "after christmas 2022 and before march 2023"},
    {"photos after christmas 2022 before march 2023", B, date(2023, 1, 1), CivilDate{2023, 3, 1}, 0,
     "after christmas 2022 and before march 2023"},
    {"photos since june 2022 until march 2023", B, date(2022, 6, 1), CivilDate{2023, 3, 1}, 0,
     "since june 2022 and before march 2023"},
    {"videos before last week", O, none, std::nullopt, 10080, "before last week"},
    {"photos older than 2 weeks", O, none, std::nullopt, 20160, "older than 2 weeks"},
    {"photos older than last month", O, none, std::nullopt, 44640, "older than a month"},
    {"photos older than 0 days", O, none, std::nullopt, 1440, "older than 0 days"},
    {"photos older than 3 hrs", O, none, std::nullopt, 180, "older than 3 hrs"},
    {"photos from the day before the party", WindowKind::None, none, std::nullopt, 0, ""},
    {"2019 and 2021 photos", B, date(2019, 1, 1), CivilDate{2022, 1, 1}, 0, "from 2019 to 2021"},
    {"photos between 2019 and 2021", B, date(2019, 1, 1), CivilDate{2022, 1, 1}, 0, "from 2019 to 2021"},
    {"photos from march", B, date(2024, 3, 1), CivilDate{2024, 4, 1}, 0, "in March 2024"},
    {"photos from may", B, date(2023, 5, 1), CivilDate{2023, 6, 1}, 0, "in May 2023"},
    {"may i see photos", WindowKind::None, none, std::nullopt, 0, ""},
    {"photos from last march", B, date(2023, 3, 1), CivilDate{2023, 4, 1}, 0, "in March 2023"},
    {"photos from last december", B, date(2023, 12, 1), CivilDate{2024, 1, 1}, 0, "in December 2023"},
    {"photos from this winter", B, date(2023, 12, 1), CivilDate{2024, 3, 1}, 0, "in winter 2023"},
    {"summer photos", B, date(2023, 6, 1), CivilDate{2023, 9, 1}, 0, "in summer 2023"},
    {"xmas pics", B, date(2023, 12, 20), CivilDate{2024, 1, 1}, 0, "around Christmas 2023"},
    {"last christmas photos", B, date(2023, 12, 20), CivilDate{2024, 1, 1}, 0, "around Christmas 2023"},
    {"photos since march 2023", B, date(2023, 3, 1), std::nullopt, 0, "since March 2023"},
    {"photos after march 2023", B, date(2023, 4, 1), std::nullopt, 0, "after March 2023"},
    {"IMG 2021 photos from june", B, date(2023, 6, 1), CivilDate{2023, 7, 1}, 0, "in June 2023"},
    {"photos in 2021", B, date(2021, 1, 1), CivilDate{2022, 1, 1}, 0, "in 2021"},
    {"photos from the past year", B, days(365), std::nullopt, 0, "in the last 12 months"},
    {"photos from the last 2 years", B, days(730), std::nullopt, 0, "in the last 2 years"},
    {"photos from the last 1 year", B, days(365), std::nullopt, 0, "in the last 1 years"},
    {"photos from the last 3 months", B, days(93), std::nullopt, 0, "in the last 3 months"},
    {"photos from last year", B, date(2023, 1, 1), CivilDate{2024, 1, 1}, 0, "in 2023"},
    {"photos since last year", B, date(2023, 1, 1), std::nullopt, 0, "since 2023"},
    {"photos this year", B, date(2024, 1, 1), std::nullopt, 0, "this year"},
    {"videos this month", B, date(2024, 3, 1), std::nullopt, 0, "this month"},
    {"photos yesterday", B, date(2024, 3, 17), CivilDate{2024, 3, 18}, 0, "yesterday"},
    {"photos since yesterday", B, date(2024, 3, 17), std::nullopt, 0, "since yesterday"},
    {"photos from tonight", B, date(2024, 3, 18), std::nullopt, 0, "today"},
    {"photos from this morning", B, date(2024, 3, 18), std::nullopt, 0, "today"},
    {"videos from the last 90 minutes", B, minutes(90), std::nullopt, 0, "in the last 90 minutes"},
    {"videos from the last 3 hours", B, minutes(180), std::nullopt, 0, "in the last 3 hours"},
    {"videos from the last 60 minutes", B, minutes(60), std::nullopt, 0, "in the last hour"},
    {"photos today", B, days(1), std::nullopt, 0, "in the last 24 hours"},
    {"photos from the last 3 days", B, days(3), std::nullopt, 0, "in the last 3 days"},
    {"recent screenshots", B, days(7), std::nullopt, 0, "in the last 7 days"},
    {"screenshots", WindowKind::None, none, std::nullopt, 0, ""},
};

// now is recomputed inside each zone, since local noon is a different instant in each. Older-than
// values are minutes: a week is 7 × 1440 = 10080, two weeks 20160 and a month 31 × 1440 = 44640.
// Even 0 days reads as 1440. Day windows use 365 per year and 31 per month, so 3 months is 93
// days.
TEST(DatePhrases, TableInTwoZones) {
    for (const char* zone : testing::zones) {
        ScopedTz tz(zone);
        const std::int64_t now = testing::monday_noon();
        for (const auto& e : table) {
            const auto words = cut_request_words(e.request);
            const MediaWindow w = read_date_phrase(e.request, words, now);
            SCOPED_TRACE(std::string(zone) + " | " + std::string(e.request));
            EXPECT_EQ(w.kind, e.kind);
            EXPECT_EQ(w.start, e.start);
            EXPECT_EQ(w.end, e.end);
            EXPECT_EQ(w.older_than_minutes, e.older);
            EXPECT_EQ(w.phrase, e.phrase);
        }
    }
}

TEST(DatePhrases, NestedBoundsReadOneLevelDeep) {
    ScopedTz tz("UTC0");
    // Each further "before" once doubled the work; the bound's own words are
    // now read without looking for bounds again.
    std::string request = "photos";
    // 200 repetitions. The expected window has only an end, the first of March in the current
    // year, the same as a single "before march".
    for (int i = 0; i < 200; ++i) request += " before march";
    const auto words = cut_request_words(request);
    const MediaWindow w = read_date_phrase(request, words, testing::monday_noon());
    EXPECT_EQ(w.kind, WindowKind::Bounded);
    EXPECT_EQ(w.end, (CivilDate{2024, 3, 1}));
    EXPECT_EQ(w.start.kind, K::None);
}

TEST(DatePhrases, TodayIsTheLocalDay) {
    // 2024-03-18 20:00 UTC is already the 19th in Tokyo and still the 18th in New York.
    const std::int64_t instant = 1710792000;
    {
        ScopedTz tz("JST-9");
        // 20:00 UTC at nine hours ahead is 05:00 on the next day.
        EXPECT_EQ(local_today(instant), (CivilDate{2024, 3, 19}));
    }
    {
        ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
        // Under the M3.2.0 rule daylight time is already in force, four hours behind UTC, so it is
        // 16:00 on the same day.
        EXPECT_EQ(local_today(instant), (CivilDate{2024, 3, 18}));
    }
}

TEST(DatePhrases, Helpers) {
    const CivilDate today{2024, 3, 18};
    // Both steps cross a boundary: back into a leap February 29, and back into the previous year.
    EXPECT_EQ(previous_day({2024, 3, 1}), (CivilDate{2024, 2, 29}));
    EXPECT_EQ(previous_day({2024, 1, 1}), (CivilDate{2023, 12, 31}));
    // February has ended by mid-March, so its latest year is the current one. March is still
    // running, so it points to the year before.
    EXPECT_EQ(latest_ended_month_year(today, 2), 2024);
    EXPECT_EQ(latest_ended_month_year(today, 3), 2023);
    EXPECT_EQ(latest_ended_season_year(today, 12), 2023);
    EXPECT_EQ(latest_ended_season_year(today, 6), 2023);
    // Seen from the first of February, the winter that began in December has not ended, so the
    // latest ended winter began two Decembers back.
    EXPECT_EQ(latest_ended_season_year({2024, 2, 1}, 12), 2022);
    EXPECT_TRUE(is_date_head("2023"));
    EXPECT_FALSE(is_date_head("202"));
    auto words = cut_request_words("photos from 2023 and 2025 or IMG 2021");
    // Words index from 0: position 2 is "2023", 4 is "2025" and 7 is the "2021" after "IMG".
    EXPECT_EQ(year_word(words, 2, today), 2023);
    EXPECT_EQ(year_word(words, 4, today), std::nullopt);  // after the current year
    EXPECT_EQ(year_word(words, 7, today), std::nullopt);  // a file-name prefix is no year context
    words = cut_request_words("a day since march and since the day before");
    EXPECT_FALSE(is_date_anchor(words, 2));
    EXPECT_FALSE(is_date_anchor(words, 5));
    words = cut_request_words("since march");
    EXPECT_TRUE(is_date_anchor(words, 0));
    // The day count is 0 on the Unix epoch day, and a leap day survives the round trip.
    EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
    EXPECT_EQ(civil_from_days(days_from_civil({2000, 2, 29})), (CivilDate{2000, 2, 29}));
}

}  // namespace
}  // namespace kavri::media
