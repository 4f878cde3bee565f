// How a finished listing is worded: every row of the outcome table, the
// online-only notes and the sentence naming refused folders.
#include <gtest/gtest.h>

#include "app/outcome_wording.hpp"
#include "app_harness.hpp"
#include "exec/policy.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using app::AppPhase;
using executor::CommandRun;
using executor::RunOutcome;

// Builds a run with the given outcome, error and paths. The command is always the same plain
// listing.
CommandRun run_of(RunOutcome outcome, std::optional<std::string> error, std::vector<std::string> paths = {}) {
    CommandRun run;
    run.outcome = outcome;
    run.error = std::move(error);
    run.paths = std::move(paths);
    run.command = "find . -type f";
    return run;
}

TEST(FileOutcome, EachRowOfTheOutcomeTable) {
    struct Case {
        std::string name;
        CommandRun run;
        bool root_blocked = false;
        bool newest_first = false;
        AppPhase phase;
        std::string status;
        std::string detail;
        std::size_t rows = 0;
    };
    // Built by hand: an Unsupported run whose command carries the "unsupported:" slug and no
    // error. Its expected status is refusal_text for the slug after the prefix, with the request
    // text that show_file_outcome receives below.
    CommandRun refusal;
    refusal.outcome = RunOutcome::Unsupported;
    refusal.command = "unsupported:needs-document-format";
    // A timed-out run keeps the 12 rows it had already listed, so the case expects 12 rows next to
    // the Error phase.
    CommandRun timed_out = run_of(RunOutcome::Failed, "timeout", std::vector<std::string>(12, "./a"));
    // The expected detail is "find: ./slow: Interrupted". That is the first line with text after
    // the blank and whitespace-only lines, and the "more" line after it is dropped.
    timed_out.stderr_text = "\n  \nfind: ./slow: Interrupted\nmore\n";
    CommandRun cancelled = run_of(RunOutcome::Failed, "cancelled");
    CommandRun hidden = run_of(RunOutcome::Succeeded, std::nullopt);
    // No paths but 4 dropped as private gives the "Nothing to show: 4 in hidden…" sentence rather
    // than the plain nothing-matched one.
    hidden.private_dropped = 4;
    // A failed exit with paths still listed is Done with a "some locations" status, not Error, and
    // keeps both rows.
    CommandRun partial = run_of(RunOutcome::Failed, "exit_1", {"./a", "./b"});
    const std::vector<Case> cases = {
        {"policy refusal", run_of(RunOutcome::NotStarted, "banned_word:rm"), false, false, AppPhase::Blocked,
         "Blocked: banned_word:rm", "banned_word:rm"},
        {"refused without a reason", run_of(RunOutcome::NotStarted, std::nullopt), false, false, AppPhase::Blocked,
         "Nope. That one is off-limits.", ""},
        {"-exec", run_of(RunOutcome::NotStarted, "find_flag_blocked:-exec"), false, false, AppPhase::Blocked,
         "I cannot use -exec. Try a plain file search; Kavri adds supported filters after listing.",
         "find_flag_blocked:-exec"},
        {"refusal answer", refusal, false, false, AppPhase::Done,
         policy::refusal_text("needs-document-format", "find my invoices"), ""},
        {"order unavailable", run_of(RunOutcome::Failed, "modified_order_metadata_unavailable"), false, false,
         AppPhase::Error, "I could not rank these files by modification time.",
         "The safe metadata pass could not inspect the complete result set."},
        {"timed out after 12 rows", timed_out, false, false, AppPhase::Error, "Search timed out",
         "find: ./slow: Interrupted", 12},
        {"root refused", run_of(RunOutcome::Failed, "exit_1"), true, false, AppPhase::Done,
         "Kavri was not allowed to open this folder, so nothing was searched.", ""},
        {"cancelled", cancelled, false, false, AppPhase::Error, "Search cancelled.", "cancelled"},
        {"failed", run_of(RunOutcome::Failed, "signal_9"), false, false, AppPhase::Error,
         "The search could not finish. Try a narrower folder.", "signal_9"},
        {"newest first", run_of(RunOutcome::Succeeded, std::nullopt, {"./a", "./b"}), false, true, AppPhase::Done,
         "Showing newest 2.", "", 2},
        {"found", run_of(RunOutcome::Succeeded, std::nullopt, {"./a", "./b", "./c"}), false, false, AppPhase::Done,
         "Found 3!", "", 3},
        {"only private lines", hidden, false, false, AppPhase::Done,
         "Nothing to show: 4 in hidden, cache or AI-tool folders. The gear opens them.", ""},
        {"nothing", run_of(RunOutcome::Succeeded, std::nullopt), false, false, AppPhase::Done,
         "Nothing in the locked folder matched.", ""},
        {"partly listed", partial, false, false, AppPhase::Done, "Found 2; some locations could not be searched.",
         "exit_1", 2},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh harness, so no phase or hint carries over between rows of the
        // table.
        testing::ClockHarness h;
        h.start();
        app::App& app = *h.app;
        // A stale row is seeded so the cases expecting zero rows prove the old list was replaced,
        // not kept.
        app.display.result_paths = {"./old"};
        std::uint64_t previews = app.runtime.preview.generation;
        // Asking for newest first turns a two-row success into "Showing newest 2." instead of
        // "Found 2!".
        if (c.newest_first) {
            app.request.constraints = rewrite::RequestConstraints{};
            app.request.constraints->newest_first = true;
        }
        // The last argument says the search folder itself was refused. In the "root refused" row,
        // a failed exit then reads as Done with that sentence and an empty detail.
        app::show_file_outcome(app, c.run, "find my invoices", {}, c.root_blocked);
        EXPECT_EQ(app.display.phase, c.phase) << c.name;
        EXPECT_EQ(app.display.status, c.status) << c.name;
        EXPECT_EQ(app.display.error_detail, c.detail) << c.name;
        EXPECT_EQ(app.display.result_paths.size(), c.rows) << c.name;
        // Every outcome, refusal or success, must raise the preview generation past the value
        // recorded before.
        EXPECT_GT(app.runtime.preview.generation, previews) << c.name;
        // Every outcome also asks for window attention and input focus.
        EXPECT_TRUE(app.window.attention && app.dialogs.focus_request) << c.name;
    }
}

