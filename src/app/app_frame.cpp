// The App's per-frame update: the only place where the worker threads'
// results enter the App. Nothing here waits.
#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/app_actions.hpp"
#include "app/dialog_actions.hpp"
#include "app/outcome_wording.hpp"
#include "app/panel_actions.hpp"
#include "common/atomic_file.hpp"
#include "history/usage.hpp"

namespace kavri::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view status_up_to_date = "The model is up to date. Checking for a newer Kavri…";
constexpr std::string_view status_update_check_failed = "Could not check for a newer model. Checking for a newer Kavri…";
constexpr std::string_view shared_text = "Future searches will be shared.";
constexpr std::string_view local_text = "Automatic sharing is off. Unsent reports were deleted.";
constexpr std::string_view choice_failed_text = "Could not save your choice. Please try again.";

std::int64_t ms_between(Instant from, Instant to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

void handle_model_event(App& app, model_worker::ModelWorkerEvent event, FrameEffects& fx) {
    if (auto* status = std::get_if<model_worker::StatusEvent>(&event)) {
        if (status->status.phase != app.setup_phase) {
            append_ability_log(app, fmt::format("setup_phase={} elapsed_ms={}", fmt_setup_phase(status->status.phase),
                                                ms_between(app.request_started, app.now())));
            app.setup_phase = status->status.phase;
        }
        app.setup_status_at = app.now();
        if (status->status.value) app.setup_progress = status->status.value;
        app.status = status->status.text;
        app.attention = true;
    } else if (auto* failed = std::get_if<model_worker::FailedEvent>(&event)) {
        app.pending_updater_check = false;
        show_error(app, failed->text);
    } else if (auto* prepared = std::get_if<model_worker::PreparedEvent>(&event)) {
        record_milestone(app, "prepared");
        model_update::PreparedModel& model = prepared->prepared;
        UpgradeAnswer upgrade = app.services->upgrade_installed_copy();
        if (upgrade.kind != UpgradeAnswer::Kind::GoOn) {
            if (model.session) sidecar::close_session(*model.session);
            if (upgrade.kind == UpgradeAnswer::Kind::Failed) {
                app.pending_updater_check = false;
                show_error(app, upgrade.text);
            } else {
                // The installed copy takes over: leave through the normal close.
                app.quit_requested = true;
                app.stop_flag->store(true);
                fx.commands.push_back({.kind = WindowCommand::Kind::Close});
            }
            return;
        }
        app.services->updater_model_range(model.manifest.min_build, model.manifest.max_build);
        usage::set_shared_model_digest(app.journal->sharing, model.manifest.weights_sha256());
        app.model_info.model_dir = model.folder;
        app.model_info.active =
            model_locations::ActiveModel{model.manifest.model_id, model.manifest.weights_sha256()};
        if (model.session) {
            record_milestone(app, "reused_sidecar");
            install_sidecar_session(app, std::move(*model.session));
        } else {
            start_sidecar(app, model.folder);
        }
        if (std::exchange(app.pending_updater_check, false)) app.services->updater_check();
    } else if (auto* checkpoint = std::get_if<model_worker::CheckpointReadyEvent>(&event)) {
        record_milestone(app, "prepared");
        start_sidecar(app, checkpoint->model_dir);
    }
}

// A folder-access probe's answer rewords an empty outcome: the folder, or
// folders inside it, were closed to Kavri rather than empty.
void apply_access_probe(App& app) {
    if (!app.access_probe_rx) return;
    auto answer = app.access_probe_rx->try_recv();
    if (!answer) {
        // A probe thread that ended without a word leaves things as they are.
        if (answer.error() == RecvError::Disconnected) app.access_probe_rx.reset();
        return;
    }
    app.access_probe_rx.reset();
    const AccessProbeResult& probe = *answer;
    if (!probe.refused_names.empty() && app.phase == AppPhase::Done && app.result_paths.empty()) {
        if (app.status == no_documents_text || app.status == nothing_matched_text) {
            app.status = std::string(probe.folder_refused ? refused_folder_text : refused_some_text);
        } else if (app.status == incomplete_documents_text(0) && probe.folder_refused) {
            app.status = std::string(refused_folder_text);
        }
    }
    app.blocked_folders.assign(probe.refused_names.begin(), probe.refused_names.end());
    if (!probe.refused_names.empty() && !app.access_help_offered) {
        app.show_access_intro = true;
        app.access_help_offered = true;
        app.attention = true;
    }
}

void poll_update_check(App& app) {
    if (!app.update_check_rx) return;
    bool idle = app.phase == AppPhase::Idle || app.phase == AppPhase::Done || app.phase == AppPhase::Blocked ||
                app.phase == AppPhase::Error;
    if (!idle || app.running_search) return;
    auto answer = app.update_check_rx->try_recv();
    model_worker::UpdateCheckResult result;
    if (answer) {
        result = std::move(*answer);
    } else if (answer.error() == RecvError::Disconnected) {
        result = std::unexpected(std::string("update check stopped"));
    } else {
        return;
    }
    app.update_check_rx.reset();
    if (result && *result) {
        retry_model_setup(app);
    } else if (result) {
        app.status = std::string(status_up_to_date);
        app.services->updater_check();
    } else {
        append_ability_log(app, "model update check failed: " + result.error());
        app.status = std::string(status_update_check_failed);
        app.services->updater_check();
    }
    app.attention = true;
}

void drive_updater(App& app, const FrameInput& input) {
    bool busy = app.busy() || app.dialog_open();
    bool background_safe = false;
    bool typed_since_asked = app.last_asked ? app.request_text != *app.last_asked : !app.request_text.empty();
    if (!app.unfolded && app.now() - app.last_activity >= updater_idle_after && !typed_since_asked) {
        background_safe = !input.input_events && !input.pointer_over_window;
    }
    app.services->updater_background_safe(background_safe);
    app.services->updater_busy(busy);
    if (app.services->updater_shutdown()) {
        stop_running_search(app);
        if (app.sidecar) {
            sidecar::close_session(*app.sidecar);
            app.sidecar.reset();
        }
        app.services->updater_ready();
    }
}

// Another copy of the program asked this one to quit or to come forward.
void take_instance_requests(App& app, FrameEffects& fx) {
    if (!app.instance_requests) return;
    while (auto request = app.instance_requests->try_recv()) {
        if (*request == instance::Request::Quit) {
            request_quit(app, fx);
        } else {
            fx.commands.push_back({.kind = WindowCommand::Kind::Visible, .flag = true});
            fx.commands.push_back({.kind = WindowCommand::Kind::Focus});
            app.attention = true;
        }
    }
}

void place_window(App& app, const FrameInput& input, FrameEffects& fx, float dt_s) {
    // Linear, as the fold animation is: 0.48 s from one end to the other.
    float target = app.unfolded ? 1.0f : 0.0f;
    float step = fold_seconds > 0 ? static_cast<float>(dt_s / fold_seconds) : 1.0f;
    float fold = app.fold < target ? std::min(target, app.fold + step) : std::max(target, app.fold - step);

    const Viewport& vp = input.viewport;
    bool placed_before = app.window_placed;
    if (!app.window_placed) {
        fx.commands.push_back({.kind = WindowCommand::Kind::Visible, .flag = true});
        fx.commands.push_back({.kind = WindowCommand::Kind::Focus});
        fx.commands.push_back({.kind = WindowCommand::Kind::AlwaysOnTop, .flag = app.always_on_top});
        if (!app.anchor) {
            if (vp.monitor) {
                app.anchor = Point{std::max(vp.monitor->w - anchor_margin, min_fallback_anchor),
                                   std::max(vp.monitor->h - anchor_margin, min_fallback_anchor)};
            } else if (vp.outer) {
                app.anchor = vp.outer->max();
            }
        }
        app.window_placed = app.anchor.has_value();
    }
    Size want = (app.unfolded || fold > 0.001f) ? unfolded_size : folded_size;
    bool wrong_size = true;
    if (vp.inner) {
        float dw = vp.inner->size.w - want.w, dh = vp.inner->size.h - want.h;
        wrong_size = dw * dw + dh * dh > 1.0f;
    }
    if (wrong_size || !placed_before) {
        if (app.anchor) {
            fx.commands.push_back({.kind = WindowCommand::Kind::InnerSize, .size = want});
            fx.commands.push_back(
                {.kind = WindowCommand::Kind::OuterPosition, .point = {app.anchor->x - want.w, app.anchor->y - want.h}});
        }
    } else if (vp.outer) {
        // The user may have dragged the window: the corner follows it.
        app.anchor = vp.outer->max();
    }
    if (fold_at_rest(fold) && vp.outer) app.anchor = vp.outer->max();
    app.fold = fold;
}

}  // namespace

