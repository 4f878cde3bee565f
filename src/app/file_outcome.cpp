// A finished file listing in the window: rows, status and phase, outcome
// reason, the hint line's notes (online-only places, folders the system
// refused), then the folder-access probe.
#include <cstdlib>

#include "app/app.hpp"
#include "app/outcome_wording.hpp"
#include "common/text.hpp"
#include "docs/credentials.hpp"
#include "exec/policy.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

// Replaces a whole stderr line that looks like it holds a secret, so none of that line is shown.
constexpr std::string_view secret_bullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Either test flags the line: the credential finder or the preview secret pattern.
bool holds_secret(std::string_view line) {
    return document::find_credentials(line, true) || document::preview_secret_regex().is_match(line);
}

// The byte length of the longest prefix of at most `cap` bytes that ends
// between two characters.
std::size_t character_boundary(std::string_view s, std::size_t cap) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so stepping back past them reaches a
    // lead byte. For "aé" (bytes 61 C3 A9) and cap 2, s[2] is a continuation byte, at drops to 1,
    // and only "a" is kept.
    if (s.size() <= cap) return s.size();
    std::size_t at = cap;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return at;
}

// Expects at least one name. Three names give "A, B and 1 more folder"; five give "A, B and 3 more
// folders".
std::string name_list(const std::vector<std::string>& names) {
    if (names.size() == 1) return names[0];
    if (names.size() == 2) return names[0] + " and " + names[1];
    std::size_t rest = names.size() - 2;
    return fmt::format("{}, {} and {} more {}", names[0], names[1], rest, rest == 1 ? "folder" : "folders");
}

void reset_results_after_refusal(App& app) {
    set_file_results(app, {}, {});
}

}  // namespace

// For an unsupported run the command itself is the error kind; otherwise it is the runner's error,
// which may be absent.
std::optional<std::string> error_kind(const executor::CommandRun& run) {
    if (run.outcome == executor::RunOutcome::Unsupported) return run.command;
    return run.error;
}

// Returns the first non-blank stderr line, e.g. "\n  \nfind: x: denied\n" gives "find: x: denied".
// When none exists, it falls back to the error kind or an empty string.
std::string run_detail(const executor::CommandRun& run) {
    std::string_view rest = run.stderr_text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!text::is_blank(line)) return std::string(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return error_kind(run).value_or("");
}

// Cuts to at most cap bytes on a character boundary, then copies each line or swaps it for the
// placeholder, keeping the newlines between lines. The result is made valid UTF-8, and an ellipsis
// is added only when bytes were dropped.
std::string shown_error_text(std::string_view stderr_text, std::size_t cap) {
    std::size_t keep = character_boundary(stderr_text, cap);
    std::string_view kept = stderr_text.substr(0, keep);
    std::string out;
    while (!kept.empty()) {
        std::size_t end = kept.find('\n');
        std::string_view line = kept.substr(0, end);
        out += holds_secret(line) ? secret_bullets : line;
        if (end == std::string_view::npos) break;
        out += '\n';
        kept.remove_prefix(end + 1);
    }
    out = text::to_valid_utf8(out);
    // Compared with the original length, so text that fits entirely gets no ellipsis.
    if (keep < stderr_text.size()) out += "\u2026";
    return out;
}

// An empty sentence changes nothing; otherwise a single space separates it from earlier text.
void append_sentence(std::string& line, std::string_view sentence) {
    if (sentence.empty()) return;
    if (!line.empty()) line += ' ';
    line += sentence;
}

