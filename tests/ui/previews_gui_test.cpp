// File tiles with their pictures in the real window under a virtual X
// server: build/kavri on a copy of the stand-in model that answers one
// request with a listing of a photo, a drawing and a video. The tiles show
// the photo's and the drawing's thumbnails and the video's poster frame
// with its length, all drawn by the confined decoder. Screenshot:
// build/gui-previews-tiles.png.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/confine.hpp"
#include "support/media_fixtures.hpp"
#include "support/require.hpp"
#include "gui_support.hpp"

namespace kavri::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace gui;

// Pixels near a colour, per channel within `tolerance`, inside the window.
int near_colour(const Pixels& shot, const Geometry& w, Colour want, int tolerance) {
    int count = 0;
    for (int y = w.y; y < w.y + w.h && y < shot.height; ++y) {
        for (int x = w.x; x < w.x + w.w && x < shot.width; ++x) {
            const unsigned char* p = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
            if (std::abs(p[0] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
                std::abs(p[2] - want.b) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

TEST(PreviewsGui, TilesShowThumbnailsAndAVideoPoster) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    KAVRI_REQUIRE(screen_size().has_value(), "an X display (scripts/test runs this under xvfb-run)");
    KAVRI_REQUIRE(confine::available(), "pictures are drawn only by the confined decoder");
    ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";

    testing::TempDir scratch;
    const fs::path files = scratch / "files";
    scratch.write("files/holiday-photo.jpg", fixtures::photo_jpeg(1200, 800));
    scratch.write("files/drawing.png", fixtures::png(300, 200));
    scratch.write("files/beach-clip.mp4", fixtures::mp4(75.4, 320, 240));
    KavriHome home(Json{{"search_root", files.string()}});
    const fs::path model = scratch / "model";
    fs::copy(stand_in_model, model, fs::copy_options::recursive);
    scratch.write("model/scripted-answers.json", R"({"answers": [
        {"q": "show the holiday files", "text": "find . -type f"}]})");
    home.env = stand_in_environment(home.home, model);

    auto kavri = home.start();
    ASSERT_TRUE(kavri) << kavri.error();
    const std::optional<Geometry> window = window_at_anchor();
    ASSERT_TRUE(window) << "no window named Kavri appeared at its anchor";
    ASSERT_TRUE(eventually(60s, [&] { return home.ready(); })) << read_text(home.support / "ability.log");
    std::this_thread::sleep_for(500ms);

    ASSERT_TRUE(click_request_field(*window));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "show the holiday files"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);

    // The photo's orange-red corner (red ramp at its top right over green
    // 90) and the video's frame (Y 80, U 100, V 120: a deep green).
    std::optional<Pixels> shot;
    int photo = 0, poster = 0;
    const bool shown = eventually(30s, [&] {
        shot = screenshot(binary_dir / "gui-previews-tiles.png");
        if (!shot) return false;
        photo = near_colour(*shot, *window, {235, 90, 10}, 25);
        poster = near_colour(*shot, *window, {0, 131, 0}, 12);
        return photo > 200 && poster > 2000;
    }, 300ms);
    EXPECT_TRUE(shown) << "photo-coloured pixels " << photo << ", poster-coloured pixels " << poster
                       << "; see build/gui-previews-tiles.png";

    run({"xdotool", "key", "ctrl+q"});
    if (!kavri->wait_for(20s)) kavri->cancel();
}

}  // namespace
}  // namespace kavri::ui
