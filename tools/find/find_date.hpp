// Date text for -newerXt: the ISO 8601 forms generated commands write.
//
// Accepted: YYYY-MM-DD, optionally followed by a space or "T" and HH:MM or
// HH:MM:SS, optionally ending in "Z" (UTC). Without "Z" the time is local,
// and a bare date means local midnight of that day.
//
//   auto t = find_date::parse_date("2024-03-01");   // local midnight, or nullopt
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace kavri::find_date {

std::optional<std::time_t> parse_date(std::string_view text);

}  // namespace kavri::find_date
