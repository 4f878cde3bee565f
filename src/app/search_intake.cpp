// Finished searches come back here once a frame: the thread that sent each
// is released, results of an earlier request are dropped, document and mail
// outcomes go to their wording, and a file listing (its filters already run
// by the job) goes through the query log, the empty-listing fallback and
// the history before it is worded.
#include "app/app.hpp"
#include "app/outcome_wording.hpp"
#include "common/text.hpp"
#include "media/media_wording.hpp"
#include "words/app_words.hpp"
#include "words/format_words.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

bool is_late(const App& app, std::uint64_t generation, const std::optional<std::string>& request_id) {
    return generation != app.runtime.job_generation || request_id != app.request.request_id;
}

void drop_late(App& app) { append_ability_log(app, "late search result dropped"); }

void write_result_event(App& app, const std::string& id, const std::optional<std::string>& tried_next,
                        const executor::CommandRun& run, const std::optional<std::uint64_t>& gen_ms,
                        const std::string& extra) {
    request_events(app).listing_result(id, tried_next, run, gen_ms, ms_since(app, app.window.request_started),
                                       error_kind(run), extra);
}

// A listing as the job's stage left it: shown command, query log, then the
// empty-listing fallback or the wording.
void take_listing(App& app, const search::SearchFinished& finished, search::CommandOutcome listing) {
    executor::CommandRun& run = listing.run;
    if (app.request.media_query && !app.request.media_query->asks_content &&
        (listing.media_report || app.request.media_results)) {
        app.display.hint = media::summarize_media_results(*app.request.media_query, listing.media_report);
    }
    const std::string request = app.request.last_asked.value_or("");
    const std::string extra = text::join(listing.notes, "; ");
    app.display.shown_command = run.command.value_or("");
    history::record_query(
        app.runtime.support_dir, request, listing.command,
        {.command = run.command, .reason = error_kind(run), .executed = run.started(), .n = run.paths.size()},
        finished.gen_ms.value_or(0), extra, app.services->clock());

    if (listing.clean_empty && !app.runtime.corrections && !app.request.plan_used &&
        document_search_enabled(app)) {
        fs::path root = app.settings.search_root.value_or(fs::path());
        format_words::FolderTest folder = [root](std::string_view name) {
            return app_words::folder_exists_under_root(root, name);
        };
        if (std::optional<std::string> plan = format_words::plan_from_failed_listing(listing.command, request, folder)) {
            // The request goes on as a document search of the user's own words.
            if (app.request.request_id)
                write_result_event(app, *app.request.request_id, plan, run, finished.gen_ms, extra);
            app.request.plan_used = true;
            drive(app, step::UseLine{*plan, Rule::NoNamesOwnWords, app.request.raw_answer.value_or(listing.command),
                                     std::nullopt, false, finished.gen_ms});
            return;
        }
    }
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        write_result_event(app, *id, std::nullopt, run, finished.gen_ms, extra);
    }
    app.request.pending_command.reset();
    show_file_outcome(app, run, request, listing.blocked, listing.root_blocked);
}

void take_finished(App& app, search::SearchFinished finished) {
    // The thread has sent its one message: joining it does not wait.
    if (app.runtime.running_search && app.runtime.running_search->generation == finished.generation) {
        stop_running_search(app.runtime.running_search);
    }
    if (is_late(app, finished.generation, finished.request_id)) {
        drop_late(app);
        return;
    }
    if (const search::DocumentOutcome* document = finished.document()) {
        show_document_results(app, *document, finished.gen_ms);
        return;
    }
    if (search::CommandOutcome* command = std::get_if<search::CommandOutcome>(&finished.outcome)) {
        take_listing(app, finished, std::move(*command));
        return;
    }
    if (search::MailOutcome* mail = std::get_if<search::MailOutcome>(&finished.outcome)) {
        summarise_mail_results(app, std::move(*mail));
    }
}

}  // namespace

void poll_search_results(App& app) {
    if (!app.runtime.search_results_rx.valid()) return;
    while (auto finished = app.runtime.search_results_rx.try_recv()) take_finished(app, std::move(*finished));
}

}  // namespace kavri::app
