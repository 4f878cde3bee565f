// Applications in the real window under a virtual X server, with an
// application index read from a fixture (kavri_fixture_window): typed text
// brings suggestion buttons with their icons, a request naming applications
// shows them as tiles four to a row, and a click on a tile starts the
// application through a stand-in gio on PATH that writes down its
// arguments. Screenshots land in build/ (gui-apps-*.png).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/app_fixtures.hpp"
#include "support/require.hpp"
#include "ui/gui_support.hpp"


namespace kavri::ui {
namespace {

using namespace gui;

constexpr Colour card_fill{233, 217, 174};
constexpr Colour calculator_icon{220, 40, 40};
constexpr Colour calendar_icon{40, 60, 220};
// The main panel's part of the window, below the request row.
constexpr int panel_top = 230, panel_bottom = 850;

struct Stretch {
    int left = 0;
    int width = 0;
};

// Stretches of the card fill at least 50 pixels long on one screen row
// (or, `across` false, one screen column).
std::vector<Stretch> card_runs(const Pixels& shot, const Geometry& window, int at, bool across = true) {
    std::vector<Stretch> runs;
    int start = -1;
    const int length = across ? window.w : panel_bottom;
    for (int i = across ? 0 : panel_top; i <= length; ++i) {
        const bool card = i < length && near(across ? pixel(shot, window, i, at) : pixel(shot, window, at, i), card_fill, 2);
        if (card && start < 0) start = i;
        if (!card && start >= 0) {
            if (i - start >= 50) runs.push_back({start, i - start});
            start = -1;
        }
    }
    return runs;
}

// Where the tiles are: the left edges of a row holding four tile-wide
// stretches, then, down a line just inside each tile's left edge (clear of
// the icon and the name), the tiles' tops and heights.
struct TileGrid {
    std::vector<Stretch> columns;               // from the row of four
    std::vector<std::vector<Stretch>> rows_at;  // per column: the tiles down it
};

std::optional<TileGrid> tile_grid(const Pixels& shot, const Geometry& window) {
    for (int y = panel_top; y < panel_bottom; ++y) {
        std::vector<Stretch> runs = card_runs(shot, window, y);
        const bool tiles = std::ranges::all_of(runs, [](const Stretch& r) { return r.width >= 100 && r.width <= 110; });
        if (runs.size() != 4 || !tiles) continue;
        TileGrid grid{runs, {}};
        for (const Stretch& column : runs) grid.rows_at.push_back(card_runs(shot, window, column.left + 4, false));
        return grid;
    }
    return std::nullopt;
}

TEST(AppsGui, SuggestionsWhileTypingTilesFourToARowAndAClickStartsTheApplication) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    const auto screen = screen_size();
    KAVRI_REQUIRE(screen.has_value(), "an X display (scripts/test runs this under xvfb-run)");

    testing::TempDir files;
    files.write("notes.txt", "hello\n");
    KavriHome home(Json{{"search_root", files.path().string()}});
    // The stand-in gio comes first on the window's PATH.
    const fs::path launched = home.tmp / "gio.args";
    const fs::path gio = home.tmp.write("bin/gio", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + launched.string() + "\"\n");
    ::chmod(gio.c_str(), 0755);
    for (std::string& entry : home.env) {
        if (entry.starts_with("PATH=")) entry = "PATH=" + (home.tmp / "bin").string() + ":" + entry.substr(5);
    }

    Json apps = Json::array();
    auto add = [&](std::string name, std::optional<Colour> icon) {
        const fs::path entry = home.tmp.write("apps/" + name + ".desktop", "[Desktop Entry]\nName=" + name + "\n");
        Json item{{"name", name}, {"path", entry.string()}, {"bundle_id", "org.example." + name}};
        if (icon) item["icon"] = {icon->r, icon->g, icon->b};
        apps.push_back(item);
        return entry;
    };
    const fs::path calculator = add("Calculator", calculator_icon);
    add("Calendar", calendar_icon);
    add("Chess", std::nullopt);
    add("Clock", std::nullopt);
    add("Contacts", std::nullopt);
    auto kavri = home.start_with_fixture(Json{{"apps", apps}});
    ASSERT_TRUE(kavri) << kavri.error();

    const std::optional<Geometry> window = window_at_anchor();
    ASSERT_TRUE(window) << "no window named Kavri appeared at its anchor";
    ASSERT_TRUE(eventually(60s, [&] { return home.ready(); })) << read_text(home.support / "ability.log");
    std::this_thread::sleep_for(500ms);

