// What the window shows about the world comes from the App's records, and
// the App refreshes them when the fact behind them changes: the sharing
// choice, whether the last search can be reported, a restart asked for
// file access, and the kind of outcome a sentence tells.
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/dialog_actions.hpp"
#include "app/file_actions.hpp"
#include "app/panel_actions.hpp"
#include "app_harness.hpp"
#include "mail/mail_discovery.hpp"

namespace kavri::app {
namespace {

namespace fs = std::filesystem;
using testing::ClockHarness;
using testing::StandInHarness;
using usage::DiagnosticsChoice;

// A second run of the App over the harness's folder, as it now is.
void restart(ClockHarness& h) {
    // The running App is destroyed first, so only one App is ever alive over the folder, and the
    // new one reads whatever files the test has left there.
    h.app.reset();
    StartOptions options;
    options.support_dir = h.support;
    // The start is taken from the harness clock, so the second run's timings count on the same
    // clock the test moves.
    options.process_start = h.services.clock().monotonic();
    options.journal = &h.journal;
    options.mail_places = h.mail_places;
    h.app.emplace(App::start(h.services, std::move(options)));
}

// Each case sets up the choice file, or removes it, before a restart, checks the record read at
// start, and then checks two writes that must land whatever the start was.
TEST(DisplayRecords, TheSharingChoiceIsReadAtStartAndAfterEachWrite) {
    struct Case {
        std::string name;
        std::optional<std::string> file;  // the choice file's content at start; none: no file
        DiagnosticsChoice at_start;
    };
    const Case cases[] = {
        {"shared", "share", DiagnosticsChoice::Share},
        {"kept local", "local", DiagnosticsChoice::Local},
        {"never asked", std::nullopt, DiagnosticsChoice::Unset},
    };
    for (const Case& c : cases) {
        ClockHarness h;
        h.start();
        // Whatever is at the choice file's place is removed, so the case with no content really
        // starts without a file.
        fs::remove(h.support / usage::choice_file);
        if (c.file) std::ofstream(h.support / usage::choice_file) << *c.file;
        // The restart makes the App read the file just written, which is the only way the record
        // at start is set here.
        restart(h);
        App& app = *h.app;
        EXPECT_EQ(app.settings.sharing, c.at_start) << c.name;

        // The sharing choice answered "share": the record follows at once.
        app.dialogs.show_privacy_choice = true;
        UiActions share;
        share.privacy_choice = true;
        h.frame({}, share);
        // For "shared" the record keeps the value it had; for the other two cases it changes in
        // this frame.
        EXPECT_EQ(app.settings.sharing, DiagnosticsChoice::Share) << c.name;

        // Settings' box unticked: local.
        app.dialogs.show_settings = true;
        UiActions stop;
        stop.stop_sharing = true;
        h.frame({}, stop);
        EXPECT_EQ(app.settings.sharing, DiagnosticsChoice::Local) << c.name;
        // The file now holds the same word that the "kept local" case writes before starting, so a
        // later start would read Local.
        EXPECT_EQ(testing::read_file(h.support / usage::choice_file), "local") << c.name;
    }
}

TEST(DisplayRecords, AChoiceThatCannotBeSavedLeavesTheRecordAsTheFileIs) {
    ClockHarness h;
    h.start();
    App& app = *h.app;
    // After a plain start the record reads Local; the change below must move it away from this.
    ASSERT_EQ(app.settings.sharing, DiagnosticsChoice::Local);
    // The choice file's place is taken by a folder with content: nothing is written.
    fs::remove(h.support / usage::choice_file);
    // The folder holds an entry, so it is not empty and the save has no file to write at the
    // choice file's place.
    fs::create_directories(h.support / usage::choice_file / "x");
    app.dialogs.show_privacy_choice = true;
    UiActions share;
    share.privacy_choice = true;
    h.frame({}, share);
    EXPECT_EQ(app.display.notice, "Could not save your choice. Please try again.");
    // The record is not Share, which was asked for, and not the earlier Local: it follows the
    // file's place, which now holds no choice.
    EXPECT_EQ(app.settings.sharing, DiagnosticsChoice::Unset);
}

TEST(DisplayRecords, ARestartAskedForFileAccessIsKnownFromStart) {
    for (const bool asked : {false, true}) {
        ClockHarness h;
        h.start();
        // A first start with no marker never reports a restart.
        EXPECT_FALSE(h.app->dialogs.restart_for_access_requested);
        // The marker is written between the two runs, so only the second start can see it.
        if (asked) std::ofstream(h.support / restart_marker) << "requested\n";
        restart(h);
        EXPECT_EQ(h.app->dialogs.restart_for_access_requested, asked);
    }
}

TEST(DisplayRecords, TheLastFileSearchCanBeReportedOnceItStartedAndNotAfterHistoryIsDeleted) {
    StandInHarness h;
    h.script(R"({"answers": [{"q": "show my notes", "text": "find . -name '*.md'"}]})");
    h.start_ready();
    App& app = *h.app;
    app.runtime.corrections = true;
    // The uploader works over the harness's sharing buffer, which report_preview reads back below.
    usage::start_usage_uploader(h.sharing, h.support, "device", std::string(64, 'a'),
                                {.interval = std::chrono::hours(1)});
    EXPECT_FALSE(app.display.report_ready) << "nothing searched yet";

    h.type_and_submit("show my notes");
    // report_ready is true right after submission, before the search has finished.
    EXPECT_TRUE(app.display.report_ready) << "the request's first event is in the sharing buffer";
    ASSERT_TRUE(h.frames_until([](const App& a) { return a.display.phase == AppPhase::Done; }))
        << app.display.status;
    EXPECT_TRUE(app.display.report_ready);
    // The record agrees with whether a preview can be built from the buffer.
    EXPECT_EQ(app.display.report_ready, usage::report_preview(h.sharing).has_value());

    // The local history deleted: the buffer with it.
    app.dialogs.show_history_deletion = true;
    UiActions erase;
    erase.delete_history = true;
    h.frame({}, erase);
    // Deleting the history drops report_ready in the same frame that takes the action.
    EXPECT_FALSE(app.display.report_ready);
    EXPECT_FALSE(usage::report_preview(h.sharing).has_value());
}

TEST(DisplayRecords, OutlookRefusalIsToldByKindUntilTheStatusLineSaysSomethingElse) {
    ClockHarness h;
    h.start();
    App& app = *h.app;
    // The App is marked as serving a mail request before the outcome is summarised.
    app.request.mail_request = true;
    summarise_mail_results(app, search::MailOutcome(std::string(mail_client::OUTLOOK_ACCESS_REFUSED)));
    EXPECT_EQ(app.display.phase, AppPhase::Done);
    // The status shows the permission text rather than the outcome's own string, and carries a
    // kind of its own.
    EXPECT_EQ(app.display.status, outlook_permission_text);
    EXPECT_EQ(app.display.status.kind(), StatusKind::OutlookAccessRefused);

    // The access help's button puts its own sentence on the status line.
    open_full_disk_access_settings(app);
    EXPECT_EQ(app.display.status.kind(), StatusKind::Plain);

    // Another mail sentence is plain.
    summarise_mail_results(app, search::MailOutcome(std::string(mail_client::OUTLOOK_STORE_MISSING)));
    // This outcome's sentence is shown as it is.
    EXPECT_EQ(app.display.status, mail_client::OUTLOOK_STORE_MISSING);
    EXPECT_EQ(app.display.status.kind(), StatusKind::Plain);
}

TEST(DisplayRecords, AFailedDragIsForgottenWhenTheNextRequestIsSubmitted) {
    struct Case {
        std::string name;
        // Each case leaves a notice after the first search; kept says whether it must outlive the
        // next request.
        std::function<void(App&)> notice;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a failed drag of the last request's tile",
         [](App& a) {
             UiActions drag;
             // The path is a file of the first request's results under the search root.
             drag.drag_path = (*a.settings.search_root / "notes" / "plan.md").string();
             apply_panel_actions(a, drag);
         },
         false},
        {"the sharing choice's answer", [](App& a) { a.display.notice = "Future searches will be shared."; }, true},
    };
    for (const Case& c : cases) {
        StandInHarness h;
        h.script(R"({"answers": [{"q": "show my notes", "text": "find . -name '*.md'"},
                                 {"q": "show my photos", "text": "find . -name '*.jpg'"}]})");
        h.start_ready();
        App& app = *h.app;
        app.runtime.corrections = true;
        h.type_and_submit("show my notes");
        ASSERT_TRUE(h.frames_until([](const App& a) { return a.display.phase == AppPhase::Done; }))
            << app.display.status;
        ASSERT_FALSE(app.display.result_paths.empty());
        c.notice(app);
        const std::string before = app.display.notice;
        ASSERT_FALSE(before.empty()) << c.name;

        h.type_and_submit("show my photos");
        // Checked right after submission, while the new request is still being asked, and again
        // under its results below.
        EXPECT_EQ(app.display.notice.empty(), !c.kept) << c.name << " while asking";
        ASSERT_TRUE(h.frames_until([](const App& a) { return a.display.phase == AppPhase::Done; }))
            << app.display.status;
        ASSERT_FALSE(app.display.result_paths.empty());
        // A kept notice is unchanged under the new results; the failed drag's notice is empty.
        EXPECT_EQ(app.display.notice, c.kept ? before : "") << c.name << " under the new results";
    }
}

}  // namespace
}  // namespace kavri::app
