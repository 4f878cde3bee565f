// Searches from the App: starting the pending line on the search thread
// and stopping it. What the thread sends back is taken in by the intake.
#include "app/app.hpp"
#include "media/media_facts.hpp"
#include "words/rewrite.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

// The media filter a job runs after its listing: in corrections mode, for a
// media query with a window, a condition or an order that does not ask what
// a picture shows. The query goes with the job as a copy.
std::optional<search::MediaFilter> media_filter(const App& app) {
    const std::optional<media::MediaQuery>& query = app.request.media_query;
    if (!app.runtime.corrections || !query || query->asks_content) return std::nullopt;
    if (query->window.kind == media::WindowKind::None && query->conditions.empty() &&
        query->order == media::MediaOrder::Unordered) {
        return std::nullopt;
    }
    const Clock* clock = &app.services->clock();  // the services outlive every search thread
    return search::MediaFilter([query = *query, clock](const std::vector<std::string>& paths, const fs::path& root,
                                                       std::string_view line, const std::function<bool()>& cancelled) {
        media_facts::MediaFilterOutcome out =
            media_facts::filter_media_listing(paths, root, query, line, cancelled, *clock);
        return search::MediaFiltered{std::move(out.kept), std::move(out.report), out.cancelled};
    });
}

}  // namespace

void start_search(App& app) {
    if (app.runtime.running_search) {
        // Said, not an error: the running search, its request and its
        // results stay; only the new line is dropped.
        app.display.status = std::string(busy_search_text);
        app.request.pending_command.reset();
        app.window.attention = true;
        return;
    }
    if (!app.request.pending_command) return;
    if (!app.settings.search_root) {
        show_error(app, std::string(no_folder_text));
        return;
    }
    app.display.phase = AppPhase::Searching;
    app.display.status = std::string(fetching_text);
    app.display.shown_command = *app.request.pending_command;
    ++app.runtime.job_generation;
    search::SearchJob job;
    job.results = app.runtime.search_results_tx;
    job.line = *app.request.pending_command;
    job.root = *app.settings.search_root;
    job.request_id = app.request.request_id;
    job.document_worker = app.runtime.document_reader;
    job.search_documents = app.services->document_search();
    job.document_search = document_search_enabled(app);
    job.reader_diagnostics = app.settings.environment.reader_diagnostics;
    job.generation = app.runtime.job_generation;
    job.gen_ms = app.request.pending_gen_ms;
    job.visibility = {.agent_files = app.request.request_include_ai_artefacts,
                      .hidden_files = app.request.request_include_hidden_files};
    // Hidden entries count as wanted when the switch says so, or, for the
    // planner without corrections, when the request asks for hidden files
    // or names one exact file.
    bool asked_hidden = false;
    if (!app.runtime.corrections && app.request.last_asked) {
        asked_hidden =
            rewrite::asks_for_hidden_files(*app.request.last_asked) ||
            rewrite::literal_filename_command(*app.request.last_asked, *app.settings.search_root).has_value();
    }
    job.request_shows_hidden = app.request.request_include_hidden_files || asked_hidden;
    job.media = media_filter(app);
    job.listing = listing_stage(app);
    auto running = search::start_search_thread(std::move(job));
    if (!running) {
        show_error(app, "The search could not start.");
        return;
    }
    app.runtime.running_search = std::move(*running);
}

search::ListingStage listing_stage(const App& app) {
    return listing_stage(listing_constraints(app.request.constraints), app.settings.search_root);
}

void stop_running_search(App& app) { stop_running_search(app.runtime.running_search); }

}  // namespace kavri::app
