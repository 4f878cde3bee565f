/*
 * Checks the one-line plan text that render_plan_line produces and that parse_answer_line reads
 * back. Plans are built by hand or parsed, then rendered and compared with exact strings. The
 * tests therefore pin down the key order, which members are left out at their defaults, how terms
 * are normalized and how strings are escaped. The round-trip test feeds rendered lines back
 * through the parser and requires a second render to match the first.
 */
#include "mail/mail_plan_writer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavri::mailplan {
namespace {

// Parses a full answer line and returns its plan. Any other kind of answer records a non-fatal
// failure and yields a default plan, so the calling test keeps running and fails on its own
// comparisons.
MailPlan read_plan(std::string_view line) {
    auto answer = parse_answer_line(line);
    auto* search = std::get_if<MailAnswer::Search>(&answer.kind);
    if (!search) {
        ADD_FAILURE() << "not a plan: " << line;
        return {};
    }
    return search->plan;
}

TEST(MailPlanLine, RendersTheDocumentedExample) {
    // A version 2 plan: one sender written with capitals and a trailing
    // space, one concept group of two terms, last week, default limit and order.
    MailPlan plan;
    plan.version = 2;
    plan.from = {"ORLA Byrne "};
    plan.concepts = {{"Invoice", "Receipts"}};
    plan.calendar = MailTimeSpec{MailTimeSpec::Period{MailPeriod::LastWeek}};
    // Terms are lower-cased and trimmed on output, and keys come in byte order, so "v" sorts last.
    EXPECT_EQ(render_plan_line(plan),
              R"(mailsearch {"concepts":[["invoice","receipts"]],"from":["orla byrne"],"time":{"period":"last_week"},"v":2})");
}

TEST(MailPlanLine, WritesEveryMemberInByteOrder) {
    MailPlan plan;
    // A default plan renders only its version, which starts at 1.
    EXPECT_EQ(render_plan_line(plan), R"(mailsearch {"v":1})");

    plan.version = 2;
    // Extension lists keep the order they were given in, with pdf still before docx in the output.
    plan.attachments = AttachmentFilter{AttachmentFilter::Extensions{{"pdf", "docx"}}};
    plan.concepts = {{"a"}, {"B", "c"}};
    plan.exclude = {"Spam"};
    plan.folder = MailFolder::Deleted;
    plan.from = {"x"};
    // Both 51 here and 49 below are written, while 50 below is left out, so 50 behaves as the
    // default limit.
    plan.limit = 51;
    plan.order = MailOrder::Oldest;
    plan.subject = {"Q3"};
    plan.calendar = MailTimeSpec{MailTimeSpec::Range{MailDate{2024, 5, 7}, MailDate{2024, 12, 25}}};
    plan.to = {"Ben"};
    EXPECT_EQ(render_plan_line(plan),
              R"(mailsearch {"attachments":["pdf","docx"],"concepts":[["a"],["b","c"]],"exclude":["spam"],)"
              R"("folder":"deleted","from":["x"],"limit":51,"order":"oldest","subject":["q3"],)"
              R"("time":{"after":"2024-05-07","before":"2024-12-25"},"to":["ben"],"v":2})");

    MailPlan small;
    small.limit = 49;
    // The Any filter renders as a bare true instead of a list.
    small.attachments = AttachmentFilter{AttachmentFilter::Any{}};
    // The largest uint64_t is written as its full decimal digits, with no rounding.
    small.within_days = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(render_plan_line(small),
              R"(mailsearch {"attachments":true,"limit":49,"time":{"within_days":18446744073709551615},"v":1})");
    small.limit = 50;
    small.order = MailOrder::Newest;
    // With limit 50, Newest order and no attachment filter, only the time and the version remain
    // in the line.
    small.attachments.reset();
    small.within_days = 7;
    EXPECT_EQ(render_plan_line(small), R"(mailsearch {"time":{"within_days":7},"v":1})");
}

// A month without a year writes only "month", and a range with one open end writes only the end
// that is set.
TEST(MailPlanLine, TimeSpecs) {
    struct Case {
        MailTimeSpec timing;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{MailTimeSpec::Period{MailPeriod::Today}}, R"({"period":"today"})"},
        {{MailTimeSpec::Period{MailPeriod::LastYear}}, R"({"period":"last_year"})"},
        {{MailTimeSpec::Year{1900}}, R"({"year":1900})"},
        {{MailTimeSpec::Month{3, std::nullopt}}, R"({"month":3})"},
        {{MailTimeSpec::Month{12, 2024}}, R"({"month":12,"year":2024})"},
        {{MailTimeSpec::Range{MailDate{1900, 1, 2}, std::nullopt}}, R"({"after":"1900-01-02"})"},
        {{MailTimeSpec::Range{std::nullopt, MailDate{2199, 12, 31}}}, R"({"before":"2199-12-31"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_time_spec(c.timing), c.want);
}

TEST(MailPlanLine, EscapesOnlyWhatJsonNeeds) {
    struct Case {
        std::string text, want;
    };
    const std::vector<Case> cases = {
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_json_string(out, c.text);
        EXPECT_EQ(out, c.want);
    }
    std::string list;
    // Unlike write_json_string, the list writer normalizes each term first. Surrounding bytes it
    // treats as space are trimmed and letters are lower-cased, while the inner tab and the
    // trailing 0x1f byte survive and are escaped.
    write_json_string_list(list, {"\xE2\x80\x83 \xC3\x89T\xC3\x89 \t", "Say \"hi\"\tnow", "x\x1f"});
    EXPECT_EQ(list, "[\"\xC3\xA9t\xC3\xA9\",\"say \\\"hi\\\"\\tnow\",\"x\\u001f\"]");
}

TEST(MailPlanLine, ReadsBackAsTheSamePlan) {
    const std::vector<std::string> lines = {
        R"(mailsearch {"v":1.0})",
        R"(mailsearch {"v":2,"from":[" Orla ","BEN"],"concepts":[["Invoice"]],"time":{"month":2}})",
        R"(mailsearch {"v":1,"time":{"within_days":99999999999999999999999999},"limit":49,"order":"oldest"})",
        R"(mailsearch {"v":2,"attachments":[".PDF","Docx"],"folder":"sent","time":{"before":"2024-02-29"}})",
        R"(mailsearch {"v":2,"subject":["tab\there \"quoted\"","\u001f end"],"exclude":["\u00c9T\u00c9"]})",
        R"(mailsearch {"v":2,"to":["x"],"time":{"after":"2024-01-01","before":"2024-02-01"},"limit":500})",
    };
    for (const auto& line : lines) {
        const MailPlan plan = read_plan(line);
        const std::string rendered = render_plan_line(plan);
        const MailPlan again = read_plan(rendered);
        // The same plan, with terms lower-cased and trimmed, and the same line.
        EXPECT_EQ(render_plan_line(again), rendered) << line;
        EXPECT_EQ(again.version, plan.version);
        EXPECT_EQ(again.within_days, plan.within_days);
        EXPECT_EQ(again.calendar, plan.calendar);
        EXPECT_EQ(again.attachments, plan.attachments);
        EXPECT_EQ(again.limit, plan.limit);
        EXPECT_EQ(again.order, plan.order);
        EXPECT_EQ(again.folder, plan.folder);
        // Only group counts are compared, since the terms themselves are normalized on the way
        // out.
        EXPECT_EQ(again.concepts.size(), plan.concepts.size());
    }
    // Padding and capitals are removed from sender names, and concept terms are lower-cased.
    const MailPlan plan = read_plan(render_plan_line(read_plan(lines[1])));
    EXPECT_EQ(plan.from, (std::vector<std::string>{"orla", "ben"}));
    EXPECT_EQ(plan.concepts, (std::vector<std::vector<std::string>>{{"invoice"}}));
    EXPECT_EQ(read_plan(render_plan_line(read_plan(lines[4]))).subject,
              (std::vector<std::string>{"tab\there \"quoted\"", "\x1f end"}));
}

}  // namespace
}  // namespace kavri::mailplan
