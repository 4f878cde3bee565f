// Small drawing helpers the panels share: palette colours as ImGui colours,
// text at a given point size, hover texts that also show on disabled items,
// and a rounded frame drawn behind a group of items.
//
//   ui::look::TextSize small(13);
//   if (ui::look::action_button("Clear results")) ...
//   ui::look::hover_text("Clear this answer and start from a blank screen.");
#pragma once

#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/theme.hpp"

namespace kavri::ui::look {

inline ImU32 u32(theme::Rgb c, int alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }
using theme::vec4;

// Colours the panels name beyond the palette.
inline constexpr theme::Rgb weak_ink{138, 150, 131};      // the weak (dimmed) style
inline constexpr theme::Rgb quiet_ink{161, 173, 154};     // capability line, examples, scope note
inline constexpr theme::Rgb button_ink{8, 17, 15};        // on accent-filled buttons
inline constexpr theme::Rgb shortcut_ink{160, 164, 170};  // the approval's key hint

// Text of the items drawn while it lives at `points` (the window's font
// scaled); the previous size comes back at the end of the scope.
class TextSize {
public:
    explicit TextSize(float points) : previous_(ImGui::GetCurrentWindow()->FontWindowScale) {
        const float base = ImGui::GetFont()->FontSize;
        ImGui::SetWindowFontScale(base > 0 ? points / base : 1.0f);
    }
    ~TextSize() { ImGui::SetWindowFontScale(previous_); }
    TextSize(const TextSize&) = delete;
    TextSize& operator=(const TextSize&) = delete;

private:
    float previous_;
};

// Items drawn while it lives use the monospace face at `points`; the
// previous font and size come back at the end of the scope.
class Monospace {
public:
    explicit Monospace(float points = theme::monospace_size)
        : previous_(ImGui::GetCurrentWindow()->FontWindowScale) {
        ImFont* mono = theme::monospace(points);
        ImGui::PushFont(mono);
        ImGui::SetWindowFontScale(mono->FontSize > 0 ? points / mono->FontSize : 1.0f);
    }
    ~Monospace() {
        ImGui::SetWindowFontScale(previous_);
        ImGui::PopFont();
    }
    Monospace(const Monospace&) = delete;
    Monospace& operator=(const Monospace&) = delete;

private:
    float previous_;
};

inline void hover_text(std::string_view text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

inline void text_in(theme::Rgb colour, std::string_view text, bool wrap = true) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(colour));
    if (wrap) ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A button counts on a click or on Space/Enter while it holds the keyboard focus.
inline bool keyboard_activated() {
    if (!ImGui::IsItemFocused() || ImGui::GetIO().KeyCtrl) return false;
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

// An ordinary button with 13-point text, drawn selected when asked.
inline bool action_button(const char* label, bool selected = false) {
    TextSize size(theme::small_size);
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    bool clicked = theme::button(label);
    if (selected) ImGui::PopStyleColor();
    return clicked || keyboard_activated();
}

// An accent-filled button ("Find", "Allow") of the given size, disabled
// unless `enabled`; counts only while enabled.
inline bool accent_button(const char* label, ImVec2 size, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    ImGui::PushStyleColor(ImGuiCol_Button, vec4(theme::palette.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, vec4(theme::palette.accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, vec4(theme::palette.accent, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(button_ink));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    bool clicked = theme::button(label, size);
    clicked = clicked || keyboard_activated();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    ImGui::EndDisabled();
    return enabled && clicked;
}

// A frame behind the items drawn between begin() and end(): the items go
// on a channel above the fill, the frame spans the available width.
class Framed {
public:
    explicit Framed(float margin) : margin_(margin) {
        draw_ = ImGui::GetWindowDrawList();
        left_ = ImGui::GetCursorScreenPos().x;
        width_ = ImGui::GetContentRegionAvail().x;
        draw_->ChannelsSplit(2);
        draw_->ChannelsSetCurrent(1);
        ImGui::SetCursorScreenPos(ImVec2(left_ + margin, ImGui::GetCursorScreenPos().y + margin));
        ImGui::BeginGroup();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner_width());
    }
    float inner_width() const { return width_ - 2 * margin_; }
    void end(theme::Rgb fill, theme::Rgb stroke, float stroke_width, float radius) {
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        const ImVec2 min(left_, ImGui::GetItemRectMin().y - margin_);
        const ImVec2 max(left_ + width_, ImGui::GetItemRectMax().y + margin_);
        draw_->ChannelsSetCurrent(0);
        draw_->AddRectFilled(min, max, u32(fill), radius);
        if (stroke_width > 0) {
            const float in = stroke_width / 2;
            draw_->AddRect(ImVec2(min.x + in, min.y + in), ImVec2(max.x - in, max.y - in), u32(stroke), radius, 0,
                           stroke_width);
        }
        draw_->ChannelsMerge();
        ImGui::SetCursorScreenPos(ImVec2(left_, max.y));
        ImGui::Dummy(ImVec2(width_, 0));
    }

private:
    ImDrawList* draw_;
    float margin_;
    float left_ = 0;
    float width_ = 0;
};

}  // namespace kavri::ui::look
