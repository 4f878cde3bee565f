// Self-installation: Kavri expects to run from Kavri.app in the applications
// folder, where the privacy settings can find it. A copy started elsewhere
// offers once, before its window opens, to copy itself there and hands over
// to the installed copy; a copy that keeps running elsewhere (the installed
// one is older) replaces it when its model is ready and relaunches from
// there. Copies go to a hidden staging folder first and reach their place
// only by a rename that never overwrites; a replaced bundle is kept in
// ".kavri-previous" and moved back when the new one cannot be put in place.
//
// A bundle is the folder "<name>.app" whose "Contents" folder holds the
// Info.plist and, one folder down, the executable. The installer's system
// calls sit in `Installer`, which tests fill with their own.
//
//   app::InstallDialogs dialogs{ask_fn, show_fn};          // native dialogs, from main
//   auto installer = app::process_installer(app::applications_dir_from_setting(settings.applications_dir),
//                                           paths::app_support_dir(), dialogs);
//   if (app::ensure_installed(installer)) return 0;        // before the window opens
//   ...
//   auto up = app::upgrade_installed_copy(installer);      // once the model is prepared
//   if (!up) show(up.error()); else if (*up == app::UpgradeStep::QuitNow) close_window();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"

namespace kavri::app {

inline constexpr std::string_view default_applications_dir = "/Applications";
inline constexpr const char* applications_dir_variable = "KAVRI_APPLICATIONS_DIR";
inline constexpr std::string_view installed_bundle_name = "Kavri.app";
inline constexpr std::string_view previous_bundles_folder = ".kavri-previous";
inline constexpr std::string_view install_stem = "kavri-install";
inline constexpr std::string_view upgrade_stem = "kavri-upgrade";
// Room left on the drive beyond the bundle's own size.
inline constexpr std::uint64_t space_margin_bytes = 134'217'728;

inline constexpr std::string_view install_dialog_title = "Install Kavri";
inline constexpr std::string_view install_question_text =
    "Install Kavri in your Applications folder?\n\n"
    "This makes it easy to find and select in Full Disk Access settings. Copying the app may take a minute. "
    "Kavri will open when installation finishes.";
inline constexpr std::string_view install_button = "Install and Open";
inline constexpr std::string_view quit_button = "Quit";

// The applications folder from KAVRI_APPLICATIONS_DIR's value: that folder
// when it is absolute, else "/Applications".
std::filesystem::path applications_dir_from_setting(const std::optional<std::string>& setting);

// The native dialogs, supplied by the program's entry (there is no window
// yet when they are needed) and by tests.
struct InstallDialogs {
    // The "Install Kavri" question with its two buttons: true only for
    // "Install and Open" (closing the dialog counts as "Quit").
    std::function<bool()> ask_install;
    // A message titled "Install Kavri" with an OK button; returns when closed.
    std::function<void(std::string_view text)> show_install_dialog;
};

// Where the installer works and the system calls it makes.
struct Installer {
    std::filesystem::path applications_dir;  // "/Applications" in use
    std::filesystem::path home;              // its "Applications" also counts as installed
    std::filesystem::path support_dir;       // ability.log goes here
    Result<std::filesystem::path> executable = fail("unknown");  // the running executable, or why not
    pid_t pid = 0;
    const Clock* clock = &system_clock();
    InstallDialogs dialogs;

    // Free bytes for an unprivileged writer on the drive holding the path.
    std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_bytes;
    // true when no other copy runs; otherwise the first one was asked to quit.
    std::function<bool()> quit_other_instances;
    // true when the running copy of that executable came to the front.
    std::function<bool(const std::string& executable)> activate_installed;
    // Replaces this process with the executable; returns only on failure,
    // with the system's error text.
    std::function<std::string(const std::filesystem::path& executable)> replace_process;
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs a program and waits for it (a bounded while); failures ignored.
    std::function<void(const std::vector<std::string>& argv)> run_and_wait;
    // Starts the executable once the process with that id has ended.
    std::function<Result<pid_t>(pid_t pid, const std::filesystem::path& executable)> spawn_reopen;
};

// The installer of this process with the real system calls.
Installer process_installer(std::filesystem::path applications_dir, std::filesystem::path support_dir,
                            InstallDialogs dialogs);

enum class UpgradeStep { GoOn, QuitNow };
// An error is a message for the user.
using UpgradeResult = std::expected<UpgradeStep, std::string>;

// true: the process must end now, before any window opens (exit status 0).
bool ensure_installed(const Installer& installer);

// Called once when the model has been prepared. QuitNow: a reopen of the
// installed copy is scheduled; the caller leaves through its normal close.
UpgradeResult upgrade_installed_copy(const Installer& installer);

// Copies the bundle to `destination` through a staging folder beside it;
// an existing destination is never overwritten. The error is a message.
Status copy_into_applications(const Installer& installer, const std::filesystem::path& source,
                              const std::filesystem::path& destination);

// Brings the installed copy forward, or replaces this process with it.
// nullopt: it was activated (the caller ends); otherwise the message of a
// failed hand-over (a successful one does not return).
std::optional<std::string> hand_over_to_installed(const Installer& installer);

// Starts "/bin/sh" with the reopen script: it waits while `pid` lives (at
// most 30 seconds), then runs `executable`. Its own process group, stdio on
// the null device; the caller may reap the returned child or leave it.
Result<pid_t> spawn_reopen_script(pid_t pid, const std::filesystem::path& executable);

// Schedules a start of this bundle after this process exits ("Quit and
// reopen"); false without a bundle or when the script could not start.
bool relaunch_self(const Installer& installer);

// ---- steps ----

// The bundle of an executable at "<bundle>.app/Contents/<folder>/<name>"
// with "Contents/Info.plist" present; nullopt for any other place.
std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

// Whether the bundle lies in the applications folder or the home's "Applications".
bool installed_already(const std::filesystem::path& bundle, const std::filesystem::path& applications_dir,
                       const std::filesystem::path& home);

// CFBundleVersion of the bundle's Info.plist (XML or binary), read by the
// same rule as printed text: white space trimmed, decimal digits with an
// optional leading "+". nullopt when unreadable or anything else.
std::optional<std::uint64_t> read_bundle_version(const std::filesystem::path& bundle);
std::optional<std::uint64_t> parse_bundle_version(std::string_view printed);

// mkdtemp of "<parent>/.<stem>-XXXXXX"; the error is the system's text.
Result<std::filesystem::path> make_staging_dir(const std::filesystem::path& parent, std::string_view stem);

// Renames only when `to` does not exist (renameat2 RENAME_NOREPLACE).
Status rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a folder tree to a new `destination`, keeping modes (without
// set-id bits), times and links (never followed). The error names the
// failing step and path.
Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// statvfs: available blocks × fragment size.
Result<std::uint64_t> statvfs_free_bytes(const std::filesystem::path& path);

// "{ts} install {text}" in ability.log.
void log_install_event(const std::filesystem::path& support_dir, std::string_view text,
                       const Clock& clock = system_clock());

// Writes CAN_DO.md (what Kavri can and cannot do) into the support folder,
// creating it (0700); failures are ignored.
void write_can_do_file(const std::filesystem::path& support_dir);

}  // namespace kavri::app
