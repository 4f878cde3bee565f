// What the user did in the dialogs, carried out on the App at the end of the
// frame: stopping sharing, sending the reviewed report, deleting the local
// history, handing over from Settings to another dialog, and the
// file-access introduction's buttons. Outcomes go to `notice` (or the
// status line for the file-access pane).
//
//   app::UiActions ui = draw(app);
//   app::apply_dialog_actions(app, ui);   // end_frame does this
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/app.hpp"

namespace kavri::app {

inline constexpr std::string_view sharing_stopped_text =
    "Sharing stopped. Unsent reports deleted. An upload already in progress may have completed.";
inline constexpr std::string_view sharing_stop_failed_text = "Could not clear all queued reports. Please try again.";
inline constexpr std::string_view report_queued_text = "Report queued for upload. Thank you.";
inline constexpr std::string_view report_unavailable_text = "Report unavailable";
inline constexpr std::string_view history_deleted_text = "Local history, backups and unsent reports deleted.";
inline constexpr std::string_view history_delete_failed_text = "Could not delete all local history. Please try again.";
inline constexpr std::string_view full_disk_access_fallback_text =
    "Open System Settings → Privacy & Security → Full Disk Access.";
inline constexpr std::string_view access_intro_marker = "disk-access-intro-seen";
inline constexpr std::string_view restart_marker = "disk-access-restart-requested";
inline constexpr std::string_view restart_failed_text = "Quit and reopen Kavri, then try again.";
inline constexpr std::string_view installed_copy = "/Applications/Kavri.app";

inline constexpr std::string_view check_running_text = "Checking file access… Review any macOS permission prompt.";
inline constexpr std::string_view check_unfinished_text = "The check could not finish. Try again.";
inline constexpr std::string_view check_folder_changed_text = "The selected folder changed. Check file access again.";
inline constexpr std::string_view check_passed_text =
    "File access check passed for the selected folder. Outlook and other folders are checked when you search them.";

void apply_dialog_actions(App& app, const UiActions& ui, FrameEffects& effects);

// "Check file access": probes the search folder and its protected folders
// under `home` on a thread; nothing without a folder or a home.
void start_file_access_check(App& app, const std::optional<std::filesystem::path>& home);

// Reads a finished check into `access_check_result` without waiting; true
// while it still runs.
bool poll_file_access_check(App& app);

// The pane for Full Disk Access. This desktop has no such pane, so the
// status line says where the setting lives.
void open_full_disk_access_settings(App& app);

// The nearest of `executable` and its parents whose extension is ".app";
// none when the program does not run from an application bundle.
std::optional<std::filesystem::path> enclosing_app_bundle(const std::filesystem::path& executable);

}  // namespace kavri::app
