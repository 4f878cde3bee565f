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

struct PanelContext {
    bool cmd_enter_taken = false;  // Ctrl+Enter went to the approval shortcut this frame
};

void draw_main_panel(app::App& app, app::UiActions& actions, ui::PanelContext& context);
void draw_request_row(app::App& app, app::UiActions& actions, ui::PanelContext& context);

}  // namespace kavri::ui
