// Ending a request early: the user's cancel, an error sentence, and Escape's
// fold.
#include "app/app.hpp"

namespace kavri::app {

void cancel_request(App& app) {
    if (std::optional<std::string> id = std::exchange(app.request_id, std::nullopt)) {
        append_event(app, Json{{"event", "cancelled"}, {"id", *id}, {"ts", history::timestamp_now(app.services->clock())}});
    }
    app.pending_command.reset();
    app.phase = AppPhase::Idle;
    app.status = std::string(cancelled_text);
    app.focus_request = true;
    clear_results(app);
}

void show_error(App& app, std::string text) {
    if (std::optional<std::string> id = std::exchange(app.request_id, std::nullopt)) {
        append_event(app, Json{{"event", "error"},
                               {"id", *id},
                               {"ts", history::timestamp_now(app.services->clock())},
                               {"message", text}});
    }
    app.retry.reset();
    app.meanings_request.reset();
    app.hint.clear();
    // Every answer still on its way belongs to a request that has ended.
    app.answers_to_drop += app.outstanding_answers;
    app.outstanding_answers = 0;
    app.phase = AppPhase::Error;
    app.status = std::move(text);
    app.attention = true;
}

bool fold_at_rest(float fold) { return fold <= 0.001f || fold >= 0.999f; }

void remember_position(App& app, const Viewport& viewport) {
    if (fold_at_rest(app.fold) && viewport.outer) app.anchor = viewport.outer->max();
}

void handle_escape(App& app, FrameEffects& effects, const Viewport& viewport) {
    if (app.phase == AppPhase::AwaitingApproval) cancel_request(app);
    if (!app.unfolded) return;
    remember_position(app, viewport);
    app.unfolded = false;
    app.last_activity = app.now();
    effects.repaint_now = true;
}

void clear_results(App& app) {
    ++app.preview_generation;
    app.result_paths.clear();
    app.result_labels.clear();
    app.app_results.clear();
    app.mail_outcome.reset();
}

}  // namespace kavri::app
