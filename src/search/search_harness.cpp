/*
 * Serves search requests line by line for the harness. Each line read from the input descriptor
 * goes either to the document client or, in evaluate mode, to the sandboxed command runner. Each
 * request is answered with one compact JSON line on the output descriptor. The optional document
 * session is declared once, outside the loop, and the same one is handed to every document search.
 * The loop stops at the end of input, at a bad or over-long line, or when an answer cannot be
 * written.
 */
#include "search/search_harness.hpp"

#include <unistd.h>

#include <chrono>
#include <string>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "docs/line_reader.hpp"
#include "exec/executor.hpp"
#include "exec/policy.hpp"
#include "plan/document_plan.hpp"

namespace kavri::search_harness {

namespace fs = std::filesystem;

namespace {

bool is_document_request(std::string_view line, HarnessMode mode) {
    // In document-search mode every line counts as a document request; otherwise only lines that
    // document_plan recognises as document commands do.
    return mode == HarnessMode::document_search || document_plan::is_document_command(line);
}

// The failure answer is incomplete and carries the slug, with an empty paths array so a failed
// request still lists its (no) paths.
Json error_object(std::string_view slug) {
    Json value = Json::object();
    value["complete"] = false;
    value["error"] = std::string(slug);
    value["paths"] = Json::array();
    return value;
}

Json run_command_request(const std::string& line, const fs::path& root, private_folders::Visibility visibility) {
    // Lines the policy says need approval are refused before anything runs.
    if (policy::approval_needed(line)) return error_object("legacy_blocked_or_approval_required");
    const auto began = std::chrono::steady_clock::now();
    executor::CancelCells cancel;
    executor::CommandRun run = executor::run_command(line, root, visibility, cancel);
    // The root is canonicalised after the run; if that fails, whatever the run listed is
    // discarded.
    auto canonical_root = paths::canonical_or_none(root);
    if (!canonical_root) return error_object("root_unavailable");
    document::SearchResult result;
    executor::PathResolver resolver(*canonical_root);
    for (const std::string& listed : run.paths) {
        auto full = resolver.canonical(fs::path(listed));
        // Listed paths that cannot be resolved, or that resolve outside the root, are dropped;
        // kept ones are reported relative to the root, e.g. root /r and /r/a/b.pdf gives a/b.pdf.
        if (!full || !paths::lies_inside(*full, *canonical_root)) continue;
        result.paths.push_back(text::to_valid_utf8(full->lexically_relative(*canonical_root).string()));
    }
    // A refusal answer ran nothing and lists nothing, completely.
    const bool whole = run.succeeded() || run.outcome == executor::RunOutcome::Unsupported;
    // A truncated listing is never complete and is flagged as limited instead.
    result.complete = whole && !run.truncated;
    result.limited = run.truncated;
    result.matched = result.paths.size();
    // The time covers the run and the path resolution, not the policy check.
    result.search_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    return document::write_search_result(result);
}

}  // namespace

int run_search_harness_on(int input_fd, int output_fd, const fs::path& root, const HarnessSettings& settings,
                          const document_client::ClientOptions& options) {
    const HarnessMode mode = settings.mode;
    const bool agents = settings.include_ai_artefacts;
    const bool hidden = settings.include_hidden_files;
    std::optional<document_client::DocumentReaderSession> session;
    line_reader::LineReader input(input_fd);
    for (;;) {
        line_reader::Line line = input.next(harness_line_limit);
        // A read error ends quietly with 0, like the end of input; any other kind of line that is
        // not a whole line ends with 2.
        if (line.kind == line_reader::Kind::end || line.kind == line_reader::Kind::error) return 0;
        if (line.kind != line_reader::Kind::line) return 2;
        // A line that is not valid UTF-8 also ends the loop with 0, and gets no answer.
        if (!text::is_valid_utf8(line.text)) return 0;

        Json value;
        if (is_document_request(line.text, mode)) {
            executor::CancelCells cancel;  // nothing sets it
            auto result = document_client::search_documents(session, root, line.text, {agents, hidden}, cancel, options);
            value = result ? document::write_search_result(*result) : error_object(result.error());
        } else {
            value = run_command_request(line.text, root, {agents, hidden});
        }
        std::string out = json::compact(value);
        out += '\n';
        // Each answer is newline-terminated so the reader can split on lines; a failed write ends
        // with 2.
        if (!child::write_all(output_fd, out)) return 2;
    }
}

int run_search_harness(const fs::path& root, const HarnessSettings& settings) {
    // Commands find our own tools first, as they do in the window application.
    paths::set_tools_folder(paths::tools_folder_beside_executable());
    document_client::ClientOptions options;
    // Only the reader-diagnostics choice is carried into the client options here.
    options.reader_diagnostics = settings.reader_diagnostics;
    return run_search_harness_on(STDIN_FILENO, STDOUT_FILENO, root, settings, options);
}

}  // namespace kavri::search_harness
