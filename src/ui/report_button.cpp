#include "ui/report_button.hpp"

#include "history/usage.hpp"
#include "ui/panel_look.hpp"

namespace kavri::ui {

using app::AppPhase;

bool report_button_shown(const app::App& app) { return !app.mail_request && !app.mail_words; }

void report_search_button(const app::App& app, app::UiActions& actions) {
    const bool settled = app.phase == AppPhase::Idle || app.phase == AppPhase::AwaitingApproval ||
                         app.phase == AppPhase::Done || app.phase == AppPhase::Blocked || app.phase == AppPhase::Error;
    const bool enabled = settled && app.journal && usage::report_preview(app.journal->sharing).has_value();
    ImGui::BeginDisabled(!enabled);
    const bool pressed = look::action_button(report_button_label);
    ImGui::EndDisabled();
    if (!enabled) {
        const bool running =
            app.phase == AppPhase::SettingUp || app.phase == AppPhase::Asking || app.phase == AppPhase::Searching;
        look::hover_text(running ? "Wait for the current search to finish." : "Run a search before reporting it.");
    }
    if (pressed && enabled) actions.open_report = true;
}

}  // namespace kavri::ui
