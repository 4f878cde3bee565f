// Applications and settings panes as tiles, four to a row, each with its
// icon and name; a click (or Space/Enter on the focused tile) opens it, a
// right click opens a menu ("Open", and for an application "Show in
// Finder" and "Copy path"). While the user types, the live suggestions are
// small buttons that open their item the same way. Icons come from the
// application index once loaded; until then a placeholder square stands in.
//
//   ui::draw_apps_section(app, actions);                     // the tiles of app.display.app_results
//   ui::open_item_row(app.display.app_suggestions, app, actions);    // the suggestion buttons
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/app.hpp"
#include "apps/app_record.hpp"
#include "ui/theme.hpp"

namespace kavri::ui {

inline constexpr float app_tile_height = 98;
inline constexpr float app_icon_size = 56;
inline constexpr float app_name_size = 12;
inline constexpr theme::Rgb app_placeholder_fill{214, 193, 142};
inline constexpr std::size_t max_app_icons = 400;
inline constexpr std::string_view app_icon_texture = "app-icon";

// A quarter of the width left after the three gaps between four tiles,
// never narrower than 72 points.
float app_tile_width(float available_width);

// The name wrapped at word boundaries into at most two lines of `width`
// points at `size`; the last line ends in "…" when the name goes on.
std::vector<std::string> wrap_app_name(const ImFont* font, float size, std::string_view name, float width);

// The icon texture of a bundle once the index has loaded it; none while it
// loads (asking queues the load). At most max_app_icons are kept: past that
// no new icon is asked for and the placeholder stays.
std::optional<theme::Texture> cached_app_icon(apps::AppIndex* index, const std::filesystem::path& bundle);

// Hover texts: a pane's tile says where it opens, an application's tile
// shows its bundle path; a suggestion says what a click does.
std::string app_tile_hover(const apps::AppRecord& record);
std::string suggestion_hover(const apps::AppRecord& record);

struct AppTileResponse {
    bool clicked = false;  // a primary click or a keyboard activation
    bool hovered = false;
};

// One tile at the cursor: tile_width × 98 points.
AppTileResponse draw_app_row(const apps::AppRecord& record, std::optional<theme::Texture> icon, float tile_width);
// The tile's context menu, attached to the item drawn last.
void app_tile_menu(const apps::AppRecord& record, app::UiActions& actions);
// One row of up to four tiles.
void draw_app_results(const app::App& app, std::span<const apps::AppRecord> records, float tile_width,
                      app::UiActions& actions);
// The tiles of `app_results`, four to a row, 10 points after each row.
void draw_apps_section(const app::App& app, app::UiActions& actions);
// The suggestion buttons in a row that wraps at the panel's edge.
void open_item_row(const std::vector<apps::AppRecord>& suggestions, const app::App& app, app::UiActions& actions);

// Above the main panel's content: the suggestion buttons while the row is
// usable and the user is typing something other than the request answered.
void draw_typing_suggestions(const app::App& app, app::UiActions& actions);

}  // namespace kavri::ui
