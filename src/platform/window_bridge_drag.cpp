// Dragging a file out of the window: the XDND protocol (version 5) spoken
// from a connection and a hidden window of our own, so the toolkit's
// connection never sees the drop target's replies or its request for the
// data. The session runs on a thread; the window thread only starts it.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "common/text.hpp"
#include "platform/window_bridge.hpp"
#include "platform/window_bridge_internal.hpp"

// X11's headers define macros (None, Status, Bool …) that clash with
// ordinary names, so they come last and stay inside this file.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetError
#undef min
#undef max

namespace kavri::window_bridge {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A drag may start only this soon after the press or drag it continues.
constexpr auto fresh_press = 1s;
// After the drop, how long the target may take to fetch the URL and finish.
constexpr auto drop_patience = 10s;
constexpr long xdnd_version = 5;

// ---- the left-button watch (window thread only) ----

struct ButtonWatch {
    GLFWwindow* window = nullptr;
    GLFWmousebuttonfun next_button = nullptr;
    GLFWcursorposfun next_motion = nullptr;
    bool left_down = false;
    std::optional<Clock::time_point> last_event;  // left press or motion with it held
    std::thread::id thread;
};
ButtonWatch g_watch;

void on_button(GLFWwindow* window, int button, int action, int mods) {
    if (window == g_watch.window && button == GLFW_MOUSE_BUTTON_LEFT) {
        g_watch.left_down = action == GLFW_PRESS;
        if (g_watch.left_down) g_watch.last_event = Clock::now();
    }
    if (g_watch.next_button) g_watch.next_button(window, button, action, mods);
}

void on_motion(GLFWwindow* window, double x, double y) {
    if (window == g_watch.window && g_watch.left_down) g_watch.last_event = Clock::now();
    if (g_watch.next_motion) g_watch.next_motion(window, x, y);
}

// ---- the session (its own thread and connection) ----

struct Atoms {
    Atom aware, proxy, enter, position, status, leave, drop, finished, selection, copy, uri_list, targets;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          proxy(XInternAtom(d, "XdndProxy", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          leave(XInternAtom(d, "XdndLeave", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          copy(XInternAtom(d, "XdndActionCopy", False)),
          uri_list(XInternAtom(d, "text/uri-list", False)),
          targets(XInternAtom(d, "TARGETS", False)) {}
};

// Errors on our connection (a target window that closed mid-drag) are
// swallowed by an extension hook of that connection alone: the process-wide
// handler belongs to the toolkit, whose default ends the process.
int swallow_error(Display*, xError*, XExtCodes*, int* ret) {
    *ret = 0;
    return True;
}

// The window under the pointer that takes drops, with the window its
// messages go to (its XdndProxy when it names one) and the version both
// speak.
struct Target {
    Window window = 0;
    Window inbox = 0;
    long version = 0;
    bool operator==(const Target& o) const { return window == o.window; }
};

class Session {
public:
    Session(Display* display, Window source, Window own_window, std::string uri)
        : d_(display), atoms_(display), source_(source), own_(own_window), uri_(std::move(uri)) {}

    ~Session() {
        XUngrabPointer(d_, CurrentTime);
        XDestroyWindow(d_, source_);
        XCloseDisplay(d_);
    }

    // Takes the pointer and the selection; false when either is refused.
    bool begin(Time at) {
        const Window root = DefaultRootWindow(d_);
        // The toolkit's press may still hold its grab: ask a few times.
        for (int attempt = 0; attempt < 50; ++attempt) {
            int rc = XGrabPointer(d_, root, False, PointerMotionMask | ButtonReleaseMask, GrabModeAsync,
                                  GrabModeAsync, 0, 0, CurrentTime);
            if (rc == GrabSuccess) {
                grabbed_ = true;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (!grabbed_) return false;
        XSetSelectionOwner(d_, atoms_.selection, source_, at);
        if (XGetSelectionOwner(d_, atoms_.selection) != source_) return false;
        XFlush(d_);
        return true;
    }

    void run(std::stop_token stop) {
        std::optional<Clock::time_point> deadline;
        while (!stop.stop_requested() && !done_) {
            if (deadline && Clock::now() > *deadline) break;
            if (XPending(d_) == 0) {
                pollfd p{ConnectionNumber(d_), POLLIN, 0};
                // A button let go before the pointer was ours sends us no
                // release: a quiet moment with the button up cancels the drag
                // (the round trip first brings in any release still on its way).
                if (::poll(&p, 1, 50) == 0 && !dropped_ && !button_held() && XPending(d_) == 0) done_ = true;
                continue;
            }
            XEvent e;
            XNextEvent(d_, &e);
            switch (e.type) {
                case MotionNotify:
                    moved(e.xmotion.x_root, e.xmotion.y_root, e.xmotion.time);
                    break;
                case ButtonRelease:
                    if (e.xbutton.button != Button1 || dropped_) break;
                    released(e.xbutton.time);
                    if (!done_) deadline = Clock::now() + drop_patience;
                    break;
                case ClientMessage:
                    message(e.xclient);
                    break;
                case SelectionRequest:
                    answer(e.xselectionrequest);
                    break;
                default:
                    break;
            }
        }
        if (target_.window != 0 && !dropped_) send(atoms_.leave, {});
        XFlush(d_);
    }

private:
    bool button_held() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        return XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &mask) &&
               (mask & Button1Mask) != 0;
    }

    Target target_at(int x, int y) {
        const Window root = DefaultRootWindow(d_);
        Window from = root, child = 0;
        int tx = 0, ty = 0;
        // Down from the root: the first window on the way that says it takes drops.
        while (XTranslateCoordinates(d_, root, from, x, y, &tx, &ty, &child) && child != 0) {
            if (child == own_) return {};  // back onto our own window: nothing happens
            if (long version = static_cast<long>(single_value(child, atoms_.aware, XA_ATOM)); version >= 3) {
                const Window inbox = single_value(child, atoms_.proxy, XA_WINDOW);
                return {child, inbox != 0 ? inbox : child, std::min(version, xdnd_version)};
            }
            from = child;
        }
        return {};
    }

    // A property holding one 32-bit value of the given type; 0 when absent or otherwise.
    unsigned long single_value(Window w, Atom property, Atom wanted) {
        unsigned long value = 0;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, rest = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w, property, 0, 1, False, wanted, &type, &format, &count, &rest, &data) ==
                Success &&
            data != nullptr && type == wanted && format == 32 && count == 1) {
            value = *reinterpret_cast<unsigned long*>(data);
        }
        if (data != nullptr) XFree(data);
        return value;
    }

    void send(Atom kind, std::initializer_list<long> rest) {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = target_.window;
        e.xclient.message_type = kind;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source_);
        int i = 1;
        for (long v : rest) e.xclient.data.l[i++] = v;
        XSendEvent(d_, target_.inbox, False, NoEventMask, &e);
        XFlush(d_);
    }

    void send_position() {
        send(atoms_.position, {0, (static_cast<long>(x_) << 16) | (y_ & 0xffff), static_cast<long>(time_),
                               static_cast<long>(atoms_.copy)});
        awaiting_status_ = true;
        position_pending_ = false;
    }

    void moved(int x, int y, Time time) {
        x_ = x;
        y_ = y;
        time_ = time;
        const Target under = target_at(x, y);
        if (!(under == target_)) {
            if (target_.window != 0) send(atoms_.leave, {});
            target_ = under;
            accepted_ = false;
            awaiting_status_ = false;
            if (target_.window != 0) {
                send(atoms_.enter, {target_.version << 24, static_cast<long>(atoms_.uri_list), 0, 0});
            }
        }
        if (target_.window == 0) return;
        // One position at a time: the next waits for the target's status.
        if (awaiting_status_) {
            position_pending_ = true;
        } else {
            send_position();
        }
    }

    void released(Time time) {
        if (target_.window != 0 && accepted_) {
            send(atoms_.drop, {0, static_cast<long>(time)});
            dropped_ = true;
            return;
        }
        if (target_.window != 0) send(atoms_.leave, {});
        target_ = {};
        done_ = true;
    }

    void message(const XClientMessageEvent& m) {
        if (target_.window == 0 || static_cast<Window>(m.data.l[0]) != target_.window) return;
        if (m.message_type == atoms_.status) {
            awaiting_status_ = false;
            accepted_ = (m.data.l[1] & 1) != 0;
            if (position_pending_ && !dropped_) send_position();
        } else if (m.message_type == atoms_.finished && dropped_) {
            done_ = true;
        }
    }

    void answer(const XSelectionRequestEvent& r) {
        XEvent reply;
        std::memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = 0;
        const Atom into = r.property != 0 ? r.property : r.target;  // obsolete clients name no property
        if (r.selection == atoms_.selection && r.target == atoms_.uri_list) {
            XChangeProperty(d_, r.requestor, into, atoms_.uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uri_.data()), static_cast<int>(uri_.size()));
            reply.xselection.property = into;
        } else if (r.selection == atoms_.selection && r.target == atoms_.targets) {
            const long offered[] = {static_cast<long>(atoms_.targets), static_cast<long>(atoms_.uri_list)};
            XChangeProperty(d_, r.requestor, into, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            reply.xselection.property = into;
        }
        XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    Display* d_;
    Atoms atoms_;
    Window source_;
    Window own_;
    std::string uri_;
    bool grabbed_ = false;
    Target target_;
    bool accepted_ = false;
    bool awaiting_status_ = false;
    bool position_pending_ = false;
    bool dropped_ = false;
    bool done_ = false;
    int x_ = 0, y_ = 0;
    Time time_ = CurrentTime;
};

// One drag at a time; the thread is joined before the next starts and at exit.
std::mutex g_session_mutex;  // guards g_session_thread
std::jthread g_session_thread;
std::atomic<bool> g_session_running{false};  // release/acquire: set by the window thread, cleared by the session

// The toolkit saw the press but never sees its release (our grab takes it):
// tell its window the button went up where the pointer is now.
void hand_back_release(Display* display, Window window) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, window, &root, &child, &rx, &ry, &wx, &wy, &mask)) return;
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xbutton.type = ButtonRelease;
    e.xbutton.window = window;
    e.xbutton.root = root;
    e.xbutton.x = wx;
    e.xbutton.y = wy;
    e.xbutton.x_root = rx;
    e.xbutton.y_root = ry;
    e.xbutton.button = Button1;
    e.xbutton.state = Button1Mask;
    e.xbutton.same_screen = True;
    XSendEvent(display, window, False, ButtonReleaseMask, &e);
    XFlush(display);
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

void watch_left_button(GLFWwindow* window) {
    if (g_watch.window == window) return;  // chaining twice would call ourselves
    g_watch = ButtonWatch{};
    g_watch.window = window;
    g_watch.thread = std::this_thread::get_id();
    g_watch.next_button = glfwSetMouseButtonCallback(window, on_button);
    g_watch.next_motion = glfwSetCursorPosCallback(window, on_motion);
}

std::optional<std::string> file_uri_line(std::string_view path) {
    if (path.empty() || path.front() != '/' || !text::is_valid_utf8(path)) return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    uri += "\r\n";
    return uri;
}

}  // namespace kavri::window_bridge

