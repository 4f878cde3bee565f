// Application tiles and suggestion buttons drawn in a headless ImGui context
// 450 points wide, as the main panel is. Where a tile sits is found by
// moving the pointer until ImGui reports it under the pointer; what a frame
// paints is read from its draw lists (the placeholder's colour, the icon's
// texture), what it writes from ImGui's text log.
#include <gtest/gtest.h>

#include "headless_imgui.hpp"

#include <map>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "support/app_records.hpp"
#include "ui/app_tiles.hpp"
#include "ui/panels.hpp"
#include "ui/theme.hpp"

namespace kavri::ui {
namespace {

using app::AppPhase;
namespace fs = std::filesystem;

// This matches the main panel's width. widgets() scans x across it, and app_tile_width(450) gives
// the 105-point tiles that the layout test expects.
constexpr float panel_width = 450;

using testing::application;
using testing::pane;

// Icons are "loaded" the second time they are asked for.
class SlowIcons : public apps::AppIndex {
public:
    apps::AppMatches search_apps(const std::string&) override { return {}; }
    std::vector<apps::AppRecord> suggest_apps(const std::string&) override { return {}; }
    bool index_changed() override { return false; }
    std::optional<apps::IconImage> icon(const fs::path& bundle) override {
        // The post-increment makes a bundle's first call see 0 and get nothing. Each later call
        // gets a 4 × 4 image of 64 RGBA bytes, all 200.
        if (asked[bundle.string()]++ == 0) return std::nullopt;
        return apps::IconImage{4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 200)};
    }
    // Tests read this map to check how often each bundle path was asked for, and that none was
    // asked past the cache limit.
    std::map<std::string, int> asked;
};

// This holds what one call to frame() saw: the actions draw_main_panel requested, the logged text,
// and counts that tell a placeholder apart from an icon.
struct Frame {
    app::UiActions ui;
    std::string text;
    // These are vertices painted in the placeholder fill colour. Tests only compare the count with
    // zero, so how many each tile adds does not matter.
    int placeholder_vertices = 0;
    int icon_draws = 0;  // draw commands with an uploaded texture
};

class AppTiles : public ::testing::Test {
protected:
    HeadlessImGui imgui{ImVec2(panel_width, 889)};

