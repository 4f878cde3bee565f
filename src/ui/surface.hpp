// The window surface: the breastplate with its three rows (title, request,
// main panel with the folder row), the bottom toolbar, the regions that drag
// the window, and the pet at the bottom-right corner that folds and unfolds
// the window. Drawn every frame from the App and the fold value the App's
// frame keeps; what the user did comes back as UiActions, and the few that
// act on the window itself are carried out by the App at the end of the frame.
//
//   ui::SurfaceState surface;                            // lives as long as the window
//   ui::PanelContext context{.cmd_enter_taken = ...};
//   app::UiActions ui = ui::draw_window(app, surface, context, ImGui::GetTime());
//   app::end_frame(app, ui, effects);
#pragma once

#include <vector>

#include <imgui.h>

#include "app/app.hpp"
#include "ui/panels.hpp"
#include "ui/theme.hpp"
#include "ui/title_row.hpp"

namespace kavri::ui {

// What the surface keeps between frames that the App does not hold.
struct SurfaceState {
    DialMemory dial;
    DragMemory drag;
    bool pet_drag_sent = false;
    std::vector<theme::Texture> pet_frames;  // the "gold" set, decoded on first use
};

// ---- geometry, in points from the window's top-left ----
inline const ImVec2 surface_corner{652, 757};  // the surface's bottom-right
inline const ImVec2 surface_size{638, 745};
inline constexpr float row_left = 77;
inline constexpr float row_width = 484;
inline constexpr float row_tops[3] = {69, 169, 277};
inline constexpr float row_heights[3] = {92, 100, 400};
inline const ImVec2 row_margin{17, 12};
inline constexpr float main_scroll_height = 328;
inline const ImVec2 pet_size{144, 144};
inline constexpr float pet_inset = 6;

// The fold value eased: b = v² (3 − 2v).
float ease(float v);
// The surface's top-left at eased value b.
ImVec2 surface_min(float b);
// The toolbar plate at eased value b.
ImVec2 toolbar_plate_min(float b);
ImVec2 toolbar_plate_max(float b);

// The surface, its rows and the toolbar, into the current window.
void draw_main_surface(app::App& app, app::UiActions& actions, SurfaceState& state, PanelContext& context);
// The pet in a small window of its own over the surface's bottom-right.
void show_pet(const app::App& app, app::UiActions& actions, SurfaceState& state, double time_s);
// One frame of the window: the see-through central panel with the surface
// and the dialogs, then the pet.
app::UiActions draw_window(app::App& app, SurfaceState& state, PanelContext& context, double time_s);

// Carries out what the surface asked of the window: a window drag, Fold

}  // namespace kavri::ui
