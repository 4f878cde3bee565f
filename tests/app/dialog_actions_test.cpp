// The dialogs' actions carried out by the App at the end of a frame, with
// real files in a temporary app-support folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/dialog_actions.hpp"
#include "app/settings_actions.hpp"
#include "app/settings_links.hpp"
#include "history/history.hpp"
#include "model/planner_identity.hpp"
#include "history/usage.hpp"
#include "app_harness.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::AppPhase;
using testing::read_file;

// The phase is set to Idle because several actions are refused while the app is busy, as
// DeletionIsNotOfferedWhileBusy shows.
struct Dialogs : ::testing::Test {
    Dialogs() {
        h.start();
        h.app->display.phase = AppPhase::Idle;
    }
    // Reads config.json from disk each time, so expectations see what was saved rather than the
    // state in memory.
    Json config() { return Json::parse(read_file(h.support / "config.json")); }
    testing::ClockHarness h;
};

TEST_F(Dialogs, EachSearchSwitchWritesItsKeyEvenWhenSettingsClosesInTheSameFrame) {
    h.app->dialogs.show_settings = true;
    app::UiActions hidden;
    // Both fields are set in one frame; the switch must still be saved although settings closes in
    // that same frame.
    hidden.include_hidden_files = true;  // "Do not search hidden files" unticked
    hidden.settings_closed = true;       // and Esc in the same frame
    h.frame({}, hidden);
    EXPECT_FALSE(h.app->dialogs.show_settings);
    EXPECT_EQ(config()["include_hidden_files"], true);
    // value() with a default, because a false include flag is left out of the file and not written
    // as false.
    EXPECT_FALSE(config().value("include_ai_artefacts", false));

    h.app->dialogs.show_settings = true;
    app::UiActions ai;
    ai.include_ai_artefacts = true;
    h.frame({}, ai);
    EXPECT_EQ(config()["include_ai_artefacts"], true);
    // The second frame's save keeps the key written by the first.
    EXPECT_EQ(config()["include_hidden_files"], true);
}

TEST_F(Dialogs, UntickingSharingStoresLocalAndTickingAsksFirst) {
    // Starts from sharing switched on, so that turning it off has something to change.
    ASSERT_TRUE(usage::set_diagnostics_choice(h.sharing, h.support, true));
    h.app->dialogs.show_settings = true;
    app::UiActions off;
    off.stop_sharing = true;
    h.frame({}, off);
    EXPECT_EQ(read_file(h.support / "diagnostics-choice-v1"), "local");
    EXPECT_EQ(h.app->display.notice,
              "Sharing stopped. Unsent reports deleted. An upload already in progress may have completed.");

    app::UiActions on;
    // Turning sharing on only opens the consent dialog; the stored choice stays local.
    on.open_privacy_choice = true;
    on.settings_closed = true;
    h.frame({}, on);
    EXPECT_FALSE(h.app->dialogs.show_settings);
    EXPECT_TRUE(h.app->dialogs.show_privacy_choice);
    EXPECT_EQ(read_file(h.support / "diagnostics-choice-v1"), "local");  // nothing stored until consent
}

TEST_F(Dialogs, UntickingSharingThatCannotBeSavedSaysSo) {
    // The choice file's place is taken by a folder with content: the rename fails.
    fs::remove(h.support / "diagnostics-choice-v1");
    fs::create_directories(h.support / "diagnostics-choice-v1" / "x");
    h.app->dialogs.show_settings = true;
    app::UiActions off;
    off.stop_sharing = true;
    h.frame({}, off);
    EXPECT_EQ(h.app->display.notice, "Could not clear all queued reports. Please try again.");
}

