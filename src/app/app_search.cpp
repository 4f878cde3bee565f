// Searches from the App: starting the pending line on the search thread
// and stopping it. What the thread sends back is taken in by the intake.
#include "app/app.hpp"
#include "words/rewrite.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

void start_search(App& app) {
    if (app.running_search) {
        // Said, not an error: the running search, its request and its
        // results stay; only the new line is dropped.
        app.status = std::string(busy_search_text);
        app.pending_command.reset();
        app.attention = true;
        return;
    }
    if (!app.pending_command) return;
    if (!app.search_root) {
        show_error(app, std::string(no_folder_text));
        return;
    }
    app.phase = AppPhase::Searching;
    app.status = std::string(fetching_text);
    app.shown_command = *app.pending_command;
    ++app.job_generation;
    search::SearchJob job;
    job.results = app.search_results_tx;
    job.line = *app.pending_command;
    job.root = *app.search_root;
    job.request_id = app.request_id;
    job.document_worker = app.document_reader;
    job.search_documents = app.services->document_search();
    job.generation = app.job_generation;
    job.gen_ms = app.pending_gen_ms;
    job.visibility = {.agent_files = app.request_include_ai_artefacts, .hidden_files = app.request_include_hidden_files};
    // Hidden entries count as wanted when the switch says so, or, for the
    // planner without corrections, when the request asks for hidden files
    // or names one exact file.
    bool asked_hidden = false;
    if (!app.corrections && app.last_asked) {
        asked_hidden = rewrite::asks_for_hidden_files(*app.last_asked) ||
                       rewrite::literal_filename_command(*app.last_asked, *app.search_root).has_value();
    }
    job.request_shows_hidden = app.request_include_hidden_files || asked_hidden;
    auto running = search::start_search_thread(std::move(job));
    if (!running) {
        show_error(app, "The search could not start.");
        return;
    }
    app.running_search = std::move(*running);
}

void stop_running_search(App& app) {
    stop_running_search(app.running_search);
    // Filters still reading files for the stopped search end too; the
    // intake then words the search as cancelled.
    if (app.pending_listing && !app.pending_listing->stopped) {
        app.pending_listing->stopped = true;
        if (app.pending_listing->task) executor::cancel_job(*app.pending_listing->task->cancel);
    }
}

}  // namespace kavri::app
