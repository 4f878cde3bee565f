// Dragging a file out of a window as X11 drag and drop, under a virtual X
// server: xdotool holds and moves the pointer, and a drop target of the
// test's own takes the drop. First a bare GLFW window stands for Kavri's
// (the bridge's rules), then a result tile of the real window is dragged
// out, and dragged again once its file is gone (the failure sentence).
// Screenshot: build/gui-drag-failed.png.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/file_actions.hpp"
#include "gui_support.hpp"
#include "platform/window_bridge.hpp"
#include "support/require.hpp"
#include "xdnd_target.hpp"

namespace kavri::ui {
namespace {

using namespace std::chrono_literals;
using namespace gui;

TEST(FileUri, PathsBecomeOneEscapedUriLine) {
    struct Case {
        const char* path;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"/tmp/a.txt", "file:///tmp/a.txt\r\n"},
        {"/tmp/my notes #1%.txt", "file:///tmp/my%20notes%20%231%25.txt\r\n"},
        {"/tmp/caf\xc3\xa9", "file:///tmp/caf%C3%A9\r\n"},
        {"/tmp/line\nbreak", "file:///tmp/line%0Abreak\r\n"},
        {"relative/a.txt", std::nullopt},
        {"", std::nullopt},
        {"/tmp/bad\xff", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(window_bridge::file_uri_line(c.path), c.want) << c.path;
}

class FileDrag : public ::testing::Test {
protected:
    void SetUp() override {
        KAVRI_REQUIRE(on_path("xdotool"), "xdotool (scripts/install-deps)");
        KAVRI_REQUIRE(screen_size().has_value(), "an X display (scripts/test runs this under xvfb-run)");
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
        window_ = glfwCreateWindow(200, 200, "drag source", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        glfwSetWindowPos(window_, 400, 400);
        ASSERT_EQ(kavri_set_drag_view(window_), 1);
        // A second call (the App configures the window again) must not chain the watch to itself.
        ASSERT_EQ(kavri_set_drag_view(window_), 1);
        ASSERT_TRUE(pump_until(10s, [&] {
            int x = 0, y = 0;
            glfwGetWindowPos(window_, &x, &y);
            return x == 400 && y == 400 && glfwGetWindowAttrib(window_, GLFW_VISIBLE);
        }));
    }

    void TearDown() override {
        run({"xdotool", "mouseup", "1"});
        if (window_ != nullptr) {
            kavri_set_drag_view(nullptr);
            glfwDestroyWindow(window_);
        }
        glfwTerminate();
    }

    template <class F>
    bool pump_until(std::chrono::milliseconds limit, F done) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            glfwPollEvents();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }

    // The pointer goes down on the window and moves a little, as a drag begins.
    void press_and_drag_on_window() {
        ASSERT_EQ(run({"xdotool", "mousemove", "500", "500", "mousedown", "1", "mousemove", "510", "505"}).code, 0);
        ASSERT_TRUE(pump_until(10s, [&] {
            double x = 0, y = 0;
            glfwGetCursorPos(window_, &x, &y);
            return glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS && x == 110 && y == 105;
        }));
    }

    bool left_released() { return glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_RELEASE; }

    GLFWwindow* window_ = nullptr;
    testing::TempDir scratch_;
};

TEST_F(FileDrag, DroppedOnATargetItGetsTheFileUrlAsACopy) {
    XdndTarget target(20, 20, 200, 200);
    ASSERT_TRUE(target.ok());
    const fs::path file = scratch_.write("my notes.txt", "hello");

    press_and_drag_on_window();
    ASSERT_EQ(kavri_drag_file(file.c_str()), 1);
    // The window hears the release at once: its own press is over.
    EXPECT_TRUE(pump_until(5s, [&] { return left_released(); }));
    // A second drag while this one runs is refused.
    EXPECT_EQ(kavri_drag_file(file.c_str()), 0);

    ASSERT_EQ(run({"xdotool", "mousemove", "300", "300", "mousemove", "120", "120", "mousemove", "110", "110"}).code,
              0);
    ASSERT_TRUE(eventually(10s, [&] { return target.seen().positions > 0; }));
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}).code, 0);

