/*
 * Draws the report button, enabled only in a settled phase once report text is ready. A hover text
 * explains why it is locked, and a press becomes actions.open_report.
 */
#include "ui/report_button.hpp"

#include "ui/panel_look.hpp"

namespace kavri::ui {

using app::AppPhase;

// The button is hidden while the request carries mail_request or mail_words.
bool report_button_shown(const app::App& app) { return !app.request.mail_request && !app.request.mail_words; }

void report_search_button(const app::App& app, app::UiActions& actions) {
    const bool settled = app.display.phase == AppPhase::Idle || app.display.phase == AppPhase::AwaitingApproval ||
                         app.display.phase == AppPhase::Done || app.display.phase == AppPhase::Blocked ||
                         app.display.phase == AppPhase::Error;
    const bool enabled = settled && app.display.report_ready;
    ImGui::BeginDisabled(!enabled);
    const bool pressed = look::action_button(report_button_label);
    ImGui::EndDisabled();
    if (!enabled) {
        const bool running = app.display.phase == AppPhase::SettingUp || app.display.phase == AppPhase::Asking ||
                             app.display.phase == AppPhase::Searching;
        // A running phase gets the wait message; any other locked case gets the one about running
        // a search first, for example Done with report_ready still false.
        look::hover_text(running ? "Wait for the current search to finish." : "Run a search before reporting it.");
    }
    // A press counts only while the button is enabled.
    if (pressed && enabled) actions.open_report = true;
}

}  // namespace kavri::ui
