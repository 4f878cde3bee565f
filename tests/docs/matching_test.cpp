// Matching: whole-word counts, name and path forms, and the three modes
// (plain, best-fit concepts, best-fit credentials).
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "docs/document_text.hpp"
#include "docs/matching.hpp"

namespace kavri::document {
namespace {

// Builds an outcome as extraction would leave it: text lowered by lower_text, plus the
// presentation and partly-read flags that the name-fallback rules look at.
ExtractionOutcome text_outcome(const std::string& text, bool presentation = false, bool partly = false) {
    ExtractionOutcome o;
    o.lowered_text = lower_text(text);
    o.is_presentation = presentation;
    o.partly_read = partly;
    return o;
}

TEST(WholeWord, Counts) {
    std::string forty;
    // Forty occurrences are expected to count as 32, so counting stops at that cap.
    for (int i = 0; i < 40; ++i) forty += "art ";
    // A word byte on either side blocks a hit ("party", "art2", "aaaa"), while punctuation and
    // spaces do not ("art-deco"). A byte of a non-ASCII letter counts as a word byte ("éart"). A
    // term starting with '#' counts after a letter but not when a letter follows it ("x#tag"
    // against "#tagged"). A multi-word term matches across its inner space.
    struct Case {
        std::string text;
        const char* term;
        std::uint64_t count;
    } cases[] = {
        {"party", "art", 0},          {"smart", "art", 0},   {"art-deco", "art", 1},
        {"art, art", "art", 2},       {"x#tag", "#tag", 1},  {"#tagged", "#tag", 0},
        {forty, "art", 32},           {"café art", "art", 1}, {"éart", "art", 0},
        {"art2", "art", 0},           {"aaaa", "aa", 0},      {"aa aa", "aa", 2},      {"ab", "", 3},
        {"new york city", "york city", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_whole_word(c.text, c.term), c.count) << c.text << " / " << c.term;
    }
}

// Every occurrence the plain way, for the 16-byte scan to be held against.
std::uint64_t whole_words_by_definition(std::string_view text, std::string_view term) {
    // Only lower-case ASCII letters and digits count as word bytes here; the generated texts hold
    // just these, spaces and commas.
    auto word_at = [&](std::size_t pos) {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    std::uint64_t count = 0;
    // Stops at 32, like the scan. Each new search starts at the end of the last hit, so overlaps
    // are skipped: "aaa" holds one "aa".
    for (std::size_t pos = 0; count < 32;) {
        std::size_t at = text.find(term, pos);
        if (at == std::string_view::npos) break;
        std::size_t end = at + term.size();
        // A hit counts only when neither neighbour byte is a word byte; the start and end of the
        // text act as boundaries.
        count += !(at > 0 && word_at(at - 1)) && !(end < text.size() && word_at(end));
        pos = end;
    }
    return count;
}

TEST(WholeWord, ScanAgreesWithAPlainSearchAtEveryOffset) {
    // Terms of 2 to 20 bytes placed at every offset around the 16-byte
    // steps, among near misses sharing their first or last byte.
    const std::vector<std::string> terms = {"ab", "eve", "exe", "quillberry", "ee", "report 2024", "aaaaaaaaaaaaaaaaaaa"};
    // Fixed seed for a linear congruential generator, so every run builds the same texts.
    std::uint32_t state = 99;
    for (const std::string& term : terms) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            // Padding of 'e' bytes moves the first exact term across offsets 0 to 39, past two
            // 16-byte steps. Terms such as "eve" and "ee" share that byte, so the padding also
            // makes near overlaps.
            std::string text(offset, 'e');
            text += " " + term + " ";
            for (int k = 0; k < 6; ++k) {
                state = state * 1664525u + 1013904223u;
                // Each round adds a near miss: the term with its last byte turned into x, or with
                // x in place of its first byte. Sometimes it also adds the exact term, followed by
                // a comma (a whole word) or by "e" (glued to a word byte).
                text += (state >> 9) % 2 ? term.substr(0, term.size() - 1) + "x " : "x" + term.substr(1) + " ";
                if ((state >> 12) % 3 == 0) text += term + (k % 2 ? "," : "e ");
            }
            EXPECT_EQ(find_whole_word(text, term), whole_words_by_definition(text, term)) << term << " at " << offset;
        }
    }
}

TEST(NameForms, CamelCaseLetterDigitAndMatchingForm) {
    // Returns the name as given plus one form with a space before each inner capital; a name with
    // no inner capital gives only itself.
    EXPECT_EQ(split_camel_case("BudgetReport2024"),
              (std::vector<std::string>{"BudgetReport2024", "Budget Report2024"}));
    EXPECT_EQ(split_camel_case("report"), std::vector<std::string>{"report"});
    EXPECT_EQ(split_camel_case("v2Draft"), (std::vector<std::string>{"v2Draft", "v2 Draft"}));
    EXPECT_EQ(space_letter_digit_runs("invoice2024"), "invoice 2024");
    // Lower-cases, turns each run of punctuation or underscores into one space, and trims both
    // ends.
    EXPECT_EQ(normalise_for_matching("  Q3_Report--Final!! "), "q3 report final");
    // ASCII names take a short path; the Unicode one must agree where both apply.
    EXPECT_EQ(normalise_for_matching("Café_Straße-2024"), "café straße 2024");
    EXPECT_EQ(space_letter_digit_runs("Étude2024v2"), "Étude 2024 v 2");
    // Only the borders between letter and digit runs get a space; the hyphen stays.
    EXPECT_EQ(space_letter_digit_runs("a1-b2"), "a 1-b 2");

    document_plan::Plan plan;
    plan.all = {"budget", "report"};
    auto context = make_search_context(plan);
    // budget and report are found in the split form of BudgetReport2024, while Budgets holds no
    // whole word budget.
    EXPECT_TRUE(path_matches(context, "Finance/BudgetReport2024"));
    EXPECT_FALSE(path_matches(context, "Finance/Budgets"));
    plan.all = {"report", "2024"};
    EXPECT_TRUE(path_matches(make_search_context(plan), "BudgetReport2024"));
    plan.all = {"budget", "report"};
    // Path words leave out the top folder and the extension, and come in a plain form and a
    // letter-digit spaced form; 2024 is a whole word only in the second.
    auto words = path_words("Documents/Finance/BudgetReport2024.pdf", "pdf");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], "finance budget report2024");
    EXPECT_EQ(words[1], "finance budget report 2024");
    EXPECT_GT(find_whole_word(words[1], "2024"), 0u);
    // For a dotfile only the folders give words, and Projects is expected as project.
    EXPECT_EQ(path_words("Projects/api/.env", "env"), std::vector<std::string>{"project api"});

    plan.exclude = {"draft"};
    auto excluding = make_search_context(plan);
    // An excluded term found in a split form of the stem rejects it.
    EXPECT_TRUE(stem_matches(excluding, "BudgetReport"));
    EXPECT_FALSE(stem_matches(excluding, "BudgetReportDraft"));
}

