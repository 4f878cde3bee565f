// The search folder row at the foot of the main row: with no folder a large
// "Choose folder…" button, with one the line "Locked to <folder>" with
// "Change" and "↗" (show the folder). Choosing goes through the shell's
// folder chooser (PanelContext::choose_folder); the path shown has invalid
// UTF-8 replaced, while the actions keep the real path.
//
//   ui::draw_folder_row(app, actions, context);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "ui/panels.hpp"

namespace kavri::ui {

void draw_folder_row(app::App& app, app::UiActions& actions, PanelContext& context);

struct FolderLineClicks {
    bool change = false;
    bool reveal = false;
};
// The chosen-folder line; "Change" and the path are disabled unless `can_change`.
FolderLineClicks draw_search_folder_row(std::string_view path_text, bool can_change = true);
// "Locked to" and the path; true when the path was clicked.
bool draw_folder_scope_note(std::string_view path_text, float width);

// A path as display text: invalid UTF-8 sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);

inline constexpr const char* choose_folder_label = "Choose folder…";
inline constexpr const char* reveal_hover = "Show search folder in Finder";
inline constexpr const char* change_hover = "Choose the folder Kavri searches. It never looks outside it.";
inline constexpr const char* scope_hover = "Kavri can only see this folder:";

}  // namespace kavri::ui
