// The driver of a request's steps (see app/route.hpp): each step changes the
// App, leaves its records and hands on the next step, until one sends
// something away (a search, a question to the model) or ends the request.
// The repairs a command gets against the user's words live here too.
#include "app/app.hpp"
#include "common/text.hpp"
#include "exec/policy.hpp"
#include "history/usage.hpp"
#include "model/planner_identity.hpp"
#include "mail/mail_wording.hpp"
#include "media/media_repairs.hpp"
#include "media/media_request.hpp"
#include "plan/document_plan.hpp"
#include "words/app_words.hpp"
#include "words/format_words.hpp"

namespace kavri::app {

namespace {

using GenMs = step::GenMs;

// The typed request this request was opened with (last_asked); without one, an empty string stands
// in so the callers need no check.
std::string request_text(const App& app) { return app.request.last_asked.value_or(""); }
// What the model was actually sent for a file search: when prompt_for derived constraints, their
// sent text, otherwise the typed request itself.
std::string sent_text(const App& app) {
    return app.request.constraints ? app.request.constraints->sent : request_text(app);
}
// Clamped at zero, so a clock reading before the epoch never reaches the media query as a negative
// time.
std::int64_t unix_now(const App& app) { return std::max<std::int64_t>(app.services->clock().unix_seconds(), 0); }

// One shadow record for one model line: the typed request, what was sent, the model's raw line,
// the repaired line, the rules that fired, and whether the repair changed it; first_raw is added
// only when a caller passes one.
void write_shadow(App& app, std::string_view sent, std::string_view raw, const std::optional<std::string>& first_raw,
                  std::string_view repaired, const std::vector<std::string>& rules, bool would_change) {
    Json record{{"nl", request_text(app)},     {"sent", sent},       {"raw_model", raw},
                {"repaired", repaired},        {"rules_fired", rules}, {"would_change", would_change}};
    if (first_raw) record["first_raw"] = *first_raw;
    history::append_shadow_record(*app.runtime.journal, app.runtime.support_dir, record);
}


// The sentence that says how the App's own line came about.
std::string rule_sentence(Rule rule, std::string_view line, const std::optional<ReaskTexts>& reask) {
    // Rules with no sentence fall to the default and return empty, and use_line then adds nothing
    // for them to the hint.
    switch (rule) {
        case Rule::NoNamesOwnWords: return "No file is named that way. " + describe_searched_words(line);
        case Rule::FormatWordLiteral:
        case Rule::RefusalNotAboutRequest: return describe_searched_words(line);
        case Rule::FormatWordListing: return "You named a format and no topic, so I listed every such file.";
        case Rule::RefusalAskedAgain:
            // Quotes the re-ask prompt; without re-ask texts, the placeholder is left empty.
            return fmt::format("I left out when, and searched for: {}.", reask ? reask->prompt : "");
        case Rule::LiteralFilenameScope: return "I searched for the exact filename within the folder you named.";
        default: return "";
    }
}

// Takes a line the App chose itself. A document command is first settled against the request and
// against folders under the search root. The rule's name is put in front of the notes, and the
// line is logged, shadowed and recorded. The hint is built from the rule's sentence plus any
// formats the plan could not leave out. The line then goes on as a plan or as a command to check.
std::optional<Step> use_line(App& app, step::UseLine s) {
    const std::string request = request_text(app);
    if (s.media) app.request.media_results = true;
    std::string line = std::move(s.line);
    std::vector<std::string> notes;
    if (document_plan::is_document_command(line)) {
        rewrite::RepairedCommand settled = format_words::settle_model_plan(
            line, request, [&app](std::string_view name) { return folder_exists_under_root(app, name); });
        line = settled.command;
        notes = std::move(settled.notes);
        app.request.plan_used = true;  // the empty-listing fallback does not run again
    }
    // The rule's name comes first, so a log line reads like "RuleName+note1+note2 answer -> line".
    notes.insert(notes.begin(), std::string(rule_name(s.rule)));
    append_ability_log(app, fmt::format("{} {} -> {}", text::join(notes, "+"), s.answer, line));
    // With a re-ask, the shadow's sent and raw fields are the second prompt and its answer, and
    // first_raw keeps the first answer; without one, raw and first_raw are the same answer.
    write_shadow(app, s.reask ? s.reask->prompt : request, s.reask ? s.reask->answer : s.answer, s.answer, line, notes,
                 true);
    if (app.request.request_id) request_events(app).app_plan(*app.request.request_id, notes, line);
    std::vector<std::string> sentences;
    if (std::string first = rule_sentence(s.rule, line, s.reask); !first.empty()) sentences.push_back(first);
    // repair_command reads this flag and skips the document time-window enforcement after a re-ask
    // that left the time out.
    app.request.asked_again = s.rule == Rule::RefusalAskedAgain;
    // For example, a request that asks to leave some format out yields that format here when the
    // settled line still includes it, and the hint says it is searched as well.
    std::vector<std::string> left_out = format_words::excluded_plan_types(request, line);
    if (!left_out.empty()) {
        sentences.push_back(fmt::format("I cannot leave a format out yet, so {} files are searched as well.",
                                        text::join(left_out, " and ")));
    }
    app.display.hint = text::join(sentences, " ");
    // Checked again on the settled line, because settling can change the command.
    if (document_plan::is_document_command(line)) return step::RunPlan{std::move(line), s.gen_ms};
    return step::CheckCommand{std::move(line), LineSource::App, s.gen_ms};
}

// Settles the model's document plan against the request. Only two notes change the hint: own_words
// describes the searched words, and unknown_fields_set_aside clears the hint, replacing it only
// when the request's year is among the plan's terms. The plan is read with its best-fit mark
// stripped. Any other notes leave the hint as it was.
std::optional<Step> settle_plan(App& app, step::SettlePlan s) {
    const std::string request = request_text(app);
    const std::string& answer = s.answer;
    rewrite::RepairedCommand settled = format_words::settle_model_plan(
        answer, request, [&app](std::string_view name) { return folder_exists_under_root(app, name); });
    const auto& notes = settled.notes;
    auto has_note = [&](std::string_view n) { return std::find(notes.begin(), notes.end(), n) != notes.end(); };
    if (has_note("own_words")) {
        app.display.hint = describe_searched_words(settled.command);
    } else if (has_note("unknown_fields_set_aside")) {
        app.display.hint.clear();
        auto year = format_words::year_in_request(request);
        auto plan = document_plan::parse_plan(document_plan::without_best_fit(settled.command));
        if (year && plan && std::find(plan->all.begin(), plan->all.end(), *year) != plan->all.end()) {
            app.display.hint =
                fmt::format("I cannot search by calendar year yet, so I looked for documents that mention {}.", *year);
        }
    }
    // Logged and shadowed only when some rule fired. would_change is false only when every note is
    // stored_as_written.
    if (!notes.empty()) {
        append_ability_log(app, fmt::format("{} {} -> {}", text::join(notes, "+"), answer, settled.command));
        bool would_change =
            !std::all_of(notes.begin(), notes.end(), [](const std::string& n) { return n == "stored_as_written"; });
        write_shadow(app, request, answer, std::nullopt, settled.command, notes, would_change);
    }
    return step::RunPlan{settled.command, s.gen_ms};
}

// The derived constraints belong to the plain file search, so they are dropped before the plan
// runs. Readings are asked for only with a sidecar present and when wants_readings asks for them.
std::optional<Step> run_plan(App& app, step::RunPlan s) {
    app.request.pending_gen_ms = s.gen_ms;
    app.request.constraints.reset();
    if (app.runtime.sidecar && wants_readings(route_facts(app), s.line)) return step::AskReadings{s.line, s.gen_ms};
    return step::StartSearch{std::move(s.line)};
}

// If the meanings question cannot be sent, the search runs on the line unchanged. Otherwise the
// line is parked in meanings_request and the chain stops here. handle_meanings_answer later takes
// it, applies the answer and calls start_search.
std::optional<Step> ask_readings(App& app, step::AskReadings s) {
    if (!sidecar::send_meanings_gen(*app.runtime.sidecar, request_text(app))) return step::StartSearch{s.line};
    // Recorded only after a successful send, and one more outstanding answer is counted for the
    // meanings reply.
    request_events(app).model_prompt(app.request.request_id, request_text(app));
    ++app.display.outstanding_answers;
    app.request.meanings_request = MeaningsRequest{std::move(s.line), s.gen_ms};
    return std::nullopt;
}

// The rules that hold a model's line to the request's own words.
std::string repair_command(App& app, std::string line, LineSource source, std::vector<std::string>& rules_fired) {
    const std::string request = request_text(app);
    auto apply = [&](rewrite::RepairedCommand repaired, bool logged) {
        line = repaired.command;
        for (const std::string& note : repaired.notes) {
            if (logged) append_ability_log(app, note);
            rules_fired.push_back(note);
        }
    };
    if (app.runtime.corrections) {
        // Held by reference, so clearing the window below changes the request's stored media query
        // itself.
        std::optional<media::MediaQuery>& query = app.request.media_query;
        media::MediaStage stage = media::run_media_stage(
            {.command = line,
             .app_made = source == LineSource::App,
             .request = request,
             .query = query ? &*query : nullptr,
             .merivant = app.runtime.merivant_corrections,
             .media_search_already = app.request.media_results,
             .place_exists = [&app](std::string_view name) { return folder_exists_under_root(app, name); },
             .clock = &app.services->clock()});
        // The line's own time tests cannot meet the query's window: neither
        // the wording nor the listing filter may use it.
        if (stage.window_cleared && query) query->window = media::MediaWindow{};
        // A summary means the stage settled on a media search: the flag keeps later stages from
        // treating it as new, and the summary replaces the hint.
        if (stage.summary) {
            app.request.media_results = true;
            app.display.hint = std::move(*stage.summary);
        }
        apply({std::move(stage.command), std::move(stage.notes)}, true);
    }
    bool documents = document_search_enabled(app);
    // Only for document search without corrections, with a search root, and not after the re-ask
    // that dropped the time.
    if (!app.runtime.corrections && documents && !app.request.asked_again && app.settings.search_root) {
        if (auto window = rewrite::time_window_from_request(request)) {
            apply(rewrite::enforce_time_window(line, *window), false);
        }
    }
    if (app.settings.search_root && !documents) {
        apply(rewrite::repair_find_root(line, *app.settings.search_root), true);
        // Constraints exist only when prompt_for derived them for a plain file search;
        // take_file_answer, run_plan and credential_search reset them. Each one present forces its
        // own test back into the line.
        if (app.request.constraints) {
            const rewrite::RequestConstraints& c = *app.request.constraints;
            if (c.time) apply(rewrite::enforce_time_window(line, *c.time), true);
            if (c.extension) apply(rewrite::enforce_extension(line, *c.extension), true);
            if (!c.extensions.empty()) apply(rewrite::enforce_image_extensions(line, c.extensions), true);
            if (c.name_fragment) apply(rewrite::enforce_name_fragment(line, *c.name_fragment), true);
            if (c.newest_first) apply(rewrite::drop_mtime_ordering(line), true);
        }
    }
    return line;
}

std::optional<Step> check_command(App& app, step::CheckCommand s) {
    // Copied before the line is moved into repair_command, so what arrived can still be compared
    // and recorded.
    const std::string received = s.line;
    std::vector<std::string> rules_fired;
    std::string line = repair_command(app, std::move(s.line), s.source, rules_fired);
    // Only model lines get a shadow record here; use_line already wrote one for the App's own
    // lines. would_change compares trimmed text, so whitespace alone is no change.
    if (s.source == LineSource::Model) {
        write_shadow(app, sent_text(app), received, std::nullopt, line, rules_fired,
                     text::trim_white_space(received) != text::trim_white_space(line));
    }
    if (app.request.request_id) {
        request_events(app).assistant_command(*app.request.request_id,
                                              s.source == LineSource::Model ? "model" : "app", received, line);
    }
    app.request.pending_command = line;
    app.request.pending_gen_ms = s.gen_ms;
    // Cleared for each new line, before the line is shown with the window's attention set.
    app.dialogs.approval_focus_done = false;
    app.display.shown_command = line;
    app.window.attention = true;
    // A line the policy does not hold for approval starts at once.
    if (!policy::approval_needed(line)) {
        append_ability_log(app, "auto-approved validated read-only search");
        return step::StartSearch{std::move(line)};
    }
    // A line the policy refuses runs anyway: the runner refuses it and reports why.
    if (!policy::check_command(line).allowed()) return step::StartSearch{std::move(line)};
    // Any other line waits for the user; approve_command starts it only in the AwaitingApproval
    // phase, once allow_at has passed.
    return step::WaitForApproval{};
}

// Sends the re-ask prompt. The prompt is recorded even when the send fails. Without a sidecar, or
// when sending fails, the route is given an empty answer with zero time at once, so the chain
// still reaches an end. On success the retry is parked, and handle_assistant_response takes it
// back with std::exchange.
std::optional<Step> ask_again(App& app, step::AskAgain s) {
    request_events(app).model_prompt(app.request.request_id, s.retry.prompt);
    if (!app.runtime.sidecar || !sidecar::send_gen(*app.runtime.sidecar, s.retry.prompt, true)) {
        return route_reask_answer(route_facts(app), std::string(), 0, s.retry);
    }
    ++app.display.outstanding_answers;
    app.request.retry = std::move(s.retry);
    return std::nullopt;
}

void refuse(App& app, const step::Refuse& s) {
    const std::string request = request_text(app);
    // For example, the slug needs-email-access gives the line "unsupported:needs-email-access",
    // which is also the shown command and the recorded reason.
    const std::string line = "unsupported:" + s.slug;
    write_shadow(app, sent_text(app), s.answer, std::nullopt, line, {}, false);
    if (app.request.request_id) request_events(app).assistant_command(*app.request.request_id, std::nullopt, s.answer, line);
    app.request.mail_search_line = line;
    app.display.shown_command = line;
    // Kept in the query history as not executed with zero results, under the category
    // "unsupported".
    history::record_query(app.runtime.support_dir, request, s.answer,
                          {.command = line, .reason = line, .executed = false, .n = 0}, s.gen_ms.value_or(0),
                          "unsupported", app.services->clock());
    // Exchanging the id out means the refused event is written once, and record_result finds no id
    // to end again.
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        request_events(app).refused(*id, line);
    }
    app.request.pending_command.reset();
    clear_results(app);
    app.display.error_detail.clear();
    app.display.phase = AppPhase::Done;
    std::optional<std::string> mail_sentence;
    // Only this slug gets the mail wording's failure sentence, built from whether the request read
    // as mail and what mail access exists; every other slug takes the policy's refusal text.
    if (s.slug == "needs-email-access") {
        mail_sentence = mail_wording::mail_plan_failure_text({.reads_as_mail = app.request.mail_words,
                                                              .model_reads_mail = app.runtime.mail_available,
                                                              .outlook_present = app.runtime.outlook_installed,
                                                              .last_asked = app.request.last_asked});
    }
    app.display.status = mail_sentence ? *mail_sentence : policy::refusal_text(s.slug, request);
    app.window.attention = true;
    app.dialogs.focus_request = true;
}

// Turns a mail request into a file search. Without a typed request it ends with a result.
// Otherwise the request's event closes, with a local note only under operator full history. The
// mail flag is dropped and the typed text is put back in the box. The phase is set to Done so the
// checks in admit_request, which need an idle phase, let the new file request through.
std::optional<Step> search_files_instead(App& app, const step::SearchFilesInstead& s) {
    if (!app.request.last_asked) {
        record_result(app, "Kavri could not use the model's answer. Try the request again in other words.",
                      "no-request-to-search-files");
        return std::nullopt;
    }
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        std::optional<Json> local;
        if (operator_full_history(app)) {
            local = mail_wording::add_mail_guard_note(Json{{"reason", s.reason}}, app.request.sent_folder_dropped,
                                                      app.request.oldest_order_dropped);
        }
        request_events(app).turned_to_files(*id, std::move(local));
    }
    app.request.mail_request = false;
    clear_results(app);
    app.request.mail_search_line.clear();
    app.display.status = "That reads as a file search. Ask again to search your folder.";
    app.display.phase = AppPhase::Done;
    app.display.request_text = *app.request.last_asked;
    return step::AskAsFiles{};
}

