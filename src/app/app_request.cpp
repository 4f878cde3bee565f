// The request road: a typed request leaves for the model as one gen line,
// and the model's one-line answer comes back here to be refused, run as a
// document plan, or checked as a command and run (at once, or after the
// user's Allow).
#include "app/app.hpp"
#include "exec/policy.hpp"
#include "history/usage.hpp"
#include "model/planner_identity.hpp"
#include "plan/document_plan.hpp"
#include "words/rewrite.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

std::string ts(const App& app) { return history::timestamp_now(app.services->clock()); }

std::int64_t ms_since(const App& app, Instant since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(app.now() - since).count();
}

bool idle_phase(AppPhase phase) {
    return phase == AppPhase::Idle || phase == AppPhase::Done || phase == AppPhase::Blocked ||
           phase == AppPhase::Error;
}

bool usable_folder(const App& app) {
    std::error_code ec;
    return app.search_root && fs::is_directory(*app.search_root, ec);
}

void write_user_query(App& app, const std::string& id) {
    std::string digest = planner_identity::expected_weights_sha256(app.model_info);
    auto identity = planner_identity::planner_identity(digest);
    append_event(app, Json{
                          {"event", "user_query"},
                          {"id", id},
                          {"ts", ts(app)},
                          {"text", app.request_text},
                          {"root", app.search_root ? Json(app.search_root->string()) : Json(nullptr)},
                          {"model_sha256", digest},
                          {"document_search", planner_identity::document_search_enabled()},
                          {"document_contract", identity ? Json(std::string(identity->document.name)) : Json(nullptr)},
                          {"app_version", std::string(usage::app_version)},
                          {"exclude_ai_artefacts", !app.include_ai_artefacts},
                          {"exclude_hidden_files", !app.include_hidden_files},
                      });
}

// Closes a request that searched nothing, with a sentence for the user.
void record_result(App& app, std::string status) {
    if (std::optional<std::string> id = std::exchange(app.request_id, std::nullopt)) {
        append_event(app, Json{{"event", "result"},
                               {"id", *id},
                               {"ts", ts(app)},
                               {"executed", false},
                               {"n", 0},
                               {"source", app.mail_request ? "outlook" : "files"}});
    }
    app.pending_command.reset();
    clear_results(app);
    app.phase = AppPhase::Done;
    app.status = std::move(status);
    app.attention = true;
    app.focus_request = true;
}

// A line the model wrote for the file side: a refusal, a document plan or a
// command, which then runs at once or waits for the user's Allow.
void interpret_file_answer(App& app, const std::string& answer, std::optional<std::uint64_t> gen_ms) {
    std::string line = usage::trim_white_space(answer);
    policy::UnsupportedAnswer refusal = policy::parse_unsupported(line);
    if (refusal.kind == policy::UnsupportedAnswer::Kind::Known) {
        record_result(app, policy::refusal_text(refusal.text, app.last_asked.value_or("")));
        return;
    }
    app.pending_command = line;
    app.pending_gen_ms = gen_ms;
    app.shown_command = line;
    if (document_plan::is_document_command(line)) {
        start_search(app);
        return;
    }
    std::optional<std::string> approval = policy::approval_needed(line);
    if (!approval) {
        append_ability_log(app, "auto-approved validated read-only search");
        start_search(app);
    } else if (approval->starts_with("manual_approval:")) {
        app.phase = AppPhase::AwaitingApproval;
        app.status = std::string(approval_text);
        app.approval_focus_done = false;
        app.allow_at = app.now() + allow_delay;
        app.attention = true;
    } else {
        // The runner refuses it and says why; the outcome carries the reason.
        start_search(app);
    }
}

}  // namespace

