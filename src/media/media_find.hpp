// Turns a MediaQuery into one complete read-only listing line,
// "find … -print | sort": every regular file below the search folder (or its
// named subfolder, when that exists) with one of the query's extensions,
// narrowed by path words, the time window, exclusions and a size.
//
//   auto line = media::build_find_command(q, [&](std::string_view f) { return place_exists(f); });
//   // "find . -type f \( -iname '*.avi' \) -print | sort"
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "media/media_query.hpp"

namespace kavri::media {

using PlaceCheck = std::function<bool(std::string_view folder)>;

std::string build_find_command(const MediaQuery& query, const PlaceCheck& place_exists, const Clock& clock = system_clock());
std::string start_bound_flag(const MediaQuery& query, char letter, std::int64_t now);
std::vector<std::string_view> query_extensions(const MediaQuery& query);
std::string join_alternatives(const std::vector<std::string_view>& names);
std::vector<std::string> iname_extension_clauses(const std::vector<std::string_view>& names);
std::vector<std::string> path_word_tests(std::string_view word);
// 00:00 local time of the day; UTC midnight when the local conversion fails.
std::int64_t civil_to_epoch(CivilDate date);
// Whole seconds since 1970 (0 when the clock reads earlier).
std::int64_t unix_now(const Clock& clock);

}  // namespace kavri::media
