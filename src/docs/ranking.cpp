/*
 * Ranks document candidates, each carrying bitmasks of strong, weak and salient hits over up to 16
 * concepts. When best-fit concepts are asked for, rank_candidates builds (mask, best weighted
 * hits) pairs, first for all concepts and then for each part mask. It drops candidates far below
 * the best on every mask, scores the rest and, in newest order, keeps only the top scorers. It
 * then orders them with goes_before, by insertion for up to 20 and by a stable sort of indexes
 * above that. Finally it moves the first limit paths and previews into the result.
 */
#include "docs/ranking.hpp"

#include <algorithm>
#include <bit>

namespace kavri::document {

namespace {

std::uint32_t count(std::uint16_t bits) { return static_cast<std::uint32_t>(std::popcount(bits)); }

// True when the candidate's strong bits include every bit of at least one mask: strong 0b0111
// covers mask 0b0101 but not 0b1001.
bool contains_part(const DocumentCandidate& candidate, const std::vector<std::uint16_t>& part_list) {
    return std::any_of(part_list.begin(), part_list.end(),
                       [&](std::uint16_t mask) { return (mask & candidate.strong) == mask; });
}

}  // namespace

// The low concept_count bits, at most 16: 3 concepts give 0x0007, and none gives 1, so the
// all-concepts mask is never empty.
std::uint16_t all_concepts_mask(std::size_t concept_count) {
    if (concept_count == 0) return 1;
    return static_cast<std::uint16_t>(0xFFFFu >> (16 - std::min<std::size_t>(concept_count, 16)));
}

// For each concept bit in f, strong and salient counts 6, strong alone 2, weak and salient 3, and
// weak alone 1; a bit that is both strong and weak counts both. With f = 0b11, strong 0b01, weak
// 0b10 and salient 0b01 this is 6 + 1 = 7.
std::uint32_t weighted_hits(const DocumentCandidate& c, std::uint16_t f) {
    auto s = c.strong, w = c.weak, sal = c.salient;
    std::uint16_t not_salient = static_cast<std::uint16_t>(~sal);
    return 2 * (3 * count(f & s & sal) + count(f & s & not_salient)) + 3 * count(f & w & sal) +
           count(f & w & not_salient);
}

// Hits are scaled by 166320 / (6 * bits in mask), with integer division, so masks of different
// sizes compare. Mask 0b111 with 7 hits gives 9240 * 7 = 64680, and an empty mask scores 0.
std::uint32_t score_for(const DocumentCandidate& candidate, std::uint16_t mask) {
    std::uint32_t size = count(mask);
    if (size == 0) return 0;
    return (166320u / (6u * size)) * weighted_hits(candidate, mask);
}

// One score per pair, in the order of pairs; the best-hits half of each pair is not used here.
std::vector<std::uint32_t> score_candidates(const DocumentCandidate& candidate, const std::vector<PartHits>& pairs) {
    std::vector<std::uint32_t> scores;
    scores.reserve(pairs.size());
    for (const auto& [mask, best] : pairs) scores.push_back(score_for(candidate, mask));
    return scores;
}

namespace {

// Appends the mask with the highest weighted hits of any candidate on it, or 0 when there are no
// candidates.
void best_part_hits(const std::vector<DocumentCandidate>& candidates, std::uint16_t mask, std::vector<PartHits>& pairs) {
    std::uint32_t best = 0;
    for (const auto& candidate : candidates) best = std::max(best, weighted_hits(candidate, mask));
    pairs.emplace_back(mask, best);
}

}  // namespace

namespace {

// Drops a candidate that covers no part and is not protected by a flag, which protects only
// without credential. It must also have at most half the best hits on every mask, or below half
// with credential. With best 7, hits 4 keeps it (8 > 7) and hits 3 drops it (6 <= 7). Nothing is
// dropped when the all-concepts entry at the front has best 0.
void retain_matching_candidates(std::vector<DocumentCandidate>& candidates, const std::vector<std::uint16_t>& part_list,
                                const std::vector<PartHits>& pairs, bool credential) {
    if (pairs.empty() || pairs.front().second == 0) return;
    std::erase_if(candidates, [&](const DocumentCandidate& c) {
        if (contains_part(c, part_list)) return false;
        if (c.flag && !credential) return false;
        for (const auto& [mask, best] : pairs) {
            std::uint64_t twice = 2ull * weighted_hits(c, mask);
            if (twice > best || (credential && twice >= best)) return false;
        }
        return true;
    });
}

}  // namespace

namespace {

// Keeps only candidates with a strong or weak hit on some concept.
void retain_concept_candidates(std::vector<DocumentCandidate>& candidates) {
    std::erase_if(candidates, [](const DocumentCandidate& c) { return c.strong == 0 && c.weak == 0; });
}

}  // namespace

namespace {

// Keeps flagged candidates, those covering a part, and those whose best_score equals best.
void retain_best_scored(std::vector<DocumentCandidate>& candidates, std::uint32_t best,
                        const std::vector<std::uint16_t>& part_list) {
    std::erase_if(candidates, [&](const DocumentCandidate& c) {
        return !(c.flag || c.best_score == best || contains_part(c, part_list));
    });
}

}  // namespace

// Path is the last tie-break in both orders, so only candidates with equal paths compare as
// equivalent.
bool goes_before(const DocumentCandidate& a, const DocumentCandidate& b, document_plan::PlanOrder order) {
    if (order == document_plan::PlanOrder::newest) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.path < b.path;
    }
    if (a.flag != b.flag) return a.flag;
    if (a.best_score != b.best_score) return a.best_score > b.best_score;
    if (a.summed_score != b.summed_score) return a.summed_score > b.summed_score;
    if ((a.windows > 0) != (b.windows > 0)) return a.windows > 0;
    if (a.path_concepts != b.path_concepts) return a.path_concepts > b.path_concepts;
    if (a.name_match != b.name_match) return a.name_match;
    if (a.hits != b.hits) return a.hits > b.hits;
    return a.path < b.path;
}

