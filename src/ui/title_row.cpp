/*
 * Draws the window's title row and bottom toolbar with ImGui and turns clicks, drags and arrow
 * keys into requests in UiActions; the App's settings are only read here. The opacity dial keeps a
 * DialMemory across frames: once a left-button drag begins on it, the value follows the pointer
 * from where the press started and shows through live, and the new opacity goes into actions only
 * on the frame the button is released. The title's drag region uses DragMemory to remember which
 * region already asked the shell to move the window, so that request goes out once per press. The
 * dial's rules (click, drag, arrows, text, angle) work on plain numbers and are declared in the
 * header.
 */
#include "ui/title_row.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "ui/surface.hpp"
#include "ui/theme.hpp"

namespace kavri::ui {
namespace {

// With 160 points per full range, a net 40 points of movement changes the opacity by 0.25.
constexpr float dial_travel = 160;  // points of drag for the whole range
constexpr float arrow_step = 0.05f;

// The arrow key presses of this frame (repeats included) without modifiers.
int presses(ImGuiKey key) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return 0;
    // Any count above zero becomes 1, so each key gives at most one step per frame, however many
    // repeats fell into it.
    return ImGui::GetKeyPressedAmount(ImGui::GetKeyIndex(key), io.KeyRepeatDelay, io.KeyRepeatRate) > 0 ? 1 : 0;
}

// The pointer, or the dial's centre when ImGui knows none.
ImVec2 pointer_or(ImVec2 fallback) {
    const ImGuiIO& io = ImGui::GetIO();
    return ImGui::IsMousePosValid(&io.MousePos) ? io.MousePos : fallback;
}

// The toolbar's hover texts rise above its plate: beside the pointer they
// would cover the labels of the buttons next door.
float above_toolbar() { return ImGui::GetMainViewport()->Pos.y + toolbar_plate_min(1.0f).y - 4; }

void opacity_dial(const app::App& app, app::UiActions& actions, DialMemory& dial, ImVec2 at) {
    ImGui::SetCursorScreenPos(at);
    const bool pressed = ImGui::InvisibleButton("##display-dial", ui::theme::plate_button_size);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const bool focused = ImGui::IsItemFocused();
    // The knob is a 52 × 52 square 3 points below the button's top, so its centre is at (at.x +
    // 26, at.y + 29).
    const ImVec2 knob_min(at.x, at.y + 3), knob_max(at.x + 52, at.y + 55);
    const ImVec2 centre((knob_min.x + knob_max.x) / 2, (knob_min.y + knob_max.y) / 2);
    const ImGuiIO& io = ImGui::GetIO();

    float value = app.settings.screen_opacity;
    bool changed = false;
    // A drag counts only once ImGui's drag threshold is passed; starting from the original click
    // point keeps the movement already made before that.
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !dial.dragging) {
        dial.dragging = true;
        dial.start_opacity = app.settings.screen_opacity;
        dial.start_pos = ImGui::IsMousePosValid(&io.MouseClickedPos[0]) ? io.MouseClickedPos[0] : centre;
    }
    if (dial.dragging) {
        value = dial_drag(dial.start_opacity, dial.start_pos, pointer_or(centre));
        // While the button is held, only the shown value changes; on release the last pointer
        // position gives the value that is saved.
        if (active) {
            dial.live = value;
        } else {
            // The drag ended this frame: saved once, now.
            dial.dragging = false;
            dial.live.reset();
            changed = true;
        }
    } else if (pressed) {
        value = dial_click(value);
        changed = true;
    }
    if (focused && !dial.dragging) {
        const int right = presses(ImGuiKey_RightArrow), up = presses(ImGuiKey_UpArrow);
        const int left = presses(ImGuiKey_LeftArrow), down = presses(ImGuiKey_DownArrow);
        if (right + up + left + down > 0) {
            value = dial_arrows(value, right, up, left, down);
            changed = true;
        }
    }
    // No action when nothing changed the value, e.g. pressing right at 1.0 clamps back to 1.0.
    if (changed && value != app.settings.screen_opacity) actions.screen_opacity = value;

    // Outside a drag, the knob already shows this frame's new value before the App saves it.
    const float shown = dial.live.value_or(value);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    theme::paint_atlas_sprite(painter, knob_min, knob_max, artwork::dial_knob,
                              knob_degrees(shown) * std::numbers::pi_v<float> / 180.0f, 1.0f);
    if (hovered || focused) painter->AddCircle(centre, 27, theme::rgb(theme::palette.accent), 48, 1.5f);
    painter->AddText(theme::font(theme::small_size), theme::small_size,
                     ImVec2(knob_max.x + 6, centre.y - 7 - theme::small_size / 2), theme::rgb(theme::palette.text),
                     "Display");
    const std::string percent = opacity_text(shown);
    painter->AddText(theme::font(11), 11, ImVec2(knob_max.x + 6, centre.y + 10 - 11.0f / 2),
                     theme::rgb(theme::palette.dim_text), percent.c_str());
    // ImGui 1.86 has no accessibility tree to describe the dial ("Display
    // opacity", a slider) to.
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        theme::hover_text(dial_hover, above_toolbar());
    }
}

}  // namespace

// Repeated clicks go 1.0 → 0.75 → 0.5 → 0.25 → 0 → 1.0; a value of 0.05 drops to 0 because of max,
// not to −0.2.
float dial_click(float opacity) { return opacity > 0.01f ? std::max(0.0f, opacity - 0.25f) : 1.0f; }

