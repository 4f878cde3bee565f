// Folder-access probes: when a search finds nothing, the cause may be the
// system refusing to let the program open the chosen folder or the
// protected home folders inside it (Desktop, Documents, Downloads). A probe
// finds out without searching: it tries to list each of them and reports
// which were refused with a permission error. Listings are discarded unread.
//
//   app::AccessProbeResult r = app::probe_folder_access(root, home);
//   if (!r.refused_names.empty()) show(app::blocked_folders_sentence(r.refused_names));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/channel.hpp"

namespace kavri::app {

struct AccessProbeResult {
    // The refused protected folders in probe order, then the chosen folder's
    // own name when it was refused and lies inside none of them.
    std::vector<std::string> refused_names;
    bool folder_refused = false;  // listing the chosen folder itself failed with a permission error
};

// The path without empty and "." components (a trailing "/" included), so
// paths compare component by component.
std::filesystem::path plain_components(const std::filesystem::path& path);

inline constexpr std::string_view protected_folder_names[] = {"Desktop", "Documents", "Downloads"};

// (name, path) of each protected folder (HOME joined with the name) that lies
// inside `folder` or contains it, by whole path components.
std::vector<std::pair<std::string, std::filesystem::path>> overlapping_protected_folders(
    const std::filesystem::path& home, const std::filesystem::path& folder);

AccessProbeResult probe_folder_access(const std::filesystem::path& folder, const std::filesystem::path& home);

// "Kavri was not allowed to open your Desktop folder, so it was not
// searched."; empty for no names.
std::string blocked_folders_sentence(const std::vector<std::string>& names);

}  // namespace kavri::app
