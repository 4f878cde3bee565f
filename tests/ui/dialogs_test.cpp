// The dialogs drawn in a headless ImGui context: what each shows (read from
// ImGui's text log), which action each button gives (found by moving the
// pointer over the dialog until ImGui reports the widget under it, then a
// press and a release) and what Esc and a click outside do.
#include <gtest/gtest.h>

#include "headless_imgui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "support/temp_dir.hpp"
#include "app/settings_links.hpp"
#include "model/planner_identity.hpp"
#include "ui/dialogs.hpp"

namespace kavri::ui {
namespace {

using app::AppPhase;
using testing::TempDir;

// Any unused slot of io.KeysDown works: the constructor maps ImGuiKey_Escape to this index, and
// frame(key_escape) holds it down for exactly one frame.
constexpr int key_escape = 256;

// Services with a clock fixed at the epoch, so time never moves between frames. updater_pending
// reports install_pending, which a test sets to make the Settings update pieces appear.
struct FixedServices : app::Services {
    FixedClock fixed{std::chrono::system_clock::time_point{}};
    const Clock& clock() const override { return fixed; }
    bool updater_pending() override { return install_pending; }
    bool install_pending = false;
};

// What one frame yields: the actions draw_dialogs reported, and the text ImGui logged while
// drawing them.
struct Frame {
    app::UiActions ui;
    std::string text;
};

// What ImGui's log hands to the clipboard: the end of a dialog (a window of
// its own) finishes the log, so the log goes through the clipboard, which
// takes it at every finish.
std::string logged;

bool shows(const Frame& f, std::string_view text) { return f.text.find(text) != std::string::npos; }

// Clicks here only report actions; nothing changes app.dialogs. A dialog therefore stays open for
// the next step until a test clears its flag itself.
class Dialogs : public ::testing::Test {
protected:
    // Declared first, so the ImGui context exists before the constructor body calls GetIO. The 778
    // × 889 display is the size the real window reports.
    HeadlessImGui imgui{ImVec2(778, 889)};

    Dialogs() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Escape] = key_escape;
        // Appends rather than assigns, because each dialog's End finishes the log and hands it
        // over. One frame can therefore deliver several pieces, and all of them are kept.
        io.SetClipboardTextFn = [](void*, const char* text) { logged += text; };
        app.services = &services;
        app.display.phase = AppPhase::Idle;
        // A folder that does not exist, so nothing the dialogs could read from disk is found
        // there. Only the App's fields decide what they show.
        app.runtime.support_dir = "/nonexistent-support";
    }

