// The file side of a model answer: what the answer becomes (a document
// plan, a media listing, a credential search, a literal file name listing,
// a refusal worded for the user, a second question to the model, or a
// command), the repairs a command gets against the user's words, the lines
// the program makes itself, and the records each road leaves.
#include "app/app.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "exec/policy.hpp"
#include "history/usage.hpp"
#include "model/planner_identity.hpp"
#include "mail/mail_wording.hpp"
#include "media/media_refusal.hpp"
#include "media/media_repairs.hpp"
#include "media/media_request.hpp"
#include "plan/document_plan.hpp"
#include "search/search_job.hpp"
#include "words/app_words.hpp"
#include "words/format_words.hpp"
#include "words/word_split.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

std::string ts(const App& app) { return history::timestamp_now(app.services->clock()); }
std::string request_text(const App& app) { return app.request.last_asked.value_or(""); }
std::string sent_text(const App& app) {
    return app.request.constraints ? app.request.constraints->sent : request_text(app);
}
std::int64_t unix_now(const App& app) { return std::max<std::int64_t>(app.services->clock().unix_seconds(), 0); }

void write_shadow(App& app, std::string_view sent, std::string_view raw, const std::optional<std::string>& first_raw,
                  std::string_view repaired, const std::vector<std::string>& rules, bool would_change) {
    Json record{{"nl", request_text(app)},     {"sent", sent},       {"raw_model", raw},
                {"repaired", repaired},        {"rules_fired", rules}, {"would_change", would_change}};
    if (first_raw) record["first_raw"] = *first_raw;
    history::append_shadow_record(*app.runtime.journal, app.runtime.support_dir, record);
}

media::PlaceCheck folder_test(const App& app) {
    return [&app](std::string_view name) { return folder_exists_under_root(app, name); };
}

// ---- patterns of the request ----

const Regex& api_key_regex() {
    static const Regex re = Regex::fixed(R"((?i)\bapi[ _-]?keys?\b)");
    return re;
}
const Regex& scope_regex() {
    static const Regex re = Regex::fixed(
        R"((?i)\b(?:under|in|inside|within|from)\s+(?:the\s+|my\s+)?([A-Za-z0-9][A-Za-z0-9._-]*)\s+(?:folder|directory|dir|subfolder)\b)");
    return re;
}
const Regex& stored_regex() {
    static const Regex re = Regex::fixed(R"((?i)\b(?:saved|stored)\b)");
    return re;
}

constexpr std::string_view credential_lead_words[] = {
    "any",      "the",        "my",         "our",     "some",       "all",     "with",     "have",     "has",
    "having",   "containing", "contain",    "contains", "include",   "includes", "including", "mention",  "mentions",
    "mentioning", "for",      "of",         "about",   "and",        "or",      "an",       "a",        "to",
    "in",       "on",         "real",       "actual",  "stored",     "saved",   "active",   "live",     "valid",
    "working",  "exposed",    "leaked",     "hardcoded", "plaintext", "secret", "private",  "their",    "those",
    "these",    "that",       "which",      "find",    "search",     "locate",  "list",     "show",     "get",
    "me",       "docs",       "documents",  "files",   "where",      "hold",    "holding",  "store",    "storing",
    "keep",     "keeping"};

