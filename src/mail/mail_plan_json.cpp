/*
 * Reads plan JSON into JsonValue trees with a hand-written recursive reader. parse_json drives
 * parse_json_value, which sends objects and arrays to parse_object and parse_array and everything
 * else to parse_json_scalar; all of them advance one shared JsonReader position. Containers nested
 * past json_kept_depth are checked by walk_too_deep without recursion and kept only as a TooDeep
 * marker. Each error is a short "json: " message returned at the first problem. Besides standard
 * JSON the reader accepts NaN, Infinity and -Infinity, and a repeated key keeps one member holding
 * the last value.
 */
#include "mail/mail_plan_json.hpp"

#include "common/text.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kavri::mailplan {
namespace {

using Failure = std::unexpected<std::string>;

// Wraps a fixed message as an error result for the std::expected returns below.
Failure failure(std::string_view message) { return Failure(std::string(message)); }

// Past this many members an object keeps a key index.
constexpr std::size_t kIndexAfter = 8;

// Only the four white space bytes JSON allows between tokens.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not a hex digit; read_hex4 checks for it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


// The four hex digits after "\u" at `at`; -1 when they are not all there.
long read_hex4(std::string_view text, std::size_t at) {
    // Too few bytes left counts the same as a bad digit.
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int digit = hex_value(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Compares the exact bytes at the position. substr clips at the end of the text, so a cut-off word
// simply fails to match, and on a mismatch the position stays put.
bool take_word(JsonReader& reader, std::string_view word) {
    if (reader.text.substr(reader.pos, word.size()) != word) return false;
    reader.pos += word.size();
    return true;
}

// Finds the extent of the number first, then converts it. A leading zero ends the integer part, so
// "012" reads as 0 and leaves "12", which parse_json refuses as extra data. A dot or exponent
// counts only when a digit follows, so "1." reads as 1 and stops before the dot.
JsonResult parse_number(JsonReader& reader) {
    const std::size_t start = reader.pos;
    const std::string_view text = reader.text;
    std::size_t pos = start;
    bool negative = false;
    if (pos < text.size() && text[pos] == '-') {
        negative = true;
        ++pos;
    }
    if (pos >= text.size() || !is_digit(text[pos])) return failure("json: expecting value");
    const std::size_t digits_start = pos;
    if (text[pos] == '0') {
        ++pos;  // a leading zero ends the integer part
    } else {
        while (pos < text.size() && is_digit(text[pos])) ++pos;
    }
    const std::size_t digits_end = pos;
    bool is_float = false;
    if (pos + 1 < text.size() && text[pos] == '.' && is_digit(text[pos + 1])) {
        is_float = true;
        pos += 2;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::size_t exp = pos + 1;
        if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) ++exp;
        if (exp < text.size() && is_digit(text[exp])) {
            is_float = true;
            pos = exp;
            while (pos < text.size() && is_digit(text[pos])) ++pos;
        }
    }
    reader.pos = pos;
    if (is_float) {
        // Read in the C locale whatever the process's is. A value beyond the
        // range of a double cannot be converted; one too small to tell from
        // zero rounds, as any reader does.
        static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        const std::string literal(text.substr(start, pos - start));
        char* end = nullptr;
        // Falls back to strtod in the process's locale only when the C locale could not be made.
        const double value = c_locale ? ::strtod_l(literal.c_str(), &end, c_locale) : std::strtod(literal.c_str(), &end);
        if (end != literal.c_str() + literal.size() || std::isinf(value)) return failure("json: bad number");
        return JsonValue{value};
    }
    // Integers are kept as a sign plus a magnitude. A literal past json_max_integer_digits is
    // refused outright; within that limit, a magnitude that would overflow 64 bits sets fits to
    // false and zeroes the magnitude.
    if (digits_end - digits_start > json_max_integer_digits) return failure("json: integer literal too long");
    JsonValue::Integer integer{.negative = negative, .fits = true, .magnitude = 0};
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = digits_start; i < digits_end; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests for overflow without overflowing: m*10+d exceeds max exactly when m > (max-d)/10.
        // With max 18446744073709551615 and d 6, m 1844674407370955161 overflows, while with d 5
        // it reaches max.
        if (integer.magnitude > (max - digit) / 10) {
            integer.fits = false;
            integer.magnitude = 0;
            break;
        }
        integer.magnitude = integer.magnitude * 10 + digit;
    }
    return JsonValue{integer};
}

// A container nested past the kept depth: its syntax is checked with an
// explicit stack of expected closers, its content dropped.
JsonResult walk_too_deep(JsonReader& reader) {
    // Each open container pushes its closer, and an empty one closes at once. An object's key and
    // colon are read right after its opener or a comma, so the loop always resumes on a value's
    // first byte. When the stack empties, the outermost skipped container is complete and a
    // TooDeep marker stands for it.
    std::vector<char> closers;
    for (;;) {
        // Here the reader stands on an element's first byte.
        const char c = reader.at_end() ? '\0' : reader.peek();
        if (c == '[' || c == '{') {
            const char closer = c == '[' ? ']' : '}';
            ++reader.pos;
            reader.skip_white_space();
            if (!reader.at_end() && reader.peek() == closer) {
                ++reader.pos;
            } else {
                closers.push_back(closer);
                if (c == '{') {
                    if (auto key = parse_json_key(reader); !key) return Failure(key.error());
                }
                continue;
            }
        } else {
            if (auto scalar = parse_json_scalar(reader); !scalar) return scalar;
        }
        // After an element: close as many containers as end here.
        for (;;) {
            if (closers.empty()) return JsonValue{JsonValue::TooDeep{}};
            reader.skip_white_space();
            if (reader.at_end()) return failure("json: expecting ',' delimiter");
            const char next = reader.peek();
            if (next == ',') {
                ++reader.pos;
                reader.skip_white_space();
                if (closers.back() == '}') {
                    if (auto key = parse_json_key(reader); !key) return Failure(key.error());
                }
                break;
            }
            // A closer that does not match the innermost open container, such as ']' inside '{',
            // fails with the delimiter message.
            if (next != closers.back()) return failure("json: expecting ',' delimiter");
            ++reader.pos;
            closers.pop_back();
        }
    }
}

// What follows a member of an object or an item of an array: a comma (and
// the next one), the container's closing bracket, or anything else.
enum class After { Next, Closed, Bad };

// On a comma it leaves the reader past the comma and its white space, ready for the next key or
// item. A trailing comma then fails in the next read, since no key or value follows.
After after_member(JsonReader& reader, char close) {
    reader.skip_white_space();
    if (reader.at_end()) return After::Bad;
    if (reader.peek() == ',') {
        ++reader.pos;
        reader.skip_white_space();
        return After::Next;
    }
    if (reader.peek() == close) {
        ++reader.pos;
        return After::Closed;
    }
    return After::Bad;
}

// Finds keys by linear scan until the object holds kIndexAfter members. When a ninth distinct key
// arrives, the index is built for all earlier members and is kept up to date from then on.
JsonResult parse_object(JsonReader& reader, int depth) {
    ++reader.pos;  // "{"
    reader.skip_white_space();
    JsonValue::Object object;
    if (!reader.at_end() && reader.peek() == '}') {
        ++reader.pos;
        return JsonValue{std::move(object)};
    }
    for (;;) {
        auto key = parse_json_key(reader);
        if (!key) return Failure(key.error());
        auto value = parse_json_value(reader, depth + 1);
        if (!value) return value;
        // found stays equal to the member count when the key is new.
        std::size_t found = object.members.size();
        if (!object.index.empty()) {
            if (auto it = object.index.find(*key); it != object.index.end()) found = it->second;
        } else {
            for (std::size_t i = 0; i < object.members.size(); ++i) {
                if (object.members[i].key == *key) {
                    found = i;
                    break;
                }
            }
        }
        if (found < object.members.size()) {
            object.members[found].value = std::move(*value);  // the last value wins, in the first place
        } else {
            if (!object.index.empty() || object.members.size() == kIndexAfter) {
                if (object.index.empty()) {
                    for (std::size_t i = 0; i < object.members.size(); ++i) object.index.emplace(object.members[i].key, i);
                }
                object.index.emplace(*key, object.members.size());
            }
            object.members.push_back({std::move(*key), std::move(*value)});
        }
        switch (after_member(reader, '}')) {
            case After::Next: continue;
            case After::Closed: return JsonValue{std::move(object)};
            case After::Bad: return failure("json: expecting ',' delimiter");
        }
    }
}

// Items are read at depth+1, so array nesting counts toward json_kept_depth just as object nesting
// does.
JsonResult parse_array(JsonReader& reader, int depth) {
    ++reader.pos;  // "["
    reader.skip_white_space();
    JsonValue::Array array;
    if (!reader.at_end() && reader.peek() == ']') {
        ++reader.pos;
        return JsonValue{std::move(array)};
    }
    for (;;) {
        auto value = parse_json_value(reader, depth + 1);
        if (!value) return value;
        array.items.push_back(std::move(*value));
        switch (after_member(reader, ']')) {
            case After::Next: continue;
            case After::Closed: return JsonValue{std::move(array)};
            case After::Bad: return failure("json: expecting ',' delimiter");
        }
    }
}

}  // namespace