// The dropped-folder and dropped-order flags are stored first; search_files_instead reads them
// later for its mail guard note.
void run_mail(App& app, const step::RunMail& s) {
    app.request.sent_folder_dropped = s.sent_folder_dropped;
    app.request.oldest_order_dropped = s.oldest_order_dropped;
    if (app.runtime.running_search) {
        // The running search stays; this request ends here, at once.
        show_error(app, std::string(busy_search_text));
        return;
    }
    start_mail_search(app, s.plan);
}

// The model's line runs as given: it skips repair_command and the approval check in check_command.
std::optional<Step> run_as_is(App& app, const step::RunAsIs& s) {
    app.request.pending_command = s.answer;
    app.request.pending_gen_ms = s.gen_ms;
    append_ability_log(app, "invalid unsupported " + s.reason);
    start_search(app);
    app.window.attention = true;
    return std::nullopt;
}

// A generic credential line replaces the model's answer. Constraints are reset so nothing from the
// plain file search follows it, and it starts without approval.
std::optional<Step> credential_search(App& app, const step::CredentialSearch& s) {
    append_ability_log(app, fmt::format("generic_credential_search {} -> {}", s.answer, s.line));
    write_shadow(app, sent_text(app), s.answer, std::nullopt, s.line,
                 {std::string(rule_name(Rule::GenericCredentialSearch))}, true);
    app.request.pending_command = s.line;
    app.request.pending_gen_ms = s.gen_ms;
    app.request.constraints.reset();
    start_search(app);
    return std::nullopt;
}