    // Draws one full frame of the dialogs. A key given here is down for this frame only and
    // released after Render, so the next frame sees it come up.
    Frame frame(int key = -1) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        if (key >= 0) io.KeysDown[key] = true;
        ImGui::NewFrame();
        // The host window covers the whole display, so a point such as (5, 5) lands on a modal's
        // backdrop rather than on empty screen.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("T", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // Cleared before logging starts, so the returned text holds only this frame's output.
        logged.clear();
        ImGui::LogToClipboard();
        Frame out;
        draw_dialogs(app, out.ui);
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        out.text = logged;
        if (key >= 0) io.KeysDown[key] = false;
        return out;
    }

    // Two frames: the dialog opens and settles.
    Frame open() {
        // ImGui sizes a newly opened popup from what it drew in its first frame. The second frame
        // shows the dialog at its settled size and place.
        frame();
        return frame();
    }

    // The drawn window whose name contains `part` (a dialog or its scroll area).
    static ImGuiWindow* window_named(std::string_view part) {
        // Exact names are tried first because ImGui names a child window after its parent plus a
        // suffix. A substring search for a dialog alone could return one of its scroll areas.
        // WasActive limits the search to windows drawn in the last frame.
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->WasActive && part == w->Name) return w;
        }
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->WasActive && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
        }
        return nullptr;
    }

    // Where the widget `label` of that window is on screen: the first point
    // found over it.
    ImVec2 where(std::string_view window, const char* label) {
        ImGuiWindow* w = window_named(window);
        EXPECT_NE(w, nullptr) << window;
        if (w == nullptr) return {-1, -1};
        // The ID comes from the window's own ID stack, so only widgets submitted directly in that
        // window match. Those inside a child need the child's name.
        const ImGuiID id = w->GetID(label);
        const ImVec2 min = w->Pos, max(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
        ImGuiIO& io = ImGui::GetIO();
        // Steps are 12 points across and 4 down, with one frame per point. A 300 × 40 window is
        // probed at up to 25 × 10 points, and a widget smaller than a step can slip between them.
        for (float y = min.y + 1; y < max.y; y += 4) {
            for (float x = min.x + 1; x < max.x; x += 12) {
                io.MousePos = ImVec2(x, y);
                frame();
                if (GImGui->HoveredId == id) {
                    // The pointer is parked off screen so that no hover carries into the caller's
                    // next frame.
                    io.MousePos = ImVec2(-1, -1);
                    return {x, y};
                }
            }
        }
        io.MousePos = ImVec2(-1, -1);
        ADD_FAILURE() << label << " not found on screen";
        return {-1, -1};
    }

    // A press and a release at `at`: the actions of both frames.
    app::UiActions click(ImVec2 at) {
        // Some actions fire on the press and others on the release, so both frames' actions are
        // kept. The two frames that follow only settle the dialog, and their actions are dropped.
        auto [down, up] = press_and_release(at, 0, [&] { return frame().ui; });
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        frame();  // a dialog closed by the click opens again while its flag stays set
        frame();
        merge(up, down);
        return up;
    }

    app::UiActions click(std::string_view window, const char* label) { return click(where(window, label)); }

    // Flags are OR'd. For each of the three choice fields, a value is taken from the press frame
    // only when the release frame's field tests false, so a release that set it wins. A field
    // added to UiActions and missed here is never seen by a test that clicks.
    static void merge(app::UiActions& into, const app::UiActions& from) {
        into.access_intro_closed |= from.access_intro_closed;
        into.settings_closed |= from.settings_closed;
        into.privacy_not_now |= from.privacy_not_now;
        if (!into.privacy_choice) into.privacy_choice = from.privacy_choice;
        if (!into.include_ai_artefacts) into.include_ai_artefacts = from.include_ai_artefacts;
        if (!into.include_hidden_files) into.include_hidden_files = from.include_hidden_files;
        into.open_file_access |= from.open_file_access;
        into.open_capability_guide |= from.open_capability_guide;
        into.open_privacy_choice |= from.open_privacy_choice;
        into.stop_sharing |= from.stop_sharing;
        into.open_history_deletion |= from.open_history_deletion;
        into.open_full_disk_access |= from.open_full_disk_access;
        into.check_file_access |= from.check_file_access;
        into.restart_for_access |= from.restart_for_access;
        into.send_report |= from.send_report;
        into.report_closed |= from.report_closed;
        into.delete_history |= from.delete_history;
        into.history_deletion_closed |= from.history_deletion_closed;
        into.check_for_updates |= from.check_for_updates;
        into.restart_for_update |= from.restart_for_update;
        into.use_previous_model |= from.use_previous_model;
        into.request_upload_deletion |= from.request_upload_deletion;
        into.open_privacy_policy |= from.open_privacy_policy;
        into.pause_download |= from.pause_download;
        into.retry_model_setup |= from.retry_model_setup;
    }

    // The text of a frame with the pointer resting on `label` (its hover text included).
    std::string hovering(std::string_view window, const char* label) {
        // where() leaves the pointer off screen. The first frame back on the widget lets ImGui
        // register the hover, and the second frame's text includes the hover text.
        const ImVec2 at = where(window, label);
        ImGui::GetIO().MousePos = at;
        frame();
        std::string text = frame().text;
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        return text;
    }

    // Scrolls the Settings sections to their end, for the items below the fold.
    void scroll_sections_down() {
        // ScrollMax comes from the last drawn frame. Content that grew in the first frame, such as
        // a section just opened, is only reached by the second pass.
        if (ImGuiWindow* w = window_named("settings-sections")) w->Scroll.y = w->ScrollMax.y;
        frame();
        if (ImGuiWindow* w = window_named("settings-sections")) w->Scroll.y = w->ScrollMax.y;
        frame();
    }

    FixedServices services;
    // Its services pointer is set to `services` above, which is declared first and so outlives it.
    app::App app;
};

