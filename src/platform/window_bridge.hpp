// The window's seam to the operating system: where the window may sit on the
// screen, its level, window drags and file drags. These are the `kavri_`
// bridge functions (C ABI, 1 on success, 0 when the platform cannot do it, so
// the caller's failure path runs). Here they work over GLFW and X11 hints;
// nothing else in the program talks to X11.
//
// Call them on the thread that runs the window (GLFW's main thread), after
// glfwInit and once the window exists:
//
//   kavri_set_drag_view(glfw_window);
//   float x = 0, y = 0;
//   if (kavri_screen_anchor(&x, &y)) { ... bottom-right corner to keep ... }
//   if (!kavri_start_window_drag()) { ... no window manager to move us ... }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <span>

extern "C" {

// Remembers the window (a GLFWwindow*) the other calls act on, and from the
// first call on notes its left-button presses and drags (passing them on to
// the handlers installed before). 1, or 0 for null.
int kavri_set_drag_view(void* window);

// The anchor: the bottom-right corner of the first monitor's work area
// (its area less panels and docks), 24 in from the right and bottom edges,
// in screen coordinates from the top-left. 0 when no monitor is known.
int kavri_screen_anchor(float* x, float* y);

// Always on top (1) or a normal window (0). 1 when a window manager that
// honours the request is running; without one the request is still recorded
// on the window and 0 is returned.
int kavri_set_window_level(int always_on_top);

// Lets the window manager move the window with the pointer from now on
// (the primary button is down). 0 when no window manager offers it.
int kavri_start_window_drag(void);

// Drags a file out of the window as an X11 drag-and-drop (XDND) session that
// offers the file's URL as text/uri-list with the Copy action; the session
// runs on a thread of its own until the drop is done or refused. 1 when it
// began. 0 off the window's thread, without a window or an X display, when
// the left button is not held right now, when the last press or drag on the
// window is more than a second old, for a path that is not UTF-8, while
// another such drag runs, or when the pointer cannot be taken.
int kavri_drag_file(const char* path);

}  // extern "C"

namespace kavri::window_bridge {

inline constexpr float anchor_margin = 24;

struct ScreenRect {
    long x = 0;
    long y = 0;
    long w = 0;
    long h = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The work area of the monitor: the desktop's _NET_WORKAREA entry (four
// values per desktop) for the current desktop, clipped to the monitor.
// None when the list has no entry for that desktop or the two do not meet.
std::optional<ScreenRect> work_area_on_monitor(std::span<const long> net_workarea, long current_desktop,
                                               const ScreenRect& monitor);

// The work area's bottom-right corner less the margin on each axis.
void anchor_of(const ScreenRect& work_area, float* x, float* y);

// A file path as the one line of a text/uri-list: "file://" and the path with
// every byte outside RFC 3986's unreserved set and "/" percent-encoded, then
// CR LF. None for an empty, relative or non-UTF-8 path.
std::optional<std::string> file_uri_line(std::string_view path);

// The first monitor's work area as the bridge sees it: the window manager's
// _NET_WORKAREA when it sets one, else the monitor's own area from GLFW.
std::optional<ScreenRect> first_work_area();

}  // namespace kavri::window_bridge
