// Filters after listing: what a request's own words demand of a file listing
// (extension, extension set, name fragment, content words, maximum media
// duration, newest first, at most 500 rows). Each step leaves a note that
// travels into the query log and the history. Paths keep the exact text the
// command printed; filters read them as paths (joined to the root where they
// need the file system) but never rewrite them.
//
// Content words and durations touch file contents, so they are bounded:
// content words are answered by rg over the listed files under the command
// sandbox, durations by `media_facts::keep_within_duration`, each batched under
// one time budget and the job's cancel cells. The whole stage runs inside the
// search job, after its listing (`listing_stage`), so the window only shows
// what the job sends back.
//
//   ListingConstraints want{.extension = "pdf", .newest_first = true};
//   job.listing = app::listing_stage(want, root);   // the search thread runs it
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "exec/executor.hpp"
#include "search/search_job.hpp"
#include "words/rewrite.hpp"

namespace kavri::app {

// What the request's words require of a listing. The App fills it from the
// word rules' RequestConstraints field by field (extension, extensions,
// name_fragment, metadata_terms, max_duration_seconds, newest_first).
struct ListingConstraints {
    std::optional<std::string> extension;  // without its dot, e.g. "pdf"
    std::vector<std::string> extensions;
    std::optional<std::string> name_fragment;
    std::vector<std::string> metadata_terms;  // content words
    std::optional<std::uint64_t> max_duration_seconds;
    bool newest_first = false;
};

// The listing's part of the word rules' constraints; none without them.
std::optional<ListingConstraints> listing_constraints(const std::optional<rewrite::RequestConstraints>& words);

inline constexpr std::size_t kResultLimit = 500;

// Bounds of the steps that read files.
struct FilterLimits {
    executor::CancelCells* cancel = nullptr;             // none: cannot be cancelled
    std::chrono::milliseconds content_limit{20'000};     // all rg runs of one request together
    std::chrono::milliseconds duration_limit{20'000};    // all duration reads of one request together
    std::size_t batch_files = 1000;                      // files per rg run
};

struct FilteredListing {
    executor::CommandRun run;
    std::vector<std::string> notes;
};

FilteredListing apply_listing_filters(executor::CommandRun run, const std::optional<ListingConstraints>& constraints,
                                      const std::optional<std::filesystem::path>& root,
                                      const FilterLimits& limits = {});

std::vector<std::string> filter_by_extension(const std::vector<std::string>& paths, std::string_view extension);
std::vector<std::string> filter_by_extensions(const std::vector<std::string>& paths,
                                              const std::vector<std::string>& extensions);
// `fragment` lower-case.
std::vector<std::string> filter_by_name_fragment(const std::vector<std::string>& paths, std::string_view fragment);

struct KeptPaths {
    std::vector<std::string> paths;
    std::uint64_t examined = 0;
    std::uint64_t unread = 0;  // examined but not read before the budget ran out: unknown
};

// Paths whose file name holds every word, or whose contents (or name) hold
// each word, found by rg. Paths outside the root are dropped uncounted.
KeptPaths filter_by_metadata_terms(const std::vector<std::string>& paths, const std::filesystem::path& root,
                                   const std::vector<std::string>& terms, const FilterLimits& limits = {});

// The NUL-separated paths of a content search that lie inside the root.
std::unordered_set<std::string> read_mdfind_paths(std::string_view output, const std::filesystem::path& root);

// Newest first by modification time (equal times by path text); the count
// left out; or "modified_order_metadata_unavailable".
Result<std::pair<std::vector<std::string>, std::uint64_t>> order_newest_first(const std::vector<std::string>& paths,
                                                                             const std::filesystem::path& root);

// Paths whose media duration is above 0 and at most `max_seconds`; the count
// examined is the paths inside the root. Files not read within the budget
// are left out and counted as unread, so the note can say so.
KeptPaths read_video_duration(const std::vector<std::string>& paths, const std::filesystem::path& root,
                              std::uint64_t max_seconds, const FilterLimits& limits = {});

// The stage a search job runs over its listing: the refused folders its
// standard error names (a listing refused only some folders still succeeds),
// that error as the window may show it, whether it listed nothing cleanly,
// then the filters above under the job's cancel cells. Stopped while the
// filters read files, it leaves nothing that counts as found.
search::ListingStage listing_stage(std::optional<ListingConstraints> constraints,
                                   std::optional<std::filesystem::path> root);

}  // namespace kavri::app
