// The two "Install Kavri" dialogs that run before the window exists, shown
// by the desktop's dialog program (zenity) when there is one. Without it
// the question cannot be asked: the answer is "Quit" and the reason goes to
// standard error, so a copy never installs itself unasked.
//
//   app::InstallDialogs dialogs = ui::install_dialogs(child::find_program("zenity", path));
#pragma once

#include <filesystem>
#include <optional>

#include "app/install.hpp"

namespace kavri::ui {

app::InstallDialogs install_dialogs(std::optional<std::filesystem::path> dialog_program);

}  // namespace kavri::ui
