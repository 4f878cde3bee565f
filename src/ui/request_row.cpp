/*
 * Draws the request row: a custom-painted text field with a "×" clear button, the accent "Find"
 * button, and a scope note below. draw_request_row works out from the phase whether the row is
 * usable, takes up a pending focus request, draws the controls, then turns a Find click or Enter
 * into actions.submit. Edits go out through actions.request_text, not into the App. Each later
 * read in the frame prefers that pending text over app.display.request_text, so the same frame
 * sees a clear or an edit. The hint, scope note and locked hovers are chosen from the phase,
 * whether a folder is set, and whether mail is available.
 */
#include "ui/request_row.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"
#include "ui/panel_look.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include "ui/panels.hpp"

namespace kavri::ui {
namespace {

using app::AppPhase;

// This is the height in points of both the field and Find.
constexpr float row_height = 40;
constexpr theme::Rgb hint_ink{117, 133, 113};
constexpr float field_left_margin = 12;
// The 28-point "×" starts 4 points after the text's right limit, leaving 6 points to the field's
// edge.
constexpr float field_right_margin = 38;

// Mail counts as available only when both runtime flags are set.
bool mail_available(const app::App& app) { return app.runtime.mail_available && app.runtime.outlook_installed; }

bool trimmed_empty(const std::string& text) { return text::is_blank(text); }

bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

struct Strip {
    bool find_clicked = false;
    bool field_focused = false;  // active now, or gave up the focus this frame
};

bool find_button(bool enabled, std::string_view locked_hover) {
    look::TextSize size(theme::button_size);
    // The width is the label plus 12 points a side; find_width repeats this under the same
    // TextSize so the field can be sized before Find is drawn.
    const float width = ImGui::CalcTextSize("Find").x + 2 * 12;
    const bool clicked = look::accent_button("Find", ImVec2(width, row_height), enabled);
    if (!enabled) look::hover_text(locked_hover);
    return clicked;
}

float find_width() {
    look::TextSize size(theme::button_size);
    return ImGui::CalcTextSize("Find").x + 2 * 12;
}

Strip draw_request_controls(app::App& app, app::UiActions& actions, bool usable, bool can_submit, bool refocus) {
    Strip strip;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float available = ImGui::GetContentRegionAvail().x;
    // The field takes what Find and one spacing leave, never under 140 points; for example,
    // available 500, Find 60 and spacing 8 give 432.
    const float field_width = std::max(available - find_width() - spacing, 140.0f);
    const ImVec2 field_max(origin.x + field_width, origin.y + row_height);

    // "×" is taken first so that it, not the field beneath, gets the pointer;
    // it is painted after the field.
    const std::string& text = app.display.request_text;
    bool clear_drawn = false;
    ImVec2 clear_min, clear_max;
    if (!text.empty()) {
        clear_drawn = true;
        // The 30-point button is centred in the 40-point row, (40 − 30) / 2 = 5 points down.
        clear_min = ImVec2(field_max.x - field_right_margin + 4, origin.y + (row_height - 30) / 2);
        clear_max = ImVec2(clear_min.x + 28, clear_min.y + 30);
        ImGui::SetCursorScreenPos(clear_min);
        ImGui::BeginDisabled(!usable);
        // The button is still submitted while disabled, so its locked hover text can show.
        const bool clicked = ImGui::InvisibleButton("clear", ImVec2(28, 30));
        ImGui::EndDisabled();
        look::hover_text(usable ? clear_hover : clear_locked_hover);
        if (usable && clicked) {
            // Clearing sets an empty pending text and asks for the focus back; the App's text is
            // left for it to apply.
            actions.request_text = std::string();
            actions.focus_request = true;
        }
        // The cursor goes back to the row's start so the field lays out from there.
        ImGui::SetCursorScreenPos(origin);
    }

    // The field: 40 points tall, 12 points of margin before the text. Its
    // frame is painted here and the text is clipped to the margins inside
    // it: ImGui draws a scrolled line across its whole frame, so a long
    // request would run cut through the left edge and under the "×".
    {
        look::TextSize size(theme::body_size);
        const ImGuiID field_id = ImGui::GetID("##request");
        // Editing is judged by the active ID before the field is submitted, because its fill is
        // painted first.
        const bool editing = ImGui::GetActiveID() == field_id;
        const bool hovered = usable && ImGui::IsMouseHoveringRect(origin, field_max);
        const theme::Rgb fill = editing ? theme::palette.fill_active
                                : hovered ? theme::palette.fill_hovered
                                          : theme::palette.extreme;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        // A locked row gets the fill at alpha 153.
        theme::paint_field_frame(draw, origin, field_max, look::u32(fill, usable ? 255 : 153), editing, hovered);
        // This padding centres one line in the 40 points; a 16-point font gives 12.
        const float pad_y = std::max((row_height - ImGui::GetFontSize()) / 2, 0.0f);
        const float text_right = clear_drawn ? field_max.x - field_right_margin : field_max.x - field_left_margin;
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, pad_y));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_TextDisabled, look::vec4(hint_ink));
        // The field's own frame colours are made transparent so ImGui paints nothing over the
        // custom frame; they are popped together with the hint colour as four.
        for (ImGuiCol col : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive}) {
            ImGui::PushStyleColor(col, ImVec4(0, 0, 0, 0));
        }
        ImGui::BeginDisabled(!usable);
        if (refocus) ImGui::SetKeyboardFocusHere();
        // The field starts from any text already pending this frame, so after a click on "×" it
        // shows empty at once.
        std::string edited = actions.request_text.value_or(text);
        ImGui::SetCursorScreenPos(ImVec2(origin.x + field_left_margin, origin.y));
        ImGui::SetNextItemWidth(std::max(text_right - origin.x - field_left_margin, 1.0f));
        const std::string_view hint = request_hint(app.settings.search_root.has_value(), mail_available(app));
        ImGui::InputTextWithHint("##request", std::string(hint).c_str(), &edited);
        strip.field_focused = ImGui::IsItemActive() || ImGui::IsItemDeactivated();
        // An edit is recorded only when nothing earlier in the frame set the pending text, so a
        // clear wins over the field's old content.
        if (!actions.request_text && edited != text) actions.request_text = edited;
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
        ImGui::PopStyleVar(2);
    }
    if (clear_drawn) {
        look::TextSize size(theme::body_size);
        const bool hovered = ImGui::IsMouseHoveringRect(clear_min, clear_max);
        // A locked row draws the glyph at alpha 110 and never takes the hover colour.
        const ImU32 ink = look::u32(hovered && usable ? theme::palette.text : theme::palette.dim_text, usable ? 255 : 110);
        const ImVec2 glyph = ImGui::CalcTextSize("×");
        ImGui::GetWindowDrawList()->AddText(ImVec2(clear_min.x + (28 - glyph.x) / 2, clear_min.y + (30 - glyph.y) / 2),
                                            ink, "×");
    }

    ImGui::SameLine(0, spacing);
    // The cursor is placed explicitly so Find sits one spacing after the field's frame, whatever
    // width ImGui gave the field.
    ImGui::SetCursorScreenPos(ImVec2(field_max.x + spacing, origin.y));
    strip.find_clicked =
        find_button(can_submit, find_locked_hover(app.display.phase, app.settings.search_root.has_value()));
    // Moving below the row and adding a full-width Dummy makes the window's layout count the row's
    // whole extent.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + row_height));
    ImGui::Dummy(ImVec2(available, 0));
    return strip;
}

}  // namespace