// Performs one step and returns the step that follows it. UseLine, LiteralFilename, SettlePlan,
// RunPlan, CheckCommand, AskAgain, AskReadings and SearchFilesInstead can return a next step.
// Every other step, and any step that sent something away or ended the request, returns none,
// which ends drive's loop.
std::optional<Step> carry_out(App& app, Step step) {
    return std::visit(
        [&app](auto&& s) -> std::optional<Step> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, step::UseLine>) {
                return use_line(app, std::move(s));
            } else if constexpr (std::is_same_v<S, step::LiteralFilename>) {
                // Reset so repair_command applies none of the request's constraints to the exact
                // filename line. The step then becomes a UseLine with no re-ask and no media flag.
                app.request.constraints.reset();
                return step::UseLine{std::move(s.line), Rule::LiteralFilenameScope, std::move(s.answer),
                                     std::nullopt, false, s.gen_ms};
            } else if constexpr (std::is_same_v<S, step::SettlePlan>) {
                return settle_plan(app, std::move(s));
            } else if constexpr (std::is_same_v<S, step::RunPlan>) {
                return run_plan(app, std::move(s));
            } else if constexpr (std::is_same_v<S, step::CheckCommand>) {
                return check_command(app, std::move(s));
            } else if constexpr (std::is_same_v<S, step::RunAsIs>) {
                return run_as_is(app, s);
            } else if constexpr (std::is_same_v<S, step::CredentialSearch>) {
                return credential_search(app, s);
            } else if constexpr (std::is_same_v<S, step::AskAgain>) {
                return ask_again(app, std::move(s));
            } else if constexpr (std::is_same_v<S, step::AskReadings>) {
                return ask_readings(app, std::move(s));
            } else if constexpr (std::is_same_v<S, step::StartSearch>) {
                app.request.pending_command = std::move(s.line);
                start_search(app);
            } else if constexpr (std::is_same_v<S, step::WaitForApproval>) {
                // approve_command refuses until allow_delay has passed from this moment.
                app.window.allow_at = app.now() + allow_delay;
                app.display.phase = AppPhase::AwaitingApproval;
                app.display.status = std::string(approval_text);
            } else if constexpr (std::is_same_v<S, step::Refuse>) {
                refuse(app, s);
            } else if constexpr (std::is_same_v<S, step::RunMail>) {
                run_mail(app, s);
            } else if constexpr (std::is_same_v<S, step::SearchFilesInstead>) {
                return search_files_instead(app, s);
            } else if constexpr (std::is_same_v<S, step::AskAsFiles>) {
                // Starts a whole new request through admit_request with mail turned off; its
                // checks can still end it, such as no usable folder.
                ask_as_file_search(app);
            } else if constexpr (std::is_same_v<S, step::Finish>) {
                if (s.shown_line) app.request.mail_search_line = std::move(*s.shown_line);
                record_result(app, std::move(s.sentence), s.reason);
            }
            return std::nullopt;
        },
        std::move(step));
}

}  // namespace

