// The application index's scan: the bundles of the standard application
// folders (read under a system-root prefix, "/" unless a test or the
// KAVRI_SYSTEM_ROOT setting points elsewhere), the XDG desktop entries that
// stand for bundles on Linux, and the System Settings panes (settings
// extensions, and the desktop's settings panels), each made an AppRecord
// with the name forms it is found by.
//
//   apps::ScanResult scan = apps::scan_applications(apps::ScanOptions::from_variables(variables));
//   for (const apps::AppRecord& r : *scan.records) ...
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_record.hpp"

namespace kavri::apps {

inline constexpr std::size_t max_bundles = 2000;        // application bundles per scan
inline constexpr std::size_t max_desktop_entries = 2000;  // desktop entries per scan, counted apart
inline constexpr const char* settings_app_path = "System/Applications/System Settings.app";

// The words of a text split at every character that is not a Unicode letter
// or number, lower-cased; none when it has no word.
std::optional<NameForm> name_form(std::string_view source);
std::vector<std::string> name_words(std::string_view source);

// What the description bridge reads from one bundle.
struct AppInfo {
    std::string display_name{};
    std::string bundle_display_name{};  // CFBundleDisplayName
    std::string bundle_name{};          // CFBundleName
    std::string bundle_identifier{};    // CFBundleIdentifier
    std::string category_type{};        // LSApplicationCategoryType
};

// One folder the scan listed and its modification time then (none when it
// could not be read, e.g. it does not exist).
struct FolderStamp {
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> modified;
    friend bool operator==(const FolderStamp&, const FolderStamp&) = default;
};

using RecordList = std::shared_ptr<const std::vector<AppRecord>>;

struct ScanResult {
    std::vector<FolderStamp> stamps;
    RecordList records;
};

struct ScanOptions {
    std::filesystem::path system_root = "/";
    std::optional<std::filesystem::path> home;  // none: no user Applications folder
    // The XDG applications folders, the one that wins first.
    std::vector<std::filesystem::path> desktop_folders;
    std::string current_desktop;  // XDG_CURRENT_DESKTOP
    // Runs on the scanning thread before anything is listed (tests hold a
    // scan there to see what readers do meanwhile).
    std::function<void()> before_scan;

    // From the values of HOME, KAVRI_SYSTEM_ROOT, XDG_DATA_HOME, XDG_DATA_DIRS
    // and XDG_CURRENT_DESKTOP (none: unset).
    struct Variables {
        std::optional<std::string> home, system_root, xdg_data_home, xdg_data_dirs, xdg_current_desktop;
    };
    static ScanOptions from_variables(const Variables& variables);
};

std::optional<std::filesystem::file_time_type> folder_modified(const std::filesystem::path& folder);

// Never fails: an unreadable folder gives only its stamp.
ScanResult scan_applications(const ScanOptions& options);

// Appends `candidate` (as found) unless its canonical path was seen, is no
// .app directory, or the list is full.
void add_app_bundle(std::set<std::filesystem::path>& seen, const std::filesystem::path& candidate,
                    std::vector<std::filesystem::path>& bundles);

std::optional<AppInfo> describe_app(const std::filesystem::path& bundle);
AppRecord app_record(const std::filesystem::path& bundle, const std::optional<AppInfo>& info);

// The settings extensions' panes under the root, read once per root and
// process; the Full Disk Access pane last.
const std::vector<AppRecord>& settings_panes(const std::filesystem::path& system_root);
std::optional<AppRecord> read_settings_pane(const std::filesystem::path& extension, std::vector<char>& buffer,
                                            bool settings_named, const std::filesystem::path& system_root = "/");
AppRecord settings_pane_record(std::string_view pane_name, std::string_view id, bool url,
                               const std::vector<std::string>& terms, const std::vector<std::string>& sidebar,
                               bool settings_named, const std::filesystem::path& system_root = "/");

}  // namespace kavri::apps
