/*
 * Tests the parser that turns a "docsearch {json}" command line into a search plan. The checks
 * cover the error slug each bad line yields, the defaults a minimal plan gets, how requested file
 * types are normalised and widened, and how a time window becomes days. The outcome helper reduces
 * a parse to "ok" or its slug, so a long table of lines can be checked in one loop. types_of
 * renders a plan's type lists as one string, and terms builds term arrays of a chosen length. The
 * time-filter helpers and the command-prefix test are checked directly at the end.
 */
#include "plan/document_plan.hpp"

#include <gtest/gtest.h>

namespace kavri::document_plan {
namespace {

// Any successful parse becomes "ok" whatever the plan holds, so these cases test only acceptance
// and the slug of the first failure.
std::string outcome(std::string_view line) {
    auto plan = parse_plan(line);
    return plan ? "ok" : plan.error();
}

// Callers pass only the JSON, and the "docsearch " prefix is added here. The result is the
// readable types joined by commas, then " |", then each unread type after a space. For example,
// types ["doc"] gives " | doc". An error comes back inside angle brackets so it can never look
// like a type list.
std::string types_of(std::string_view json) {
    auto plan = parse_plan("docsearch " + std::string(json));
    if (!plan) return "<" + plan.error() + ">";
    std::string out;
    for (const auto& t : plan->types) out += (out.empty() ? "" : ",") + t;
    out += " |";
    for (const auto& t : plan->unread_types) out += " " + t;
    return out;
}

// Builds a JSON array of n copies of one term; terms(3) gives ["x","x","x"]. The table uses it to
// sit on either side of the term-count limit, where 12 passes and 13 fails.
std::string terms(std::size_t n, std::string_view term = "x") {
    std::string out = "[";
    // Only the first item goes without a leading comma.
    for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + std::string(term) + "\"";
    return out + "]";
}

TEST(ParsePlan, SlugPerLine) {
    using namespace std::string_literals;
    struct Case {
        std::string line, want;
    };
    // t160 is 160 one-byte characters and is accepted. t161_bytes has 81 characters (80 two-byte
    // UTF-8 sequences plus "a") but 161 bytes, and it is rejected. So the term length limit counts
    // bytes, not characters.
    std::string t160(160, 'a'), t161_bytes;
    for (int i = 0; i < 80; ++i) t161_bytes += "\xC3\xA9";  // 80 characters, 160 bytes
    t161_bytes += "a";
    // Rules the table fixes: "docsearch" must be lower case and followed by one space, and a
    // newline or CR anywhere is a format error. v values of 0 and 4 fail bounds, while 256, -1 and
    // 1.0 fail the reader. limit runs from 1 to 500, and concepts need v 2. Seventeen distinct
    // types fail, but twenty entries with only three distinct values pass. A "written" block is
    // refused unless credential is true. credential alone counts as content, while exclude alone
    // does not.
    std::vector<Case> cases = {
        {"docsearch {}", "document_content_required"},
        {R"(docsearch {"any":["invoice"]})", "ok"},
        {R"(docsearch{"any":["invoice"]})", "document_plan_format"},
        {R"(docsearch {"any":["invoice"]})" "\n", "document_plan_format"},
        {R"(docsearch {"any":["in)" "\r" R"(voice"]})", "document_plan_format"},
        {R"(Docsearch {"any":["invoice"]})", "document_plan_format"},
        {"docsear", "document_plan_format"},
        // reader failures
        {R"(docsearch {"any":["a"],"colour":1})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"any":["b"]})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"v":1.0})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"v":256})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"v":-1})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"limit":-1})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"limit":5.5})", "document_plan_schema"},
        {R"(docsearch {"any":"a"})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"scope":null})", "document_plan_schema"},
        {R"(docsearch {"any":["a"]} {})", "document_plan_schema"},
        {R"(docsearch {"any":["a"]},)", "document_plan_schema"},
        // The JSON reader stops at a NUL byte; whatever follows is trailing text.
        {R"(docsearch {"any":["x"]})" "\0junk"s, "document_plan_schema"},
        {R"(docsearch {"any":["x"]})" "\0"s, "document_plan_schema"},
        {R"(docsearch {"any":["x"]}   )" "\0"s, "document_plan_schema"},
        {R"(docsearch {"any":["x)" "\0" R"("]})"s, "document_plan_schema"},
        {R"(docsearch ["a"])", "document_plan_schema"},
        {R"(docsearch {"Any":["a"]})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"order":"oldest"})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"credential":1})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"time":{"within_days":3}})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"time":{"field":"accessed","within_days":3}})", "document_plan_schema"},
        {R"(docsearch {"any":["a"],"time":{"field":"modified","within_days":3,"within_days":4}})",
         "document_plan_schema"},
        {R"(docsearch {"v":2,"concepts":[["a"]],"also":[{"for":[0]}]})", "document_plan_schema"},
        {R"(docsearch {"v":2,"concepts":[["a"]],"also":[{"for":[0],"ways":["b"],"why":1}]})",
         "document_plan_schema"},
        {R"(docsearch {"credential":true,"written":{"all":["a"],"all":["b"]}})", "document_plan_schema"},
        // bounds
        {R"(docsearch {"any":["a"],"v":0})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"v":4})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"limit":0})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"limit":501})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"limit":500})", "ok"},
        {R"(docsearch {"v":1,"concepts":[["budget"]]})", "document_plan_bounds"},
        {R"(docsearch {"v":2,"concepts":[["budget"]]})", "ok"},
        {R"(docsearch {"any":["a"],"scope":".."})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"scope":"a/../../b"})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"scope":"/etc"})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"scope":"~/x"})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"scope":"a\\b"})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"scope":"a\nb"})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"scope":""})", "document_plan_bounds"},
        {R"(docsearch {"any":["a"],"scope":"./Documents//Work/"})", "ok"},
        // formats
        {R"(docsearch {"any":["a"],"types":[]})", "document_format_unsupported"},
        {R"(docsearch {"any":["a"],"types":["tar.gz"]})", "document_format_unsupported"},
        {R"(docsearch {"any":["a"],"types":[""]})", "document_format_unsupported"},
        {R"(docsearch {"any":["a"],"types":["."]})", "document_format_unsupported"},
        {R"(docsearch {"any":["a"],"types":["abcdefghijk"]})", "document_format_unsupported"},
        {R"(docsearch {"any":["a"],"types":["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q"]})",
         "document_format_unsupported"},
        {R"(docsearch {"any":["a"],"types":["a","b","c","a","b","c","a","b","c","a","b","c","a","b","c","a","b","c","a","b"]})",
         "ok"},
        // exclusions
        {R"(docsearch {"any":["a"],"exclude_paths":["."]})", "document_exclusion_invalid"},
        {R"(docsearch {"any":["a"],"exclude_paths":["../x"]})", "document_exclusion_invalid"},
        {R"(docsearch {"any":["a"],"exclude_paths":["Archive","./old/"]})", "ok"},
        // terms
        {R"(docsearch {"all":)" + terms(13) + "}", "document_terms_invalid"},
        {R"(docsearch {"all":)" + terms(12) + "}", "ok"},
        {R"(docsearch {"all":[" \u00a0 "]})", "document_terms_invalid"},
        {R"(docsearch {"all":[")" + t160 + "\"]}", "ok"},
        {R"(docsearch {"all":[")" + t161_bytes + "\"]}", "document_terms_invalid"},
        {R"(docsearch {"all":["a\tb"]})", "document_terms_invalid"},
        {R"(docsearch {"all":["a\nb"]})", "document_terms_invalid"},
        {R"(docsearch {"any":["a"],"exclude":["\u0085"]})", "document_terms_invalid"},
        {R"(docsearch {"any":["a"],"written":{"all":["a"]}})", "document_terms_invalid"},
        {R"(docsearch {"credential":true,"written":{"all":[],"any":[]}})", "document_terms_invalid"},
        {R"(docsearch {"credential":true,"written":{"any":["gmail password"]}})", "ok"},
        {R"(docsearch {"credential":true,"written":null})", "ok"},
        // concepts
        {R"(docsearch {"v":2,"concepts":[["a","b","c","d","e","f","g","h","i"]]})", "document_concepts_invalid"},
        {R"(docsearch {"v":2,"concepts":[[]]})", "document_concepts_invalid"},
        {R"(docsearch {"v":2,"concepts":[["--!"]]})", "document_concepts_invalid"},
        {R"(docsearch {"v":2,"concepts":[["a"],["b"]],"parts":[[2]]})", "document_concepts_invalid"},
        {R"(docsearch {"v":2,"concepts":[["a"],["b"]],"parts":[[0,1]]})", "ok"},
        {R"(docsearch {"v":2,"concepts":[["a"],["b"]],"parts":[[]]})", "document_concepts_invalid"},
        {R"(docsearch {"v":2,"concepts":[["a"]],"also":[{"for":[0],"ways":[]}]})", "document_concepts_invalid"},
        {R"(docsearch {"v":2,"concepts":[["a"]],"also":[{"for":[1],"ways":["b"]}]})", "document_concepts_invalid"},
        {R"(docsearch {"v":2,"concepts":[["a"]],"also":[{"for":[0],"ways":["b"]}]})", "ok"},
        {R"(docsearch {"credential":true,"written":{"concepts":[["!!"]]}})", "document_concepts_invalid"},
        // content
        {R"(docsearch {"exclude":["draft"]})", "document_content_required"},
        {R"(docsearch {"credential":true})", "ok"},
        // time
        {R"(docsearch {"any":["a"],"time":{"field":"modified"}})", "document_time_invalid"},
        {R"(docsearch {"any":["a"],"time":{"field":"modified","within_days":1,"within_hours":2}})",
         "document_time_invalid"},
        {R"(docsearch {"any":["a"],"time":{"field":"created","within_days":36500}})", "ok"},
        {R"(docsearch {"any":["a"],"time":{"field":"created","within_days":36501}})", "document_time_invalid"},
        {R"(docsearch {"any":["a"],"time":{"field":"created","within_ms":59400}})", "document_time_invalid"},
        {R"(docsearch {"any":["a"],"time":{"field":"created","within_days":null,"within_hours":1}})", "ok"},
        {R"(docsearch {"any":["a"],"time":null})", "ok"},
    };
    // The line is streamed into the failure message because every case runs inside this one test.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.line), c.want) << c.line;
}

// The scope alone is too long, yet the whole line is exactly 4096 bytes, counting "docsearch ".
// That line gets past the length check and fails only on bounds. One more byte fails as a format
// error, so the length limit applies to the whole line before any JSON is read.
TEST(ParsePlan, LineLengthCountsThePrefix) {
    std::string base = R"(docsearch {"any":["a"],"scope":")";
    std::string tail = R"("})";
    // Sized so that base, scope and tail add up to exactly 4096 bytes.
    std::string scope(4096 - base.size() - tail.size(), 'a');  // too long a scope, but the line fits
    EXPECT_EQ(outcome(base + scope + tail), "document_plan_bounds");
    EXPECT_EQ(outcome(base + scope + "a" + tail), "document_plan_format");
}

