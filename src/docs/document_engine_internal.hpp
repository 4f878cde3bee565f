// Steps of the document engine that its tests reach directly: how a pool
// chunk's outcomes are evaluated and which file names the engine reads.
//
//   if (!document::is_clean_name(name)) record_issue(result, "unsupported_path_encoding");
#pragma once

#include <string_view>
#include <vector>

#include "docs/document_engine.hpp"

namespace kavri::document {

// Evaluates one pool chunk's slots in listing order. A slot left empty by
// a reading thread that ended without a word counts the file under the
// extractor-failure slug of its format; a bare slug is matched by path.
void evaluate_pool_outcomes(WorkerState& state, const std::vector<CandidateFile>& chunk,
                            std::vector<PoolSlot>& slots, const SearchContext& context, SearchResult& result,
                            std::vector<DocumentCandidate>& candidates);

// Valid UTF-8 of at most 2048 bytes without control characters.
bool is_clean_name(std::string_view name);

}  // namespace kavri::document