    const auto dropped = target.wait_for_drop(10s);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(*dropped, "file://" + scratch_.path().string() + "/my%20notes.txt\r\n");
    const XdndTarget::Seen seen = target.seen();
    EXPECT_EQ(seen.enters, 1);
    EXPECT_EQ(seen.offered_types, std::vector<std::string>{"text/uri-list"});
    EXPECT_EQ(seen.action, "XdndActionCopy");
}

TEST_F(FileDrag, DroppedBackOnItsOwnWindowNothingHappens) {
    XdndTarget target(20, 20, 200, 200);
    ASSERT_TRUE(target.ok());
    // The toolkit's window takes drops itself; for our own drag it is no target.
    const fs::path file = scratch_.write("a.txt", "a");
    press_and_drag_on_window();
    ASSERT_EQ(kavri_drag_file(file.c_str()), 1);
    ASSERT_EQ(run({"xdotool", "mousemove", "550", "550", "mouseup", "1"}).code, 0);
    // Once the session is over a new drag may start: the proof that it ended without a drop.
    press_and_drag_on_window();
    // Each try moves a little first, so the press stays fresh while the old session winds down.
    ASSERT_TRUE(eventually(10s, [&] {
        run({"xdotool", "mousemove_relative", "1", "0"});
        glfwPollEvents();
        return kavri_drag_file(file.c_str()) == 1;
    }, 50ms));
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}).code, 0);
    EXPECT_EQ(target.seen().enters, 0);
    EXPECT_FALSE(target.seen().data.has_value());
}

TEST_F(FileDrag, RefusedWithoutAHeldFreshPress) {
    const fs::path file = scratch_.write("a.txt", "a");
    // Never pressed on the window.
    EXPECT_EQ(kavri_drag_file(file.c_str()), 0);

    // Released again, even within the second.
    ASSERT_EQ(run({"xdotool", "mousemove", "500", "500", "mousedown", "1", "mousemove", "505", "505", "mouseup", "1"})
                  .code,
              0);
    ASSERT_TRUE(pump_until(10s, [&] {
        double x = 0, y = 0;
        glfwGetCursorPos(window_, &x, &y);
        return left_released() && x == 105;
    }));
    EXPECT_EQ(kavri_drag_file(file.c_str()), 0);

    // Held, but the last press or movement is more than a second old.
    press_and_drag_on_window();
    std::this_thread::sleep_for(1200ms);  // the rule itself is about time
    glfwPollEvents();
    EXPECT_EQ(kavri_drag_file(file.c_str()), 0);
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}).code, 0);

    // A relative path or one that is not UTF-8 never starts a drag.
    press_and_drag_on_window();
    EXPECT_EQ(kavri_drag_file("a.txt"), 0);
    EXPECT_EQ(kavri_drag_file((scratch_.path().string() + "/\xff").c_str()), 0);
}

// The first tile on screen: the first row with a stretch of card fill at
// least 120 pixels long, in window points.
std::optional<std::pair<int, int>> first_tile(const Pixels& shot, const Geometry& window) {
    constexpr Colour card_fill{233, 217, 174};
    for (int y = 100; y < window.h; y += 2) {
        int start = -1;
        for (int x = 0; x <= window.w; ++x) {
            const bool fill = x < window.w && near(pixel(shot, window, x, y), card_fill, 3);
            if (fill && start < 0) start = x;
            if (!fill && start >= 0) {
                if (x - start >= 120) return std::pair{start + 20, y};
                start = -1;
            }
        }
    }
    return std::nullopt;
}