TEST_F(Dialogs, LocalChoiceWritesTheSharingFileAndSubmitsNothingAfterNotNow) {
    fs::remove(h.support / "diagnostics-choice-v1");
    h.app->dialogs.show_privacy_choice = true;
    app::UiActions not_now;
    // "Not now" closes the dialog and writes no choice file at all.
    not_now.privacy_not_now = true;
    h.frame({}, not_now);
    EXPECT_FALSE(h.app->dialogs.show_privacy_choice);
    EXPECT_FALSE(fs::exists(h.support / "diagnostics-choice-v1"));

    h.app->dialogs.show_privacy_choice = true;
    app::UiActions local;
    // privacy_choice set to false is the local choice, so "local" is stored.
    local.privacy_choice = false;
    h.frame({}, local);
    EXPECT_FALSE(h.app->dialogs.show_privacy_choice);
    EXPECT_EQ(read_file(h.support / "diagnostics-choice-v1"), "local");
    EXPECT_EQ(h.app->display.notice, "Automatic sharing is off. Unsent reports were deleted.");
}

TEST_F(Dialogs, ReportSendsExactlyTheReviewedTextOrSaysWhyNot) {
    // A one-hour upload interval keeps the uploader from sending anything while the test runs.
    usage::start_usage_uploader(h.sharing, h.support, "device", std::string(64, 'a'), {.interval = std::chrono::hours(1)});
    usage::begin_shared_request(h.sharing, h.support, "7-7");
    history::append_history_event(h.journal, h.support, Json{{"event", "user_query"}, {"id", "7-7"}, {"ts", "1"}});
    auto preview = usage::report_preview(h.sharing);
    ASSERT_TRUE(preview);

    // A further event of the same search: the reviewed text is stale.
    h.app->dialogs.report_dialog = *preview;
    history::append_history_event(h.journal, h.support, Json{{"event", "result"}, {"id", "7-7"}, {"ts", "2"}});
    app::UiActions send;
    send.send_report = true;
    h.frame({}, send);
    EXPECT_EQ(h.app->display.notice, "The search changed. Review the report again.");
    EXPECT_FALSE(h.app->dialogs.report_dialog);
    // The upload folder may exist, but it must hold nothing after a refused send.
    EXPECT_FALSE(fs::exists(h.support / "optional-usage") && !fs::is_empty(h.support / "optional-usage"));

    // Reviewed again and sent: queued.
    h.app->dialogs.report_dialog = usage::report_preview(h.sharing);
    h.frame({}, send);
    EXPECT_EQ(h.app->display.notice, "Report queued for upload. Thank you.");
    EXPECT_FALSE(h.app->dialogs.report_dialog);
    ASSERT_TRUE(fs::exists(h.support / "optional-usage"));
    EXPECT_FALSE(fs::is_empty(h.support / "optional-usage"));

    // Cancel (or Esc) queues nothing and closes.
    h.app->display.notice.clear();
    h.app->dialogs.report_dialog = usage::report_preview(h.sharing);
    app::UiActions cancel;
    cancel.report_closed = true;
    h.frame({}, cancel);
    EXPECT_FALSE(h.app->dialogs.report_dialog);
    EXPECT_EQ(h.app->display.notice, "");
}

TEST_F(Dialogs, HistoryDeletionRemovesTheFilesAndSetsTheNotice) {
    history::append_history_event(h.journal, h.support, Json{{"event", "error"}, {"host", "h"}});
    // The ability log is created too, so the test can show deletion removes it along with the
    // history.
    history::append_ability_log(h.support, "1 boot");
    ASSERT_TRUE(fs::exists(h.support / "chat_history.jsonl"));

    h.app->dialogs.show_settings = true;
    app::UiActions open;
    open.open_history_deletion = true;
    open.settings_closed = true;
    // Settings closes and the deletion dialog opens in the same frame.
    h.frame({}, open);
    EXPECT_FALSE(h.app->dialogs.show_settings);
    ASSERT_TRUE(h.app->dialogs.show_history_deletion);

    app::UiActions cancel;
    cancel.history_deletion_closed = true;
    // Cancelling closes the dialog and leaves the history file in place.
    h.frame({}, cancel);
    EXPECT_FALSE(h.app->dialogs.show_history_deletion);
    EXPECT_TRUE(fs::exists(h.support / "chat_history.jsonl"));

    h.app->dialogs.show_history_deletion = true;
    app::UiActions remove;
    remove.delete_history = true;
    h.frame({}, remove);
    EXPECT_FALSE(h.app->dialogs.show_history_deletion);
    EXPECT_FALSE(fs::exists(h.support / "chat_history.jsonl"));
    EXPECT_FALSE(fs::exists(h.support / "ability.log"));
    EXPECT_EQ(h.app->display.notice, "Local history, backups and unsent reports deleted.");
}