// Names the blocked folders other than the root and the protected home folders. Names that are
// empty or not UTF-8 are dropped, library and app suffixes are stripped, and duplicates are
// removed. Returns nullopt when no name is left.
std::optional<std::string> refused_folders_sentence(const std::vector<fs::path>& blocked, const fs::path& root,
                                                    const fs::path& home) {
    static constexpr std::string_view library_suffixes[] = {".photoslibrary", ".photolibrary", ".musiclibrary",
                                                           ".tvlibrary", ".app"};
    std::vector<std::string> spoken_for;
    for (std::string_view name : protected_folder_names) {
        // Both sides are lowercased full paths, so a blocked path that differs from home/name only
        // in case is still treated as a protected folder.
        spoken_for.push_back(text::lower_full(text::to_valid_utf8((home / name).native())));
    }
    const fs::path plain_root = plain_components(root);
    std::vector<std::string> names;
    for (const fs::path& path : blocked) {
        fs::path plain = plain_components(path);
        // The root is never listed here; a refused root is reported through root_blocked instead.
        if (plain == plain_root) continue;
        std::string lowered = text::lower_full(text::to_valid_utf8(path.native()));
        if (std::find(spoken_for.begin(), spoken_for.end(), lowered) != spoken_for.end()) continue;
        std::string name = plain.filename().native();
        if (name.empty() || !text::is_valid_utf8(name)) continue;
        for (std::string_view suffix : library_suffixes) {
            // The length test keeps a name that is only the suffix, such as ".app", from becoming
            // empty. "Photos Library.photoslibrary" becomes "Photos Library", and only the first
            // matching suffix is removed.
            if (name.ends_with(suffix) && name.size() > suffix.size()) {
                name.resize(name.size() - suffix.size());
                break;
            }
        }
        // Duplicates are checked after stripping, so "Music.musiclibrary" and a folder "Music" are
        // named once.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    if (names.empty()) return std::nullopt;
    return fmt::format("Kavri was not allowed to open {}, so {} skipped.", name_list(names),
                       names.size() == 1 ? "it was" : "they were");
}

// Every call clears preview state and row labels, so the rows never keep previews or labels from
// an earlier result.
void set_file_results(App& app, std::vector<std::string> paths, std::vector<std::string> previews) {
    previews::clear(app.runtime.preview);
    app.display.result_labels.clear();
    app.display.result_paths = std::move(paths);
    app.display.result_previews = std::move(previews);
}

namespace {

// A run the policy or the runner refused: it listed nothing, and the
// window says why. False for a run that went ahead.
bool show_refused_run(App& app, const executor::CommandRun& run, const std::string& error, std::string_view request) {
    // The 12 characters of "unsupported:" are skipped and the rest goes to the policy wording.
    // Such a run ends as Done, not Blocked, with no reason shown.
    if (error.starts_with("unsupported:")) {
        app.display.phase = AppPhase::Done;
        app.display.status = policy::refusal_text(std::string_view(error).substr(12), request);
        app.display.error_detail.clear();
        reset_results_after_refusal(app);
        return true;
    }
    // Any run that started counts as having gone ahead, even if it failed, and is left to
    // show_run_status.
    if (run.started()) return false;
    app.display.phase = AppPhase::Blocked;
    if (error.empty()) {
        app.display.status = "Nope. That one is off-limits.";
    } else if (error == "find_flag_blocked:-exec") {
        app.display.status = "I cannot use -exec. Try a plain file search; Kavri adds supported filters after listing.";
    } else {
        app.display.status = "Blocked: " + error;
    }
    app.display.error_detail = error;
    reset_results_after_refusal(app);
    return true;
}

// The phase, headline and reason for a run that went ahead, from its rows
// and how it ended.
void show_run_status(App& app, const executor::CommandRun& run, const std::string& error, bool root_blocked) {
    // The first matching branch sets the phase, status and reason. "listed" means the run
    // succeeded, produced rows or dropped private ones. A failed run with 4 rows that neither
    // timed out nor hit a ranking error ends on the last branch: "Found 4; some locations could
    // not be searched."
    const std::size_t n = app.display.result_paths.size();
    const bool listed = run.succeeded() || n > 0 || run.private_dropped > 0;
    auto outcome = [&](AppPhase phase, std::string status, std::string reason) {
        app.display.phase = phase;
        app.display.status = std::move(status);
        app.display.error_detail = std::move(reason);
    };
    // Ranking errors are checked first, so they win even over a timeout.
    if (error == "modified_order_input_truncated" || error == "modified_order_metadata_unavailable") {
        outcome(AppPhase::Error, "I could not rank these files by modification time.",
                "The safe metadata pass could not inspect the complete result set.");
    } else if (run.timed_out()) {
        outcome(AppPhase::Error, "Search timed out", run_detail(run));
    } else if (root_blocked && n == 0) {
        outcome(AppPhase::Done, std::string(refused_folder_text), "");
    } else if (!listed && error == "cancelled") {
        outcome(AppPhase::Error, "Search cancelled.", run_detail(run));
    } else if (!listed) {
        outcome(AppPhase::Error, "The search could not finish. Try a narrower folder.", run_detail(run));
    } else if (run.succeeded() && n > 0 && app.request.constraints && app.request.constraints->newest_first) {
        outcome(AppPhase::Done, fmt::format("Showing newest {}.", n), "");
    } else if (run.succeeded() && n > 0) {
        outcome(AppPhase::Done, fmt::format("Found {}!", n), "");
    } else if (run.succeeded() && run.private_dropped > 0) {
        outcome(AppPhase::Done,
                fmt::format("Nothing to show: {} in hidden, cache or AI-tool folders. The gear opens them.",
                            run.private_dropped),
                "");
    } else if (run.succeeded()) {
        outcome(AppPhase::Done, std::string(nothing_matched_text), "");
    } else {
        outcome(AppPhase::Done, fmt::format("Found {}; some locations could not be searched.", n), run_detail(run));
    }
}

// The sentences under the headline: a cut list, online-only files, and
// folders the system refused.
void add_run_notes(App& app, const executor::CommandRun& run, const std::vector<fs::path>& blocked,
                   bool root_blocked) {
    if (run.paths_cut) {
        append_sentence(app.display.hint, fmt::format("The list was cut after the first {} paths.",
                                                      executor::kListedPathCap));
    }
    // Folders are counted among the dataless errors; subtracting them leaves the files, with a
    // floor of zero. For example, 5 errors with 2 folders gives 3 files, and 1 error with 2
    // folders gives 0.
    std::uint64_t online_files =
        run.dataless_errors > run.online_only_folders ? run.dataless_errors - run.online_only_folders : 0;
    if (std::optional<std::string> note = describe_online_only(run.online_only_folders, online_files)) {
        append_sentence(app.display.hint, *note);
    }
    const std::optional<std::string>& home = app.settings.environment.home;
    // Skipped when the root itself was refused, and when home or the search root is unknown.
    if (home && app.settings.search_root && !root_blocked) {
        if (std::optional<std::string> refused = refused_folders_sentence(blocked, *app.settings.search_root, *home)) {
            append_sentence(app.display.hint, *refused);
        }
    }
}

}  // namespace

// A refused run returns early, before rows are set and before the access probe starts. Otherwise
// the steps run in order: rows, then status (which counts those rows), then notes, then the probe.
void show_file_outcome(App& app, const executor::CommandRun& run, std::string_view request,
                       const std::vector<fs::path>& blocked, bool root_blocked) {
    const std::string error = error_kind(run).value_or("");
    app.window.attention = true;
    app.dialogs.focus_request = true;
    if (show_refused_run(app, run, error, request)) return;
    set_file_results(app, run.paths, {});
    show_run_status(app, run, error, root_blocked);
    add_run_notes(app, run, blocked, root_blocked);
    start_access_probe(app);
}

}  // namespace kavri::app
