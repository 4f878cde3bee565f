#include "ui/plain_frame.hpp"

#include "ui/theme.hpp"
#include "ui/panels.hpp"

#include <string>

#include <imgui.h>
#include <imgui_stdlib.h>

namespace kavri::ui {
namespace {

using app::AppPhase;

const ImVec4 warn_text = theme::vec4(theme::palette.accent);

}  // namespace

void status_panel(const app::App& app) {
    if (app.phase != AppPhase::Idle && app.phase != AppPhase::AwaitingApproval) return;
    ImGui::TextWrapped("%s", app.status.c_str());
}

void folder_panel(const app::App& app, ShellAsks& asks) {
    ImGui::AlignTextToFramePadding();
    if (app.search_root) {
        ImGui::TextUnformatted("Search folder:");
        ImGui::SameLine();
        ImGui::TextUnformatted(app.search_root->string().c_str());
    } else {
        ImGui::TextUnformatted("No folder chosen");
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(app.busy());
    if (ImGui::Button("Choose folder…")) asks.choose_folder = true;
    ImGui::EndDisabled();
}

void memory_panel(const app::App& app) {
    if (!app.low_memory_warning) return;
    ImGui::PushStyleColor(ImGuiCol_Text, warn_text);
    ImGui::TextWrapped("%s", app.low_memory_warning->c_str());
    ImGui::PopStyleColor();
}

namespace {

// A modal left open would keep blocking the window after the App closed
// its dialog (a choice saved, a flag cleared elsewhere): close it here.
bool dialog_wanted(bool flag, const char* title) {
    if (!flag && ImGui::IsPopupOpen(title) && ImGui::BeginPopupModal(title)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return flag;
}

void access_intro_dialog(const app::App& app, app::UiActions& ui) {
    if (!dialog_wanted(app.show_access_intro, access_intro_title)) return;
    if (!ImGui::IsPopupOpen(access_intro_title)) ImGui::OpenPopup(access_intro_title);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.7f, 0), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal(access_intro_title, nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    ImGui::TextWrapped("%s", access_intro_text);
    ImGui::Spacing();
    bool close = ImGui::Button("Close");
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) close = true;
    if (close) {
        ui.access_intro_closed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The sharing choice: closes only through its buttons, never on Esc.
void privacy_choice_dialog(const app::App& app, app::UiActions& ui) {
    if (!dialog_wanted(app.show_privacy_choice, privacy_title)) return;
    if (!ImGui::IsPopupOpen(privacy_title)) ImGui::OpenPopup(privacy_title);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal(privacy_title, nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    for (const char* paragraph : privacy_text) {
        ImGui::TextWrapped("%s", paragraph);
        ImGui::Spacing();
    }
    if (ImGui::Button("Keep searches on this Mac")) ui.privacy_choice = false;
    ImGui::SameLine();
    if (ImGui::Button("Share future searches")) ui.privacy_choice = true;
    ImGui::SameLine();
    if (ImGui::Button("Not now")) ui.privacy_not_now = true;
    if (ui.privacy_not_now) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// The two search switches and Done, until the full Settings dialog comes:
// the Settings plate must open something Esc and Done can close.
void settings_dialog(const app::App& app, app::UiActions& ui) {
    if (!dialog_wanted(app.show_settings, settings_title)) return;
    if (!ImGui::IsPopupOpen(settings_title)) ImGui::OpenPopup(settings_title);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(460, 0), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal(settings_title, nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    theme::text_at_size("Settings", 20, theme::palette.text);
    ImGui::Spacing();
    bool exclude_ai = !app.include_ai_artefacts;
    if (ImGui::Checkbox("Exclude AI-generated artefacts", &exclude_ai)) ui.include_ai_artefacts = !exclude_ai;
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("On: content searches skip files AI coding tools keep for themselves. Off: include them");
    }
    bool exclude_hidden = !app.include_hidden_files;
    if (ImGui::Checkbox("Do not search hidden files", &exclude_hidden)) ui.include_hidden_files = !exclude_hidden;
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("On: skip files and folders whose names start with a dot. Off: search them too");
    }
    ImGui::Spacing();
    bool close = ImGui::Button("Done");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Closes Settings; changes are already saved");
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) close = true;
    if (close) {
        ui.settings_closed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Folded: only the icon shows; a click unfolds, a drag moves the window.
void folded_surface(const FrameResources& resources, FrameState& state, app::UiActions& ui) {
    const ImVec2 size = ImGui::GetContentRegionAvail();
    if (resources.icon != nullptr) {
        ImGui::Image(resources.icon, size);
        ImGui::SetCursorPos(ImGui::GetWindowContentRegionMin());
    }
    bool clicked = ImGui::InvisibleButton("pet", size);
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 4) && !state.pet_drag_sent) {
        ui.pet_drag_started = true;
        state.pet_drag_sent = true;
    }
    if (clicked && !state.pet_drag_sent) ui.pet_clicked = true;
    if (!ImGui::IsItemActive()) state.pet_drag_sent = false;
}

}  // namespace

void draw_plain_dialogs(const app::App& app, app::UiActions& ui) {
    access_intro_dialog(app, ui);
    settings_dialog(app, ui);
    privacy_choice_dialog(app, ui);
}

app::UiActions draw_plain_frame(app::App& app, FrameState& state, const FrameResources& resources, ShellAsks& asks) {
    app::UiActions ui;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    const bool folded = !app.unfolded && app.fold <= 0.001f;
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
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
        folded_surface(resources, state, ui);
    } else {
        status_panel(app);
        ImGui::Spacing();
        folder_panel(app, asks);
        ImGui::Spacing();
        // The shell's own dialog keeps the focus: a request for the field waits.
        const bool focus_waits = resources.modal_open && app.focus_request;
        if (focus_waits) app.focus_request = false;
        // Ctrl+Enter is the approval's shortcut, never the field's Enter.
        PanelContext context{.cmd_enter_taken = resources.cmd_enter_taken || ImGui::GetIO().KeyCtrl};
        draw_request_row(app, ui, context);
        if (focus_waits) app.focus_request = true;
        ImGui::Spacing();
        const float reserve = app.low_memory_warning ? ImGui::GetTextLineHeightWithSpacing() * 3 : 0;
        if (ImGui::BeginChild("main-panel", ImVec2(0, -reserve), false)) draw_main_panel(app, ui, context);
        ImGui::EndChild();
        memory_panel(app);
        draw_plain_dialogs(app, ui);
    }
    ImGui::End();
    return ui;
}

}  // namespace kavri::ui