TEST_F(Dialogs, HistoryDeletionThatFailsSaysSoAndCloses) {
    // A folder in the history file's place cannot be removed as a file.
    fs::create_directories(h.support / "chat_history.jsonl" / "inside");
    h.app->dialogs.show_history_deletion = true;
    app::UiActions remove;
    remove.delete_history = true;
    h.frame({}, remove);
    EXPECT_FALSE(h.app->dialogs.show_history_deletion);
    EXPECT_EQ(h.app->display.notice, "Could not delete all local history. Please try again.");
}

TEST_F(Dialogs, DeletionIsNotOfferedWhileBusy) {
    // While a search runs, the request to open deletion is ignored.
    h.app->display.phase = AppPhase::Searching;
    h.app->dialogs.show_settings = true;
    app::UiActions open;
    open.open_history_deletion = true;
    h.frame({}, open);
    EXPECT_FALSE(h.app->dialogs.show_history_deletion);
}

TEST_F(Dialogs, FileAccessSettingsOpensTheIntroductionAndPointsToTheSetting) {
    h.app->dialogs.show_settings = true;
    app::UiActions open;
    open.open_file_access = true;
    open.settings_closed = true;
    h.frame({}, open);
    EXPECT_FALSE(h.app->dialogs.show_settings);
    EXPECT_TRUE(h.app->dialogs.show_access_intro);
    // Besides opening the introduction, the status line says where the setting lives.
    EXPECT_EQ(h.app->display.status, "Open System Settings → Privacy & Security → Full Disk Access.");
}

TEST_F(Dialogs, FirstStartShowsTheIntroductionUntilItIsClosed) {
    // A separate harness that is never started, so no intro-seen file exists and the app starts as
    // it would the first time.
    testing::ClockHarness first;
    first.support = first.home.path() / "support";
    fs::create_directories(first.support);
    auto start = [&] {
        app::StartOptions options;
        options.support_dir = first.support;
        options.process_start = first.services.clock().monotonic();
        options.journal = &first.journal;
        // emplace builds a new App in place, so the second start begins from the files on disk
        // only.
        first.app.emplace(app::App::start(first.services, std::move(options)));
    };
    start();
    EXPECT_TRUE(first.app->dialogs.show_access_intro);
    app::UiActions esc;
    esc.access_intro_closed = true;
    first.frame({}, esc);
    EXPECT_FALSE(first.app->dialogs.show_access_intro);
    // Closing the introduction writes the marker file; the next start reads it and does not show
    // the introduction.
    EXPECT_EQ(read_file(first.support / "disk-access-intro-seen"), "seen\n");
    // The first App is destroyed before the second one starts.
    first.app.reset();
    start();
    EXPECT_FALSE(first.app->dialogs.show_access_intro);
}

TEST_F(Dialogs, FileAccessCheckReportsForTheFolderItChecked) {
    testing::TempDir home;
    fs::create_directories(home.path() / "Documents");
    h.app->settings.search_root = home.path() / "Documents";
    h.app->dialogs.show_access_intro = true;
    // The check runs in the background: the result first shows a waiting text, then frames run
    // until the receiver is cleared.
    app::start_file_access_check(*h.app, home.path());
    EXPECT_EQ(h.app->display.access_check_result, "Checking file access… Review any macOS permission prompt.");
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return !a.runtime.access_check_rx; }));
    EXPECT_EQ(h.app->display.access_check_result,
              "File access check passed for the selected folder. Outlook and other folders are checked when you "
              "search them.");

    // The folder changes while the check runs.
    app::start_file_access_check(*h.app, home.path());
    // The root changes after the check starts, so the result speaks of the change instead of
    // passing a different folder.
    h.app->settings.search_root = home.path();
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return !a.runtime.access_check_rx; }));
    EXPECT_EQ(h.app->display.access_check_result, "The selected folder changed. Check file access again.");

    // No folder, no check.
    h.app->settings.search_root.reset();
    h.app->display.access_check_result.clear();
    // With no folder set, no check starts and the result stays empty.
    app::start_file_access_check(*h.app, home.path());
    EXPECT_FALSE(h.app->runtime.access_check_rx);
    EXPECT_EQ(h.app->display.access_check_result, "");
}

