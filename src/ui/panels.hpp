// The surface's two content panels: the request row and the main panel
// (status, approval, results). The surface lays out their rows and calls
// these once a frame; what the user did goes into `actions`.
//
//   ui::PanelContext context{.cmd_enter_taken = input.cmd_enter};
//   ui::draw_request_row(app, actions, context);
//   ui::draw_main_panel(app, actions, context);   // inside the main row's scroll area
//   if (context.choose_folder) chooser.open(start);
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
