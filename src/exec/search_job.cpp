/*
 * Runs one search on its own thread and reports it as a single SearchFinished message.
 * run_search_job chooses the path from the line: a document command goes through run_document_job,
 * which holds the shared document worker slot's mutex for the whole client call; any other line
 * goes to run_command and then, when bound, through the media filter. start_search_thread hands
 * the job to a new thread and returns its cancel cells and generation, which stop_running_search
 * later uses to cancel, join and empty the App's slot.
 */
#include "exec/search_job.hpp"

#include "plan/document_plan.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>

namespace kavri::executor {


namespace {

DocumentOutcome run_document_job(SearchJob& job) {
    const char* switch_value = std::getenv("KAVRI_DOCUMENT_SEARCH");
    // Only the exact value "0" turns document jobs off; any other value, or none, leaves them on.
    if (switch_value && std::string_view(switch_value) == "0") return std::unexpected("document_pilot_disabled");
    if (!job.document_worker || !job.search_documents) return std::unexpected("reader_unavailable");
    // The lock is held across the whole client call, so one job at a time uses the session and any
    // other job waits here.
    std::unique_lock lock(job.document_worker->mutex);
    // Once a call has thrown, every later job fails here without touching the session.
    if (job.document_worker->poisoned) return std::unexpected("reader_unavailable");
    try {
        return job.search_documents(DocumentCall{job.document_worker->session, job.root, job.line,
                                                 job.include_ai_artefacts, job.include_hidden_files, *job.cancel});
    } catch (...) {
        // The session may be half torn down: no later job may use it.
        job.document_worker->poisoned = true;
        return std::unexpected("reader_unavailable");
    }
}

}  // namespace

void run_search_job(SearchJob job) {
    SearchFinished message;
    message.generation = job.generation;
    message.gen_ms = job.gen_ms;
    message.request_id = job.request_id;
    if (document_plan::is_document_command(job.line)) {
        message.document = run_document_job(job);
    } else {
        CommandRun run = run_command(job.line, job.root, job.include_ai_artefacts, job.show_hidden, *job.cancel,
                                     job.limits);
        // The filter runs only when one is bound, the command started and listed something, and
        // the line is not a directory listing such as "find . -type d".
        if (job.media && *job.media && run.started && !run.paths.empty() &&
            !app::command_lists_directories(job.line)) {
            // The shared pointer is copied into the lambda, so the cancel cells stay alive for as
            // long as the filter keeps the test.
            auto cells = job.cancel;
            std::function<bool()> cancelled = [cells] { return cells->cancelled.load(); };
            try {
                MediaFiltered filtered = (*job.media)(run.paths, job.root, job.line, cancelled);
                run.paths = std::move(filtered.paths);
                message.media_report = std::move(filtered.report);
                // A filter cancelled midway marks the run failed with "cancelled" but keeps the
                // paths it returned.
                if (filtered.cancelled) {
                    run.error = "cancelled";
                    run.succeeded = false;
                }
            } catch (...) {
                // The listing stands as the runner returned it.
            }
        }
        message.command = job.line;
        message.run = std::move(run);
    }
    // A receiver that is gone drops the message; the App decides whether a
    // late one counts.
    (void)job.results.send(std::move(message));
}

Result<app::RunningSearch> start_search_thread(SearchJob job) {
    app::RunningSearch running;
    // Read before the job is moved into the thread, so the App can still signal the job after the
    // move.
    running.cancel = job.cancel;
    running.generation = job.generation;
    try {
        running.thread = std::thread(run_search_job, std::move(job));
    } catch (const std::system_error&) {
        return fail("search_thread_unavailable");
    }
    return running;
}

}  // namespace kavri::executor

namespace kavri::app {

bool command_lists_directories(std::string_view command) {
    // Splits on whitespace only: "find . -type d" gives true, "find . -type f" gives false.
    std::istringstream words{std::string(command)};
    std::string previous, word;
    while (words >> word) {
        if (previous == "-type" && word == "d") return true;
        previous = std::move(word);
    }
    return false;
}

void stop_running_search(std::optional<RunningSearch>& slot) {
    if (!slot) return;
    // Cancelling before joining keeps the join from waiting for the search to end on its own.
    if (slot->cancel) executor::cancel_job(*slot->cancel);
    if (slot->thread.joinable()) slot->thread.join();
    slot.reset();
}

}  // namespace kavri::app