// The credential search the request asks for in plain words, or none.
std::optional<std::string> credential_plan(const App& app) {
    const std::string request = request_text(app);
    auto found = api_key_regex().search(request);
    if (!found || !*found) return std::nullopt;
    std::string before = request.substr(0, (*found)->start());
    std::string last;
    for (std::string_view piece : word_split::split_whitespace(before)) last = std::string(piece);
    std::size_t begin = 0, end = last.size();
    while (begin < end && !std::isalnum(static_cast<unsigned char>(last[begin]))) ++begin;
    while (end > begin && !std::isalnum(static_cast<unsigned char>(last[end - 1]))) --end;
    std::string lead = text::ascii_lower(std::string_view(last).substr(begin, end - begin));
    if (!lead.empty() && std::find(std::begin(credential_lead_words), std::end(credential_lead_words), lead) ==
                             std::end(credential_lead_words)) {
        return std::nullopt;
    }
    std::string lower = text::ascii_lower(request);
    auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    std::vector<std::string> types;
    if (has("docx") || has("word doc")) types.push_back("docx");
    if (has(".env") || has("env file") || has("dotenv")) types.push_back("env");
    if (has("markdown") || has(".md") || has("md file")) types.push_back("md");
    if (has("txt") || has("text file")) types.push_back("txt");
    if (types.empty()) types = {"docx", "env", "md", "txt"};

    Json plan{{"any", {"api key", "api keys", "api-key", "api-keys", "api_key", "api_keys"}}, {"types", types}};
    if (stored_regex().is_match(request)) plan["credential"] = true;
    if (app.settings.search_root) {
        if (auto scope = scope_regex().search(request); scope && *scope && (*scope)->has(1)) {
            std::string name((*scope)->group(request, 1));
            std::error_code ec;
            if (name.find("..") == std::string::npos && fs::is_directory(*app.settings.search_root / name, ec)) {
                plan["scope"] = name;
            }
        }
    }
    std::string line = "docsearch " + plan.dump();
    if (!document_plan::parse_plan(line)) return std::nullopt;
    return line;
}

// A refusal the routing words for the user, or takes over by asking again.
void refuse_or_reask(App& app, const std::string& answer, const std::string& slug,
                     std::optional<std::uint64_t> gen_ms) {
    if (reask_model(app, answer, gen_ms)) return;
    handle_unsupported_answer(app, answer, slug, gen_ms);
}

void interpret_corrections(App& app, std::string answer, std::optional<std::uint64_t> gen_ms) {
    const std::string request = request_text(app);
    if (std::string_view(answer).substr(answer.find_first_not_of(" \t\r\n") == std::string::npos
                                            ? answer.size()
                                            : answer.find_first_not_of(" \t\r\n"))
            .starts_with("mailsearch ")) {
        app.request.constraints.reset();
        app.request.no_format_retry = true;
        app.request.mail_search_line = answer;
        std::optional<std::string> sentence =
            mail_wording::mail_plan_failure_text({.reads_as_mail = app.request.mail_words,
                                                  .model_reads_mail = app.runtime.mail_available,
                                                  .outlook_present = app.runtime.outlook_installed,
                                                  .last_asked = app.request.last_asked});
        record_result(app, sentence.value_or("That reads as a mail search, and this folder search cannot read mail."),
                      "mail-plan-in-folder-search");
        return;
    }
    app.request.constraints.reset();
    app.request.no_format_retry = true;
    app.request.media_query = media::read_media_request(request, unix_now(app));
    app.request.media_results = false;

    policy::UnsupportedAnswer refusal = policy::parse_unsupported(answer);
    if (refusal.kind == policy::UnsupportedAnswer::Kind::NotUnsupported) {
        if (answer.starts_with(document_plan::PLAN_WORD)) {
            if (auto command = media::command_for_request(request, folder_test(app), app.services->clock())) {
                app.request.media_results = true;
                build_file_command(app, *command, "media_listed", answer, std::nullopt, gen_ms);
            } else {
                run_document_plan(app, std::move(answer), gen_ms);
            }
        } else {
            prepare_model_command(app, std::move(answer), gen_ms, LineSource::Model);
        }
        return;
    }
    std::optional<std::string_view> slug;
    if (refusal.kind == policy::UnsupportedAnswer::Kind::Known) slug = refusal.text;
    media::RefusalReview review = media::review_media_refusal(request, slug, folder_test(app), app.services->clock());
    switch (review.kind) {
        case media::RefusalReview::Kind::Command:
            app.request.media_results = true;
            build_file_command(app, review.text, "media_listed", answer, std::nullopt, gen_ms);
            break;
        case media::RefusalReview::Kind::Listing:
            build_file_command(app, review.text, "refusal_not_about_request", answer, std::nullopt, gen_ms);
            break;
        case media::RefusalReview::Kind::Nothing:
            handle_unsupported_answer(app, answer, "needs-clarification", gen_ms);
            break;
        case media::RefusalReview::Kind::Slug:
            handle_unsupported_answer(app, answer, review.text, gen_ms);
            break;
    }
}

