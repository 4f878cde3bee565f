// Small text helpers the media repairs share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::media {

inline bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline std::string ascii_lower_copy(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A name pattern's stem: the text before the first "*.", or all of it.
inline std::string_view name_stem(std::string_view pattern) {
    std::size_t at = pattern.find("*.");
    return at == std::string_view::npos ? pattern : pattern.substr(0, at);
}

// One replacement of a byte range of the text as received (start == end inserts).
struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

// Applies edits that all refer to the original text, highest start first,
// keeping the collection order among equal starts.
inline std::string apply_edits(std::string_view original, std::vector<Edit> edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    std::string out(original);
    for (const Edit& e : edits) out.replace(e.start, e.end - e.start, e.text);
    return out;
}

}  // namespace kavri::media
