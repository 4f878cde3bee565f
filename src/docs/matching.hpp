// Document matching: does a file's path, name or text answer the plan, and
// with what evidence. Terms are found as whole words (only letter-or-digit
// ends are checked) and every count stops at 32. Three modes: plain (terms
// and concepts are requirements), best-fit concepts (concepts become bit
// masks of evidence for ranking) and best-fit credentials (the evidence
// comes from the lines that hold credentials).
//
//   auto context = document::make_search_context(plan);
//   bool by_name = document::path_matches(context, "Budget/Report2024");
//   auto outcome = document::match_document(context, extracted, stem_match, path_words);
//   if (auto* hit = std::get_if<document::TextMatch>(&outcome)) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plan/document_plan.hpp"
#include "docs/extraction.hpp"
#include "plan/plan_words.hpp"

namespace kavri::document {

inline constexpr std::uint64_t max_term_count = 32;

using ConceptGroups = std::vector<std::vector<std::string>>;

struct AlsoEntry {
    std::uint16_t mask = 0;
    std::vector<std::string> ways;  // normalised words, sorted, no duplicates
};

struct WrittenTerms {
    std::vector<std::string> all_terms;
    std::vector<std::string> any_terms;
    ConceptGroups concept_groups;
};

// Built once per search from the plan.
struct SearchContext {
    std::vector<std::string> all_terms;
    std::vector<std::string> any_terms;
    std::vector<std::string> exclude_terms;
    std::vector<std::string> name_all_terms;
    std::vector<std::string> name_any_terms;
    ConceptGroups concept_groups;
    ConceptGroups phrase_windows;    // one list per neighbouring pair of groups
    ConceptGroups compound_windows;  // likewise, words joined with nothing between
    std::vector<std::uint16_t> part_masks;
    std::vector<AlsoEntry> also_entries;
    std::optional<WrittenTerms> written;  // best-fit concept searches only
    bool credential = false;
    bool best_fit_concepts = false;
    std::uint16_t topic_mask = 0;
};

SearchContext make_search_context(const document_plan::Plan& plan);

// ---- outcomes -------------------------------------------------------------

struct MatchIssue {
    std::string slug;
};
struct NoMatch {};
struct MatchedByName {};
struct TextMatch {
    std::uint64_t hits = 0;
    bool credential_hit = false;
};
struct ScoredMatch {
    std::uint16_t strong = 0;
    std::uint16_t weak = 0;
    std::uint16_t salient = 0;
    std::uint64_t hits = 0;
    std::uint64_t path_concepts = 0;
    std::uint64_t windows = 0;
    std::optional<std::string> slug;  // only the path spoke
    bool hide_preview = false;
};
using MatchOutcome = std::variant<MatchIssue, NoMatch, MatchedByName, TextMatch, ScoredMatch>;

// ---- text forms and names -----------------------------------------------------

std::uint64_t find_whole_word(std::string_view text, std::string_view term);
std::string normalise_for_matching(std::string_view text);
std::vector<std::string> split_camel_case(std::string_view text);
// plan_words::space_letter_digit_runs, with ASCII names spaced without
// the Unicode tables.
std::string space_letter_digit_runs(std::string_view text);

bool path_matches(const SearchContext& context, std::string_view path);
bool stem_matches(const SearchContext& context, std::string_view stem);
std::vector<std::string> path_words(std::string_view path, std::string_view format);

// ---- matching ---------------------------------------------------------------------

// `normalised_words`, when given, stands for the outcome's own (the same
// words, computed by a caller that keeps them).
MatchOutcome match_document(const SearchContext& context, const ExtractionOutcome& outcome, bool stem_match,
                            const std::vector<std::string>& path_words,
                            const std::string* normalised_words = nullptr);
MatchOutcome match_by_path(const SearchContext& context, std::string_view slug,
                           const std::vector<std::string>& path_words);

struct ConceptHits {
    std::uint16_t bits = 0;
    std::uint64_t hits = 0;
    std::uint64_t pairs = 0;  // matched neighbour pairs
};

struct AlsoHits {
    std::uint16_t bits = 0;
    std::uint64_t hits = 0;
};

struct WordWindows {
    ConceptGroups phrases;
    ConceptGroups compounds;
};
// 0 unless the plan is a best-fit concept search that is not a credential search.
std::uint16_t topic_mask(const document_plan::Plan& plan, const ConceptGroups& groups);

inline std::uint16_t group_bit(std::size_t index) { return static_cast<std::uint16_t>(1u << (index % 16)); }

}  // namespace kavri::document
