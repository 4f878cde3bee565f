// The request road: a typed request leaves for the model as one gen line,
// and the model's one-line answer comes back here to go to the mail side or
// the file side.
#include "app/app.hpp"
#include "app/app_actions.hpp"
#include "app/meanings.hpp"
#include "common/text.hpp"
#include "exec/policy.hpp"
#include "history/usage.hpp"
#include "mail/mail_plan.hpp"
#include "mail/mail_routes.hpp"
#include "mail/mail_wording.hpp"
#include "model/planner_identity.hpp"
#include "plan/document_plan.hpp"
#include "words/rewrite.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

bool idle_phase(AppPhase phase) {
    return phase == AppPhase::Idle || phase == AppPhase::Done || phase == AppPhase::Blocked ||
           phase == AppPhase::Error;
}

bool usable_folder(const App& app) {
    std::error_code ec;
    return app.settings.search_root && fs::is_directory(*app.settings.search_root, ec);
}

// "Sent", "Answered" or "Received".
std::string_view fmt_mail_state(mailroute::MailState state) {
    switch (state) {
        case mailroute::MailState::Sent: return "Sent";
        case mailroute::MailState::Answered: return "Answered";
        case mailroute::MailState::Received: return "Received";
    }
    return "Sent";
}

void write_user_query(App& app, const std::string& id) {
    std::string digest = planner_identity::expected_weights_sha256(app.runtime.model_info);
    if (app.request.mail_request) {
        MailQuery query{.document_contract = planner_identity::current_planner_identity(
                            app.runtime.model_info, app.settings.environment.model.document_contract),
                        .local = std::nullopt};
        if (operator_full_history(app)) {
            const auto& rewrite = app.request.mail_rewrite;
            query.local = Json{
                {"text", app.display.request_text},
                {"mail_word", mail_wording::has_mail_word(app.display.request_text)},
                {"existing", rewrite ? Json(std::string(fmt_mail_state(rewrite->state))) : Json(nullptr)},
                {"sent", rewrite && rewrite->text ? Json(*rewrite->text) : Json(nullptr)}};
        }
        request_events(app).user_query(id, digest, query);
        return;
    }
    auto identity = planner_identity::planner_identity_with(digest, app.settings.environment.model.document_contract);
    FileQuery query{
        .text = app.display.request_text,
        .root = app.settings.search_root ? std::optional(app.settings.search_root->string()) : std::nullopt,
        .document_search = document_search_enabled(app),
        .document_contract = identity ? std::optional(std::string(identity->document.name)) : std::nullopt,
        .exclude_ai_artefacts = !app.settings.include_ai_artefacts,
        .exclude_hidden_files = !app.settings.include_hidden_files};
    request_events(app).user_query(id, digest, query);
}

void mail_answer(App& app, const std::string& answer, std::optional<std::uint64_t> gen_ms) {
    request_events(app).mail_response(app.request.request_id, answer, gen_ms);

    const std::string digest = planner_identity::expected_weights_sha256(app.runtime.model_info);
    auto identity = planner_identity::planner_identity_with(digest, app.settings.environment.model.document_contract);
    MailFacts facts{.asked = app.request.last_asked.value_or(""),
                    .rewrite = app.request.mail_rewrite,
                    .contract = identity && identity->mail ? std::string(identity->mail->name) : "none"};
    drive(app, route_mail_answer(facts, answer, mailplan::parse_answer_line(answer)));
}

}  // namespace

