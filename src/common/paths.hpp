// Where things live: the home folder, the app-support folder, and the tools
// folder (our own search tools, first on the command path of generated
// commands), which is recorded once per process before any search starts.
//
//   paths::set_tools_folder(paths::tools_folder_beside_executable());
//   auto tools = paths::tools_folder();   // nullopt when none was found
#pragma once

#include <filesystem>
#include <optional>

namespace kavri::paths {

// $HOME when set to an absolute path of valid text; otherwise the password
// database's home for this user (never a shared folder such as /tmp).
// Empty only when neither says anything.
std::filesystem::path home_dir();

// home_dir() joined with "Library/Application Support/kavri".
std::filesystem::path app_support_dir();

// Records the tools folder once; later calls are ignored. Returns whether
// this call was the one that set it.
bool set_tools_folder(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> tools_folder();

// The path with every link resolved, or none when it cannot be.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path);

// The root's components are a prefix of the path's (both as given: pass
// canonical paths when links matter).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The folder "tools" beside the running executable, when it is a folder
// (a developer build keeps our find in build/tools/).
std::optional<std::filesystem::path> tools_folder_beside_executable();

// The running executable's own path.
std::filesystem::path current_executable();

}  // namespace kavri::paths
