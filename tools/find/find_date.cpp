/*
 * Turns ISO 8601 date text into a std::time_t. Fixed-width digit fields are read in order: date,
 * then an optional time, then an optional trailing Z. The calendar day is checked against the
 * month's length before any time fields are read. With Z, the instant is computed directly as UTC
 * seconds from days_from_civil. Without it, the fields go through std::mktime, so the local zone
 * and its daylight-saving rule decide the result. Leftover characters, out-of-range fields or a
 * mktime failure all give nullopt.
 */
#include "find_date.hpp"

#include <cstdint>

namespace kavri::find_date {
namespace {

// Reads exactly `digits` decimal digits at `pos`.
bool read_number(std::string_view s, std::size_t& pos, int digits, int& out) {
    // pos and out change only on success, so the caller's chain of || tests stops at the first bad
    // field. Widths are fixed, so "2024-3-01" fails because "3-" is not two digits.
    if (pos + digits > s.size()) return false;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += digits;
    out = value;
    return true;
}

// For example, 2024 and 2000 are leap years, but 1900 is not.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12. parse_date tests the month range before calling this, and ||
    // short-circuits.
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the previous year and the
    // leap day ends a year. Tracing 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // This rounds the era down for negative years as well, so yoe stays in 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // This is the day of a March-based year: March 1 gives 0, and January 1 (m = 1, +9) gives
    // (1530 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::time_t> parse_date(std::string_view s) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_number(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-' ||
        !read_number(s, pos, 2, month) || pos >= s.size() || s[pos++] != '-' ||
        !read_number(s, pos, 2, day)) {
        return std::nullopt;
    }
    // The month test comes first so that days_in_month never indexes its table out of range.
    // "2023-02-29" fails here.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    bool utc = false;
    // A space or "T" starts the time. Seconds are optional and default to 0.
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
        ++pos;
        if (!read_number(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':' ||
            !read_number(s, pos, 2, minute)) {
            return std::nullopt;
        }
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!read_number(s, pos, 2, second)) return std::nullopt;
        }
        // A second of 60 is accepted. On the UTC path, 23:59:60Z adds 60 seconds, so it lands on
        // the next day's 00:00:00.
        if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    }
    // Z is honoured even after a bare date, so "2024-03-01Z" is UTC midnight instead of local
    // midnight.
    if (pos < s.size() && s[pos] == 'Z') {
        utc = true;
        ++pos;
    }
    if (pos != s.size()) return std::nullopt;

    if (utc) {
        // For example, "1970-01-02T00:00Z" gives 1 * 86400 + 0 = 86400.
        return static_cast<std::time_t>(days_from_civil(year, month, day) * 86400 + hour * 3600 +
                                        minute * 60 + second);
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide from the zone rules whether daylight saving applies.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // -1 is also the real result for 1969-12-31 23:59:59 local time. That date is read back from
    // the tm that mktime normalised, so it is not taken as failure.
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) {
        return std::nullopt;
    }
    return t;
}

}  // namespace kavri::find_date
