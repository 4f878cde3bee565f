/*
 * Checks the calendar functions against expected UTC instants: calendar_bounds turns a
 * MailTimeSpec and a current time into start and end seconds, add_days moves a MailDate by whole
 * days, and local_date reads the calendar date of an instant. Each check first installs a zone
 * written as a POSIX TZ rule through ScopedTz, so results depend only on that rule. Expected
 * values come from utc(), which reads a date and hour as UTC and never consults the zone. Rows in
 * the bounds tables pair a zone, a current time and a spec with the Bounds, or std::nullopt, that
 * must come back.
 */
#include "mail/calendar_periods.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "common/clock.hpp"
#include "support/scoped_tz.hpp"

namespace kavri::mailplan {
namespace {

// Zones written as POSIX rules, so no zone database is needed.
constexpr const char* kUtc = "UTC0";
// Central European: summer time from the last Sunday of March 02:00 to the
// last Sunday of October 03:00.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// Summer time starts at midnight (third Sunday of October), so that
// midnight does not exist.
constexpr const char* kMidnightSkip = "BRT3BRST,M10.3.0/0,M2.3.0/0";
// Summer time 24 hours ahead from the second Sunday of March: that whole
// day is skipped.
constexpr const char* kDaySkip = "AAA0BBB-24,M3.2.0/0,M11.1.0/0";

using kavri::testing::ScopedTz;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Moves January and February to the end of the previous year, so each year runs March to
    // February and the leap day comes last; for 1970-01-01, y becomes 1969.
    y -= m <= 2;
    // Subtracting 399 floors the division for negative years, so each 400-year era of 146,097 days
    // starts on a multiple of 400; 1969 gives era 4.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the March-based year: for January, m + 9 = 10 gives (1530 + 2) / 5 = 306, plus d - 1
    // = 0.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // Adds Gregorian leap days within the era; for 1970-01-01 yoe is 369, so 134,685 + 92 - 3 +
    // 306 = 135,080.
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719,468 days separate 0000-03-01 from 1970-01-01: era 4 gives 584,388 + 135,080 - 719,468 =
    // 0.
    return era * 146'097 + doe - 719'468;
}

// Takes whole hours only; rows that need a half hour add 1800 seconds to the result.
std::int64_t utc(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t hour = 0) {
    return days_from_civil(y, m, d) * 86'400 + hour * 3'600;
}

MailTimeSpec period(MailPeriod p) { return {MailTimeSpec::Period{p}}; }
// Without a year the choice is left to calendar_bounds, which the rows show takes the latest such
// month not after now: May asked in April gives May 2023, asked in May gives May 2024.
MailTimeSpec month(std::uint32_t m, std::optional<std::int32_t> y = std::nullopt) { return {MailTimeSpec::Month{m, y}}; }
MailTimeSpec year(std::int32_t y) { return {MailTimeSpec::Year{y}}; }
MailTimeSpec range(std::optional<MailDate> after, std::optional<MailDate> before) {
    return {MailTimeSpec::Range{after, before}};
}

struct Case {
    const char* tz;
    std::int64_t now;
    MailTimeSpec timing;
    // std::nullopt means calendar_bounds must give no bounds at all.
    std::optional<Bounds> want;
    const char* what;
};

// Rows show the end is the first instant after the period, so today ends at the next local
// midnight.
Bounds both(std::int64_t start, std::int64_t end) { return {start, end}; }

// Under kDaySkip, local midnight of 2024-03-11 is 24 hours ahead of UTC and so lands on 2024-03-10
// 00:00 UTC; the range around the skipped 10th therefore spans only the 24 hours of the 9th.
TEST(CalendarBounds, PeriodsUnderTwoZones) {
    // "Now" comes from a clock fixed for each row, as the App's would be.
    const std::int64_t sunday = utc(2024, 3, 31, 12);         // summer time begins that day in Berlin
    const std::int64_t monday = utc(2024, 3, 25, 10);
    const std::int64_t sunday_late = utc(2024, 3, 31, 23) + 1800;  // already Monday 01:30 in Berlin
    const std::int64_t january = utc(2024, 1, 15, 12);
    const std::int64_t december = utc(2024, 12, 10, 12);
    const std::int64_t in_may = utc(2024, 5, 20, 12);
    const std::int64_t in_april = utc(2024, 4, 20, 12);
    // Berlin's 23-hour today: local midnight at UTC+1 is 23:00 UTC on the 30th, and the next
    // midnight, already in summer time at UTC+2, is 22:00 UTC on the 31st.
    const std::vector<Case> cases = {
        {kUtc, sunday, period(MailPeriod::Today), both(utc(2024, 3, 31), utc(2024, 4, 1)), "today"},
        {kBerlin, sunday, period(MailPeriod::Today), both(utc(2024, 3, 30, 23), utc(2024, 3, 31, 22)), "23-hour today"},
        {kUtc, sunday, period(MailPeriod::Yesterday), both(utc(2024, 3, 30), utc(2024, 3, 31)), "yesterday"},
        {kBerlin, sunday, period(MailPeriod::Yesterday), both(utc(2024, 3, 29, 23), utc(2024, 3, 30, 23)), "yesterday"},
        {kUtc, sunday, period(MailPeriod::ThisWeek), both(utc(2024, 3, 25), utc(2024, 4, 1)), "Sunday: Monday before"},
        {kBerlin, sunday, period(MailPeriod::ThisWeek), both(utc(2024, 3, 24, 23), utc(2024, 3, 31, 22)),
         "week across the change"},
        {kUtc, monday, period(MailPeriod::ThisWeek), both(utc(2024, 3, 25), utc(2024, 4, 1)), "Monday: that day"},
        {kUtc, monday, period(MailPeriod::LastWeek), both(utc(2024, 3, 18), utc(2024, 3, 25)), "last week"},
        {kBerlin, monday, period(MailPeriod::LastWeek), both(utc(2024, 3, 17, 23), utc(2024, 3, 24, 23)), "last week"},
        {kUtc, sunday_late, period(MailPeriod::Today), both(utc(2024, 3, 31), utc(2024, 4, 1)), "late Sunday"},
        {kBerlin, sunday_late, period(MailPeriod::Today), both(utc(2024, 3, 31, 22), utc(2024, 4, 1, 22)),
         "already Monday"},
        {kBerlin, sunday_late, period(MailPeriod::ThisWeek), both(utc(2024, 3, 31, 22), utc(2024, 4, 7, 22)),
         "already a new week"},
        {kUtc, january, period(MailPeriod::LastMonth), both(utc(2023, 12, 1), utc(2024, 1, 1)), "January"},
        {kBerlin, january, period(MailPeriod::LastMonth), both(utc(2023, 11, 30, 23), utc(2023, 12, 31, 23)), "January"},
        {kUtc, january, period(MailPeriod::ThisMonth), both(utc(2024, 1, 1), utc(2024, 2, 1)), "this month"},
        {kUtc, december, period(MailPeriod::ThisMonth), both(utc(2024, 12, 1), utc(2025, 1, 1)), "December"},
        {kBerlin, in_april, period(MailPeriod::LastMonth), both(utc(2024, 2, 29, 23), utc(2024, 3, 31, 22)),
         "month with the change"},
        {kUtc, in_may, period(MailPeriod::ThisYear), both(utc(2024, 1, 1), utc(2025, 1, 1)), "this year"},
        {kBerlin, in_may, period(MailPeriod::LastYear), both(utc(2022, 12, 31, 23), utc(2023, 12, 31, 23)), "last year"},
        {kUtc, in_may, month(5), both(utc(2024, 5, 1), utc(2024, 6, 1)), "May asked in May"},
        {kUtc, in_april, month(5), both(utc(2023, 5, 1), utc(2023, 6, 1)), "May asked in April"},
        {kBerlin, in_april, month(5), both(utc(2023, 4, 30, 22), utc(2023, 5, 31, 22)), "May asked in April"},
        {kUtc, in_may, month(12, 2020), both(utc(2020, 12, 1), utc(2021, 1, 1)), "December with a year"},
        {kBerlin, in_may, month(3, 2024), both(utc(2024, 2, 29, 23), utc(2024, 3, 31, 22)), "March with a year"},
        {kUtc, in_may, year(1999), both(utc(1999, 1, 1), utc(2000, 1, 1)), "year"},
        {kUtc, in_may, range(MailDate{2024, 3, 1}, MailDate{2024, 3, 2}), both(utc(2024, 3, 1), utc(2024, 3, 2)),
         "one day"},
        {kBerlin, in_may, range(MailDate{2024, 3, 1}, MailDate{2024, 3, 2}),
         both(utc(2024, 2, 29, 23), utc(2024, 3, 1, 23)), "one day"},
        {kBerlin, in_may, range(MailDate{2024, 3, 31}, MailDate{2024, 4, 1}),
         both(utc(2024, 3, 30, 23), utc(2024, 3, 31, 22)), "23 hours"},
        {kBerlin, in_may, range(MailDate{2024, 10, 27}, MailDate{2024, 10, 28}),
         both(utc(2024, 10, 26, 22), utc(2024, 10, 27, 23)), "25 hours"},
        {kUtc, in_may, range(MailDate{2024, 3, 1}, std::nullopt), Bounds{utc(2024, 3, 1), std::nullopt}, "open end"},
        {kUtc, in_may, range(std::nullopt, MailDate{2199, 12, 31}), Bounds{std::nullopt, utc(2199, 12, 31)},
         "open start"},
        {kUtc, in_may, range(MailDate{2024, 3, 2}, MailDate{2024, 3, 1}), std::nullopt, "empty range"},
        // midnight skipped: the bound moves to 01:00 of the same date
        {kMidnightSkip, in_may, range(MailDate{2024, 10, 20}, MailDate{2024, 10, 21}),
         both(utc(2024, 10, 20, 3), utc(2024, 10, 21, 2)), "midnight skipped"},
        // the whole day skipped: normalising leaves the date, so no bounds
        {kDaySkip, in_may, range(MailDate{2024, 3, 10}, std::nullopt), std::nullopt, "day skipped"},
        {kDaySkip, in_may, range(MailDate{2024, 3, 9}, MailDate{2024, 3, 11}), both(utc(2024, 3, 9), utc(2024, 3, 10)),
         "around the skipped day"},
    };
    // Each row installs its zone for one loop iteration and reads now through a FixedClock, so the
    // bounds come only from the row's clock and rule.
    for (const auto& c : cases) {
        ScopedTz zone(c.tz);
        FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(c.now)));
        EXPECT_EQ(calendar_bounds(c.timing, clock.unix_seconds()), c.want) << c.what << " under " << c.tz;
    }
}