TEST_F(Dialogs, SettingsShowsItsSectionsAndEachSwitchGivesItsValue) {
    app.dialogs.show_settings = true;
    Frame f = open();
    for (const char* text : {"Settings", "Kavri 1.18.2 · model Merivant_v2_1", "SEARCH", "PRIVACY AND DIAGNOSTICS",
                             "Local history is on. Automatic sharing is optional for everyone.", "Done"}) {
        EXPECT_TRUE(shows(f, text)) << text;
    }
    // The box shows the inverse of the setting: include_ai_artefacts starts false, so its box is
    // ticked, and a click reports true.
    app::UiActions ai = click("settings-sections", "Exclude AI-generated artefacts");
    EXPECT_EQ(ai.include_ai_artefacts, true);  // was excluded: now included
    EXPECT_FALSE(ai.settings_closed);
    // Set to true, so the ticked state flips and the click reports false. Both directions of the
    // inversion are covered this way.
    app.settings.include_hidden_files = true;
    EXPECT_EQ(click("settings-sections", "Do not search hidden files").include_hidden_files, false);
    EXPECT_TRUE(click("settings-sections", "Share future prompts and model outputs").open_privacy_choice);
}

TEST_F(Dialogs, SettingsClosesByDoneEscOutsideAndHandOvers) {
    app.dialogs.show_settings = true;
    open();
    // The same open dialog serves every step below, since a click reports settings_closed without
    // clearing show_settings.
    EXPECT_TRUE(click(settings_id, "Done").settings_closed);
    EXPECT_TRUE(frame(key_escape).ui.settings_closed);
    EXPECT_TRUE(click(ImVec2(5, 5)).settings_closed);  // the backdrop
    // Buttons that hand over to another dialog report both its opening and Settings' closing in
    // the same click.
    app::UiActions access = click(settings_id, "File access settings");
    EXPECT_TRUE(access.open_file_access);
    EXPECT_TRUE(access.settings_closed);
    app::UiActions deletion = click("settings-sections", "Delete local history…");
    EXPECT_TRUE(deletion.open_history_deletion);
    EXPECT_TRUE(deletion.settings_closed);
}

TEST_F(Dialogs, SettingsOffersNoDeletionWhileBusy) {
    app.dialogs.show_settings = true;
    // Each busy phase in turn: the deletion button gives no action while the app is setting up,
    // asking or searching.
    for (AppPhase phase : {AppPhase::SettingUp, AppPhase::Asking, AppPhase::Searching}) {
        app.display.phase = phase;
        open();
        EXPECT_FALSE(click("settings-sections", "Delete local history…").open_history_deletion);
    }
}

TEST_F(Dialogs, SettingsShowsTheNoticeAndTheStoredModelName) {
    app.dialogs.show_settings = true;
    app.display.notice = "Report queued for upload. Thank you.";
    // The version line takes the model's name from model_info.active, not from a built-in one.
    app.runtime.model_info.active = model_locations::ActiveModel{.name = "Other_model", .weights_sha256 = ""};
    Frame f = open();
    EXPECT_TRUE(shows(f, "Kavri 1.18.2 · model Other_model"));
    EXPECT_TRUE(shows(f, "Report queued for upload. Thank you."));
}

