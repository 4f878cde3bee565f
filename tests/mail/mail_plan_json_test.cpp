/*
 * Checks parse_json by rendering each parsed value as compact text with show, and comparing that
 * text, or the error message, with an expected string in one table. The table covers object and
 * array shapes, repeated keys, the three-level container cap, integers, floats and special
 * numbers, string escapes, and every error message, also when it is raised inside a dropped
 * container. Two more tests show that a million nested brackets are read without recursion, and
 * that a repeated key in a long object keeps its first position while taking the later value.
 */
#include "mail/mail_plan_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kavri::mailplan {
namespace {

// A compact picture of a value, enough to tell the variants apart.
std::string show(const JsonValue& value) {
    // There is one overload per alternative of JsonValue::kind, and std::visit picks it from the
    // held type; the array and object overloads call show again for each element.
    struct Visitor {
        std::string operator()(const JsonValue::Null&) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(const JsonValue::Integer& i) const {
            // The sign is kept apart from the magnitude, so "-0" renders as "-int(0)". An integer
            // that does not fit 64 bits keeps only its sign, as in "-int(big)".
            if (!i.fits) return std::string(i.negative ? "-" : "") + "int(big)";
            return std::string(i.negative ? "-" : "") + "int(" + std::to_string(i.magnitude) + ")";
        }
        std::string operator()(double d) const {
            if (std::isnan(d)) return "float(nan)";
            if (std::isinf(d)) return d > 0 ? "float(inf)" : "float(-inf)";
            char buf[64];
            // %g keeps six significant digits and drops a trailing .0, so 1.0 shows as float(1)
            // and -4.9e-324 as float(-4.94066e-324).
            std::snprintf(buf, sizeof buf, "float(%g)", d);
            return buf;
        }
        // The string is shown as decoded, without re-escaping, so the expected texts hold the raw
        // bytes the escapes produce.
        std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
        std::string operator()(const JsonValue::Array& a) const {
            std::string out = "[";
            for (std::size_t i = 0; i < a.items.size(); ++i) out += (i ? "," : "") + show(a.items[i]);
            return out + "]";
        }
        std::string operator()(const JsonValue::Object& o) const {
            std::string out = "{";
            for (std::size_t i = 0; i < o.members.size(); ++i) {
                // Keys are printed bare and members in stored order. This lets the repeated-key
                // rows see a later value replace an earlier one in its first slot.
                out += (i ? "," : "") + o.members[i].key + ":" + show(o.members[i].value);
            }
            return out + "}";
        }
        // A container past the depth cap survives only as this marker, and its contents are gone.
        std::string operator()(const JsonValue::TooDeep&) const { return "deep"; }
    };
    return std::visit(Visitor{}, value.kind);
}

// Success and failure fold into one string. A rendered value never starts with "json: ", which
// every expected message does, so the two cannot be confused.
std::string read(std::string_view text) {
    auto value = parse_json(text);
    return value ? show(*value) : value.error();
}

TEST(MailPlanJson, ReadsValuesAndReportsEveryMessage) {
    struct Case {
        std::string text, want;
    };
    // 4300 digits is the longest integer literal accepted, and it reads as int(big). One more
    // digit gives the too-long message, with or without a minus sign.
    const std::string digits4300(4300, '7'), digits4301(4301, '7');
    // The message names the first problem found. For example, "01" reads 0 and then reports extra
    // data at top level, but inside an array the same input reports a missing ',' delimiter.
    const std::vector<Case> cases = {
        // shapes
        {"{}", "{}"},
        {" [ ] ", "[]"},
        {"\t{ \"a\" :\r\n1 , \"b\":[true,false,null]}\n", "{a:int(1),b:[true,false,null]}"},
        {R"({"a":1,"a":2,"b":3})", "{a:int(2),b:int(3)}"},
        {R"({"a":[1],"b":2,"a":{"c":3}})", "{a:{c:int(3)},b:int(2)}"},
        // depth: only three levels of containers are kept
        {R"([[["x"]]])", R"([[["x"]]])"},
        {R"([[[["x"]]]])", "[[[deep]]]"},
        {R"({"a":{"b":{"c":{"d":[1,{"e":null}]}}}})", "{a:{b:{c:deep}}}"},
        {R"([[[[ ], { }, [[]]]]])", "[[[deep,deep,deep]]]"},
        {R"([[[{"k" : [1, "s", {"x": true}], "j":{}}]]])", "[[[deep]]]"},
        // numbers
        {"0", "int(0)"},
        {"-0", "-int(0)"},
        {"18446744073709551615", "int(18446744073709551615)"},
        {"18446744073709551616", "int(big)"},
        {"-18446744073709551616", "-int(big)"},
        {digits4300, "int(big)"},
        {"1e5", "float(100000)"},
        {"1.0", "float(1)"},
        {"-2.5E-1", "float(-0.25)"},
        {"1E+2", "float(100)"},
        {"1e-400", "float(0)"},
        {"-4.9e-324", "float(-4.94066e-324)"},
        {"NaN", "float(nan)"},
        {"Infinity", "float(inf)"},
        {"-Infinity", "float(-inf)"},
        {"[NaN,-Infinity]", "[float(nan),float(-inf)]"},
        // strings and escapes
        {R"("a\"b\\c\/d")", R"("a"b\c/d")"},
        {R"("\b\f\n\r\t")", "\"\b\f\n\r\t\""},
        {R"("\u00e9\u00E9")", "\"\xC3\xA9\xC3\xA9\""},
        {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {R"("\ud83d")", "\"\xEF\xBF\xBD\""},
        {R"("\ud83dx")", "\"\xEF\xBF\xBDx\""},
        {R"("\ud83d\u0041")", "\"\xEF\xBF\xBD" "A\""},
        {R"("\ud83d\ud83d\ude00")", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
        {R"("\ude00")", "\"\xEF\xBF\xBD\""},
        {"\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
        {std::string("\"a\\u0000b\"", 10), std::string("\"a\0b\"", 5)},
        // every message
        {"", "json: expecting value"},
        {" \t\r\n", "json: expecting value"},
        {"{} x", "json: extra data"},
        {"{}{}", "json: extra data"},
        {"01", "json: extra data"},
        {"1.", "json: extra data"},
        {"1e", "json: extra data"},
        {"[1.]", "json: expecting ',' delimiter"},
        {"[1e+]", "json: expecting ',' delimiter"},
        {"[01]", "json: expecting ',' delimiter"},
        {"{a:1}", "json: expecting property name"},
        {R"({"a":1,})", "json: expecting property name"},
        {R"({"a" 1})", "json: expecting ':' delimiter"},
        {R"({"a")", "json: expecting ':' delimiter"},
        {R"({"a":1 "b":2})", "json: expecting ',' delimiter"},
        {R"({"a":1)", "json: expecting ',' delimiter"},
        {"[1 2]", "json: expecting ',' delimiter"},
        {"[1", "json: expecting ',' delimiter"},
        {"[1,]", "json: expecting value"},
        {"[", "json: expecting value"},
        {R"({"a":})", "json: expecting value"},
        {"nan", "json: expecting value"},
        {"+1", "json: expecting value"},
        {".5", "json: expecting value"},
        {"-", "json: expecting value"},
        {"-x", "json: expecting value"},
        {"tru", "json: expecting value"},
        {"nul", "json: expecting value"},
        {"Inf", "json: expecting value"},
        {"1e400", "json: bad number"},
        {"-1.5e99999", "json: bad number"},
        {digits4301, "json: integer literal too long"},
        {"-" + digits4301, "json: integer literal too long"},
        {"\"a\tb\"", "json: invalid control character"},
        {std::string("\"a\0b\"", 5), "json: invalid control character"},
        {R"("\x")", "json: invalid escape"},
        {R"("\U0041")", "json: invalid escape"},
        {R"("\u12")", "json: invalid \\uXXXX escape"},
        {R"("\u12g4")", "json: invalid \\uXXXX escape"},
        {R"("\ud83d\u12")", "json: invalid \\uXXXX escape"},
        {"\"abc", "json: unterminated string"},
        {"\"abc\\", "json: unterminated string"},
        {R"(["a)", "json: unterminated string"},
        // the same messages from inside a dropped container
        {"[[[[x]]]]", "json: expecting value"},
        {"[[[[1 2]]]]", "json: expecting ',' delimiter"},
        {"[[[[1]]]", "json: expecting ',' delimiter"},
        {"[[[[1}]]]", "json: expecting ',' delimiter"},
        {R"([[[{"a" 1}]]])", "json: expecting ':' delimiter"},
        {R"([[[{"a":1,}]]])", "json: expecting property name"},
        {R"([[[{1:2}]]])", "json: expecting property name"},
        {"[[[[\"\t\"]]]]", "json: invalid control character"},
        {"[[[[1e999]]]]", "json: bad number"},
        {"[[[[\"", "json: unterminated string"},
    };
    // Each failing row prints its input so the broken case can be found.
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.want) << "input: " << c.text;
}

TEST(MailPlanJson, DeepNestingNeedsNoStack) {
    // A million open brackets would exhaust the stack of a recursive reader.
    std::string deep(1'000'000, '[');
    deep += std::string(1'000'000, ']');
    // The outer three arrays survive, and all the remaining nesting collapses into a single deep
    // marker.
    EXPECT_EQ(read(deep), "[[[deep]]]");
    std::string unclosed(1'000'000, '{');
    // The error comes at the second brace, because a key string must begin there.
    EXPECT_EQ(read(unclosed), "json: expecting property name");
}

TEST(MailPlanJson, RepeatedKeysInLongObjectsKeepFirstPlace) {
    // Past the point where the object keeps a key index.
    std::string text = "{";
    // Builds twenty distinct keys, k0 to k19, with values 0 to 19. Each is followed by a comma so
    // that the repeats and "new" can come after.
    for (int i = 0; i < 20; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += R"("k3":"again","k19":"last","new":0})";
    auto value = parse_json(text);
    ASSERT_TRUE(value);
    const auto* object = value->as_object();
    ASSERT_NE(object, nullptr);
    // Twenty distinct keys plus "new" make 21 members; the two repeats replace values instead of
    // adding members.
    ASSERT_EQ(object->members.size(), 21u);
    // k3 keeps index 3 but now holds the later value.
    EXPECT_EQ(object->members[3].key, "k3");
    EXPECT_EQ(show(object->members[3].value), "\"again\"");
    EXPECT_EQ(show(object->members[19].value), "\"last\"");
    EXPECT_EQ(object->members[20].key, "new");
    // find sees the replaced value, and it returns nullptr for a key that never appeared.
    ASSERT_NE(object->find("k3"), nullptr);
    EXPECT_EQ(show(*object->find("k3")), "\"again\"");
    EXPECT_EQ(object->find("k20"), nullptr);
}

}  // namespace
}  // namespace kavri::mailplan
