// Fuzzes the mail plan JSON reader: a text that reads must hold a tree of at
// most three kept levels with unique keys, and writing that tree out again
// must read back as the same tree; a text that fails must fail with one of
// the reader's own messages.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "mail/mail_plan_json.hpp"
#include "mail/mail_plan_writer.hpp"

namespace {

using namespace kavri;
using mailplan::JsonValue;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

// The JSON reader's own error messages; a failed parse must give exactly one of them.
constexpr std::array<std::string_view, 11> MESSAGES = {
    "json: extra data",          "json: expecting property name",   "json: expecting ':' delimiter",
    "json: expecting ',' delimiter", "json: expecting value",       "json: bad number",
    "json: integer literal too long", "json: invalid control character", "json: invalid escape",
    "json: invalid \\uXXXX escape", "json: unterminated string"};

// Set by check_tree when it meets a TooDeep node; read clears it before each walk.
bool has_too_deep = false;

// Walks the tree with the root at depth 1: arrays and objects may sit no deeper than
// json_kept_depth, and a TooDeep node must sit exactly one level below. With json_kept_depth 3,
// [[[[1]]]] keeps three arrays and holds TooDeep at depth 4.
void check_tree(const JsonValue& value, int depth) {
    if (const auto* array = value.as_array()) {
        check(depth <= mailplan::json_kept_depth);
        for (const auto& item : array->items) check_tree(item, depth + 1);
    } else if (const auto* object = value.as_object()) {
        check(depth <= mailplan::json_kept_depth);
        for (std::size_t i = 0; i < object->members.size(); ++i) {
            // Pairwise, so no key may repeat within an object, and find must return the member's
            // own value.
            for (std::size_t j = i + 1; j < object->members.size(); ++j) {
                check(object->members[i].key != object->members[j].key);
            }
            check(object->find(object->members[i].key) == &object->members[i].value);
            check_tree(object->members[i].value, depth + 1);
        }
    } else if (std::holds_alternative<JsonValue::TooDeep>(value.kind)) {
        check(depth == mailplan::json_kept_depth + 1);
        has_too_deep = true;
    } else if (const auto* integer = value.as_integer()) {
        // An integer that does not fit must carry magnitude 0.
        check(integer->fits || integer->magnitude == 0);
    }
}

// Writes a tree back as JSON text with no whitespace, for the round trip in read.
void write(std::string& out, const JsonValue& value) {
    if (value.is_null()) {
        out += "null";
    } else if (const bool* b = value.as_bool()) {
        out += *b ? "true" : "false";
    } else if (const auto* integer = value.as_integer()) {
        if (integer->negative) out += '-';
        // A non-fitting integer has no magnitude to print, so an over-long literal stands for it;
        // rereading must again give fits false with the same sign for same to hold.
        out += integer->fits ? std::to_string(integer->magnitude) : "99999999999999999999";
    } else if (const double* d = value.as_float()) {
        // NaN and the infinities are written as bare words, so the round trip requires the reader
        // to accept them.
        if (std::isnan(*d)) {
            out += "NaN";
        } else if (std::isinf(*d)) {
            out += *d > 0 ? "Infinity" : "-Infinity";
        } else {
            char buf[40];
            // Seventeen digits after the point give eighteen significant digits, more than a
            // double needs to read back bit for bit; %e also keeps the sign of negative zero.
            std::snprintf(buf, sizeof buf, "%.17e", *d);
            out += buf;
        }
    } else if (const auto* text = value.as_string()) {
        mailplan::write_json_string(out, *text);
    } else if (const auto* array = value.as_array()) {
        out += '[';
        for (std::size_t i = 0; i < array->items.size(); ++i) {
            if (i) out += ',';
            write(out, array->items[i]);
        }
        out += ']';
    } else if (const auto* object = value.as_object()) {
        out += '{';
        for (std::size_t i = 0; i < object->members.size(); ++i) {
            if (i) out += ',';
            mailplan::write_json_string(out, object->members[i].key);
            out += ':';
            write(out, object->members[i].value);
        }
        out += '}';
    }
}

// Kinds must match by variant index first, so each as_ call on b below finds the same alternative
// as on a.
bool same(const JsonValue& a, const JsonValue& b) {
    if (a.kind.index() != b.kind.index()) return false;
    if (const double* x = a.as_float()) {
        const double y = *b.as_float();
        // Floats compare by bytes, so 0.0 and -0.0 differ, while any two NaNs count as equal
        // whatever their bits.
        return (std::isnan(*x) && std::isnan(y)) || std::memcmp(x, &y, sizeof y) == 0;
    }
    if (const auto* x = a.as_integer()) return *x == *b.as_integer();
    if (const auto* x = a.as_array()) {
        const auto* y = b.as_array();
        if (x->items.size() != y->items.size()) return false;
        for (std::size_t i = 0; i < x->items.size(); ++i) {
            if (!same(x->items[i], y->items[i])) return false;
        }
        return true;
    }
    if (const auto* x = a.as_object()) {
        const auto* y = b.as_object();
        if (x->members.size() != y->members.size()) return false;
        for (std::size_t i = 0; i < x->members.size(); ++i) {
            if (x->members[i].key != y->members[i].key || !same(x->members[i].value, y->members[i].value)) return false;
        }
        return true;
    }
    if (const auto* x = a.as_string()) return *x == *b.as_string();
    if (const bool* x = a.as_bool()) return *x == *b.as_bool();
    return true;  // null, too deep
}

void read(std::string_view text) {
    auto value = mailplan::parse_json(text);
    if (!value) {
        bool known = false;
        for (auto m : MESSAGES) known = known || value.error() == m;
        check(known);
        return;
    }
    has_too_deep = false;
    check_tree(*value, 1);
    if (has_too_deep) return;  // dropped content cannot be written back
    std::string again;
    write(again, *value);
    auto reread = mailplan::parse_json(again);
    check(reread.has_value());
    check(same(*value, *reread));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    read(input);
    // Brackets put every value one level deeper, so it meets the depth cut one level sooner, and a
    // list such as 1,2 becomes a valid array.
    read("[" + std::string(input) + "]");
    return 0;
}
