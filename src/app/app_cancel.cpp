// Ending a request early: the user's cancel, an error sentence, and Escape's
// fold.
#include "app/app.hpp"

namespace kavri::app {

void cancel_request(App& app) {
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        request_events(app).cancelled(*id, std::nullopt);
    }
    app.request.pending_command.reset();
    app.display.phase = AppPhase::Idle;
    app.display.status = std::string(cancelled_text);
    app.dialogs.focus_request = true;
    clear_results(app);
}

void show_error(App& app, std::string text) {
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        request_events(app).error(*id, text);
    }
    app.request.retry.reset();
    app.request.meanings_request.reset();
    app.display.hint.clear();
    // Every answer still on its way belongs to a request that has ended.
    app.display.answers_to_drop += app.display.outstanding_answers;
    app.display.outstanding_answers = 0;
    app.display.phase = AppPhase::Error;
    app.display.status = std::move(text);
    app.window.attention = true;
}

bool fold_at_rest(float fold) { return fold <= 0.001f || fold >= 0.999f; }

void remember_position(App& app, const Viewport& viewport) {
    if (fold_at_rest(app.window.fold) && viewport.outer) app.window.anchor = viewport.outer->max();
}

void handle_escape(App& app, FrameEffects& effects, const Viewport& viewport) {
    if (app.display.phase == AppPhase::AwaitingApproval) cancel_request(app);
    if (!app.window.unfolded) return;
    remember_position(app, viewport);
    app.window.unfolded = false;
    app.window.last_activity = app.now();
    effects.repaint_now = true;
}

void clear_results(App& app) {
    previews::clear(app.runtime.preview);
    app.display.result_paths.clear();
    app.display.result_labels.clear();
    app.display.app_results.clear();
    app.display.mail_outcome.reset();
    // A failed drag is told above the tiles it was about.
    if (app.display.notice.kind() == NoticeKind::DragFailed) app.display.notice.clear();
}

}  // namespace kavri::app
