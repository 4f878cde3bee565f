// A small drop target for the drag tests: a plain X11 window of its own
// connection that takes drops by XDND (version 5) as a file manager would.
// It accepts what is offered as text/uri-list, fetches the data on the drop,
// answers XdndFinished, and keeps what it saw.
//
//   XdndTarget target(0, 0, 200, 200);   // mapped at the screen's top-left
//   ... drag something onto it ...
//   auto got = target.wait_for_drop(10s);  // "file:///...\r\n"
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kavri::ui::gui {

// Opens its own X connection in the constructor and runs the event loop on a jthread, so XDND
// messages are answered while the test thread is busy dragging; the test thread reads results only
// through seen() and wait_for_drop(), which take mutex_ shared with the loop.
class XdndTarget {
public:
    // A plain copy is handed out by seen(), taken under the lock, so a caller's copy stays fixed
    // while later events keep updating seen_.
    struct Seen {
        int enters = 0;
        int positions = 0;
        std::vector<std::string> offered_types;  // from the last XdndEnter
        std::string action;                      // asked in the last XdndPosition
        std::optional<std::string> data;         // the dropped text/uri-list
    };

    // If the display cannot be opened the constructor returns early with no window and no pump
    // thread: ok() is false, the destructor joins nothing, and wait_for_drop sleeps out its whole
    // limit and returns nullopt.
    XdndTarget(int x, int y, int w, int h) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return;
        XSetWindowAttributes attributes;
        std::memset(&attributes, 0, sizeof attributes);
        attributes.background_pixel = 0x3070c0;
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask, &attributes);
        XStoreName(display_, window_, "kavri-test-drop-target");
        const long version = 5;
        // Sources look for this property before sending XdndEnter; it holds one format-32 item,
        // passed as a long as Xlib expects for format 32.
        XChangeProperty(display_, window_, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XMapRaised(display_, window_);
        // Makes sure the window exists and is mapped on the server before the test starts a drag
        // at its position.
        XSync(display_, False);
        // Started last, once display_ and window_ are set, because loop() uses both from the other
        // thread.
        pump_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    }

    // The loop must stop before the display closes since it keeps calling Xlib on display_; its 20
    // ms poll means the stop request is seen within about that long.
    ~XdndTarget() {
        if (pump_.joinable()) {
            pump_.request_stop();
            pump_.join();
        }
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    XdndTarget(const XdndTarget&) = delete;
    XdndTarget& operator=(const XdndTarget&) = delete;

    bool ok() const { return display_ != nullptr; }

    Seen seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // Checks every 20 ms and returns as soon as data is engaged, which includes an engaged empty
    // string; one last check is made after the deadline.
    std::optional<std::string> wait_for_drop(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto data = seen().data) return data;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return seen().data;
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // Atom 0 gives an empty string without asking the server; the name Xlib returns is freed with
    // XFree after copying.
    std::string name_of(Atom a) {
        if (a == 0) return {};
        char* name = XGetAtomName(display_, a);
        std::string out = name != nullptr ? name : "";
        if (name != nullptr) XFree(name);
        return out;
    }

    // Field l[0] always carries this window so the source knows who answers; the flush sends the
    // message at once, since the loop may next sit in poll without issuing any request that would
    // flush it.
    void reply(Window source, Atom kind, long l1, long l2, long l3, long l4) {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = source;
        e.xclient.message_type = kind;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(window_);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(display_, source, False, NoEventMask, &e);
        XFlush(display_);
    }

    void loop(std::stop_token stop) {
        const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), drop = atom("XdndDrop"),
                   status = atom("XdndStatus"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
                   copy = atom("XdndActionCopy"), uri_list = atom("text/uri-list"), into = atom("KAVRI_TEST_DROP");
        // The source window from the latest XdndEnter; XdndStatus and XdndFinished go to it, and
        // it stays 0 until an enter arrives.
        Window source = 0;
        while (!stop.stop_requested()) {
            // XNextEvent would block with no events, so the loop polls the connection for at most
            // 20 ms and rechecks the stop token each time round.
            if (XPending(display_) == 0) {
                pollfd p{ConnectionNumber(display_), POLLIN, 0};
                ::poll(&p, 1, 20);
                continue;
            }
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == ClientMessage && e.xclient.message_type == enter) {
                std::lock_guard lock(mutex_);
                source = static_cast<Window>(e.xclient.data.l[0]);
                ++seen_.enters;
                seen_.offered_types.clear();
                // Only the three inline type slots l[2]..l[4] are read; empty slots are zero and
                // skipped.
                for (int i = 2; i < 5; ++i) {
                    if (e.xclient.data.l[i] != 0) seen_.offered_types.push_back(name_of(e.xclient.data.l[i]));
                }
            } else if (e.type == ClientMessage && e.xclient.message_type == position) {
                {
                    std::lock_guard lock(mutex_);
                    ++seen_.positions;
                    seen_.action = name_of(static_cast<Atom>(e.xclient.data.l[4]));
                }
                // Accepts (l1 = 1) with a zero rectangle and the copy action, whatever action the
                // source asked for.
                reply(source, status, 1, 0, 0, static_cast<long>(copy));
            } else if (e.type == ClientMessage && e.xclient.message_type == drop) {
                // Asks the selection owner to write XdndSelection as text/uri-list into the
                // KAVRI_TEST_DROP property of this window, at the drop's timestamp; the data
                // arrives later as SelectionNotify.
                XConvertSelection(display_, selection, uri_list, into, window_,
                                  static_cast<Time>(e.xclient.data.l[2]));
                XFlush(display_);
            } else if (e.type == SelectionNotify && e.xselection.property == into) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, rest = 0;
                unsigned char* bytes = nullptr;
                // The length is in 32-bit units, so up to 1 << 16 of them is read; passing True
                // deletes the property once read.
                XGetWindowProperty(display_, window_, into, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                                   &count, &rest, &bytes);
                {
                    std::lock_guard lock(mutex_);
                    seen_.data = bytes != nullptr ? std::string(reinterpret_cast<char*>(bytes), count) : "";
                }
                if (bytes != nullptr) XFree(bytes);
                // Reports success with the copy action only after the data is stored, so
                // wait_for_drop can return before or after the source hears back.
                reply(source, finished, 1, static_cast<long>(copy), 0, 0);
            }
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    std::mutex mutex_;  // guards seen_
    Seen seen_;
    std::jthread pump_;
};

}  // namespace kavri::ui::gui
