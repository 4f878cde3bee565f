// The second half of the media request reader: the order the results are
// shown in, the conditions only file metadata can answer (durations,
// orientation, panorama, resolution, camera makers, download origin), the
// place folder and the size test.
//
//   media::read_conditions(words, request, arrival, q);   // after kinds, clock, window
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "media/media_query.hpp"

namespace kavri::media {

// Fills order, conditions, place and size of `query` from the words; the
// kinds, window and the arrival flag (clock Arrived) must already be known.
void read_conditions(std::span<const std::string> words, std::string_view request, bool arrival, MediaQuery& query);

std::optional<double> read_duration_bound(std::span<const std::string> words, std::span<const std::string_view> comparatives);
bool is_place_preposition(std::string_view word);
// The maker key of a camera word, if it is one.
std::optional<std::string_view> camera_maker(std::string_view word);
bool is_browser(std::string_view word);

}  // namespace kavri::media
