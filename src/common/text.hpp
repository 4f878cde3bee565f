// Unicode text helpers over UTF-8 strings, backed by ICU where Unicode
// tables are needed (full lower-casing, character properties).
//
//   text::lower_full("ΣΊΣΥΦΟΣ")      // "σίσυφος" (final sigma handled)
//   text::ascii_lower("ÄBC")          // "Äbc": only A-Z change
//   for (auto [cp, len] = text::decode_at(s, i); ...)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::text {

// Full Unicode lower-casing (one character may become several).
std::string lower_full(std::string_view utf8);
// Lower-cases A-Z only; every other byte stays.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Unicode properties of one code point.
bool is_white_space(char32_t cp);  // White_Space
bool is_alphabetic(char32_t cp);   // Alphabetic
bool is_numeric(char32_t cp);      // general category Nd, Nl or No
bool is_alphanumeric(char32_t cp);

// The runs of letters and digits, each fully lower-cased; everything else
// separates them.
std::vector<std::string> lowered_words(std::string_view s);

// True when every character is White_Space (an empty text included).
bool is_blank(std::string_view s);

struct Decoded {
    char32_t cp;      // U+FFFD for an invalid sequence
    std::size_t len;  // bytes consumed, at least 1 unless at the end
};
// Decodes the character at byte `pos`; an invalid sequence yields U+FFFD and
// the length of its maximal invalid prefix (as lossy conversions do).
Decoded decode_at(std::string_view s, std::size_t pos);
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Strict UTF-16 (without its byte-order mark) to UTF-8; nullopt for an
// unpaired surrogate. A trailing odd byte is ignored.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool little_endian);

// Canonical composition (NFC).
std::string nfc(std::string_view utf8);

// ---- small text helpers ----
// White_Space characters off both ends.
std::string_view trim_white_space(std::string_view s);
// The parts with `by` between each two of them.
std::string join(const std::vector<std::string>& parts, std::string_view by);
// The non-empty pieces between the `by` characters.
std::vector<std::string> split(std::string_view s, char by);

}  // namespace kavri::text