float dial_drag(float start_opacity, ImVec2 start, ImVec2 pointer) {
    // Screen y grows downward, so moving up adds to moved: 30 right and 10 up gives 30 − (−10) =
    // 40, which adds 0.25.
    const float moved = (pointer.x - start.x) - (pointer.y - start.y);
    return std::clamp(start_opacity + moved / dial_travel, 0.0f, 1.0f);
}

float dial_arrows(float opacity, int right, int up, int left, int down) {
    // Increases are applied before decreases, each step clamped, so at 1.0 one right plus one left
    // ends at 0.95, not 1.0.
    for (int i = 0; i < right + up; ++i) opacity = std::clamp(opacity + arrow_step, 0.0f, 1.0f);
    for (int i = 0; i < left + down; ++i) opacity = std::clamp(opacity - arrow_step, 0.0f, 1.0f);
    return opacity;
}

// Rounded to a whole percent: 0.42 gives "42% opaque".
std::string opacity_text(float opacity) { return fmt::format("{:.0f}% opaque", opacity * 100.0f); }

// 0.5 gives 0°, so half opacity points the knob straight along its artwork's rest angle.
float knob_degrees(float opacity) { return opacity * 270.0f - 135.0f; }

float shown_opacity(const app::App& app, const DialMemory& dial) {
    return dial.live.value_or(app.settings.screen_opacity);
}

float measure_text_width(ImFont* font, float size) {
    float widest = 0;
    for (const char* word : {"Pin", "Fold", "Quit"}) {
        // The huge wrap width keeps each word on one line, so x is its full width.
        widest = std::max(widest, font->CalcTextSizeA(size, 1e9f, 0.0f, word).x);
    }
    return std::max(widest, 0.0f);
}

void window_drag_region(const char* id, ImVec2 min, ImVec2 max, DragMemory& memory, app::UiActions& actions) {
    // An empty or inverted rectangle makes no button and leaves the memory as it is.
    if (max.x <= min.x || max.y <= min.y) return;
    const ImGuiID item = ImGui::GetID(id);
    ImGui::SetCursorScreenPos(min);
    ImGui::InvisibleButton(id, ImVec2(max.x - min.x, max.y - min.y));
    if (ImGui::IsItemHovered()) theme::show_open_hand();
    if (ImGui::IsItemActive()) {
        // Without the sent check, every frame of the same drag would ask the shell again.
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Left) && memory.sent != item) {
            actions.window_drag_started = true;
            memory.sent = item;
        }
    } else if (memory.sent == item) {
        memory.sent = 0;
    }
}

void draw_title_row(const app::App& app, app::UiActions& actions, DragMemory& drag, bool dialog_open) {
    (void)app;
    const ImVec2 line = ImGui::GetCursorScreenPos();
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowSize().x;
    const float content_right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
    ImFont* title_font = theme::font(theme::heading_size);
    const float title_height = title_font->FontSize;
    // While a dialog is open, the title gets no drag region and cannot move the window.
    if (!dialog_open) window_drag_region("##drag-title", line, ImVec2(right, line.y + title_height), drag, actions);
    ImGui::GetWindowDrawList()->AddText(title_font, theme::heading_size, line, theme::rgb(theme::palette.text), "Kavri");

    // The second line: the badge left, Fold and Quit right, centred on one line.
    ImFont* small = theme::font(theme::small_size);
    const float pad = ImGui::GetStyle().FramePadding.x;
    // Fold and Quit share one width: the widest label plus padding on both sides, rounded up to a
    // whole point.
    const float button_w = std::ceil(measure_text_width(small, theme::small_size) + 2 * pad);
    const float button_h = theme::small_size + 2 * ImGui::GetStyle().FramePadding.y;
    const float top = line.y + title_height + 4;
    ImFont* badge = theme::font(12);
    ImGui::GetWindowDrawList()->AddText(badge, 12, ImVec2(line.x, top + (button_h - 12) / 2),
                                        theme::rgb(theme::palette.text), "ON DEVICE");
    ImGui::PushFont(small);
    ImGui::SetCursorScreenPos(ImVec2(content_right - button_w, top));
    if (theme::button("Quit", ImVec2(button_w, button_h))) actions.quit = true;
    theme::hover_text(quit_hover);
    // Fold sits one button width and one item spacing left of Quit, which is flush with the
    // content's right edge.
    ImGui::SetCursorScreenPos(ImVec2(content_right - 2 * button_w - ImGui::GetStyle().ItemSpacing.x, top));
    if (theme::button("Fold", ImVec2(button_w, button_h))) actions.fold = true;
    theme::hover_text(fold_hover);
    ImGui::PopFont();
}

void draw_toolbar(const app::App& app, app::UiActions& actions, DialMemory& dial, ImVec2 min, ImVec2 max) {
    // Centred vertically; a rectangle shorter than a plate puts the widgets at its top rather than
    // above it.
    const float y = min.y + std::max(0.0f, (max.y - min.y - theme::plate_button_size.y) / 2);
    float x = min.x;
    opacity_dial(app, actions, dial, ImVec2(x, y));

    x += theme::plate_button_size.x + toolbar_gap;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (theme::metal_button("Pin", theme::PlateKind::Pin, app.settings.always_on_top).clicked) {
        // Asks for the opposite of the saved state; the App stores it.
        actions.always_on_top = !app.settings.always_on_top;
    }
    theme::hover_text(pin_hover, above_toolbar());

    x += theme::plate_button_size.x + toolbar_gap;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (theme::metal_button("Settings", theme::PlateKind::Settings, false).clicked) actions.open_settings = true;
    theme::hover_text(settings_hover, above_toolbar());
}

}  // namespace kavri::ui
