// The keyboard (and pointer buttons) between GLFW and Dear ImGui. ImGui
// 1.86 has no event queue of its own: it keeps one "down" flag per key and
// reads the modifiers once per frame, so a press and its release in one
// frame are lost, and a modifier that changes after the frame began trips
// its own assertion. The shell therefore queues what GLFW reports and hands
// ImGui, before each frame begins, at most one modifier change and then at
// most one key or button transition, with the characters typed around it.
// Nothing is dropped or reordered; a fast typist only costs a few frames.
//
//   KeyQueue queue;                       // GLFW callbacks: queue.key(...), queue.character(...)
//   KeyQueue::Delivered d = queue.feed(ImGui::GetIO(), send_button);
//   ImGui::NewFrame();                    // the frame sees one consistent state
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

struct ImGuiIO;

namespace kavri::ui {

class KeyQueue {
public:
    // GLFW's own values: key codes, GLFW_PRESS/RELEASE/REPEAT, GLFW_MOD_* bits.
    void key(int key, int action, int mods);
    void character(unsigned int codepoint);
    void button(int button, int action, int mods);

    // The shortcuts of the keys handed over this frame.
    struct Delivered {
        bool escape = false;
        bool cmd_enter = false;  // Ctrl+Enter
        bool cmd_o = false;      // Ctrl+O
        bool cmd_q = false;      // Ctrl+Q
        bool any = false;        // something reached ImGui
    };
    // One frame's worth, written into `io` (keys, modifiers, characters);
    // pointer buttons go to `send_button` (the backend's handler). Call
    // before ImGui::NewFrame.
    Delivered feed(ImGuiIO& io, const std::function<void(int button, int action, int mods)>& send_button);

    bool pending() const { return !events_.empty(); }

private:
    struct Event {
        enum class Kind : std::uint8_t { Key, Char, Button } kind;
        int code;  // key, button or codepoint
        int action;
        int mods;
        bool stand_in = false;  // made here, not by the toolkit
        bool mods_checked = false;
    };
    std::deque<Event> events_;
    bool shift_hidden_ = false;   // Ctrl+Shift+Z is shown to ImGui as Ctrl+Y (redo)
    bool redo_key_down_ = false;  // that Z is down as Y
};

}  // namespace kavri::ui
