// Ranking: the score formula, the retention rules of best-fit concept
// searches, both orders and the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/ranking.hpp"

namespace kavri::document {
namespace {

// Tests document ranking: the weighted-hit score built from a candidate's strong, weak and salient
// concept masks, which candidates a best-fit concept search keeps, the relevance and newest
// orders, and how a limit cuts the list while still counting every match. Each test builds
// candidates through this helper and passes them with a RankSettings to rank_candidates, which
// returns ordered paths and previews plus counters. The preview is built from the path, so the
// limit test can check that previews stay paired with their paths.
DocumentCandidate candidate(std::string path, std::uint16_t strong = 0, std::uint16_t weak = 0,
                            std::uint16_t salient = 0) {
    DocumentCandidate c;
    c.path = std::move(path);
    c.preview = "preview of " + c.path;
    c.strong = strong;
    c.weak = weak;
    c.salient = salient;
    return c;
}

std::vector<std::string> paths_of(const RankedResult& r) { return r.paths; }

TEST(Scores, FormulaFromTheMasks) {
    // One bit per concept group, so three groups give 0b111 and sixteen fill the whole 16-bit
    // mask.
    EXPECT_EQ(all_concepts_mask(3), 0b111);
    // Zero groups still yield 1, not an empty mask.
    EXPECT_EQ(all_concepts_mask(0), 1);
    EXPECT_EQ(all_concepts_mask(16), 0xFFFF);
    auto full = candidate("a", 0b111, 0, 0b111);
    // Per concept bit, strong and salient weighs 6, so three such bits give 18.
    EXPECT_EQ(weighted_hits(full, 0b111), 18u);
    // 166320 is 18 × 9240, the same per-hit factor the weak case shows below.
    EXPECT_EQ(score_for(full, 0b111), 166320u);
    auto weak = candidate("b", 0, 0b001, 0);
    EXPECT_EQ(weighted_hits(weak, 0b111), 1u);
    // A lone weak, non-salient hit weighs 1, so the score equals the factor: 1 × 9240.
    EXPECT_EQ(score_for(weak, 0b111), 9240u);
    auto mixed = candidate("c", 0b011, 0b100, 0b101);  // strong salient 6, strong 2, weak salient 3
    // Traced per bit: bit 0 is strong and salient (6), bit 1 strong only (2), bit 2 weak and
    // salient (3), so 6 + 2 + 3 = 11.
    EXPECT_EQ(weighted_hits(mixed, 0b111), 11u);
    std::vector<PartHits> pairs{{0b111, 18}, {0b001, 6}};
    // One score per part pair, in input order: 9240 × 11 under the full mask, and 27720 × 6 under
    // mask 0b001, where only bit 0 counts.
    EXPECT_EQ(score_candidates(mixed, pairs), (std::vector<std::uint32_t>{9240u * 11, 27720u * 6}));
}

// Turns on best-fit concept ranking over the given number of groups; an empty part list leaves
// part_masks empty.
RankSettings concept_settings(std::size_t groups, std::vector<std::uint16_t> parts = {}) {
    RankSettings s;
    s.best_fit_concepts = true;
    s.concept_count = groups;
    s.part_masks = std::move(parts);
    return s;
}

TEST(Retention, PartsAndTheHalfOfTheBest) {
    // Parts [[0], [1, 2]] over three groups.
    auto settings = concept_settings(3, {0b001, 0b110});
    auto best = candidate("best", 0b110, 0, 0b110);  // h(110) = 12, h(111) = 12
    auto holds_part = candidate("part", 0b001);      // weak evidence, but holds part 0 wholly
    auto half = candidate("half", 0, 0b110, 0);      // h = 2 for 111 and 110; best there is 12
    // The input order is shuffled, so the result order comes from ranking alone.
    auto ranked = rank_candidates({half, holds_part, best}, settings);
    EXPECT_EQ(paths_of(ranked), (std::vector<std::string>{"best", "part"}));
    // Best-fit searches fill both counters, unlike the plain search in Order.RelevanceKeys, where
    // they stay empty.
    EXPECT_EQ(ranked.hold_all, 2u);
    EXPECT_EQ(ranked.by_name, 2u);  // no candidate here has text hits
}

TEST(Retention, ExactlyHalfIsDroppedUnlessCredentialSearch) {
    auto settings = concept_settings(2);
    auto top = candidate("top", 0b11, 0, 0);   // h = 4 (two strong, not salient)
    auto half = candidate("half", 0, 0b11, 0); // h = 2: exactly half
    // Text hits alone do not save a candidate whose weighted hits are exactly half the best.
    half.hits = 3;
    EXPECT_EQ(paths_of(rank_candidates({top, half}, settings)), std::vector<std::string>{"top"});
    // A credential search keeps the exactly-half candidate and ranks it after the top one.
    settings.credential = true;
    EXPECT_EQ(paths_of(rank_candidates({top, half}, settings)), (std::vector<std::string>{"top", "half"}));

    // A flagged candidate stays outside a credential search.
    settings.credential = false;
    half.flag = true;
    // The flag both keeps the candidate and puts it ahead of the higher-scoring one.
    EXPECT_EQ(paths_of(rank_candidates({top, half}, settings)), (std::vector<std::string>{"half", "top"}));
}

TEST(Retention, CredentialSearchDropsWrittenOnlyMatches) {
    auto settings = concept_settings(2);
    settings.credential = true;
    auto concept_hit = candidate("concept", 0b01);
    auto written_only = candidate("written");
    written_only.hits = 1;
    // Once any candidate has concept evidence, a candidate with only text hits is dropped.
    EXPECT_EQ(paths_of(rank_candidates({written_only, concept_hit}, settings)), std::vector<std::string>{"concept"});
    // With no concept evidence anywhere, the written matches stay.
    EXPECT_EQ(paths_of(rank_candidates({written_only}, settings)), std::vector<std::string>{"written"});
}

TEST(Order, RelevanceKeys) {
    RankSettings plain;  // not a best-fit search: flags and counts only
    auto many_hits = candidate("a-many");
    many_hits.hits = 7;
    auto named = candidate("b-named");
    named.hits = 3;
    named.name_match = true;
    // A name match outranks a candidate with more than twice its text hits.
    auto ranked = rank_candidates({many_hits, named}, plain);
    EXPECT_EQ(paths_of(ranked), (std::vector<std::string>{"b-named", "a-many"}));
    EXPECT_FALSE(ranked.hold_all.has_value());
    EXPECT_FALSE(ranked.by_name.has_value());

    auto windowed = candidate("z-window");
    windowed.windows = 1;
    auto concepts = candidate("y-concepts");
    concepts.path_concepts = 3;
    auto flagged = candidate("x-flag");
    flagged.flag = true;
    auto tie1 = candidate("m-tie");
    auto tie2 = candidate("l-tie");
    // Expected key order: flag, then windows, then path concepts; full ties fall back to path
    // order, so l-tie comes before m-tie.
    EXPECT_EQ(paths_of(rank_candidates({tie1, concepts, windowed, tie2, flagged}, plain)),
              (std::vector<std::string>{"x-flag", "z-window", "y-concepts", "l-tie", "m-tie"}));
}

TEST(Order, NewestDropsLowerScoresThenOrdersByTime) {
    auto settings = concept_settings(2);
    settings.order = document_plan::PlanOrder::newest;
    auto old_best = candidate("old", 0b11, 0, 0b11);
    old_best.modified = {100, 0};
    auto new_best = candidate("new", 0b11, 0, 0b11);
    // Same seconds as old, but a larger second field, so it counts as newer and is listed first.
    new_best.modified = {100, 5};
    auto lower = candidate("lower", 0b01, 0b10, 0b11);  // kept by the half rule, dropped for newest
    lower.modified = {200, 0};
    auto flagged_lower = candidate("flagged", 0b01, 0b10, 0b11);
    flagged_lower.flag = true;
    flagged_lower.modified = {50, 0};
    // The best score drops lower even though lower has the latest time; the flagged candidate
    // survives and, being oldest, comes last.
    EXPECT_EQ(paths_of(rank_candidates({old_best, lower, flagged_lower, new_best}, settings)),
              (std::vector<std::string>{"new", "old", "flagged"}));

    RankSettings plain;
    plain.order = document_plan::PlanOrder::newest;
    auto a = candidate("b");
    // Equal (default) times: the smaller path comes first.
    auto b = candidate("a");  // same time: path decides
    EXPECT_EQ(paths_of(rank_candidates({a, b}, plain)), (std::vector<std::string>{"a", "b"}));
}

TEST(Limit, CountsEverythingReturnsTheFirst) {
    std::vector<DocumentCandidate> twelve;
    // Paths f10 to f21 get hits 0 to 11, so the highest hits belong to f21.
    for (int i = 0; i < 12; ++i) {
        auto c = candidate("f" + std::to_string(10 + i));
        c.hits = static_cast<std::uint64_t>(i);
        twelve.push_back(c);
    }
    RankSettings settings;
    settings.limit = 5;
    auto cut = rank_candidates(twelve, settings);
    // matched counts all twelve candidates, not just the five returned.
    EXPECT_EQ(cut.matched, 12u);
    EXPECT_TRUE(cut.limited);
    // The five with the most hits, in descending order.
    EXPECT_EQ(cut.paths, (std::vector<std::string>{"f21", "f20", "f19", "f18", "f17"}));
    ASSERT_EQ(cut.previews.size(), 5u);
    EXPECT_EQ(cut.previews[0], "preview of f21");
    settings.limit = 12;
    auto whole = rank_candidates(twelve, settings);
    // A limit equal to the count does not set limited.
    EXPECT_FALSE(whole.limited);
    EXPECT_EQ(whole.paths.size(), 12u);
}

TEST(Limit, LongListsSortLikeShortOnes) {
    // Above 20 candidates the merge sort takes over; the order must not change.
    std::vector<DocumentCandidate> many;
    for (int i = 0; i < 45; ++i) {
        // 7 and 45 share no factor, so (i × 7) % 45 visits each value once: 45 distinct paths from
        // p100 to p144, scrambled, with hits repeating 0 to 3 so many ties are left to the path.
        auto c = candidate("p" + std::to_string(100 + (i * 7) % 45));
        c.hits = static_cast<std::uint64_t>(i % 4);
        many.push_back(c);
    }
    auto sorted = many;
    insert_candidate_sorted(sorted, document_plan::PlanOrder::relevance);
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // No adjacent pair may be inverted under goes_before, which is the sorted-order check.
        EXPECT_FALSE(goes_before(sorted[i], sorted[i - 1], document_plan::PlanOrder::relevance)) << i;
    }
    // Twenty candidates are not above the threshold, so this size tests the other sort path with
    // the same check.
    std::vector<DocumentCandidate> few(many.begin(), many.begin() + 20);
    insert_candidate_sorted(few, document_plan::PlanOrder::relevance);
    for (std::size_t i = 1; i < few.size(); ++i) EXPECT_FALSE(goes_before(few[i], few[i - 1], document_plan::PlanOrder::relevance));
}

TEST(Limit, NoCandidatesInABestFitSearch) {
    auto ranked = rank_candidates({}, concept_settings(2));
    EXPECT_EQ(ranked.matched, 0u);
    // With no candidates the counters read zero rather than staying empty.
    EXPECT_EQ(ranked.hold_all, 0u);
    EXPECT_EQ(ranked.by_name, 0u);
    EXPECT_FALSE(ranked.limited);
}

}  // namespace
}  // namespace kavri::document
