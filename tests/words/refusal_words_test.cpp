// Model refusals read against the user's own words.

#include <gtest/gtest.h>

#include "words/app_words.hpp"

namespace kavri::app_words {
namespace {

using Strings = std::vector<std::string>;
using Kind = RefusalRelevance::Kind;

TEST(RefusalWords, SplitsWords) {
    // Possessives, commas and quotes go while case stays; lowercase_words also folds accented
    // capitals and curly possessives.
    EXPECT_EQ(split_request_words("Orla's report, 'draft' v2"), (Strings{"Orla", "report", "draft", "v2"}));
    EXPECT_EQ(lowercase_words("Orla\u2019s R\u00C9SUM\u00C9"), (Strings{"orla", "r\u00e9sum\u00e9"}));
    // "last", "week" and "today" are dropped, but "from" and the lone "-" stay.
    EXPECT_EQ(drop_common_words("reports from last week - today"), (std::vector<std::string_view>{"reports", "from", "-"}));
    // Surrounding punctuation is trimmed before the check, but "from-to" is one word and no
    // function word.
    EXPECT_TRUE(is_function_word("From,"));
    EXPECT_FALSE(is_function_word("from-to"));
    EXPECT_FALSE(is_function_word("budget"));
}

// refusal_backed_by_request says whether the request's own words support the refusal's reason.
// "logs", "Inbox", "photos", "downloaded" and "keynotes" each back their slug, while "reports from
// last week" does not back not-a-file-search. A "*.pages" pattern backs the format slug but the
// file name "report.pages" does not. An empty or unknown slug is never backed.
TEST(RefusalWords, WordsBackingASlug) {
    const struct {
        const char* slug;
        const char* request;
        bool backed;
    } cases[] = {
        {"not-a-file-search", "delete old logs", true},
        {"not-a-file-search", "the logged errors", true},
        {"not-a-file-search", "files I tried yesterday", true},
        {"not-a-file-search", "what is putting it there", true},
        {"not-a-file-search", "actual values in budget", true},
        {"not-a-file-search", "reports from last week", false},
        {"needs-email-access", "invoices in my Inbox", true},
        {"needs-image-content", "photos of receipts", true},
        {"needs-clarification", "find that thing", true},
        {"needs-provenance-metadata", "files I downloaded", true},
        {"needs-document-format", "old keynotes", true},
        {"needs-document-format", "find *.pages, please", true},
        {"needs-document-format", "(\".odt\") files", true},
        {"needs-document-format", "find report.pages please", false},
        {"needs-document-format", "budget notes", false},
        {"", "delete everything", false},
        {"something-else", "delete everything", false},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_backed_by_request(c.slug, c.request), c.backed) << c.request;
}

// A plain command, or a refusal backed by the request, leaves nothing to do. An unbacked refusal
// over topic words gives a best-fit line noted refusal_not_about_request. Without topic words it
// re-asks with the time words and the edge function words stripped, so "the files from this month"
// becomes "files". A bare "unsupported", or a request of only time words, gives nothing. The
// format refusal goes through the format-word paths, with format_word set only on the rewritten
// re-ask.
TEST(RefusalWords, RelevanceOfARefusal) {
    const struct {
        const char* answer;
        const char* request;
        Kind kind;
        const char* text;
        const char* note;
        bool format_word;
    } cases[] = {
        {"find . -type f", "delete old logs", Kind::nothing, "", "", false},
        {"unsupported:not-a-file-search", "delete old logs", Kind::nothing, "", "", false},
        {"unsupported:not-a-file-search", "reports from last week", Kind::line,
         R"(best-fit docsearch {"concepts":[["reports"]],"v":2})", "refusal_not_about_request", false},
        // No plan from the words: asked again without the time words and the edge function words.
        {"unsupported:not-a-file-search", "files from last week", Kind::reask, "files", "", false},
        {"unsupported:bogus-slug", "the files from this month", Kind::reask, "files", "", false},
        {"unsupported", "files please", Kind::nothing, "", "", false},
        {"unsupported:not-a-file-search", "today", Kind::nothing, "", "", false},
        {"unsupported:needs-image-content", "photos of receipts", Kind::nothing, "", "", false},
        {"unsupported:needs-document-format", "find pdf files about taxes", Kind::reask, "find documents about taxes",
         "", true},
        {"unsupported:needs-document-format", "pdfs", Kind::line, "find . -type f -iname '*.pdf' -print | sort",
         "format_word_listing", false},
        {"unsupported:needs-document-format", "find *.pages, please", Kind::nothing, "", "", false},
    };
    for (const auto& c : cases) {
        const auto got = check_refusal_relevance(c.answer, c.request);
        EXPECT_EQ(got.kind, c.kind) << c.answer << " / " << c.request;
        EXPECT_EQ(got.text, c.text) << c.request;
        EXPECT_EQ(got.note, c.note) << c.request;
        EXPECT_EQ(got.format_word, c.format_word) << c.request;
    }
}

TEST(RefusalWords, SecondAnswers) {
    // Only find and docsearch answers pass through unchanged; other commands and refusals give
    // nullopt.
    EXPECT_EQ(usable_command_from_answer("find . -name '*.pdf'"), "find . -name '*.pdf'");
    EXPECT_EQ(usable_command_from_answer(R"(docsearch {"any":["x"]})"), R"(docsearch {"any":["x"]})");
    EXPECT_EQ(usable_command_from_answer("rm -rf ."), std::nullopt);
    EXPECT_EQ(usable_command_from_answer("unsupported:needs-clarification"), std::nullopt);

    const char* first = "unsupported:not-a-file-search";
    // The first answer is kept unless the second is a different refusal the request backs:
    // "photos" backs needs-image-content, "files" does not.
    EXPECT_EQ(pick_reasked_answer(first, first, "files from last week"), first);
    EXPECT_EQ(pick_reasked_answer(first, "unsupported:needs-image-content", "photos from last week"),
              "unsupported:needs-image-content");
    EXPECT_EQ(pick_reasked_answer(first, "unsupported:needs-image-content", "files from last week"), first);
}

}  // namespace
}  // namespace kavri::app_words