    auto icon_pixels = [&](const Pixels& shot, Colour colour) {
        return count_colour(shot, *window, 0, panel_top, window->w, panel_bottom, colour, 3);
    };
    std::optional<Pixels> shot = screenshot(binary_dir / "gui-apps-idle.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(icon_pixels(*shot, calculator_icon), 0);

    // Typing: one suggestion button for each matching application, its icon
    // once loaded (22 × 22).
    ASSERT_TRUE(click_request_field(*window));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "cal"}).code, 0);
    EXPECT_TRUE(eventually(10s, [&] {
        shot = screenshot(binary_dir / "gui-apps-suggestions.png");
        return shot && icon_pixels(*shot, calculator_icon) >= 400 && icon_pixels(*shot, calendar_icon) >= 400;
    })) << "no suggestion icons; see build/gui-apps-suggestions.png";
    EXPECT_FALSE(tile_grid(*shot, *window)) << "suggestions are buttons, not tiles";

    // A request naming the applications: five tiles, four in the first row.
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "culator calendar chess clock contacts"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);
    std::optional<TileGrid> grid;
    EXPECT_TRUE(eventually(10s, [&] {
        shot = screenshot(binary_dir / "gui-apps-tiles.png");
        return shot && (grid = tile_grid(*shot, *window)) && grid->rows_at[0].size() == 2 &&
               icon_pixels(*shot, calculator_icon) >= 56 * 56 * 3 / 4;
    })) << "no tiles four to a row with their icons; see build/gui-apps-tiles.png";
    ASSERT_TRUE(grid);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_NEAR(grid->columns[i].left - grid->columns[i - 1].left, 115, 1) << "tile " << i;  // 105 wide, 10 apart
        ASSERT_EQ(grid->rows_at[i].size(), 1u) << "column " << i << " holds one tile";
        EXPECT_EQ(grid->rows_at[i][0].left, grid->rows_at[0][0].left) << "the first row shares its top";
    }
    ASSERT_EQ(grid->rows_at[0].size(), 2u) << "the fifth tile starts a second row";
    const Stretch first = grid->rows_at[0][0], second = grid->rows_at[0][1];
    EXPECT_NEAR(first.width, 98, 6);
    EXPECT_NEAR(second.width, first.width, 1);
    EXPECT_NEAR(second.left - first.left, 98 + 10, 1);
    EXPECT_FALSE(fs::exists(launched)) << "nothing started before the click";

    // A click on the first tile (Calculator) starts it through gio.
    // Press and release a frame apart: ImGui sees only the button's state.
    ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(window->x + grid->columns[0].left + 52),
                   std::to_string(window->y + first.left + 40), "mousedown", "1", "sleep", "0.1", "mouseup", "1"})
                  .code,
              0);
    EXPECT_TRUE(eventually(10s, [&] { return read_text(launched) == "launch\n" + calculator.string() + "\n"; }))
        << read_text(launched);

    run({"xdotool", "key", "ctrl+q"});
    if (!kavri->wait_for(20s)) kavri->cancel();
}


TEST(AppsGui, TheRealIndexShowsBundlesAndDesktopEntriesWithTheirIcons) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    KAVRI_REQUIRE(screen_size().has_value(), "an X display (scripts/test runs this under xvfb-run)");
    constexpr Colour bundle_icon{255, 128, 0};   // the Calculator bundle's .icns
    constexpr Colour entry_icon{30, 90, 200};    // the desktop entry's theme icon

    testing::TempDir files;
    files.write("notes.txt", "hello\n");
    KavriHome home(Json{{"search_root", files.path().string()}});
    const fs::path root = home.tmp / "root";
    testing::make_fixture_root(root);
    const fs::path share = home.tmp / "share";
    testing::write_bytes(share / "applications/org.example.TextEditor.desktop",
                         "[Desktop Entry]\nType=Application\nName=Text Editor\nIcon=example-editor\n");
    testing::write_bytes(share / "icons/hicolor/128x128/apps/example-editor.png",
                         testing::png_bytes(128, 0x1e5ac8ffu));
    for (std::string& entry : home.env) {
        if (entry.starts_with("XDG_DATA_DIRS=") || entry.starts_with("XDG_DATA_HOME=")) entry = "IGNORED_" + entry;
    }
    home.env.push_back("XDG_DATA_DIRS=" + share.string());
    home.env.push_back("XDG_DATA_HOME=" + (home.tmp / "no-data-home").string());
    auto kavri = home.start_with_fixture(Json{{"system_root", root.string()}});
    ASSERT_TRUE(kavri) << kavri.error();

    const std::optional<Geometry> window = window_at_anchor();
    ASSERT_TRUE(window) << "no window named Kavri appeared at its anchor";
    ASSERT_TRUE(eventually(60s, [&] { return home.ready(); })) << read_text(home.support / "ability.log");
    std::this_thread::sleep_for(500ms);
    auto icon_pixels = [&](const Pixels& shot, Colour colour) {
        return count_colour(shot, *window, 0, panel_top, window->w, panel_bottom, colour, 3);
    };
    ASSERT_TRUE(click_request_field(*window));
    std::optional<Pixels> shot;
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "Open the Calculator app"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);
    EXPECT_TRUE(eventually(20s, [&] {
        shot = screenshot(binary_dir / "gui-apps-index-calculator.png");
        return shot && icon_pixels(*shot, bundle_icon) >= 56 * 56 * 3 / 4;
    })) << "no Calculator tile with its .icns icon; see build/gui-apps-index-calculator.png";

    ASSERT_EQ(run({"xdotool", "key", "ctrl+a", "BackSpace"}).code, 0);
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "open text editor"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);
    EXPECT_TRUE(eventually(20s, [&] {
        shot = screenshot(binary_dir / "gui-apps-index-editor.png");
        return shot && icon_pixels(*shot, entry_icon) >= 56 * 56 * 3 / 4 && icon_pixels(*shot, bundle_icon) == 0;
    })) << "no Text Editor tile with its theme icon; see build/gui-apps-index-editor.png";
}
}  // namespace
}  // namespace kavri::ui
