// The App's side of the model sidecar: starting one (or taking over the one
// the setup started), and once a frame acting on what it said: loading and
// thinking statuses, the identity checks and model-ready.json when it is
// ready, and each answer handed to the request flow. The two answer counters
// make sure an answer that arrives after its request ended is dropped, not
// taken for the answer to the next one.
#include <thread>

#include "app/app.hpp"
#include "common/atomic_file.hpp"
#include "history/usage.hpp"
#include "model/model_worker.hpp"
#include "model/planner_identity.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

// How an optional value reads in the log lines: None, Some("text"), Some(3.0).
std::string debug_form(const std::optional<std::string>& value) {
    // Reads as None when empty; otherwise history::debug_quoted quotes the text and the result is
    // wrapped in Some(...).
    return value ? "Some(" + history::debug_quoted(*value) + ")" : "None";
}
// The double form follows the same None or Some(...) pattern as the string form.
std::string debug_form(const std::optional<double>& value) {
    if (!value) return "None";
    std::string number = fmt::format("{}", *value);
    // fmt prints 3.0 as "3", so ".0" is appended to give Some(3.0). Text such as "2.5", "1e+20",
    // "nan" or "inf" already holds one of these characters and is left as printed.
    if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
    return "Some(" + number + ")";
}

// Built afresh on every call from the expected weights hash in model_info and the configured
// document contract. An error result means no identity could be built, and each caller shows that
// error.
Result<planner_identity::PlannerIdentity> current_identity(const App& app) {
    return planner_identity::planner_identity_with(planner_identity::expected_weights_sha256(app.runtime.model_info),
                                                   app.settings.environment.model.document_contract);
}

// Goes through debug_form, so a contract or hash that the event did not carry is logged as None.
void log_identity_mismatch(App& app, const sidecar::Event& event) {
    append_ability_log(app, fmt::format("planner_identity_mismatch contract={} context_sha256={}",
                                        debug_form(event.document_contract), debug_form(event.context_sha256)));
}

// The answers that end the request they belong to.
bool answer_ending(std::string_view reason) {
    // Matching is by prefix, so "gen_failed" followed by any detail still counts. Any other reason
    // leaves the pending-answer counters untouched.
    for (std::string_view prefix : {"gen_failed", "empty_query", "not_ready", "document_contract_mismatch"}) {
        if (reason.starts_with(prefix)) return true;
    }
    return false;
}

// Backend and dtype become JSON null when the event lacks them. The historical flag is true only
// when the contract name is exactly "v1". The atomic write's result is discarded, so a failed
// write does not stop the ready path.
void write_model_ready(App& app, const sidecar::Event& event, const planner_identity::PlannerIdentity& identity) {
    Json record{
        {"assistance", std::string(planner_identity::assistance_name(identity.assistance))},
        {"backend", event.backend ? Json(*event.backend) : Json(nullptr)},
        {"bundled", app.runtime.model_info.managed},
        {"context_path", std::string(identity.document.context_path)},
        {"context_sha256", std::string(identity.document.context_sha256)},
        {"document_contract", std::string(identity.document.name)},
        {"document_search", document_search_enabled(app)},
        {"dtype", event.dtype ? Json(*event.dtype) : Json(nullptr)},
        {"historical_evaluation_applies", false},
        {"historical_p1_context_selected", identity.document.name == "v1"},
        {"model", planner_identity::active_model_name(app.runtime.model_info)},
        {"model_sha256", planner_identity::expected_weights_sha256(app.runtime.model_info)},
        {"ready_at", history::timestamp_now(app.services->clock())},
        {"version", std::string(usage::app_version)},
    };
    (void)atomic_file::write_atomically(app.runtime.support_dir / "model-ready.json", model_ready_text(record));
}