TEST_F(Dialogs, PrivacyChoiceClosesOnlyThroughItsButtons) {
    app.dialogs.show_privacy_choice = true;
    Frame f = open();
    for (const char* text : {"Help improve Kavri?", "You can stop sharing in Settings at any time",
                             "Local diagnostic history stays on this Mac in either case."}) {
        EXPECT_TRUE(shows(f, text)) << text;
    }
    // Esc and a backdrop click report neither a choice nor "Not now", and the modal is still on
    // top afterwards.
    app::UiActions esc = frame(key_escape).ui;
    app::UiActions outside = click(ImVec2(5, 5));
    for (const app::UiActions& ignored : {esc, outside}) {
        EXPECT_FALSE(ignored.privacy_choice);
        EXPECT_FALSE(ignored.privacy_not_now);
    }
    EXPECT_NE(ImGui::GetTopMostPopupModal(), nullptr);
    EXPECT_EQ(click(privacy_id, "Keep searches on this Mac").privacy_choice, false);
    EXPECT_EQ(click(privacy_id, "Share future searches").privacy_choice, true);
    EXPECT_TRUE(click(privacy_id, "Not now").privacy_not_now);
}

TEST_F(Dialogs, ReportShowsTheReviewTextUnchangedAndSendsOrCloses) {
    // Multi-line, indented text. The check below needs it to appear in the log exactly as given,
    // newlines and indentation included.
    const std::string review = "[\n  {\n    \"event\": \"user_query\",\n    \"id\": \"7-7\"\n  }\n]";
    app.dialogs.report_dialog = review;
    Frame f = open();
    EXPECT_TRUE(shows(f, "Report this search"));
    EXPECT_TRUE(shows(f, review)) << f.text;
    app::UiActions sent = click(report_id, "Send this report");
    EXPECT_TRUE(sent.send_report);
    EXPECT_FALSE(sent.report_closed);
    app::UiActions cancel = click(report_id, "Cancel");
    EXPECT_TRUE(cancel.report_closed);
    EXPECT_FALSE(cancel.send_report);
    // Esc closes the report dialog without sending it.
    app::UiActions esc = frame(key_escape).ui;
    EXPECT_TRUE(esc.report_closed);
    EXPECT_FALSE(esc.send_report);
}

TEST_F(Dialogs, HistoryDeletionDeletesOrCloses) {
    app.dialogs.show_history_deletion = true;
    Frame f = open();
    EXPECT_TRUE(shows(f, "Delete local search history?"));
    EXPECT_TRUE(shows(f, "Deletes diagnostic logs, their local backup copies and unsent reports. This does not "
                         "delete records already received by Kavri."));
    EXPECT_TRUE(click(history_deletion_id, "Delete local history").delete_history);
    app::UiActions esc = frame(key_escape).ui;
    EXPECT_TRUE(esc.history_deletion_closed);
    EXPECT_FALSE(esc.delete_history);
    EXPECT_TRUE(click(ImVec2(5, 5)).history_deletion_closed);
    EXPECT_TRUE(click(history_deletion_id, "Cancel").history_deletion_closed);
}

