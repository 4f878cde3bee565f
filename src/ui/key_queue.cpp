#include "ui/key_queue.hpp"

#include <iterator>
#include <vector>

#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace kavri::ui {
namespace {

bool is_modifier(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

// Keys that type nothing themselves. The text field handles typed
// characters before its editing keys within one frame, so a character that
// follows such a key waits for the next frame to keep the typed order.
bool types_nothing(int key) {
    const bool keypad_character = key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_ADD;
    return key >= GLFW_KEY_ESCAPE && !keypad_character;
}

void set_down(ImGuiIO& io, int key, bool down) {
    if (key >= 0 && key < static_cast<int>(sizeof(io.KeysDown) / sizeof(io.KeysDown[0]))) io.KeysDown[key] = down;
}

}  // namespace

void KeyQueue::key(int key, int action, int mods) { events_.push_back({Event::Kind::Key, key, action, mods}); }

void KeyQueue::character(unsigned int codepoint) {
    events_.push_back({Event::Kind::Char, static_cast<int>(codepoint), 0, 0});
}

void KeyQueue::button(int button, int action, int mods) {
    events_.push_back({Event::Kind::Button, button, action, mods});
}

KeyQueue::Delivered KeyQueue::feed(ImGuiIO& io, const std::function<void(int, int, int)>& send_button) {
    Delivered delivered;
    auto update_modifiers = [&] {
        io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
        io.KeyShift = (io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT]) && !shift_hidden_;
        io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
        io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
    };
    bool modifier_taken = false;
    bool transition_taken = false;
    bool characters_wait = false;
    // The redo's Shift comes back once its key is up: that is this frame's
    // modifier change.
    if (shift_hidden_ && !redo_key_down_) {
        shift_hidden_ = false;
        update_modifiers();
        modifier_taken = true;
        delivered.any = true;
    }
    while (!events_.empty()) {
        const Event event = events_.front();
        if (event.kind == Event::Kind::Char) {
            if (characters_wait) break;
            io.AddInputCharacter(static_cast<unsigned int>(event.code));
        } else if (event.kind == Event::Kind::Key && event.action == GLFW_REPEAT) {
            // ImGui repeats a held key itself.
        } else if (event.kind == Event::Kind::Key && is_modifier(event.code)) {
            // A modifier after the frame's key would change what that key meant.
            if (modifier_taken || transition_taken) break;
            set_down(io, event.code, event.action == GLFW_PRESS);
            update_modifiers();
            modifier_taken = true;
        } else {
            if (transition_taken) break;
            const bool press = event.action == GLFW_PRESS;
            if (event.kind == Event::Kind::Button) {
                if (send_button) send_button(event.code, event.action, event.mods);
            } else {
                int key = event.code;
                // X reports with each key which modifiers were held; a
                // modifier press or release the toolkit never passed on (X
                // merges a release and a press that come together) is
                // caught up before the key.
                if (press && !event.stand_in && !event.mods_checked) {
                    const bool ctrl_down = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
                    const bool shift_down = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
                    std::vector<Event> catch_up;
                    auto align = [&](bool held, bool down, int left, int right) {
                        if (held == down) return;
                        if (held) {
                            catch_up.push_back({Event::Kind::Key, left, GLFW_PRESS, event.mods, true});
                            return;
                        }
                        for (int side : {left, right}) {
                            if (io.KeysDown[side]) catch_up.push_back({Event::Kind::Key, side, GLFW_RELEASE, event.mods, true});
                        }
                    };
                    align((event.mods & GLFW_MOD_CONTROL) != 0, ctrl_down, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
                    align((event.mods & GLFW_MOD_SHIFT) != 0, shift_down, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
                    if (!catch_up.empty()) {
                        events_.front().mods_checked = true;
                        events_.insert(events_.begin(), catch_up.begin(), catch_up.end());
                        continue;
                    }
                }
                // Ctrl+Delete deletes the next word here; ImGui deletes one
                // character. It becomes Ctrl+Shift+Right (select to the next
                // word) and Delete.
                if (press && key == GLFW_KEY_DELETE && !event.stand_in && io.KeyCtrl && !io.KeyShift &&
                    !io.KeyAlt && !io.KeySuper && io.WantTextInput) {
                    events_.pop_front();
                    const int m = event.mods;
                    const Event word[] = {{Event::Kind::Key, GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, m, true},
                                          {Event::Kind::Key, GLFW_KEY_RIGHT, GLFW_PRESS, m | GLFW_MOD_SHIFT, true},
                                          {Event::Kind::Key, GLFW_KEY_RIGHT, GLFW_RELEASE, m | GLFW_MOD_SHIFT, true},
                                          {Event::Kind::Key, GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, m, true},
                                          {Event::Kind::Key, GLFW_KEY_DELETE, GLFW_PRESS, m, true}};
                    events_.insert(events_.begin(), std::begin(word), std::end(word));
                    continue;
                }
                // This desktop's redo is Ctrl+Shift+Z; ImGui knows it only as
                // Ctrl+Y, and only without Shift.
                const bool ctrl_shift_only =
                    io.KeyCtrl && (io.KeyShift || shift_hidden_) && !io.KeyAlt && !io.KeySuper;
                if (press && key == GLFW_KEY_Z && ctrl_shift_only && io.WantTextInput) {
                    if (modifier_taken) break;
                    shift_hidden_ = true;
                    redo_key_down_ = true;
                    update_modifiers();
                    key = GLFW_KEY_Y;
                } else if (!press && key == GLFW_KEY_Z && redo_key_down_) {
                    redo_key_down_ = false;
                    key = GLFW_KEY_Y;
                }
                set_down(io, key, press);
                if (press) {
                    const bool ctrl = (event.mods & GLFW_MOD_CONTROL) != 0;
                    if (key == GLFW_KEY_ESCAPE) delivered.escape = true;
                    if (ctrl && (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER)) delivered.cmd_enter = true;
                    if (ctrl && key == GLFW_KEY_O) delivered.cmd_o = true;
                    if (ctrl && key == GLFW_KEY_Q) delivered.cmd_q = true;
                    characters_wait = types_nothing(key) || io.KeyCtrl || io.KeySuper;
                }
            }
            transition_taken = true;
        }
        events_.pop_front();
        delivered.any = true;
    }
    return delivered;
}

}  // namespace kavri::ui