// Names that hold the plan's terms only in one of their forms (split at
// capitals, at letter-digit runs, at punctuation, lower-cased in full), and
// names that hold the letters but no term.
TEST(NameForms, TermsFoundOnlyInAForm) {
    struct Case {
        std::vector<std::string> all, any;
        std::string name;
        bool matches;
    };
    // A multi-word term needs its words adjacent and in order in some form: budgetreport has no
    // boundary, Report Budget has the wrong order, and Budgetary is not the whole word. Accents
    // are not folded, so Cafe misses café, while CAFÉ lowers to it.
    const std::vector<Case> cases = {
        {{}, {"budget report"}, "Q3/Budget-Report", true},
        {{}, {"budget report"}, "Q3/BudgetReport", true},
        {{}, {"budget report"}, "Q3/budgetreport", false},
        {{}, {"budget report"}, "Report Budget", false},
        {{}, {"budget report"}, "Budgetary report", false},
        {{}, {"report 2024"}, "Report2024", true},
        {{}, {"invoice", "receipt"}, "scans/RECEIPT_march", true},
        {{"receipt", "march"}, {}, "scans/RECEIPT_march", true},
        {{"receipt", "april"}, {}, "scans/RECEIPT_march", false},
        {{}, {"kiwi"}, "\u212Aiwi notes", true},  // the Kelvin sign lower-cases to k
        {{}, {"café"}, "Cafe menu", false},
        {{}, {"café"}, "CAFÉ menu", true},
    };
    for (const auto& c : cases) {
        document_plan::Plan plan;
        plan.all = c.all;
        plan.any = c.any;
        EXPECT_EQ(path_matches(make_search_context(plan), c.name), c.matches) << c.name;
    }
}

