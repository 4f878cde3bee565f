/*
 * Builds each history event of a request as a JSON object stamped with the injected clock's time.
 * write hands it, with an optional local-only part, to history::append_history_event.
 * mail_response and ended_unsearched fill that part only when operator full history is enabled;
 * meanings_response always fills it. Absent values are written as JSON null, so an event keeps the
 * same keys whether or not a value exists. model_prompt alone goes to the sharing observer instead
 * of write.
 */
#include "app/request_events.hpp"

#include "history/usage.hpp"

namespace kavri::app {

namespace {

// Writes an absent text as JSON null rather than dropping the key; an unset root gives "root":
// null.
Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
// The same for a generation time: none writes null, 1234 writes 1234.
Json nullable(GenMs n) { return n ? Json(*n) : Json(nullptr); }

}  // namespace

// Every event but the model prompt goes through here, so all share the same journal, support
// folder and local-part handling.
void RequestEvents::write(const Json& event, const std::optional<Json>& local) {
    history::append_history_event(journal_, support_dir_, event, local);
}

// Records the file request with the model hash and app version; an unset root or contract comes
// out as null, and the two exclusion flags are written as given.
void RequestEvents::user_query(const std::string& id, const std::string& model_sha256, const FileQuery& query) {
    write(Json{{"event", "user_query"},
               {"id", id},
               {"ts", ts()},
               {"model_sha256", model_sha256},
               {"app_version", std::string(usage::app_version)},
               {"text", query.text},
               {"root", nullable(query.root)},
               {"document_search", query.document_search},
               {"document_contract", nullable(query.document_contract)},
               {"exclude_ai_artefacts", query.exclude_ai_artefacts},
               {"exclude_hidden_files", query.exclude_hidden_files}});
}

// The mail request's own text is not in this event; only the query's local part, when present,
// carries more.
void RequestEvents::user_query(const std::string& id, const std::string& model_sha256, const MailQuery& query) {
    write(Json{{"event", "user_query"},
               {"id", id},
               {"ts", ts()},
               {"model_sha256", model_sha256},
               {"app_version", std::string(usage::app_version)},
               {"source", "outlook"},
               {"document_contract", nullable(query.document_contract)}},
          query.local);
}

// Goes to usage::observe_event_for_sharing rather than write, so this call does not append it
// through append_history_event.
void RequestEvents::model_prompt(const RequestId& id, const std::string& text) {
    usage::observe_event_for_sharing(journal_.sharing, support_dir_,
                                     Json{{"event", "model_prompt"}, {"id", nullable(id)}, {"text", text}, {"ts", ts()}});
}

void RequestEvents::assistant_response(const RequestId& id, const std::string& text, GenMs gen_ms,
                                       std::int64_t ready_ms,
                                       const std::optional<std::pair<std::string, std::string>>& retry) {
    Json event{{"event", "assistant_response"},
               {"id", nullable(id)},
               {"ts", ts()},
               {"text", text},
               {"gen_ms", nullable(gen_ms)},
               {"command_ready_ms", ready_ms},
               {"source", "model"}};
    // For a re-ask, the first prompt and first answer are added as sent and retry_of; otherwise
    // both keys are left out rather than written as null.
    if (retry) {
        event["sent"] = retry->first;
        event["retry_of"] = retry->second;
    }
    write(event);
}

// The answer's text goes only into the local part, and only when full history is enabled for this
// support folder and passphrase; the event itself keeps just the timing and the source.
void RequestEvents::mail_response(const RequestId& id, const std::string& text, GenMs gen_ms) {
    std::optional<Json> local;
    if (history::operator_full_history_enabled(support_dir_, passphrase_)) local = Json{{"text", text}};
    write(Json{{"event", "assistant_response"},
               {"id", nullable(id)},
               {"ts", ts()},
               {"gen_ms", nullable(gen_ms)},
               {"source", "outlook"}},
          local);
}

void RequestEvents::assistant_command(const std::string& id, std::optional<std::string_view> source,
                                      const std::string& raw, const std::string& command) {
    Json event{{"event", "assistant_command"}, {"id", id}, {"ts", ts()}, {"raw_model", raw}, {"command", command}};
    // With no source the key is left out, not written as null.
    if (source) event["source"] = *source;
    write(event);
}

void RequestEvents::app_plan(const std::string& id, const std::vector<std::string>& rules, const std::string& line) {
    write(Json{{"event", "app_plan"}, {"id", id}, {"ts", ts()}, {"rules", rules}, {"line", line}});
}

void RequestEvents::meanings_response(const RequestId& id, const std::string& text, GenMs gen_ms,
                                      const std::string& line, const std::optional<std::string>& app_by_meaning) {
    // The model's readings and the reading that found applications are the
    // user's words: kept in the local history, never offered for sharing.
    write(Json{{"event", "meanings_response"}, {"id", nullable(id)}, {"ts", ts()}, {"gen_ms", nullable(gen_ms)},
               {"line", line}},
          Json{{"text", text}, {"app_by_meaning", nullable(app_by_meaning)}});
}

void RequestEvents::approval_granted(const RequestId& id, std::int64_t elapsed_ms) {
    write(Json{{"event", "approval_granted"}, {"id", nullable(id)}, {"ts", ts()}, {"elapsed_ms", elapsed_ms}});
}

// With full history on, the reason and sentence go into the local part; the event itself records
// only that nothing ran, a count of zero, and whether the request was mail or files.
void RequestEvents::ended_unsearched(const std::string& id, bool mail, std::string_view reason,
                                     const std::string& status) {
    std::optional<Json> local;
    if (history::operator_full_history_enabled(support_dir_, passphrase_)) {
        local = Json{{"reason", reason}, {"status", status}};
    }
    write(Json{{"event", "result"},
               {"id", id},
               {"ts", ts()},
               {"executed", false},
               {"n", 0},
               {"source", mail ? "outlook" : "files"}},
          local);
}

// The refused line is written both as command and as reason, with extra set to unsupported.
void RequestEvents::refused(const std::string& id, const std::string& line) {
    write(Json{{"event", "result"},
               {"id", id},
               {"ts", ts()},
               {"command", line},
               {"executed", false},
               {"n", 0},
               {"reason", line},
               {"extra", "unsupported"}});
}

// A mail request that was answered with a file search instead: recorded as an outlook result that
// did not run, with instead set to files.
void RequestEvents::turned_to_files(const std::string& id, std::optional<Json> local) {
    write(Json{{"event", "result"},
               {"id", id},
               {"ts", ts()},
               {"executed", false},
               {"n", 0},
               {"source", "outlook"},
               {"instead", "files"}},
          local);
}

void RequestEvents::listing_result(const std::string& id, const std::optional<std::string>& tried_next,
                                   const executor::CommandRun& run, GenMs gen_ms, std::int64_t submit_to_result_ms,
                                   const std::optional<std::string>& reason, const std::string& extra) {
    // executed comes from run.started() and n is the number of paths; tried_next, command, ran,
    // gen_ms and reason become null when absent.
    write(Json{{"event", "result"},
               {"id", id},
               {"tried_next", nullable(tried_next)},
               {"ts", ts()},
               {"command", nullable(run.command)},
               {"ran", nullable(run.rewritten)},
               {"executed", run.started()},
               {"n", run.paths.size()},
               {"paths", run.paths},
               {"stderr", run.stderr_text},
               {"gen_ms", nullable(gen_ms)},
               {"submit_to_result_ms", submit_to_result_ms},
               {"reason", nullable(reason)},
               {"extra", extra}});
}

// Taken by value so the standard keys can be set on the copy; any event, id or ts the caller put
// in fields is overwritten.
void RequestEvents::mail_result(const std::string& id, Json fields, const std::optional<Json>& local) {
    fields["event"] = "result";
    fields["id"] = id;
    fields["ts"] = ts();
    write(fields, local);
}

// A failed document search is a document_result with zero results, marked incomplete, and with the
// failure slug as its reason.
void RequestEvents::document_failed(const RequestId& id, const std::string& slug, GenMs gen_ms) {
    write(Json{{"event", "document_result"},
               {"id", nullable(id)},
               {"ts", ts()},
               {"n", 0},
               {"complete", false},
               {"reason", slug},
               {"gen_ms", nullable(gen_ms)}});
}

void RequestEvents::document_found(const RequestId& id, const document::SearchResult& result, const std::string& note,
                                   const std::string& message, GenMs gen_ms, std::int64_t submit_to_result_ms) {
    // Issue counts become a JSON object keyed by slug; with no issues it stays an empty object,
    // not null.
    Json issues = Json::object();
    for (const auto& [slug, count] : result.issues) issues[slug] = count;
    write(Json{{"event", "document_result"},
               {"id", nullable(id)},
               {"ts", ts()},
               {"n", result.paths.size()},
               {"paths", result.paths},
               {"matched", result.matched},
               {"by_name", result.by_name},
               {"name_only_files", result.name_only_files},
               {"partly_read", result.partly_read},
               {"inspected", result.inspected},
               {"cache_hits", result.cache_hits},
               {"hold_all", nullable(result.hold_all)},
               {"unread_types", result.unread_types},
               {"scope_as_words", nullable(result.scope_as_words)},
               {"note", note},
               {"message", message},
               {"complete", result.complete},
               {"limited", result.limited},
               {"issues", issues},
               {"gen_ms", nullable(gen_ms)},
               {"search_ms", result.search_ms},
               {"extraction_ms", result.extraction_ms},
               {"ranking_ms", result.ranking_ms},
               {"submit_to_result_ms", submit_to_result_ms}});
}

void RequestEvents::app_search(const std::string& id, const std::string& text, std::size_t apps) {
    write(Json{{"event", "app_search"}, {"id", id}, {"ts", ts()}, {"text", text}, {"apps", apps}});
}

void RequestEvents::cancelled(const std::string& id, std::optional<std::string_view> reason) {
    // The reason key is added only when a reason is given.
    Json event{{"event", "cancelled"}, {"id", id}, {"ts", ts()}};
    if (reason) event["reason"] = *reason;
    write(event);
}

void RequestEvents::error(const std::string& id, const std::string& message) {
    write(Json{{"event", "error"}, {"id", id}, {"ts", ts()}, {"message", message}});
}

}  // namespace kavri::app