TEST_F(Dialogs, AccessIntroductionTextsButtonsAndEsc) {
    app.dialogs.show_access_intro = true;
    Frame f = open();
    for (const char* text : {"Let Kavri search your files", "1. Allow file access in macOS", "2. Quit and reopen",
                             "Already on, but access is still blocked?", "Continue"}) {
        EXPECT_TRUE(shows(f, text)) << text;
    }
    EXPECT_TRUE(click("disk-access-intro-body", "Open Full Disk Access").open_full_disk_access);
    // `f` was drawn before search_root was set. With no folder chosen, the check button is absent.
    EXPECT_FALSE(shows(f, "Check file access"));  // no folder chosen
    app.settings.search_root = "/files";
    app.display.access_check_result = "Still blocked: Desktop. If Kavri is already on, expand the repair steps above.";
    EXPECT_TRUE(shows(frame(), app.display.access_check_result));
    EXPECT_TRUE(click("disk-access-intro-body", "Check file access").check_file_access);
    EXPECT_TRUE(frame(key_escape).ui.access_intro_closed);
    EXPECT_TRUE(click(access_intro_id, "Continue").access_intro_closed);
    app::UiActions restart = click("disk-access-intro-body", "Restart Kavri");
    EXPECT_TRUE(restart.restart_for_access);
    EXPECT_TRUE(restart.access_intro_closed);

    // With blocked folders, "Not now" replaces "Continue" and the folder names are listed.
    app.display.blocked_folders = {"Desktop", "Documents"};
    f = frame();
    EXPECT_TRUE(shows(f, "Not now"));
    EXPECT_FALSE(shows(f, "Continue"));
    EXPECT_TRUE(shows(f, "Desktop")) << f.text;
}

TEST_F(Dialogs, RepairStepsStartOpenAfterARestartWhileFoldersAreStillBlocked) {
    app.dialogs.show_access_intro = true;
    const char* step = "macOS may still be using an entry for an older copy of Kavri.";
    EXPECT_FALSE(shows(open(), step));  // no restart asked for
    // Clearing the flag for one frame closes the modal. The next open() opens it anew, so whether
    // the steps start open is decided again.
    app.dialogs.show_access_intro = false;
    frame();

    // A restart alone is not enough. The steps start open only when something is still blocked as
    // well, shown here first by blocked folders and below by the status kind.
    app.dialogs.restart_for_access_requested = true;
    app.dialogs.show_access_intro = true;
    EXPECT_FALSE(shows(open(), step));  // nothing blocked
    app.dialogs.show_access_intro = false;
    frame();

    app.display.blocked_folders = {"Desktop"};
    app.dialogs.show_access_intro = true;
    EXPECT_TRUE(shows(open(), step));
    app.dialogs.show_access_intro = false;
    frame();

    // Outlook's mail still refused after the restart: told by the outcome's
    // kind, not by its words.
    app.display.blocked_folders.clear();
    app.display.phase = AppPhase::Done;
    // The plain text sets the status without the OutlookAccessRefused kind, so the steps stay
    // closed. Only set() with that kind opens them.
    app.display.status = std::string(app::outlook_permission_text);
    app.dialogs.show_access_intro = true;
    EXPECT_FALSE(shows(open(), step)) << "the same words without their kind";
    app.dialogs.show_access_intro = false;
    frame();
    app.display.status.set(std::string(app::outlook_permission_text), app::StatusKind::OutlookAccessRefused);
    app.dialogs.show_access_intro = true;
    EXPECT_TRUE(shows(open(), step));
}

TEST_F(Dialogs, TheSharingBoxShowsTheAppsRecordOfTheChoice) {
    // The support folder does not exist: only the record can tell.
    app.dialogs.show_settings = true;
    open();
    const char* box = "Share future prompts and model outputs";
    // All three records, including Unset. Only Share gives stop_sharing; the other two open the
    // sharing choice.
    for (const usage::DiagnosticsChoice choice :
         {usage::DiagnosticsChoice::Share, usage::DiagnosticsChoice::Local, usage::DiagnosticsChoice::Unset}) {
        app.settings.sharing = choice;
        const app::UiActions clicked = click("settings-sections", box);
        const bool shared = choice == usage::DiagnosticsChoice::Share;
        EXPECT_EQ(clicked.stop_sharing, shared) << static_cast<int>(choice);
        EXPECT_EQ(clicked.open_privacy_choice, !shared) << static_cast<int>(choice);
    }
}

TEST_F(Dialogs, AClosedFlagTakesTheModalAway) {
    app.dialogs.report_dialog = "[]";
    open();
    EXPECT_NE(ImGui::GetTopMostPopupModal(), nullptr);
    // report_dialog being empty alone closes its modal on the next frame.
    app.dialogs.report_dialog.reset();
    frame();
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
}

