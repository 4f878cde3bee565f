// The history events of a request, one typed method each: the one place the
// App builds them, stamping each with the time. The history line writer
// (history/history.hpp) still writes them, and decides what is shared.
//
//   RequestEvents events = request_events(app);
//   events.approval_granted(id, elapsed_ms);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "docs/search_result.hpp"
#include "exec/executor.hpp"
#include "history/history.hpp"

namespace kavri::app {

using GenMs = std::optional<std::uint64_t>;
using RequestId = std::optional<std::string>;  // none: the request already ended

// A file request as it leaves for the model.
struct FileQuery {
    std::string text;
    std::optional<std::string> root;
    bool document_search = false;
    std::optional<std::string> document_contract;
    bool exclude_ai_artefacts = true;
    bool exclude_hidden_files = true;
};

// A mail request as it leaves for the model; `local` only in full history.
struct MailQuery {
    std::optional<std::string> document_contract;
    std::optional<Json> local;
};

class RequestEvents {
public:
    // `passphrase`: KAVRI_OPERATOR_PASSPHRASE's value, for the full local history.
    RequestEvents(history::Journal& journal, std::filesystem::path support_dir, const Clock& clock,
                  std::string passphrase)
        : journal_(journal), support_dir_(std::move(support_dir)), clock_(clock), passphrase_(std::move(passphrase)) {}

    void user_query(const std::string& id, const std::string& model_sha256, const FileQuery& query);
    void user_query(const std::string& id, const std::string& model_sha256, const MailQuery& query);
    // What the model was asked; kept only for a shared request.
    void model_prompt(const RequestId& id, const std::string& text);
    // The model's file-side answer; `retry` is the prompt and first answer of a re-ask.
    void assistant_response(const RequestId& id, const std::string& text, GenMs gen_ms, std::int64_t ready_ms,
                            const std::optional<std::pair<std::string, std::string>>& retry);
    void mail_response(const RequestId& id, const std::string& text, GenMs gen_ms);
    // The line a request runs: from the model or the App (`source`), or a refusal (none).
    void assistant_command(const std::string& id, std::optional<std::string_view> source, const std::string& raw,
                           const std::string& command);
    void app_plan(const std::string& id, const std::vector<std::string>& rules, const std::string& line);
    // `app_by_meaning`: the reading that found applications, if one did.
    void meanings_response(const RequestId& id, const std::string& text, GenMs gen_ms, const std::string& line,
                           const std::optional<std::string>& app_by_meaning);
    void approval_granted(const RequestId& id, std::int64_t elapsed_ms);
    // A request that ends without a search, with its reason and sentence.
    void ended_unsearched(const std::string& id, bool mail, std::string_view reason, const std::string& status);
    void refused(const std::string& id, const std::string& line);
    void turned_to_files(const std::string& id, std::optional<Json> local);
    // A listing's outcome; `tried_next` is the line the empty-listing fallback runs next.
    void listing_result(const std::string& id, const std::optional<std::string>& tried_next,
                        const executor::CommandRun& run, GenMs gen_ms, std::int64_t submit_to_result_ms,
                        const std::optional<std::string>& reason, const std::string& extra);
    // A mail search's outcome: `fields` shared, `local` only in full history.
    void mail_result(const std::string& id, Json fields, const std::optional<Json>& local);
    void document_failed(const RequestId& id, const std::string& slug, GenMs gen_ms);
    // A document search's outcome with the note and headline it was worded with.
    void document_found(const RequestId& id, const document::SearchResult& result, const std::string& note,
                        const std::string& message, GenMs gen_ms, std::int64_t submit_to_result_ms);
    // Applications found for a typed text, under an id of their own.
    void app_search(const std::string& id, const std::string& text, std::size_t apps);
    void cancelled(const std::string& id, std::optional<std::string_view> reason);
    void error(const std::string& id, const std::string& message);

private:
    void write(const Json& event, const std::optional<Json>& local = std::nullopt);
    std::string ts() const { return history::timestamp_now(clock_); }

    history::Journal& journal_;
    std::filesystem::path support_dir_;
    const Clock& clock_;
    std::string passphrase_;
};

}  // namespace kavri::app