TEST(FileOutcome, HintNotesForOnlineOnlyPlacesAndRefusedFolders) {
    testing::ClockHarness h;
    h.environment.home = "/Users/ann";
    h.start();
    app::App& app = *h.app;
    app.settings.search_root = "/Users/ann";
    // The existing hint is kept, and the notes are appended after it with single spaces.
    app.display.hint = "Videos.";
    CommandRun run = run_of(RunOutcome::Succeeded, std::nullopt, {"./a"});
    // Besides 3 online-only folders the run reports 5 dataless errors. The expected hint adds, in
    // order, a note that such text was not searched, a sentence counting the 3 folders, and the
    // refused-folder sentence.
    run.online_only_folders = 3;
    run.dataless_errors = 5;
    // Of the two blocked paths only the Library one is named. Documents is a protected home
    // folder, which the sentence leaves out.
    app::show_file_outcome(app, run, "x", {"/Users/ann/Library/Mail", "/Users/ann/Documents"}, false);
    EXPECT_EQ(app.display.hint,
              "Videos. Online-only cloud files are never downloaded, so their text was not searched. 3 online-only "
              "cloud folders were not searched. Open them in Finder to include them. Kavri was not allowed to open "
              "Mail, so it was skipped.");

    // The folder itself refused: the status says it, the hint names nothing.
    app.display.hint.clear();
    // With the root itself refused, even a blocked subfolder adds nothing to the hint.
    app::show_file_outcome(app, run_of(RunOutcome::Failed, "exit_1"), "x", {"/Users/ann/Library/Mail"}, true);
    EXPECT_EQ(app.display.hint, "");
}

