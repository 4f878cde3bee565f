// Decides whether a request asks for photos, videos or audio files and reads
// it into a MediaQuery from fixed word lists, with no model involved. A pure
// function of the text and the current time.
//
//   auto q = media::read_media_request("avi files from last week", now);
//   // q->kinds == {Videos}, q->formats == {"avi"}, q->window.start == Days 7
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_query.hpp"

namespace kavri::media {

// Words cut at every character that is not a Unicode letter or digit,
// lower-cased with full Unicode lower-casing; empty pieces dropped.
std::vector<std::string> cut_request_words(std::string_view request);

std::optional<MediaQuery> read_media_request(std::string_view request, std::int64_t now);

bool mentions_kind_word(std::span<const std::string> words, std::span<const std::string_view> kind_words);
bool is_exclusion_word(std::string_view word);
bool in_exclusion_context(std::span<const std::string> words, std::size_t index);

// Shared lists of the reader.
std::span<const std::string_view> photo_words();
bool in_list(std::string_view word, std::span<const std::string_view> list);
bool in_list(std::string_view word, std::initializer_list<std::string_view> list);
// A whole number that fits in 32 bits (ASCII digits only).
std::optional<std::uint32_t> whole_number(std::string_view word);

}  // namespace kavri::media
