// Scope resolution for the document search: a plan's `scope` names the
// folder the search starts in. When it does not open as a folder beneath
// the root, version 3 plans search the tree breadth-first for the one
// folder whose path ends with the scope's names (bounded by time, entries
// and depth), and version 1 and 2 plans keep the longest leading part that
// exists and turn the rest into required words. Every folder is opened
// beneath the root without following links.
//
//   auto resolved = document::resolve_scope(root.get(), plan, {.with_hidden_files = false});
//   if (!resolved) record_issue(resolved.error());     // "scope_not_found", ...
//   else walk(resolved->plan, resolved->scope_as_words);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "plan/document_plan.hpp"

namespace kavri::document {

struct ScopeWalk {
    bool missing = false;   // a component does not exist
    std::size_t index = 0;  // which one, counting components other than "."
};

// Walks the scope path beneath the root without following links and tells
// which component, if any, is missing (ENOENT). Any other failure, or a
// component that is not a plain name, reports nothing missing.
ScopeWalk walk_scope_path(int root_fd, std::string_view scope);

struct ScopeOptions {
    bool with_agent_files = false;   // the request carried "with-agent-files "
    bool with_hidden_files = false;  // the request carried "with-hidden-files "
};

// The folder-name search's bounds; tests may narrow them.
struct ScopeLimits {
    std::chrono::nanoseconds max_time = std::chrono::seconds(2);
    std::uint64_t max_entries = 1'000'000;
    std::size_t max_depth = 64;
    std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
};

struct ResolvedScope {
    document_plan::Plan plan;  // scope replaced; for versions 1 and 2, words added to `all`
    std::optional<std::string> scope_as_words;
};

// For a scope that did not open. Slugs: "scope_unreadable_or_symlink",
// "scope_resolution_limit", "scope_resolution_incomplete",
// "scope_ambiguous", "scope_not_found".
Result<ResolvedScope> resolve_scope(int root_fd, const document_plan::Plan& plan, const ScopeOptions& options,
                                    const ScopeLimits& limits = {});

// True when `path` equals `prefix` or lies below it, by whole components
// ("." components ignored).
bool lies_under(std::string_view path, std::string_view prefix);
bool lies_under_any(std::string_view path, const std::vector<std::string>& prefixes);

// The non-empty, non-"." components of a relative path.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace kavri::document
