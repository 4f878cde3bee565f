// The Settings dialog's own actions, carried out on the App at the end of
// the frame: the model update check and the application update waiting for
// a restart, switching back to the previous model, and the two links
// (the deletion request mail and the privacy policy). Also what Settings
// reads to decide what to offer: whether Kavri is busy and whether the
// model can search Outlook mail.
//
//   if (app::settings_busy(app)) { /* busy-aware buttons disabled */ }
//   app::apply_settings_actions(app, ui);   // apply_dialog_actions does this
#pragma once

#include <string>
#include <string_view>

#include "app/app.hpp"

namespace kavri::app {

inline constexpr std::string_view checking_for_updates_text = "Checking for updates…";

// A search, a model setup or an update check is running: busy-aware
// buttons wait until none is.
bool settings_busy(const App& app);

// The model running now or the planner identity of its weights (the
// default model's when no digest is known) has a mail contract.
bool model_searches_mail(const App& app);

// The device id the usage reports carry; the stored install id when the
// uploader has not started.
std::string collection_device_id(const App& app);

// "Check for updates…": closes Settings. Without a downloaded model on
// record it retries model setup (which checks for a newer Kavri after);
// otherwise it starts the model update check on a thread.
void start_update_check(App& app);

void apply_settings_actions(App& app, const UiActions& ui);

}  // namespace kavri::app
