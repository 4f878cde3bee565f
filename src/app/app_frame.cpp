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

// Both texts end by announcing the program check, because each of their paths in poll_update_check
// goes on to call updater_check.
constexpr std::string_view status_up_to_date = "The model is up to date. Checking for a newer Kavri…";
constexpr std::string_view status_update_check_failed = "Could not check for a newer model. Checking for a newer Kavri…";
constexpr std::string_view shared_text = "Future searches will be shared.";
constexpr std::string_view local_text = "Automatic sharing is off. Unsent reports were deleted.";
// Shown when set_diagnostics_choice fails; the choice dialog then stays open and any request
// waiting on it stays waiting.
constexpr std::string_view choice_failed_text = "Could not save your choice. Please try again.";

// duration_cast truncates toward zero, so 1,999 µs gives 1 ms; the result is negative when `to`
// precedes `from`.
std::int64_t ms_between(Instant from, Instant to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Handles one worker event by its variant type: status, failure, a prepared model, or a ready
// checkpoint. A prepared model is installed only after the installed-copy upgrade answers GoOn;
// any other answer closes the prepared session and either shows the error or quits.
void handle_model_event(App& app, model_worker::ModelWorkerEvent event, FrameEffects& fx) {
    if (auto* status = std::get_if<model_worker::StatusEvent>(&event)) {
        // Only a change of phase is logged, with the time since the request started, so repeated
        // status events for one phase add no log lines.
        if (status->status.phase != app.display.setup_phase) {
            append_ability_log(app, fmt::format("setup_phase={} elapsed_ms={}", fmt_setup_phase(status->status.phase),
                                                ms_between(app.window.request_started, app.now())));
            app.display.setup_phase = status->status.phase;
        }
        app.window.setup_status_at = app.now();
        // A status without a value keeps the previous progress, so the bar does not jump back.
        if (status->status.value) app.display.setup_progress = status->status.value;
        app.display.status = status->status.text;
        app.window.attention = true;
    } else if (auto* failed = std::get_if<model_worker::FailedEvent>(&event)) {
        // Clearing the pending check keeps the updater from starting after a failed setup.
        app.dialogs.pending_updater_check = false;
        show_error(app, failed->text);
    } else if (auto* prepared = std::get_if<model_worker::PreparedEvent>(&event)) {
        record_milestone(app, "prepared");
        model_update::PreparedModel& model = prepared->prepared;
        UpgradeAnswer upgrade = app.services->upgrade_installed_copy();
        if (upgrade.kind != UpgradeAnswer::Kind::GoOn) {
            // The session will not be installed, so it is closed here rather than left running.
            if (model.session) sidecar::close_session(*model.session);
            if (upgrade.kind == UpgradeAnswer::Kind::Failed) {
                app.dialogs.pending_updater_check = false;
                show_error(app, upgrade.text);
            } else {
                // The installed copy takes over: leave through the normal close.
                app.window.quit_requested = true;
                // The same stop signal request_quit sets, without cancelling a request or stopping
                // a search.
                app.runtime.stop_flag->store(true);
                fx.commands.push_back({.kind = WindowCommand::Kind::Close});
            }
            return;
        }
        app.services->updater_model_range(model.manifest.min_build, model.manifest.max_build);
        usage::set_shared_model_digest(app.runtime.journal->sharing, model.manifest.weights_sha256());
        app.runtime.model_info.model_dir = model.folder;
        app.runtime.model_info.active =
            model_locations::ActiveModel{model.manifest.model_id, model.manifest.weights_sha256()};
        // A session handed over with the model is reused; otherwise a new sidecar is started from
        // the model folder.
        if (model.session) {
            record_milestone(app, "reused_sidecar");
            install_sidecar_session(app, std::move(*model.session));
        } else {
            start_sidecar(app, model.folder);
        }
        // The exchange clears the flag, so a deferred updater check runs once, only after a
        // successful setup.
        if (std::exchange(app.dialogs.pending_updater_check, false)) app.services->updater_check();
    } else if (auto* checkpoint = std::get_if<model_worker::CheckpointReadyEvent>(&event)) {
        record_milestone(app, "prepared");
        start_sidecar(app, checkpoint->model_dir);
    }
}

// A folder-access probe's answer rewords an empty outcome: the folder, or
// folders inside it, were closed to Kavri rather than empty.
void apply_access_probe(App& app) {
    if (!app.runtime.access_probe_rx) return;
    auto answer = app.runtime.access_probe_rx->try_recv();
    if (!answer) {
        // A probe thread that ended without a word leaves things as they are.
        if (answer.error() == RecvError::Disconnected) app.runtime.access_probe_rx.reset();
        return;
    }
    // One probe gives one answer; the receiver is dropped so later frames skip this step.
    app.runtime.access_probe_rx.reset();
    const AccessProbeResult& probe = *answer;
    // The status is reworded only for a finished request that found no paths; a probe answering
    // after a new request has started leaves its status alone.
    if (!probe.refused_names.empty() && app.display.phase == AppPhase::Done && app.display.result_paths.empty()) {
        // Only these two empty-outcome texts become a refusal; any other status is kept as
        // written.
        if (app.display.status == no_documents_text || app.display.status == nothing_matched_text) {
            app.display.status = std::string(probe.folder_refused ? refused_folder_text : refused_some_text);
        } else if (app.display.status == incomplete_documents_text(0) && probe.folder_refused) {
            app.display.status = std::string(refused_folder_text);
        }
    }
    // Replaced even when the list is empty, so folders refused by an earlier probe do not linger.
    app.display.blocked_folders.assign(probe.refused_names.begin(), probe.refused_names.end());
    // The access explanation is offered once; access_help_offered stays set afterwards.
    if (!probe.refused_names.empty() && !app.dialogs.access_help_offered) {
        app.dialogs.show_access_intro = true;
        app.dialogs.access_help_offered = true;
        app.window.attention = true;
    }
}

// The answer is held back until the phase is at rest and no search runs, so it never overwrites
// the status of a live request. An empty queue is tried again next frame.
void poll_update_check(App& app) {
    if (!app.runtime.update_check_rx) return;
    bool idle = app.display.phase == AppPhase::Idle || app.display.phase == AppPhase::Done ||
                app.display.phase == AppPhase::Blocked || app.display.phase == AppPhase::Error;
    if (!idle || app.runtime.running_search) return;
    auto answer = app.runtime.update_check_rx->try_recv();
    model_worker::UpdateCheckResult result;
    if (answer) {
        result = std::move(*answer);
    } else if (answer.error() == RecvError::Disconnected) {
        // A check thread that ended without answering is handled as a failed check.
        result = std::unexpected(std::string("update check stopped"));
    } else {
        return;
    }
    app.runtime.update_check_rx.reset();
    // A result holding a value that tests true means a newer model exists, so setup runs again; a
    // false value means the model is current.
    if (result && *result) {
        retry_model_setup(app);
    } else if (result) {
        app.display.status = std::string(status_up_to_date);
        app.services->updater_check();
    } else {
        append_ability_log(app, "model update check failed: " + result.error());
        app.display.status = std::string(status_update_check_failed);
        app.services->updater_check();
    }
    // Raising attention unfolds the window so the new status is seen.
    app.window.attention = true;
}

// Tells the updater every frame whether the app is busy and whether updating in the background is
// acceptable. On shutdown the search stops and the sidecar closes before updater_ready is
// reported.
void drive_updater(App& app, const FrameInput& input) {
    bool busy = app.busy() || app.dialog_open();
    bool background_safe = false;
    // Before anything was asked, any non-empty text counts as typed; once asked, only text
    // differing from the last request does.
    bool typed_since_asked = app.request.last_asked ? app.display.request_text != *app.request.last_asked
                                                    : !app.display.request_text.empty();
    // Background work needs the window folded, idle for updater_idle_after, and no unsent text;
    // this frame must also have no input and no pointer over the window.
    if (!app.window.unfolded && app.now() - app.window.last_activity >= updater_idle_after && !typed_since_asked) {
        background_safe = !input.input_events && !input.pointer_over_window;
    }
    app.services->updater_background_safe(background_safe);
    app.services->updater_busy(busy);
    if (app.services->updater_shutdown()) {
        stop_running_search(app);
        if (app.runtime.sidecar) {
            sidecar::close_session(*app.runtime.sidecar);
            app.runtime.sidecar.reset();
        }
        app.services->updater_ready();
    }
}

// Another copy of the program asked this one to quit or to come forward.
void take_instance_requests(App& app, FrameEffects& fx) {
    if (!app.runtime.instance_requests) return;
    // Drains every queued request this frame; anything other than Quit brings the window forward.
    while (auto request = app.runtime.instance_requests->try_recv()) {
        if (*request == instance::Request::Quit) {
            request_quit(app, fx);
        } else {
            fx.commands.push_back({.kind = WindowCommand::Kind::Visible, .flag = true});
            fx.commands.push_back({.kind = WindowCommand::Kind::Focus});
            app.window.attention = true;
        }
    }
}

// Moves the fold toward its target and keeps the window's bottom-right corner on the anchor. With
// fold_seconds at 0.48 and a 16 ms frame, the step is about 0.033, so a full fold takes about 30
// frames.
void place_window(App& app, const FrameInput& input, FrameEffects& fx, float dt_s) {
    // Linear, as the fold animation is: 0.48 s from one end to the other.
    float target = app.window.unfolded ? 1.0f : 0.0f;
    float step = fold_seconds > 0 ? static_cast<float>(dt_s / fold_seconds) : 1.0f;
    float fold =
        app.window.fold < target ? std::min(target, app.window.fold + step) : std::max(target, app.window.fold - step);

    const Viewport& vp = input.viewport;
    bool placed_before = app.window.window_placed;
    // Show, focus and always-on-top are pushed every frame until an anchor exists, since
    // window_placed only becomes true with one.
    if (!app.window.window_placed) {
        fx.commands.push_back({.kind = WindowCommand::Kind::Visible, .flag = true});
        fx.commands.push_back({.kind = WindowCommand::Kind::Focus});
        fx.commands.push_back({.kind = WindowCommand::Kind::AlwaysOnTop, .flag = app.settings.always_on_top});
        if (!app.window.anchor) {
            if (vp.monitor) {
                // The fallback corner sits anchor_margin inside the monitor, never below
                // min_fallback_anchor on either axis.
                app.window.anchor = Point{std::max(vp.monitor->w - anchor_margin, min_fallback_anchor),
                                          std::max(vp.monitor->h - anchor_margin, min_fallback_anchor)};
            } else if (vp.outer) {
                app.window.anchor = vp.outer->max();
            }
        }
        app.window.window_placed = app.window.anchor.has_value();
    }
    // The unfolded size is kept while the fold is still animating, so the content is not clipped
    // mid-animation.
    Size want = (app.window.unfolded || fold > 0.001f) ? unfolded_size : folded_size;
    bool wrong_size = true;
    if (vp.inner) {
        float dw = vp.inner->size.w - want.w, dh = vp.inner->size.h - want.h;
        // A squared difference of 1 or less counts as the right size, so sub-pixel rounding causes
        // no resize; without an inner viewport the size is treated as wrong.
        wrong_size = dw * dw + dh * dh > 1.0f;
    }
    if (wrong_size || !placed_before) {
        if (app.window.anchor) {
            fx.commands.push_back({.kind = WindowCommand::Kind::InnerSize, .size = want});
            // The position is the anchor minus the size, which keeps the bottom-right corner
            // fixed.
            fx.commands.push_back({.kind = WindowCommand::Kind::OuterPosition,
                                   .point = {app.window.anchor->x - want.w, app.window.anchor->y - want.h}});
        }
    } else if (vp.outer) {
        // The user may have dragged the window: the corner follows it.
        app.window.anchor = vp.outer->max();
    }
    // At rest, the anchor follows the window's current corner.
    if (fold_at_rest(fold) && vp.outer) app.window.anchor = vp.outer->max();
    app.window.fold = fold;
}

// ---- the steps of a frame, in the order the frame takes them ----

// Every message the workers left since the last frame.
void take_worker_messages(App& app, const FrameInput& input, FrameEffects& fx) {
    // An invalid channel is treated as empty, which ends the loop; otherwise every waiting model
    // event is handled this frame.
    while (auto event = app.runtime.model_events.valid() ? app.runtime.model_events.try_recv()
                                                         : std::expected<model_worker::ModelWorkerEvent, RecvError>(
                                                               std::unexpected(RecvError::Empty))) {
        handle_model_event(app, std::move(*event), fx);
    }
    drain_sidecar_events(app);
    // Search results are taken before the update check, which waits while a search runs.
    poll_search_results(app);
    take_instance_requests(app, fx);
    apply_access_probe(app);
    poll_update_check(app);
    drive_updater(app, input);
}

// Time-out: strictly more than 180 s asking or searching. It also stops
// the search, which would otherwise run on unseen.
void end_overdue_request(App& app) {
    if ((app.display.phase == AppPhase::Asking || app.display.phase == AppPhase::Searching) &&
        app.now() - app.window.request_started > request_timeout) {
        // The search is stopped first so it does not run on after the request ends in an error.
        stop_running_search(app);
        show_error(app, std::string(tired_text));
    }
}

// Something wants the user's eye: the window unfolds. Any input counts as activity.
void note_attention(App& app, const FrameInput& input, FrameEffects& fx) {
    // Attention is consumed each frame; the position is remembered before unfolding, while the
    // fold is still at rest.
    if (app.window.attention) {
        if (!app.window.unfolded) {
            remember_position(app, input.viewport);
            app.window.unfolded = true;
            app.dialogs.focus_request = true;
            fx.repaint_now = true;
        }
        app.window.attention = false;
        app.window.last_activity = app.now();
    }
    if (input.pointer_over_window || input.input_events) app.window.last_activity = app.now();
}

// A finished answer left alone folds away, unless it asks the user to act.
void fold_when_left_alone(App& app, const FrameInput& input, FrameEffects& fx) {
    // Unlike in drive_updater, a request never asked counts as typed, so a window that has not
    // asked anything is never folded here.
    bool typed_since_asked = !app.request.last_asked || app.display.request_text != *app.request.last_asked;
    if (app.window.unfolded && !app.dialog_open() && app.display.phase == AppPhase::Done &&
        app.display.status.kind() != StatusKind::OutlookAccessRefused && app.display.error_detail.empty() &&
        !typed_since_asked && app.now() - app.window.last_activity > automatic_fold_after) {
        handle_escape(app, fx, input.viewport);
    }
}

void apply_shortcuts(App& app, const FrameInput& input, FrameEffects& fx) {
    // An open dialog blocks every shortcut except quit.
    if (!app.dialog_open()) {
        if (app.display.phase == AppPhase::AwaitingApproval) {
            // While a command awaits approval, Escape withdraws it (and folds), and Cmd+Enter
            // approves it.
            if (input.escape) handle_escape(app, fx, input.viewport); else if (input.cmd_enter) {
                approve_command(app);
            }
        } else if (input.escape && app.window.unfolded) {
            // Escape during a search only cancels it; the window stays unfolded for the cancelled
            // outcome.
            if (app.display.phase == AppPhase::Searching) {
                cancel_running_search(app.runtime.running_search);  // its "cancelled" outcome arrives next
            } else {
                handle_escape(app, fx, input.viewport);
            }
        }
        // The folder dialog is asked for only when nothing is busy.
        if (input.cmd_o && !app.busy()) app.dialogs.folder_dialog_wanted = true;
    }
    if (input.cmd_q) request_quit(app, fx);
}

// The request row, the result rows and the application tiles.
void apply_request_actions(App& app, const UiActions& ui) {
    // The text is taken first so submit and the suggestion update see this frame's typing.
    if (ui.request_text) app.display.request_text = *ui.request_text;
    if (ui.chosen_folder) choose_search_folder(app, *ui.chosen_folder);
    if (ui.allow) approve_command(app);
    if (ui.dont && app.display.phase == AppPhase::AwaitingApproval) cancel_request(app);
    if (ui.cancel_search) cancel_running_search(app.runtime.running_search);
    if (ui.submit) submit_request(app);
    apply_panel_actions(app, ui);
    apply_app_actions(app, ui);
    update_app_suggestions(app);
}

// The pet's click folds or unfolds; while a command awaits approval, it
// first withdraws the command, which may fold the window already.
void pet_clicked(App& app, FrameEffects& fx) {
    if (app.display.phase == AppPhase::AwaitingApproval && app.window.unfolded) {
        cancel_request(app);
        if (!app.window.unfolded) return;
    }
    app.window.unfolded = !app.window.unfolded;
    app.window.last_activity = app.now();
    if (app.window.unfolded) app.dialogs.focus_request = true;
    fx.repaint_now = true;
}

void apply_window_actions(App& app, const UiActions& ui, FrameEffects& fx) {
    if (ui.pet_drag_started || ui.window_drag_started) fx.commands.push_back({.kind = WindowCommand::Kind::StartDrag});
    if (ui.open_settings && !app.dialog_open()) app.dialogs.show_settings = true;
    // Uses the viewport stored by begin_frame for this frame.
    if (ui.fold) handle_escape(app, fx, app.window.viewport);
    if (ui.quit) request_quit(app, fx);
    if (ui.pet_clicked) pet_clicked(app, fx);
}

// Settings' switches: each change is kept, and config.json written once.
void apply_setting_switches(App& app, const UiActions& ui, FrameEffects& fx) {
    bool settings_changed = false;
    if (ui.include_ai_artefacts && *ui.include_ai_artefacts != app.settings.include_ai_artefacts) {
        app.settings.include_ai_artefacts = *ui.include_ai_artefacts;
        settings_changed = true;
    }
    if (ui.include_hidden_files && *ui.include_hidden_files != app.settings.include_hidden_files) {
        app.settings.include_hidden_files = *ui.include_hidden_files;
        settings_changed = true;
    }
    if (ui.screen_opacity && *ui.screen_opacity != app.settings.screen_opacity) {
        // Stored clamped: 1.3 becomes 1.0.
        app.settings.screen_opacity = std::clamp(*ui.screen_opacity, 0.0f, 1.0f);
        settings_changed = true;
    }
    if (ui.always_on_top && *ui.always_on_top != app.settings.always_on_top) {
        app.settings.always_on_top = *ui.always_on_top;
        // The window gets the new always-on-top flag this frame, not at the next start.
        fx.commands.push_back({.kind = WindowCommand::Kind::AlwaysOnTop, .flag = app.settings.always_on_top});
        settings_changed = true;
    }
    if (settings_changed) save_config(app);
}

// The sharing choice's answer: stored, then the request that waited for it goes.
void apply_privacy_choice(App& app, const UiActions& ui) {
    if (!app.dialogs.show_privacy_choice) return;
    // Not now also drops the request that waited for the choice.
    if (ui.privacy_not_now) {
        app.dialogs.show_privacy_choice = false;
        app.dialogs.submit_after_privacy_choice = false;
    } else if (ui.privacy_choice) {
        Status saved =
            usage::set_diagnostics_choice(app.runtime.journal->sharing, app.runtime.support_dir, *ui.privacy_choice);
        // The shown choice is re-read even when saving failed.
        refresh_sharing_choice(app);
        if (!saved) {
            app.display.notice = std::string(choice_failed_text);
        } else {
            app.dialogs.show_privacy_choice = false;
            app.display.notice = std::string(*ui.privacy_choice ? shared_text : local_text);
            // The exchange clears the flag so the waiting request is submitted once.
            if (std::exchange(app.dialogs.submit_after_privacy_choice, false)) submit_request(app);
        }
    }
}

}  // namespace