namespace {

// A request as typed, or (after the mail side gave it up) as a file search.
enum class Submission { AsTyped, FilesOnly };

// A request that passed every check that can end it before the model is asked.
struct Ask {
    std::string request;
    bool mail = false;        // it goes to the mail side
    bool mail_words = false;  // it has mail words (never shared)
    std::optional<mailroute::MailRouteRewrite> rewrite;
    std::vector<apps::AppRecord> kept_apps;  // looser application matches, shown while the model answers
};

// Mail words and the rewrite reply wording gives a request, read only where
// mail can be searched.
void read_mail_words(const App& app, Ask& ask) {
    if (!app.runtime.outlook_installed || !app.runtime.mail_available) return;
    bool matched = mail_wording::has_mail_word(ask.request);
    mailroute::MailRouteRewrite r = mailroute::rewrite_mail_request(ask.request, matched);
    if (r.text) ask.rewrite = r;
    ask.mail_words = matched || ask.rewrite.has_value();
}

// A request that names an application is answered from the index and never
// reaches the model; true when it ended so. Looser matches are kept for a
// file search to show.
bool answered_from_index(App& app, Ask& ask) {
    apps::AppMatches found =
        app.runtime.app_index ? app.runtime.app_index->search_apps(ask.request) : apps::AppMatches{};
    if (ask.mail && !found.confident) return false;
    if (found.confident && !found.records.empty() && idle_phase(app.display.phase)) {
        show_app_results(app, ask.request, std::move(found));
        return true;
    }
    ask.kept_apps = std::move(found.records);
    return false;
}

// A file request without a folder to search ends asking for one, under
// whatever applications it matched.
void end_without_folder(App& app, Ask& ask) {
    if (!idle_phase(app.display.phase)) return;
    if (!ask.kept_apps.empty()) {
        show_app_results(app, ask.request, apps::AppMatches{.records = std::move(ask.kept_apps), .confident = false});
        app.display.hint = std::string(choose_folder_text);
        return;
    }
    clear_results(app);
    app.request.mail_search_line.clear();
    app.display.hint.clear();
    app.display.error_detail.clear();
    app.display.app_results_for = ask.request;
    app.display.phase = AppPhase::Done;
    app.display.status = std::string(choose_folder_text);
    app.dialogs.focus_request = true;
}

// Nothing asks the model while a request runs, before the sharing choice is
// made, or without a live model.
bool ready_to_ask(App& app) {
    if (!idle_phase(app.display.phase)) return false;
    if (usage::read_diagnostics_choice(app.runtime.support_dir) == usage::DiagnosticsChoice::Unset) {
        app.dialogs.show_privacy_choice = true;
        app.dialogs.submit_after_privacy_choice = true;
        return false;
    }
    if (!app.runtime.sidecar || !sidecar::session_alive(*app.runtime.sidecar)) {
        // This error belongs to the new request: the last one's technical
        // detail and line would read as if they explained it.
        app.display.error_detail.clear();
        app.request.mail_search_line.clear();
        show_error(app, std::string(dozed_off_text));
        return false;
    }
    return true;
}

// The typed request, checked; none when a check ended it.
std::optional<Ask> admit_request(App& app, Submission submission) {
    Ask ask;
    ask.request = app.display.request_text;
    if (text::trim_white_space(ask.request).empty()) {
        app.display.status = std::string(empty_request_text);
        return std::nullopt;
    }
    read_mail_words(app, ask);
    ask.mail = submission != Submission::FilesOnly &&
               mail_wording::is_mail_request(app.runtime.mail_available, app.runtime.outlook_installed, ask.request);
    if (answered_from_index(app, ask)) return std::nullopt;
    if (!ask.mail && !usable_folder(app)) {
        end_without_folder(app, ask);
        return std::nullopt;
    }
    if (!ready_to_ask(app)) return std::nullopt;
    return ask;
}

// A new request in flight: nothing of the last one's answer carries over.
Request fresh_request(const std::string& id, const Ask& ask, const Settings& settings) {
    Request request;
    request.request_id = id;
    request.last_asked = ask.request;
    request.request_include_ai_artefacts = settings.include_ai_artefacts;
    request.request_include_hidden_files = settings.include_hidden_files;
    request.mail_request = ask.mail;
    request.mail_words = ask.mail_words;
    request.mail_rewrite = ask.mail ? ask.rewrite : std::nullopt;
    return request;
}

// The request in flight, made fresh, and recorded; nothing of the last
// request's answer stays on screen under it.
std::string open_request(App& app, const Ask& ask) {
    std::string id = history::new_request_id(app.services->clock());
    if (!ask.mail && !ask.mail_words) {
        usage::begin_shared_request(app.runtime.journal->sharing, app.runtime.support_dir, id);
    } else {
        usage::end_shared_request(app.runtime.journal->sharing, app.runtime.support_dir);
    }
    app.request = fresh_request(id, ask, app.settings);
    write_user_query(app, id);
    refresh_report_ready(app);
    app.display.hint.clear();
    app.display.blocked_folders.clear();
    app.runtime.access_probe_rx.reset();
    app.display.error_detail.clear();
    app.display.mail_outcome.reset();
    if (app.display.notice.kind() == NoticeKind::DragFailed) app.display.notice.clear();
    app.display.shown_command.clear();
    return id;
}

// What the model is sent: the reply wording's rewrite, or (for a file
// search the word rules settle) the request with its constraints taken out.
std::string prompt_for(App& app, const Ask& ask) {
    if (ask.mail || document_search_enabled(app)) {
        if (app.request.mail_rewrite && app.request.mail_rewrite->text) return *app.request.mail_rewrite->text;
        return ask.request;
    }
    rewrite::RequestConstraints constraints = rewrite::derive_constraints(ask.request);
    append_ability_log(app, fmt::format("ASK {} SENT {}", ask.request, constraints.sent));
    std::string prompt = constraints.sent;
    app.request.constraints = std::move(constraints);
    return prompt;
}

void send_ask(App& app, const std::string& id, const std::string& prompt, bool mail) {
    Status sent;
    if (mail) {
        sent = sidecar::send_mail_gen(*app.runtime.sidecar, prompt);
    } else {
        request_events(app).model_prompt(id, prompt);
        sent = sidecar::send_gen(*app.runtime.sidecar, prompt, document_search_enabled(app));
    }
    if (!sent) {
        show_error(app, sent.error());
        return;
    }
    ++app.display.outstanding_answers;
}

void ask_model(App& app, Ask ask) {
    std::string id = open_request(app, ask);
    std::string prompt = prompt_for(app, ask);
    // A file search starts with the looser application matches already shown.
    app.display.app_results = std::move(ask.kept_apps);
    app.display.app_results_for = ask.request;
    app.display.phase = AppPhase::Asking;
    app.display.status = std::string(asking_text);
    app.window.request_started = app.now();
    send_ask(app, id, prompt, ask.mail);
}

}  // namespace