// Three checks run in order: building the identity, matching the event to the document contract,
// then the weights pin. Any failure logs, shows the error and returns before model-ready.json is
// written or any capability flag is set.
void on_ready(App& app, const sidecar::Event& event) {
    auto identity = current_identity(app);
    if (!identity) {
        log_identity_mismatch(app, event);
        show_error(app, identity.error());
        return;
    }
    if (Status same = planner_identity::check_event_identity(identity->document, event); !same) {
        log_identity_mismatch(app, event);
        show_error(app, std::string(reload_text));
        return;
    }
    // The pin check is given the bundled flag and the expected weights hash; on failure only the
    // hash the event reported is logged.
    if (Status pinned = planner_identity::check_weights_pin(
            event, app.runtime.model_info.managed, planner_identity::expected_weights_sha256(app.runtime.model_info));
        !pinned) {
        append_ability_log(app, "weights_pin_mismatch reported=" + debug_form(event.weights_sha256));
        show_error(app, pinned.error());
        return;
    }
    write_model_ready(app, event, *identity);
    // Capabilities are taken only after every check has passed. Meanings stays false when the
    // event omits the field.
    app.runtime.meanings_available = event.meanings.value_or(false);
    // Corrections is on for any non-zero assistance value, while merivant_corrections needs
    // exactly 2.
    app.runtime.corrections = identity->assistance != 0;
    app.runtime.merivant_corrections = identity->assistance == 2;
    app.runtime.mail_available = identity->mail.has_value();
    // "ready" is recorded first, then std::exchange empties the list, so the startup_ms line is
    // written once per start. For example, sidecar=120 and ready=3400 log as "startup_ms
    // sidecar=120 ready=3400 load_s=...".
    if (!app.display.milestones.empty()) {
        record_milestone(app, "ready");
        std::string list;
        for (const StartupMilestone& m : std::exchange(app.display.milestones, {})) {
            if (!list.empty()) list += ' ';
            list += fmt::format("{}={}", m.name, m.ms);
        }
        append_ability_log(app, fmt::format("startup_ms {} load_s={}", list, debug_form(event.load_s)));
    }
    app.display.setup_phase.reset();
    app.display.phase = AppPhase::Idle;
    app.display.folder_chosen = app.settings.search_root.has_value();
    // The status is the greeting only when a search folder is set; otherwise it asks for one.
    app.display.status = std::string(app.display.folder_chosen ? greeting_text : no_folder_text);
    app.window.attention = true;
}

void on_gen_done(App& app, const sidecar::Event& event) {
    // A late answer is dropped here, before any identity check could raise an error for a request
    // that has already ended.
    if (!take_pending_answer(app)) return;
    auto identity = current_identity(app);
    Status checked;
    if (!identity) {
        checked = std::unexpected(identity.error());
    } else if (app.request.mail_request && !identity->mail) {
        checked = std::unexpected(std::string("This model cannot search Outlook mail."));
    } else {
        // A mail request is checked against the mail contract, any other against the document
        // contract. The weights pin is checked only once the contract matches.
        const planner_identity::Contract& expected = app.request.mail_request ? *identity->mail : identity->document;
        checked = planner_identity::check_event_identity(expected, event);
        if (checked) {
            checked =
                planner_identity::check_weights_pin(event, app.runtime.model_info.managed,
                                                    planner_identity::expected_weights_sha256(app.runtime.model_info));
        }
    }
    if (!checked) {
        log_identity_mismatch(app, event);
        show_error(app, checked.error());
        return;
    }
    if (app.request.meanings_request) {
        // The meanings text is used only when the event's context hash equals the expected
        // constant and text is present; otherwise the handler gets an empty string.
        bool trusted = event.meanings_context_sha256 == planner_identity::MEANINGS_CONTEXT_SHA256 && event.text;
        handle_meanings_answer(app, trusted ? *event.text : std::string(), event.ms);
        return;
    }
    // A gen_done without text is passed on as an empty answer.
    handle_assistant_response(app, event.text.value_or(""), event.ms);
}

void on_error(App& app, const sidecar::Event& event) {
    // Only an ending error consumes a pending answer. If that answer was owed to an already-ended
    // request, the whole error is ignored.
    bool ending = event.reason && answer_ending(*event.reason);
    if (ending && !take_pending_answer(app)) return;
    if (ending && app.request.meanings_request) {
        handle_meanings_answer(app, std::string(), std::nullopt);
        return;
    }
    // A re-ask in progress is taken either way; only an ending answer uses it.
    if (std::optional<RetryContext> retry = std::exchange(app.request.retry, std::nullopt); retry && ending) {
        append_ability_log(app, "format_word_retry_failed " + debug_form(event.reason));
        drive(app, route_reask_answer(route_facts(app), std::string(), std::nullopt, *retry));
        return;
    }
    // When the event gives no reason, the generic unavailable text is shown.
    show_error(app, event.reason ? *event.reason : std::string(model_unavailable_text));
}

// Any other event name is ignored.
void handle_event(App& app, const sidecar::Event& event) {
    if (event.ev == "loading") {
        app.display.phase = AppPhase::SettingUp;
        app.display.status = std::string(loading_text);
    } else if (event.ev == "gen_start") {
        // Shown only while an answer is expected, so a generation for a dropped request does not
        // switch the window to thinking.
        if (app.display.outstanding_answers > 0) {
            app.display.phase = AppPhase::Asking;
            app.display.status = std::string(thinking_text);
        }
    } else if (event.ev == "ready") {
        on_ready(app, event);
    } else if (event.ev == "gen_done") {
        on_gen_done(app, event);
    } else if (event.ev == "error") {
        on_error(app, event);
    }
}

}  // namespace

// Two-space indented JSON.
std::string model_ready_text(const Json& record) { return record.dump(2); }

