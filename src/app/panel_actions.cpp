#include "app/panel_actions.hpp"

#include "app/file_actions.hpp"
#include "app/mail_actions.hpp"

namespace kavri::app {

void clear_answer(App& app) {
    if (app.phase != AppPhase::Done && app.phase != AppPhase::Blocked) return;
    clear_results(app);
    app.result_previews.clear();
    app.last_asked.reset();
    app.hint.clear();
    app.error_detail.clear();
    app.mail_search_line.clear();
    app.app_results_for.clear();
    app.details_open = false;
    app.phase = AppPhase::Idle;
    app.status = std::string(app.search_root ? greeting_text : no_folder_text);
    app.focus_request = true;
}

void apply_panel_actions(App& app, const UiActions& ui) {
    if (ui.clear_results) clear_answer(app);
    if (ui.toggle_details) app.details_open = !app.details_open;
    if (ui.focus_request) app.focus_request = true;
    if (ui.retry_model_setup && app.phase == AppPhase::Error) start_model_setup(app, false);
    if (ui.pause_download) app.stop_flag->store(true);
    if (ui.show_access_intro) app.show_access_intro = true;
    if (ui.reveal_result) reveal_result(app.search_root, *ui.reveal_result);
    if (ui.reveal_path) reveal_in_finder(*ui.reveal_path);
    if (ui.drag_path && !drag_out(app.search_root, *ui.drag_path)) app.notice = std::string(drag_failed_text);
    apply_mail_actions(app, ui);
}

}  // namespace kavri::app
