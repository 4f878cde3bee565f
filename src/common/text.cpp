/*
 * UTF-8 helpers built on ICU. decode_at reads one character with U8_NEXT and maps an ill-formed
 * sequence to U+FFFD with the length it consumed. Most of the scanning functions step through text
 * with it. Character classes come from ICU property lookups. Lower-casing and NFC convert to ICU's
 * UTF-16 strings and back, while the ASCII helpers change or compare single bytes.
 */
#include "common/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kavri::text {

std::string lower_full(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale applies no language-specific casing rules.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Only A-Z are folded; any other byte must match exactly, and texts of different length fail at
// once.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }
// Counts digits (Nd) as well as letter numbers such as Roman numerals (Nl) and other numbers such
// as fractions (No).
bool is_numeric(char32_t cp) {
    int8_t t = u_charType(static_cast<UChar32>(cp));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// The raw bytes of a run are gathered and lower-cased as a whole, so context-dependent rules such
// as final sigma see the full word. "Hello, WORLD 42" gives "hello", "world", "42". An invalid
// byte decodes to U+FFFD, which is not alphanumeric, so it separates words.
std::vector<std::string> lowered_words(std::string_view s) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        const std::size_t len = d.len == 0 ? 1 : d.len;
        if (is_alphanumeric(d.cp)) {
            current.append(s.substr(i, len));
        } else if (!current.empty()) {
            words.push_back(lower_full(current));
            current.clear();
        }
        i += len;
    }
    if (!current.empty()) words.push_back(lower_full(current));
    return words;
}

// An empty text has no character that fails, so it counts as blank.
bool is_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode_at(s, i);
        if (!is_white_space(d.cp)) return false;
        i += d.len ? d.len : 1;
    }
    return true;
}

// U8_NEXT advances `i` past what it read, so `i - pos` is the length. A negative code point means
// the bytes were ill-formed. A lone "\xC3" gives U+FFFD with length 1.
Decoded decode_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return {0, 0};
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    if (c < 0) return {U'\uFFFD', static_cast<std::size_t>(i) - pos};
    return {static_cast<char32_t>(c), static_cast<std::size_t>(i) - pos};
}

// Worked example: U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A decoded U+FFFD means an error only when the bytes are not the literal encoding EF BF BD, which
// is valid text.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        Decoded d = decode_at(s, i);
        if (d.cp == U'\uFFFD' && !(d.len == 3 && s.compare(i, 3, "\xEF\xBF\xBD") == 0)) return false;
        i += d.len;
    }
    return true;
}

// Each ill-formed run becomes one replacement character. A literal U+FFFD also decodes to U+FFFD
// and is written back as the same three bytes.
std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        Decoded d = decode_at(s, i);
        if (d.cp == U'\uFFFD') {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

// A high surrogate must be followed by a low one. D83D then DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600. A lone low surrogate fails, and the loop bound drops an odd final byte.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit_at = [&](std::size_t i) -> char32_t {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (char32_t(b1) << 8 | b0) : (char32_t(b0) << 8 | b1);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t unit = unit_at(i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The pair needs bytes i through i+3.
            if (i + 3 >= bytes.size()) return std::nullopt;
            char32_t low = unit_at(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

// If ICU reports a failure, the input comes back unchanged.
std::string nfc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    icu::UnicodeString r = n->normalize(u, status);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out;
    r.toUTF8String(out);
    return out;
}

// The first loop skips leading white space; the second remembers the end of the last other
// character. For example, "  a b \t" becomes "a b". Stepping at least one byte guarantees
// progress.
std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const Decoded d = decode_at(s, begin);
        if (!is_white_space(d.cp)) break;
        begin += std::max<std::size_t>(d.len, 1);
    }
    std::size_t end = begin;  // the end of the last character that is not white space
    for (std::size_t i = begin; i < s.size();) {
        const Decoded d = decode_at(s, i);
        i += std::max<std::size_t>(d.len, 1);
        if (!is_white_space(d.cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::string join(const std::vector<std::string>& parts, std::string_view by) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += by;
        out += parts[i];
    }
    return out;
}

// Empty pieces are skipped, so "a,,b," gives "a" and "b", and an empty text gives none. A missing
// separator counts as the text's end, and `start` then passes the size, which ends the loop.
std::vector<std::string> split(std::string_view s, char by) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find(by, start), s.size());
        if (end > start) out.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace kavri::text