TEST(PlainMode, RequirementsHitsAndNameFallback) {
    document_plan::Plan plan;
    plan.all = {"invoice"};
    plan.concepts = {{"tax", "vat"}};
    auto context = make_search_context(plan);

    // A text match needs every plain term and one word from each concept group. Hits add each
    // term's count to the best word count per group: here vat twice beats tax once, so 1 + 2.
    auto matched = match_document(context, text_outcome("Invoice for VAT, vat and tax"), false, {});
    ASSERT_TRUE(std::holds_alternative<TextMatch>(matched));
    EXPECT_EQ(std::get<TextMatch>(matched).hits, 1u + 2u);  // invoice once, best concept word twice

    // Every term but no word of the concept group: not a text match.
    auto missing = text_outcome("Invoice for March");
    EXPECT_TRUE(std::holds_alternative<NoMatch>(match_document(context, missing, false, {})));
    // With the third argument true, a file whose text lacks the concept is admitted by its name
    // instead.
    EXPECT_TRUE(std::holds_alternative<MatchedByName>(match_document(context, missing, true, {})));

    // A fully read PowerPoint file is never admitted by its name alone.
    EXPECT_TRUE(std::holds_alternative<NoMatch>(match_document(context, text_outcome("slides", true), true, {})));
    // Of the two presentations, only the partly read one may fall back to its name.
    EXPECT_TRUE(
        std::holds_alternative<MatchedByName>(match_document(context, text_outcome("slides", true, true), true, {})));

    plan.exclude = {"draft"};
    auto excluding = make_search_context(plan);
    // An excluded word in the text rejects the file even when the third argument is true.
    EXPECT_TRUE(std::holds_alternative<NoMatch>(
        match_document(excluding, text_outcome("Draft invoice with tax"), true, {})));

    ExtractionOutcome failed;
    failed.issue = "pdf_encrypted";
    // A failed extraction passes its issue through as the slug.
    auto issue = match_document(context, failed, true, {});
    ASSERT_TRUE(std::holds_alternative<MatchIssue>(issue));
    EXPECT_EQ(std::get<MatchIssue>(issue).slug, "pdf_encrypted");
}

TEST(PlainMode, CredentialSearchNeedsACredentialLine) {
    document_plan::Plan plan;
    plan.credential = true;
    plan.any = {"stripe"};
    auto context = make_search_context(plan);
    // credential_lines is set by hand, since text_outcome fills only the text.
    ExtractionOutcome holds = text_outcome("stripe\nSTRIPE_KEY=sk_live_x");
    holds.credential_lines = {"stripe stripe_key=sk_live_x"};
    auto got = match_document(context, holds, false, {});
    ASSERT_TRUE(std::holds_alternative<TextMatch>(got));
    EXPECT_TRUE(std::get<TextMatch>(got).credential_hit);
    // The word alone, with no credential line, gives no match.
    EXPECT_TRUE(std::holds_alternative<NoMatch>(match_document(context, text_outcome("stripe notes"), false, {})));
}

// A best-fit plan with the given concept groups and no plain terms.
document_plan::Plan best_fit(std::vector<std::vector<std::string>> concepts) {
    document_plan::Plan plan;
    plan.best_fit = true;
    plan.concepts = std::move(concepts);
    return plan;
}

TEST(BestFitConcepts, MasksFromTextPathAndHead) {
    auto context = make_search_context(best_fit({{"tax"}, {"return"}}));
    ASSERT_TRUE(context.best_fit_concepts);

    // The compound taxreturn sets both bits.
    auto compound = match_document(context, text_outcome("my taxreturn papers"), false, {});
    ASSERT_TRUE(std::holds_alternative<ScoredMatch>(compound));
    // Bit i of strong stands for concept group i: bit 0 for tax, bit 1 for return.
    EXPECT_EQ(std::get<ScoredMatch>(compound).strong, 0b11);

    // return starts at byte 101, beyond the head, so it is strong but not salient.
    std::string late = std::string(100, 'x') + " return";
    auto words = path_words("Finance/Tax/summary.txt", "txt");
    auto got = match_document(context, text_outcome(late), false, words);
    ASSERT_TRUE(std::holds_alternative<ScoredMatch>(got));
    auto m = std::get<ScoredMatch>(got);
    EXPECT_EQ(m.strong, 0b10);           // return in the text
    EXPECT_EQ(m.salient, 0b01);          // tax in the path; return lies beyond the head
    EXPECT_EQ(m.path_concepts, 1u);
    // The two words are far apart, so no neighbour window counts.
    EXPECT_EQ(m.windows, 0u);
    EXPECT_FALSE(m.slug.has_value());

    auto phrase = match_document(context, text_outcome("the tax return form"), false, {});
    // tax and return side by side make one window.
    EXPECT_EQ(std::get<ScoredMatch>(phrase).windows, 1u);
    EXPECT_EQ(std::get<ScoredMatch>(phrase).salient, 0b11);  // short text: all of it is the head

    EXPECT_TRUE(std::holds_alternative<NoMatch>(match_document(context, text_outcome("nothing here"), false, {})));
}

