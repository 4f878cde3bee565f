/*
 * Carries out the Settings dialog's button presses against the App, and answers what Settings asks
 * before it offers a button. apply_settings_actions is the entry point. It opens the links first.
 * Then it starts at most one of these: the model update check, the pending update's install, or
 * the previous-model setup. It does so only while Settings is shown, the model is the managed one
 * and nothing is busy. An update check runs as a task that reports through a channel whose
 * receiver is kept in app.runtime.update_check_rx, and while that receiver is set, settings_busy
 * stays true.
 */
#include "app/settings_actions.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/file_actions.hpp"
#include "app/settings_links.hpp"
#include "history/history.hpp"
#include "history/usage.hpp"
#include "model/model_setup.hpp"
#include "model/models_folder.hpp"
#include "model/planner_identity.hpp"
#include "platform/updater.hpp"

namespace kavri::app {

// A stored update-check receiver counts as busy even when app.busy() is false.
bool settings_busy(const App& app) { return app.busy() || app.runtime.update_check_rx.has_value(); }

bool model_searches_mail(const App& app) {
    return app.runtime.mail_available ||
           planner_identity::current_planner_identity(app.runtime.model_info,
                                                      app.settings.environment.model.document_contract)
               .has_value();
}

std::string collection_device_id(const App& app) {
    if (app.runtime.journal) {
        usage::Sharing& sharing = app.runtime.journal->sharing;
        std::lock_guard hold(sharing.lock);
        // The sharing state's id is used only when it belongs to this support folder and is not
        // empty; otherwise the stored install id is read, after the lock is released.
        if (sharing.owns(app.runtime.support_dir) && !sharing.state->device_id.empty()) return sharing.state->device_id;
    }
    return history::install_id(app.runtime.support_dir);
}

void start_update_check(App& app) {
    app.dialogs.show_settings = false;
    if (!app.runtime.model_info.active) {
        retry_model_setup(app);
        return;
    }
    auto [tx, rx] = make_channel<model_worker::UpdateCheckResult>();
    app.runtime.update_check_rx = std::move(rx);  // an earlier check is no longer heard
    app.display.status = std::string(checking_for_updates_text);
    app.services->start_update_check_thread(app.tasks, std::move(tx), app.runtime.support_dir);
}

void apply_settings_actions(App& app, const UiActions& ui) {
    // Handled before the Settings check, so this link also works when the click did not come from
    // an open Settings dialog.
    if (ui.open_privacy_policy) (void)open_with_system(privacy_policy_url());
    if (!app.dialogs.show_settings) return;
    if (ui.request_upload_deletion) (void)open_with_system(upload_deletion_mailto(collection_device_id(app)));
    // The update and model buttons are offered only for the downloaded
    // model and only while nothing else runs; a stale click changes nothing.
    if (!app.runtime.model_info.managed || settings_busy(app)) return;
    // At most one of these runs per frame, tried in this order.
    if (ui.check_for_updates) {
        start_update_check(app);
    } else if (ui.restart_for_update && app.services->updater_pending()) {
        app.dialogs.show_settings = false;
        app.services->updater_install_requested();
    } else if (ui.use_previous_model) {
        start_model_setup(app, true);
    }
}

void Services::start_update_check_thread(tasks::Tasks& tasks, Sender<model_worker::UpdateCheckResult> tx,
                                         const std::filesystem::path& support_dir) {
    // The setup environment is built here, on the calling thread, and the lambda holds its own
    // copies of it and of the sender.
    Status started = tasks.start("update check", [tx, env = model_update::default_setup_env(
                                                          support_dir, environment.model, environment.api_base)](
                                                     std::stop_token token) {
        auto active = model_update::load_active_manifest(env.models(), env.app_build, env.signing_keys);
        if (!active) {
            (void)tx.send(std::unexpected(active.error()));
        } else if (!*active) {
            (void)tx.send(std::unexpected(std::string("no active model")));
        } else {
            std::atomic<bool> stop{false};
            // Turns the task's stop request into the flag handed to the worker; on_stop
            // unregisters when it leaves scope, after the worker returns.
            std::stop_callback on_stop(token, [&stop] { stop.store(true, std::memory_order_release); });
            model_worker::run_update_check_thread(tx, env, **active, &stop);
        }
    });
    // The dropped sender reads as "update check stopped".
    if (!started) std::fputs("failed to spawn thread\n", stderr);
}

// The bridge reports a pending update as 1; any other value reads as none.
bool Services::updater_pending() { return kavri_updater_pending() == 1; }
void Services::updater_install_requested() { kavri_updater_install_requested(); }

}  // namespace kavri::app