std::string_view fmt_setup_phase(model_update::SetupPhase phase) { return model_update::phase_name(phase); }

FrameEffects begin_frame(App& app, const FrameInput& input) {
    FrameEffects fx;
    Instant now = app.now();
    float dt_s = app.last_frame_at ? std::chrono::duration<float>(now - *app.last_frame_at).count() : 0.0f;
    app.last_frame_at = now;
    app.viewport = input.viewport;

    // Model worker messages, every one waiting.
    while (auto event = app.model_events.valid() ? app.model_events.try_recv()
                                                  : std::expected<model_worker::ModelWorkerEvent, RecvError>(
                                                        std::unexpected(RecvError::Empty))) {
        handle_model_event(app, std::move(*event), fx);
    }
    drain_sidecar_events(app);
    poll_search_results(app);
    take_instance_requests(app, fx);
    apply_access_probe(app);
    poll_update_check(app);
    drive_updater(app, input);

    if (app.reveal_pending && (app.phase != AppPhase::SettingUp || app.model_info.managed)) {
        fx.commands.push_back({.kind = WindowCommand::Kind::Visible, .flag = true});
        app.reveal_pending = false;
    }

    // Time-out: strictly more than 180 s asking or searching. It also stops
    // the search, which would otherwise run on unseen.
    if ((app.phase == AppPhase::Asking || app.phase == AppPhase::Searching) &&
        app.now() - app.request_started > request_timeout) {
        stop_running_search(app);
        show_error(app, std::string(tired_text));
    }

    if (app.attention) {
        if (!app.unfolded) {
            remember_position(app, input.viewport);
            app.unfolded = true;
            app.focus_request = true;
            fx.repaint_now = true;
        }
        app.attention = false;
        app.last_activity = app.now();
    }
    if (input.pointer_over_window || input.input_events) app.last_activity = app.now();

    bool typed_since_asked = !app.last_asked || app.request_text != *app.last_asked;
    if (app.unfolded && !app.dialog_open() && app.phase == AppPhase::Done && app.status != outlook_permission_text &&
        app.error_detail.empty() && !typed_since_asked && app.now() - app.last_activity > automatic_fold_after) {
        handle_escape(app, fx, input.viewport);
    }

    place_window(app, input, fx, dt_s);

    bool fast = app.phase == AppPhase::SettingUp || app.phase == AppPhase::Asking || app.phase == AppPhase::Searching;
    fx.repaint_after = fast ? 100ms : 300ms;

    // Shortcuts.
    if (!app.dialog_open()) {
        if (app.phase == AppPhase::AwaitingApproval) {
            if (input.escape) handle_escape(app, fx, input.viewport); else if (input.cmd_enter) {
                approve_command(app);
            }
        } else if (input.escape && app.unfolded) {
            if (app.phase == AppPhase::Searching) {
                cancel_running_search(app.running_search);  // its "cancelled" outcome arrives next
            } else {
                handle_escape(app, fx, input.viewport);
            }
        }
        if (input.cmd_o && !app.busy()) app.folder_dialog_wanted = true;
    }
    if (input.cmd_q) request_quit(app, fx);
    return fx;
}

