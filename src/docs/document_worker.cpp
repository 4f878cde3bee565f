#include "docs/document_worker.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>

#include "common/child_process.hpp"
#include "common/text.hpp"
#include "plan/document_plan.hpp"
#include "docs/line_reader.hpp"

namespace kavri::document {

namespace {

bool take_prefix(std::string_view& rest, std::string_view prefix) {
    if (rest.size() < prefix.size() || !rest.starts_with(prefix)) return false;
    rest.remove_prefix(prefix.size());
    return true;
}

void say(std::string_view message) {
    std::string line(message);
    line += '\n';
    child::write_all(STDERR_FILENO, line);
}

}  // namespace

namespace {

// One request line (line feed removed) through the engine: the reply to send,
// or none when the worker must stop with status 2 (the plan part is too long).
std::optional<SearchResult> answer_request(WorkerState& state, std::string_view line, const std::string& root,
                                           const EngineLimits& limits) {
    if (!text::is_valid_utf8(line)) return failure_report("invalid_plan");
    std::string_view rest = line;
    state.with_agent_files = take_prefix(rest, "with-agent-files ");
    state.with_hidden_files = take_prefix(rest, "with-hidden-files ");
    bool best_fit = take_prefix(rest, document_plan::BEST_FIT_MARK);
    if (rest.size() > max_plan_part) return std::nullopt;
    auto plan = document_plan::parse_plan(rest);
    if (!plan) return failure_report("invalid_plan");
    plan->best_fit = best_fit;
    try {
        return run_search(state, root, *plan, limits);
    } catch (...) {
        // The engine failed as a whole: whatever it left in the cache is not
        // trusted for the next request.
        state.cache = ExtractionCache();
        return failure_report("reader_panicked");
    }
}

}  // namespace

int serve_requests(int input_fd, int output_fd, const std::string& root, const EngineLimits& limits) {
    WorkerState state;
    line_reader::LineReader input(input_fd);
    for (;;) {
        line_reader::Line line = input.next(max_request_line);
        switch (line.kind) {
            case line_reader::Kind::end:
                return 0;
            case line_reader::Kind::error:
                say("document_worker_input_failed");
                return 0;
            case line_reader::Kind::too_long:
            case line_reader::Kind::unterminated:
                return 2;
            case line_reader::Kind::line:
                break;
        }
        auto reply = answer_request(state, line.text, root, limits);
        if (!reply) return 2;
        // A search that read files leaves their buffers freed all over the
        // heaps; handing the free pages back keeps the worker near the size
        // of its cache between searches.
        if (reply->inspected > reply->cache_hits) ::malloc_trim(0);
        if (!child::write_all(output_fd, search_result_line(*reply))) return 2;
    }
}

int run_worker() {
    // The sandbox keeps the zone files out of reach, so local time in here
    // is UTC whatever is set. Saying so once spares the C library from
    // looking for the zone file again at every archive entry's time stamp
    // (the archive library converts each), which the reading threads would
    // also queue for under its lock. Set while this is the only thread.
    ::setenv("TZ", "UTC0", 1);
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec || cwd.empty()) {
        say("document_worker_cwd_failed");
        return 2;
    }
    return serve_requests(STDIN_FILENO, STDOUT_FILENO, cwd.string());
}

}  // namespace kavri::document