// Rows show supported dates run from 1900-01-01 to 2199-12-31: any bound outside, including an end
// of 2200-01-01, gives std::nullopt, so Today fails on 2199-12-31 while Yesterday works.
TEST(CalendarBounds, EdgesOfTheDateRange) {
    // The zone is set once here; the loop ignores each row's tz field, which is UTC in every row
    // anyway.
    ScopedTz zone(kUtc);
    const std::int64_t last_day = utc(2199, 12, 31, 12);
    const std::int64_t first_day = utc(1900, 1, 1, 12);  // a Monday
    const std::int64_t mid = utc(2024, 5, 20, 12);
    const std::vector<Case> cases = {
        {kUtc, last_day, period(MailPeriod::Today), std::nullopt, "day after is outside"},
        {kUtc, last_day, period(MailPeriod::Yesterday), both(utc(2199, 12, 30), utc(2199, 12, 31)), "yesterday"},
        {kUtc, last_day, period(MailPeriod::ThisMonth), std::nullopt, "January 2200"},
        {kUtc, last_day, period(MailPeriod::ThisYear), std::nullopt, "year after 2198"},
        {kUtc, last_day, period(MailPeriod::LastYear), both(utc(2198, 1, 1), utc(2199, 1, 1)), "last year"},
        {kUtc, last_day, month(12), std::nullopt, "December 2199"},
        {kUtc, last_day, month(11), both(utc(2199, 11, 1), utc(2199, 12, 1)), "November 2199"},
        {kUtc, mid, year(2198), both(utc(2198, 1, 1), utc(2199, 1, 1)), "last year form"},
        {kUtc, mid, year(2199), std::nullopt, "year 2199"},
        {kUtc, mid, year(1899), std::nullopt, "year 1899"},
        {kUtc, mid, month(1, 1899), std::nullopt, "month of 1899"},
        {kUtc, first_day, period(MailPeriod::LastMonth), std::nullopt, "January 1900"},
        {kUtc, first_day, period(MailPeriod::LastYear), std::nullopt, "1900"},
        {kUtc, first_day, period(MailPeriod::Yesterday), std::nullopt, "1899"},
        {kUtc, first_day, period(MailPeriod::ThisWeek), both(utc(1900, 1, 1), utc(1900, 1, 8)), "first Monday"},
        {kUtc, first_day, period(MailPeriod::LastWeek), std::nullopt, "week of 1899"},
        {kUtc, first_day, month(2), std::nullopt, "February 1899"},
        {kUtc, utc(1899, 12, 31, 12), period(MailPeriod::ThisYear), std::nullopt, "today before 1900"},
        {kUtc, utc(2200, 1, 1, 12), period(MailPeriod::LastYear), std::nullopt, "today after 2199"},
        {kUtc, std::numeric_limits<std::int64_t>::max(), period(MailPeriod::Today), std::nullopt, "beyond local time"},
    };
    // now goes in as seconds without a FixedClock, so the std::int64_t maximum can be given, and
    // it must yield std::nullopt.
    for (const auto& c : cases) EXPECT_EQ(calendar_bounds(c.timing, c.now), c.want) << c.what;
}

