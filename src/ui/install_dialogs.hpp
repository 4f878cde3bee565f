// The two "Install Kavri" dialogs that run before the main window exists,
// shown by the desktop's dialog program (zenity) when there is one. Where it
// is missing or cannot start (no display it can open), the same dialog is
// drawn in a small window of our own; only when no window can open at all
// does the question go unasked, with the reason on standard error, so a copy
// never installs itself unasked and never quits without saying why.
//
//   app::InstallDialogs dialogs = ui::install_dialogs(child::find_program("zenity", path));
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/install.hpp"

namespace kavri::ui {

app::InstallDialogs install_dialogs(std::optional<std::filesystem::path> dialog_program);

// A message titled "Install Kavri" with its buttons (the first is the
// default, taken by Enter) in a window of our own. The index of the button
// pressed; nullopt when the window was closed or could not open.
std::optional<std::size_t> ask_in_own_window(std::string_view text, const std::vector<std::string_view>& buttons);

}  // namespace kavri::ui