TEST(WindowFileDrag, ATileDropsItsFileUrlAndAGoneFileSaysSoAboveTheTiles) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    KAVRI_REQUIRE(screen_size().has_value(), "an X display (scripts/test runs this under xvfb-run)");
    ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";

    testing::TempDir scratch;
    const fs::path files = scratch / "files";
    const fs::path report = scratch.write("files/quarterly report.pdf", "%PDF-1.4\n");
    KavriHome home(Json{{"search_root", files.string()}});
    const fs::path model = scratch / "model";
    fs::copy(stand_in_model, model, fs::copy_options::recursive);
    scratch.write("model/scripted-answers.json", R"({"answers": [{"q": "show the report", "text": "find . -type f"}]})");
    home.env = stand_in_environment(home.home, model);
    const fs::path state = scratch / "state.json";
    auto kavri = home.start_with_fixture(
        Json{{"apps", Json::array()}, {"state_file", state.string()}, {"tools_dir", (binary_dir / "tools").string()}});
    ASSERT_TRUE(kavri) << kavri.error();
    const std::optional<Geometry> window = window_at_anchor();
    ASSERT_TRUE(window) << "no window named Kavri appeared at its anchor";
    ASSERT_TRUE(eventually(60s, [&] { return home.ready(); })) << read_text(home.support / "ability.log");
    std::this_thread::sleep_for(500ms);

    ASSERT_TRUE(click_request_field(*window));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "show the report"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);
    std::optional<std::pair<int, int>> tile;
    ASSERT_TRUE(eventually(30s, [&] {
        auto shot = screenshot(binary_dir / "gui-drag-tiles.png");
        return shot && (tile = first_tile(*shot, *window));
    }, 300ms)) << "no tile; see build/gui-drag-tiles.png";
    const std::string tile_x = std::to_string(window->x + tile->first), tile_y = std::to_string(window->y + tile->second + 30);

    // Press on the tile, move past ImGui's drag threshold a frame at a
    // time, then carry the file to the target and let go.
    XdndTarget target(20, 20, 200, 200);
    ASSERT_TRUE(target.ok());
    auto drag_tile_to_target = [&] {
        ASSERT_EQ(run({"xdotool", "mousemove", tile_x, tile_y, "sleep", "0.2", "mousedown", "1", "sleep", "0.2",
                       "mousemove_relative", "4", "4", "sleep", "0.1", "mousemove_relative", "6", "6", "sleep", "0.1",
                       "mousemove_relative", "6", "6", "sleep", "0.3", "mousemove", "300", "300", "sleep", "0.1",
                       "mousemove", "100", "100", "sleep", "0.1", "mousemove", "110", "110"})
                      .code,
                  0);
    };
    drag_tile_to_target();
    ASSERT_TRUE(eventually(10s, [&] { return target.seen().positions > 0; }));
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}).code, 0);
    const auto dropped = target.wait_for_drop(10s);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(*dropped, "file://" + files.string() + "/quarterly%20report.pdf\r\n");

    // The file is gone: the drag cannot start, and the sentence shows above the tiles.
    fs::remove(report);
    drag_tile_to_target();
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}).code, 0);
    EXPECT_TRUE(eventually(10s, [&] {
        auto written = json::parse(read_text(state));
        return written && written->value("notice", "") == app::drag_failed_text;
    })) << read_text(state);
    EXPECT_EQ(target.seen().enters, 1) << "no second drag reached the target";
    std::optional<Pixels> shot;
    constexpr Colour accent{213, 174, 112};
    EXPECT_TRUE(eventually(10s, [&] {
        shot = screenshot(binary_dir / "gui-drag-failed.png");
        if (!shot) return false;
        auto moved = first_tile(*shot, *window);
        // The line of accent text sits in the band the tiles moved down from.
        return moved && moved->second > tile->second &&
               count_colour(*shot, *window, 80, tile->second - 4, 560, moved->second, accent, 40) > 40;
    }, 300ms)) << "see build/gui-drag-failed.png";

    run({"xdotool", "key", "ctrl+q"});
    if (!kavri->wait_for(20s)) kavri->cancel();
}

}  // namespace
}  // namespace kavri::ui
