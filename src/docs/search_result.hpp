// The document worker's report: one `SearchResult` per request, written by
// the worker as one JSON line with its twenty keys in a fixed order and read
// back by the application's worker client, which trusts nothing in it (a
// repeated key, a wrong type or a missing required key refuses the line).
// The search harness prints the same record with its keys sorted.
//
//   std::string line = document::search_result_line(result);      // {"paths":[…],…}\n
//   auto back = document::read_search_result(line);
//   if (!back) return fail("reader_protocol_error");
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kavri::document {

struct SearchResult {
    std::vector<std::string> paths;
    std::vector<std::string> previews;
    bool complete = true;
    bool limited = false;
    std::uint64_t matched = 0;
    std::uint64_t by_name = 0;
    std::uint64_t inspected = 0;
    std::uint64_t cache_hits = 0;
    std::uint64_t skipped = 0;
    std::vector<std::string> unread_types;      // left out of the line when empty
    std::optional<std::string> scope_as_words;  // left out when absent
    std::optional<std::uint64_t> hold_all;      // left out when absent
    std::map<std::string, std::uint64_t> issues;  // byte order
    std::uint64_t online_only_folders = 0;
    std::uint64_t online_only_files = 0;
    std::uint64_t name_only_files = 0;
    std::uint64_t partly_read = 0;
    std::uint64_t search_ms = 0;
    std::uint64_t extraction_ms = 0;
    std::uint64_t ranking_ms = 0;

    bool operator==(const SearchResult&) const = default;
};

// The report of a request that never reached the engine ("invalid_plan") or
// whose engine run failed ("reader_panicked"): nothing found, every count 0,
// incomplete, the one slug counted once.
SearchResult failure_report(std::string_view slug);

// The worker's line: the keys in protocol order, no spaces, a line feed.
std::string search_result_line(const SearchResult& result);

// The record as a JSON object value (keys sorted), with the same omissions.
Json write_search_result(const SearchResult& result);

// One report line (surrounding white space allowed). Unknown keys are
// skipped; a repeated key, a value of the wrong type or a missing required
// key refuses it ("search_result_invalid").
Result<SearchResult> read_search_result(std::string_view line);

}  // namespace kavri::document
