// The small JSON reader behind the "mailsearch " line. The model's plan and
// the worker's copy of it are read here rather than by a general library,
// because the plan checks need what such libraries hide: whether an integer
// fitted in 64 bits, whether the literal had a fraction, the last value of a
// repeated key in the place of its first. Only three levels of containers
// are kept (the plan, a list in it, a list in that list); deeper ones are
// checked for syntax and dropped, so hostile nesting costs no stack.
// Every failure is one message beginning "json: ".
//
//   auto value = mailplan::parse_json(R"({"v":2,"from":["orla"]})");
//   if (!value) return value.error();                 // "json: expecting value", ...
//   if (const auto* object = value->as_object()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kavri::mailplan {

struct JsonValue {
    struct Null {
        bool operator==(const Null&) const = default;
    };
    struct Integer {
        bool negative = false;        // the literal began with "-"
        bool fits = true;             // the digits fit in 64 unsigned bits
        std::uint64_t magnitude = 0;  // meaningful only when `fits`
        bool operator==(const Integer&) const = default;
    };
    struct Array {
        std::vector<JsonValue> items;
    };
    struct Member;
    struct Object {
        std::vector<Member> members;  // in order of first appearance
        // Built once an object grows past a few members, so repeated keys in
        // a long object are found without a quadratic scan.
        std::unordered_map<std::string, std::size_t> index;

        const JsonValue* find(std::string_view key) const;
    };
    struct TooDeep {
        bool operator==(const TooDeep&) const = default;
    };

    using Kind = std::variant<Null, bool, Integer, double, std::string, Array, Object, TooDeep>;
    Kind kind;

    const Object* as_object() const { return std::get_if<Object>(&kind); }
    const Array* as_array() const { return std::get_if<Array>(&kind); }
    const std::string* as_string() const { return std::get_if<std::string>(&kind); }
    const Integer* as_integer() const { return std::get_if<Integer>(&kind); }
    const double* as_float() const { return std::get_if<double>(&kind); }
    const bool* as_bool() const { return std::get_if<bool>(&kind); }
    bool is_null() const { return std::holds_alternative<Null>(kind); }
};

struct JsonValue::Member {
    std::string key;
    JsonValue value;
};

using JsonResult = std::expected<JsonValue, std::string>;

// Containers at this depth or deeper are walked, not kept (the top-level
// value has depth 1).
inline constexpr int json_kept_depth = 3;
// Longest integer literal, in digits after the sign.
inline constexpr std::size_t json_max_integer_digits = 4300;

struct JsonReader {
    std::string_view text;
    std::size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }
    void skip_white_space();
};

// The whole text as one value; white space around it is allowed.
JsonResult parse_json(std::string_view text);

// The reader's steps, one per grammar rule.
JsonResult parse_json_value(JsonReader& reader, int depth);
// `"name"` and the ":" after it, with the white space around the colon.
std::expected<std::string, std::string> parse_json_key(JsonReader& reader);
JsonResult parse_json_scalar(JsonReader& reader);
// The string body after its opening quote, through the closing quote.
std::expected<std::string, std::string> parse_json_string(JsonReader& reader);

}  // namespace kavri::mailplan
