// The window's fixed controls: the title row (title, "ON DEVICE", Fold and
// Quit) and the bottom toolbar (the display-opacity dial, the Pin switch
// and the Settings plate). They draw from the App and answer in UiActions:
// the dial's new opacity and the pin's new state are saved by the App, Fold,
// Quit and Settings are carried out by the window shell. The keyboard
// shortcuts (Esc, Ctrl+Enter, Ctrl+O, Ctrl+Q; Ctrl stands for ⌘ here) are
// read by the shell into FrameInput and handled by the App's frame.
//
//   ui::draw_title_row(app, actions, drag, dialog_open);
//   ui::draw_toolbar(app, actions, dial, toolbar_min, toolbar_max);
#pragma once

#include <optional>
#include <string>

#include <imgui.h>

#include "app/app.hpp"

namespace kavri::ui {

// The dial's memory for the length of one drag, and the opacity it shows
// meanwhile (saved only when the drag ends).
struct DialMemory {
    bool dragging = false;
    float start_opacity = 0;
    ImVec2 start_pos{0, 0};
    std::optional<float> live;
};

// A drag region's memory: the region whose drag was already handed to the
// window shell during this press.
struct DragMemory {
    ImGuiID sent = 0;
};

// An invisible area that shows the open hand and, when a drag starts on it,
// asks the shell to move the window with the pointer.
void window_drag_region(const char* id, ImVec2 min, ImVec2 max, DragMemory& memory, app::UiActions& actions);

void draw_title_row(const app::App& app, app::UiActions& actions, DragMemory& drag, bool dialog_open);
// The toolbar's widgets, left to right and vertically centred in the rectangle.
void draw_toolbar(const app::App& app, app::UiActions& actions, DialMemory& dial, ImVec2 min, ImVec2 max);

// The opacity the surface paints with: the dial's while it is dragged.
float shown_opacity(const app::App& app, const DialMemory& dial);

// ---- the dial's rules ----
// A click: down a quarter, or back to full from (almost) nothing.
float dial_click(float opacity);
// A drag: right or up is more opaque; 160 points cover the range.
float dial_drag(float start_opacity, ImVec2 start, ImVec2 pointer);
// The arrow keys pressed this frame, in the order right, up, left, down.
float dial_arrows(float opacity, int right, int up, int left, int down);
// "{n}% opaque".
std::string opacity_text(float opacity);
// The dial's knob angle in degrees: −135 at 0, +135 at 1.
float knob_degrees(float opacity);

// The widest of "Pin", "Fold" and "Quit" in the font at the size.
float measure_text_width(ImFont* font, float size);

inline constexpr const char* quit_hover = "Quit Kavri · Ctrl+Q";
inline constexpr const char* fold_hover = "Tuck panels behind Kavri · Esc";
inline constexpr const char* dial_hover =
    "Turn Display to adjust screen opacity. Drag right or up for opaque; left or down for see-through. Click for 25% "
    "steps; arrow keys for 5% steps.";
inline constexpr const char* pin_hover = "Keep Kavri above other application windows.";
inline constexpr const char* settings_hover = "Advanced settings";
inline constexpr float toolbar_gap = 19;

}  // namespace kavri::ui
