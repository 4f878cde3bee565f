// Number forms of topic words and the topic pass over a plan's "any" list.

#include <gtest/gtest.h>

#include "words/topic_number.hpp"

namespace kavri::topic_number {
namespace {

using Strings = std::vector<std::string>;

// With never_known passed as the predicate, these rows show the rule results alone. The -ies, -es
// and -ses endings are undone differently from word to word, and words such as news, series,
// glass, status and bus stay as they are.
TEST(TopicNumber, Singular) {
    const std::pair<const char*, const char*> cases[] = {
        {"companies", "company"}, {"days", "day"},       {"movies", "movie"},   {"pies", "pie"},
        {"news", "news"},         {"series", "series"},  {"glass", "glass"},    {"status", "status"},
        {"boxes", "box"},         {"matches", "match"},  {"sizes", "size"},     {"buzzes", "buzz"},
        {"buses", "bus"},         {"viruses", "virus"},  {"houses", "house"},   {"cases", "case"},
        {"caches", "cache"},      {"children", "child"}, {"axes", "axis"},      {"files", "file"},
        {"bus", "bus"},           {"glasses", "glass"},  {"waltzes", "waltz"},  {"wishes", "wish"},
        {"invoice", "invoice"},   {"taxis", "taxi"},     {"analyses", "analysis"},
    };
    for (const auto& [word, want] : cases) EXPECT_EQ(singular(word, never_known), want) << word;

    // A known form wins over the rules.
    auto knows = [](std::string_view known) { return [known](std::string_view f) { return f == known; }; };
    // When the predicate accepts a candidate, it is used instead of the rule result, even a
    // non-word like siz: axes gives axe here, not axis.
    EXPECT_EQ(singular("axes", knows("axe")), "axe");
    EXPECT_EQ(singular("sizes", knows("siz")), "siz");
}

// The singular comes first, then the plurals. Only the last word changes, an irregular plural is
// listed after the regular one, and a plural input like q3-reports is reduced first.
TEST(TopicNumber, PluralForms) {
    EXPECT_EQ(plural_forms("tax form", never_known), (Strings{"tax form", "tax forms"}));
    EXPECT_EQ(plural_forms("child", never_known), (Strings{"child", "childs", "children"}));
    EXPECT_EQ(plural_forms("city", never_known), (Strings{"city", "cities"}));
    EXPECT_EQ(plural_forms("box", never_known), (Strings{"box", "boxes"}));
    EXPECT_EQ(plural_forms("day", never_known), (Strings{"day", "days"}));
    EXPECT_EQ(plural_forms("q3-reports", never_known), (Strings{"q3-report", "q3-reports"}));
    // word_forms keeps the letter case and the underscore, while singular_phrases lower-cases each
    // phrase.
    EXPECT_EQ(word_forms("Tax_Returns"), "Tax_Return");
    EXPECT_EQ(singular_phrases({"Tax Returns", "MEETING NOTES"}), (Strings{"tax return", "meeting note"}));
}

// Accepted phrases are lower-case ASCII words with single spaces, and hyphens or underscores
// inside. A leading or trailing hyphen, a two-letter word, a trailing digit, capitals and accented
// letters are all refused.
TEST(TopicNumber, PlainPhrase) {
    for (const char* ok : {"invoice", "tax form", "q3-report", "a_b_notes"}) EXPECT_TRUE(is_plain_phrase(ok)) << ok;
    for (const char* bad : {"", "Invoice", "tax  form", "-notes", "notes-", "tax ab", "report2", "caf\u00e9"}) {
        EXPECT_FALSE(is_plain_phrase(bad)) << bad;
    }
}

TEST(TopicNumber, QuotedPhraseTexts) {
    // Texts come back lower-cased without their quotes; the position is the byte offset of the
    // opening quote.
    EXPECT_EQ(quoted_phrase_texts("notes on 'Quarterly Plan' and \"x\""), (Strings{"quarterly plan", "x"}));
    const auto positions = quoted_phrase_positions("find 'q3 plan'");
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].first, 5u);
}

struct PlanCase {
    const char* line;
    const char* request;
    const char* want;  // nullptr: unchanged
    Strings notes;
};

// Plural forms are added only when the request uses the plural. The request's own spelling is
// added too, with topic_spelling noted first. Nothing changes for quoted, capitalised or
// two-letter terms, a list already at twelve, non-docsearch lines or unknown keys. A docx type is
// dropped on docs unless the request says word or .docx; with pages as well, the types list is
// widened and moved after all.
TEST(TopicNumber, CheckPlanTopics) {
    const PlanCase cases[] = {
        {R"(docsearch {"any":["invoice"]})", "find invoices", R"(docsearch {"any":["invoice","invoices"]})",
         {"topic_number"}},
        {R"(docsearch {"any":["invoice","invoices"]})", "find invoices", nullptr, {}},
        {R"(docsearch {"any":["received invoices"]})", "find my recieved invoices",
         R"(docsearch {"any":["received invoice","received invoices","recieved invoice","recieved invoices"]})",
         {"topic_spelling", "topic_number"}},
        // Quoted terms, capitals and two-letter last words get no forms.
        {R"(docsearch {"any":["quarterly plan"]})", "notes on 'quarterly plan'", nullptr, {}},
        {R"(docsearch {"any":["Invoice"]})", "find invoices", nullptr, {}},
        {R"(docsearch {"any":["tax id"]})", "find tax ids", nullptr, {}},
        // Twelve entries already: nothing more, and no note.
        {R"(docsearch {"any":["aaa","bbb","ccc","ddd","eee","fff","ggg","hhh","iii","jjj","kkk","invoice"]})",
         "find invoices", nullptr, {}},
        {R"(docsearch {"types":["docx"],"all":["tax"]})", "find my tax docs", R"(docsearch {"all":["tax"]})",
         {"docs_not_a_type"}},
        {R"(docsearch {"types":["docx"],"all":["tax"]})", "find my word docs", nullptr, {}},
        {R"(docsearch {"types":["docx"],"all":["tax"]})", "find my tax.docx docs", nullptr, {}},
        {R"(docsearch {"types":["docx","pages"],"all":["tax"]})", "find my tax docs",
         R"(docsearch {"all":["tax"],"types":["txt","md","docx","pdf","xlsx","xlsm","csv","tsv","pptx","pages"]})",
         {"docs_not_a_type"}},
        {"find . -name '*.pdf'", "find invoices", nullptr, {}},
        {R"(docsearch {"any":["invoice"],"bogus":1})", "find invoices", nullptr, {}},
    };
    for (const auto& c : cases) {
        const auto got = check_plan_topics(c.line, c.request);
        EXPECT_EQ(got.command, c.want ? c.want : c.line) << c.line;
        EXPECT_EQ(got.notes, c.notes) << c.line;
    }
}

}  // namespace
}  // namespace kavri::topic_number
