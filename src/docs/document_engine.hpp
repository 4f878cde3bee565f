// The document search engine: one checked plan over the worker's folder
// tree becomes one `SearchResult`. It opens the root without following a
// link, settles the start folder, walks breadth-first under fixed limits
// (30 s, 1,000,000 entries, 200,000 files, 64 levels), reads most texts
// inline and PDF and PowerPoint texts in the extraction pool, matches,
// ranks and cuts. Nothing it cannot do stops it: every failure is counted
// under an issue slug and the search goes on with what it has.
//
//   document::WorkerState state;                       // lives as long as the worker
//   auto plan = document_plan::parse_plan(line);
//   document::SearchResult result = document::run_search(state, "/Users/ann/Documents", *plan);
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "plan/document_plan.hpp"
#include "docs/extraction_pool.hpp"
#include "docs/matching.hpp"
#include "docs/ranking.hpp"
#include "docs/search_result.hpp"

namespace kavri::document {

// What the worker keeps between requests, and the two flags of the current one.
struct WorkerState {
    ExtractionCache cache;
    bool with_agent_files = false;
    bool with_hidden_files = false;
};

// The engine's bounds; tests narrow them.
struct EngineLimits {
    std::chrono::seconds search_time{30};
    std::uint64_t max_entries = 1'000'000;
    std::uint64_t max_files = 200'000;
    std::size_t max_depth = 64;
    const Clock* clock = nullptr;  // nullptr: the system clock (time filter and deadlines)
};

inline constexpr std::uint64_t file_size_cap = 16'777'216;                // every format but pptx
inline constexpr std::uint64_t presentation_size_cap = 2'147'483'648ull;  // pptx

SearchResult run_search(WorkerState& state, const std::string& root, const document_plan::Plan& plan,
                        const EngineLimits& limits = {});

// Sets `complete` false and counts the slug.
void record_issue(SearchResult& result, std::string_view slug);

}  // namespace kavri::document
