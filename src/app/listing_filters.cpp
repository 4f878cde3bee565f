/*
 * Narrows a command's path listing by the request's constraints and writes one note per step with
 * its before and after counts. Name filters read only the printed paths; content words run rg in
 * batches under the command sandbox, and durations go to media_facts. Then comes an optional
 * newest-first ordering by stat mtime and a cap at kResultLimit. listing_stage wraps all this as a
 * stage: read_listing first settles blocked folders and whether the listing was cleanly empty,
 * then apply_listing_filters runs, and a cancel seen by the file-reading filters empties the
 * result. Kept paths stay as printed; their forms joined to the root serve only for checks and
 * file access.
 */
#include "app/listing_filters.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "app/access_probe.hpp"
#include "app/blocked_folders.hpp"
#include "app/outcome_wording.hpp"
#include "common/text.hpp"
#include "exec/sandbox.hpp"
#include "media/media_facts.hpp"

namespace kavri::app {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;


// The last real component's name: "dir/" and "dir/." name dir. None for a
// path without one ("/", ".") or ending in "..", which names no folder by its own name.
std::optional<std::string> last_name(std::string_view path) {
    // Strips trailing "/" and "/." again and again, never below one character. For example
    // "a/b/./" becomes "a/b/." and then "a/b", while "/." stays as it is and so yields none.
    for (;;) {
        if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
        else if (path.size() > 2 && path.ends_with("/.")) path.remove_suffix(2);
        else break;
    }
    // For "/" the slash is at 0, so the name is empty and the result is none.
    std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0: the whole path
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

// The text after the last dot of the last name, without the dot: "a.tar.gz" gives "gz". A name
// whose only dot leads (".bashrc") has no extension, nor does one with invalid UTF-8 after the
// dot.
std::optional<std::string> extension_of(std::string_view path) {
    auto name = last_name(path);
    if (!name) return std::nullopt;
    auto dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name->substr(dot + 1);
    if (!text::is_valid_utf8(ext)) return std::nullopt;
    return ext;
}

// Absolute paths stay as they are; relative ones go under the root, so "a/b.txt" with root "/r"
// becomes "/r/a/b.txt".
fs::path joined_to_root(std::string_view printed, const fs::path& root) {
    fs::path p{std::string(printed)};
    return p.is_absolute() ? p : root / p;
}

// Only ASCII letters, digits, '_' and '-' pass, and an empty word fails. One failing word makes
// the caller skip the whole content search.
bool safe_term(std::string_view w) {
    if (w.empty()) return false;
    return std::all_of(w.begin(), w.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// A null cancel pointer means nothing can cancel the filters.
bool cancelled(const FilterLimits& limits) { return limits.cancel && limits.cancel->cancelled.load(); }

// Files (as passed) whose contents hold `term`, found by rg over `files` in
// batches under the command sandbox; none when a run failed, was cancelled
// or ran past the deadline.
std::optional<std::unordered_set<std::string>> files_holding(const std::vector<std::string>& files,
                                                             std::string_view term, const fs::path& canonical_root,
                                                             Clock::time_point deadline, const FilterLimits& limits) {
    std::unordered_set<std::string> found;
    executor::CancelCells own;
    // Without shared cells the run gets its own, so run_supervised always has cells to use.
    executor::CancelCells& cells = limits.cancel ? *limits.cancel : own;
    // At least one file per batch, so a batch_files of 0 still moves the loop forward.
    const std::size_t batch = std::max<std::size_t>(1, limits.batch_files);
    for (std::size_t at = 0; at < files.size(); at += batch) {
        // Every batch for every word draws on one shared deadline, so each run is given only the
        // time still left.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || cancelled(limits)) return std::nullopt;
        executor::SupervisedCommand cmd;
        cmd.root = canonical_root;
        // Fixed strings with ignore-case match the word literally in any case. --null separates
        // the output names with NUL for read_mdfind_paths, and "--" keeps file names starting with
        // '-' from being read as options.
        cmd.argv = {"rg", "--no-config", "--files-with-matches", "--null", "--ignore-case", "--fixed-strings",
                    "--no-messages", "--no-ignore", "--hidden", "-e", std::string(term), "--"};
        for (std::size_t i = at; i < std::min(files.size(), at + batch); ++i) cmd.argv.push_back(files[i]);
        cmd.time_limit = left;
        executor::SupervisedRun run = executor::run_supervised(cmd, cells);
        // rg: 0 found, 1 none found, 2 some file could not be read (the matches it printed still hold).
        if (run.error || run.cancelled || run.timed_out || !run.status || run.status->signal != 0 ||
            run.status->code > 2 || run.out.truncated) {
            return std::nullopt;
        }
        // rg prints the names as given, which are the joined paths, so the results match the
        // joined strings the caller looks up; each is checked against the root once more.
        for (auto& p : read_mdfind_paths(run.out.bytes, canonical_root)) found.insert(std::move(p));
    }
    return found;
}


}  // namespace

// The comparison ignores ASCII case, so "PHOTO.JPG" is kept for "jpg"; paths with no extension are
// dropped.
std::vector<std::string> filter_by_extension(const std::vector<std::string>& paths, std::string_view extension) {
    std::vector<std::string> kept;
    for (const auto& p : paths) {
        auto ext = extension_of(p);
        if (ext && text::ascii_iequals(*ext, extension)) kept.push_back(p);
    }
    return kept;
}

// A path is kept when its extension matches any entry; an empty list keeps nothing.
std::vector<std::string> filter_by_extensions(const std::vector<std::string>& paths,
                                              const std::vector<std::string>& extensions) {
    std::vector<std::string> kept;
    for (const auto& p : paths) {
        auto ext = extension_of(p);
        if (!ext) continue;
        if (std::any_of(extensions.begin(), extensions.end(),
                        [&](const std::string& e) { return text::ascii_iequals(*ext, e); })) {
            kept.push_back(p);
        }
    }
    return kept;
}

// The fragment is looked for in the lower-cased last name, and the caller lower-cases it first.
// Names that are missing or hold invalid UTF-8 are dropped.
std::vector<std::string> filter_by_name_fragment(const std::vector<std::string>& paths, std::string_view fragment) {
    std::vector<std::string> kept;
    for (const auto& p : paths) {
        auto name = last_name(p);
        if (!name || !text::is_valid_utf8(*name)) continue;
        if (text::ascii_lower(*name).find(fragment) != std::string::npos) kept.push_back(p);
    }
    return kept;
}

// Splits NUL-separated output, and a last piece with no NUL is read too. Empty entries are
// skipped, invalid UTF-8 is replaced, only paths inside the root are kept, and the set removes
// duplicates.
std::unordered_set<std::string> read_mdfind_paths(std::string_view output, const fs::path& root) {
    std::unordered_set<std::string> paths;
    while (!output.empty()) {
        auto nul = output.find('\0');
        std::string_view entry = output.substr(0, nul);
        output = nul == std::string_view::npos ? std::string_view{} : output.substr(nul + 1);
        if (entry.empty()) continue;
        std::string text = text::to_valid_utf8(entry);
        if (sandbox::path_inside_root(fs::path(text), root)) paths.insert(std::move(text));
    }
    return paths;
}

namespace {

// A listed path as the content words see it.
struct Examined {
    // Points into the caller's paths vector, which must outlive this entry and stay unchanged.
    const std::string* printed;
    std::string joined;
    std::string name;  // lower-cased, invalid UTF-8 replaced
};

// A plain byte search; both sides are lower-cased by the callers.
bool name_holds(const std::string& name, const std::string& word) { return name.find(word) != std::string::npos; }

// The listed paths inside the root, with the names the words are held to.
std::vector<Examined> examine_paths(const std::vector<std::string>& paths, const fs::path& root) {
    std::vector<Examined> examined;
    for (const auto& p : paths) {
        fs::path joined = joined_to_root(p, root);
        // Paths outside the root are dropped here, so they count neither as examined nor as kept.
        if (!sandbox::path_inside_root(joined, root)) continue;
        auto name = last_name(p);
        examined.push_back({&p, joined.string(), name ? text::ascii_lower(text::to_valid_utf8(*name)) : ""});
    }
    return examined;
}

// The content search: for each word, a file counts when its name or its
// contents hold the word; only files still in the running are searched.
// Empty when a word cannot be searched for safely or a search failed.
std::unordered_set<std::string> files_holding_every_word(const std::vector<Examined>& examined,
                                                         const std::vector<std::string>& words, const fs::path& root,
                                                         const FilterLimits& limits) {
    std::error_code ec;
    // rg runs with the canonical root; a root that cannot be made canonical gives an empty set.
    fs::path canonical = fs::canonical(root, ec);
    if (ec || !std::all_of(words.begin(), words.end(), safe_term)) return {};
    const auto deadline = Clock::now() + limits.content_limit;
    std::vector<const Examined*> running;
    for (const auto& e : examined) running.push_back(&e);
    // Each word narrows the running set. For the words ["tax","2023"], "tax_2023.pdf" is never
    // searched, while "notes.txt" is searched for "tax" and, only if it holds it, for "2023".
    for (const auto& w : words) {
        std::vector<std::string> to_search;
        for (const auto* e : running) {
            if (!name_holds(e->name, w)) to_search.push_back(e->joined);
        }
        std::unordered_set<std::string> hits;
        if (!to_search.empty()) {
            auto found = files_holding(to_search, w, canonical, deadline, limits);
            // One failed search empties the whole set, so the caller then relies on name matches
            // alone.
            if (!found) return {};
            hits = std::move(*found);
        }
        std::vector<const Examined*> next;
        for (const auto* e : running) {
            if (name_holds(e->name, w) || hits.contains(e->joined)) next.push_back(e);
        }
        running = std::move(next);
    }
    std::unordered_set<std::string> content_set;
    for (const auto* e : running) content_set.insert(e->joined);
    return content_set;
}

}  // namespace

KeptPaths filter_by_metadata_terms(const std::vector<std::string>& paths, const fs::path& root,
                                   const std::vector<std::string>& terms, const FilterLimits& limits) {
    // With no terms every path is kept, and all of them count as examined, even those outside the
    // root.
    if (terms.empty()) return {paths, paths.size()};
    std::vector<std::string> words;
    for (const auto& t : terms) words.push_back(text::ascii_lower(t));
    std::vector<Examined> examined = examine_paths(paths, root);
    std::unordered_set<std::string> content_set = files_holding_every_word(examined, words, root, limits);
    KeptPaths result;
    result.examined = examined.size();
    for (const auto& e : examined) {
        bool all_in_name = std::all_of(words.begin(), words.end(), [&](const std::string& w) { return name_holds(e.name, w); });
        // A name holding every word keeps the file even when the content search gave nothing
        // because of failure, time or an unsafe word.
        if (content_set.contains(e.joined) || all_in_name) result.paths.push_back(*e.printed);
    }
    return result;
}

// Stats each in-root path, following links; unreadable paths and those outside the root count as
// left out. Sorting is by mtime seconds, then nanoseconds, newest first, with ties broken by
// printed path in ascending order, so equal times still give a fixed order. Empty input succeeds
// with nothing; input where every path was left out fails.
Result<std::pair<std::vector<std::string>, std::uint64_t>> order_newest_first(const std::vector<std::string>& paths,
                                                                             const fs::path& root) {
    if (paths.empty()) return std::pair<std::vector<std::string>, std::uint64_t>{};
    struct Timed {
        const std::string* printed;
        timespec mtime;
    };
    std::vector<Timed> timed;
    std::uint64_t left_out = 0;
    for (const auto& p : paths) {
        fs::path joined = joined_to_root(p, root);
        struct stat st {};
        if (!sandbox::path_inside_root(joined, root) || ::stat(joined.c_str(), &st) != 0) {
            ++left_out;
            continue;
        }
        timed.push_back({&p, st.st_mtim});
    }
    if (timed.empty()) return fail("modified_order_metadata_unavailable");
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
        return *a.printed < *b.printed;
    });
    std::vector<std::string> ordered;
    for (const auto& t : timed) ordered.push_back(*t.printed);
    return std::pair{std::move(ordered), left_out};
}

KeptPaths read_video_duration(const std::vector<std::string>& paths, const fs::path& root, std::uint64_t max_seconds,
                              const FilterLimits& limits) {
    // The cancel test reads the same cells as the content search; the deadline comes from
    // duration_limit.
    executor::CancelCells* cells = limits.cancel;
    media_facts::DurationKept kept = media_facts::keep_within_duration(
        paths, root, std::chrono::seconds(max_seconds), Clock::now() + limits.duration_limit,
        [cells] { return cells && cells->cancelled.load(); });
    return KeptPaths{std::move(kept.kept), kept.probed, kept.unread};
}

namespace {

// For example kept_of(3, 10) gives " kept 3 of 10".
std::string kept_of(std::size_t after, std::size_t before) {
    return " kept " + std::to_string(after) + " of " + std::to_string(before);
}

// What the listing itself passed over.
void note_listing(const executor::CommandRun& run, std::vector<std::string>& notes) {
    if (run.private_dropped > 0) {
        // The total is what was dropped plus what was listed: 4 dropped with 20 listed gives "4 of
        // 24".
        notes.push_back("hidden, cache and AI-tool folders passed over " + std::to_string(run.private_dropped) +
                        " of " + std::to_string(run.private_dropped + run.paths.size()));
    }
    if (run.rewritten) notes.push_back("cache and AI-tool folders not walked");
}

// The filters that read only the printed names.
void filter_by_names(std::vector<std::string>& paths, const ListingConstraints& want,
                     std::vector<std::string>& notes) {
    // Each filter narrows the previous one's output, so each note's "before" is what the earlier
    // filter left. An example note is "extension=.jpg kept 5 of 12".
    if (want.extension) {
        std::size_t before = paths.size();
        paths = filter_by_extension(paths, *want.extension);
        notes.push_back("extension=." + *want.extension + kept_of(paths.size(), before));
    }
    if (!want.extensions.empty()) {
        std::size_t before = paths.size();
        paths = filter_by_extensions(paths, want.extensions);
        std::string set;
        for (const auto& e : want.extensions) set += (set.empty() ? "" : ",") + e;
        notes.push_back("extensions=" + set + kept_of(paths.size(), before));
    }
    if (want.name_fragment) {
        std::string fragment = text::ascii_lower(*want.name_fragment);
        std::size_t before = paths.size();
        paths = filter_by_name_fragment(paths, fragment);
        notes.push_back("filename~" + fragment + kept_of(paths.size(), before));
    }
}

// The filters that open the files: content words, then video durations.
void filter_by_reading_files(std::vector<std::string>& paths, const ListingConstraints& want, const fs::path& root,
                             const FilterLimits& limits, std::vector<std::string>& notes) {
    if (!want.metadata_terms.empty()) {
        KeptPaths kept = filter_by_metadata_terms(paths, root, want.metadata_terms, limits);
        paths = std::move(kept.paths);
        std::string words;
        for (const auto& w : want.metadata_terms) words += (words.empty() ? "" : "+") + w;
        // The count here is out of the in-root paths examined, not the paths that came in.
        notes.push_back("metadata~" + words + kept_of(paths.size(), kept.examined));
    }
    if (want.max_duration_seconds) {
        KeptPaths kept = read_video_duration(paths, root, *want.max_duration_seconds, limits);
        paths = std::move(kept.paths);
        notes.push_back("duration<=" + std::to_string(*want.max_duration_seconds) + "s" +
                        kept_of(paths.size(), kept.examined) +
                        (kept.unread ? "; " + std::to_string(kept.unread) + " not read in time" : ""));
    }
}

// Newest first; a listing that cannot be put in order fails the run.
void order_by_modification(executor::CommandRun& run, const fs::path& root, std::vector<std::string>& notes) {
    auto& paths = run.paths;
    // A cut-off listing with paths fails. A cut-off empty one goes through, and order_newest_first
    // returns nothing for it.
    if (run.truncated && !paths.empty()) {
        // A cut-off listing cannot be put in order.
        run.fail("modified_order_input_truncated");
        paths.clear();
        return;
    }
    auto ordered = order_newest_first(paths, root);
    if (!ordered) {
        run.fail(ordered.error());
        paths.clear();
        return;
    }
    paths = std::move(ordered->first);
    notes.push_back("modified_desc kept " + std::to_string(paths.size()) + " and skipped " +
                    std::to_string(ordered->second));
}

// Runs after ordering, so the newest paths are the ones that survive; trimming marks the run
// truncated.
void cap_results(executor::CommandRun& run, std::vector<std::string>& notes) {
    if (run.paths.size() <= kResultLimit) return;
    std::size_t before = run.paths.size();
    run.paths.resize(kResultLimit);
    run.truncated = true;
    notes.push_back("result limit" + kept_of(kResultLimit, before));
}

}  // namespace

FilteredListing apply_listing_filters(executor::CommandRun run, const std::optional<ListingConstraints>& constraints,
                                      const std::optional<fs::path>& root, const FilterLimits& limits) {
    FilteredListing out;
    note_listing(run, out.notes);
    // Without both constraints and a root, only the listing's own notes are added and the paths
    // pass through as they are. Name filters come before file reads, so fewer files are opened.
    if (constraints && root) {
        filter_by_names(run.paths, *constraints, out.notes);
        filter_by_reading_files(run.paths, *constraints, *root, limits, out.notes);
        if (constraints->newest_first) order_by_modification(run, *root, out.notes);
        cap_results(run, out.notes);
    }
    out.run = std::move(run);
    return out;
}

// Copies each constraint over unchanged; no request constraints means none for the listing.
std::optional<ListingConstraints> listing_constraints(const std::optional<rewrite::RequestConstraints>& words) {
    if (!words) return std::nullopt;
    return ListingConstraints{.extension = words->extension,
                              .extensions = words->extensions,
                              .name_fragment = words->name_fragment,
                              .metadata_terms = words->metadata_terms,
                              .max_duration_seconds = words->max_duration_seconds,
                              .newest_first = words->newest_first};
}

namespace {

// Content words and durations read files: only they see a cancel.
bool filters_read_files(const std::optional<ListingConstraints>& want) {
    return want && (!want->metadata_terms.empty() || want->max_duration_seconds);
}

// What the listing says of itself before any filter narrows it.
void read_listing(search::CommandOutcome& out, const std::optional<fs::path>& root) {
    executor::CommandRun& run = out.run;
    // A listing that failed only because some folders were refused still
    // listed the rest; the window names what was skipped.
    if (!run.succeeded() && (run.error == "exit_1" || run.error == "exit_2")) {
        out.blocked = blocked_paths(run.stderr_text, root.value_or(fs::path()));
    }
    if (root) {
        fs::path plain_root = plain_components(*root);
        // The root counts as blocked when any blocked path equals it once both are reduced to
        // plain components.
        for (const fs::path& path : out.blocked) out.root_blocked |= plain_components(path) == plain_root;
    }
    // Refusals only below the root turn the run into a success, while a refused root leaves it
    // failed.
    if (!out.root_blocked && !out.blocked.empty()) run.outcome = executor::RunOutcome::Succeeded;
    // Standard error goes on to the history and the window: capped, secrets masked.
    run.stderr_text = shown_error_text(run.stderr_text);
    // A definite "nothing found": the run started and succeeded, was not cut off or timed out,
    // printed no paths, passed nothing over and was not cancelled. It is set before the filters,
    // so it describes the raw listing.
    out.clean_empty = run.succeeded() && run.started() && !run.truncated && !run.timed_out() && run.paths.empty() &&
                      run.private_dropped == 0 && run.error != "cancelled";
}

}  // namespace

search::ListingStage listing_stage(std::optional<ListingConstraints> constraints, std::optional<fs::path> root) {
    // The stage owns its constraints and root, and the filters get the stage's cells as their
    // cancel, with the other limits left at their defaults.
    return [want = std::move(constraints), root = std::move(root)](search::CommandOutcome& out,
                                                                    executor::CancelCells& cells) {
        read_listing(out, root);
        FilteredListing filtered = apply_listing_filters(std::move(out.run), want, root, {.cancel = &cells});
        out.run = std::move(filtered.run);
        out.notes = std::move(filtered.notes);
        // A cancel counts only when file-reading filters ran; after name filters alone, the result
        // stands.
        if (filters_read_files(want) && cells.cancelled.load()) {
            out.run.paths.clear();
            out.run.fail("cancelled");
        }
    };
}

}  // namespace kavri::app
