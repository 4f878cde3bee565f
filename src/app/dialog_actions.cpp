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

void open_full_disk_access_settings(App& app) { app.status = std::string(full_disk_access_fallback_text); }

std::optional<std::filesystem::path> enclosing_app_bundle(const std::filesystem::path& executable) {
    for (std::filesystem::path at = executable; !at.empty(); at = at.parent_path()) {
        if (at.extension() == ".app") return at;
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

void start_file_access_check(App& app, const std::optional<std::filesystem::path>& home) {
    if (!home || !app.search_root) return;
    auto [tx, rx] = make_channel<AccessCheckAnswer>();
    app.access_check_rx = std::move(rx);  // an earlier run is no longer heard
    app.access_check_result = std::string(check_running_text);
    try {
        std::thread([folder = *app.search_root, home = *home, tx = std::move(tx)]() mutable {
            (void)tx.send(AccessCheckAnswer{folder, probe_folder_access(folder, home)});
        }).detach();
    } catch (const std::system_error&) {
        app.access_check_rx.reset();
        app.access_check_result = std::string(check_unfinished_text);
    }
}

bool poll_file_access_check(App& app) {
    if (!app.access_check_rx) return false;
    auto answer = app.access_check_rx->try_recv();
    if (!answer) {
        if (answer.error() != RecvError::Disconnected) return true;
        app.access_check_rx.reset();
        app.access_check_result = std::string(check_unfinished_text);
        return false;
    }
    app.access_check_rx.reset();
    if (!app.search_root || plain_components(*app.search_root) != plain_components(answer->folder)) {
        app.access_check_result = std::string(check_folder_changed_text);
    } else if (!answer->probe.refused_names.empty()) {
        std::string names;
        for (const std::string& name : answer->probe.refused_names) names += (names.empty() ? "" : ", ") + name;
        app.access_check_result =
            "Still blocked: " + names + ". If Kavri is already on, expand the repair steps above.";
    } else {
        app.access_check_result = std::string(check_passed_text);
    }
    return false;
}

namespace {

void stop_sharing(App& app) {
    const bool stopped = usage::set_diagnostics_choice(app.journal->sharing, app.support_dir, false).has_value();
    app.notice = std::string(stopped ? sharing_stopped_text : sharing_stop_failed_text);
}

void send_report(App& app) {
    if (!app.report_dialog) {
        app.notice = std::string(report_unavailable_text);
        return;
    }
    Status queued = usage::queue_report(app.journal->sharing, *app.report_dialog);
    app.notice = queued ? std::string(report_queued_text) : queued.error();
    app.report_dialog.reset();
}

void delete_history(App& app) {
    const bool deleted = history::delete_history(*app.journal, app.support_dir).has_value();
    app.notice = std::string(deleted ? history_deleted_text : history_delete_failed_text);
    app.show_history_deletion = false;
}

}  // namespace

void apply_dialog_actions(App& app, const UiActions& ui, FrameEffects& effects) {
    apply_settings_actions(app, ui);
    // Settings hands over to another dialog: it closes in the same frame.
    if (app.show_settings) {
        if (ui.stop_sharing) stop_sharing(app);
        if (ui.open_file_access) {
            open_full_disk_access_settings(app);
            app.show_settings = false;
            app.show_access_intro = true;
        } else if (ui.open_history_deletion && !settings_busy(app)) {
            app.show_settings = false;
            app.show_history_deletion = true;
        } else if (ui.open_privacy_choice) {
            app.show_settings = false;
            app.show_privacy_choice = true;
        }
        if (ui.open_capability_guide) (void)open_with_system((app.support_dir / "CAN_DO.md").string());
    }
    if (app.show_access_intro) {
        if (ui.open_full_disk_access) open_full_disk_access_settings(app);
        if (ui.reveal_installed_copy) reveal_in_finder(std::string(installed_copy));
        if (ui.check_file_access && !app.access_check_rx) {
            const char* home = std::getenv("HOME");
            start_file_access_check(app, home ? std::optional<std::filesystem::path>(home) : std::nullopt);
        }
        // An answer that came while the dialog was closed is read now.
        poll_file_access_check(app);
        if (ui.restart_for_access) {
            // Access granted in the system takes effect only in a fresh process.
            if (app.services->installer && relaunch_self(*app.services->installer)) {
                (void)atomic_file::write_atomically(app.support_dir / access_intro_marker, "seen\n");
                (void)atomic_file::write_atomically(app.support_dir / restart_marker, "requested\n");
                request_quit(app, effects);
            } else {
                app.status = std::string(restart_failed_text);
                app.attention = true;
            }
        }
        if (ui.reveal_this_app) {
            if (auto bundle = enclosing_app_bundle(paths::current_executable())) reveal_in_finder(*bundle);
        }
    }
    if (ui.open_report && !app.dialog_open()) app.report_dialog = usage::report_preview(app.journal->sharing);
    if (app.report_dialog) {
        if (ui.send_report) {
            send_report(app);
        } else if (ui.report_closed) {
            app.report_dialog.reset();
        }
    }
    if (app.show_history_deletion) {
        if (ui.delete_history) {
            delete_history(app);
        } else if (ui.history_deletion_closed) {
            app.show_history_deletion = false;
        }
    }
}

}  // namespace kavri::app
