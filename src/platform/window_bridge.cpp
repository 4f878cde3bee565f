#include "platform/window_bridge.hpp"
#include "platform/window_bridge_internal.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// X11's headers define macros (None, Status, Bool …) that clash with
// ordinary names, so they come last and stay inside this file.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kavri::window_bridge {
namespace {

// The window the bridge acts on; set and read on the window's thread only.
GLFWwindow* g_window = nullptr;

// Reading a property of a window that has just gone away raises BadWindow,
// whose default handler ends the process; this one only notes it.
bool g_x_error = false;
int note_x_error(Display*, XErrorEvent*) {
    g_x_error = true;
    return 0;
}

class ScopedXErrors {
public:
    explicit ScopedXErrors(Display* display) : display_(display) {
        XSync(display_, False);
        g_x_error = false;
        previous_ = XSetErrorHandler(note_x_error);
    }
    ~ScopedXErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    bool failed() {
        XSync(display_, False);
        return g_x_error;
    }

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

Atom existing_atom(Display* display, const char* name) { return XInternAtom(display, name, True); }

// A 32-bit-format property as longs (Xlib hands those out as long); empty when
// absent, of another type, or unreadable.
std::vector<unsigned long> long_property(Display* display, Window window, Atom property, Atom type) {
    std::vector<unsigned long> values;
    if (property == 0) return values;
    ScopedXErrors guard(display);
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &actual_format,
                                &count, &remaining, &data);
    if (rc == Success && !guard.failed() && data != nullptr && actual_type == type && actual_format == 32) {
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

// An EWMH window manager is running: the root names a check window, and that
// window names itself (a stale id left by a window manager that quit does not).
bool window_manager_running(Display* display) {
    Atom check = existing_atom(display, "_NET_SUPPORTING_WM_CHECK");
    if (check == 0) return false;
    auto on_root = long_property(display, DefaultRootWindow(display), check, XA_WINDOW);
    if (on_root.size() != 1 || on_root[0] == 0) return false;
    auto on_child = long_property(display, static_cast<Window>(on_root[0]), check, XA_WINDOW);
    return on_child.size() == 1 && on_child[0] == on_root[0];
}

bool window_manager_supports(Display* display, const char* hint) {
    if (!window_manager_running(display)) return false;
    Atom wanted = existing_atom(display, hint);
    if (wanted == 0) return false;
    auto supported = long_property(display, DefaultRootWindow(display), existing_atom(display, "_NET_SUPPORTED"),
                                   XA_ATOM);
    return std::find(supported.begin(), supported.end(), wanted) != supported.end();
}

std::optional<ScreenRect> net_work_area(Display* display, const ScreenRect& monitor) {
    if (!window_manager_running(display)) return std::nullopt;
    Window root = DefaultRootWindow(display);
    auto area = long_property(display, root, existing_atom(display, "_NET_WORKAREA"), XA_CARDINAL);
    auto desktop = long_property(display, root, existing_atom(display, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    std::vector<long> signed_area;
    for (unsigned long v : area) signed_area.push_back(static_cast<long>(static_cast<std::int32_t>(v)));
    return work_area_on_monitor(signed_area, desktop.empty() ? 0 : static_cast<long>(desktop[0]), monitor);
}

}  // namespace

GLFWwindow* drag_view() { return g_window; }

std::optional<ScreenRect> work_area_on_monitor(std::span<const long> net_workarea, long current_desktop,
                                               const ScreenRect& monitor) {
    if (current_desktop < 0) return std::nullopt;
    std::size_t at = static_cast<std::size_t>(current_desktop) * 4;
    if (at + 4 > net_workarea.size()) return std::nullopt;
    long x0 = std::max(net_workarea[at], monitor.x);
    long y0 = std::max(net_workarea[at + 1], monitor.y);
    long x1 = std::min(net_workarea[at] + net_workarea[at + 2], monitor.x + monitor.w);
    long y1 = std::min(net_workarea[at + 1] + net_workarea[at + 3], monitor.y + monitor.h);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return ScreenRect{x0, y0, x1 - x0, y1 - y0};
}

void anchor_of(const ScreenRect& work_area, float* x, float* y) {
    *x = static_cast<float>(static_cast<double>(work_area.x + work_area.w) - anchor_margin);
    *y = static_cast<float>(static_cast<double>(work_area.y + work_area.h) - anchor_margin);
}

std::optional<ScreenRect> first_work_area() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) return std::nullopt;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (mode == nullptr) return std::nullopt;
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitor, &mx, &my);
    ScreenRect whole{mx, my, mode->width, mode->height};
    if (Display* display = glfwGetX11Display()) {
        if (auto area = net_work_area(display, whole)) return area;
    }
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
    if (w > 0 && h > 0) return ScreenRect{x, y, w, h};
    return whole;
}

}  // namespace kavri::window_bridge

using namespace kavri::window_bridge;

extern "C" {

int kavri_set_drag_view(void* window) {
    g_window = static_cast<GLFWwindow*>(window);
    if (g_window == nullptr) return 0;
    watch_left_button(g_window);
    return 1;
}

int kavri_screen_anchor(float* x, float* y) {
    if (x == nullptr || y == nullptr) return 0;
    auto area = first_work_area();
    if (!area) return 0;
    anchor_of(*area, x, y);
    return 1;
}

int kavri_set_window_level(int always_on_top) {
    if (g_window == nullptr) return 0;
    // GLFW asks the window manager for _NET_WM_STATE_ABOVE, or records it on
    // the window for one that starts later.
    glfwSetWindowAttrib(g_window, GLFW_FLOATING, always_on_top ? GLFW_TRUE : GLFW_FALSE);
    Display* display = glfwGetX11Display();
    return display != nullptr && window_manager_supports(display, "_NET_WM_STATE_ABOVE") ? 1 : 0;
}

int kavri_start_window_drag(void) {
    if (g_window == nullptr) return 0;
    Display* display = glfwGetX11Display();
    if (display == nullptr || !window_manager_supports(display, "_NET_WM_MOVERESIZE")) return 0;
    Window window = glfwGetX11Window(g_window);
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display, window, &root, &child, &root_x, &root_y, &win_x, &win_y, &buttons)) return 0;
    // The press that started the drag holds an implicit grab; the window
    // manager can only take the pointer once we let it go.
    XUngrabPointer(display, CurrentTime);
    constexpr long move = 8;            // _NET_WM_MOVERESIZE_MOVE
    constexpr long from_application = 1;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = existing_atom(display, "_NET_WM_MOVERESIZE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = root_x;
    event.xclient.data.l[1] = root_y;
    event.xclient.data.l[2] = move;
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = from_application;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
    return 1;
}

}  // extern "C"
