// Calendar periods and bounds. A version 2 mail plan may name a period
// ("last_week"), a month, a year or an after/before range of dates; before
// the mail worker starts, the App turns that into a half-open interval of
// Unix seconds in the user's local time zone, and the worker compares
// message times against it. Every bound is a local midnight, worked out by
// the C library's local-time conversions (so the zone is the process's TZ)
// with daylight saving left for the library to decide. "Now" is passed in;
// callers read it from their Clock.
//
//   auto bounds = mailplan::calendar_bounds(*plan.calendar, clock.unix_seconds());
//   if (!bounds) ...  // the date facet cannot be checked
//   bool inside = bounds->contains(message_time);
#pragma once

#include <cstdint>
#include <optional>

#include "mail/mail_plan.hpp"

namespace kavri::mailplan {

struct Bounds {
    std::optional<std::int64_t> start;  // inclusive
    std::optional<std::int64_t> end;    // exclusive
    bool contains(std::int64_t t) const { return (!start || *start <= t) && (!end || t < *end); }
    bool operator==(const Bounds&) const = default;
};

// None when the interval cannot be computed (dates outside 1900 to 2199,
// a bound that local time cannot express, an empty interval).
std::optional<Bounds> calendar_bounds(const MailTimeSpec& timing, std::int64_t now);

// The date `days` days later (earlier when negative), or none when it falls
// outside 1900 to 2199.
std::optional<MailDate> add_days(const MailDate& date, std::int64_t days);

struct LocalDate {
    std::int64_t year = 1970;
    std::uint32_t month = 1;  // 1 to 12
    std::uint32_t day = 1;    // 1 to 31
    bool operator==(const LocalDate&) const = default;
};

// The local calendar date of a Unix time; the UTC date when local time
// cannot express it.
LocalDate local_date(std::int64_t unix_time);

}  // namespace kavri::mailplan
