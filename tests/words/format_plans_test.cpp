// Listings and document plans built from the request's own words, and the
// settling of the model's own plan against them.

#include <gtest/gtest.h>

#include "words/format_words_internal.hpp"

namespace kavri::format_words {
namespace {

using Strings = std::vector<std::string>;

const FolderTest kReports = folder_test_from_list({"Reports"});

// listing_command writes one find over the named formats, in a fixed order rather than the
// request's order: "pdfs and word documents" gives docx before pdf. Two or more patterns are
// grouped in escaped parentheses joined by -o, a single one stands bare, and the output is always
// piped through sort so the listing order is stable.
TEST(FormatListings, ListingsInFixedFormatOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"pdfs and word documents", R"(find . -type f \( -iname '*.docx' -o -iname '*.pdf' \) -print | sort)"},
        {"powerpoints", R"(find . -type f \( -iname '*.pptx' -o -iname '*.ppt' \) -print | sort)"},
        {"spreadsheets",
         R"(find . -type f \( -iname '*.xlsx' -o -iname '*.xlsm' -o -iname '*.csv' -o -iname '*.tsv' \) -print | sort)"},
        {"markdown notes", "find . -type f -iname '*.md' -print | sort"},
    };
    for (const auto& [request, want] : cases) EXPECT_EQ(listing_command(scan_request(request)), want) << request;
    // No format word at all gives no listing.
    EXPECT_EQ(listing_command(scan_request("budget notes")), std::nullopt);
    // A format that is only negated names nothing to list, so the result is empty rather than a
    // listing of everything else.
    EXPECT_EQ(listing_command(scan_request("no pdfs")), std::nullopt);
}

TEST(FormatPlans, PlansFromTheRequestWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"find invoices or receipts from 2024",
         R"(best-fit docsearch {"concepts":[["invoices"],["receipts"],["2024"]],"parts":[[0,2],[1,2]],"v":2})"},
        {"find 'quarterly review'", R"(docsearch {"all":["quarterly review"]})"},
        {"find pdfs about taxes without receipts", R"(best-fit docsearch {"concepts":[["taxes"]],"types":["pdf"],"v":2})"},
        {"notes on children", R"(best-fit docsearch {"concepts":[["notes"],["children","child"]],"v":2})"},
        {"invoice2024 budget", R"(best-fit docsearch {"concepts":[["invoice"],["2024"],["budget"]],"v":2})"},
        {"show me the to do list", R"(best-fit docsearch {"concepts":[["todo","to do"],["list"]],"v":2})"},
        {"budget notes except spreadsheets",
         R"(best-fit docsearch {"concepts":[["budget"],["notes"]],"types":["txt","md","docx","pdf","pptx"],"v":2})"},
        {"launch slides from last week",
         R"(best-fit docsearch {"concepts":[["launch"]],"time":{"field":"modified","within_days":7.0},"types":["pptx","ppt"],"v":2})"},
    };
    for (const auto& [request, want] : cases) EXPECT_EQ(words_plan_line(request), want) << request;
    // Only stop words, or nothing at all, leaves no concept and so no plan.
    EXPECT_EQ(words_plan_line("find documents"), std::nullopt);
    EXPECT_EQ(words_plan_line(""), std::nullopt);

    // Twelve concepts at most: the thirteenth term is passed over.
    const auto twelve = words_plan_line("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike");
    // ASSERT stops the test here if the plan is empty, so the dereferences below only ever run on
    // a value.
    ASSERT_TRUE(twelve);
    // "lima" is the twelfth term. The quotes around it match a whole JSON string, not part of a
    // longer word.
    EXPECT_NE(twelve->find("\"lima\""), std::string::npos);
    // "mike", the thirteenth term, must not appear anywhere in the line.
    EXPECT_EQ(twelve->find("mike"), std::string::npos);
}

// plan_from_words joins a base object to the request's words. Words the base already covers
// ("top", "5", "Reports", "folder") do not become concepts, so "invoices" is the only one left.
// The output keys come out sorted.
TEST(FormatPlans, BaseObjectLeavesItsOwnWordsOut) {
    const auto reading = scan_request("top 5 invoices in the Reports folder");
    const Json base{{"scope", "Reports"}, {"limit", 5}, {"order", "newest"}};
    EXPECT_EQ(plan_from_words(reading, "top 5 invoices in the Reports folder", base, nullptr),
              R"(best-fit docsearch {"concepts":[["invoices"]],"limit":5,"order":"newest","scope":"Reports","v":2})");
    const auto creds = scan_request("my stored api key note");
    // With a credential base and only these words there is nothing to plan, and the result is
    // nullopt.
    EXPECT_EQ(plan_from_words(creds, "my stored api key note", Json{{"credential", true}}, nullptr), std::nullopt);
}

