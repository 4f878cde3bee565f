/*
 * Carries out one frame's dialog buttons on the App. apply_dialog_actions runs the settings
 * actions first, then handles each dialog (Settings, the file-access introduction, the report
 * preview and history deletion), acting only while that dialog is shown. The file-access check
 * runs as a task from app.tasks. Its receiver is held in app.runtime.access_check_rx, and
 * poll_file_access_check reads it without waiting and turns the answer into access_check_result
 * text. Outcomes land in display.notice or display.status.
 */
#include "app/dialog_actions.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "app/file_actions.hpp"
#include "app/settings_actions.hpp"
#include "common/atomic_file.hpp"
#include "common/paths.hpp"
#include "history/history.hpp"
#include "history/usage.hpp"

namespace kavri::app {

// Only the status line changes; nothing is opened.
void open_full_disk_access_settings(App& app) { app.display.status = std::string(full_disk_access_fallback_text); }

std::optional<std::filesystem::path> enclosing_app_bundle(const std::filesystem::path& executable) {
    // Walks up from the executable: "/Applications/Kavri.app/Contents/MacOS/kavri" yields
    // "/Applications/Kavri.app" on the fourth path tried.
    for (std::filesystem::path at = executable; !at.empty(); at = at.parent_path()) {
        if (at.extension() == ".app") return at;
        // A root is its own parent, so without this the loop would never end there.
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

void start_file_access_check(App& app, const std::optional<std::filesystem::path>& home) {
    if (!home || !app.settings.search_root) return;
    // The folder and home are copied into the task, so a later change to search_root cannot alter
    // the running probe; poll compares against it instead.
    auto rx = app.tasks.ask("file access check", [folder = *app.settings.search_root, home = *home](std::stop_token) {
        return AccessCheckAnswer{folder, probe_folder_access(folder, home)};
    });
    // When ask gives no receiver, the unfinished text shows at once and any older receiver is
    // dropped.
    app.display.access_check_result = std::string(rx ? check_running_text : check_unfinished_text);
    if (rx) {
        app.runtime.access_check_rx = std::move(*rx);  // an earlier run is no longer heard
    } else {
        app.runtime.access_check_rx.reset();
    }
}

bool poll_file_access_check(App& app) {
    if (!app.runtime.access_check_rx) return false;
    auto answer = app.runtime.access_check_rx->try_recv();
    if (!answer) {
        // An empty but connected channel means the check still runs; Disconnected without an
        // answer means the task ended without sending one.
        if (answer.error() != RecvError::Disconnected) return true;
        app.runtime.access_check_rx.reset();
        app.display.access_check_result = std::string(check_unfinished_text);
        return false;
    }
    app.runtime.access_check_rx.reset();
    // An answer applies only to the folder it probed: if search_root was cleared or now has
    // different plain_components, the user is asked to check again.
    if (!app.settings.search_root || plain_components(*app.settings.search_root) != plain_components(answer->folder)) {
        app.display.access_check_result = std::string(check_folder_changed_text);
    } else if (!answer->probe.refused_names.empty()) {
        std::string names;
        // Joins the refused names with ", ", e.g. "Mail, Messages".
        for (const std::string& name : answer->probe.refused_names) names += (names.empty() ? "" : ", ") + name;
        app.display.access_check_result =
            "Still blocked: " + names + ". If Kavri is already on, expand the repair steps above.";
    } else {
        app.display.access_check_result = std::string(check_passed_text);
    }
    return false;
}

namespace {

void stop_sharing(App& app) {
    // The sharing choice is refreshed even when the change failed, so the dialog shows what is
    // actually stored.
    const bool stopped =
        usage::set_diagnostics_choice(app.runtime.journal->sharing, app.runtime.support_dir, false).has_value();
    refresh_sharing_choice(app);
    app.display.notice = std::string(stopped ? sharing_stopped_text : sharing_stop_failed_text);
}

void send_report(App& app) {
    if (!app.dialogs.report_dialog) {
        app.display.notice = std::string(report_unavailable_text);
        return;
    }
    // The dialog is reset whether or not queueing worked; on failure the error text becomes the
    // notice.
    Status queued = usage::queue_report(app.runtime.journal->sharing, *app.dialogs.report_dialog);
    app.display.notice = queued ? std::string(report_queued_text) : queued.error();
    app.dialogs.report_dialog.reset();
    refresh_report_ready(app);
}

void delete_history(App& app) {
    const bool deleted = history::delete_history(*app.runtime.journal, app.runtime.support_dir).has_value();
    app.display.notice = std::string(deleted ? history_deleted_text : history_delete_failed_text);
    app.dialogs.show_history_deletion = false;
    refresh_report_ready(app);
}

// Access granted in the system takes effect only in a fresh process.
void restart_for_access(App& app, FrameEffects& effects) {
    // Quitting is requested only after relaunch_self succeeds; the intro marker's write failure is
    // ignored, but the restart flag needs its marker written.
    if (app.services->installer && relaunch_self(*app.services->installer)) {
        (void)atomic_file::write_atomically(app.runtime.support_dir / access_intro_marker, "seen\n");
        if (atomic_file::write_atomically(app.runtime.support_dir / restart_marker, "requested\n")) {
            app.dialogs.restart_for_access_requested = true;
        }
        request_quit(app, effects);
    } else {
        app.display.status = std::string(restart_failed_text);
        app.window.attention = true;
    }
}

}  // namespace

void apply_dialog_actions(App& app, const UiActions& ui, FrameEffects& effects) {
    // Settings actions run before the handover checks below, which read show_settings.
    apply_settings_actions(app, ui);
    // Settings hands over to another dialog: it closes in the same frame.
    if (app.dialogs.show_settings) {
        if (ui.stop_sharing) stop_sharing(app);
        if (ui.open_file_access) {
            open_full_disk_access_settings(app);
            app.dialogs.show_settings = false;
            app.dialogs.show_access_intro = true;
        } else if (ui.open_history_deletion && !settings_busy(app)) {
            app.dialogs.show_settings = false;
            app.dialogs.show_history_deletion = true;
        } else if (ui.open_privacy_choice) {
            app.dialogs.show_settings = false;
            app.dialogs.show_privacy_choice = true;
        }
        if (ui.open_capability_guide) (void)open_with_system((app.runtime.support_dir / "CAN_DO.md").string());
    }
    if (app.dialogs.show_access_intro) {
        if (ui.open_full_disk_access) open_full_disk_access_settings(app);
        if (ui.reveal_installed_copy) reveal_in_finder(std::string(installed_copy));
        // No second check starts while a receiver is still held.
        if (ui.check_file_access && !app.runtime.access_check_rx) {
            const std::optional<std::string>& home = app.settings.environment.home;
            start_file_access_check(app, home ? std::optional<std::filesystem::path>(*home) : std::nullopt);
        }
        // An answer that came while the dialog was closed is read now.
        poll_file_access_check(app);
        if (ui.restart_for_access) restart_for_access(app, effects);
        if (ui.reveal_this_app) {
            if (auto bundle = enclosing_app_bundle(paths::current_executable())) reveal_in_finder(*bundle);
        }
    }
    // The report preview opens only when no other dialog is open.
    if (ui.open_report && !app.dialog_open())
        app.dialogs.report_dialog = usage::report_preview(app.runtime.journal->sharing);
    if (app.dialogs.report_dialog) {
        if (ui.send_report) {
            send_report(app);
        } else if (ui.report_closed) {
            app.dialogs.report_dialog.reset();
        }
    }
    if (app.dialogs.show_history_deletion) {
        if (ui.delete_history) {
            delete_history(app);
        } else if (ui.history_deletion_closed) {
            app.dialogs.show_history_deletion = false;
        }
    }
}

}  // namespace kavri::app
