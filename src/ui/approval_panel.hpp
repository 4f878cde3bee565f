// The command approval: the command a search wants to run, "Don't" and
// "Allow". "Allow" stays locked until `allow_at`, so a click or key press
// meant for something else cannot approve a command nobody read; the
// keyboard focus moves to "Don't" once per approval, so Space or Enter
// declines. The panel only reports the clicks; the main panel acts on them.
//
//   ui::ApprovalClicks clicks = ui::draw_approval_frame(cmd, app.window.allow_at, app.now(),
//   app.dialogs.approval_focus_done); if (clicks.dont) ... cancel ... else if (clicks.allow) ... approve ...
#pragma once

#include <string_view>

#include "app/app.hpp"

namespace kavri::ui {

inline constexpr const char* approval_heading = "Kavri wants to run this:";
inline constexpr const char* allow_locked_hover = "Read the command first. Allow becomes available shortly.";
inline constexpr const char* approval_keys_note = "Esc = Don't · Ctrl+Enter = Allow";

struct ApprovalClicks {
    bool dont = false;
    bool allow = false;
};

// The body of the approval frame. `focus_done` is the App's approval-focus
// flag: false moves the focus to "Don't" and sets it. `width`: the whole
// width the body may take.
ApprovalClicks draw_command_approval(std::string_view command, app::Instant allow_at, app::Instant now,
                                     bool& focus_done, float width);

// A box of monospace text filled like the result cards' inner boxes: at
// most `max_height` of text, scrolling beyond; `width` in all.
void scroll_text_box(const char* id, std::string_view text, float width, float max_height);

// The frame around it, as the main panel draws it.
ApprovalClicks draw_approval_frame(std::string_view command, app::Instant allow_at, app::Instant now,
                                   bool& focus_done);

}  // namespace kavri::ui
