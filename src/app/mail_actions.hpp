// What a mail row asks of the App: open one message in Outlook, or bring
// Outlook forward. Each run goes to a thread of its own (the launcher
// waits), and its error sentence comes back to `notice` on a later frame.
// One gesture never opens a message twice: the same message is not opened
// again within 1.5 seconds of the last time.
//
//   app::UiActions ui = draw(app);
//   app::apply_mail_actions(app, ui);   // apply_panel_actions does this
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "app/app.hpp"

namespace kavri::app {

inline constexpr auto reopen_guard = std::chrono::milliseconds(1500);

// The desktop's Outlook: its desktop entry found in the XDG data folders
// the process's environment names.
std::function<std::expected<void, std::string>(std::optional<std::string>)> desktop_outlook_task(
    const ProcessSettings& environment);

// A row's open request: the message link from the id and account; nothing
// for a row that cannot be opened or that was opened under 1.5 s ago.
// True when a run was started.
bool request_mail_open(App& app, const MailOpenRequest& request);
// "Open Outlook": Outlook comes forward, without a link.
void request_outlook(App& app);
// Moves finished runs' errors into `notice` and joins finished threads.
void drain_outlook_reports(App& app);

void apply_mail_actions(App& app, const UiActions& ui);

}  // namespace kavri::app