// Each failure after the spawn closes the new session before showing the error. Only a session
// that accepted the load message is installed.
void start_sidecar(App& app, const fs::path& model_dir) {
    auto session = app.services->spawn_sidecar(app.runtime.model_info);
    if (!session) {
        show_error(app, session.error());
        return;
    }
    record_milestone(app, "sidecar");
    auto identity = current_identity(app);
    if (!identity) {
        sidecar::close_session(*session);
        show_error(app, identity.error());
        return;
    }
    std::optional<std::string> mail;
    // The mail contract name is sent only when the identity has one; otherwise none is sent.
    if (identity->mail) mail = std::string(identity->mail->name);
    if (Status sent =
            sidecar::send_load(*session, model_dir, identity->document.name, mail, document_search_enabled(app));
        !sent) {
        sidecar::close_session(*session);
        show_error(app, sent.error());
        return;
    }
    install_sidecar_session(app, std::move(*session));
    app.display.phase = AppPhase::SettingUp;
    app.display.status = std::string(loading_text);
}

// Both counters and every pending request are cleared, because answers owed by the old session are
// not counted against the new one. Any previous session is closed before it is replaced.
void install_sidecar_session(App& app, sidecar::SidecarSession session) {
    app.display.outstanding_answers = 0;
    app.display.answers_to_drop = 0;
    app.request.pending_command.reset();
    app.request.retry.reset();
    app.request.meanings_request.reset();
    if (app.runtime.sidecar) sidecar::close_session(*app.runtime.sidecar);
    app.runtime.sidecar = std::move(session);
}

// Drops are served before outstanding answers. With answers_to_drop=1 and outstanding_answers=1,
// the first answer is dropped and the second is taken. The outstanding count never goes below
// zero.
bool take_pending_answer(App& app) {
    if (app.display.answers_to_drop > 0) {
        --app.display.answers_to_drop;
        append_ability_log(app, "late model answer dropped");
        return false;
    }
    if (app.display.outstanding_answers > 0) --app.display.outstanding_answers;
    return true;
}

// A held event is handled first, ahead of whatever the channel has queued. All available events
// are gathered before any is handled, and they are then handled in that order.
void drain_sidecar_events(App& app) {
    if (!app.runtime.sidecar) return;
    std::vector<sidecar::Event> events;
    if (app.runtime.sidecar->held_event)
        events.push_back(*std::exchange(app.runtime.sidecar->held_event, std::nullopt));
    while (auto event = app.runtime.sidecar->events.try_recv()) events.push_back(std::move(*event));
    for (const sidecar::Event& event : events) handle_event(app, event);
}

void start_model_setup(App& app, bool use_previous) {
    // Refused while busy: the status says so and nothing is reset.
    if (app.busy()) {
        app.display.status = "Finish or cancel the current search before updating the model.";
        return;
    }
    // A fresh channel and stop flag: an earlier worker's messages are no
    // longer read, and its flag no longer pauses the new run.
    auto [tx, rx] = make_channel<model_worker::ModelWorkerEvent>();
    app.runtime.model_events = std::move(rx);
    app.runtime.stop_flag = std::make_shared<std::atomic<bool>>(false);
    app.display.phase = AppPhase::SettingUp;
    app.window.request_started = app.window.setup_status_at = app.now();
    app.display.setup_phase = model_update::SetupPhase::Checking;
    app.display.setup_progress.reset();
    // The old sidecar is closed and cleared, since setup will produce the model anew.
    if (app.runtime.sidecar) {
        sidecar::close_session(*app.runtime.sidecar);
        app.runtime.sidecar.reset();
    }
    app.display.status = "Preparing Kavri’s model…";
    app.services->start_setup_thread(app.tasks, std::move(tx), app.runtime.model_info, use_previous,
                                     app.runtime.stop_flag, app.runtime.support_dir);
}

// If the setup did not start, for example because the App was busy, the phase is not SettingUp,
// and the updater check runs at once instead of waiting.
void retry_model_setup(App& app) {
    app.dialogs.pending_updater_check = true;
    start_model_setup(app, false);
    if (app.display.phase != AppPhase::SettingUp) {
        app.dialogs.pending_updater_check = false;
        app.services->updater_check();
    }
}

void Services::start_setup_thread(tasks::Tasks& tasks, Sender<model_worker::ModelWorkerEvent> tx,
                                  const model_locations::ModelInfo& info, bool use_previous,
                                  std::shared_ptr<std::atomic<bool>> stop, const fs::path& support_dir) {
    // Captures are by value or move, so the task keeps no reference into the App. The stop
    // callback turns a stop request on the task's token into the atomic flag that the setup thread
    // polls.
    Status started = tasks.start("model setup", [tx = std::move(tx), info, use_previous, stop = std::move(stop),
                                                 env = model_update::default_setup_env(support_dir, environment.model,
                                                                                       environment.api_base)](
                                                    std::stop_token token) {
        std::stop_callback pause(token, [&stop] { stop->store(true); });
        model_worker::run_model_setup_thread(tx, env, info, use_previous, *stop);
    });
    // "tasks_stopped" means the holder is closing and nothing is started; any other failure ends
    // the process.
    if (!started && started.error() != "tasks_stopped") {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace kavri::app
