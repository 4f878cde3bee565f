// The bridge's screen arithmetic; the calls that need a display are tested
// with the window under a virtual X server (tests/ui).
#include <gtest/gtest.h>

#include <vector>

#include "platform/window_bridge.hpp"

namespace kavri {
namespace {

using window_bridge::ScreenRect;

TEST(WindowBridge, WorkAreaOfTheCurrentDesktopClippedToTheMonitor) {
    const ScreenRect monitor{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::vector<long> workarea;
        long desktop;
        std::optional<ScreenRect> want;
    };
    const Case cases[] = {
        {"one desktop, top panel", {0, 32, 1920, 1048}, 0, ScreenRect{0, 32, 1920, 1048}},
        {"second desktop picked", {0, 0, 1920, 1080, 60, 0, 1860, 1040}, 1, ScreenRect{60, 0, 1860, 1040}},
        // Two monitors side by side: the work area spans both; ours is the left.
        {"spans two monitors", {0, 0, 3840, 1050}, 0, ScreenRect{0, 0, 1920, 1050}},
        {"desktop beyond the list", {0, 0, 1920, 1080}, 1, std::nullopt},
        {"negative desktop", {0, 0, 1920, 1080}, -1, std::nullopt},
        {"short list", {0, 0, 1920}, 0, std::nullopt},
        {"misses the monitor", {2000, 0, 800, 600}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_bridge::work_area_on_monitor(c.workarea, c.desktop, monitor), c.want) << c.name;
    }
}

TEST(WindowBridge, AnchorIsTheWorkAreaCornerLessTheMargin) {
    float x = 0, y = 0;
    window_bridge::anchor_of({0, 0, 1280, 1024}, &x, &y);
    EXPECT_EQ(x, 1256);
    EXPECT_EQ(y, 1000);
    // A monitor right of the first and a panel on top: the corner is in screen coordinates.
    window_bridge::anchor_of({1920, 28, 1280, 996}, &x, &y);
    EXPECT_EQ(x, 1920 + 1280 - 24);
    EXPECT_EQ(y, 28 + 996 - 24);
}

TEST(WindowBridge, FileDragAndNullWindowFallBackToTheFailurePath) {
    EXPECT_EQ(kavri_drag_file("/etc/hostname"), 0);
    EXPECT_EQ(kavri_set_drag_view(nullptr), 0);
    EXPECT_EQ(kavri_start_window_drag(), 0);
    EXPECT_EQ(kavri_set_window_level(1), 0);
    EXPECT_EQ(kavri_screen_anchor(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace kavri