// plan_from_request answers a refusal over format words in one of three ways. It may rewrite the
// request: "pdf files" becomes "documents", "a PDF" becomes "a document", a list of formats
// collapses to one "documents", and ", not pdfs" is cut off. It may give a line: a listing when
// the request is only format words, or a literal docsearch for a lone quoted phrase. Otherwise it
// gives nothing: a quoted phrase with other words, or no format word at all.
TEST(FormatPlans, PlanFromRequestAfterFormatRefusal) {
    const struct {
        const char* request;
        RequestPlan::Kind kind;
        const char* text;
        // note labels the source of a line and is empty for the other two kinds.
        const char* note;
    } cases[] = {
        {"find pdf files about taxes", RequestPlan::Kind::rewritten, "find documents about taxes", ""},
        {"pdfs and word documents about taxes", RequestPlan::Kind::rewritten, "documents about taxes", ""},
        {"budget as a PDF, please", RequestPlan::Kind::rewritten, "budget as a document, please", ""},
        {"notes, not pdfs", RequestPlan::Kind::rewritten, "notes", ""},
        {"pdfs", RequestPlan::Kind::line, "find . -type f -iname '*.pdf' -print | sort", "format_word_listing"},
        {"excel files except csv", RequestPlan::Kind::line,
         R"(find . -type f \( -iname '*.xlsx' -o -iname '*.xlsm' \) -print | sort)", "format_word_listing"},
        {"'q3 plan'", RequestPlan::Kind::line, R"(docsearch {"all":["q3 plan"]})", "format_word_literal"},
        {"'q3 plan' budget", RequestPlan::Kind::nothing, "", ""},
        {"budget notes", RequestPlan::Kind::nothing, "", ""},
    };
    for (const auto& c : cases) {
        const auto got = plan_from_request(c.request);
        EXPECT_EQ(got.kind, c.kind) << c.request;
        EXPECT_EQ(got.text, c.text) << c.request;
        EXPECT_EQ(got.note, c.note) << c.request;
    }
    // Trailing "?" and "!" are split off and returned; a closing parenthesis is not treated as
    // punctuation to take.
    EXPECT_EQ(take_trailing_punctuation("pdfs?!"), "?!");
    EXPECT_EQ(take_trailing_punctuation("pdfs)"), "");
}

// plan_from_failed_listing rebuilds a failed find or rg as a plan from the words. It keeps the
// start folder as scope only when kReports accepts it; "./Reports" becomes scope "Reports". It
// returns nullopt with time words, with a format pattern, with a bare "Reports" start, with
// -ipath, and for any answer that is not a find or rg listing.
TEST(FormatPlans, PlanFromFailedListing) {
    const struct {
        const char* command;
        const char* request;
        std::optional<std::string> want;
    } cases[] = {
        {"find ./Reports -iname '*budget*'", "budget notes",
         R"(best-fit docsearch {"concepts":[["budget"],["notes"]],"scope":"Reports","v":2})"},
        {"find ./Missing -iname '*budget*'", "budget notes from last week", std::nullopt},
        // A missing start folder: the words alone.
        {"find Missing/ -type f", "budget notes", R"(best-fit docsearch {"concepts":[["budget"],["notes"]],"v":2})"},
        // A start folder that climbs out is no folder under the search folder.
        {"find ../Reports -iname '*budget*'", "budget notes",
         R"(best-fit docsearch {"concepts":[["budget"],["notes"]],"v":2})"},
        {"find . -iname '*.pdf'", "find pdfs", std::nullopt},
        {"find Reports -type f", "budget notes", std::nullopt},
        {"find . -ipath '*/Reports/*'", "budget notes", std::nullopt},
        {"rg -l --glob '*budget*'", "budget notes", R"(best-fit docsearch {"concepts":[["budget"],["notes"]],"v":2})"},
        {"docsearch {\"any\":[\"x\"]}", "budget notes", std::nullopt},
        {"unsupported:needs-clarification", "budget notes", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plan_from_failed_listing(c.command, c.request, kReports), c.want) << c.command;
    }
    // Runs of spaces collapse, and quotes are removed while the text they held stays, so 'My
    // Files' stays one word. The empty '' piece glued to "*.pdf" adds nothing.
    EXPECT_EQ(split_command_words(R"(find  'My Files' -name "*.pdf"'' x)"),
              (Strings{"find", "My Files", "-name", "*.pdf", "x"}));
}

