// The window's look in the real program under a virtual X server: the
// palette where the surface puts it, the opacity dial and the pin writing
// config.json, and folding to the pet (156 × 156, the bottom-right corner
// kept) and back. Screenshots of each state land in build/ (gui-look-*.png).
// Xvfb has no compositor: what is see-through shows as black.
#include <gtest/gtest.h>

#include "support/require.hpp"
#include "ui/gui_support.hpp"


namespace kavri::ui {
namespace {

using namespace gui;

constexpr Colour background{16, 25, 20};
constexpr Colour text{229, 235, 213};

// A spot of plain backdrop: inside the breastplate, below the folder row,
// away from the trim's shading.
constexpr int backdrop_x = 330, backdrop_y = 700;

TEST(LookGui, PaletteDialPinAndFoldToThePet) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    const auto screen = screen_size();
    KAVRI_REQUIRE(screen.has_value(), "an X display (scripts/test runs this under xvfb-run)");
    ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";

    testing::TempDir files;
    files.write("notes.txt", "hello\n");
    KavriHome home(Json{{"search_root", files.path().string()}, {"screen_opacity", 1.0}, {"always_on_top", false}});
    auto kavri = home.start();
    ASSERT_TRUE(kavri) << kavri.error();

    const std::optional<Geometry> window = window_at_anchor();
    ASSERT_TRUE(window) << "no window named Kavri appeared at its anchor";
    ASSERT_TRUE(eventually(60s, [&] { return home.ready(); })) << read_text(home.support / "ability.log");

    // Unfolded (once the opening unfold has run): the backdrop in the
    // palette's background, the title in its text colour.
    std::optional<Pixels> unfolded;
    EXPECT_TRUE(eventually(5s, [&] {
        unfolded = screenshot(binary_dir / "gui-look-unfolded.png");
        return unfolded && ink_pixels(*unfolded, *window, 100, 85, 170, 115) > 30;
    })) << "no title; see build/gui-look-unfolded.png";
    ASSERT_TRUE(unfolded);
    EXPECT_EQ(pixel(*unfolded, *window, backdrop_x, backdrop_y), background);
    // The title's fully covered pixels carry the text colour exactly; none is brighter.
    EXPECT_GE(count_colour(*unfolded, *window, 100, 85, 170, 115, text, 3), 3) << "no title ink in the text colour";
    for (int y = 85; y < 115; ++y) {
        for (int x = 100; x < 170; ++x) {
            Colour c = pixel(*unfolded, *window, x, y);
            ASSERT_LE(c.r + c.g + c.b, text.r + text.g + text.b + 9) << "at " << x << "," << y << ": " << c;
        }
    }
    EXPECT_GT(count_colour(*unfolded, *window, 100, 85, 170, 115, background, 0), 500) << "no backdrop behind the title";
    // The gold trim frames the surface: the left edge of the plate is bright.
    EXPECT_GT(ink_pixels(*unfolded, *window, 14, 300, 60, 400), 100);

    // The dial: a click steps the backdrop to 75 %, saved in config.json.
    ASSERT_TRUE(click_at(*window, 87 + 26, 786 + 29));
    ASSERT_TRUE(eventually(5s, [&] {
        auto config = home.config();
        return config && config->value("screen_opacity", 0.0) == 0.75;
    })) << read_text(home.support / "config.json");
    std::optional<Pixels> dimmed;
    EXPECT_TRUE(eventually(3s, [&] {
        dimmed = screenshot(binary_dir / "gui-look-opacity-75.png");
        // Blended over the cleared (black) surface: three quarters of the colour.
        return dimmed && near(pixel(*dimmed, *window, backdrop_x, backdrop_y), Colour{12, 19, 15}, 1);
    })) << "backdrop at 75 % reads " << pixel(*dimmed, *window, backdrop_x, backdrop_y);

    // The pin: on, saved; and off again.
    ASSERT_TRUE(click_at(*window, 87 + 163 + 26, 786 + 29));
    ASSERT_TRUE(eventually(5s, [&] {
        auto config = home.config();
        return config && config->value("always_on_top", false);
    })) << read_text(home.support / "config.json");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(screenshot(binary_dir / "gui-look-pinned.png"));
    ASSERT_TRUE(click_at(*window, 87 + 163 + 26, 786 + 29));
    ASSERT_TRUE(eventually(5s, [&] {
        auto config = home.config();
        return config && !config->value("always_on_top", true);
    }));

    // Esc folds to the pet: 156 × 156 with the bottom-right corner where it was.
    ASSERT_EQ(run({"xdotool", "key", "Escape"}).code, 0);
    std::optional<Geometry> folded;
    EXPECT_TRUE(eventually(5s, [&] { return (folded = kavri_window()) && folded->w == 156 && folded->h == 156; }))
        << "window is " << (folded ? *folded : Geometry{});
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->right(), window->right());
    EXPECT_EQ(folded->bottom(), window->bottom());
    std::this_thread::sleep_for(300ms);
    auto pet = screenshot(binary_dir / "gui-look-folded.png");
    ASSERT_TRUE(pet);
    // The pet's medallion fills the middle of the small window (144 points
    // across, 6 in from the edges); its corners stay clear.
    int drawn = 0;
    for (int y = 6; y < 150; ++y) {
        for (int x = 6; x < 150; ++x) {
            Colour c = pixel(*pet, *folded, x, y);
            drawn += c.r + c.g + c.b > 60 ? 1 : 0;
        }
    }
    EXPECT_GT(drawn, 144 * 144 / 2);
    EXPECT_EQ(pixel(*pet, *folded, 1, 1), (Colour{0, 0, 0}));

    // A click on the pet unfolds it in place.
    ASSERT_TRUE(click_at(*folded, 78, 78));
    std::optional<Geometry> back;
    EXPECT_TRUE(eventually(5s, [&] { return (back = kavri_window()) && *back == *window; }))
        << "window is " << (back ? *back : Geometry{});
    std::this_thread::sleep_for(700ms);  // the unfold animation runs 0.48 s
    auto again = screenshot(binary_dir / "gui-look-unfolded-again.png");
    ASSERT_TRUE(again);
    EXPECT_TRUE(near(pixel(*again, *window, backdrop_x, backdrop_y), Colour{12, 19, 15}, 1));

    ASSERT_EQ(run({"xdotool", "key", "ctrl+q"}).code, 0);
    child::ExitStatus status = kavri->wait();
    EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace kavri::ui