// For up to 20 candidates this is an insertion sort: each element moves left only past those it
// strictly goes before, so equal candidates keep their order, as std::stable_sort does for longer
// lists.
void insert_candidate_sorted(std::vector<DocumentCandidate>& candidates, document_plan::PlanOrder order) {
    auto before = [order](const DocumentCandidate& a, const DocumentCandidate& b) { return goes_before(a, b, order); };
    if (candidates.size() <= 20) {
        for (std::size_t i = 1; i < candidates.size(); ++i) {
            std::size_t j = i;
            while (j > 0 && before(candidates[i], candidates[j - 1])) --j;
            if (j != i) std::rotate(candidates.begin() + static_cast<std::ptrdiff_t>(j),
                                    candidates.begin() + static_cast<std::ptrdiff_t>(i),
                                    candidates.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
        return;
    }
    std::stable_sort(candidates.begin(), candidates.end(), before);
}

RankedResult rank_candidates(std::vector<DocumentCandidate> candidates, const RankSettings& settings) {
    RankedResult result;
    // Without best-fit concepts nothing is filtered, and best_score and summed_score keep the
    // values they arrived with.
    if (settings.best_fit_concepts) {
        // With credential, candidates without any concept hit are dropped, but only when at least
        // one candidate has a hit, so this step never empties the list.
        if (settings.credential &&
            std::any_of(candidates.begin(), candidates.end(), [](const auto& c) { return c.strong || c.weak; })) {
            retain_concept_candidates(candidates);
        }
        std::uint16_t all_mask = all_concepts_mask(settings.concept_count);
        std::vector<PartHits> pairs;
        // pairs[0] is the all-concepts mask; retain_matching_candidates and the summed score below
        // rely on that position.
        best_part_hits(candidates, all_mask, pairs);
        for (std::uint16_t mask : settings.part_masks) best_part_hits(candidates, mask, pairs);
        std::vector<std::uint16_t> part_list = settings.part_masks;
        // Without part masks, covering means strong hits on every concept.
        if (part_list.empty()) part_list.push_back(all_mask);

        retain_matching_candidates(candidates, part_list, pairs, settings.credential);
        for (auto& candidate : candidates) {
            auto scores = score_candidates(candidate, pairs);
            // scores is never empty, since pairs always holds the all-concepts entry.
            candidate.best_score = *std::max_element(scores.begin(), scores.end());
            // Without parts, the summed score is the all-concepts score. With parts, it sums only
            // the part scores from index 1 on, capped at UINT32_MAX.
            if (settings.part_masks.empty()) {
                candidate.summed_score = scores.front();
            } else {
                std::uint64_t sum = 0;
                for (std::size_t i = 1; i < scores.size(); ++i) sum += scores[i];
                candidate.summed_score = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
            }
        }
        // Newest order ignores scores when sorting, so only candidates with the top best_score, a
        // flag or a covered part stay.
        if (settings.order == document_plan::PlanOrder::newest) {
            std::uint32_t best = 0;
            for (const auto& c : candidates) best = std::max(best, c.best_score);
            retain_best_scored(candidates, best, part_list);
        }
        std::uint64_t hold_all = 0;
        std::uint64_t by_name = 0;
        for (const auto& c : candidates) {
            hold_all += contains_part(c, part_list);
            // by_name counts the remaining candidates whose hits is 0.
            by_name += c.hits == 0;
        }
        result.hold_all = hold_all;
        result.by_name = by_name;
    }
    result.matched = candidates.size();
    // matched counts candidates after any filtering; limited says limit cuts some of them.
    result.limited = settings.limit < result.matched;
    std::size_t kept = std::min<std::size_t>(candidates.size(), static_cast<std::size_t>(settings.limit));
    auto take = [&](DocumentCandidate& c) {
        result.paths.push_back(std::move(c.path));
        result.previews.push_back(c.lasting_preview ? *c.lasting_preview : std::move(c.preview));
    };
    if (candidates.size() <= 20) {
        insert_candidate_sorted(candidates, settings.order);
        for (std::size_t i = 0; i < kept; ++i) take(candidates[i]);
        return result;
    }
    // A common word makes candidates of most files: their order is settled
    // on indexes, the same stable order without moving the records.
    std::vector<std::uint32_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return goes_before(candidates[a], candidates[b], settings.order);
    });
    for (std::size_t i = 0; i < kept; ++i) take(candidates[order[i]]);
    return result;
}

}  // namespace kavri::document
