// What the result rows do with a file: show it in the file manager, drag it
// out of the window, hand an item to the desktop to open. A row's click acts
// only on a path that still lies inside the search folder and is reached
// without a symbolic link; nothing here blocks the frame.
//
//   if (auto fd = app::open_inside_root(root, full)) app::reveal_in_finder(full);
//   if (!app::drag_out(root, full)) app.display.notice = std::string(app::drag_failed_text);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/regex.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "platform/open_reveal.hpp"

namespace kavri::app {

inline constexpr std::string_view drag_failed_text =
    "Could not start dragging this file. Try its Copy file path action.";

// Credential words in a request: such a search never shows pictures of what it found.
const Regex& preview_privacy_regex();

// Opens `full_path` read-only when it lies inside `root`, walking from the
// root one name at a time and refusing every symbolic link on the way.
// "outside_root" for a path that leaves it (or a relative root or path),
// else the walk's own slug ("unreadable_or_symlink" for a gone or linked file).
Result<UniqueFd> open_inside_root(const std::filesystem::path& root, const std::filesystem::path& full_path);

// Shows the path in the file manager without waiting; failures are ignored.
void reveal_in_finder(const std::filesystem::path& path, const open_reveal::Launch& launch = {});

// A result row's click: reveals the file only when it can be opened inside
// the search folder; false (and nothing shown) otherwise.
bool reveal_result(const std::optional<std::filesystem::path>& root, const std::filesystem::path& full_path,
                   const open_reveal::Launch& launch = {});

// Starts a system drag of a file inside the search folder; false when the
// file is outside it or the platform has no drag source (the caller says so).
bool drag_out(const std::optional<std::filesystem::path>& root, const std::filesystem::path& full_path);

// Hands an item (an absolute path or a settings address) to the desktop;
// false when no tool could be started.
bool open_with_system(std::string_view target, const open_reveal::Launch& launch = {});

}  // namespace kavri::app
