// The plain frame: the App's state drawn as simple panels, one per
// function (status, search folder, request field, approval, results,
// dialogs), with what the user did handed back as UiActions. Drawing only:
// the one write to the App is clearing `focus_request` once the request
// field has taken the focus.
//
//   ui::FrameState state;
//   ui::ShellAsks asks;
//   app::UiActions ui = ui::draw_plain_frame(app, state, {.icon = texture}, asks);
//   if (asks.choose_folder) chooser.open(start);
#pragma once

#include "app/app.hpp"

namespace kavri::ui {

// What the frame keeps between frames that the App does not hold.
struct FrameState {
    bool pet_drag_sent = false;
};

struct FrameResources {
    void* icon = nullptr;  // the icon's texture, drawn while the window is folded
    bool modal_open = false;  // a dialog of the shell's own (the folder picker) is up
    bool cmd_enter_taken = false;  // Ctrl+Enter was pressed this frame: the approval's, never the field's
};

// Asks of the shell itself rather than the App.
struct ShellAsks {
    bool choose_folder = false;  // "Choose folder…" was pressed
};

app::UiActions draw_plain_frame(app::App& app, FrameState& state, const FrameResources& resources, ShellAsks& asks);

// The frame's pieces, for the themed surface to reuse. Each draws at the
// cursor of the current window.
void status_panel(const app::App& app);
void folder_panel(const app::App& app, ShellAsks& asks);
void memory_panel(const app::App& app);
}  // namespace kavri::ui