TEST(CalendarDays, AddDaysStaysInTheCalendar) {
    // The expected dates are the same under both zones, so add_days must give the zone-free result
    // even across Berlin's change days.
    for (const char* tz : {kUtc, kBerlin}) {
        ScopedTz zone(tz);
        struct Row {
            MailDate date;
            std::int64_t days;
            std::optional<MailDate> want;
        };
        // Rows cover month, leap-year and year boundaries, 366 days across leap 2024, steps past
        // the 1900 and 2199 limits, and std::int64_t extremes that must give std::nullopt.
        const std::vector<Row> rows = {
            {{2024, 3, 30}, 1, MailDate{2024, 3, 31}},   {{2024, 3, 31}, 1, MailDate{2024, 4, 1}},
            {{2024, 2, 28}, 1, MailDate{2024, 2, 29}},   {{2023, 2, 28}, 1, MailDate{2023, 3, 1}},
            {{2024, 1, 1}, -1, MailDate{2023, 12, 31}},  {{2024, 12, 31}, 1, MailDate{2025, 1, 1}},
            {{2024, 10, 27}, 0, MailDate{2024, 10, 27}}, {{2024, 3, 4}, -7, MailDate{2024, 2, 26}},
            {{2024, 1, 1}, 366, MailDate{2025, 1, 1}},   {{1900, 1, 1}, -1, std::nullopt},
            {{2199, 12, 31}, 1, std::nullopt},           {{2000, 1, 1}, std::numeric_limits<std::int64_t>::max(), std::nullopt},
            {{2000, 1, 1}, std::numeric_limits<std::int64_t>::min(), std::nullopt},
        };
        for (const auto& r : rows) {
            EXPECT_EQ(add_days(r.date, r.days), r.want) << tz << " " << r.date.year << "-" << r.date.month << "-"
                                                        << r.date.day << " + " << r.days;
        }
    }
}

