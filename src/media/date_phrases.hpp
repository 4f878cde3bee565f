// Reads the time window of a media request: relative spans ("in the last 3
// days"), named days, calendar periods (months, seasons, Christmas, years and
// year ranges), open periods ("since march") and upper bounds ("before",
// "older than"), together with the phrase the wording shows. Calendar days
// are local days; every date bound means 00:00 local time of that day.
//
//   auto w = media::read_date_phrase(text, media::cut_request_words(text), now);
//   // "photos before march 2023" -> Bounded, end 2023-03-01, "before march 2023"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "media/media_query.hpp"

namespace kavri::media {

MediaWindow read_date_phrase(std::string_view request, std::span<const std::string> words, std::int64_t now);

bool is_date_head(std::string_view word);
bool is_date_anchor(std::span<const std::string> words, std::size_t index);
bool mentions_part_of_today(std::span<const std::string> words);
CivilDate previous_day(CivilDate d);
std::optional<std::int32_t> latest_ended_month_year(CivilDate today, std::uint32_t month);
// Season by its start month: 3 spring, 6 summer, 9 fall/autumn, 12 winter.
std::optional<std::int32_t> latest_ended_season_year(CivilDate today, std::uint32_t start_month);
bool says_last_christmas(std::span<const std::string> words);
std::optional<std::int32_t> year_word(std::span<const std::string> words, std::size_t index, CivilDate today);

// Local calendar day of a Unix time (the UTC day when the conversion fails).
CivilDate local_today(std::int64_t now);
// Day numbers on the proleptic Gregorian calendar, 0 = 1970-01-01.
std::int64_t days_from_civil(CivilDate d);
CivilDate civil_from_days(std::int64_t days);

}  // namespace kavri::media
