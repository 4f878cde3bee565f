/*
 * Draws the search-folder row: a separator, then either a wide accent "choose folder" button or
 * the "Locked to" path line with Change and reveal buttons. The row reports clicks through
 * PanelContext flags, leaving the actual choosing and revealing to the caller. While the app is
 * busy, the choosing controls are disabled.
 */
#include "ui/folder_row.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "common/text.hpp"
#include "ui/theme.hpp"

namespace kavri::ui {

// Works on the native byte string, so the path is converted for display only; callers keep the
// original path for actions.
std::string path_text(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

bool draw_folder_scope_note(std::string_view path, float width) {
    ImFont* f = theme::font(theme::small_size);
    ImGui::PushFont(f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Locked to");
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x / 2);
    // The path, cut to the room left; the whole of it is in the hover text.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The room is the given width minus what "Locked to" already used on this line, measured from
    // the window's content start. For example, width 300 with the path starting 70 points in
    // leaves 230.
    const float room = std::max(0.0f, width - (at.x - ImGui::GetWindowPos().x - ImGui::GetCursorStartPos().x));
    const float height = ImGui::GetFrameHeight();
    // ImGui rejects a zero-sized button, so at least 1 point is kept even when no room is left.
    const bool clicked = ImGui::InvisibleButton("##folder-path", ImVec2(std::max(room, 1.0f), height));
    const ImVec2 text_at(at.x, at.y + ImGui::GetStyle().FramePadding.y);
    // Clips the text to the button's area, so a long path is cut at the room's edge instead of
    // running under the buttons.
    ImGui::GetWindowDrawList()->PushClipRect(at, ImVec2(at.x + room, at.y + height), true);
    ImGui::GetWindowDrawList()->AddText(f, theme::small_size, text_at, theme::rgb(theme::palette.text), path.data(),
                                        path.data() + path.size());
    ImGui::GetWindowDrawList()->PopClipRect();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    theme::hover_text(std::string(scope_hover) + "\n" + std::string(path));
    ImGui::PopFont();
    return clicked;
}

FolderLineClicks draw_search_folder_row(std::string_view path, bool can_change) {
    FolderLineClicks clicks;
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFont* f = theme::font(theme::small_size);
    // Button widths come from their labels in the small font plus frame padding on both sides. The
    // large wrap width keeps the labels from wrapping.
    const float reveal_w = f->CalcTextSizeA(theme::small_size, 1e9f, 0, "↗").x + 2 * style.FramePadding.x;
    const float change_w = f->CalcTextSizeA(theme::small_size, 1e9f, 0, "Change").x + 2 * style.FramePadding.x;
    const float line_x = ImGui::GetCursorPosX();
    const float right = ImGui::GetContentRegionMax().x;
    // The two buttons plus two item gaps, taken from the right edge to leave the path's width.
    const float buttons = reveal_w + change_w + 2 * style.ItemSpacing.x;
    const float line_y = ImGui::GetCursorPosY();

    ImGui::BeginDisabled(!can_change);
    if (draw_folder_scope_note(path, right - line_x - buttons)) clicks.change = true;
    ImGui::PushFont(f);
    // Positions both buttons from the right edge at the line's starting y, so they sit on the same
    // line as the path.
    ImGui::SetCursorPos(ImVec2(right - reveal_w - style.ItemSpacing.x - change_w, line_y));
    if (theme::button("Change", ImVec2(change_w, 0))) clicks.change = true;
    theme::hover_text(change_hover);
    // Disabling ends before the reveal button, so showing the folder stays possible while a
    // request runs.
    ImGui::EndDisabled();
    ImGui::SetCursorPos(ImVec2(right - reveal_w, line_y));
    if (theme::button("↗", ImVec2(reveal_w, 0))) clicks.reveal = true;
    theme::hover_text(reveal_hover);
    ImGui::PopFont();
    return clicks;
}

void draw_folder_row(app::App& app, app::UiActions& /*actions*/, PanelContext& context) {
    // A separator with 6 points of spacing, split above and below the line.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Steps back over the item spacing to the previous item's bottom. The line is drawn 3 points
    // below that, and the cursor moves to 6 points below it.
    const float top = at.y - ImGui::GetStyle().ItemSpacing.y;  // the bottom of what came before
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, top + 3), ImVec2(right, top + 3), theme::rgb(theme::palette.stroke));
    ImGui::SetCursorScreenPos(ImVec2(at.x, top + 6));
    // The App takes no new folder while a request runs (nor does Ctrl+O
    // open the chooser then): the choosing controls wait until it is idle.
    const bool can_change = !app.busy();
    if (!app.settings.search_root) {
        ImGui::BeginDisabled(!can_change);
        ImGui::PushFont(theme::font(theme::button_size));
        // The same accent for all three button states, so hovering and pressing do not change the
        // button's colour.
        ImGui::PushStyleColor(ImGuiCol_Button, theme::vec4(theme::palette.accent));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme::vec4(theme::palette.accent));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme::vec4(theme::palette.accent));
        ImGui::PushStyleColor(ImGuiCol_Text, theme::vec4(theme::on_accent_text));
        if (theme::button(choose_folder_label, ImVec2(ImGui::GetContentRegionAvail().x, 40))) {
            context.choose_folder = true;
        }
        ImGui::PopStyleColor(4);
        ImGui::PopFont();
        ImGui::EndDisabled();
    } else {
        FolderLineClicks clicks = draw_search_folder_row(path_text(*app.settings.search_root), can_change);
        if (clicks.change) context.choose_folder = true;
        // Only while a folder is set, which it is on this line.
        if (clicks.reveal) context.reveal_folder = true;
    }
}

}  // namespace kavri::ui
