// The window's panels under the title row: the request row (field, "Find",
// "×", scope note) and the main panel (status, actions, progress, approval,
// results). The window surface lays them out and calls them once a frame;
// they draw from the App and hand back what the user did in UiActions,
// writing only the App's own panel flags (the focus requests).
//
//   ui::PanelContext context{.cmd_enter_taken = input.cmd_enter};
//   ui::draw_request_row(app, actions, context);
//   ui::draw_main_panel(app, actions, context);
#pragma once

#include "app/app.hpp"

namespace kavri::ui {

// What the panels share with the surface and the shell in one frame.
struct PanelContext {
    bool cmd_enter_taken = false;  // Ctrl+Enter went to the approval shortcut this frame
    bool modal_open = false;       // a dialog of the shell's own (the folder picker) is up
    bool choose_folder = false;    // out: a panel asked for the folder chooser
    bool reveal_folder = false;    // out: the folder row asked to show the search folder
};

void draw_main_panel(app::App& app, app::UiActions& actions, ui::PanelContext& context);
void draw_request_row(app::App& app, app::UiActions& actions, ui::PanelContext& context);

}  // namespace kavri::ui