TEST(FileOutcome, ACutListingSaysSo) {
    testing::ClockHarness h;
    h.start();
    app::App& app = *h.app;
    CommandRun run = run_of(RunOutcome::Succeeded, std::nullopt, {"./a", "./b"});
    // Both cut flags are set. The status still counts what is shown, and the hint states the
    // 50000-path limit.
    run.paths_cut = true;
    run.truncated = true;
    app::show_file_outcome(app, run, "x", {}, false);
    EXPECT_EQ(app.display.status, "Found 2!");
    EXPECT_EQ(app.display.hint, "The list was cut after the first 50000 paths.");

    app.display.hint.clear();
    // With the hint cleared first, an uncut listing adds no hint at all.
    app::show_file_outcome(app, run_of(RunOutcome::Succeeded, std::nullopt, {"./a"}), "x", {}, false);
    EXPECT_EQ(app.display.hint, "");
}

TEST(FileOutcome, RefusedFoldersSentence) {
    const fs::path home = "/Users/ann";
    const fs::path root = "/Users/ann";
    struct Case {
        std::vector<fs::path> blocked;
        std::optional<std::string> sentence;
    };
    // Names are the last part of each path. Two names are joined by "and". With three or more, the
    // first two are named and the rest counted: 3 blocked gives "and 1 more folder", 4 gives "and
    // 2 more folders". The verb follows the count, "it was" for one and "they were" for more.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"/Users/ann/Library/Mail", "/Users/ann/Pictures/Photos Library.photoslibrary"},
         "Kavri was not allowed to open Mail and Photos Library, so they were skipped."},
        {{"/Users/ann/A", "/Users/ann/B", "/Users/ann/C"}, "Kavri was not allowed to open A, B and 1 more folder, so they were skipped."},
        {{"/Users/ann/A", "/Users/ann/B", "/Users/ann/C", "/Users/ann/D"},
         "Kavri was not allowed to open A, B and 2 more folders, so they were skipped."},
        // The root, and the protected home folders (any case), are spoken for elsewhere.
        {{"/Users/ann", "/Users/ann/Documents", "/Users/ann/DESKTOP"}, std::nullopt},
        // One suffix goes, exactly as written; equal names count once.
        {{"/Users/ann/Apps/Tool.app", "/Volumes/x/Tool.app", "/Users/ann/Music/Lib.MusicLibrary"},
         "Kavri was not allowed to open Tool and Lib.MusicLibrary, so they were skipped."},
        {{"/Users/ann/TV.tvlibrary.app"}, "Kavri was not allowed to open TV.tvlibrary, so it was skipped."},
        {{std::string("/Users/ann/bad\xff")}, std::nullopt},
    };
    // refused_folders_sentence gives nullopt when nothing is left to name, as for an empty list or
    // a name that is not valid UTF-8. The first path is printed to tell the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(app::refused_folders_sentence(c.blocked, root, home), c.sentence)
            << (c.blocked.empty() ? "" : c.blocked[0].string());
    }
}

TEST(FileOutcome, ShownErrorText) {
    // Ordinary stderr passes through unchanged, trailing newline included.
    EXPECT_EQ(app::shown_error_text("find: ./x: Permission denied\n"), "find: ./x: Permission denied\n");
    // A line holding a password setting is replaced whole by the mask line, and the lines around
    // it are kept.
    EXPECT_EQ(app::shown_error_text("ok\npassword = Tr0ub4dor&3xyz!\nend"), "ok\n••••••••\nend");
    // Cut at a character, never inside one.
    EXPECT_EQ(app::shown_error_text("ééé", 3), "é…");
    // Text exactly at the limit is returned as is, with no ellipsis.
    EXPECT_EQ(app::shown_error_text("abc", 3), "abc");
}

}  // namespace
}  // namespace kavri
