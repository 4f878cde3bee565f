// What passes between the App and the window shell each frame: the
// window's geometry as the shell sees it, the keys and pointer of the frame,
// the commands the App gives the window, and what the user did in the drawn
// frame. Plain values, so the App's frame logic runs without a window.
//
//   app::FrameInput in{.viewport = shell.viewport(), .escape = key_pressed(Esc)};
//   app::FrameEffects fx = app::begin_frame(app, in);
//   for (const app::WindowCommand& c : fx.commands) shell.apply(c);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <vector>

#include "apps/app_record.hpp"

namespace kavri::app {

// Window geometry, in points from the top-left of the screen.
struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
    float w = 0;
    float h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
    Point min;
    Size size;
    Point max() const { return {min.x + size.w, min.y + size.h}; }
};

inline constexpr Size unfolded_size{778, 889};
inline constexpr Size folded_size{156, 156};
inline constexpr float anchor_margin = 24;
inline constexpr float min_fallback_anchor = 172;

// What the window shell knows about the window this frame.
struct Viewport {
    std::optional<Size> monitor;  // the monitor's work area size
    std::optional<Rect> inner;
    std::optional<Rect> outer;
};

// One command for the window shell, applied in the order given.
struct WindowCommand {
    enum class Kind { InnerSize, OuterPosition, Visible, Focus, StartDrag, AlwaysOnTop, Close };
    Kind kind;
    Point point{};       // OuterPosition
    Size size{};         // InnerSize
    bool flag = false;   // Visible, AlwaysOnTop
};

struct FrameEffects {
    std::vector<WindowCommand> commands;
    std::chrono::milliseconds repaint_after{300};
    bool repaint_now = false;
};

// What the shell saw this frame, before anything was drawn.
struct FrameInput {
    Viewport viewport;
    bool pointer_over_window = false;
    bool input_events = false;  // any key, click, scroll or text this frame
    bool escape = false;
    bool cmd_enter = false;     // Ctrl+Enter here
    bool cmd_o = false;         // Ctrl+O
    bool cmd_q = false;         // Ctrl+Q
    double input_time_s = 0;    // the toolkit's input clock
};

// A mail row's open request: the hit's id and account.
struct MailOpenRequest {
    std::string id;
    std::optional<std::uint32_t> account;
    friend bool operator==(const MailOpenRequest&, const MailOpenRequest&) = default;
};

// What the user did in the drawn frame.
struct UiActions {
    bool submit = false;          // Enter in the request field
    bool allow = false;           // the approval's Allow
    bool dont = false;            // the approval's Don't
    bool cancel_search = false;
    bool pet_clicked = false;
    bool pet_drag_started = false;
    bool access_intro_closed = false;
    bool settings_closed = false;
    std::optional<bool> privacy_choice;  // the sharing choice: true share, false local
    bool privacy_not_now = false;
    std::optional<std::string> request_text;  // the request field's text, when edited
    // A folder the user picked in the folder dialog (opened by the shell on
    // Ctrl+O or the folder row while `App::folder_dialog_wanted` is set).
    std::optional<std::filesystem::path> chosen_folder;
    std::optional<bool> include_ai_artefacts;  // the settings switches, when changed
    std::optional<bool> include_hidden_files;
    std::optional<float> screen_opacity;
    std::optional<bool> always_on_top;
    // Asked of the window itself; the window shell carries them out.
    bool fold = false;                 // the Fold button
    bool quit = false;                 // the Quit button
    bool open_settings = false;        // the Settings plate
    bool window_drag_started = false;  // a drag began on an empty part of the surface

    // The main panel and its result rows.
    bool clear_results = false;       // "Clear results"
    bool toggle_details = false;      // "Search details"
    bool focus_request = false;       // an example was picked: the field takes the focus
    bool retry_model_setup = false;   // "Retry model setup"
    bool pause_download = false;      // "Pause download"
    bool show_access_intro = false;   // "Fix file access"
    std::optional<std::string> reveal_result;  // a tile's click: shown when still inside the search folder
    std::optional<std::string> reveal_path;    // a tile menu's "Show in Finder"
    std::optional<std::string> drag_path;      // a tile's drag began
    std::optional<MailOpenRequest> open_mail;  // a mail row's click or its menu's "Open in Outlook"
    bool open_outlook = false;                 // "Open Outlook": Outlook comes forward
    std::optional<apps::AppRecord> open_app;   // an application tile, its menu or a suggestion

    // The dialogs (carried out by apply_dialog_actions).
    bool open_file_access = false;         // Settings: "File access settings"
    bool open_capability_guide = false;    // Settings: "What Kavri can do"
    bool open_privacy_choice = false;      // Settings: the sharing box ticked
    bool stop_sharing = false;             // Settings: the sharing box unticked
    bool open_history_deletion = false;    // Settings: "Delete local history…"
    bool check_for_updates = false;        // Settings: "Check for updates…"
    bool restart_for_update = false;       // Settings: "Restart to finish update"
    bool use_previous_model = false;       // Settings: "Use previous model"
    bool request_upload_deletion = false;  // Settings: "Request deletion of uploads…"
    bool open_privacy_policy = false;      // Settings and the sharing choice: "Privacy policy"
    bool open_full_disk_access = false;    // introduction: "Open Full Disk Access"
    bool reveal_installed_copy = false;    // introduction: "Show installed Kavri in Finder"
    bool reveal_this_app = false;          // introduction: "Show this app in Finder"
    bool check_file_access = false;        // introduction: "Check file access"
    bool restart_for_access = false;       // introduction: "Restart Kavri"
    bool open_report = false;              // main panel: "Report this search…"
    bool send_report = false;              // report: "Send this report"
    bool report_closed = false;            // report: "Cancel", Esc or outside
    bool delete_history = false;           // deletion: "Delete local history"
    bool history_deletion_closed = false;  // deletion: "Cancel", Esc or outside
};

}  // namespace kavri::app