void interpret_assisted(App& app, std::string answer, std::optional<std::uint64_t> gen_ms) {
    const std::string request = request_text(app);
    if (app.settings.search_root) {
        if (auto literal = rewrite::literal_filename_command(request, *app.settings.search_root)) {
            app.request.no_format_retry = true;
            app.request.constraints.reset();
            build_file_command(app, *literal, "literal_filename_scope", answer, std::nullopt, gen_ms);
            return;
        }
    }
    if (answer.starts_with(document_plan::PLAN_WORD)) {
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
                app.display.hint = fmt::format(
                    "I cannot search by calendar year yet, so I looked for documents that mention {}.", *year);
            }
        }
        if (!notes.empty()) {
            append_ability_log(app, fmt::format("{} {} -> {}", text::join(notes, "+"), answer, settled.command));
            bool would_change = !std::all_of(notes.begin(), notes.end(),
                                             [](const std::string& n) { return n == "stored_as_written"; });
            write_shadow(app, request, answer, std::nullopt, settled.command, notes, would_change);
        }
        run_document_plan(app, settled.command, gen_ms);
        return;
    }
    policy::UnsupportedAnswer refusal = policy::parse_unsupported(answer);
    bool documents = planner_identity::document_search_enabled();
    switch (refusal.kind) {
        case policy::UnsupportedAnswer::Kind::NotUnsupported:
            prepare_model_command(app, std::move(answer), gen_ms, LineSource::Model);
            return;
        case policy::UnsupportedAnswer::Kind::Invalid:
            if (documents && reask_model(app, answer, gen_ms)) return;
            app.request.pending_command = answer;
            app.request.pending_gen_ms = gen_ms;
            append_ability_log(app, "invalid unsupported " + refusal.text);
            start_search(app);
            app.window.attention = true;
            return;
        case policy::UnsupportedAnswer::Kind::Known:
            break;
    }
    const std::string& slug = refusal.text;
    if (!documents) {
        handle_unsupported_answer(app, answer, slug, gen_ms);
        return;
    }
    if (slug == "needs-clarification" || slug == "needs-provenance-metadata") {
        if (auto line = credential_plan(app)) {
            append_ability_log(app, fmt::format("generic_credential_search {} -> {}", answer, *line));
            write_shadow(app, sent_text(app), answer, std::nullopt, *line, {"generic_credential_search"}, true);
            app.request.pending_command = *line;
            app.request.pending_gen_ms = gen_ms;
            app.request.constraints.reset();
            start_search(app);
            return;
        }
    }
    refuse_or_reask(app, answer, slug, gen_ms);
}

}  // namespace

bool folder_exists_under_root(const App& app, std::string_view name) {
    if (!app.settings.search_root) return false;
    return app_words::folder_exists_under_root(*app.settings.search_root, name);
}

void interpret_file_answer(App& app, std::string answer, std::optional<std::uint64_t> gen_ms) {
    if (app.runtime.corrections) {
        interpret_corrections(app, std::move(answer), gen_ms);
    } else {
        interpret_assisted(app, std::move(answer), gen_ms);
    }
}

void run_document_plan(App& app, std::string line, std::optional<std::uint64_t> gen_ms) {
    app.request.pending_gen_ms = gen_ms;
    app.request.constraints.reset();
    if (!app.runtime.corrections && app.runtime.meanings_available && document_plan::is_best_fit(line) &&
        app.runtime.sidecar) {
        auto plan = document_plan::parse_plan(document_plan::without_best_fit(line));
        if (plan && !plan->concepts.empty() && plan->also.empty() && !plan->credential &&
            sidecar::send_meanings_gen(*app.runtime.sidecar, request_text(app))) {
            usage::observe_event_for_sharing(
                app.runtime.journal->sharing, app.runtime.support_dir,
                Json{{"event", "model_prompt"},
                     {"id", app.request.request_id ? Json(*app.request.request_id) : Json(nullptr)},
                     {"text", request_text(app)},
                     {"ts", ts(app)}});
            ++app.display.outstanding_answers;
            app.request.meanings_request = MeaningsRequest{std::move(line), gen_ms};
            return;
        }
    }
    app.request.pending_command = std::move(line);
    start_search(app);
}

