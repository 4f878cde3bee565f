/*
 * Draws the App's state as plain ImGui panels inside one window that fills the main viewport, and
 * returns what the user did as UiActions. draw_plain_frame picks one of two layouts. Folded, it
 * shows only the icon through folded_surface. Unfolded, it draws the status, the folder row, the
 * request row, a scrolling child holding the main panel, the memory warning and the dialogs, in
 * that order. FrameState carries pet_drag_sent between frames, so a drag is reported once and its
 * release is not taken as a click. A folder choice goes to the shell through ShellAsks, not to the
 * App.
 */
#include "ui/plain_frame.hpp"

#include "ui/theme.hpp"
#include "ui/panels.hpp"
#include "ui/dialogs.hpp"

#include <string>

#include <imgui.h>
#include <imgui_stdlib.h>

namespace kavri::ui {
namespace {

using app::AppPhase;

const ImVec4 warn_text = theme::vec4(theme::palette.accent);

}  // namespace

void status_panel(const app::App& app) {
    // In every other phase this panel draws no status line.
    if (app.display.phase != AppPhase::Idle && app.display.phase != AppPhase::AwaitingApproval) return;
    ImGui::TextWrapped("%s", app.display.status.c_str());
}

void folder_panel(const app::App& app, ShellAsks& asks) {
    ImGui::AlignTextToFramePadding();
    if (app.settings.search_root) {
        ImGui::TextUnformatted("Search folder:");
        ImGui::SameLine();
        ImGui::TextUnformatted(app.settings.search_root->string().c_str());
    } else {
        ImGui::TextUnformatted("No folder chosen");
    }
    ImGui::SameLine();
    // The button is disabled while the App is busy; a press only sets asks.choose_folder, and the
    // shell opens the picker.
    ImGui::BeginDisabled(app.busy());
    if (theme::button("Choose folder…")) asks.choose_folder = true;
    ImGui::EndDisabled();
}

void memory_panel(const app::App& app) {
    // The warning is optional; nothing is drawn when it is absent.
    if (!app.display.low_memory_warning) return;
    ImGui::PushStyleColor(ImGuiCol_Text, warn_text);
    ImGui::TextWrapped("%s", app.display.low_memory_warning->c_str());
    ImGui::PopStyleColor();
}

namespace {

// Folded: only the icon shows; a click unfolds, a drag moves the window.
void folded_surface(const FrameResources& resources, FrameState& state, app::UiActions& ui) {
    // The image and the invisible button both take the whole content region; the cursor is reset
    // so the button lies over the image rather than below it.
    const ImVec2 size = ImGui::GetContentRegionAvail();
    if (resources.icon != nullptr) {
        ImGui::Image(resources.icon, size);
        ImGui::SetCursorPos(ImGui::GetWindowContentRegionMin());
    }
    bool clicked = ImGui::InvisibleButton("pet", size);
    // A drag of more than 4 pixels with the button held reports pet_drag_started once;
    // pet_drag_sent stops repeats on the following frames.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 4) && !state.pet_drag_sent) {
        ui.pet_drag_started = true;
        state.pet_drag_sent = true;
    }
    // InvisibleButton reports its click on release, so a release that ends a drag is not also
    // reported as a click.
    if (clicked && !state.pet_drag_sent) ui.pet_clicked = true;
    // The flag is cleared only once the button is no longer held, so the next press starts fresh.
    if (!ImGui::IsItemActive()) state.pet_drag_sent = false;
}

}  // namespace

app::UiActions draw_plain_frame(app::App& app, FrameState& state, const FrameResources& resources, ShellAsks& asks) {
    app::UiActions ui;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // Any fold value above 0.001 still draws the full panels.
    const bool folded = !app.window.unfolded && app.window.fold <= 0.001f;
    if (folded) {
        // The icon's rounded corners show the desktop through the window.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    }
    ImGui::Begin("Kavri", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (folded) {
        // These are popped right after Begin, which has already read them, so the folded surface's
        // own items keep the usual style.
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
        folded_surface(resources, state, ui);
    } else {
        status_panel(app);
        ImGui::Spacing();
        folder_panel(app, asks);
        ImGui::Spacing();
        // The shell's own dialog keeps the focus: a request for the field waits.
        const bool focus_waits = resources.modal_open && app.dialogs.focus_request;
        // The flag is cleared around draw_request_row so the field cannot take the focus under the
        // dialog, then restored so the request is still there once the dialog closes.
        if (focus_waits) app.dialogs.focus_request = false;
        // Ctrl+Enter is the approval's shortcut, never the field's Enter.
        PanelContext context{.cmd_enter_taken = resources.cmd_enter_taken || ImGui::GetIO().KeyCtrl};
        draw_request_row(app, ui, context);
        if (focus_waits) app.dialogs.focus_request = true;
        ImGui::Spacing();
        // With a warning, three text lines are kept free below the child so memory_panel stays in
        // view; a negative height makes the child fill all but that much.
        const float reserve = app.display.low_memory_warning ? ImGui::GetTextLineHeightWithSpacing() * 3 : 0;
        if (ImGui::BeginChild("main-panel", ImVec2(0, -reserve), false)) draw_main_panel(app, ui, context);
        // EndChild is called whether or not BeginChild returned true.
        ImGui::EndChild();
        memory_panel(app);
        draw_dialogs(app, ui);
    }
    ImGui::End();
    return ui;
}

}  // namespace kavri::ui