void end_frame(App& app, const UiActions& ui, FrameEffects& fx) {
    if (ui.request_text) app.request_text = *ui.request_text;
    if (ui.chosen_folder) choose_search_folder(app, *ui.chosen_folder);
    if (ui.allow) approve_command(app);
    if (ui.dont && app.phase == AppPhase::AwaitingApproval) cancel_request(app);
    if (ui.cancel_search) cancel_running_search(app.running_search);
    if (ui.submit) submit_request(app);
    apply_panel_actions(app, ui);
    apply_app_actions(app, ui);
    update_app_suggestions(app);

    if (ui.pet_drag_started || ui.window_drag_started) fx.commands.push_back({.kind = WindowCommand::Kind::StartDrag});
    if (ui.open_settings && !app.dialog_open()) app.show_settings = true;
    if (ui.fold) handle_escape(app, fx, app.viewport);
    if (ui.quit) request_quit(app, fx);
    if (ui.pet_clicked) {
        bool stop_here = false;
        if (app.phase == AppPhase::AwaitingApproval && app.unfolded) {
            cancel_request(app);
            stop_here = !app.unfolded;
        }
        if (!stop_here) {
            app.unfolded = !app.unfolded;
            app.last_activity = app.now();
            if (app.unfolded) app.focus_request = true;
            fx.repaint_now = true;
        }
    }

    bool settings_changed = false;
    if (ui.include_ai_artefacts && *ui.include_ai_artefacts != app.include_ai_artefacts) {
        app.include_ai_artefacts = *ui.include_ai_artefacts;
        settings_changed = true;
    }
    if (ui.include_hidden_files && *ui.include_hidden_files != app.include_hidden_files) {
        app.include_hidden_files = *ui.include_hidden_files;
        settings_changed = true;
    }
    if (ui.screen_opacity && *ui.screen_opacity != app.screen_opacity) {
        app.screen_opacity = std::clamp(*ui.screen_opacity, 0.0f, 1.0f);
        settings_changed = true;
    }
    if (ui.always_on_top && *ui.always_on_top != app.always_on_top) {
        app.always_on_top = *ui.always_on_top;
        fx.commands.push_back({.kind = WindowCommand::Kind::AlwaysOnTop, .flag = app.always_on_top});
        settings_changed = true;
    }
    if (settings_changed) save_config(app);

    apply_dialog_actions(app, ui, fx);
    if (app.access_check_rx) fx.repaint_after = std::min(fx.repaint_after, std::chrono::milliseconds(100));

    if (ui.access_intro_closed && app.show_access_intro) {
        app.show_access_intro = false;
        (void)atomic_file::write_atomically(app.support_dir / access_intro_marker, "seen\n");
    }
    if (ui.settings_closed) app.show_settings = false;
    if (app.show_privacy_choice) {
        if (ui.privacy_not_now) {
            app.show_privacy_choice = false;
            app.submit_after_privacy_choice = false;
        } else if (ui.privacy_choice) {
            if (Status saved = usage::set_diagnostics_choice(app.journal->sharing, app.support_dir, *ui.privacy_choice);
                !saved) {
                app.notice = std::string(choice_failed_text);
            } else {
                app.show_privacy_choice = false;
                app.notice = std::string(*ui.privacy_choice ? shared_text : local_text);
                if (std::exchange(app.submit_after_privacy_choice, false)) submit_request(app);
            }
        }
    }

    if (!app.first_frame_done) {
        app.first_frame_done = true;
        record_milestone(app, "first_frame");
    }
}

void request_quit(App& app, FrameEffects& effects) {
    app.stop_flag->store(true);
    if (app.phase == AppPhase::AwaitingApproval) cancel_request(app);
    stop_running_search(app);
    app.quit_requested = true;
    effects.commands.push_back({.kind = WindowCommand::Kind::Close});
}

int pet_frame(const App& app, double input_time_s) {
    if ((app.fold > 0.001f && app.fold < 0.999f) || !app.unfolded) {
        return static_cast<int>(std::lround((1.0f - std::clamp(app.fold, 0.0f, 1.0f)) * 14.0f));
    }
    if (app.phase == AppPhase::SettingUp || app.phase == AppPhase::Asking || app.phase == AppPhase::Searching) {
        return static_cast<int>((ms_between(app.request_started, app.now()) / 100) % 10);
    }
    static constexpr int idle_steps[] = {0, 1, 2, 3, 4, 3, 2, 1};
    auto step = static_cast<std::int64_t>(input_time_s * 1000.0) / 300;
    return idle_steps[step % 8];
}

}  // namespace kavri::app