void prepare_model_command(App& app, std::string line, std::optional<std::uint64_t> gen_ms, LineSource source) {
    const std::string received = line;
    const std::string request = request_text(app);
    std::vector<std::string> rules_fired;
    if (app.runtime.corrections) {
        std::optional<media::MediaQuery>& query = app.request.media_query;
        media::MediaStage stage = media::run_media_stage({.command = line,
                                                          .app_made = source == LineSource::App,
                                                          .request = request,
                                                          .query = query ? &*query : nullptr,
                                                          .merivant = app.runtime.merivant_corrections,
                                                          .media_search_already = app.request.media_results,
                                                          .place_exists = folder_test(app),
                                                          .clock = &app.services->clock()});
        line = std::move(stage.command);
        // The line's own time tests cannot meet the query's window: neither
        // the wording nor the listing filter may use it.
        if (stage.window_cleared && query) query->window = media::MediaWindow{};
        if (stage.summary) {
            app.request.media_results = true;
            app.display.hint = std::move(*stage.summary);
        }
        for (const std::string& note : stage.notes) append_ability_log(app, note);
        rules_fired.insert(rules_fired.end(), stage.notes.begin(), stage.notes.end());
    }
    bool documents = planner_identity::document_search_enabled();
    if (!app.runtime.corrections && documents && !app.request.asked_again && app.settings.search_root) {
        if (auto window = rewrite::time_window_from_request(request)) {
            rewrite::RepairedCommand enforced = rewrite::enforce_time_window(line, *window);
            line = enforced.command;
            rules_fired.insert(rules_fired.end(), enforced.notes.begin(), enforced.notes.end());
        }
    }
    if (app.settings.search_root && !documents) {
        auto apply = [&](rewrite::RepairedCommand repaired) {
            line = repaired.command;
            for (const std::string& note : repaired.notes) {
                append_ability_log(app, note);
                rules_fired.push_back(note);
            }
        };
        apply(rewrite::repair_find_root(line, *app.settings.search_root));
        if (app.request.constraints) {
            const rewrite::RequestConstraints& c = *app.request.constraints;
            if (c.time) apply(rewrite::enforce_time_window(line, *c.time));
            if (c.extension) apply(rewrite::enforce_extension(line, *c.extension));
            if (!c.extensions.empty()) apply(rewrite::enforce_image_extensions(line, c.extensions));
            if (c.name_fragment) apply(rewrite::enforce_name_fragment(line, *c.name_fragment));
            if (c.newest_first) apply(rewrite::drop_mtime_ordering(line));
        }
    }
    if (source == LineSource::Model) {
        write_shadow(app, sent_text(app), received, std::nullopt, line, rules_fired,
                     text::trim_white_space(received) != text::trim_white_space(line));
    }
    if (app.request.request_id) {
        append_event(app, Json{{"event", "assistant_command"},
                               {"id", *app.request.request_id},
                               {"ts", ts(app)},
                               {"source", source == LineSource::Model ? "model" : "app"},
                               {"raw_model", received},
                               {"command", line}});
    }
    app.request.pending_command = line;
    app.request.pending_gen_ms = gen_ms;
    app.dialogs.approval_focus_done = false;
    app.display.shown_command = line;
    policy::PolicyVerdict verdict = policy::check_command(line);
    std::optional<std::string> approval = policy::approval_needed(line);
    if (!approval) {
        append_ability_log(app, "auto-approved validated read-only search");
        start_search(app);
    } else if (!verdict.allowed()) {
        // The runner refuses it and reports the policy's reason.
        start_search(app);
    } else {
        app.window.allow_at = app.now() + allow_delay;
        app.display.phase = AppPhase::AwaitingApproval;
        app.display.status = std::string(approval_text);
    }
    app.window.attention = true;
}