void submit_request(App& app) {
    if (std::optional<Ask> ask = admit_request(app, Submission::AsTyped)) ask_model(app, std::move(*ask));
}

void ask_as_file_search(App& app) {
    if (std::optional<Ask> ask = admit_request(app, Submission::FilesOnly)) ask_model(app, std::move(*ask));
}

void handle_assistant_response(App& app, std::string answer, std::optional<std::uint64_t> gen_ms) {
    if (app.request.mail_request) {
        mail_answer(app, answer, gen_ms);
        return;
    }
    std::optional<RetryContext> retry = std::exchange(app.request.retry, std::nullopt);
    request_events(app).assistant_response(
        app.request.request_id, answer, gen_ms, ms_since(app, app.window.request_started),
        retry ? std::optional(std::pair(retry->prompt, retry->first_answer)) : std::nullopt);
    if (!app.runtime.corrections) {
        while (answer.size() > 8 && document_plan::is_best_fit(answer)) {
            answer.erase(0, document_plan::BEST_FIT_MARK.size());
        }
    }
    if (retry) {
        drive(app, route_reask_answer(route_facts(app), answer, gen_ms, *retry));
        return;
    }
    app.request.raw_answer = answer;
    take_file_answer(app, read_answer(std::move(answer)), gen_ms);
}

void handle_meanings_answer(App& app, std::string answer, std::optional<std::uint64_t> gen_ms) {
    std::optional<MeaningsRequest> parked = std::exchange(app.request.meanings_request, std::nullopt);
    if (!parked) return;
    // Without an answer (a failed or untrusted one) the plan runs as it was.
    std::string line = meanings::apply_meanings_answer(parked->line, answer);
    // Near spellings of the topic may name an application; only while none
    // is shown, and a whole category (13 or more) is no answer to a topic.
    std::optional<std::string> app_by_meaning;
    if (app.display.app_results.empty() && app.runtime.app_index) {
        for (const std::string& reading : meanings::close_spellings(line)) {
            apps::AppMatches found = app.runtime.app_index->search_apps(reading);
            if (found.records.empty() || (found.confident && found.records.size() >= 13)) continue;
            app.display.app_results = std::move(found.records);
            app_by_meaning = reading;
            break;
        }
    }
    request_events(app).meanings_response(app.request.request_id, answer, gen_ms, line, app_by_meaning);
    if (parked->gen_ms || gen_ms) app.request.pending_gen_ms = parked->gen_ms.value_or(0) + gen_ms.value_or(0);
    app.request.pending_command = std::move(line);
    start_search(app);
}

void approve_command(App& app) {
    if (app.display.phase != AppPhase::AwaitingApproval || app.now() < app.window.allow_at) return;
    request_events(app).approval_granted(app.request.request_id, ms_since(app, app.window.request_started));
    start_search(app);
}

}  // namespace kavri::app