std::string_view fmt_setup_phase(model_update::SetupPhase phase) { return model_update::phase_name(phase); }

// Runs before the UI is drawn: worker messages first, then the time-out, attention and folding,
// with window placement after those decisions so it uses this frame's fold state. The first frame
// gets dt 0, so the fold does not jump.
FrameEffects begin_frame(App& app, const FrameInput& input) {
    FrameEffects fx;
    Instant now = app.now();
    float dt_s =
        app.window.last_frame_at ? std::chrono::duration<float>(now - *app.window.last_frame_at).count() : 0.0f;
    app.window.last_frame_at = now;
    app.window.viewport = input.viewport;

    take_worker_messages(app, input, fx);
    // The window stays hidden while setup runs for an unmanaged model, then is shown once.
    if (app.window.reveal_pending && (app.display.phase != AppPhase::SettingUp || app.runtime.model_info.managed)) {
        fx.commands.push_back({.kind = WindowCommand::Kind::Visible, .flag = true});
        app.window.reveal_pending = false;
    }
    end_overdue_request(app);
    note_attention(app, input, fx);
    fold_when_left_alone(app, input, fx);
    place_window(app, input, fx, dt_s);

    // Setup, asking and searching repaint every 100 ms for their animations; other phases every
    // 300 ms.
    bool fast = app.display.phase == AppPhase::SettingUp || app.display.phase == AppPhase::Asking ||
                app.display.phase == AppPhase::Searching;
    fx.repaint_after = fast ? 100ms : 300ms;
    apply_shortcuts(app, input, fx);
    return fx;
}

