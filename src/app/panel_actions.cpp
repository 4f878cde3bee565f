/*
 * Carries out, once per frame after drawing, what the user asked for in the panel: each set flag
 * or present path in UiActions triggers one step, in a fixed order. Mail actions are handed to
 * apply_mail_actions last. Clearing resets the answer's state and returns the window to Idle,
 * showing the greeting when a search root is set and the no-folder text otherwise.
 */
#include "app/panel_actions.hpp"

#include "app/file_actions.hpp"
#include "app/mail_actions.hpp"

namespace kavri::app {

void clear_answer(App& app) {
    // Only a finished or blocked answer can be cleared; in any other phase the call does nothing,
    // so a search that is still running keeps its state.
    if (app.display.phase != AppPhase::Done && app.display.phase != AppPhase::Blocked) return;
    clear_results(app);
    app.display.result_previews.clear();
    app.request.last_asked.reset();
    app.display.hint.clear();
    app.display.error_detail.clear();
    app.request.mail_search_line.clear();
    app.display.app_results_for.clear();
    app.display.details_open = false;
    app.display.phase = AppPhase::Idle;
    app.display.status = std::string(app.settings.search_root ? greeting_text : no_folder_text);
    app.dialogs.focus_request = true;
}

void apply_panel_actions(App& app, const UiActions& ui) {
    if (ui.clear_results) clear_answer(app);
    if (ui.toggle_details) app.display.details_open = !app.display.details_open;
    if (ui.focus_request) app.dialogs.focus_request = true;
    // The retry button acts only in the Error phase; pressed in any other phase it is ignored.
    if (ui.retry_model_setup && app.display.phase == AppPhase::Error) start_model_setup(app, false);
    if (ui.pause_download) app.runtime.stop_flag->store(true);
    if (ui.show_access_intro) app.dialogs.show_access_intro = true;
    if (ui.reveal_result) reveal_result(app.settings.search_root, *ui.reveal_result);
    if (ui.reveal_path) reveal_in_finder(*ui.reveal_path);
    if (ui.drag_path) {
        if (!drag_out(app.settings.search_root, *ui.drag_path)) {
            app.display.notice.set(std::string(drag_failed_text), NoticeKind::DragFailed);
        } else if (app.display.notice.kind() == NoticeKind::DragFailed) {
            app.display.notice.clear();  // the tiles' sentence is about the last drag only
        }
    }
    apply_mail_actions(app, ui);
}

}  // namespace kavri::app
