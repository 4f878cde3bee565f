// Searches from the App: starting the pending line on the search thread,
// stopping it, choosing the folder, and taking in what the thread sends back.
#include "app/app.hpp"
#include "exec/policy.hpp"
#include "exec/sandbox.hpp"
#include "plan/document_plan.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

std::string ts(const App& app) { return history::timestamp_now(app.services->clock()); }

void set_results(App& app, std::vector<std::string> paths) {
    ++app.preview_generation;
    app.result_labels.clear();
    app.result_paths = std::move(paths);
}

// The first line of standard error that is not blank, else the error kind.
std::string run_detail(const executor::CommandRun& run) {
    std::string_view rest = run.stderr_text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) return std::string(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return run.error.value_or("");
}

// What a finished listing says to the user.
void show_command_outcome(App& app, const executor::CommandRun& run) {
    const std::string error = run.error.value_or("");
    if (error.starts_with("unsupported:")) {
        app.phase = AppPhase::Done;
        app.status = policy::refusal_text(error.substr(12), app.last_asked.value_or(""));
        set_results(app, {});
        return;
    }
    if (!run.started()) {
        app.phase = AppPhase::Blocked;
        if (error.empty()) {
            app.status = "Nope. That one is off-limits.";
        } else if (error == "find_flag_blocked:-exec") {
            app.status = "I cannot use -exec. Try a plain file search; Kavri adds supported filters after listing.";
        } else {
            app.status = "Blocked: " + error;
        }
        app.error_detail = error;
        set_results(app, {});
        return;
    }
    set_results(app, run.paths);
    std::size_t n = app.result_paths.size();
    bool listed = run.succeeded() || n > 0 || run.private_dropped > 0;
    if (run.timed_out()) {
        app.phase = AppPhase::Error;
        app.status = "Search timed out";
        app.error_detail = run_detail(run);
    } else if (!listed && error == "cancelled") {
        app.phase = AppPhase::Error;
        app.status = "Search cancelled.";
        app.error_detail = run_detail(run);
    } else if (!listed) {
        app.phase = AppPhase::Error;
        app.status = "The search could not finish. Try a narrower folder.";
        app.error_detail = run_detail(run);
    } else if (run.succeeded() && n > 0) {
        app.phase = AppPhase::Done;
        app.status = fmt::format("Found {}!", n);
    } else if (run.succeeded() && run.private_dropped > 0) {
        app.phase = AppPhase::Done;
        app.status = fmt::format(
            "Nothing to show: {} in hidden, cache or AI-tool folders. The gear opens them.", run.private_dropped);
    } else if (run.succeeded()) {
        app.phase = AppPhase::Done;
        app.status = "Nothing in the locked folder matched.";
    } else {
        app.phase = AppPhase::Done;
        app.status = fmt::format("Found {}; some locations could not be searched.", n);
        app.error_detail = run_detail(run);
    }
}

void show_document_outcome(App& app, const search::DocumentOutcome& outcome) {
    if (!outcome) {
        app.phase = AppPhase::Error;
        app.status = "The document search could not finish.";
        app.error_detail = outcome.error();
        set_results(app, {});
        return;
    }
    set_results(app, outcome->paths);
    app.phase = AppPhase::Done;
    std::size_t n = app.result_paths.size();
    if (n == 0) {
        app.status = outcome->complete ? "No matching documents." : "Found 0; some documents could not be searched.";
    } else {
        app.status = outcome->complete ? fmt::format("Found {}!", n)
                                       : fmt::format("Found {}; some documents could not be searched.", n);
    }
}

void take_finished(App& app, search::SearchFinished finished) {
    // The thread has sent its one message: joining it does not wait.
    stop_running_search(app);
    app.pending_command.reset();
    app.error_detail.clear();
    std::uint64_t n = 0;
    history::QueryOutcome query;
    if (const search::CommandOutcome* command = finished.command()) {
        show_command_outcome(app, command->run);
        n = app.result_paths.size();
        query = {.command = command->run.command ? command->run.command : std::optional(command->command),
                 .reason = command->run.error,
                 .executed = command->run.started(),
                 .n = n};
    } else if (const search::DocumentOutcome* document = finished.document()) {
        show_document_outcome(app, *document);
        n = app.result_paths.size();
        query = {.command = app.shown_command,
                 .reason = *document ? std::nullopt : std::optional(document->error()),
                 .executed = document->has_value(),
                 .n = n};
    }
    if (std::optional<std::string> id = std::exchange(app.request_id, std::nullopt)) {
        append_event(app, Json{{"event", "result"},
                               {"id", *id},
                               {"ts", ts(app)},
                               {"executed", query.executed},
                               {"n", n},
                               {"source", "files"}});
    }
    history::record_query(app.support_dir, app.last_asked.value_or(""), app.raw_answer.value_or(""), query,
                          finished.gen_ms.value_or(0), "", app.services->clock());
    app.attention = true;
    app.focus_request = true;
}

}  // namespace

void start_search(App& app) {
    if (app.running_search) {
        // The running search and its results stay; only the new line is refused.
        show_error(app, std::string(busy_search_text));
        return;
    }
    if (!app.pending_command) return;
    if (!app.search_root) {
        show_error(app, std::string(no_folder_text));
        return;
    }
    app.phase = AppPhase::Searching;
    app.status = std::string(fetching_text);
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
    job.request_shows_hidden = app.request_include_hidden_files;
    auto running = search::start_search_thread(std::move(job));
    if (!running) {
        show_error(app, "The search could not start.");
        return;
    }
    app.running_search = std::move(*running);
}

void stop_running_search(App& app) { stop_running_search(app.running_search); }

void poll_search_results(App& app) {
    while (auto finished = app.search_results_rx.valid() ? app.search_results_rx.try_recv()
                                                         : std::expected<search::SearchFinished, RecvError>(
                                                               std::unexpected(RecvError::Empty))) {
        if (finished->generation != app.job_generation || finished->request_id != app.request_id) {
            append_ability_log(app, "late search result dropped");
            continue;
        }
        take_finished(app, std::move(*finished));
    }
}

void choose_search_folder(App& app, const fs::path& folder) {
    if (app.phase == AppPhase::SettingUp || app.phase == AppPhase::Asking || app.phase == AppPhase::Searching) return;
    if (std::optional<std::string> refused = sandbox::probe_folder(folder)) {
        append_ability_log(app, "sandbox probe failed " + *refused);
        show_error(app, "The safe search sandbox could not lock that folder.");
        return;
    }
    clear_results(app);
    app.blocked_folders.clear();
    {
        // Another folder: the document worker reading the old one goes.
        std::lock_guard lock(app.document_reader->mutex);
        app.document_reader->session.reset();
    }
    app.search_root = folder;
    app.folder_chosen = true;
    save_config(app);
    if (app.phase == AppPhase::Idle || app.phase == AppPhase::Done || app.phase == AppPhase::Blocked ||
        app.phase == AppPhase::Error) {
        app.status = "Folder locked. Kavri can only see this one.";
    }
    app.focus_request = true;
}

}  // namespace kavri::app
