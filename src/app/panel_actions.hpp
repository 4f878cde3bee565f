// What the user did in the main panel and its result rows, carried out on
// the App at the end of the frame: clearing the answer, the details switch,
// setup buttons, and the file rows' reveal and drag.
//
//   app::UiActions ui = draw(app);
//   app::apply_panel_actions(app, ui);   // end_frame does this
#pragma once

#include "app/app.hpp"

namespace kavri::app {

// "Clear results": the answer goes and the window starts from a blank
// screen (only in Done and Blocked).
void clear_answer(App& app);

void apply_panel_actions(App& app, const UiActions& ui);

}  // namespace kavri::app
