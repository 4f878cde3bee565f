// Topic and number words of a request and of a document plan's topic. The
// model often writes a plan's topic in one number only ("invoice" where the
// files say "invoices") or spells it unlike the user did; the topic pass
// widens the plan's "any" list with both numbers and with the user's own
// spelling. It also reads the request's quoted phrases, which are titles or
// exact words and never time phrases or format words, and replays recorded
// answers through the plan repairs (the `--normalise-plan` tool).
//
//   topic_number::singular("companies", topic_number::never_known);   // "company"
//   auto r = topic_number::check_plan_topics(R"(docsearch {"any":["invoice"]})", "find invoices");
//   // r.command == R"(docsearch {"any":["invoice","invoices"]})", r.notes == {"topic_number"}
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "words/repaired_command.hpp"

namespace kavri::topic_number {

struct QuotedPhrase {
    std::size_t start = 0;  // character index (not byte) of the opening mark
    std::size_t end = 0;    // character index of the closing mark
    std::string text;       // inner words joined by single spaces, fully lower-cased
    bool operator==(const QuotedPhrase&) const = default;
};

// Quoted stretches in order of position. Marks: "…", `…`, “…”, ‘…’ and
// '…' (an apostrophe opens only before a letter or digit and not after
// one, and closes only after one and not before one, so "don't" is no quote).
std::vector<QuotedPhrase> quoted_phrases(std::string_view text);
// The same phrases as (opening mark's character index, text) pairs, or their texts only.
std::vector<std::pair<std::size_t, std::string>> quoted_phrase_positions(std::string_view text);
std::vector<std::string> quoted_phrase_texts(std::string_view text);

// ---- Number forms ----
// Whether a candidate form of a word is already known (in the plan or the request).
using KnownTest = std::function<bool(std::string_view)>;
bool never_known(std::string_view form);

// The singular of one lower-case word.
std::string singular(std::string_view word, const KnownTest& known);
// The phrase with its last word (after the last space, '-' or '_') made singular.
std::string word_forms(std::string_view phrase);
// head + singular, head + regular plural, and head + the irregular plural
// when the singular has one.
std::vector<std::string> plural_forms(std::string_view phrase, const KnownTest& known);
// Each text fully lower-cased, then through word_forms.
std::vector<std::string> singular_phrases(const std::vector<std::string>& texts);
// Only a-z, 0-9, space, '-' and '_', no empty piece between separators, and
// a last word of at least three letters a-z.
bool is_plain_phrase(std::string_view text);

// ---- The topic pass over a plan line ----
// Widens "any" with number forms ("topic_number") and the user's spelling
// ("topic_spelling"), and un-narrows a Word-only plan for a request that
// says documents ("docs_not_a_type"). Anything else comes back unchanged.
rewrite::RepairedCommand check_plan_topics(std::string_view line, std::string_view request);

// The `--normalise-plan` tool: JSON lines {"query", "raw", "folders"} on
// standard input, {"line", "rule"} on standard output. 0 at the end of
// input, 2 at the first unreadable line or failed write.
int run_normalise_plan_tool();

}  // namespace kavri::topic_number