TEST_F(Dialogs, RestartThatCannotBeScheduledAsksTheUserToReopen) {
    // No application bundle here: nothing can start a fresh copy.
    fs::remove(h.support / "disk-access-intro-seen");
    h.app->dialogs.show_access_intro = true;
    // The window is folded, so the test can see attention being raised to show the status.
    h.app->window.unfolded = false;
    app::UiActions restart;
    restart.restart_for_access = true;
    restart.access_intro_closed = true;
    app::FrameEffects fx = h.frame({}, restart);
    EXPECT_EQ(h.app->display.status, "Quit and reopen Kavri, then try again.");
    EXPECT_TRUE(h.app->window.attention);
    EXPECT_FALSE(h.app->dialogs.show_access_intro);
    EXPECT_EQ(read_file(h.support / "disk-access-intro-seen"), "seen\n");
    EXPECT_FALSE(fs::exists(h.support / "disk-access-restart-requested"));
    // No Close command may be issued, because the app must keep running when a restart cannot be
    // arranged.
    for (const app::WindowCommand& c : fx.commands) EXPECT_NE(c.kind, app::WindowCommand::Kind::Close);
}

// ---- Settings: updates, model setup and links ----

struct SettingsActions : Dialogs {
    // Marks the model as managed. on_record also records an active model with the default weights
    // hash, which the update check needs to run the check rather than a setup.
    void downloaded_model(bool on_record) {
        h.app->runtime.model_info.managed = true;
        if (on_record) {
            h.app->runtime.model_info.active = model_locations::ActiveModel{
                .name = "Merivant_v2_1", .weights_sha256 = std::string(planner_identity::DEFAULT_WEIGHTS_SHA256)};
        }
        h.app->dialogs.show_settings = true;
    }
    // Takes a pointer to a bool member so one helper can press any single button.
    app::UiActions clicked(bool app::UiActions::*button) {
        app::UiActions ui;
        ui.*button = true;
        return ui;
    }
};

TEST_F(SettingsActions, CheckForUpdatesRunsTheCheckOrSetupAndClosesSettings) {
    downloaded_model(/*on_record=*/true);
    h.frame({}, clicked(&app::UiActions::check_for_updates));
    EXPECT_FALSE(h.app->dialogs.show_settings);
    EXPECT_EQ(h.app->display.status, "Checking for updates…");
    ASSERT_TRUE(h.app->runtime.update_check_rx);
    ASSERT_TRUE(h.services.update_check);
    // While the check's receiver exists, settings counts as busy.
    EXPECT_TRUE(app::settings_busy(*h.app));
    EXPECT_EQ(h.services.setup_runs, 0);

    // While it runs, the other model buttons wait.
    h.app->dialogs.show_settings = true;
    // Neither another model button nor history deletion acts while the check runs.
    h.frame({}, clicked(&app::UiActions::use_previous_model));
    EXPECT_EQ(h.services.setup_runs, 0);
    h.frame({}, clicked(&app::UiActions::open_history_deletion));
    EXPECT_FALSE(h.app->dialogs.show_history_deletion);

    // "Up to date" ends the check and asks for a newer Kavri.
    ASSERT_TRUE(h.services.update_check->send(false));
    h.frame();
    EXPECT_FALSE(h.app->runtime.update_check_rx);
    EXPECT_EQ(h.services.updater_checks, 1);

    // Without a downloaded model on record the check is a setup retry.
    h.app->runtime.model_info.active.reset();
    h.app->dialogs.show_settings = true;
    h.frame({}, clicked(&app::UiActions::check_for_updates));
    EXPECT_FALSE(h.app->dialogs.show_settings);
    EXPECT_EQ(h.services.setup_runs, 1);
    EXPECT_EQ(h.app->display.phase, AppPhase::SettingUp);
    EXPECT_TRUE(h.app->dialogs.pending_updater_check);
}