TEST_F(Dialogs, ModelPiecesOfSettingsAreOnlyForTheDownloadedModel) {
    const char* pieces[] = {"Check for updates…", "Restart to finish update", "Retry model setup", "Troubleshooting"};
    app.dialogs.show_settings = true;
    // Error phase and a pending install would allow every piece, yet with model_info.managed false
    // none of them is shown.
    app.display.phase = AppPhase::Error;
    services.install_pending = true;
    Frame developer = open();
    for (const char* text : pieces) EXPECT_FALSE(shows(developer, text)) << text;

    app.runtime.model_info.managed = true;
    Frame downloaded = frame();
    for (const char* text : pieces) EXPECT_TRUE(shows(downloaded, text)) << text;
    // Outside a download, the pause button is absent.
    EXPECT_FALSE(shows(downloaded, "Pause model download"));
    EXPECT_TRUE(click(settings_id, "Retry model setup").retry_model_setup);
    app::UiActions check = click(settings_id, "Check for updates…");
    EXPECT_TRUE(check.check_for_updates);
    EXPECT_TRUE(check.settings_closed);
    app::UiActions restart = click(settings_id, "Restart to finish update");
    EXPECT_TRUE(restart.restart_for_update);
    EXPECT_TRUE(restart.settings_closed);

    // Once no install is pending, the restart button goes away.
    services.install_pending = false;
    EXPECT_FALSE(shows(frame(), "Restart to finish update"));

    // Troubleshooting starts closed; opened, it offers the previous model.
    EXPECT_FALSE(shows(frame(), "Use previous model"));
    scroll_sections_down();
    // The label carries its ### suffix because ImGui hashes only the part from ### on for the ID.
    // The click opens the header, and the second scroll reaches what it revealed.
    click("settings-sections", "Troubleshooting###settings-troubleshooting");
    scroll_sections_down();
    EXPECT_TRUE(shows(frame(), "Go back to the model Kavri used before its last model update."));
    EXPECT_TRUE(click("settings-sections", "Use previous model").use_previous_model);

    app.display.phase = AppPhase::SettingUp;
    // During a download, "Pause model download" takes the place of "Retry model setup".
    app.display.setup_phase = model_update::SetupPhase::Downloading;
    Frame downloading = frame();
    EXPECT_FALSE(shows(downloading, "Retry model setup"));
    EXPECT_TRUE(click(settings_id, "Pause model download").pause_download);
}

TEST_F(Dialogs, BusyAwareButtonsWaitAndSayWhy) {
    app.dialogs.show_settings = true;
    app.runtime.model_info.managed = true;
    struct Case {
        AppPhase phase;
        bool update_check;
    };
    // Two ways to be busy: a search in progress, or an update check in flight while Idle, marked
    // by a receiver in update_check_rx. In both cases the buttons give nothing and their hover
    // text gives busy_hover_hint.
    for (Case c : {Case{AppPhase::Searching, false}, Case{AppPhase::Idle, true}}) {
        app.display.phase = c.phase;
        if (c.update_check) {
            // Only the receiver is kept. Its presence is what the dialogs treat as a running
            // check.
            auto [tx, rx] = make_channel<model_worker::UpdateCheckResult>();
            app.runtime.update_check_rx = std::move(rx);
        }
        open();
        EXPECT_FALSE(click(settings_id, "Check for updates…").check_for_updates);
        EXPECT_TRUE(shows(Frame{{}, hovering(settings_id, "Check for updates…")}, busy_hover_hint));
        EXPECT_FALSE(click("settings-sections", "Delete local history…").open_history_deletion);
        EXPECT_TRUE(shows(Frame{{}, hovering("settings-sections", "Delete local history…")}, busy_hover_hint));
    }
    // An update check running in Error holds the retry back too.
    app.display.phase = AppPhase::Error;
    frame();
    EXPECT_FALSE(click(settings_id, "Retry model setup").retry_model_setup);
    app.runtime.update_check_rx.reset();
    app.display.phase = AppPhase::Idle;
    frame();
    // With no check pending and the app Idle, the hover text is the button's own explanation
    // again.
    EXPECT_TRUE(shows(Frame{{}, hovering(settings_id, "Check for updates…")},
                      "Checks for a newer model, then a newer Kavri, and offers to install them"));
}