void build_file_command(App& app, std::string line, std::string rule, std::string answer,
                        std::optional<ReaskTexts> reask, std::optional<std::uint64_t> gen_ms) {
    const std::string request = request_text(app);
    std::vector<std::string> notes;
    if (document_plan::is_document_command(line)) {
        rewrite::RepairedCommand settled = format_words::settle_model_plan(
            line, request, [&app](std::string_view name) { return folder_exists_under_root(app, name); });
        line = settled.command;
        notes = std::move(settled.notes);
        app.request.plan_used = true;  // the empty-listing fallback does not run again
    }
    notes.insert(notes.begin(), rule);
    append_ability_log(app, fmt::format("{} {} -> {}", text::join(notes, "+"), answer, line));
    write_shadow(app, reask ? reask->prompt : request, reask ? reask->answer : answer, answer, line, notes, true);
    if (app.request.request_id) {
        append_event(app, Json{{"event", "app_plan"},
                               {"id", *app.request.request_id},
                               {"ts", ts(app)},
                               {"rules", notes},
                               {"line", line}});
    }
    std::vector<std::string> sentences;
    if (rule == "no_names_own_words") {
        sentences.push_back("No file is named that way. " + describe_searched_words(line));
    } else if (rule == "format_word_literal" || rule == "refusal_not_about_request") {
        sentences.push_back(describe_searched_words(line));
    } else if (rule == "format_word_listing") {
        sentences.push_back("You named a format and no topic, so I listed every such file.");
    } else if (rule == "refusal_asked_again") {
        sentences.push_back(fmt::format("I left out when, and searched for: {}.", reask ? reask->prompt : ""));
    } else if (rule == "literal_filename_scope") {
        sentences.push_back("I searched for the exact filename within the folder you named.");
    }
    app.request.asked_again = rule == "refusal_asked_again";
    std::vector<std::string> left_out = format_words::excluded_plan_types(request, line);
    if (!left_out.empty()) {
        sentences.push_back(
            fmt::format("I cannot leave a format out yet, so {} files are searched as well.", text::join(left_out, " and ")));
    }
    app.display.hint = text::join(sentences, " ");
    if (document_plan::is_document_command(line)) {
        run_document_plan(app, std::move(line), gen_ms);
    } else {
        prepare_model_command(app, std::move(line), gen_ms, LineSource::App);
    }
}

void handle_unsupported_answer(App& app, std::string answer, std::string slug, std::optional<std::uint64_t> gen_ms) {
    const std::string request = request_text(app);
    const std::string line = "unsupported:" + slug;
    write_shadow(app, sent_text(app), answer, std::nullopt, line, {}, false);
    if (app.request.request_id) {
        append_event(app, Json{{"event", "assistant_command"},
                               {"id", *app.request.request_id},
                               {"ts", ts(app)},
                               {"raw_model", answer},
                               {"command", line}});
    }
    app.request.mail_search_line = line;
    app.display.shown_command = line;
    history::record_query(app.runtime.support_dir, request, answer,
                          {.command = line, .reason = line, .executed = false, .n = 0}, gen_ms.value_or(0),
                          "unsupported", app.services->clock());
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        append_event(app, Json{{"event", "result"},
                               {"id", *id},
                               {"ts", ts(app)},
                               {"command", line},
                               {"executed", false},
                               {"n", 0},
                               {"reason", line},
                               {"extra", "unsupported"}});
    }
    app.request.pending_command.reset();
    clear_results(app);
    app.display.error_detail.clear();
    app.display.phase = AppPhase::Done;
    std::optional<std::string> mail_sentence;
    if (slug == "needs-email-access") {
        mail_sentence = mail_wording::mail_plan_failure_text({.reads_as_mail = app.request.mail_words,
                                                              .model_reads_mail = app.runtime.mail_available,
                                                              .outlook_present = app.runtime.outlook_installed,
                                                              .last_asked = app.request.last_asked});
    }
    app.display.status = mail_sentence ? *mail_sentence : policy::refusal_text(slug, request);
    app.window.attention = true;
    app.dialogs.focus_request = true;
}