bool document_search_enabled(const App& app) {
    return model_settings::document_search_on(app.settings.environment.model.document_search);
}

bool operator_full_history(const App& app) {
    return history::operator_full_history_enabled(app.runtime.support_dir,
                                                  app.settings.environment.operator_passphrase.value_or(""));
}

// Without a search root, no folder can exist under it.
bool folder_exists_under_root(const App& app, std::string_view name) {
    if (!app.settings.search_root) return false;
    return app_words::folder_exists_under_root(*app.settings.search_root, name);
}

// The facts a route function decides on. folder_exists captures app by reference, so the facts
// must not outlive the App they came from.
RouteFacts route_facts(const App& app) {
    return RouteFacts{.request = request_text(app),
                      .search_root = app.settings.search_root,
                      .corrections = app.runtime.corrections,
                      .documents = document_search_enabled(app),
                      .meanings = app.runtime.meanings_available,
                      .mail_words = app.request.mail_words,
                      .mail_available = app.runtime.mail_available,
                      .outlook_installed = app.runtime.outlook_installed,
                      .folder_exists = [&app](std::string_view name) { return folder_exists_under_root(app, name); },
                      .clock = &app.services->clock()};
}

// Steps run one after another on the same App until carry_out returns none.
void drive(App& app, Step first) {
    for (std::optional<Step> next = std::move(first); next;) next = carry_out(app, std::move(*next));
}

// With corrections on, the planner's line is final: constraints are dropped, and unless the answer
// is a mail plan, a new media query is read from the request at the current time and the media
// flag is reset for this answer.
void take_file_answer(App& app, Answer answer, std::optional<std::uint64_t> gen_ms) {
    if (app.runtime.corrections) {
        // The planner's own line is final: no format-word retry or request constraints follow it.
        app.request.constraints.reset();
        if (!answer.is<Answer::MailPlan>()) {
            app.request.media_query = media::read_media_request(request_text(app), unix_now(app));
            app.request.media_results = false;
        }
    }
    drive(app, route_file_answer(route_facts(app), answer, gen_ms));
}

// Ends a request without a search. The id is exchanged out, so the ended event is written only if
// no other ending wrote one first. Any pending command is dropped and results are cleared before
// the status is shown.
void record_result(App& app, std::string status, std::string_view reason) {
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        request_events(app).ended_unsearched(*id, app.request.mail_request, reason, status);
    }
    app.request.pending_command.reset();
    clear_results(app);
    app.display.phase = AppPhase::Done;
    app.display.status = std::move(status);
    app.window.attention = true;
    app.dialogs.focus_request = true;
}

}  // namespace kavri::app
