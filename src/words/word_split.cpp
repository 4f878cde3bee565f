/*
 * Splits request text into words in several ways: by Unicode White_Space, by ASCII letters and
 * digits, or by Unicode letters and digits, with trimming and plain-space splitting alongside. The
 * Unicode paths walk the text through text::decode_at and advance by each character's byte length.
 * The ASCII paths look at single bytes, so any byte of a multi-byte character counts as a
 * separator there.
 */
#include "words/word_split.hpp"

#include "common/text.hpp"

namespace kavri::word_split {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The returned views point into `text`, so they are valid only while the caller's buffer lives.
std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        text::Decoded d = text::decode_at(text, i);
        if (text::is_white_space(d.cp)) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += d.len;
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

namespace {

// `chunk` without its leading and trailing characters that are not ASCII
// letters or digits (may leave nothing).
std::string_view strip_non_alnum(std::string_view chunk) {
    std::size_t b = 0;
    std::size_t e = chunk.size();
    while (b < e && !is_ascii_alnum(chunk[b])) ++b;
    while (e > b && !is_ascii_alnum(chunk[e - 1])) --e;
    return chunk.substr(b, e - b);
}

}  // namespace

std::vector<std::string> request_words(std::string_view request, bool keep_empty) {
    std::vector<std::string> out;
    for (std::string_view chunk : split_whitespace(request)) {
        // The strip is ASCII-only, so "café," becomes "caf": the bytes of é are not ASCII letters.
        std::string word = text::ascii_lower(strip_non_alnum(chunk));
        if (word.empty() && !keep_empty) continue;
        out.push_back(std::move(word));
    }
    return out;
}

std::vector<std::string> alnum_words(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (is_ascii_alnum(c)) {
            // Byte by byte: a multi-byte character ends the current word, so "naïve" gives "na"
            // and "ve".
            cur += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else if (!cur.empty()) {
            out.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::vector<std::string> unicode_alnum_words(std::string_view input) {
    // Lower-cased before splitting, and the indices walk `lower` rather than `input`, since full
    // lower-casing can change a text's byte length.
    const std::string lower = text::lower_full(input);
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < lower.size();) {
        text::Decoded d = text::decode_at(lower, i);
        if (text::is_alphanumeric(d.cp)) {
            cur.append(lower, i, d.len);
        } else if (!cur.empty()) {
            out.push_back(std::move(cur));
            cur.clear();
        }
        i += d.len;
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::string_view trim_whitespace(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size()) {
        text::Decoded d = text::decode_at(text, b);
        if (!text::is_white_space(d.cp)) break;
        b += d.len;
    }
    // Walk forward remembering the end of the last non-blank character, so a
    // multi-byte blank at the end is trimmed whole.
    std::size_t end = b;
    std::size_t i = b;
    while (i < text.size()) {
        text::Decoded d = text::decode_at(text, i);
        i += d.len;
        if (!text::is_white_space(d.cp)) end = i;
    }
    return text.substr(b, end - b);
}

bool has_alnum(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto d = text::decode_at(text, i);
        if (text::is_alphanumeric(d.cp)) return true;
        // Steps at least one byte even when decode_at reports a length of zero, so the loop always
        // advances.
        i += d.len ? d.len : 1;
    }
    return false;
}

std::vector<std::string> split_at_spaces(std::string_view text, bool keep_empty) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The <= lets a trailing space yield a final empty piece. With keep_empty, "a  b " gives "a",
    // "", "b", ""; without it, "a", "b". An empty text gives one empty piece with keep_empty and
    // none without.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (keep_empty || end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace kavri::word_split
