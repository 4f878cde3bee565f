// Finished searches come back here once a frame: the thread that sent each
// is released, results of an earlier request are dropped, document and mail
// outcomes go to their wording, and a file listing goes through the filters
// after listing, the query log, the empty-listing fallback and the history
// before it is worded.
#include "app/app.hpp"
#include "app/blocked_folders.hpp"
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

std::optional<ListingConstraints> listing_constraints(const std::optional<rewrite::RequestConstraints>& words) {
    if (!words) return std::nullopt;
    return ListingConstraints{.extension = words->extension,
                              .extensions = words->extensions,
                              .name_fragment = words->name_fragment,
                              .metadata_terms = words->metadata_terms,
                              .max_duration_seconds = words->max_duration_seconds,
                              .newest_first = words->newest_first};
}

// Content words and durations read files: that waits on its own thread.
bool filters_read_files(const std::optional<ListingConstraints>& want) {
    return want && (!want->metadata_terms.empty() || want->max_duration_seconds);
}

void write_result_event(App& app, const std::string& id, const std::optional<std::string>& tried_next,
                        const executor::CommandRun& run, const std::optional<std::uint64_t>& gen_ms,
                        const std::string& extra) {
    request_events(app).listing_result(id, tried_next, run, gen_ms, ms_since(app, app.window.request_started),
                                       error_kind(run), extra);
}

// The filtered listing: shown command, query log, fallback or wording.
void finish_listing(App& app, const PendingListing& listing, FilteredListing filtered) {
    executor::CommandRun& run = filtered.run;
    const std::string request = app.request.last_asked.value_or("");
    const std::string extra = text::join(filtered.notes, "; ");
    app.display.shown_command = run.command.value_or("");
    history::record_query(
        app.runtime.support_dir, request, listing.command,
        {.command = run.command, .reason = error_kind(run), .executed = run.started(), .n = run.paths.size()},
        listing.gen_ms.value_or(0), extra, app.services->clock());

    if (listing.fallback_candidate && !app.runtime.corrections && !app.request.plan_used &&
        search::document_search_enabled()) {
        fs::path root = app.settings.search_root.value_or(fs::path());
        format_words::FolderTest folder = [root](std::string_view name) {
            return app_words::folder_exists_under_root(root, name);
        };
        if (std::optional<std::string> plan = format_words::plan_from_failed_listing(listing.command, request, folder)) {
            // The request goes on as a document search of the user's own words.
            if (app.request.request_id)
                write_result_event(app, *app.request.request_id, plan, run, listing.gen_ms, extra);
            app.request.plan_used = true;
            drive(app, step::UseLine{*plan, Rule::NoNamesOwnWords, app.request.raw_answer.value_or(listing.command),
                                     std::nullopt, false, listing.gen_ms});
            return;
        }
    }
    if (std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt)) {
        write_result_event(app, *id, std::nullopt, run, listing.gen_ms, extra);
    }
    app.request.pending_command.reset();
    show_file_outcome(app, run, request, listing.blocked, listing.root_blocked);
}

void take_listing(App& app, const search::SearchFinished& finished, search::CommandOutcome outcome) {
    executor::CommandRun run = std::move(outcome.run);
    if (app.request.media_query && !app.request.media_query->asks_content &&
        (outcome.media_report || app.request.media_results)) {
        app.display.hint = media::summarize_media_results(*app.request.media_query, outcome.media_report);
    }

    PendingListing listing;
    listing.generation = finished.generation;
    listing.request_id = finished.request_id;
    listing.command = outcome.command;
    listing.gen_ms = finished.gen_ms;

    // A listing that failed only because some folders were refused still
    // listed the rest; the window names what was skipped.
    if (!run.succeeded() && (run.error == "exit_1" || run.error == "exit_2")) {
        listing.blocked = blocked_paths(run.stderr_text, app.settings.search_root.value_or(fs::path()));
    }
    if (app.settings.search_root) {
        fs::path root = plain_components(*app.settings.search_root);
        for (const fs::path& path : listing.blocked) listing.root_blocked |= plain_components(path) == root;
    }
    if (!listing.root_blocked && !listing.blocked.empty()) run.outcome = executor::RunOutcome::Succeeded;
    // Standard error goes on to the history and the window: capped, secrets masked.
    run.stderr_text = shown_error_text(run.stderr_text);

    listing.fallback_candidate = run.succeeded() && run.started() && !run.truncated && !run.timed_out() &&
                                 run.paths.empty() && run.private_dropped == 0 && run.error != "cancelled";

    std::optional<ListingConstraints> want = listing_constraints(app.request.constraints);
    if (filters_read_files(want) && app.settings.search_root) {
        listing.run = run;
        if (auto task = start_listing_filters(run, want, app.settings.search_root)) {
            listing.task.emplace(std::move(*task));
            app.runtime.pending_listing.emplace(std::move(listing));
            return;
        }
        // No thread for the filters: they run here instead.
    }
    FilteredListing filtered = apply_listing_filters(std::move(run), want, app.settings.search_root);
    finish_listing(app, listing, std::move(filtered));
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

// Filters that read files on their own thread: their listing, once done.
void poll_pending_listing(App& app) {
    if (!app.runtime.pending_listing) return;
    auto done = app.runtime.pending_listing->task->results.try_recv();
    if (!done && done.error() == RecvError::Empty) return;
    PendingListing listing = std::move(*app.runtime.pending_listing);
    app.runtime.pending_listing.reset();
    if (is_late(app, listing.generation, listing.request_id)) {
        drop_late(app);
        return;
    }
    FilteredListing filtered;
    if (done) {
        filtered = std::move(*done);
    } else {
        filtered.run = listing.run;
    }
    if (!done || listing.stopped) {
        // Stopped by the user (or the thread ended without a word): nothing is shown as found.
        filtered.run.paths.clear();
        filtered.run.fail("cancelled");
    }
    finish_listing(app, listing, std::move(filtered));
}

}  // namespace

void poll_search_results(App& app) {
    poll_pending_listing(app);
    if (!app.runtime.search_results_rx.valid()) return;
    while (auto finished = app.runtime.search_results_rx.try_recv()) take_finished(app, std::move(*finished));
}

}  // namespace kavri::app
