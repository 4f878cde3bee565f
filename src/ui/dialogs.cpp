/*
 * Draws the modal dialogs the App asks for: the file-access introduction, Settings, the sharing
 * choice, the one-search report and the history deletion. Each is driven by a field of app.dialogs
 * and answers only by setting fields of UiActions. Every dialog goes through begin_dialog, which
 * opens or closes the popup to match its flag and places it over the breastplate rows; most then
 * read dismissed for Esc and backdrop clicks, and each ends with end_dialog. ShrinkingArea keeps
 * the last frame's content height in the toolkit's state storage so the next frame's scroll area
 * can shrink to fit.
 */
#include "ui/dialogs.hpp"

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/access_probe.hpp"
#include "app/settings_actions.hpp"
#include "app/settings_links.hpp"
#include "history/usage.hpp"
#include "ui/panel_look.hpp"
#include "ui/surface.hpp"
#include "ui/theme.hpp"

namespace kavri::ui {
namespace {

using app::AppPhase;
using theme::palette;

constexpr theme::Rgb warning_ink{250, 181, 73};

// A modal left open would keep blocking the window after the App closed
// its dialog (a choice saved, a flag cleared elsewhere): close it here.
void close_unwanted(const char* id) {
    // BeginPopupModal makes the popup current, which CloseCurrentPopup needs; EndPopup pairs with
    // it.
    if (ImGui::IsPopupOpen(id) && ImGui::BeginPopupModal(id)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

// Where a dialog sits: centred over the breastplate's rows (the window also
// holds the toolbar and the pet, so its own centre is off to the right), or,
// for a question about the request just made, from the top of the main row
// down, so the request row and its Find button stay in view above it.
enum class Placement { OverRows, BelowRequestRow };

// Opens the modal at `width`; true while its body is to be drawn (then
// end_dialog must follow).
bool begin_dialog(bool wanted, const char* id, float width, Placement placement = Placement::OverRows) {
    if (!wanted) {
        close_unwanted(id);
        return false;
    }
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    // The breastplate surface's top left in screen coordinates: the viewport origin plus
    // surface_min(1.0f).
    const ImVec2 surface(origin.x + surface_min(1.0f).x, origin.y + surface_min(1.0f).y);
    const float centre_x = surface.x + row_left + row_width / 2;
    if (placement == Placement::BelowRequestRow) {
        // Pivot (0.5, 0): the dialog's top edge sits at row 2's top, centred across the rows.
        ImGui::SetNextWindowPos(ImVec2(centre_x, surface.y + row_tops[2]), ImGuiCond_Always, ImVec2(0.5f, 0));
    } else {
        // Halfway between row 0's top and row 2's bottom: if row 0 starts at 100 and row 2 spans
        // 300 to 340, centre_y is 220 below the surface top.
        const float centre_y = surface.y + (row_tops[0] + row_tops[2] + row_heights[2]) / 2;
        ImGui::SetNextWindowPos(ImVec2(centre_x, centre_y), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    }
    // A height of 0 with AlwaysAutoResize lets the height follow the content while the width stays
    // fixed.
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
    return ImGui::BeginPopupModal(id, nullptr,
                                  ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

// Esc, or a click on the backdrop outside the dialog. Read inside the
// dialog; never on the frame it appears, so the click that opened it does
// not close it again.
bool dismissed() {
    if (ImGui::IsWindowAppearing()) return false;
    // Repeat is off, so holding Esc counts once.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return true;
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return false;
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
    // The false argument tests the window's full rectangle without clipping; a click inside it is
    // not a dismissal.
    return !ImGui::IsMouseHoveringRect(min, max, false);
}

void end_dialog(bool close) {
    // The close must come before EndPopup, while the popup is still current.
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void heading(std::string_view text, float size = theme::heading_size) { theme::text_at_size(text, size, palette.text); }

void label(std::string_view text) { look::text_in(palette.text, text); }

void note(std::string_view text) {
    look::TextSize size(theme::small_size);
    look::text_in(palette.dim_text, text);
}

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

bool button(const char* text, bool enabled = true) {
    ImGui::BeginDisabled(!enabled);
    const bool pressed = look::action_button(text);
    ImGui::EndDisabled();
    // A disabled button never reports a press.
    return pressed && enabled;
}

// A vertical scroll area that shrinks to its content when that is shorter
// than `max_height`: the content height of the last frame is kept in the
// toolkit's storage under the area's id.
class ShrinkingArea {
public:
    ShrinkingArea(const char* id, float max_height, ImGuiWindowFlags flags = 0) : key_(ImGui::GetID(id)) {
        // On the first frame nothing is stored, so the area starts at max_height; the lower bound
        // of 1 keeps BeginChild from reading 0 as "fill the rest".
        const float content = ImGui::GetStateStorage()->GetFloat(key_, max_height);
        open_ = ImGui::BeginChild(id, ImVec2(0, std::clamp(content, 1.0f, max_height)), false, flags);
    }
    ~ShrinkingArea() {
        // Read before EndChild, while the cursor still belongs to the child: content ending at 180
        // with padding 8 stores 188, and the next frame opens 188 high if max_height allows.
        const float content = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
        ImGui::EndChild();
        ImGui::GetStateStorage()->SetFloat(key_, content);
    }
    ShrinkingArea(const ShrinkingArea&) = delete;
    ShrinkingArea& operator=(const ShrinkingArea&) = delete;
    bool open() const { return open_; }

private:
    ImGuiID key_;
    bool open_ = false;
};

// The scrolled-away part below the visible area, in points.
float hidden_below() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Example: content 600, padding 8, height 300, scrolled 100 gives 616 − 300 − 100 = 216 points
    // still below.
    return window->ContentSize.y + window->WindowPadding.y * 2 - window->Size.y - window->Scroll.y;
}

void section_heading(std::string_view title) {
    space(12);
    // Only ASCII letters are upper-cased; other bytes, such as UTF-8 sequences, pass unchanged.
    std::string upper(title);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    look::TextSize size(12);
    look::text_in(palette.accent, upper, false);
    space(2);
}

// The phases in which local history may be deleted; in any other phase the delete button is
// disabled.
bool deletion_phase(AppPhase phase) {
    return phase == AppPhase::Idle || phase == AppPhase::AwaitingApproval || phase == AppPhase::Done ||
           phase == AppPhase::Blocked || phase == AppPhase::Error;
}

// ---- Settings ----

// Items left to right at 13 points, wrapping when the next would not fit.
class WrappingRow {
public:
    // Call right before drawing each item, with its label and at the same small size, so the
    // measured width matches the button.
    void place(std::string_view label) {
        look::TextSize size(theme::small_size);
        const float width =
            ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + 2 * ImGui::GetStyle().FramePadding.x;
        // The first item starts the line; each later one goes 6 points after the last, or onto a
        // new line when it would pass the right edge: cursor 300, width 140, edge 420 wraps.
        if (count_++ > 0) {
            ImGui::SameLine(0, 6);
            if (ImGui::GetCursorPosX() + width > ImGui::GetWindowContentRegionMax().x) ImGui::NewLine();
        }
    }

private:
    int count_ = 0;
};

// A button that waits until Kavri is idle, then says why while it waits.
bool busy_aware_button(const app::App& app, const char* text, const char* hover, bool enabled = true) {
    // Busy or disabled by the caller, the button is disabled and its hover shows busy_hover_hint.
    const bool idle = !app::settings_busy(app) && enabled;
    const bool pressed = button(text, idle);
    if (!idle) {
        look::hover_text(busy_hover_hint);
    } else if (*hover != '\0') {
        look::hover_text(hover);
    }
    return pressed;
}

// A hyperlink: the label at 13 points in accent, underlined; true on a
// click or a keyboard activation.
bool accent_link(const char* text) {
    look::TextSize size(theme::small_size);
    look::text_in(palette.accent, text, false);
    // The text is logged and laid out as a label; a button of its size over it takes the click.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::SetCursorScreenPos(min);
    // The invisible button covers the text's rectangle and takes its click.
    const bool clicked = ImGui::InvisibleButton(text, ImVec2(max.x - min.x, max.y - min.y)) || look::keyboard_activated();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The underline runs one point above the bottom of the text's rectangle.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 1), ImVec2(max.x, max.y - 1), look::u32(palette.accent),
                                        1.0f);
    return clicked;
}

void privacy_policy_link(app::UiActions& ui) {
    if (accent_link("Privacy policy")) ui.open_privacy_policy = true;
    look::hover_text(app::privacy_policy_hover());
}

void draw_help_rows(const app::App& app, app::UiActions& ui) {
    look::TextSize size(theme::small_size);
    WrappingRow row;
    // The update rows appear only for the downloaded model; "Restart to finish update" also needs
    // an update waiting in the updater.
    const bool downloaded = app.runtime.model_info.managed;
    if (downloaded) {
        row.place("Check for updates…");
        if (busy_aware_button(app, "Check for updates…",
                              "Checks for a newer model, then a newer Kavri, and offers to install them")) {
            ui.check_for_updates = true;
        }
    }
    if (downloaded && app.services->updater_pending()) {
        row.place("Restart to finish update");
        if (busy_aware_button(app, "Restart to finish update", "")) {
            ui.restart_for_update = true;
        }
    }
    row.place("File access settings");
    if (button("File access settings")) ui.open_file_access = true;
    look::hover_text(
        "Opens Full Disk Access in System Settings and shows the steps, so Kavri can search protected folders such "
        "as Desktop, Documents and Mail");
    row.place("What Kavri can do");
    if (button("What Kavri can do")) ui.open_capability_guide = true;
    look::hover_text("Opens a short guide to the kinds of searches Kavri understands");
}

// Pausing a download and retrying a failed setup, for the downloaded model.
void draw_model_setup_controls(const app::App& app, app::UiActions& ui) {
    if (!app.runtime.model_info.managed) return;
    look::TextSize size(theme::small_size);
    // Pause appears only while setup is downloading; retry only in Error, disabled while
    // update_check_rx holds a check in progress.
    if (app.display.phase == AppPhase::SettingUp && app.display.setup_phase == model_update::SetupPhase::Downloading) {
        if (button("Pause model download")) ui.pause_download = true;
        look::hover_text("Stops the model download for now; it resumes next time you start setup");
    } else if (app.display.phase == AppPhase::Error) {
        const bool checking = app.runtime.update_check_rx.has_value();
        if (button("Retry model setup", !checking)) ui.retry_model_setup = true;
        look::hover_text(checking ? busy_hover_hint : "Tries again to download and verify Kavri's search model");
    }
}

void history_deletion_rows(const app::App& app, app::UiActions& ui) {
    WrappingRow row;
    row.place("Delete local history…");
    {
        look::TextSize size(theme::small_size);
        if (busy_aware_button(app, "Delete local history…",
                              "Erases the list of past searches kept on this Mac. You confirm first",
                              deletion_phase(app.display.phase))) {
            ui.open_history_deletion = true;
        }
    }
    row.place("Request deletion of uploads…");
    if (accent_link("Request deletion of uploads…")) ui.request_upload_deletion = true;
    look::hover_text("Starts an email asking Kavri support to delete any searches this Mac shared");
}

void outlook_section(const app::App& app) {
    if (!app.runtime.outlook_installed) return;
    space(6);
    {
        look::TextSize size(theme::small_size);
        look::text_in(palette.text, "Outlook mail", false);
    }
    note(app::model_searches_mail(app)
             ? "Ask for email in the search field, for example \"emails from Orla about the budget\": a request that "
               "says email, mail, inbox or Outlook searches the mail New Outlook keeps on this Mac, read-only. Kavri "
               "never sends, moves or deletes email. Your mail and mail searches stay on this Mac. macOS may ask once "
               "to let Kavri use data from other apps."
             : "Searching Outlook mail needs Kavri's Merivant model. Check for updates.");
}

void use_previous_model_row(const app::App& app, app::UiActions& ui) {
    note("Go back to the model Kavri used before its last model update.");
    look::TextSize size(theme::small_size);
    if (busy_aware_button(app, "Use previous model", "Switches back to the model you had before the last model update")) {
        ui.use_previous_model = true;
    }
}

void troubleshooting_section(const app::App& app, app::UiActions& ui) {
    if (!app.runtime.model_info.managed) return;
    space(8);
    bool open = false;
    {
        look::TextSize size(theme::small_size);
        ImGui::PushStyleColor(ImGuiCol_Text, look::vec4(palette.dim_text));
        open = ImGui::CollapsingHeader("Troubleshooting###settings-troubleshooting");
        ImGui::PopStyleColor();
    }
    look::hover_text("Recovery options for when the model misbehaves after an update");
    if (open) use_previous_model_row(app, ui);
}

void draw_settings_sections(const app::App& app, app::UiActions& ui) {
    section_heading("Search");
    // The checkbox shows exclusion while the setting stores inclusion; ui is written only when the
    // box changes.
    bool exclude_ai = !app.settings.include_ai_artefacts;
    if (theme::checkbox("Exclude AI-generated artefacts", &exclude_ai)) ui.include_ai_artefacts = !exclude_ai;
    look::hover_text("On: content searches skip files AI coding tools keep for themselves. Off: include them");
    note("Content searches pass over what AI coding tools write for themselves: their own folders and manuals, "
         "prompts, session logs, memory notes and plugin caches. Turn this off to search them too.");
    space(6);
    bool exclude_hidden = !app.settings.include_hidden_files;
    if (theme::checkbox("Do not search hidden files", &exclude_hidden)) ui.include_hidden_files = !exclude_hidden;
    look::hover_text("On: skip files and folders whose names start with a dot. Off: search them too");
    note("Files and folders whose names start with a dot. .env files are searched wherever they are, by searches "
         "that read .env files. AWS's credentials files (.aws/credentials, .boto) are too, and also by searches for "
         "saved keys that name no format.");
    outlook_section(app);

    section_heading("Privacy and diagnostics");
    note("Local history is on. Automatic sharing is optional for everyone.");
    bool sharing = app.settings.sharing == usage::DiagnosticsChoice::Share;
    // Turning sharing on does not switch it directly but opens the privacy choice; turning it off
    // asks to stop sharing.
    if (theme::checkbox("Share future prompts and model outputs", &sharing)) {
        if (sharing) {
            ui.open_privacy_choice = true;
        } else {
            ui.stop_sharing = true;
        }
    }
    look::hover_text(
        "Sends what you type and what the model answered, to help improve Kavri. Off by default; turning it off "
        "deletes unsent reports");
    space(2);
    history_deletion_rows(app, ui);
    note("Deletion requests include your collection device id. No search text is added to the email. Shared records "
         "older than 30 days are removed by hourly cleanup; unsent reports expire after 7 days.");
    if (!app.display.notice.empty()) {
        look::TextSize size(theme::small_size);
        look::text_in(palette.accent, app.display.notice);
    }
    privacy_policy_link(ui);
    troubleshooting_section(app, ui);
    space(4);
}

bool draw_settings_footer(float hidden) {
    // The hint appears only when more than 4 points are scrolled out of view.
    if (hidden > 4) {
        look::TextSize size(theme::small_size);
        look::text_in(palette.accent, "▼ More settings below — scroll", false);
        ImGui::SameLine();
    }
    look::TextSize size(theme::small_size);
    const float width = ImGui::CalcTextSize("Done").x + ImGui::GetStyle().FramePadding.x * 2;
    // "Done" is right-aligned at the content edge, but never placed left of the hint before it.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
    const bool done = theme::button("Done") || look::keyboard_activated();
    look::hover_text("Closes Settings; changes are already saved");
    return done;
}

// ---- the file-access introduction ----

void draw_older_copy_help(app::UiActions& ui) {
    label("macOS may still be using an entry for an older copy of Kavri.");
    label("If Kavri is already listed, remove it with − and add it again with +.");
    label("Select /Applications/Kavri.app, turn it on, then quit and reopen Kavri.");
    if (button("Show installed Kavri in Finder")) ui.reveal_installed_copy = true;
}

// The repair steps start open when a restart for access was asked for and
// access is still refused.
bool repair_starts_open(const app::App& app) {
    // Example: after a restart request with an empty blocked list, the steps start open only if
    // the last search finished with Outlook access refused.
    if (!app.dialogs.restart_for_access_requested) return false;
    return !app.display.blocked_folders.empty() ||
           (app.display.phase == AppPhase::Done && app.display.status.kind() == app::StatusKind::OutlookAccessRefused);
}

// `shown_now`: the dialog appears this frame, so the repair steps take their starting state.
void draw_disk_access_help(const app::App& app, app::UiActions& ui, bool shown_now) {
    label("1. Allow file access in macOS");
    if (button("Open Full Disk Access")) ui.open_full_disk_access = true;
    label("Turn on Kavri. If it is missing, click + and choose Applications → Kavri.");
    space(6);
    label("2. Quit and reopen");
    label("Choose Quit & Reopen if macOS asks. Otherwise use Restart Kavri below.");
    if (button("Restart Kavri")) {
        ui.restart_for_access = true;
        ui.access_intro_closed = true;
    }
    look::hover_text("Full Disk Access only takes effect after Kavri restarts");
    space(8);
    ImGui::PushStyleColor(ImGuiCol_Text, look::vec4(palette.accent));
    ImGui::PushID("disk-access-repair");
    // Set only on the frame the dialog appears; after that the user's own toggling of the header
    // holds.
    if (shown_now) ImGui::SetNextItemOpen(repair_starts_open(app), ImGuiCond_Always);
    const bool open = ImGui::CollapsingHeader("Already on, but access is still blocked?");
    ImGui::PopID();
    ImGui::PopStyleColor();
    if (open) {
        // An outlined frame without fill around the repair steps.
        const float margin = 6;
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
        ImGui::BeginGroup();
        // The wrap position is local: the group's left plus the width less both margins, so the
        // text stays inside the outline.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * margin);
        draw_older_copy_help(ui);
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        // The frame is painted after the group so its bottom follows the group's height plus the
        // margin.
        const ImVec2 end(start.x + width, ImGui::GetItemRectMax().y + margin);
        theme::paint_frame(ImGui::GetWindowDrawList(), start, end, 0, look::u32(palette.accent), 1.0f);
        ImGui::SetCursorScreenPos(ImVec2(start.x, end.y));
        // Moves the layout past the frame's full width and bottom, so the items below start after
        // it.
        ImGui::Dummy(ImVec2(width, 0));
    }
    if (app.settings.search_root) {
        space(6);
        // Disabled while access_check_rx holds a check in progress.
        if (button("Check file access", !app.runtime.access_check_rx)) ui.check_file_access = true;
        look::hover_text("Checks the selected folder and its protected folders without searching their contents");
    }
    if (!app.display.access_check_result.empty()) label(app.display.access_check_result);
}

void draw_disk_access_intro_body(const app::App& app, app::UiActions& ui, bool shown_now) {
    if (!app.display.blocked_folders.empty()) {
        std::vector<std::string> names;
        for (const auto& folder : app.display.blocked_folders) names.push_back(folder.string());
        look::text_in(palette.accent, app::blocked_folders_sentence(names));
        space(8);
    }
    if (app.display.low_memory_warning) {
        look::text_in(warning_ink, *app.display.low_memory_warning);
        space(8);
    }
    label("Full Disk Access helps Kavri search protected folders without repeated macOS file-access prompts.");
    space(8);
    draw_disk_access_help(app, ui, shown_now);
    space(8);
    look::text_in(look::weak_ink,
                  "Searches still stay inside your chosen folder. Some system restrictions and Kavri’s Allow / Don’t "
                  "requests still apply.");
    if (button("Show this app in Finder")) ui.reveal_this_app = true;
}

}  // namespace

// Example: a window 700 high gives 440; 400 gives the floor of 200; 900 gives the cap of 520.
float settings_sections_height(float window_height) { return std::clamp(window_height - 260, 200.0f, 520.0f); }
// Example: a window 500 high gives 320, held between 160 and 460.
float access_intro_body_height(float window_height) { return std::clamp(window_height - 180, 160.0f, 460.0f); }

void draw_disk_access_intro(const app::App& app, app::UiActions& ui) {
    if (!begin_dialog(app.dialogs.show_access_intro, access_intro_id, 380)) return;
    bool close = dismissed();
    // Read here, while the dialog is the current window; inside the body's child area the child
    // would be current instead.
    const bool shown_now = ImGui::IsWindowAppearing();
    heading("Let Kavri search your files");
    space(8);
    {
        ShrinkingArea body("disk-access-intro-body", access_intro_body_height(ImGui::GetMainViewport()->Size.y));
        if (body.open()) draw_disk_access_intro_body(app, ui, shown_now);
    }
    if (button(app.display.blocked_folders.empty() ? "Continue" : "Not now")) close = true;
    // The restart button set this earlier in the same frame, so the dialog closes with it.
    if (ui.restart_for_access) close = true;
    if (close) ui.access_intro_closed = true;
    end_dialog(close);
}

void draw_settings(const app::App& app, app::UiActions& ui) {
    if (!begin_dialog(app.dialogs.show_settings, settings_id, 440)) return;
    bool close = dismissed();
    // Settings sets its items 6 points apart.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
    heading("Settings", 20);
    {
        look::TextSize size(theme::small_size);
        const auto& active = app.runtime.model_info.active;
        // Falls back to the default model name when no model is active or its name is empty.
        const std::string model = active && !active->name.empty()
                                      ? active->name
                                      : std::string(model_locations::DEFAULT_MODEL_NAME);
        look::text_in(palette.dim_text, "Kavri " + std::string(usage::app_version) + " · model " + model, false);
    }
    space(4);
    draw_help_rows(app, ui);
    draw_model_setup_controls(app, ui);
    space(6);
    ImGui::Separator();
    float hidden = 0;
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 24);
    {
        // Declared before the area, so it outlives the area's EndChild; note_state runs while the
        // area is current.
        theme::ScrollBarLook bars(ImGui::GetID("settings-sections"));
        ShrinkingArea sections("settings-sections", settings_sections_height(ImGui::GetMainViewport()->Size.y),
                               ImGuiWindowFlags_AlwaysVerticalScrollbar);
        if (sections.open()) {
            draw_settings_sections(app, ui);
            // Read inside the area, while its child window is current.
            hidden = hidden_below();
            bars.note_state();
        }
    }
    ImGui::PopStyleVar(2);
    ImGui::Separator();
    if (draw_settings_footer(hidden)) close = true;
    // Handing over to another dialog closes Settings.
    if (ui.open_file_access || ui.open_history_deletion || ui.open_privacy_choice || ui.check_for_updates ||
        ui.restart_for_update) {
        close = true;
    }
    if (close) ui.settings_closed = true;
    ImGui::PopStyleVar();
    end_dialog(close);
}

void draw_privacy_choice(const app::App& app, app::UiActions& ui) {
    // Asked when a request is made: the request stays in view above it, and
    // at the rows' width its text fits above the toolbar.
    if (!begin_dialog(app.dialogs.show_privacy_choice, privacy_id, row_width, Placement::BelowRequestRow)) return;
    heading("Help improve Kavri?");
    label("Optionally share the prompts you submit and model outputs, including generated commands, refusals and "
          "retries, plus result counts, timings, app/model versions and a device id. They may contain personal "
          "information you type or the model repeats.");
    label("We use shared searches to investigate failures and train and evaluate models. We do not upload returned "
          "file paths, document contents, previews or your local history files. Hourly cleanup removes shared "
          "records older than 30 days from our active database.");
    label("You can stop sharing in Settings at any time or report just one search after reviewing it.");
    label("Local diagnostic history stays on this Mac in either case. You can delete it in Settings.");
    privacy_policy_link(ui);
    // Choosing "Keep" or "Share" does not close the popup here; it closes once the App clears
    // show_privacy_choice and begin_dialog's close_unwanted runs.
    if (button("Keep searches on this Mac")) ui.privacy_choice = false;
    if (button("Share future searches")) ui.privacy_choice = true;
    if (button("Not now")) ui.privacy_not_now = true;
    // Only its buttons close it: Esc and the backdrop are ignored.
    end_dialog(ui.privacy_not_now);
}

void draw_report_dialog(const app::App& app, app::UiActions& ui) {
    if (!begin_dialog(app.dialogs.report_dialog.has_value(), report_id, 500)) return;
    bool close = dismissed();
    heading("Report this search");
    label("Review exactly what will be sent below. Prompts and model outputs may contain personal information. No "
          "returned paths, document contents or previews are included. This one report helps diagnose failures and "
          "train and evaluate models; it does not enable automatic sharing.");
    label("Hourly cleanup removes reports older than 30 days from the active database. Request earlier deletion in "
          "Settings.");
    {
        ShrinkingArea review("report-review", 260, ImGuiWindowFlags_HorizontalScrollbar);
        if (review.open()) {
            ImGui::PushFont(theme::monospace());
            // The optional holds a value here, because begin_dialog only returned true when
            // has_value was true.
            const std::string& text = *app.dialogs.report_dialog;
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
            ImGui::PopFont();
        }
    }
    if (button("Send this report")) ui.send_report = true;
    if (button("Cancel")) close = true;
    // report_closed is set only for a close without sending.
    if (close && !ui.send_report) ui.report_closed = true;
    // Sending also closes the popup.
    end_dialog(close || ui.send_report);
}

void draw_history_deletion(const app::App& app, app::UiActions& ui) {
    if (!begin_dialog(app.dialogs.show_history_deletion, history_deletion_id, 360)) return;
    bool close = dismissed();
    heading("Delete local search history?");
    label("Deletes diagnostic logs, their local backup copies and unsent reports. This does not delete records "
          "already received by Kavri. New local history will be recorded for future searches.");
    if (button("Delete local history")) ui.delete_history = true;
    if (button("Cancel")) close = true;
    if (close && !ui.delete_history) ui.history_deletion_closed = true;
    end_dialog(close || ui.delete_history);
}

// All five run every frame: each one closes its own popup when its flag is false.
void draw_dialogs(const app::App& app, app::UiActions& ui) {
    draw_disk_access_intro(app, ui);
    draw_settings(app, ui);
    draw_privacy_choice(app, ui);
    draw_report_dialog(app, ui);
    draw_history_deletion(app, ui);
}

}  // namespace kavri::ui
