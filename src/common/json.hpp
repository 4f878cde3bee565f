// JSON: nlohmann's reader and writer behind a few non-throwing helpers.
// `Json` keeps object keys sorted (history events, plan lines);
// `OrderedJson` keeps them in insertion order (config.json, SearchResult).
//
//   Json ev = {{"event", "result"}, {"n", 3}};
//   std::string line = json::compact(ev);     // {"event":"result","n":3}
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kavri {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace json {

// One line, no spaces, keys in the object's own order (sorted for Json).
// Invalid UTF-8 in strings becomes U+FFFD instead of failing.
std::string compact(const Json& value);
std::string compact(const OrderedJson& value);

// Pretty form: `indent` spaces per level, no final line feed.
std::string pretty(const OrderedJson& value, int indent = 2);

// Appends one byte below 0x80 as the JSON library writes it inside a string:
// its short escapes, other control bytes as \u00xx in lower case, the rest
// as is. For writers that build a line by hand on a hot path.
inline void append_escaped_ascii(std::string& out, unsigned char c) {
    switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
    }
}

// Parses one JSON text; "json_invalid" on any syntax error.
Result<Json> parse(std::string_view text);
Result<OrderedJson> parse_ordered(std::string_view text);

}  // namespace json
}  // namespace kavri
