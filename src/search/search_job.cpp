#include "search/search_job.hpp"

#include <sstream>
#include <system_error>

#include "plan/document_plan.hpp"

namespace kavri::search {
namespace {

DocumentOutcome run_document_job(SearchJob& job) {
    if (!job.document_search) return std::unexpected("document_pilot_disabled");
    if (!job.document_worker || !job.search_documents) return std::unexpected("reader_unavailable");
    std::unique_lock lock(job.document_worker->mutex);
    if (job.document_worker->poisoned) return std::unexpected("reader_unavailable");
    try {
        return job.search_documents(
            DocumentCall{job.document_worker->session, job.root, job.line, job.visibility, *job.cancel,
                         job.reader_diagnostics});
    } catch (...) {
        // The session may be half torn down: no later job may use it.
        job.document_worker->poisoned = true;
        return std::unexpected("reader_unavailable");
    }
}

// The media filter over a listing of files, when the job has one.
void filter_media(SearchJob& job, CommandOutcome& outcome) {
    executor::CommandRun& run = outcome.run;
    if (!job.media || !*job.media || !run.started() || run.paths.empty() || command_lists_directories(job.line)) {
        return;
    }
    auto cells = job.cancel;
    std::function<bool()> cancelled = [cells] { return cells->cancelled.load(); };
    try {
        MediaFiltered filtered = (*job.media)(run.paths, job.root, job.line, cancelled);
        run.paths = std::move(filtered.paths);
        outcome.media_report = std::move(filtered.report);
        // The filter cannot know whether the listing it was given was whole.
        outcome.media_report->over_limit = run.stdout_truncated;
        if (filtered.cancelled) {
            run.fail("cancelled");
        }
    } catch (...) {
        // The listing stands as the runner returned it.
    }
}

CommandOutcome run_command_job(SearchJob& job) {
    CommandOutcome outcome;
    outcome.command = job.line;
    private_folders::Visibility shown = job.visibility;
    shown.hidden_files = shown.hidden_files || job.request_shows_hidden;
    outcome.run = executor::run_command(job.line, job.root, shown, *job.cancel, job.limits);
    filter_media(job, outcome);
    if (!job.listing) return outcome;
    try {
        job.listing(outcome, *job.cancel);
    } catch (...) {
        // A stage that gave up part way leaves nothing that counts as found.
        outcome.run.paths.clear();
        outcome.run.fail("cancelled");
    }
    return outcome;
}

}  // namespace

DocumentOutcome search_with_document_client(const DocumentCall& call) {
    document_client::ClientOptions options;
    options.reader_diagnostics = call.reader_diagnostics;
    return document_client::search_documents(call.session, call.root, call.line, call.visibility, call.cancel,
                                             options);
}

bool command_lists_directories(std::string_view command) {
    std::istringstream words{std::string(command)};
    std::string previous, word;
    while (words >> word) {
        if (previous == "-type" && word == "d") return true;
        previous = std::move(word);
    }
    return false;
}

void run_search_job(SearchJob job) {
    SearchFinished message;
    message.generation = job.generation;
    message.gen_ms = job.gen_ms;
    message.request_id = job.request_id;
    if (document_plan::is_document_command(job.line)) {
        message.outcome = run_document_job(job);
    } else {
        message.outcome = run_command_job(job);
    }
    // A receiver that is gone drops the message; the App decides whether a
    // late one counts.
    (void)job.results.send(std::move(message));
}

Result<RunningSearch> start_search_thread(SearchJob job) { return start_job_thread(run_search_job, std::move(job)); }

}  // namespace kavri::search
