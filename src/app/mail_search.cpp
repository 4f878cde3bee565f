// The mail side of a request once the model has planned it: the mail job on
// the search thread, and what it found (or why it found nothing) worded into
// the window and the history.
#include <algorithm>

#include "app/app.hpp"
#include "history/usage.hpp"
#include "mail/mail_plan_writer.hpp"
#include "mail/mail_results.hpp"
#include "mail/mail_wording.hpp"

namespace kavri::app {

namespace {

// A cancelled search's sentence: the user stopped it, so it is shown as is.
constexpr std::string_view search_stopped_text = "Search stopped.";

// A request read as mail only through its sent-mail or reply wording.
bool reply_wording_only(const App& app) {
    const auto& rewrite = app.request.mail_rewrite;
    return rewrite && rewrite->text && !rewrite->mail_word;
}

// Such a request that found nothing is better asked of the files. A store
// macOS kept from Kavri is the exception: the user has to act on it, and a
// file search would hide that.
bool back_to_files(const App& app, const search::MailOutcome& outcome) {
    if (!reply_wording_only(app)) return false;
    if (outcome.found) return mail_results::shown_rows(*outcome.found) == 0;
    return outcome.sentence != search_stopped_text && outcome.sentence != outlook_permission_text;
}

void write_result(App& app, const std::string& id, Json event, std::optional<Json> local) {
    if (local) {
        local = mail_wording::add_mail_guard_note(std::move(*local), app.request.sent_folder_dropped,
                                                  app.request.oldest_order_dropped);
    }
    request_events(app).mail_result(id, std::move(event), local);
}

void end_request(App& app) {
    app.display.phase = AppPhase::Done;
    app.window.attention = true;
    app.dialogs.focus_request = true;
}

}  // namespace

void start_mail_search(App& app, const mailplan::MailPlan& plan) {
    app.request.mail_search_line = mailplan::render_plan_line(plan);
    app.display.phase = AppPhase::Searching;
    app.display.status = std::string(reading_mail_text);
    ++app.runtime.job_generation;
    search::MailJob job;
    job.results = app.runtime.search_results_tx;
    job.plan = plan;
    job.now = std::max<std::int64_t>(0, app.services->clock().unix_seconds());
    job.request_id = app.request.request_id;
    job.generation = app.runtime.job_generation;
    job.locate_store = app.runtime.locate_store_task;
    job.worker = app.runtime.mail_worker;
    auto running = search::start_mail_thread(std::move(job));
    if (!running) {
        show_error(app, "The search could not start.");
        return;
    }
    app.runtime.running_search = std::move(*running);
}

void summarise_mail_results(App& app, search::MailOutcome outcome) {
    if (back_to_files(app, outcome)) {
        drive(app, step::SearchFilesInstead{"reply-wording-and-no-mail-found"});
        return;
    }
    std::optional<std::string> id = std::exchange(app.request.request_id, std::nullopt);
    clear_results(app);
    app.request.pending_command.reset();
    const bool full_history = operator_full_history(app);

    if (!outcome.found) {
        if (id) {
            std::optional<Json> local;
            if (full_history) {
                local = Json{{"reason", "mail-reader"},
                             {"status", outcome.sentence},
                             {"plan", app.request.mail_search_line}};
            }
            write_result(app, *id, Json{{"executed", false}, {"n", 0}, {"source", "outlook"}}, std::move(local));
        }
        const StatusKind kind =
            outcome.sentence == outlook_permission_text ? StatusKind::OutlookAccessRefused : StatusKind::Plain;
        app.display.status.set(std::move(outcome.sentence), kind);
        end_request(app);
        return;
    }

    mail_client::Found& found = *outcome.found;
    std::optional<mailroute::MailState> reply_state;
    if (app.request.mail_rewrite && app.request.mail_rewrite->text) reply_state = app.request.mail_rewrite->state;
    mail_results::FoundWords words = mail_results::word_found(found, reply_state);
    if (id) {
        std::optional<Json> local;
        if (full_history) local = mail_results::local_success_fields(found, words, app.request.mail_search_line);
        write_result(app, *id, mail_results::shared_success_fields(found), std::move(local));
    }
    app.display.status = std::move(words.headline);
    app.display.hint = std::move(words.note);
    app.display.mail_outcome = std::move(found);
    end_request(app);
}

}  // namespace kavri::app