// Fields left out of the JSON get these values: v 1, scope ".", limit 50, relevance order, no
// credential, no best_fit and no time filter.
TEST(ParsePlan, DefaultsOfAMinimalPlan) {
    auto plan = parse_plan(R"(docsearch {"any":["invoice"]})");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->v, 1);
    EXPECT_EQ(plan->scope, ".");
    EXPECT_EQ(plan->limit, 50u);
    EXPECT_EQ(plan->order, PlanOrder::relevance);
    EXPECT_FALSE(plan->credential);
    EXPECT_FALSE(plan->best_fit);
    EXPECT_FALSE(plan->time);
    // With no "types" key, the readable default list is used and nothing is unread.
    EXPECT_EQ(types_of(R"({"any":["invoice"]})"), "txt,md,docx,pdf,xlsx,xlsm,csv,tsv,pptx |");
}

// A leading dot and letter case are dropped, and duplicates merge into one entry. A request for
// text-like types such as txt, md and docx widens to the full default list, with the requested
// ones first. "env" alone stays alone. Types the plan cannot read (mp3, doc, ppt) go after the
// bar, and "Keynote" is listed there as "key". When ppt is asked for, pptx is added to the
// readable list.
TEST(ParsePlan, TypeNormalisationAndWidening) {
    EXPECT_EQ(types_of(R"({"any":["a"],"types":[".PDF","pdf","Pdf"]})"), "pdf |");
    EXPECT_EQ(types_of(R"({"any":["a"],"types":["txt","md","docx","env"]})"),
              "txt,md,docx,env,pdf,xlsx,xlsm,csv,tsv,pptx |");
    EXPECT_EQ(types_of(R"({"any":["a"],"types":["txt","md","docx"]})"), "txt,md,docx,pdf,xlsx,xlsm,csv,tsv,pptx |");
    EXPECT_EQ(types_of(R"({"any":["a"],"types":["mp3"]})"), "txt,md,docx,pdf,xlsx,xlsm,csv,tsv,pptx | mp3");
    EXPECT_EQ(types_of(R"({"any":["a"],"types":["doc"]})"), " | doc");
    EXPECT_EQ(types_of(R"({"any":["a"],"types":["Keynote"]})"), " | key");
    EXPECT_EQ(types_of(R"({"any":["a"],"types":["ppt"]})"), "pptx | ppt");
    EXPECT_EQ(types_of(R"({"any":["a"],"types":["pdf","doc","DOC"]})"), "pdf | doc");
    EXPECT_EQ(types_of(R"({"any":["a"],"types":["env"]})"), "env |");
}