    AppTiles() {
        // Uploaded textures get ids of their own, above any the font uses.
        theme::set_texture_backend({.upload = [this](const Pixels&, theme::Filter) {
                                        // The first upload gets 0x1001, the second 0x1002, and so
                                        // on. uploads counts them, so a test can check that an
                                        // icon is uploaded only once.
                                        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++uploads + 0x1000));
                                    },
                                    .release = [](ImTextureID) {}});
        // Starting in Done lets tiles show as soon as show() fills app_results. Tests set other
        // phases themselves.
        app.services = &services;
        app.display.phase = AppPhase::Done;
        app.runtime.app_index = index;
    }
    ~AppTiles() override {
        // Textures are released while the fake backend is still set. Then the backend is cleared,
        // so later tests can't reach a lambda that captured this fixture.
        theme::release_textures();
        theme::set_texture_backend({});
    }

    // This runs one whole ImGui frame with the main panel filling a borderless window at the
    // origin. Window coordinates then equal the pointer coordinates that widgets() and click()
    // set.
    Frame frame() {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        // Padding is zeroed only around Begin, which reads it when the window opens. The first
        // tile then starts at x 0, so the layout test can expect columns at multiples of 115.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("T", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        ImGui::LogToBuffer();
        Frame out;
        PanelContext context;
        draw_main_panel(app, out.ui, context);
        // The buffer is copied before LogFinish, which ends the capture started by LogToBuffer.
        out.text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        const ImU32 placeholder = theme::rgb(app_placeholder_fill);
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawVert& v : list->VtxBuffer) out.placeholder_vertices += v.col == placeholder;
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                // Only textures uploaded through the fixture's backend have ids above 0x1000, so
                // font draws are not counted.
                out.icon_draws += reinterpret_cast<std::uintptr_t>(cmd.TextureId) > 0x1000;
            }
        }
        return out;
    }

    // This pushes the id stack the panel is expected to use for a tile (main-panel, apps, row,
    // column, app-tile) in a throwaway frame. The result can then be matched against HoveredId.
    // Begin("T") without flags reuses the window frame() made.
    ImGuiID tile_id(int row, int column) {
        ImGui::NewFrame();
        ImGui::Begin("T");
        ImGui::PushID("main-panel");
        ImGui::PushID("apps");
        ImGui::PushID(row);
        ImGui::PushID(column);
        const ImGuiID id = ImGui::GetID("app-tile");
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
        ImGui::End();
        ImGui::Render();
        return id;
    }

    // The first point (top to bottom, left to right) found over each widget.
    std::map<ImGuiID, ImVec2> widgets(float step, float bottom) {
        // Each probe runs a whole frame, and emplace keeps only the first point per id. With step
        // 5 and bottom 300 that is 60 rows × 90 columns = 5400 frames.
        std::map<ImGuiID, ImVec2> found;
        for (float y = 1; y < bottom; y += step) {
            for (float x = 1; x < panel_width; x += step) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                frame();
                if (GImGui->HoveredId != 0) found.emplace(GImGui->HoveredId, ImVec2(x, y));
            }
        }
        // Moving the pointer off the window and drawing one more frame clears the hover before the
        // test goes on.
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        frame();
        return found;
    }

    app::UiActions click(ImVec2 at, int button = 0) {
        auto [down, up] = press_and_release(at, button, [&] { return frame().ui; });
        // An action may be reported on the press frame or on the release frame. The release
        // frame's actions are returned, with open_app and reveal_path filled from the press frame
        // when the release had none.
        if (!up.open_app) up.open_app = down.open_app;
        if (!up.reveal_path) up.reveal_path = down.reveal_path;
        return up;
    }

    void show(std::vector<apps::AppRecord> records) {
        app.display.app_results = std::move(records);
        // The status reads "1 app" for one record and "N apps" otherwise, for example "5 apps" for
        // five, which the layout test finds in the text log.
        app.display.status =
            app.display.app_results.size() == 1 ? "1 app" : std::to_string(app.display.app_results.size()) + " apps";
        app.display.app_results_for = "open";
        // request_text equals app_results_for, so the display looks like a finished request rather
        // than new typing.
        app.display.request_text = "open";
    }

    int uploads = 0;
    app::Services services;
    app::App app;
    // This is shared with the App through runtime.app_index, so tests read asked on the same
    // object the panel queries.
    std::shared_ptr<SlowIcons> index = std::make_shared<SlowIcons>();
};

TEST(AppTileSizes, AQuarterOfThePanelLessTheGapsWithAFloor) {
    EXPECT_EQ(app_tile_width(450), 105);  // floor(420 × 0.25)
    EXPECT_EQ(app_tile_width(451), 105);
    // 454 less 30 is 424, and 424 × 0.25 = 106. For 451, 421 × 0.25 = 105.25, which floors to 105.
    EXPECT_EQ(app_tile_width(454), 106);
    // 200 less 30 is 170, and 170 × 0.25 = 42.5, which is below the floor, so 72 is returned.
    EXPECT_EQ(app_tile_width(200), 72);
}