TEST_F(SettingsActions, ModelButtonsDoNothingForADeveloperModelOrWhileBusy) {
    // model_info is not managed here, so no model button acts.
    h.app->dialogs.show_settings = true;  // a developer model: none of them is offered
    for (auto button : {&app::UiActions::check_for_updates, &app::UiActions::use_previous_model,
                        &app::UiActions::restart_for_update}) {
        h.frame({}, clicked(button));
    }
    downloaded_model(true);
    h.services.install_pending = true;
    // The second loop has a managed model and a waiting install, but the Searching phase blocks
    // all three buttons.
    h.app->display.phase = AppPhase::Searching;
    for (auto button : {&app::UiActions::check_for_updates, &app::UiActions::use_previous_model,
                        &app::UiActions::restart_for_update}) {
        h.frame({}, clicked(button));
    }
    EXPECT_FALSE(h.app->runtime.update_check_rx);
    EXPECT_EQ(h.services.setup_runs, 0);
    EXPECT_EQ(h.services.installs_requested, 0);
    // Settings stays open because no button did anything.
    EXPECT_TRUE(h.app->dialogs.show_settings);
}

TEST_F(SettingsActions, UsePreviousModelAndRestartForUpdate) {
    downloaded_model(true);
    // Without a waiting install, restart does nothing.
    h.frame({}, clicked(&app::UiActions::restart_for_update));  // nothing waits for a restart
    EXPECT_EQ(h.services.installs_requested, 0);
    h.services.install_pending = true;
    h.frame({}, clicked(&app::UiActions::restart_for_update));
    EXPECT_EQ(h.services.installs_requested, 1);
    EXPECT_FALSE(h.app->dialogs.show_settings);

    h.app->dialogs.show_settings = true;
    h.frame({}, clicked(&app::UiActions::use_previous_model));
    EXPECT_EQ(h.services.setup_runs, 1);
    EXPECT_EQ(h.app->display.phase, AppPhase::SettingUp);
}

TEST_F(SettingsActions, PauseSetsTheStopFlagAndRetryRestartsSetup) {
    downloaded_model(true);
    h.app->display.phase = AppPhase::SettingUp;
    h.app->display.setup_phase = model_update::SetupPhase::Downloading;
    // The flag is copied before the frame, so it can still be checked after retry replaces it.
    auto flag = h.app->runtime.stop_flag;
    h.frame({}, clicked(&app::UiActions::pause_download));
    EXPECT_TRUE(flag->load());

    h.app->display.phase = AppPhase::Error;
    h.frame({}, clicked(&app::UiActions::retry_model_setup));
    EXPECT_EQ(h.services.setup_runs, 1);
    EXPECT_EQ(h.app->display.phase, AppPhase::SettingUp);
    // Retry gives the new run a fresh flag; the old flag stays set for the paused run.
    EXPECT_FALSE(h.app->runtime.stop_flag->load());  // a fresh flag for the new run
}

TEST(SettingsLinks, DeletionMailCarriesTheDeviceIdEncoded) {
    const std::string to = "mailto:" + std::string(app::support_email());
    // Spaces become %20 and the device id is placed in the body.
    EXPECT_EQ(app::upload_deletion_mailto("a1b2c3d4"),
              to + "?subject=Delete%20Kavri%20search%20records&body=Please%20delete%20uploaded%20search%20records%20"
                   "for%20device%20a1b2c3d4.");
    // Whatever the id holds cannot add a header or a recipient.
    EXPECT_TRUE(app::upload_deletion_mailto("x y&cc=me@evil.example?#").ends_with(
        "device%20x%20y%26cc%3Dme%40evil.example%3F%23."));
    EXPECT_TRUE(app::privacy_policy_url().starts_with("https://"));
    EXPECT_EQ(app::privacy_policy_hover(),
              "Opens " + std::string(app::privacy_policy_url().substr(8)) + " in your browser");
}

