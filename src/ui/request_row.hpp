// The request row's fixed texts and the pure decisions behind them, so the
// drawing in request_row.cpp and its tests agree on one list.
#pragma once

#include <string_view>

#include "app/app.hpp"

namespace kavri::ui {

inline constexpr const char* clear_hover = "Clear search";
inline constexpr const char* clear_locked_hover = "Finish or cancel the current search before clearing it.";

// The field and its buttons are usable in Idle, Done, Blocked and Error.
bool request_row_usable(app::AppPhase phase);
// The placeholder of the empty field.
std::string_view request_hint(bool folder_chosen, bool mail_available);
// The line under the field.
std::string_view scope_note(bool mail_available);
// Why "Find" is disabled, for its hover text.
std::string_view find_locked_hover(app::AppPhase phase, bool folder_chosen);

}  // namespace kavri::ui