bool reask_model(App& app, const std::string& first_answer, std::optional<std::uint64_t> gen_ms) {
    const std::string request = request_text(app);
    app_words::RefusalRelevance relevance = app_words::check_refusal_relevance(first_answer, request);
    switch (relevance.kind) {
        case app_words::RefusalRelevance::Kind::nothing:
            return false;
        case app_words::RefusalRelevance::Kind::line:
            build_file_command(app, relevance.text, relevance.note, first_answer, std::nullopt, gen_ms);
            return true;
        case app_words::RefusalRelevance::Kind::reask:
            break;
    }
    RetryContext retry{first_answer, relevance.text, gen_ms.value_or(0), relevance.format_word};
    usage::observe_event_for_sharing(
        app.runtime.journal->sharing, app.runtime.support_dir,
        Json{{"event", "model_prompt"},
             {"id", app.request.request_id ? Json(*app.request.request_id) : Json(nullptr)},
             {"text", retry.prompt},
             {"ts", ts(app)}});
    if (!app.runtime.sidecar || !sidecar::send_gen(*app.runtime.sidecar, retry.prompt, true)) {
        handle_refusal(app, std::string(), 0, std::move(retry));
        return true;
    }
    ++app.display.outstanding_answers;
    app.request.retry = std::move(retry);
    return true;
}

void handle_refusal(App& app, std::string answer, std::optional<std::uint64_t> gen_ms, RetryContext retry) {
    const std::string request = request_text(app);
    std::uint64_t total = retry.first_gen_ms + gen_ms.value_or(0);
    ReaskTexts texts{retry.prompt, answer};
    std::string chosen;
    if (retry.format_word) {
        auto plan = format_words::retry_plan(answer, request,
                                             [&app](std::string_view name) { return folder_exists_under_root(app, name); });
        if (plan) {
            build_file_command(app, plan->line, plan->note, retry.first_answer, texts, total);
            return;
        }
        chosen = retry.first_answer;
    } else {
        if (auto usable = app_words::usable_command_from_answer(answer)) {
            build_file_command(app, *usable, "refusal_asked_again", retry.first_answer, texts, total);
            return;
        }
        chosen = app_words::pick_reasked_answer(retry.first_answer, answer, request);
    }
    policy::UnsupportedAnswer refusal = policy::parse_unsupported(chosen);
    std::string slug = refusal.kind == policy::UnsupportedAnswer::Kind::Known ? refusal.text : "";
    handle_unsupported_answer(app, retry.first_answer, slug, total);
}

void record_result(App& app, std::string status, std::string_view reason) {
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        Json event{{"event", "result"}, {"id", *id}, {"ts", ts(app)},
                   {"executed", false}, {"n", 0},    {"source", app.request.mail_request ? "outlook" : "files"}};
        std::optional<Json> local;
        if (history::operator_full_history_enabled(app.runtime.support_dir)) {
            local = Json{{"reason", reason}, {"status", status}};
        }
        history::append_history_event(*app.runtime.journal, app.runtime.support_dir, event, local);
    }
    app.request.pending_command.reset();
    clear_results(app);
    app.display.phase = AppPhase::Done;
    app.display.status = std::move(status);
    app.window.attention = true;
    app.dialogs.focus_request = true;
}

void handle_unusable_answer(App& app, std::string_view reason) {
    if (!app.request.last_asked) {
        record_result(app, "Kavri could not use the model's answer. Try the request again in other words.",
                      "no-request-to-search-files");
        return;
    }
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        Json event{{"event", "result"}, {"id", *id},          {"ts", ts(app)},
                   {"executed", false}, {"n", 0},             {"source", "outlook"},
                   {"instead", "files"}};
        std::optional<Json> local;
        if (history::operator_full_history_enabled(app.runtime.support_dir)) {
            local = mail_wording::add_mail_guard_note(Json{{"reason", reason}}, app.request.sent_folder_dropped,
                                                      app.request.oldest_order_dropped);
        }
        history::append_history_event(*app.runtime.journal, app.runtime.support_dir, event, local);
    }
    app.request.mail_request = false;
    clear_results(app);
    app.request.mail_search_line.clear();
    app.display.status = "That reads as a file search. Ask again to search your folder.";
    app.display.phase = AppPhase::Done;
    app.display.request_text = *app.request.last_asked;
    app.request.force_files = true;
    submit_request(app);
    app.request.force_files = false;
}

}  // namespace kavri::app
