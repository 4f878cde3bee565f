/*
 * Draws the command approval body, a heading, the command in a scrolling monospace box, "Don't"
 * and "Allow" side by side and a shortcut note, and can wrap it in a filled, outlined frame.
 * draw_approval_frame passes the frame's inner width to draw_command_approval, which lays the
 * parts out with fixed gaps. approval_buttons writes into the caller's ApprovalClicks and sets the
 * caller's focus flag the first time it runs for an approval.
 */
#include "ui/approval_panel.hpp"

#include <algorithm>

#include "ui/panel_look.hpp"

namespace kavri::ui {
namespace {

constexpr theme::Rgb frame_fill{27, 43, 57};
constexpr float command_box_max = 54;
constexpr float command_box_margin = 6;

}  // namespace

// The text is measured in monospace at the width left after both margins, so the height matches
// how the box wraps it.
void scroll_text_box(const char* id, std::string_view command, float width, float max_height) {
    float text_height = 0;
    {
        look::Monospace mono;
        text_height = ImGui::CalcTextSize(command.data(), command.data() + command.size(), false,
                                          width - 2 * command_box_margin)
                          .y;
    }
    // Example: text 30 high with max_height 54 gives 30 + 12 = 42; text 80 high is capped at 54 +
    // 12 = 66 and scrolls; an empty command still gets one monospace line of height.
    const float height = std::min(std::max(text_height, theme::monospace_size), max_height) +
                         2 * command_box_margin;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, look::vec4(theme::card.inner_box));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, theme::card.inner_radius);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(command_box_margin, command_box_margin));
    // Long commands wrap and scroll inside the box; nothing is cut.
    if (ImGui::BeginChild(id, ImVec2(width, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
        look::Monospace mono;
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(command.data(), command.data() + command.size());
        ImGui::PopTextWrapPos();
    }
    // EndChild runs whether or not BeginChild returned true, as the toolkit requires.
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

namespace {

void approval_buttons(app::Instant allow_at, app::Instant now, bool& focus_done, float width, ApprovalClicks& clicks) {
    // Two halves of the width less the 4-point gap (and 4 more), never under 100: a width of 300
    // gives 146 each.
    const float w = std::max((width - 8) * 0.5f, 100.0f);
    look::TextSize size(theme::button_size);
    clicks.dont = theme::button("Don't", ImVec2(w, 40));
    if (!focus_done) {
        // Once per approval: a user who moves on to "Allow" keeps it.
        focus_done = true;
        // ClearActiveID drops any item still held from before, so focus lands on the "Don't"
        // button just drawn, whose id GetItemID returns.
        ImGui::ClearActiveID();
        ImGui::FocusWindow(ImGui::GetCurrentWindow());
        ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    }
    if (ImGui::IsItemFocused()) {
        theme::paint_frame(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), 0,
                           look::u32(theme::palette.accent), 1.5f);
    }
    clicks.dont = clicks.dont || look::keyboard_activated();

    ImGui::SameLine(0, 4);
    // "Allow" is enabled only once now has reached allow_at; before that its hover explains the
    // wait.
    const bool enabled = now >= allow_at;
    clicks.allow = look::accent_button("Allow", ImVec2(w, 40), enabled);
    if (!enabled) look::hover_text(allow_locked_hover);
}

}  // namespace

ApprovalClicks draw_command_approval(std::string_view command, app::Instant allow_at, app::Instant now,
                                     bool& focus_done, float width) {
    ApprovalClicks clicks;
    ImGui::PushID("approval");
    {
        look::TextSize size(theme::small_size);
        ImGui::TextUnformatted(approval_heading);
    }
    // The dummy subtracts the item spacing so the visible gap is exactly 5 points: with spacing 4
    // the dummy is 1 high.
    ImGui::Dummy(ImVec2(0, 5 - ImGui::GetStyle().ItemSpacing.y));
    scroll_text_box("##command", command, width, command_box_max);
    ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
    approval_buttons(allow_at, now, focus_done, width, clicks);
    ImGui::Dummy(ImVec2(0, 3 - ImGui::GetStyle().ItemSpacing.y));
    {
        look::TextSize size(theme::small_size);
        look::text_in(look::shortcut_ink, approval_keys_note, false);
    }
    ImGui::PopID();
    return clicks;
}

ApprovalClicks draw_approval_frame(std::string_view command, app::Instant allow_at, app::Instant now,
                                   bool& focus_done) {
    look::Framed frame(10);
    ApprovalClicks clicks = draw_command_approval(command, allow_at, now, focus_done, frame.inner_width());
    frame.end(frame_fill, theme::palette.accent, 1.5f, 6);
    return clicks;
}

}  // namespace kavri::ui
