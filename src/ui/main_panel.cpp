/*
 * Draws the main panel's content for the app's current phase. draw_main_panel draws the typing
 * suggestions first. For Done it then picks the mail view when the outcome has rows, the file view
 * when there are result paths, and otherwise the empty view. Every other phase gets the results
 * toolbar and then its own content: the progress row, the idle examples, the approval frame, or
 * the blocked or error frame. The drawing helpers here report clicks only by setting fields on
 * UiActions. The toolbar helpers share one ActionRow per row, so buttons wrap onto a new line as
 * the panel narrows.
 */
#include "ui/main_panel.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "app/access_probe.hpp"
#include "app/file_actions.hpp"
#include "ui/app_tiles.hpp"
#include "ui/approval_panel.hpp"
#include "ui/file_previews.hpp"
#include "ui/file_tiles.hpp"
#include "ui/mail_rows.hpp"
#include "ui/panel_look.hpp"
#include "ui/panels.hpp"
#include "ui/report_button.hpp"

namespace kavri::ui {
namespace {

using app::AppPhase;

// Fills for the blocked and error frames; both frames share alarm_stroke as their outline.
constexpr theme::Rgb blocked_fill{35, 22, 31};
constexpr theme::Rgb error_fill{42, 20, 28};
constexpr theme::Rgb alarm_stroke{255, 138, 122};
constexpr float dim_size = 12;

void space(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

void status_line(const app::App& app) {
    look::TextSize size(theme::small_size);
    look::text_in(theme::palette.text, app.display.status);
}

void dim_note(std::string_view text) {
    look::TextSize size(dim_size);
    look::text_in(theme::palette.dim_text, text);
}

// Items laid out left to right, wrapping when the next would not fit.
class ActionRow {
public:
    // Must be called before each item is drawn, with that item's label, because it measures the
    // label at the small size. The first item never moves. A later one goes on the same line
    // unless its right edge would pass the content region; for example, a cursor at 300 with width
    // 120 and an edge at 400 starts a new line.
    void place(const char* label) {
        look::TextSize size(theme::small_size);
        const float width = ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
        if (count_++ > 0) {
            ImGui::SameLine();
            if (ImGui::GetCursorPosX() + width > ImGui::GetWindowContentRegionMax().x) ImGui::NewLine();
        }
    }

private:
    int count_ = 0;
};

void clear_results_button(const app::App& app, app::UiActions& actions, ActionRow& row) {
    // Clear results is offered only once a search has finished or been blocked.
    if (app.display.phase != AppPhase::Done && app.display.phase != AppPhase::Blocked) return;
    row.place("Clear results");
    if (look::action_button("Clear results")) actions.clear_results = true;
    look::hover_text(clear_results_hover);
}

void search_details_button(const app::App& app, app::UiActions& actions, ActionRow& row) {
    // Offered only for mail searches; the button shows whether the details are open.
    if (app.request.mail_search_line.empty()) return;
    row.place("Search details");
    if (look::action_button("Search details", app.display.details_open)) actions.toggle_details = true;
}

void report_button(const app::App& app, app::UiActions& actions, ActionRow& row) {
    if (!report_button_shown(app)) return;
    row.place(report_button_label);
    report_search_button(app, actions);
}

// Puts Report before Clear results. Passing `report` false lets the empty view drop the Report
// button for requests without a mail search line.
void results_toolbar(const app::App& app, app::UiActions& actions, bool report = true) {
    ActionRow row;
    if (report) report_button(app, actions, row);
    clear_results_button(app, actions, row);
}

// Same as the results toolbar, with Search details placed first.
void file_results_toolbar(const app::App& app, app::UiActions& actions) {
    ActionRow row;
    search_details_button(app, actions, row);
    report_button(app, actions, row);
    clear_results_button(app, actions, row);
}

void search_details_box(const app::App& app) {
    if (app.request.mail_search_line.empty() || !app.display.details_open) return;
    scroll_text_box("##details", app.request.mail_search_line, ImGui::GetContentRegionAvail().x, 44);
}

void coverage_note(const app::App& app) {
    if (const std::string note = mail_coverage_note(app); !note.empty()) dim_note(note);
}

// Draws an arc of 4.4 radians whose start advances 6 radians per second, so it turns about once a
// second. The dummy reserves a square at the line's start, but the arc is drawn centred in the
// available width. For a height of 22 the radius is 9, which keeps the 2.5-point stroke inside the
// square.
void spinner(float height) {
    const float radius = height / 2 - 2;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float left = at.x + (ImGui::GetContentRegionAvail().x - height) / 2;
    ImGui::Dummy(ImVec2(height, height));
    const ImVec2 centre(left + height / 2, at.y + height / 2);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    draw->PathArcTo(centre, radius, start, start + 4.4f, 24);
    draw->PathStroke(look::u32(theme::palette.accent), 0, 2.5f);
}

// Centred when it fits on one line; wrapping from the left otherwise.
void centred_text(theme::Rgb colour, std::string_view text) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    // Only text narrower than the space is shifted; for example, 100 points of text in 300
    // available starts 100 points in. Wider text starts at the left and wraps.
    if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
    look::text_in(colour, text);
}

bool centred_button(const char* label) {
    look::TextSize size(theme::small_size);
    // The width is measured at the small size, the same size used for the action row buttons.
    const float width = ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
    const float avail = ImGui::GetContentRegionAvail().x;
    if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
    return look::action_button(label);
}

// Blocked folders named in accent at 12 points, then the way to fix them;
// centred where the panel shows no results.
void fix_file_access_row(const app::App& app, app::UiActions& actions, bool centred = false) {
    if (app.display.blocked_folders.empty()) return;
    std::vector<std::string> names;
    // The folder paths become strings for the sentence. The 12-point size applies to the sentence
    // only, not to the button.
    for (const auto& folder : app.display.blocked_folders) names.push_back(folder.string());
    {
        look::TextSize size(12);
        const std::string sentence = app::blocked_folders_sentence(names);
        centred ? centred_text(theme::palette.accent, sentence) : look::text_in(theme::palette.accent, sentence);
    }
    if (centred ? centred_button("Fix file access") : look::action_button("Fix file access")) {
        actions.show_access_intro = true;
    }
    look::hover_text("Shows how to let Kavri open these folders again");
}

void draw_progress_row(const app::App& app, app::UiActions& actions) {
    spinner(22);
    // Elapsed time since the request started, measured with app.now(); progress_label shows it to
    // one decimal.
    const double seconds = std::chrono::duration<double>(app.now() - app.window.request_started).count();
    {
        look::TextSize size(theme::small_size);
        centred_text(theme::palette.text, progress_label(app.display.status, seconds));
    }
    // Cancel appears only while Searching, not while Asking. Everything after this line applies to
    // setup only.
    if (app.display.phase == AppPhase::Searching && centred_button("Cancel search")) actions.cancel_search = true;
    if (app.display.phase != AppPhase::SettingUp) return;
    if (app.display.setup_progress) centred_text(look::weak_ink, download_note(*app.display.setup_progress));
    const bool downloading = app.display.setup_phase == model_update::SetupPhase::Downloading;
    // Shows the waiting text once more than 10 seconds pass while downloading without the setup
    // status time moving on.
    if (downloading && app.now() - app.window.setup_status_at > std::chrono::seconds(10)) {
        centred_text(theme::palette.text, waiting_for_connection_text);
    }
    // Pause is offered only for a managed model while it is downloading.
    if (app.runtime.model_info.managed && downloading && centred_button("Pause download"))
        actions.pause_download = true;
}

void idle_content(app::App& app, app::UiActions& actions) {
    // The mail wording and the mail example appear only when mail is available and Outlook is
    // installed.
    const bool mail = app.runtime.mail_available && app.runtime.outlook_installed;
    look::text_in(look::quiet_ink, mail ? "Search within documents and Outlook mail, combine topics, or ask for the "
                                          "newest matches."
                                        : "Search within documents, combine topics, or ask for the newest matches.");
    const char* examples[] = {
        "Find Word documents about invoices or receipts",
        mail ? "Find emails from Orla about the budget last week" : "Find the 5 newest notes mentioning budget",
        "Open the Calculator app",
    };
    // Turns the examples into borderless, transparent, left-aligned buttons in quiet ink; the pops
    // below match these two colours and two vars.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, look::vec4(look::quiet_ink));
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    for (const char* example : examples) {
        const float height = std::max(28.0f, ImGui::GetFrameHeight());
        // Each example is at least 28 points tall and spans the available width.
        if (theme::button(example, ImVec2(ImGui::GetContentRegionAvail().x, height)) || look::keyboard_activated()) {
            // The example fills the field; Enter or "Find" sends it.
            actions.request_text = example;
            actions.focus_request = true;
        }
    }
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

void blocked_panel(const app::App& app) {
    look::Framed frame(10);
    // Wraps at the frame's inner width; the full-width dummy makes the content at least that wide,
    // even for short text.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + frame.inner_width());
    look::text_in(theme::palette.text, "Look blocked");
    look::text_in(theme::palette.dim_text, app.display.status);
    ImGui::Dummy(ImVec2(frame.inner_width(), 0));
    ImGui::PopTextWrapPos();
    frame.end(blocked_fill, alarm_stroke, 1.0f, 6);
}

void error_panel(const app::App& app, app::UiActions& actions) {
    // Retry is offered only for a managed model, above the frame.
    if (app.runtime.model_info.managed && look::action_button("Retry model setup")) actions.retry_model_setup = true;
    look::Framed frame(10);
    look::text_in(theme::palette.text, app.display.status);
    if (!app.display.error_detail.empty()) {
        look::Monospace mono;
        look::text_in(theme::palette.dim_text, app.display.error_detail);
    }
    look::text_in(theme::palette.dim_text, "Try the request again.");
    ImGui::Dummy(ImVec2(frame.inner_width(), 0));
    frame.end(error_fill, alarm_stroke, 1.5f, 6);
}

void file_view(app::App& app, app::UiActions& actions) {
    status_line(app);
    file_results_toolbar(app, actions);
    coverage_note(app);
    fix_file_access_row(app, actions);
    search_details_box(app);
    space(6);
    // The Apps and Files headings appear only when there are app results to separate from the file
    // grid.
    if (!app.display.app_results.empty()) {
        look::text_in(look::weak_ink, "Apps", false);
        draw_apps_section(app, actions);
        look::text_in(look::weak_ink, "Files", false);
    }
    GridContext grid;
    grid.root = app.settings.search_root;
    // The home folder is passed only when it is set and non-empty.
    if (const auto& home = app.settings.environment.home; home && !home->empty()) grid.home = *home;
    const std::string& asked = app.request.last_asked ? *app.request.last_asked : app.display.request_text;
    // Image previews are turned off when the text last asked, or the field's text if nothing was
    // asked, matches the preview privacy pattern.
    grid.images_allowed = !app::preview_privacy_regex().is_match(asked);
    grid.previews = tile_previews(app.runtime.preview, app.settings.search_root);
    if (app.display.notice.kind() == app::NoticeKind::DragFailed) grid.drag_notice = app.display.notice;
    const TileItems tiles = result_display_path(app.display.result_paths, app.display.result_labels,
                                                app.display.result_previews, app.settings.search_root);
    draw_file_grid(tiles, grid, actions);
}

void mail_view(app::App& app, app::UiActions& actions) {
    status_line(app);
    {
        // place runs before the Open Outlook button is drawn, so later buttons wrap correctly
        // after it.
        ActionRow row;
        row.place("Open Outlook");
        draw_open_outlook_button(actions);
        search_details_button(app, actions, row);
        clear_results_button(app, actions, row);
    }
    coverage_note(app);
    search_details_box(app);
    space(6);
    // Reached only through mail_to_show, so the outcome is present here.
    draw_mail_results(*app.display.mail_outcome, app.runtime.job_generation, actions);
}

bool mail_to_show(const app::App& app) {
    if (!app.display.mail_outcome) return false;
    const mail_client::Found& found = *app.display.mail_outcome;
    // Any of the three lists having rows is enough to show the mail view.
    return !found.hits.empty() || !found.possible.hits.empty() || !found.alternatives.hits.empty();
}

void empty_view(app::App& app, app::UiActions& actions) {
    // Report is offered only for mail searches.
    results_toolbar(app, actions, !app.request.mail_search_line.empty());
    if (app.request.mail_search_line.empty() && !app.display.app_results.empty()) {
        // An application request: its tiles are the answer.
        status_line(app);
        coverage_note(app);
        space(6);
        draw_apps_section(app, actions);
        return;
    }
    {
        ActionRow row;
        search_details_button(app, actions, row);
    }
    search_details_box(app);
    space(30);
    {
        look::TextSize size(theme::small_size);
        centred_text(theme::palette.text, app.display.status);
    }
    if (const std::string note = mail_coverage_note(app); !note.empty()) {
        look::TextSize size(dim_size);
        centred_text(theme::palette.dim_text, note);
    }
    fix_file_access_row(app, actions, true);
    // The Outlook access button appears only after a finished search whose status says access was
    // refused.
    if (app.display.phase == AppPhase::Done && app.display.status.kind() == app::StatusKind::OutlookAccessRefused &&
        centred_button("Set up Outlook access")) {
        actions.show_access_intro = true;
    }
    // Suggests better mail wording when a mail search came back empty. A mail request with no
    // outcome gets an Open Outlook button instead. A file search with a root gets file hints;
    // anything else gets no hint.
    if (app.request.mail_request && app.display.mail_outcome) {
        centred_text(look::weak_ink, "Try a sender, words from the subject, or a shorter time.");
    } else if (app.request.mail_request) {
        if (centred_button("Open Outlook")) actions.open_outlook = true;
    } else if (app.settings.search_root) {
        centred_text(look::weak_ink, "Try a specific topic, filename, or subfolder.");
    }
    if (!app.display.app_results.empty()) {
        space(12);
        look::text_in(look::weak_ink, "Apps", false);
        draw_apps_section(app, actions);
    }
}

}  // namespace

std::string progress_label(std::string_view status, double seconds) {
    // For example, status "Searching" at 3.24 seconds gives "Searching · 3.2s".
    return fmt::format("{} · {:.1f}s", status, seconds);
}

std::string download_note(std::uint64_t bytes) {
    // Uses decimal gigabytes, with 268,435,456 bytes (256 MiB) of margin added for the free space.
    // For example, 4,000,000,000 bytes reads "4.00 GB · allow 4.27 GB".
    return fmt::format("One-time download: {:.2f} GB · allow {:.2f} GB of free disk space.",
                       static_cast<double>(bytes) / 1e9, static_cast<double>(bytes + 268'435'456ull) / 1e9);
}

void draw_main_panel(app::App& app, app::UiActions& actions, ui::PanelContext& /*context*/) {
    // Both return paths pop this ID, so any new early return must pop it too.
    ImGui::PushID("main-panel");
    draw_typing_suggestions(app, actions);
    if (app.display.phase == AppPhase::Done) {
        if (mail_to_show(app)) {
            mail_view(app, actions);
        } else if (!app.display.result_paths.empty()) {
            file_view(app, actions);
        } else {
            empty_view(app, actions);
        }
        ImGui::PopID();
        return;
    }
    results_toolbar(app, actions);
    switch (app.display.phase) {
        case AppPhase::SettingUp:
            space(32);
            draw_progress_row(app, actions);
            break;
        case AppPhase::Asking:
        case AppPhase::Searching:
            draw_apps_section(app, actions);
            space(32);
            draw_progress_row(app, actions);
            break;
        case AppPhase::Idle: idle_content(app, actions); break;
        case AppPhase::AwaitingApproval: {
            // A missing command is passed as empty. If both clicks are reported, Don't wins over
            // Allow.
            const std::string command = app.request.pending_command.value_or("");
            ApprovalClicks clicks =
                draw_approval_frame(command, app.window.allow_at, app.now(), app.dialogs.approval_focus_done);
            if (clicks.dont) {
                actions.dont = true;
            } else if (clicks.allow) {
                actions.allow = true;
            }
            break;
        }
        case AppPhase::Blocked: blocked_panel(app); break;
        case AppPhase::Error: error_panel(app, actions); break;
        case AppPhase::Done: break;
    }
    ImGui::PopID();
}

}  // namespace kavri::ui
