// "Report this search…" in the main panel's action rows: enabled once a
// file search has finished and its review text exists; a click asks the App
// to open the report dialog with that text. Absent after a mail request.
//
//   if (ui::report_button_shown(app)) { row.place(ui::report_button_label); ui::report_search_button(app, actions); }
#pragma once

#include "app/app.hpp"

namespace kavri::ui {

inline constexpr const char* report_button_label = "Report this search…";

bool report_button_shown(const app::App& app);
void report_search_button(const app::App& app, app::UiActions& actions);

}  // namespace kavri::ui