// Whatever unit the window is given in, only within_days should be left after parsing.
TEST(ParsePlan, TimeWindowBecomesDays) {
    auto days_of = [](std::string_view time) {
        auto plan = parse_plan(R"(docsearch {"any":["a"],"time":)" + std::string(time) + "}");
        EXPECT_TRUE(plan) << time;
        // Checks that the hours and ms fields were cleared once the window was converted to days.
        EXPECT_TRUE(plan && plan->time && !plan->time->within_hours && !plan->time->within_ms);
        // -1 marks a missing day value, so a failed parse gives a visible mismatch instead of a
        // crash.
        return plan && plan->time && plan->time->within_days ? *plan->time->within_days : -1.0;
    };
    // 59500 ms rounds to 60 whole seconds before the conversion, so the result is 60/86400 days
    // and not 59.5/86400.
    EXPECT_DOUBLE_EQ(days_of(R"({"field":"modified","within_ms":59500})"), 60.0 / 86400.0);
    EXPECT_DOUBLE_EQ(days_of(R"({"field":"modified","within_hours":1})"), 3600.0 / 86400.0);
    EXPECT_DOUBLE_EQ(days_of(R"({"field":"created","within_days":0.5})"), 0.5);
    auto plan = parse_plan(R"(docsearch {"any":["a"],"time":{"field":"created","within_days":2}})");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->time->field, TimeField::created);
}

