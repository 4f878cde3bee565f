/*
 * Turns a plan's scope into a folder that exists beneath the search root. walk_scope_path follows
 * the scope one name at a time and reports where the first missing name sits; resolve_scope then
 * chooses by plan version. Version 3 searches the tree breadth-first for the one folder whose
 * trailing names match the scope's; other versions keep the existing leading part as the scope and
 * add the words of the missing rest to the plan's all-terms. Both fail unless the walk stops at a
 * missing name. path_components, lies_under and lies_under_any compare paths component by
 * component.
 */
#include "docs/search_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "docs/safe_open.hpp"
#include "plan/private_folders.hpp"
#include "platform/dataless.hpp"

namespace kavri::document {

namespace {

// Limits on the words added from the scope's rest: at most 12 all-terms in the plan and 160 bytes
// per word; going past either fails instead of truncating.
constexpr std::size_t max_all_terms = 12;
constexpr std::size_t max_term_bytes = 160;

// Joins components [from, to) with '/'; from == to gives an empty string.
std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += '/';
        out.append(parts[i]);
    }
    return out;
}

std::string join_path(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out(folder);
    out += '/';
    out += name;
    return out;
}

// Names are made valid UTF-8 and lowered in ASCII only, so matching against the scope ignores
// ASCII case; ".." components are dropped.
std::vector<std::string> lowered_names(std::string_view path) {
    std::vector<std::string> names;
    for (auto part : path_components(path)) {
        if (part == "..") continue;
        names.push_back(text::ascii_lower(text::to_valid_utf8(part)));
    }
    return names;
}