TEST(BestFitConcepts, UnreadFilesSpeakThroughTheirPath) {
    auto context = make_search_context(best_fit({{"tax"}, {"return"}}));
    auto words = path_words("Tax/2023 Return.pdf", "pdf");
    // An unreadable file can still match through its path words: hits stay 0, and the issue slug
    // travels with the scored match.
    auto got = match_by_path(context, "pdf_encrypted", words);
    ASSERT_TRUE(std::holds_alternative<ScoredMatch>(got));
    auto m = std::get<ScoredMatch>(got);
    EXPECT_EQ(m.strong, 0b11);
    EXPECT_EQ(m.hits, 0u);
    EXPECT_EQ(m.slug, "pdf_encrypted");

    // When no concept is in the path, the file stays an issue.
    auto unrelated = match_by_path(context, "pdf_encrypted", path_words("Holiday/photos.pdf", "pdf"));
    ASSERT_TRUE(std::holds_alternative<MatchIssue>(unrelated));

    document_plan::Plan with_terms = best_fit({{"tax"}});
    // Once the plan has a plain term, the path route is refused, even though both 2023 and tax
    // appear in the path.
    with_terms.all = {"2023"};
    EXPECT_TRUE(std::holds_alternative<MatchIssue>(
        match_by_path(make_search_context(with_terms), "pdf_encrypted", words)));
}

TEST(BestFitCredentials, ContextsAndWrittenWords) {
    document_plan::Plan plan = best_fit({{"stripe"}, {"key"}});
    plan.credential = true;
    // The written words are literal strings that a credential line may hold.
    plan.written = document_plan::Written{{"sk_live"}, {}, {}};
    auto context = make_search_context(plan);

    ExtractionOutcome on_topic = text_outcome("stripe\nSTRIPE_KEY=abc");
    // The first line names both concepts and the second names neither; the credential match also
    // hides the preview.
    on_topic.credential_lines = {"# stripe stripe key=abc", "# other db_password=x"};
    auto got = match_document(context, on_topic, false, {});
    ASSERT_TRUE(std::holds_alternative<ScoredMatch>(got));
    auto m = std::get<ScoredMatch>(got);
    EXPECT_EQ(m.strong, 0b11);
    EXPECT_TRUE(m.hide_preview);
    EXPECT_EQ(m.windows, 1u);  // "stripe key" is a neighbour phrase

    // An env file whose lines mention no concept but hold the written words.
    ExtractionOutcome env = text_outcome("TOKEN=sk_live_abc");
    // This line names no concept but holds the written word sk_live, so it scores one hit with
    // empty masks.
    env.credential_lines = {" token=sk_live abc"};
    auto written = match_document(context, env, false, {});
    ASSERT_TRUE(std::holds_alternative<ScoredMatch>(written));
    EXPECT_EQ(std::get<ScoredMatch>(written).strong, 0);
    EXPECT_EQ(std::get<ScoredMatch>(written).weak, 0);
    EXPECT_EQ(std::get<ScoredMatch>(written).hits, 1u);

    ExtractionOutcome none = text_outcome("nothing");
    none.credential_lines = {"x password=y"};
    // A credential line with neither a concept nor a written word gives no match.
    EXPECT_TRUE(std::holds_alternative<NoMatch>(match_document(context, none, false, {})));
}

TEST(TopicMask, PluralOrLastCredentialGroup) {
    document_plan::Plan plan = best_fit({{"github"}, {"api"}, {"tokens"}});
    auto groups = make_search_context(plan).concept_groups;
    // Bit i again marks group i; only github counts as a topic here.
    EXPECT_EQ(topic_mask(plan, groups), 0b001);  // api is a kind word, tokens the credential
    document_plan::Plan no_credential = best_fit({{"github"}, {"notes"}});
    // With no credential-like group, no group is a topic.
    EXPECT_EQ(topic_mask(no_credential, make_search_context(no_credential).concept_groups), 0);
    document_plan::Plan middle = best_fit({{"password"}, {"bank"}});  // not last, "password" does not end in s
    EXPECT_EQ(topic_mask(middle, make_search_context(middle).concept_groups), 0);
    document_plan::Plan plural = best_fit({{"passwords"}, {"bank"}});
    // The plural credential word is recognised even when it is not last, which leaves bank, bit 1,
    // as the topic.
    EXPECT_EQ(topic_mask(plural, make_search_context(plural).concept_groups), 0b10);
}

}  // namespace
}  // namespace kavri::document