TEST_F(Dialogs, OutlookNoteFollowsTheModelsMailContract) {
    const std::string_view ready = "Ask for email in the search field, for example \"emails from Orla about the budget\"";
    const std::string_view needs = "Searching Outlook mail needs Kavri's Merivant model. Check for updates.";
    // A released model without a mail contract (its planner identity has none).
    const std::string without_mail = std::string(planner_identity::PINNED_WEIGHTS_SHA256[3]);
    struct Case {
        bool installed;
        std::optional<std::string> digest;  // none: the default model's
        bool running_has_mail;
        std::string_view note;  // empty: no Outlook section
    };
    // Tracing the cases: without Outlook there is no section at all. The default model gives
    // "ready" even when the running model has no mail. The model without a mail contract gives
    // "needs" unless the running model has mail, in which case it gives "ready".
    const Case cases[] = {
        {false, std::nullopt, true, ""},
        {true, std::nullopt, false, ready},
        {true, without_mail, false, needs},
        {true, without_mail, true, ready},
    };
    app.dialogs.show_settings = true;
    open();
    for (const Case& c : cases) {
        app.runtime.outlook_installed = c.installed;
        app.runtime.mail_available = c.running_has_mail;
        // Reset first, so a digest from the previous case cannot carry over into a case that has
        // none.
        app.runtime.model_info.active.reset();
        if (c.digest)
            app.runtime.model_info.active = model_locations::ActiveModel{.name = "M", .weights_sha256 = *c.digest};
        Frame f = frame();
        EXPECT_EQ(shows(f, "Outlook mail"), c.installed) << c.note;
        EXPECT_EQ(shows(f, ready), c.note == ready) << c.note;
        EXPECT_EQ(shows(f, needs), c.note == needs) << c.note;
    }
}

TEST_F(Dialogs, LinksGiveTheirActions) {
    app.dialogs.show_settings = true;
    open();
    EXPECT_TRUE(click("settings-sections", "Request deletion of uploads…").request_upload_deletion);
    scroll_sections_down();
    app::UiActions policy = click("settings-sections", "Privacy policy");
    EXPECT_TRUE(policy.open_privacy_policy);
    // The policy link leaves Settings open, unlike the buttons that hand over to another dialog.
    EXPECT_FALSE(policy.settings_closed);
    EXPECT_TRUE(shows(Frame{{}, hovering("settings-sections", "Privacy policy")}, app::privacy_policy_hover()));
    // Settings is closed for one frame before the sharing choice opens, so privacy_id's link is
    // sought in a dialog with no other modal on top of it.
    app.dialogs.show_settings = false;
    frame();
    app.dialogs.show_privacy_choice = true;
    open();
    EXPECT_TRUE(click(privacy_id, "Privacy policy").open_privacy_policy);
}

TEST(DialogSizes, ScrollAreasFollowTheWindowWithinBounds) {
    // Pinned at the real window's 889 points and at shorter heights: 889 gives 520, 600 gives 340
    // and 400 gives 200.
    EXPECT_EQ(settings_sections_height(889), 520);
    EXPECT_EQ(settings_sections_height(400), 200);
    EXPECT_EQ(settings_sections_height(600), 340);
    EXPECT_EQ(access_intro_body_height(889), 460);
    EXPECT_EQ(access_intro_body_height(300), 160);
}

}  // namespace
}  // namespace kavri::ui
