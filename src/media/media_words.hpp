// The last step of the media request reader: whether the request names a
// person the files came from (no file records that), whether it asks about
// what the pictures show (no listing answers that), and the leftover words
// every listed path must contain.
//
//   media::read_sender_content_path(words, q);   // "photos of the beach" -> content, path_words {"beach"}
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "media/media_query.hpp"

namespace kavri::media {

void read_sender_content_path(std::span<const std::string> words, MediaQuery& query);
bool is_number_with_unit(std::string_view word);
// One of the words that never become path words (find, files, last, taken …).
bool is_stop_word(std::string_view word);

}  // namespace kavri::media