void submit_request(App& app) {
    std::string request = usage::trim_white_space(app.request_text);
    if (request.empty()) {
        app.status = std::string(empty_request_text);
        return;
    }
    // Mail and applications are not searched on this system yet, so every
    // request is a file request.
    if (!usable_folder(app)) {
        if (!idle_phase(app.phase)) return;
        clear_results(app);
        app.hint.clear();
        app.error_detail.clear();
        app.app_results_for = app.request_text;
        app.phase = AppPhase::Done;
        app.status = std::string(choose_folder_text);
        app.focus_request = true;
        return;
    }
    if (!idle_phase(app.phase)) return;
    if (usage::read_diagnostics_choice(app.support_dir) == usage::DiagnosticsChoice::Unset) {
        app.show_privacy_choice = true;
        app.submit_after_privacy_choice = true;
        return;
    }
    if (!app.sidecar || !sidecar::session_alive(*app.sidecar)) {
        show_error(app, std::string(dozed_off_text));
        return;
    }
    std::string id = history::new_request_id(app.services->clock());
    usage::begin_shared_request(app.journal->sharing, app.support_dir, id);
    write_user_query(app, id);

    app.request_id = id;
    app.request_include_ai_artefacts = app.include_ai_artefacts;
    app.request_include_hidden_files = app.include_hidden_files;
    app.last_asked = app.request_text;
    app.mail_request = false;
    app.retry_pending = false;
    app.raw_answer.reset();
    app.hint.clear();
    app.blocked_folders.clear();
    app.error_detail.clear();

    bool document_search = planner_identity::document_search_enabled();
    std::string prompt = app.request_text;
    if (!document_search) {
        rewrite::RequestConstraints constraints = rewrite::derive_constraints(app.request_text);
        append_ability_log(app, fmt::format("ASK {} SENT {}", app.request_text, constraints.sent));
        prompt = constraints.sent;
    }
    app.app_results_for = app.request_text;
    app.phase = AppPhase::Asking;
    app.status = std::string(asking_text);
    app.request_started = app.now();

    usage::observe_event_for_sharing(
        app.journal->sharing, app.support_dir,
        Json{{"event", "model_prompt"}, {"id", id}, {"text", prompt}, {"ts", ts(app)}});
    if (Status sent = sidecar::send_gen(*app.sidecar, prompt, document_search); !sent) {
        show_error(app, sent.error());
        return;
    }
    ++app.outstanding_answers;
}

void handle_assistant_response(App& app, std::string answer, std::optional<std::uint64_t> gen_ms) {
    bool retry = std::exchange(app.retry_pending, false);
    Json event{{"event", "assistant_response"},
               {"id", app.request_id ? Json(*app.request_id) : Json(nullptr)},
               {"ts", ts(app)},
               {"text", answer},
               {"gen_ms", gen_ms ? Json(*gen_ms) : Json(nullptr)},
               {"command_ready_ms", ms_since(app, app.request_started)},
               {"source", "model"}};
    append_event(app, event);
    if (!app.corrections) {
        while (answer.size() > 8 && answer.starts_with(document_plan::BEST_FIT_MARK)) {
            answer.erase(0, document_plan::BEST_FIT_MARK.size());
        }
    }
    if (retry) {
        handle_refusal(app, std::move(answer), gen_ms);
        return;
    }
    app.raw_answer = answer;
    interpret_file_answer(app, answer, gen_ms);
}

void handle_refusal(App& app, std::string answer, std::optional<std::uint64_t> gen_ms) {
    // A second refusal stands: the user hears why.
    policy::UnsupportedAnswer refusal = policy::parse_unsupported(answer);
    if (refusal.kind == policy::UnsupportedAnswer::Kind::NotUnsupported && !usage::trim_white_space(answer).empty()) {
        interpret_file_answer(app, answer, gen_ms);
        return;
    }
    std::string slug = refusal.kind == policy::UnsupportedAnswer::Kind::Known ? refusal.text : "not-a-file-search";
    record_result(app, policy::refusal_text(slug, app.last_asked.value_or("")));
}

void handle_meanings_answer(App& app, std::string answer, std::optional<std::uint64_t> gen_ms) {
    (void)answer;
    (void)gen_ms;
    app.meanings_request.reset();
}

void approve_command(App& app) {
    if (app.phase != AppPhase::AwaitingApproval || app.now() < app.allow_at) return;
    append_event(app, Json{{"event", "approval_granted"},
                           {"id", app.request_id ? Json(*app.request_id) : Json(nullptr)},
                           {"ts", ts(app)},
                           {"elapsed_ms", ms_since(app, app.request_started)}});
    start_search(app);
}

}  // namespace kavri::app
