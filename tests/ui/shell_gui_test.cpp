// The window bridge and the shell's window commands against a real X server
// (Xvfb, which runs no window manager). A test that needs one plays a small
// window manager itself: it advertises the hints on the root window and
// takes the messages sent to it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/window_bridge.hpp"
#include "support/require.hpp"
#include "ui/window.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kavri::ui {
namespace {

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

void set_longs(Display* d, Window w, const char* name, Atom type, std::vector<long> values) {
    XChangeProperty(d, w, atom(d, name), type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
}

// Hints on the root window as an EWMH window manager leaves them; removed again
// on the way out, since the X server outlives the test.
class PretendWindowManager {
public:
    PretendWindowManager(Display* d, std::vector<long> workarea, bool check_names_itself = true) : d_(d) {
        Window root = DefaultRootWindow(d_);
        check_ = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
        set_longs(d_, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check_)});
        if (check_names_itself) set_longs(d_, check_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check_)});
        set_longs(d_, root, "_NET_SUPPORTED", XA_ATOM,
                  {static_cast<long>(atom(d_, "_NET_WM_MOVERESIZE")), static_cast<long>(atom(d_, "_NET_WM_STATE_ABOVE")),
                   static_cast<long>(atom(d_, "_NET_WORKAREA"))});
        set_longs(d_, root, "_NET_WORKAREA", XA_CARDINAL, std::move(workarea));
        set_longs(d_, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, {0});
        // Requests a client sends "to the window manager" reach whoever redirects the root.
        XSelectInput(d_, root, SubstructureRedirectMask);
        XSync(d_, False);
    }
    ~PretendWindowManager() {
        Window root = DefaultRootWindow(d_);
        XSelectInput(d_, root, NoEventMask);
        for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP"}) {
            XDeleteProperty(d_, root, atom(d_, name));
        }
        XDestroyWindow(d_, check_);
        XSync(d_, False);
    }

    // The next client message sent to the root, waiting up to two seconds.
    std::optional<XClientMessageEvent> next_message() {
        for (int i = 0; i < 200; ++i) {
            XEvent event;
            if (XCheckTypedEvent(d_, ClientMessage, &event)) return event.xclient;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            XSync(d_, False);
        }
        return std::nullopt;
    }

private:
    Display* d_;
    Window check_ = 0;
};

class ShellGui : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        KAVRI_REQUIRE(display_ != nullptr, "an X display (scripts/test runs these under xvfb-run)");
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        window_ = glfwCreateWindow(300, 200, "bridge test", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        ASSERT_EQ(kavri_set_drag_view(window_), 1);
        width_ = DisplayWidth(display_, DefaultScreen(display_));
        height_ = DisplayHeight(display_, DefaultScreen(display_));
    }
    void TearDown() override {
        if (window_ != nullptr) glfwDestroyWindow(window_);
        kavri_set_drag_view(nullptr);
        if (display_ != nullptr) {
            glfwTerminate();
            XCloseDisplay(display_);
        }
    }

    std::pair<float, float> anchor() {
        float x = -1, y = -1;
        EXPECT_EQ(kavri_screen_anchor(&x, &y), 1);
        return {x, y};
    }

    Display* display_ = nullptr;
    GLFWwindow* window_ = nullptr;
    long width_ = 0, height_ = 0;
};

TEST_F(ShellGui, WithoutAWindowManagerTheScreenCornerIsTheAnchorAndDragsFail) {
    EXPECT_EQ(anchor(), std::make_pair(width_ - 24.0f, height_ - 24.0f));
    EXPECT_EQ(kavri_start_window_drag(), 0);
    EXPECT_EQ(kavri_set_window_level(1), 0);
    EXPECT_EQ(kavri_set_window_level(0), 0);
}

TEST_F(ShellGui, WindowManagerWorkAreaAndHintsAreUsed) {
    PretendWindowManager wm(display_, {0, 30, width_, height_ - 70});
    EXPECT_EQ(anchor(), std::make_pair(width_ - 24.0f, height_ - 40.0f - 24.0f));
    EXPECT_EQ(kavri_set_window_level(1), 1);

    ASSERT_EQ(kavri_start_window_drag(), 1);
    std::optional<XClientMessageEvent> message;
    // GLFW may also talk to the window manager; the drag is the move request.
    while ((message = wm.next_message()) && message->message_type != atom(display_, "_NET_WM_MOVERESIZE")) {
    }
    ASSERT_TRUE(message) << "no _NET_WM_MOVERESIZE reached the window manager";
    EXPECT_EQ(message->window, glfwGetX11Window(window_));
    EXPECT_EQ(message->format, 32);
    EXPECT_EQ(message->data.l[2], 8);  // move
    EXPECT_EQ(message->data.l[3], 1);  // with the primary button
    EXPECT_EQ(message->data.l[4], 1);  // asked by an application
}

TEST_F(ShellGui, HintsLeftByAWindowManagerThatQuitAreIgnored) {
    PretendWindowManager stale(display_, {0, 30, width_, height_ - 70}, /*check_names_itself=*/false);
    EXPECT_EQ(anchor(), std::make_pair(width_ - 24.0f, height_ - 24.0f));
    EXPECT_EQ(kavri_start_window_drag(), 0);
    EXPECT_EQ(kavri_set_window_level(1), 0);
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        glfwPollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(ShellGui, WindowCommandsMoveResizeHideAndClose) {
    using Kind = app::WindowCommand::Kind;
    apply_command(window_, {.kind = Kind::InnerSize, .size = {156, 156}});
    apply_command(window_, {.kind = Kind::OuterPosition, .point = {100, 200}});
    settle();
    app::Viewport viewport = read_viewport(window_);
    ASSERT_TRUE(viewport.inner);
    EXPECT_EQ(viewport.inner->min, (app::Point{100, 200}));
    EXPECT_EQ(viewport.inner->size, (app::Size{156, 156}));
    ASSERT_TRUE(viewport.outer);  // no window manager, no frame
    EXPECT_EQ(viewport.outer->min, viewport.inner->min);
    EXPECT_EQ(viewport.outer->size, viewport.inner->size);
    EXPECT_EQ(viewport.monitor, (app::Size{static_cast<float>(width_), static_cast<float>(height_)}));

    apply_command(window_, {.kind = Kind::Visible, .flag = false});
    settle();
    EXPECT_EQ(glfwGetWindowAttrib(window_, GLFW_VISIBLE), GLFW_FALSE);
    apply_command(window_, {.kind = Kind::Visible, .flag = true});
    settle();
    EXPECT_EQ(glfwGetWindowAttrib(window_, GLFW_VISIBLE), GLFW_TRUE);

    EXPECT_FALSE(glfwWindowShouldClose(window_));
    apply_command(window_, {.kind = Kind::Close});
    EXPECT_TRUE(glfwWindowShouldClose(window_));
}

}  // namespace
}  // namespace kavri::ui