// Builds a filter with only the three window fields set. The field kind keeps its default unless a
// test sets it.
TimeFilter window(std::optional<double> days, std::optional<double> hours, std::optional<double> ms) {
    TimeFilter t;
    t.within_days = days;
    t.within_hours = hours;
    t.within_ms = ms;
    return t;
}

// check_time_filter yields whole seconds, rounding halves away from zero. 59500 ms is 59.5 s,
// which rounds to 60 and is accepted. 59499 ms rounds to 59 s and is rejected, as is 59400 in the
// parse table. 36500 days is 36500 × 86400 = 3,153,600,000 s. It also rejects 1e308 days, a filter
// with no window, and a filter with two windows.
TEST(CheckTimeFilter, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(check_time_filter(window({}, {}, 59'500.0)), 60u);
    EXPECT_FALSE(check_time_filter(window({}, {}, 59'499.0)));
    EXPECT_EQ(check_time_filter(window(36'500.0, {}, {})), 3'153'600'000u);
    EXPECT_FALSE(check_time_filter(window(1e308, {}, {})));
    EXPECT_FALSE(check_time_filter(window({}, {}, {})));
    EXPECT_FALSE(check_time_filter(window(1.0, {}, 1.0)));
}

// Keys are written as field, within_days, within_ms. The unset hours field is left out, and
// doubles keep their ".0".
TEST(PlanHelpers, WriteTimeFilterKeepsKeyOrder) {
    TimeFilter t = window(2.0, {}, 5.0);
    t.field = TimeField::created;
    EXPECT_EQ(json::compact(write_time_filter(t)), R"({"field":"created","within_days":2.0,"within_ms":5.0})");
}

// This is a prefix test: "docsearch" followed by anything counts, even "docsearchX", and a leading
// "best-fit " is allowed. The check is case-sensitive, and a shortened command does not count.
TEST(PlanHelpers, IsDocumentCommand) {
    EXPECT_TRUE(is_document_command("docsearch"));
    EXPECT_TRUE(is_document_command("docsearch {\"any\":[\"a\"]}"));
    EXPECT_TRUE(is_document_command("docsearchX"));
    EXPECT_TRUE(is_document_command("best-fit docsearch"));
    EXPECT_FALSE(is_document_command("Docsearch {}"));
    EXPECT_FALSE(is_document_command("best-fit docsear"));
    EXPECT_FALSE(is_document_command("find . -name x"));
}

}  // namespace
}  // namespace kavri::document_plan
