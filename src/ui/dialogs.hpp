// The window's modal dialogs over a dimmed backdrop: the file-access
// introduction, Settings, the sharing choice, the search report and the
// history deletion. Each draws from the App while its flag is set and hands
// what the user did back as UiActions; the App carries them out at the end
// of the frame. All but the sharing choice close on Esc or a click outside.
//
//   app::UiActions ui;
//   ui::draw_dialogs(app, ui);   // inside the window, after the surface
#pragma once

#include "app/app.hpp"

namespace kavri::ui {

// Every dialog whose flag is set, in the App's order; call inside a window.
void draw_dialogs(const app::App& app, app::UiActions& ui);

void draw_disk_access_intro(const app::App& app, app::UiActions& ui);
void draw_settings(const app::App& app, app::UiActions& ui);
void draw_privacy_choice(const app::App& app, app::UiActions& ui);
void draw_report_dialog(const app::App& app, app::UiActions& ui);
void draw_history_deletion(const app::App& app, app::UiActions& ui);

// The popup identifiers, for tests and the shell.
inline constexpr const char* access_intro_id = "##access-intro";
inline constexpr const char* settings_id = "##settings";
inline constexpr const char* privacy_id = "##privacy-choice";
inline constexpr const char* report_id = "##search-report";
inline constexpr const char* history_deletion_id = "##history-deletion";

// The sections' scroll area of Settings grows with the window within these bounds.
float settings_sections_height(float window_height);
float access_intro_body_height(float window_height);

inline constexpr const char* busy_hover_hint =
    "Available once Kavri is idle: no search, model setup or update check running.";

}  // namespace kavri::ui
