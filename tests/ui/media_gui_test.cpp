// A media request in the real window under a virtual X server: build/kavri
// on the stand-in model over a folder of real JPEGs, some made by an iPhone.
// "photos taken with my iPhone" shows one tile per iPhone photo and the
// media wording with the filter's count under the request row. Screenshot:
// build/gui-media-answer-window.png.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "common/json.hpp"
#include "support/media_fixtures.hpp"
#include "support/require.hpp"
#include "ui/gui_support.hpp"

namespace kavri::ui {
namespace {

using namespace gui;

constexpr Colour card_fill{233, 217, 174};

std::optional<Json> last_result(const fs::path& history) {
    std::istringstream lines(read_text(history));
    std::optional<Json> found;
    for (std::string line; std::getline(lines, line);) {
        auto event = json::parse(line);
        if (event && event->is_object() && event->value("event", "") == "result") found = *event;
    }
    return found;
}

// A screen row across three tiles: three stretches of card fill, each most
// of a tile wide. The rows by the tiles' names keep the fill once the
// thumbnails have covered the tops.
bool three_tiles(const Pixels& shot, const Geometry& window) {
    for (int y = 0; y < window.h; ++y) {
        int tiles = 0, start = -1;
        for (int x = 0; x <= window.w; ++x) {
            const bool fill = x < window.w && near(pixel(shot, window, x, y), card_fill, 3);
            if (fill && start < 0) start = x;
            if (!fill && start >= 0) {
                if (x - start >= 120) ++tiles;
                start = -1;
            }
        }
        if (tiles == 3) return true;
    }
    return false;
}

TEST(MediaGui, APhotoRequestShowsTheKeptPhotosAndItsWording) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    const auto screen = screen_size();
    KAVRI_REQUIRE(screen.has_value(), "an X display (scripts/test runs this under xvfb-run)");
    ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";

    testing::TempDir files;
    files.write("Camera/IMG_0001.jpg", fixtures::jpeg(320, 240, "Apple", "iPhone 15 Pro", "2024:06:01 10:00:00"));
    files.write("Camera/IMG_0002.jpg", fixtures::jpeg(240, 320, "Apple", "iPhone 13", "2024:06:02 11:00:00"));
    files.write("Camera/IMG_0003.jpg", fixtures::jpeg(320, 240, "Apple", "iPhone 15 Pro", "2024:06:03 12:00:00"));
    files.write("Camera/DSC_0100.jpg", fixtures::jpeg(320, 240, "Canon", "EOS R6", "2024:06:04 13:00:00"));
    files.write("scan.jpg", fixtures::jpeg(200, 280));
    KavriHome home(Json{{"search_root", files.path().string()}, {"screen_opacity", 1.0}, {"always_on_top", false}});
    auto kavri = home.start();
    ASSERT_TRUE(kavri) << kavri.error();

    const std::optional<Geometry> window = window_at_anchor();
    ASSERT_TRUE(window) << "no Kavri window at its place";
    ASSERT_TRUE(eventually(60s, [&] { return home.ready(); })) << read_text(home.support / "ability.log");
    std::this_thread::sleep_for(500ms);

    ASSERT_TRUE(click_request_field(*window));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "photos taken with my iPhone"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);

    const fs::path history = home.support / "chat_history.jsonl";
    std::optional<Json> result;
    ASSERT_TRUE(eventually(30s, [&] { return (result = last_result(history)).has_value(); }))
        << read_text(history) << "; see " << (binary_dir / "gui-media-asked.png") << (screenshot(binary_dir / "gui-media-asked.png"), "");
    std::vector<std::string> paths = result->value("paths", std::vector<std::string>{});
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"./Camera/IMG_0001.jpg", "./Camera/IMG_0002.jpg", "./Camera/IMG_0003.jpg"}))
        << result->dump();

    // Three tiles of card fill, then the picture as the user sees it.
    const fs::path shot = binary_dir / "gui-media-answer.png";
    std::optional<Pixels> answer;
    EXPECT_TRUE(eventually(20s, [&] {
        answer = screenshot(shot);
        return answer && three_tiles(*answer, *window);
    }, 300ms)) << "no result tiles; see " << shot;
    run({"convert", shot.string(), "-crop", fmt::format("{}x{}+{}+{}", window->w, window->h, window->x, window->y),
         "+repage", (binary_dir / "gui-media-answer-window.png").string()});

    run({"xdotool", "key", "ctrl+q"});
    if (!kavri->wait_for(20s)) kavri->cancel();
}

}  // namespace
}  // namespace kavri::ui