using namespace kavri::window_bridge;

extern "C" int kavri_drag_file(const char* path) {
    GLFWwindow* view = drag_view();
    if (view == nullptr || path == nullptr || g_watch.window != view) return 0;
    if (std::this_thread::get_id() != g_watch.thread) return 0;
    if (!g_watch.last_event || Clock::now() - *g_watch.last_event > fresh_press) return 0;
    auto uri = file_uri_line(path);
    if (!uri) return 0;
    Display* toolkit = glfwGetX11Display();
    if (toolkit == nullptr) return 0;
    const Window window = glfwGetX11Window(view);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(toolkit, window, &root, &child, &rx, &ry, &wx, &wy, &mask) || !(mask & Button1Mask)) return 0;

    std::lock_guard lock(g_session_mutex);
    if (g_session_running.load(std::memory_order_acquire)) return 0;
    if (g_session_thread.joinable()) g_session_thread.join();

    Display* own = XOpenDisplay(DisplayString(toolkit));
    if (own == nullptr) return 0;
    XESetError(own, XAddExtension(own)->extension, swallow_error);
    XSetWindowAttributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.override_redirect = True;
    const Window source = XCreateWindow(own, DefaultRootWindow(own), -10, -10, 1, 1, 0, 0, InputOnly,
                                        CopyFromParent, CWOverrideRedirect, &attributes);
    auto session = std::make_unique<Session>(own, source, window, std::move(*uri));
    // The press's own grab belongs to the toolkit's connection; it must be
    // gone at the server before ours can be had.
    XUngrabPointer(toolkit, CurrentTime);
    XSync(toolkit, False);
    if (!session->begin(CurrentTime)) return 0;
    hand_back_release(toolkit, window);
    g_session_running.store(true, std::memory_order_release);
    g_session_thread = std::jthread([session = std::move(session)](std::stop_token stop) mutable {
        session->run(stop);
        session.reset();  // the pointer and the connection go back before the next drag may start
        g_session_running.store(false, std::memory_order_release);
    });
    return 1;
}