// SettingUp, Asking, Searching and AwaitingApproval lock the row.
bool request_row_usable(AppPhase phase) {
    return phase == AppPhase::Idle || phase == AppPhase::Done || phase == AppPhase::Blocked ||
           phase == AppPhase::Error;
}

std::string_view request_hint(bool folder_chosen, bool mail) {
    if (!folder_chosen) {
        return mail ? "find an app or an email, or choose a folder for files"
                    : "find an app, or choose a folder for files";
    }
    return mail ? "find invoices, or emails from orla about the budget" : "find documents about invoices or receipts";
}

std::string_view scope_note(bool mail) {
    return mail ? "Names, contents and stored credentials · file locations only · Outlook mail, read-only"
                : "Names, contents and stored credentials · file locations only";
}

std::string_view find_locked_hover(AppPhase phase, bool folder_chosen) {
    // A missing folder is reported before any phase reason; usable phases fall through to the
    // blank-text message.
    if (!folder_chosen) return "Choose a folder first.";
    switch (phase) {
        case AppPhase::SettingUp:
        case AppPhase::Asking:
        case AppPhase::Searching: return "Wait for the current search to finish.";
        case AppPhase::AwaitingApproval: return "Allow or cancel the pending search first.";
        case AppPhase::Idle:
        case AppPhase::Done:
        case AppPhase::Blocked:
        case AppPhase::Error: break;
    }
    return "Type something to look for.";
}

void draw_request_row(app::App& app, app::UiActions& actions, ui::PanelContext& context) {
    ImGui::PushID("request-row");
    const bool usable = request_row_usable(app.display.phase);
    // Pending text from earlier this frame is preferred to the App's.
    const std::string& shown = actions.request_text ? *actions.request_text : app.display.request_text;
    const bool can_submit = usable && !trimmed_empty(shown);

    // A focus request waits for a usable row (and for no dialog above it).
    bool refocus = false;
    // The request is consumed only when it is honoured; otherwise it stays set for a later frame.
    if (app.dialogs.focus_request && usable && !app.dialog_open()) {
        refocus = true;
        app.dialogs.focus_request = false;
    }
    Strip strip = draw_request_controls(app, actions, usable, can_submit, refocus);
    // Enter is read globally; the focus and blank-text checks below tie it to the field.
    const bool enter = enter_pressed();

    // The text is read again because the controls may have set actions.request_text.
    const std::string& now_text = actions.request_text ? *actions.request_text : app.display.request_text;
    if (strip.find_clicked) {
        actions.submit = true;
    } else if (usable && enter && trimmed_empty(now_text)) {
        // Enter on an empty field keeps the cursor there.
        actions.focus_request = true;
    } else if (usable && enter && strip.field_focused && !context.cmd_enter_taken) {
        actions.submit = true;
    }

    // The Dummy's height of 2 minus the item spacing puts the note 2 points below the row.
    ImGui::Dummy(ImVec2(0, 2 - ImGui::GetStyle().ItemSpacing.y));
    {
        look::TextSize size(theme::small_size);
        // The note is drawn in small quiet ink without wrapping.
        look::text_in(look::quiet_ink, scope_note(mail_available(app)), false);
    }
    ImGui::PopID();
}

}  // namespace kavri::ui