// 23:30 UTC on 31 March 2024 is 01:30 on 1 April in Berlin summer time, so the same instant has
// two dates.
TEST(CalendarDays, LocalDateFollowsTheZone) {
    const std::int64_t late = utc(2024, 3, 31, 23) + 1800;
    {
        ScopedTz zone(kUtc);
        EXPECT_EQ(local_date(late), (LocalDate{2024, 3, 31}));
        EXPECT_EQ(local_date(-1), (LocalDate{1969, 12, 31}));
    }
    {
        ScopedTz zone(kBerlin);
        EXPECT_EQ(local_date(late), (LocalDate{2024, 4, 1}));
        // 23:00 UTC on 31 December is midnight CET, so the year rolls over in Berlin but not in
        // UTC.
        EXPECT_EQ(local_date(utc(2024, 12, 31, 23)), (LocalDate{2025, 1, 1}));
    }
    // Past what the C library's broken-down time holds: the UTC date.
    ScopedTz zone(kBerlin);
    // Years of five billion either way are too large for std::tm's int year; both are multiples of
    // 400 and so leap years, and the rows expect the UTC date, 29 February, even where Berlin's
    // offset would move 23:00 into 1 March.
    for (std::int64_t y : {std::int64_t{5'000'000'000}, std::int64_t{-5'000'000'000}}) {
        EXPECT_EQ(local_date(utc(y, 2, 29, 23)), (LocalDate{y, 2, 29})) << y;
        EXPECT_EQ(local_date(utc(y, 3, 1) - 1), (LocalDate{y, 2, 29})) << y;
    }
}

}  // namespace
}  // namespace kavri::mailplan
