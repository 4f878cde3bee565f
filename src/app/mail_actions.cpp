/*
 * Hands Outlook launches to background runs and brings their outcomes back on later frames.
 * start_run makes the launch task and the report channel once, counts each run as pending and adds
 * it to outlook_runs; a run reports nullopt on success or its error text otherwise.
 * drain_outlook_reports is called first by apply_mail_actions. It moves error text into notice and
 * clears outlook_runs only when no run is pending.
 */
#include "app/mail_actions.hpp"

#include "mail/outlook_open.hpp"

namespace kavri::app {
namespace {

void start_run(App& app, std::optional<std::string> link) {
    if (!app.runtime.open_outlook_task) app.runtime.open_outlook_task = desktop_outlook_task(app.settings.environment);
    if (!app.runtime.outlook_reports_tx) {
        auto [tx, rx] = make_channel<std::optional<std::string>>();
        app.runtime.outlook_reports_tx = std::move(tx);
        app.runtime.outlook_reports = std::move(rx);
    }
    ++app.runtime.outlook_runs_pending;
    // The run captures copies of the task and the sender, so once started it no longer reads
    // app.runtime.
    app.runtime.outlook_runs.emplace_back(
        [task = app.runtime.open_outlook_task, tx = *app.runtime.outlook_reports_tx, link = std::move(link)] {
            auto done = task(link);
            (void)tx.send(done ? std::nullopt : std::optional<std::string>(done.error()));
        });
}

}  // namespace

std::function<std::expected<void, std::string>(std::optional<std::string>)> desktop_outlook_task(
    const ProcessSettings& environment) {
    mail_client::OutlookLaunch launch;
    launch.application_dirs =
        mail_client::application_dirs(environment.xdg_data_home, environment.xdg_data_dirs, environment.home);
    return [launch = std::move(launch)](std::optional<std::string> link) {
        return mail_client::open_outlook(link, launch);
    };
}

bool request_mail_open(App& app, const MailOpenRequest& request) {
    mail_client::Hit hit;
    hit.id = request.id;
    hit.account = request.account;
    std::optional<std::string> link = mail_client::message_link(hit);
    if (!link) return false;
    const Instant now = app.now();
    // A repeat of the same id within reopen_guard is refused: a click 900 ms after the last open
    // returns false, one 1600 ms after starts a run. Only started runs store the time.
    if (app.display.last_opened_message && app.display.last_opened_message->first == request.id &&
        now - app.display.last_opened_message->second < reopen_guard) {
        return false;
    }
    start_run(app, std::move(link));
    app.display.last_opened_message = std::pair(request.id, now);
    return true;
}

void request_outlook(App& app) { start_run(app, std::nullopt); }

void drain_outlook_reports(App& app) {
    if (!app.runtime.outlook_reports) return;
    // The outer optional ends the loop once the channel is empty; an empty inner one is a launch
    // that succeeded.
    while (auto report = app.runtime.outlook_reports->try_recv()) {
        --app.runtime.outlook_runs_pending;
        if (*report) app.display.notice = **report;
    }
    // Every run has reported: its thread is ending, the join is short.
    if (app.runtime.outlook_runs_pending == 0) app.runtime.outlook_runs.clear();
}

void apply_mail_actions(App& app, const UiActions& ui) {
    drain_outlook_reports(app);
    if (ui.open_mail) request_mail_open(app, *ui.open_mail);
    if (ui.open_outlook) request_outlook(app);
}

}  // namespace kavri::app
