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

// Parses one JSON text; "json_invalid" on any syntax error.
Result<Json> parse(std::string_view text);
Result<OrderedJson> parse_ordered(std::string_view text);

}  // namespace json
}  // namespace kavri
