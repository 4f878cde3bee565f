// The reading of a request into format words, negations, topic words and
// its year.

#include <gtest/gtest.h>

#include "words/format_words_internal.hpp"

namespace kavri::format_words {
namespace {

using Strings = std::vector<std::string>;

// One short code per word: "-" plain, "t" taken, else the family followed by
// "s" (plural), "!" (negated) and ">" (takes the next word).
Strings codes(const FormatWordReading& r) {
    Strings out;
    // One code per mark, so the vector lines up word for word with the request; "excel files"
    // reads "excels>", "t".
    for (const auto& m : r.marks) {
        if (m.kind == MarkKind::plain) {
            out.emplace_back("-");
        } else if (m.kind == MarkKind::taken) {
            out.emplace_back("t");
        } else {
            out.push_back(m.family + (m.plural ? "s" : "") + (m.negated ? "!" : "") + (m.takes_next ? ">" : ""));
        }
    }
    return out;
}

// scan_request marks each word. "the word" stays plain, while "Word documents" marks docx plural
// and takes the next word. Negation from "no" carries through items joined by "or", but a
// comma-only list stops it: in "no pdfs, docx or csv" only pdfs is negated. "presentation" is
// marked only when alone or last after a plain verb. Quoted words, file names like "report.pdf",
// "keynote" and "google slides" stay plain, and an em dash splits two formats apart.
TEST(FormatReading, MarksEveryWord) {
    const struct {
        const char* request;
        Strings want;
    } cases[] = {
        {"Find Word documents about invoices", {"-", "docxs>", "t", "-", "-"}},
        {"find the word budget", {"-", "-", "-", "-"}},
        {"find text files and pdfs", {"-", "txts>", "t", "t", "pdfs"}},
        {"no pdfs or spreadsheets", {"t", "pdfs!", "t", "spreadsheets!"}},
        {"no pdfs or docx or csv", {"t", "pdfs!", "t", "docx!", "t", "csv!"}},
        {"no pdfs, docx or csv", {"t", "pdfs!", "docx", "t", "csv"}},
        {"presentation files", {"-", "-"}},
        {"powerpoint files", {"ppts>", "t"}},
        {"keynote slides", {"-", "-"}},
        {"google slides", {"-", "-"}},
        {"slides about the launch", {"ppts", "-", "-", "-"}},
        {"budget presentation", {"-", "-"}},
        {"presentation", {"ppt"}},
        {"find presentation", {"-", "ppt"}},
        {"presentation budget", {"-", "-"}},
        {"slide deck for Monday", {"ppt>", "t", "-", "-"}},
        {"slides deck", {"ppts>", "t"}},
        {"\"pdf\" files named budget", {"-", "-", "-", "-"}},
        {"find 'pdf export' notes", {"-", "-", "-", "-"}},
        {"*.PDF", {"pdf"}},
        {"report.pdf", {"-"}},
        {"excel files except csv", {"excels>", "t", "t", "csv!"}},
        {"pdf\u2014docx", {"pdf", "docx"}},
        {"find pdfs, without spreadsheets", {"-", "pdfs", "t", "spreadsheets!"}},
        {"markdown or the text file", {"md", "-", "-", "txt>", "t"}},
    };
    for (const auto& c : cases) {
        const auto r = scan_request(c.request);
        EXPECT_EQ(codes(r), c.want) << c.request;
        // raw_words and words must stay the same length, so one index addresses a word in both and
        // its mark.
        EXPECT_EQ(r.raw_words.size(), r.words.size()) << c.request;
    }
    const auto empty = scan_request("");
    EXPECT_TRUE(empty.raw_words.empty() && empty.words.empty() && empty.marks.empty());
}

// normalise_word lowercases, including accented capitals, and strips surrounding quotes, commas
// and parentheses. It turns a curly apostrophe into a straight one, keeps "*." before an
// extension, and leaves an empty string from punctuation alone.
TEST(FormatReading, NormalisesWords) {
    EXPECT_EQ(normalise_word("Reports,"), "reports");
    EXPECT_EQ(normalise_word("*.PDF"), "*.pdf");
    EXPECT_EQ(normalise_word("\"budget\""), "budget");
    EXPECT_EQ(normalise_word("PDF\u2019s"), "pdf's");
    EXPECT_EQ(normalise_word("--"), "");
    EXPECT_EQ(normalise_word("(\u00C9T\u00C9)"), "\u00E9t\u00E9");
}

TEST(FormatReading, StopWords) {
    // The length and the count of space-separated words pin the list, so any edit to it fails
    // here. With single spaces, 190 spaces means 191 words.
    EXPECT_EQ(stop_word_text().size(), 1128u);
    EXPECT_EQ(std::count(stop_word_text().begin(), stop_word_text().end(), ' ') + 1, 191);
    // "documents", "content" and "hours" are stop words, which keeps them out of topics.
    for (const char* w : {"the", "i'm", "hours", "documents", "document", "mentioning", "content"}) {
        EXPECT_TRUE(is_stop_word(w)) << w;
    }
    for (const char* w : {"budget", "invoices", "pdf"}) EXPECT_FALSE(is_stop_word(w)) << w;
}

// named_formats gives the families' extensions in a fixed order. "powerpoints" names pptx while
// ppt_named reports ppt on its own. "except csv" moves csv from named to excluded, and "no slides"
// excludes pptx.
TEST(FormatReading, FormatsNamedAndExcluded) {
    const struct {
        const char* request;
        Strings named, excluded, ppt;
    } cases[] = {
        {"pdfs and word documents", {"docx", "pdf"}, {}, {}},
        {"powerpoints", {"pptx"}, {}, {"ppt"}},
        {"spreadsheets", {"xlsx", "xlsm", "csv", "tsv"}, {}, {}},
        {"excel files except csv", {"xlsx", "xlsm"}, {"csv"}, {}},
        {"budget notes", {}, {}, {}},
        {"no slides about the launch", {}, {"pptx"}, {}},
    };
    for (const auto& c : cases) {
        const auto r = scan_request(c.request);
        EXPECT_EQ(named_formats(r), c.named) << c.request;
        EXPECT_EQ(excluded_formats(r), c.excluded) << c.request;
        EXPECT_EQ(ppt_named(r), c.ppt) << c.request;
    }
}

TEST(FormatReading, Negations) {
    // First negation: strong words anywhere, weak ones only after a content word.
    const struct {
        const char* request;
        std::optional<std::size_t> first;
    } cases[] = {
        {"without pdfs about budget", std::nullopt},
        {"budget notes without receipts", 2},
        {"find notes, not drafts", 2},
        {"show me the to do list about taxes without receipts", 8},
        {"list no receipts", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_negation(scan_request(c.request)), c.first) << c.request;

    const auto r = scan_request("notes but not the slides or decks");
    // is_negated_at takes a word index.
    EXPECT_TRUE(is_negated_at(r, 4));  // slides: after "not the"
    EXPECT_FALSE(is_negated_at(r, 0));
    // Every presentation word here is negated, so none is named, while "pres" still counts as one
    // elsewhere.
    EXPECT_FALSE(names_presentations(r));
    EXPECT_TRUE(names_presentations(scan_request("budget presentation")));
    EXPECT_TRUE(names_presentations(scan_request("the pres for monday")));
}

TEST(FormatReading, NamesFormatWordAfterArticlesOnlyInLists) {
    const std::vector<std::string_view> word{"word"};
    auto r = scan_request("budget in word");
    // Arguments are the reading, a word index, the words to match and their count. After "in",
    // "word" names the format. After "the" it counts only inside a list, shown by a comma or "or"
    // following it.
    EXPECT_TRUE(names_format_word(r, 2, word, 1));
    r = scan_request("the word budget");
    EXPECT_FALSE(names_format_word(r, 1, word, 1));
    r = scan_request("the word, pdf");
    EXPECT_TRUE(names_format_word(r, 1, word, 1));
    r = scan_request("a word or csv");
    EXPECT_TRUE(names_format_word(r, 1, word, 1));

    // A type the plan lists is named by the user's plain word for it.
    auto plan = document_plan::parse_plan(R"(docsearch {"any":["x"],"types":["docx","txt","env"]})");
    ASSERT_TRUE(plan);
    r = scan_request("budget in word and .env");
    // A type counts as named when the request uses a plain word for it: "word" for docx, ".env"
    // for env. A null plan names nothing.
    EXPECT_TRUE(type_named_by_request(r, {}, &*plan, "docx"));
    EXPECT_TRUE(type_named_by_request(r, {}, &*plan, "env"));
    EXPECT_FALSE(type_named_by_request(r, {}, &*plan, "txt"));
    EXPECT_FALSE(type_named_by_request(r, {}, nullptr, "docx"));
    EXPECT_TRUE(type_named_by_request(scan_request("config/prod.env keys"), {}, &*plan, "env"));
    EXPECT_TRUE(type_named_by_request(scan_request("environment files"), {}, &*plan, "env"));
    // Paths ending ".env", "environment" and "plain-text" name env and txt; "not word" negates
    // docx.
    EXPECT_TRUE(type_named_by_request(scan_request("plain-text notes"), {}, &*plan, "txt"));
    EXPECT_FALSE(type_named_by_request(scan_request("not word"), {}, &*plan, "docx"));
}

TEST(FormatReading, TopicWords) {
    auto words = [](const char* request, Strings extra = {}) {
        Strings out;
        for (const auto& t : topic_words(scan_request(request), extra)) out.push_back(t.word);
        return out;
    };
    EXPECT_EQ(words("show me the to do list about taxes without receipts"), (Strings{"todo", "list", "taxes"}));
    EXPECT_EQ(words("list invoices from 3 days"), (Strings{"invoices"}));
    EXPECT_EQ(words("search for Orla's budget"), (Strings{"orla", "budget"}));
    EXPECT_EQ(words("can you help with the number of invoices"), (Strings{"invoices"}));
    EXPECT_EQ(words("budget 'q3 plan' notes", {"q3 plan"}), (Strings{"budget", "notes"}));
    EXPECT_EQ(words("find pdfs about taxes"), (Strings{"taxes"}));
    const auto indexed = topic_words(scan_request("find invoices or receipts"), {});
    ASSERT_EQ(indexed.size(), 2u);
    // Each topic word keeps its index in the request: "receipts" is word 3.
    EXPECT_EQ(indexed[1], (TopicWord{3, "receipts"}));
}

TEST(FormatReading, YearAndPaths) {
    // Only a standalone four-digit year counts: five digits and "FY2024" give nothing, "2023-24"
    // gives 2023, and in "room 2150 in 2031" the result is 2031.
    EXPECT_EQ(year_in_request("notes from 1999"), "1999");
    EXPECT_EQ(year_in_request("notes from 19999"), std::nullopt);
    EXPECT_EQ(year_in_request("report FY2024"), std::nullopt);
    EXPECT_EQ(year_in_request("taxes 2023-24"), "2023");
    EXPECT_EQ(year_in_request("room 2150 in 2031"), "2031");

    const Strings folders{"Reports", "Work/2024/"};
    // Paths compare after dropping "./" and a trailing slash. "." and the parent "Work" are not in
    // the list.
    EXPECT_TRUE(path_in_list(folders, "Reports"));
    EXPECT_TRUE(path_in_list(folders, "./Work/2024"));
    EXPECT_FALSE(path_in_list(folders, "."));
    EXPECT_FALSE(path_in_list(folders, "Work"));

    // The tools' folder test accepts plain folder names only.
    const auto folder = folder_test_from_list(folders);
    EXPECT_TRUE(folder("Reports"));
    EXPECT_TRUE(folder("Work/2024/"));
    EXPECT_FALSE(folder("../Reports"));
    EXPECT_FALSE(folder("/Reports"));
    EXPECT_FALSE(folder("Work/./2024"));
    EXPECT_FALSE(folder("Elsewhere"));
}

TEST(FormatReading, WantsDocuments) {
    // True only for a general documents word with a topic. Any format word ("word", "docx",
    // "doc"), or no documents word at all, makes it false.
    EXPECT_TRUE(wants_documents("find my tax docs", {"find", "my", "tax", "docs"}));
    EXPECT_FALSE(wants_documents("find my word docs", {"find", "my", "word", "docs"}));
    EXPECT_FALSE(wants_documents("find my tax.docx docs", {"find", "my", "tax", "docx", "docs"}));
    EXPECT_FALSE(wants_documents("old .doc documents", {"old", "doc", "documents"}));
    EXPECT_FALSE(wants_documents("tax files", {"tax", "files"}));
}

}  // namespace
}  // namespace kavri::format_words