TEST(AppTileNames, LongNamesWrapAtWordsIntoTwoLinesEndingInAnEllipsis) {
    ImGui::CreateContext();
    ImGui::GetIO().Fonts->AddFontDefault();
    ImGui::GetIO().Fonts->Build();
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // The name width is a 105-point tile less 8 points, at font size 12.
    const float width = 105 - 8;
    auto wide = [&](const std::string& line) { return font->CalcTextSizeA(12, FLT_MAX, 0, line.c_str()).x; };
    struct Case {
        std::string name;
        std::vector<std::string> lines;  // empty: checked by the rules below
    };
    const Case cases[] = {
        {"Chess", {"Chess"}},
        {"  Calculator ", {"Calculator"}},
        {"Remote Desktop Manager", {"Remote Desktop", "Manager"}},
        {"Microsoft Remote Desktop Connection Client Beta", {}},
        {"Supercalifragilisticexpialidocious and more", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = wrap_app_name(font, 12, c.name, width);
        for (const std::string& line : lines) EXPECT_LE(wide(line), width) << line;
        if (!c.lines.empty()) {
            EXPECT_EQ(lines, c.lines);
            continue;
        }
        // A name too long for two lines still gives exactly two lines. The second ends in an
        // ellipsis, and the first is a prefix of the name.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[1].ends_with("…"));
        EXPECT_TRUE(c.name.starts_with(lines[0]));
    }
    // Whole words on the first line when a word fits there.
    const auto remote = wrap_app_name(font, 12, "Microsoft Remote Desktop Connection Client Beta", width);
    // Requiring a space right after remote[0] in the name shows that the first line ends at a word
    // boundary.
    EXPECT_TRUE(std::string("Microsoft Remote Desktop Connection Client Beta").starts_with(remote[0] + " "));
    // This test made its own context without the fixture, so it destroys it here.
    ImGui::DestroyContext();
}

TEST_F(AppTiles, FourToARowAtA450PointPanel) {
    std::vector<apps::AppRecord> five;
    for (int i = 0; i < 5; ++i) five.push_back(application("App " + std::to_string(i), "/Applications/" + std::to_string(i)));
    show(five);
    const Frame f = frame();
    EXPECT_NE(f.text.find("5 apps"), std::string::npos);
    EXPECT_EQ(f.text.find("Search details"), std::string::npos);

    auto found = widgets(5, 300);
    // Row 1, column 0 is the fifth tile, since only four fit in a row at 450 points.
    const ImGuiID ids[5] = {tile_id(0, 0), tile_id(0, 1), tile_id(0, 2), tile_id(0, 3), tile_id(1, 0)};
    for (const ImGuiID id : ids) ASSERT_TRUE(found.contains(id));
    const float top = found[ids[0]].y;
    for (int column = 0; column < 4; ++column) {
        // Tiles of 105 points with 10 between them: each starts 115 after the last.
        const ImVec2 at = found[ids[column]];
        EXPECT_EQ(at.y, top);
        EXPECT_GE(at.x, column * 115.0f);
        EXPECT_LT(at.x, column * 115.0f + 5);
    }
    // The fifth tile's top lies one 98-point tile height plus a 10-point gap below the first row,
    // within the 5-point scan step.
    EXPECT_GE(found[ids[4]].y, top + 98 + 10 - 5);
    EXPECT_LT(found[ids[4]].y, top + 98 + 10 + 5);
    EXPECT_LT(found[ids[4]].x, 5);

    EXPECT_EQ(click(found[ids[4]]).open_app, five[4]);
}

TEST(AppTileTexts, HoverTextsSayWhereAnItemOpens) {
    const apps::AppRecord privacy = pane("Privacy", "com.apple.preference.security");
    const apps::AppRecord calc = application("Calculator", "/Applications/Calculator.app");
    EXPECT_EQ(app_tile_hover(privacy), "Open Privacy in System Settings");
    EXPECT_EQ(app_tile_hover(calc), "/Applications/Calculator.app");
    EXPECT_EQ(app_tile_hover(application("Bad", "/Applications/B\xff" "d.app")), "/Applications/B\uFFFD" "d.app");
    EXPECT_EQ(suggestion_hover(calc), "Open Calculator");
}

TEST_F(AppTiles, PaneMenuOnlyOpensApplicationMenuAlsoRevealsAndCopies) {
    const apps::AppRecord privacy = pane("Privacy", "com.apple.preference.security");
    const apps::AppRecord calc = application("Calculator", "/Applications/Calculator.app");
    show({privacy, calc});
    auto found = widgets(8, 200);
    ASSERT_TRUE(found.contains(tile_id(0, 0)) && found.contains(tile_id(0, 1)));
    const ImVec2 pane_at = found[tile_id(0, 0)], app_at = found[tile_id(0, 1)];

    // The menu opens at the pointer; its items follow one another 17
    // points apart ("Open" first).
    auto menu_item = [&](ImVec2 tile, int item) {
        // A right click opens the menu, and the extra frame lets it appear. The item is then
        // clicked 20 points right of the tile point and 14 + 17 × item points below it; item 1 is
        // 31 points down.
        click(tile, 1);
        frame();
        return click(ImVec2(tile.x + 20, tile.y + 14 + 17 * item));
    };
    for (const auto& [at, record] : {std::pair{pane_at, privacy}, std::pair{app_at, calc}}) {
        SCOPED_TRACE(record.name);
        const app::UiActions opened = menu_item(at, 0);
        EXPECT_EQ(opened.open_app, record);
        EXPECT_FALSE(opened.reveal_path);
    }

    // A known clipboard value shows whether a menu item copied. The pane's menu must leave it as
    // it is, and the application's menu replaces it with the path.
    ImGui::SetClipboardText("before");
    const app::UiActions below_pane_menu = menu_item(pane_at, 1);
    EXPECT_FALSE(below_pane_menu.reveal_path) << "a pane's menu holds only Open";
    EXPECT_FALSE(below_pane_menu.open_app);
    EXPECT_FALSE(menu_item(pane_at, 2).open_app);
    EXPECT_STREQ(ImGui::GetClipboardText(), "before");

    const app::UiActions revealed = menu_item(app_at, 1);
    EXPECT_EQ(revealed.reveal_path, "/Applications/Calculator.app");
    EXPECT_FALSE(revealed.open_app);
    EXPECT_FALSE(menu_item(app_at, 2).open_app);
    // The item after Reveal has copied the application's path to the clipboard.
    EXPECT_STREQ(ImGui::GetClipboardText(), "/Applications/Calculator.app");
}

TEST_F(AppTiles, TilesShowBesideFilesAMailAnswerAndWhileAsking) {
    struct Case {
        std::string name;
        AppPhase phase;
        std::vector<std::string> paths;
        std::string search_line;
        std::vector<std::string> labels;  // shown with the tiles
    };
    const Case cases[] = {
        {"an application request", AppPhase::Done, {}, "", {"1 app"}},
        {"files", AppPhase::Done, {"/files/a.txt"}, "", {"Apps", "Files"}},
        {"an empty search with details", AppPhase::Done, {}, "from:orla", {"Search details", "Apps"}},
        {"asking", AppPhase::Asking, {}, "", {"Sniffing"}},
        {"searching", AppPhase::Searching, {}, "", {"Cancel search"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show({application("Calculator", "/Applications/Calculator.app")});
        app.display.phase = c.phase;
        app.display.result_paths = c.paths;
        app.request.mail_search_line = c.search_line;
        // Any phase other than Done gets a status ending in an ellipsis, which the asking case
        // finds as "Sniffing".
        if (c.phase != AppPhase::Done) app.display.status = "Sniffing…";
        const Frame f = frame();
        // A tile paints either its placeholder or its icon, so the sum is nonzero exactly when a
        // tile is drawn.
        EXPECT_GT(f.placeholder_vertices + f.icon_draws, 0) << "no tile";
        for (const std::string& label : c.labels) EXPECT_NE(f.text.find(label), std::string::npos) << label;
    }
    app.display.app_results.clear();
    app.display.phase = AppPhase::Done;
    const Frame none = frame();
    // With no results in phase Done, no tile is drawn at all.
    EXPECT_EQ(none.placeholder_vertices + none.icon_draws, 0);
}

TEST_F(AppTiles, ThePlaceholderGivesWayToTheIconWithoutAClick) {
    show({application("Calculator", "/Applications/Calculator.app")});
    // SlowIcons answers nothing on the first ask, so the first frame paints the placeholder.
    const Frame first = frame();
    EXPECT_GT(first.placeholder_vertices, 0);
    EXPECT_EQ(first.icon_draws, 0);
    // The second frame asks again, gets the image and uploads it.
    const Frame later = frame();
    EXPECT_EQ(later.placeholder_vertices, 0);
    EXPECT_EQ(later.icon_draws, 1);
    EXPECT_EQ(uploads, 1);
    frame();
    EXPECT_EQ(uploads, 1) << "a loaded icon is kept, not uploaded again";
    // The third frame reuses the kept texture without asking, so the count stays at 2.
    EXPECT_EQ(index->asked["/Applications/Calculator.app"], 2);
}

TEST_F(AppTiles, AtMostFourHundredIconsAreKept) {
    // cached_app_icon is called outside frame(), so a frame is opened by hand here and closed with
    // EndFrame.
    frame();  // a frame's context for the texture cache
    ImGui::NewFrame();
    for (int i = 0; i < 400; ++i) {
        const fs::path bundle = "/Applications/" + std::to_string(i);
        EXPECT_FALSE(cached_app_icon(index.get(), bundle));
        // Each new bundle returns false on its first call and true on its second. After the loop,
        // 400 icons are held.
        EXPECT_TRUE(cached_app_icon(index.get(), bundle));
    }
    EXPECT_FALSE(cached_app_icon(index.get(), "/Applications/one-more"));
    EXPECT_FALSE(cached_app_icon(index.get(), "/Applications/one-more"));
    // The 401st bundle is refused on both calls and never reaches the index.
    EXPECT_EQ(index->asked.count("/Applications/one-more"), 0u) << "no load is queued past the limit";
    EXPECT_TRUE(cached_app_icon(index.get(), "/Applications/7")) << "the kept ones stay";
    ImGui::EndFrame();
}

TEST_F(AppTiles, SuggestionsShowWhileTypingSomethingNewAndOpenTheirItem) {
    const apps::AppRecord calc = application("Calculator", "/Applications/Calculator.app");
    const apps::AppRecord calendar = application("Calendar", "/Applications/Calendar.app");
    app.display.app_suggestions = {calc, calendar};
    // app_results_for stays "open chess" in every case, so typing that same text, even with spaces
    // around it, hides the suggestions.
    app.display.app_results_for = "open chess";
    struct Case {
        AppPhase phase;
        std::string typed;
        bool shown;
    };
    const Case cases[] = {
        {AppPhase::Idle, "cal", true},          {AppPhase::Done, "cal", true},
        {AppPhase::Error, "cal", true},         {AppPhase::Searching, "cal", false},
        {AppPhase::Done, " open chess ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        app.display.phase = c.phase;
        app.display.request_text = c.typed;
        const Frame f = frame();
        EXPECT_EQ(f.text.find("Calculator") != std::string::npos, c.shown);
        EXPECT_EQ(f.text.find("Calendar") != std::string::npos, c.shown);
    }
    app.display.phase = AppPhase::Idle;
    app.display.request_text = "cal";
    // Suggestion buttons sit near the top, so the scan stops at 60 points with a 6-point step.
    auto found = widgets(6, 60);
    ImGuiID second = 0;
    {
        ImGui::NewFrame();
        ImGui::Begin("T");
        ImGui::PushID("main-panel");
        ImGui::PushID("suggestions");
        ImGui::PushID(1);
        // Calendar is the second suggestion, so its button id is built under index 1 in the
        // suggestions scope.
        second = ImGui::GetID("Calendar");
        ImGui::PopID();
        ImGui::PopID();
        ImGui::PopID();
        ImGui::End();
        ImGui::Render();
    }
    ASSERT_TRUE(found.contains(second));
    EXPECT_EQ(click(found[second]).open_app, calendar);
}

}  // namespace
}  // namespace kavri::ui
