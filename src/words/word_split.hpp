// Word splitting shared by the request readers: whitespace splitting by
// Unicode White_Space and the "strip the ends, lower-case ASCII" word form
// that most word rules compare against their fixed lists.
//
//   auto words = word_split::request_words("Find my tax-files, please!");
//   // {"find", "my", "tax-files", "please"}
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::word_split {

// Chunks of `text` between runs of Unicode White_Space; never empty chunks.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Whitespace chunks, stripped and ASCII lower-cased. With `keep_empty` the
// chunks that strip to nothing stay as empty words (the file-name walk
// counts positions with them); otherwise they are dropped.
std::vector<std::string> request_words(std::string_view request, bool keep_empty = false);

// `text` split at every character that is not an ASCII letter or digit,
// empty chunks dropped, each ASCII lower-cased ("AirDrop'd" -> airdrop, d).
std::vector<std::string> alnum_words(std::string_view text);

// `text` fully lower-cased and split at every character that is not a
// Unicode letter or digit, empty pieces dropped ("Tax-Docs" -> tax, docs).
std::vector<std::string> unicode_alnum_words(std::string_view text);

bool is_ascii_alnum(char c);
bool all_ascii_digits(std::string_view s);  // false for the empty text

// Whether `word` is one of a fixed word list (an array, a container or a
// braced list).
template <class List>
bool listed(const List& list, std::string_view word) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}
inline bool listed(std::initializer_list<std::string_view> list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Whether any character is a Unicode letter or digit.
bool has_alnum(std::string_view text);

// `text` split at each single space; with `keep_empty` the empty pieces
// between adjacent spaces (and at the ends) stay.
std::vector<std::string> split_at_spaces(std::string_view text, bool keep_empty);

// Unicode White_Space trimmed from both ends.
std::string_view trim_whitespace(std::string_view text);

}  // namespace kavri::word_split