TEST_F(SettingsActions, TheDeviceIdIsTheOneReportsCarry) {
    // Before the uploader starts there is no sharing state, so the install id is used.
    EXPECT_EQ(app::collection_device_id(*h.app), history::install_id(h.support));  // uploader not started
    {
        // The sharing state is set under its lock, in the way the app reads it.
        std::lock_guard hold(h.sharing.lock);
        h.sharing.state.emplace();
        h.sharing.state->support_dir = h.support;
        h.sharing.state->device_id = "dev-42";
    }
    EXPECT_EQ(app::collection_device_id(*h.app), "dev-42");
}

TEST_F(SettingsActions, TheLinksOpenThroughTheDesktopWithoutAShell) {
    testing::TempDir bin;
    const fs::path asked = bin / "asked";
    // A script named xdg-open appends each argument it gets to a file, so the test can see what
    // was opened without opening anything.
    const fs::path tool = bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + asked.string() + "\"\n");
    ::chmod(tool.c_str(), 0755);
    // PATH holds only the script's folder while the variable is in scope, so no other xdg-open can
    // be found.
    testing::ScopedEnv path("PATH", bin.path().string());
    {
        std::lock_guard hold(h.sharing.lock);
        h.sharing.state.emplace();
        h.sharing.state->support_dir = h.support;
        h.sharing.state->device_id = "dev-42";
    }
    h.app->dialogs.show_settings = true;
    h.frame({}, clicked(&app::UiActions::request_upload_deletion));
    h.frame({}, clicked(&app::UiActions::open_privacy_policy));
    const std::vector<std::string> expected{app::upload_deletion_mailto("dev-42"), std::string(app::privacy_policy_url())};
    // The links open without blocking the frame, so the test polls up to 100 times 50 ms, about 5
    // seconds, for both lines.
    for (int i = 0; i < 100 && testing::lines_of(asked).size() < 2; ++i) std::this_thread::sleep_for(50ms);
    auto lines = testing::lines_of(asked);
    std::sort(lines.begin(), lines.end());  // the two tools run side by side
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(lines, sorted);
}

TEST_F(Dialogs, TheReportButtonOpensTheReviewOfTheTrackedSearch) {
    usage::start_usage_uploader(h.sharing, h.support, "device", std::string(64, 'a'), {.interval = std::chrono::hours(1)});
    usage::begin_shared_request(h.sharing, h.support, "7-7");
    history::append_history_event(h.journal, h.support, Json{{"event", "user_query"}, {"id", "7-7"}, {"ts", "1"}});
    const auto preview = usage::report_preview(h.sharing);
    ASSERT_TRUE(preview);
    app::UiActions report;
    report.open_report = true;
    // The report button fills the dialog with a fresh preview of the tracked search, equal to the
    // one taken above.
    h.frame({}, report);
    EXPECT_EQ(h.app->dialogs.report_dialog, preview);
}

TEST(EnclosingBundle, NearestAppFolderOrNone) {
    // The nearest ancestor whose name ends in .app is returned, or the path itself when it ends in
    // .app. Without one the result is nullopt.
    EXPECT_EQ(app::enclosing_app_bundle("/Applications/Kavri.app/Contents/MacOS/kavri"),
              fs::path("/Applications/Kavri.app"));
    EXPECT_EQ(app::enclosing_app_bundle("/x/Kavri.app"), fs::path("/x/Kavri.app"));
    EXPECT_EQ(app::enclosing_app_bundle("/usr/local/bin/kavri"), std::nullopt);
    EXPECT_EQ(app::enclosing_app_bundle("/work/wt/build/kavri"), std::nullopt);
}

}  // namespace
}  // namespace kavri