// Applies what the user did in the drawn frame, after the UI has produced its actions.
void end_frame(App& app, const UiActions& ui, FrameEffects& fx) {
    apply_request_actions(app, ui);
    apply_window_actions(app, ui, fx);
    apply_setting_switches(app, ui, fx);

    apply_dialog_actions(app, ui, fx);
    // A pending access check keeps repaints at 100 ms or faster so its answer shows promptly.
    if (app.runtime.access_check_rx) fx.repaint_after = std::min(fx.repaint_after, std::chrono::milliseconds(100));

    if (ui.access_intro_closed && app.dialogs.show_access_intro) {
        app.dialogs.show_access_intro = false;
        (void)atomic_file::write_atomically(app.runtime.support_dir / access_intro_marker, "seen\n");
    }
    if (ui.settings_closed) app.dialogs.show_settings = false;
    apply_privacy_choice(app, ui);

    // The first_frame milestone is recorded once per run.
    if (!app.window.first_frame_done) {
        app.window.first_frame_done = true;
        record_milestone(app, "first_frame");
    }
}

void request_quit(App& app, FrameEffects& effects) {
    // The stop flag is set first; a command awaiting approval is withdrawn so its cancellation is
    // logged before closing.
    app.runtime.stop_flag->store(true);
    if (app.display.phase == AppPhase::AwaitingApproval) cancel_request(app);
    stop_running_search(app);
    app.window.quit_requested = true;
    effects.commands.push_back({.kind = WindowCommand::Kind::Close});
}

// Picks the pet's frame. Folded or mid-fold: round((1 − fold) × 14), so fold 0 gives 14 and fold
// 0.5 gives 7. Busy: one of 10 frames per 100 ms since the request began, so 1,234 ms gives 2.
int pet_frame(const App& app, double input_time_s) {
    if ((app.window.fold > 0.001f && app.window.fold < 0.999f) || !app.window.unfolded) {
        return static_cast<int>(std::lround((1.0f - std::clamp(app.window.fold, 0.0f, 1.0f)) * 14.0f));
    }
    if (app.display.phase == AppPhase::SettingUp || app.display.phase == AppPhase::Asking ||
        app.display.phase == AppPhase::Searching) {
        return static_cast<int>((ms_between(app.window.request_started, app.now()) / 100) % 10);
    }
    // Idle frames rise and fall, 300 ms each: at 2.0 s, 2000 / 300 = 6, giving frame 2.
    static constexpr int idle_steps[] = {0, 1, 2, 3, 4, 3, 2, 1};
    auto step = static_cast<std::int64_t>(input_time_s * 1000.0) / 300;
    return idle_steps[step % 8];
}

}  // namespace kavri::app
