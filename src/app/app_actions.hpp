// What the App does with applications and settings panes: showing the ones
// a request named, keeping the live suggestions in step with the typed text,
// and the one open action that tiles, their menu and the suggestion buttons
// share. Opening never blocks the frame; a failure only sets `notice`.
//
//   app::update_app_suggestions(app);           // every frame, end_frame does this
//   if (ui.open_app) app::open_app(app, *ui.open_app);
#pragma once

#include <string>

#include "app/app.hpp"
#include "apps/app_record.hpp"
#include "platform/open_reveal.hpp"

namespace kavri::app {

// "Could not open {}." with the item's name.
std::string could_not_open_text(std::string_view name);

// Starts the application, or shows the settings pane (its open target goes
// to the opener instead of the path); false when no tool could be started.
bool open_with_system(const apps::AppRecord& record, const open_reveal::Launch& launch = {});

// The open action: the Full Disk Access pane also brings up Kavri's own
// explanation of the step; a failed start sets the notice and keeps what is
// shown.
void open_app(App& app, const apps::AppRecord& record, const open_reveal::Launch& launch = {});

// The applications a request named, as its answer: an "app_search" event
// under an id of its own, the previous answer cleared, "1 app" / "{} apps",
// phase Done.
void show_app_results(App& app, const std::string& text, apps::AppMatches matches);

// Recomputes the suggestions when the request text differs from the text
// they were made for, or the index changed since the last frame.
void update_app_suggestions(App& app);

// What the user did with applications in the drawn frame.
void apply_app_actions(App& app, const UiActions& ui);

}  // namespace kavri::app
