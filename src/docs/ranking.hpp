// Document ranking and result order. Best-fit concept searches score each
// candidate from its concept masks (a strong concept weighs 6 when salient
// and 2 otherwise, a weak one 3 and 1), drop candidates that fall well
// short of the best, and order by score; plain searches are ordered by
// their flags and counts alone. Then the list is sorted ("relevance" or
// "newest"), counted and cut to the plan's limit.
//
//   auto ranked = document::rank_candidates(std::move(candidates), settings);
//   result["paths"] = ranked.paths;  result["matched"] = ranked.matched;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plan/document_plan.hpp"
#include "docs/safe_open.hpp"

namespace kavri::document {

struct DocumentCandidate {
    std::string path;
    std::string preview;
    // Instead of `preview`: a text that outlives the ranking (the cache's
    // copy), copied only for a candidate that is kept.
    const std::string* lasting_preview = nullptr;
    FileTime modified;
    std::uint64_t hits = 0;
    std::uint64_t path_concepts = 0;
    std::uint64_t windows = 0;
    std::uint32_t best_score = 0;
    std::uint32_t summed_score = 0;
    std::uint16_t strong = 0;
    std::uint16_t weak = 0;
    std::uint16_t salient = 0;
    bool flag = false;
    bool name_match = false;
};

// (mask, the best weighted hits of any candidate for that mask)
using PartHits = std::pair<std::uint16_t, std::uint32_t>;

// The all-concepts mask: the low n bits, or 1 for no groups.
std::uint16_t all_concepts_mask(std::size_t concept_count);
std::uint32_t weighted_hits(const DocumentCandidate& candidate, std::uint16_t mask);
std::uint32_t score_for(const DocumentCandidate& candidate, std::uint16_t mask);

std::vector<std::uint32_t> score_candidates(const DocumentCandidate& candidate, const std::vector<PartHits>& pairs);
// Sorts stably in the plan's order: insertion up to 20 candidates, merge above.
void insert_candidate_sorted(std::vector<DocumentCandidate>& candidates, document_plan::PlanOrder order);
// True when `a` goes before `b`.
bool goes_before(const DocumentCandidate& a, const DocumentCandidate& b, document_plan::PlanOrder order);

struct RankSettings {
    bool best_fit_concepts = false;
    bool credential = false;
    std::size_t concept_count = 0;
    std::vector<std::uint16_t> part_masks;
    document_plan::PlanOrder order = document_plan::PlanOrder::relevance;
    std::uint64_t limit = 50;
};

struct RankedResult {
    std::vector<std::string> paths;
    std::vector<std::string> previews;
    std::uint64_t matched = 0;
    bool limited = false;
    std::optional<std::uint64_t> hold_all;  // best-fit concept searches only
    std::optional<std::uint64_t> by_name;   // likewise; otherwise the recorder's count stands
};

RankedResult rank_candidates(std::vector<DocumentCandidate> candidates, const RankSettings& settings);

}  // namespace kavri::document