// Words of the unresolved rest: runs of letters and digits.
std::vector<std::string> scope_words(std::string_view rest) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < rest.size();) {
        auto [cp, len] = text::decode_at(rest, i);
        // Forcing a step of at least one byte keeps the loop moving past bytes that decode to
        // nothing; "tax notes/final-v2" gives "tax", "notes", "final", "v2".
        len = std::max<std::size_t>(len, 1);
        if (text::is_alphanumeric(cp)) {
            word.append(rest.substr(i, len));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
        i += len;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

Result<ResolvedScope> resolve_literal(int root_fd, const document_plan::Plan& plan) {
    ScopeWalk walked = walk_scope_path(root_fd, plan.scope);
    if (!walked.missing) return fail("scope_unreadable_or_symlink");
    auto parts = path_components(plan.scope);
    // `k` counts the leading names that exist; for scope "Work/Old/tax notes" with only "Work"
    // present, k is 1, the scope becomes "Work" and the words come from "Old/tax notes".
    std::size_t k = std::min(walked.index, parts.size());

    ResolvedScope resolved{plan, join(parts, k, parts.size())};
    resolved.plan.scope = k == 0 ? "." : join(parts, 0, k);
    // Matches ignore ASCII case, and a word already in `all` or `any` is not added a second time.
    auto already = [&](const std::string& word) {
        auto same = [&](const std::string& term) { return text::ascii_iequals(term, word); };
        return std::any_of(resolved.plan.all.begin(), resolved.plan.all.end(), same) ||
               std::any_of(resolved.plan.any.begin(), resolved.plan.any.end(), same);
    };
    for (auto& word : scope_words(*resolved.scope_as_words)) {
        if (already(word)) continue;
        // A word that is too long, or a full term list, fails the whole resolution under the same
        // slug as an unreadable scope.
        if (word.size() > max_term_bytes || resolved.plan.all.size() >= max_all_terms) {
            return fail("scope_unreadable_or_symlink");
        }
        resolved.plan.all.push_back(std::move(word));
    }
    return resolved;
}

Result<ResolvedScope> resolve_by_name(int root_fd, const document_plan::Plan& plan, const ScopeOptions& options,
                                      const ScopeLimits& limits) {
    std::vector<std::string> scope_names = lowered_names(plan.scope);
    if (scope_names.empty()) return fail("scope_unreadable_or_symlink");
    // As with the literal form, a scope that already exists in full, or whose walk fails, is
    // refused.
    if (!walk_scope_path(root_fd, plan.scope).missing) return fail("scope_unreadable_or_symlink");

    auto now = [&] { return limits.now ? limits.now() : std::chrono::steady_clock::now(); };
    auto start = now();
    auto out_of_time = [&] { return now() - start > limits.max_time; };
    std::uint64_t entries = 0;
    std::optional<std::string> found;
    // The empty path stands for the root: open_beneath with no names returns a duplicate of
    // root_fd.
    std::deque<std::string> queue{std::string()};

    while (!queue.empty()) {
        std::string folder = std::move(queue.front());
        queue.pop_front();
        if (out_of_time()) return fail("scope_resolution_limit");
        // A folder deeper than max_depth fails the whole resolution instead of being skipped.
        if (path_components(folder).size() > limits.max_depth) return fail("scope_resolution_limit");

        auto opened = open_beneath(root_fd, folder, true);
        if (!opened) return fail("scope_resolution_incomplete");
        auto listing = FolderListing::open(opened->get());
        if (!listing) return fail("scope_resolution_incomplete");

        for (;;) {
            auto entry = listing->next();
            if (!entry) return fail("scope_resolution_incomplete");
            if (!*entry) break;
            // Every entry, "." and ".." included, counts toward max_entries, and time is checked
            // at each entry as well as at each folder.
            if (++entries > limits.max_entries || out_of_time()) return fail("scope_resolution_limit");
            const std::string& name = (*entry)->name;
            if (name == "." || name == "..") continue;
            std::string path = join_path(folder, name);
            // An excluded path is never queued, so nothing beneath it is searched.
            if (lies_under_any(path, plan.exclude_paths)) continue;

            // The status is read through the listing's descriptor without following links, so a
            // link to a folder fails the S_ISDIR test and is not entered.
            auto status = status_beneath(listing->fd(), name);
            if (!status) return fail("scope_resolution_incomplete");
            if (!S_ISDIR(status->st_mode)) continue;
            // A folder that is_dataless flags stops the resolution rather than being skipped,
            // since its contents cannot be listed here.
            if (dataless::is_dataless(*status)) return fail("scope_resolution_incomplete");

            std::string text_name = text::to_valid_utf8(name);
            // A folder whose own name equals any scope name skips the cache, agent and
            // hidden-folder rules below.
            bool named = std::any_of(scope_names.begin(), scope_names.end(),
                                     [&](const std::string& s) { return text::ascii_iequals(text_name, s); });
            if (!named) {
                bool skipped = private_folders::is_dev_cache_folder(text_name) ||
                               (!options.with_agent_files && private_folders::is_agent_folder(text_name));
                if (skipped) {
                    // The comparison uses the whole relative path, so only a top-level "Library"
                    // qualifies: it stays skipped, but its "CloudStorage" child is still searched
                    // when it opens.
                    if (text::ascii_iequals(path, "Library")) {
                        std::string cloud = path + "/CloudStorage";
                        if (open_beneath(root_fd, cloud, true)) queue.push_back(std::move(cloud));
                    }
                    continue;
                }
                if (text_name.starts_with('.') && !options.with_hidden_files) continue;
            }

            // Matching is by trailing names: scope "Clients/North" matches "Work/Clients/North",
            // whose last two lowered names equal the scope's.
            std::vector<std::string> names = lowered_names(path);
            if (names.size() >= scope_names.size() &&
                std::equal(scope_names.begin(), scope_names.end(), names.end() - static_cast<std::ptrdiff_t>(scope_names.size()))) {
                // A second match fails at once; a matched folder is still queued, so a nested
                // folder with the same trailing names is found too.
                if (found) return fail("scope_ambiguous");
                found = path;
            }
            queue.push_back(std::move(path));
        }
    }
    if (!found) return fail("scope_not_found");
    // No scope words are left over here, so the plan's terms stay as they were.
    ResolvedScope resolved{plan, std::nullopt};
    resolved.plan.scope = *found;
    return resolved;
}

}  // namespace

// Empty and "." components are dropped and ".." is kept: "a//./b/" gives "a", "b".
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

bool lies_under(std::string_view path, std::string_view prefix) {
    auto whole = path_components(path);
    auto lead = path_components(prefix);
    // An empty prefix matches nothing, and whole components are compared, so "ab/c" does not lie
    // under "a".
    if (lead.empty() || lead.size() > whole.size()) return false;
    return std::equal(lead.begin(), lead.end(), whole.begin());
}

bool lies_under_any(std::string_view path, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return lies_under(path, p); });
}

ScopeWalk walk_scope_path(int root_fd, std::string_view scope) {
    UniqueFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    // A default ScopeWalk, with `missing` false, stands for every failure; callers refuse the
    // scope when `missing` is false.
    if (!current) return {};
    if (scope.starts_with('/')) return {};
    std::size_t index = 0;
    for (auto part : path_components(scope)) {
        if (part == ".." || part.find('\0') != std::string_view::npos) return {};
        std::string name(part);
        struct stat st {};
        // Only a missing name (ENOENT) counts as the stopping point; `index` is the number of
        // names opened before it, so "Work/New" with only "Work" present gives {true, 1}.
        if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {true, index};
            return {};
        }
        // Each name must open as a folder without following a link; a file or link in the middle
        // ends the walk as a failure.
        int next = open_name_beneath(current.get(), name.c_str(), true);
        if (next < 0) return {};
        current.reset(next);
        ++index;
    }
    // Every name exists, so nothing is missing and the caller refuses the scope.
    return {};
}

Result<ResolvedScope> resolve_scope(int root_fd, const document_plan::Plan& plan, const ScopeOptions& options,
                                    const ScopeLimits& limits) {
    if (plan.v == 3) return resolve_by_name(root_fd, plan, options, limits);
    return resolve_literal(root_fd, plan);
}

}  // namespace kavri::document