// retry_plan settles the model's second answer. A docsearch gains the formats the request names,
// merged with types it already had and written sorted (pdf, pptx). With no format named, the line
// stays as it was but still carries the format_word_retry note. If the answer is the format
// refusal again, the result falls back to a plan from the words, or to a listing, or to nullopt
// when the request has neither topic nor format.
TEST(FormatPlans, RetryPlanAfterAskingAgain) {
    const struct {
        const char* answer;
        const char* request;
        std::optional<NotedLine> want;
    } cases[] = {
        {R"(docsearch {"any":["tax","taxes"]})", "find pdf files about taxes",
         NotedLine{R"(docsearch {"any":["tax","taxes"],"types":["pdf"]})", "format_word_retry"}},
        {R"(docsearch {"any":["tax","taxes"],"types":["pptx"]})", "budget presentation as pdfs",
         NotedLine{R"(docsearch {"any":["tax","taxes"],"types":["pdf","pptx"]})", "format_word_retry"}},
        {R"(docsearch {"any":["tax","taxes"]})", "notes about taxes",
         NotedLine{R"(docsearch {"any":["tax","taxes"]})", "format_word_retry"}},
        {"unsupported:needs-document-format", "find pdf files about taxes",
         NotedLine{R"(best-fit docsearch {"concepts":[["taxes"]],"types":["pdf"],"v":2})", "format_word_literal"}},
        {"unsupported:needs-document-format", "pdfs",
         NotedLine{"find . -type f -iname '*.pdf' -print | sort", "format_word_listing"}},
        {"unsupported:needs-document-format", "find documents", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_plan(c.answer, c.request, kReports), c.want) << c.answer;
}

TEST(FormatPlans, SmallHelpers) {
    // Only "pdf" comes back: csv is excluded by the request but is not among the plan's types, and
    // "md" is not excluded.
    EXPECT_EQ(excluded_plan_types("budget without pdfs or csv", R"(best-fit docsearch {"any":["x"],"types":["pdf","md"]})"),
              Strings{"pdf"});
    // A line that is not a docsearch plan has no types to exclude.
    EXPECT_EQ(excluded_plan_types("budget without pdfs", "find . -name x"), Strings{});
    // Office-suite formats split from the rest, and each side keeps its input order.
    const auto split = split_unread_formats({"pages", "pdf", "key", "foo"});
    EXPECT_EQ(split.office, (Strings{"pages", "key"}));
    EXPECT_EQ(split.rest, (Strings{"pdf", "foo"}));
    EXPECT_EQ(formats_without_env({"txt", "env", "md"}), (Strings{"txt", "md"}));
}

struct SettleCase {
    const char* line;
    const char* request;
    // nullptr means the model's line must come back exactly as given.
    const char* want;  // nullptr: unchanged
    // The labels settle_model_plan must report, in order; empty when nothing changed.
    Strings notes;
};

// settle_model_plan keeps the model's settings but rebuilds its topic from the request when the
// request has topic words, giving a best-fit line noted best_fit. It drops unknown keys, a
// zero-day or unasked time window, a type list naming every document type, and a scope kReports
// refuses. When the request has no topic words, the model's terms are widened with plurals and the
// dropped "topic" is reported. A single term with nothing else is left alone, and lines already
// best-fit, non-docsearch or unreadable pass through untouched.
TEST(SettleModelPlan, KeepsSettingsAndRebuildsTheTopic) {
    const SettleCase cases[] = {
        {R"(best-fit docsearch {"any":["x"]})", "find x", nullptr, {}},
        {R"(docsearch {"v":3,"scope":"Reports","any":["x"]})", "find x", nullptr, {}},
        {R"(docsearch {"types":["docx"],"any":["invoice"]})", "Find Word documents about invoices or receipts",
         R"(best-fit docsearch {"concepts":[["invoices"],["receipts"]],"parts":[[0],[1]],"types":["docx"],"v":2})",
         {"best_fit"}},
        // An unknown key is set aside while reading, and never written back.
        {R"(docsearch {"any":["invoice"],"topic":"money"})", "find invoices from acme",
         R"(best-fit docsearch {"concepts":[["invoices"],["acme"]],"v":2})", {"best_fit"}},
        {R"(docsearch {"any":["invoice","receipt"],"topic":"money"})", "find the latest ones",
         R"(docsearch {"any":["invoice","invoices","receipt","receipts"]})", {"unknown_fields_set_aside", "topic_number"}},
        {R"(docsearch {"any":["invoice"],"topic":"money"})", "find the latest ones", nullptr, {}},
        {R"(docsearch {"any":["invoice","receipt"],"topic":"x"})", "files not from 2023",
         R"(docsearch {"all":["2023"],"any":["invoice","invoices","receipt","receipts"]})",
         {"unknown_fields_set_aside", "topic_number"}},
        // Time windows: an invalid one is dropped, an unasked one is not kept.
        {R"(docsearch {"any":["invoice"],"time":{"field":"modified","within_days":0}})", "find invoices",
         R"(best-fit docsearch {"concepts":[["invoices"]],"v":2})", {"best_fit"}},
        {R"(docsearch {"any":["invoice"],"time":{"field":"modified","within_days":30}})", "find invoices",
         R"(best-fit docsearch {"concepts":[["invoices"]],"v":2})", {"best_fit"}},
        {R"(docsearch {"any":["invoice"],"time":{"field":"created","within_hours":168}})", "invoices from last week",
         R"(best-fit docsearch {"concepts":[["invoices"]],"time":{"field":"created","within_days":7.0},"v":2})",
         {"best_fit"}},
        {R"(docsearch {"types":["txt","md","docx","pdf","xlsx","xlsm","csv","tsv","pptx"],"any":["invoice"]})",
         "find invoices", R"(best-fit docsearch {"concepts":[["invoices"]],"v":2})", {"best_fit"}},
        {R"(docsearch {"any":["invoice"],"scope":"Reports","limit":5,"order":"newest"})", "find the top 5 invoices",
         R"(best-fit docsearch {"concepts":[["invoices"]],"limit":5,"order":"newest","scope":"Reports","v":2})",
         {"best_fit"}},
        // A scope the folder test does not accept is dropped.
        {R"(docsearch {"any":["invoice"],"scope":"Elsewhere"})", "find invoices",
         R"(best-fit docsearch {"concepts":[["invoices"]],"v":2})", {"best_fit"}},
        // Credentials: strong words stay as written, plain "stored" words widen to every key.
        {R"(docsearch {"credential":true,"any":["api key"]})", "where is my openai key",
         R"(docsearch {"any":["api key","api keys"],"credential":true})", {"stored_as_written", "topic_number"}},
        {R"(docsearch {"credential":true,"any":["credential"]})", "find my stored passwords",
         R"(docsearch {"credential":true,"types":["txt","md","docx","pdf","xlsx","xlsm","csv","tsv","pptx","env"]})",
         {"every_stored_key"}},
        {R"(docsearch {"credential":true,"any":["github"]})", "my github token",
         R"(best-fit docsearch {"concepts":[["github"]],"credential":true,"types":["txt","md","docx","pdf","xlsx","xlsm","csv","tsv","pptx","env"],"v":2,"written":{"any":["github","githubs"]}})",
         {"best_fit"}},
        {"find . -name x", "find x", nullptr, {}},
        {R"(docsearch {"bogus":1})", "find the latest ones", nullptr, {}},
    };
    for (const auto& c : cases) {
        const auto got = settle_model_plan(c.line, c.request, kReports);
        // A nullptr want compares against the input line, so it checks the line comes back
        // unchanged.
        EXPECT_EQ(got.command, c.want ? c.want : c.line) << c.line << " / " << c.request;
        EXPECT_EQ(got.notes, c.notes) << c.line << " / " << c.request;
    }
}

// read_plan_leniently accepts unknown keys and an incomplete time object, but rejects an empty
// "any" and a plan whose JSON is not an object.
TEST(SettleModelPlan, LenientReadingAndOwnTerms) {
    EXPECT_TRUE(read_plan_leniently(R"(docsearch {"any":["x"],"topic":1})"));
    EXPECT_TRUE(read_plan_leniently(R"(docsearch {"any":["x"],"time":{"field":"x"}})"));
    EXPECT_FALSE(read_plan_leniently(R"(docsearch {"any":[]})"));
    EXPECT_FALSE(read_plan_leniently("docsearch [1]"));

    Json object{{"any", {"x"}}, {"topic", 1}, {"written", {{"any", {"x"}}}}};
    // Both "topic" and "written" are removed and counted; "written" is treated here as an unknown
    // key too.
    EXPECT_EQ(set_aside_unknown_keys(object), 2u);
    EXPECT_EQ(object, (Json{{"any", {"x"}}}));

    auto own = [](const char* line, const FolderTest& folder) {
        // Every line passed in parses, so dereferencing parse_plan's result is sound here.
        return plan_has_own_terms(*document_plan::parse_plan(line), folder);
    };
    // Duplicates count once, so "x","x" is a single term and not enough. Two distinct terms, a
    // limit, or an accepted scope each give the plan its own terms, while a scope kReports refuses
    // does not.
    EXPECT_FALSE(own(R"(docsearch {"any":["x","x"]})", kReports));
    EXPECT_TRUE(own(R"(docsearch {"any":["x","y"]})", kReports));
    EXPECT_TRUE(own(R"(docsearch {"any":["x"],"limit":5})", kReports));
    EXPECT_TRUE(own(R"(docsearch {"any":["x"],"scope":"Reports"})", kReports));
    EXPECT_FALSE(own(R"(docsearch {"any":["x"],"scope":"Other"})", kReports));
}

}  // namespace
}  // namespace kavri::format_words
