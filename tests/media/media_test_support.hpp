// Fixed local time for the media tests: a TZ value set for one test and
// "now" as 12:00 local time on Monday 2024-03-18.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "media/media_find.hpp"
#include "support/scoped_tz.hpp"

namespace kavri::media::testing {

using kavri::testing::ScopedTz;

// Seconds since 1970 of a local wall time (TZ must be set first).
inline std::int64_t local_time(CivilDate d, int hour = 0, int minute = 0, int second = 0) {
    return civil_to_epoch(d) + hour * 3600 + minute * 60 + second;
}

inline std::int64_t monday_noon() { return local_time({2024, 3, 18}, 12); }

// The two zones every calendar table runs under: one far east of UTC, one
// west of it with daylight saving starting a week before "now".
inline constexpr const char* zones[] = {"JST-9", "EST5EDT,M3.2.0,M11.1.0"};

}  // namespace kavri::media::testing