// Uses the index once it exists, building a std::string from the key for the lookup. Otherwise it
// returns the first match of a linear scan, which is the only one, since parse_object merges
// repeated keys.
const JsonValue* JsonValue::Object::find(std::string_view key) const {
    if (!index.empty()) {
        auto it = index.find(std::string(key));
        return it == index.end() ? nullptr : &members[it->second].value;
    }
    for (const auto& member : members) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

void JsonReader::skip_white_space() {
    while (pos < text.size() && is_white(text[pos])) ++pos;
}

// The top value is at depth 1. White space around it is allowed, and anything else left after it
// is "extra data".
JsonResult parse_json(std::string_view text) {
    JsonReader reader{text, 0};
    reader.skip_white_space();
    auto value = parse_json_value(reader, 1);
    if (!value) return value;
    reader.skip_white_space();
    if (!reader.at_end()) return failure("json: extra data");
    return value;
}

// At the end of input it still goes to parse_json_scalar, so the error reads "expecting value".
JsonResult parse_json_value(JsonReader& reader, int depth) {
    if (reader.at_end()) return parse_json_scalar(reader);
    const char c = reader.peek();
    if (c == '{' || c == '[') {
        // Past json_kept_depth a container is syntax-checked and its content dropped.
        if (depth > json_kept_depth) return walk_too_deep(reader);
        return c == '{' ? parse_object(reader, depth) : parse_array(reader, depth);
    }
    return parse_json_scalar(reader);
}

// Expects a quoted key and then a colon, and leaves the reader on the first byte of the value.
std::expected<std::string, std::string> parse_json_key(JsonReader& reader) {
    if (reader.at_end() || reader.peek() != '"') return failure("json: expecting property name");
    ++reader.pos;
    auto key = parse_json_string(reader);
    if (!key) return key;
    reader.skip_white_space();
    if (reader.at_end() || reader.peek() != ':') return failure("json: expecting ':' delimiter");
    ++reader.pos;
    reader.skip_white_space();
    return key;
}

// NaN and the infinities are accepted as extra literals. A '-' not followed by "Infinity" goes to
// parse_number, which refuses it when no digit follows.
JsonResult parse_json_scalar(JsonReader& reader) {
    if (reader.at_end()) return failure("json: expecting value");
    switch (reader.peek()) {
        case '"': {
            ++reader.pos;
            auto text = parse_json_string(reader);
            if (!text) return Failure(text.error());
            return JsonValue{std::move(*text)};
        }
        case 'n':
            if (take_word(reader, "null")) return JsonValue{JsonValue::Null{}};
            break;
        case 't':
            if (take_word(reader, "true")) return JsonValue{true};
            break;
        case 'f':
            if (take_word(reader, "false")) return JsonValue{false};
            break;
        case 'N':
            if (take_word(reader, "NaN")) return JsonValue{std::numeric_limits<double>::quiet_NaN()};
            break;
        case 'I':
            if (take_word(reader, "Infinity")) return JsonValue{std::numeric_limits<double>::infinity()};
            break;
        case '-':
            if (reader.text.substr(reader.pos + 1, 8) == "Infinity") {
                reader.pos += 9;
                return JsonValue{-std::numeric_limits<double>::infinity()};
            }
            return parse_number(reader);
        default:
            if (is_digit(reader.peek())) return parse_number(reader);
            break;
    }
    return failure("json: expecting value");
}

// Called with the position just past the opening quote. Plain runs are copied with one append
// each, stopping only at a quote, a backslash or a byte below 0x20; bytes of 0x80 and above are
// copied as they are.
std::expected<std::string, std::string> parse_json_string(JsonReader& reader) {
    const std::string_view text = reader.text;
    std::string out;
    std::size_t pos = reader.pos;
    for (;;) {
        // Copy the plain run up to the next quote, backslash or control byte.
        std::size_t run = pos;
        while (run < text.size()) {
            const auto b = static_cast<unsigned char>(text[run]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++run;
        }
        out.append(text.data() + pos, run - pos);
        pos = run;
        if (pos >= text.size()) return failure("json: unterminated string");
        const char c = text[pos];
        if (c == '"') {
            reader.pos = pos + 1;
            return out;
        }
        if (c != '\\') return failure("json: invalid control character");
        if (pos + 1 >= text.size()) return failure("json: unterminated string");
        const char escape = text[pos + 1];
        pos += 2;
        switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const long unit = read_hex4(text, pos);
                if (unit < 0) return failure("json: invalid \\uXXXX escape");
                pos += 4;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // A high surrogate pairs only with an escaped low one right
                    // after it; otherwise it stands for U+FFFD and whatever
                    // follows is read on its own.
                    if (text.substr(pos, 2) == "\\u") {
                        const long low = read_hex4(text, pos + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                                 (static_cast<char32_t>(low) - 0xDC00));
                            pos += 6;
                            break;
                        }
                    }
                    text::append_utf8(out, U'\uFFFD');
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    text::append_utf8(out, U'\uFFFD');
                } else {
                    text::append_utf8(out, static_cast<char32_t>(unit));
                }
                break;
            }
            default:
                // Any other escaped byte, such as \x, fails.
                return failure("json: invalid escape");
        }
    }
}

}  // namespace kavri::mailplan
