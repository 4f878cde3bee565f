/*
 * Thin wrappers that turn nlohmann's dump and parse into the program's non-throwing forms: writers
 * replace invalid UTF-8 and keep other text as is, and readers report a syntax error as the
 * "json_invalid" slug.
 */
#include "common/json.hpp"

namespace kavri::json {

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string pretty(const OrderedJson& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Json> parse(std::string_view text) {
    // No callback and false for exceptions make a syntax error yield a discarded value instead of
    // a throw.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return fail("json_invalid");
    return value;
}

Result<OrderedJson> parse_ordered(std::string_view text) {
    OrderedJson value = OrderedJson::parse(text, nullptr, false);
    if (value.is_discarded()) return fail("json_invalid");
    return value;
}

}  // namespace kavri::json
