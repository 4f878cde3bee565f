/*
 * Turns time words into local-time bounds. span_for picks start and end dates from today and its
 * weekday. local_midnight converts each date to its local midnight. calendar_bounds refuses the
 * whole spec when any step fails or when start is not before end. add_days shifts dates by
 * normalising a struct tm, and local_date maps a time to its local date, with an arithmetic
 * fallback when localtime_r fails.
 */
#include "mail/calendar_periods.hpp"

#include <ctime>

namespace kavri::mailplan {
namespace {

// No shift this large can stay inside 1900 to 2199, and refusing it early
// keeps the day field of struct tm from overflowing.
constexpr std::int64_t kMaxShift = 400 * 366;

// Local midnight of a date, or none when normalising moves it to another
// date (or the C library cannot express it).
std::optional<std::int64_t> local_midnight(const MailDate& date) {
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = static_cast<int>(date.month) - 1;
    tm.tm_mday = static_cast<int>(date.day);
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // mktime sets it on success only
    const std::time_t t = std::mktime(&tm);
    // Minus one is also a valid time, one second before 1970, so failure is told by tm_wday still
    // being -1.
    if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
    // mktime normalises out-of-range fields: 2023-02-30 becomes 2023-03-02, and such a change
    // means no matching local midnight exists.
    if (tm.tm_year != date.year - 1900 || tm.tm_mon != static_cast<int>(date.month) - 1 ||
        tm.tm_mday != static_cast<int>(date.day)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
}

std::optional<MailDate> first_of(std::int64_t year, std::int64_t month) { return make_date(year, month, 1); }

// The first day of the month after (year, month).
std::optional<MailDate> first_of_next(std::int64_t year, std::int64_t month) {
    // December rolls over into January of the next year.
    return month == 12 ? first_of(year + 1, 1) : first_of(year, month + 1);
}

struct DateSpan {
    std::optional<MailDate> start;
    std::optional<MailDate> end;
};

// The start and end dates the time words give, or none when a date leaves the range.
std::optional<DateSpan> span_for(const MailTimeSpec& timing, const MailDate& today, int weekday) {
    const std::int64_t year = today.year;
    const std::int64_t month = today.month;
    auto both = [](std::optional<MailDate> a, std::optional<MailDate> b) -> std::optional<DateSpan> {
        if (!a || !b) return std::nullopt;
        return DateSpan{a, b};
    };
    if (const auto* period = std::get_if<MailTimeSpec::Period>(&timing.kind)) {
        // tm_wday counts Sunday as 0, so (weekday + 6) % 7 is the number of days since Monday:
        // Sunday goes back 6, Wednesday back 2.
        const auto monday = add_days(today, -((weekday + 6) % 7));
        switch (period->period) {
            case MailPeriod::Today: return both(today, add_days(today, 1));
            case MailPeriod::Yesterday: return both(add_days(today, -1), today);
            case MailPeriod::ThisWeek: return monday ? both(monday, add_days(*monday, 7)) : std::nullopt;
            case MailPeriod::LastWeek: return monday ? both(add_days(*monday, -7), monday) : std::nullopt;
            case MailPeriod::ThisMonth:
                // The first day after December must stay in range too.
                if (month == 12 && year + 1 > 2199) return std::nullopt;
                return both(first_of(year, month), first_of_next(year, month));
            case MailPeriod::LastMonth:
                if (year == 1900 && month == 1) return std::nullopt;
                return both(month == 1 ? first_of(year - 1, 12) : first_of(year, month - 1), first_of(year, month));
            case MailPeriod::ThisYear:
                if (year > 2198) return std::nullopt;
                return both(first_of(year, 1), first_of(year + 1, 1));
            case MailPeriod::LastYear:
                if (year == 1900) return std::nullopt;
                return both(first_of(year - 1, 1), first_of(year, 1));
        }
        return std::nullopt;
    }
    if (const auto* m = std::get_if<MailTimeSpec::Month>(&timing.kind)) {
        // Without a year: the latest month of that name that has begun.
        const std::int64_t y = m->year ? *m->year : (m->month <= month ? year : year - 1);
        // For example, with today in March 2024, May without a year gives 2023 and March gives
        // 2024.
        if (y < 1900 || y > 2199) return std::nullopt;
        if (m->month == 12 && y + 1 > 2199) return std::nullopt;
        return both(first_of(y, m->month), first_of_next(y, m->month));
    }
    if (const auto* y = std::get_if<MailTimeSpec::Year>(&timing.kind)) {
        if (y->year < 1900 || y->year > 2198) return std::nullopt;
        return both(first_of(y->year, 1), first_of(y->year + 1, 1));
    }
    // Any other kind is a range. Either end may be absent, and the bound it gives is then open.
    const auto& range = std::get<MailTimeSpec::Range>(timing.kind);
    return DateSpan{range.after, range.before};
}

}  // namespace

std::optional<MailDate> add_days(const MailDate& date, std::int64_t days) {
    // The limit also keeps date.day + days inside an int.
    if (days > kMaxShift || days < -kMaxShift) return std::nullopt;
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = static_cast<int>(date.month) - 1;
    tm.tm_mday = static_cast<int>(date.day + days);
    // Noon keeps an hour's daylight-saving shift from moving the date.
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    tm.tm_wday = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
    return make_date(static_cast<std::int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::optional<Bounds> calendar_bounds(const MailTimeSpec& timing, std::int64_t now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return std::nullopt;
    const auto today = make_date(static_cast<std::int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (!today) return std::nullopt;
    const auto span = span_for(timing, *today, tm.tm_wday);
    if (!span) return std::nullopt;
    Bounds bounds;
    if (span->start) {
        bounds.start = local_midnight(*span->start);
        if (!bounds.start) return std::nullopt;
    }
    if (span->end) {
        bounds.end = local_midnight(*span->end);
        if (!bounds.end) return std::nullopt;
    }
    // For example, "after" and "before" on the same date give equal midnights and are refused.
    if (bounds.start && bounds.end && *bounds.start >= *bounds.end) return std::nullopt;
    return bounds;
}

LocalDate local_date(std::int64_t unix_time) {
    const std::time_t t = static_cast<std::time_t>(unix_time);
    std::tm tm{};
    if (::localtime_r(&t, &tm)) {
        return {static_cast<std::int64_t>(tm.tm_year) + 1900, static_cast<std::uint32_t>(tm.tm_mon + 1),
                static_cast<std::uint32_t>(tm.tm_mday)};
    }
    // Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's
    // civil_from_days), with floor division so times before 1970 work too.
    std::int64_t days = unix_time / 86'400;
    // Floor division: -1 second gives day -1, not day 0.
    if (unix_time % 86'400 < 0) --days;
    // Counts days from a March-first epoch so the leap day falls last in each computed year; an
    // era is a 400-year cycle of 146097 days.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so values 10 and 11 are January and February of the following
    // year.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
}

}  // namespace kavri::mailplan
