// One short paragraph that tells the user what a media search looked for
// (kinds, time, conditions, order) and, once the listing was filtered, what
// could and could not be checked.
//
//   media::summarize_media_results(q, std::nullopt);   // "Videos longer than 10 minutes, newest first."
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_filter_report.hpp"
#include "media/media_query.hpp"

namespace kavri::media {

std::string summarize_media_results(const MediaQuery& query, const std::optional<MediaFilterReport>& report);
std::optional<std::string> describe_condition(const MediaQuery& query, const MediaCondition& condition);
std::string duration_words(double seconds);
std::string capitalize_first(std::string_view text);

}  // namespace kavri::media
