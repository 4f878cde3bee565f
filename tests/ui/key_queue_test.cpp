// The keyboard queue in front of ImGui, with a real text field in a headless
// context: whole requests and editing shortcuts arrive as one burst of GLFW
// events (as a typing tool or a fast typist sends them), and the field ends
// up holding exactly what was meant. ImGui's own assertions are compiled in,
// so a frame whose modifiers change mid-frame would abort the test.
#include <gtest/gtest.h>

#include "headless_imgui.hpp"

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "ui/key_queue.hpp"

namespace kavri::ui {
namespace {

// One stroke: a key with the modifiers held around it, and what it types.
struct Stroke {
    int key;
    int mods = 0;          // GLFW_MOD_* held
    unsigned int typed = 0;  // the character it types, 0 for none
};

const char* const shifted = "~!@#$%^&*()_+{}|:\"<>?";
const char* const unshifted = "`1234567890-=[]\\;',./";

// The strokes that type `text` (UTF-8) on a US layout; other letters come
// from a key GLFW cannot name, as a typing tool sends them.
std::vector<Stroke> strokes_for(const std::u32string& text) {
    std::vector<Stroke> strokes;
    for (char32_t c : text) {
        if (c >= 'a' && c <= 'z') {
            strokes.push_back({GLFW_KEY_A + static_cast<int>(c - 'a'), 0, c});
        } else if (c >= 'A' && c <= 'Z') {
            strokes.push_back({GLFW_KEY_A + static_cast<int>(c - 'A'), GLFW_MOD_SHIFT, c});
        } else if (c == ' ') {
            strokes.push_back({GLFW_KEY_SPACE, 0, c});
        } else if (const char* at = c < 128 ? std::strchr(shifted, static_cast<char>(c)) : nullptr; at && c) {
            // The same key as its unshifted twin; the key code does not matter here.
            strokes.push_back({GLFW_KEY_APOSTROPHE, GLFW_MOD_SHIFT, c});
        } else if (c < 128 && std::strchr(unshifted, static_cast<char>(c))) {
            strokes.push_back({c >= '0' && c <= '9' ? GLFW_KEY_0 + static_cast<int>(c - '0') : GLFW_KEY_MINUS, 0, c});
        } else {
            strokes.push_back({GLFW_KEY_UNKNOWN, 0, c});
        }
    }
    return strokes;
}

void modifiers(KeyQueue& queue, int mods, int action) {
    if (mods & GLFW_MOD_CONTROL) queue.key(GLFW_KEY_LEFT_CONTROL, action, mods);
    if (mods & GLFW_MOD_SHIFT) queue.key(GLFW_KEY_LEFT_SHIFT, action, mods);
}

// The GLFW events of the strokes, in the order X delivers them.
void queue_strokes(KeyQueue& queue, const std::vector<Stroke>& strokes) {
    for (const Stroke& s : strokes) {
        modifiers(queue, s.mods, GLFW_PRESS);
        queue.key(s.key, GLFW_PRESS, s.mods);
        if (s.typed != 0) queue.character(s.typed);
        queue.key(s.key, GLFW_RELEASE, s.mods);
        modifiers(queue, s.mods, GLFW_RELEASE);
    }
}

class KeyQueueTest : public ::testing::Test {
protected:
    KeyQueueTest() : imgui_(ImVec2(400, 200)) {
        ImGuiIO& io = ImGui::GetIO();
        // As the GLFW backend maps them.
        io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
        io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
        io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
        io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
        io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
        io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
        io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
        io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
        io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
        io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
        io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
        io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
        io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
        io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
    }

    // An empty field of its own (ImGui keeps an active field's text), with
    // the keyboard focus.
    void new_field() {
        text.clear();
        ++field;
        focus = true;
        run_frames();
    }

    // Frames until the queue is empty (and one more), checking what each
    // frame handed ImGui.
    void run_frames() {
        ImGuiIO& io = ImGui::GetIO();
        for (int frame = 0; frame < 2000 && (queue.pending() || frame < 2); ++frame) {
            std::vector<bool> before(std::begin(io.KeysDown), std::end(io.KeysDown));
            const KeyQueue::Delivered d = queue.feed(io, nullptr);
            if (d.cmd_q) ++cmd_q;
            int modifier_changes = 0, key_changes = 0;
            for (int k = 0; k < 512; ++k) {
                if (before[k] == io.KeysDown[k]) continue;
                (k >= GLFW_KEY_LEFT_SHIFT && k <= GLFW_KEY_RIGHT_SUPER ? modifier_changes : key_changes)++;
            }
            EXPECT_LE(modifier_changes, 1) << "frame " << frame;
            EXPECT_LE(key_changes, 1) << "frame " << frame;
            ImGui::NewFrame();
            ImGui::Begin("field");
            ImGui::PushID(field);
            if (std::exchange(focus, false)) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##request", &text);
            ImGui::PopID();
            ImGui::End();
            ImGui::Render();
        }
        EXPECT_FALSE(queue.pending());
    }

    HeadlessImGui imgui_;
    KeyQueue queue;
    std::string text;
    int field = 0;
    bool focus = false;
    int cmd_q = 0;
};

TEST_F(KeyQueueTest, ABurstOfTypingArrivesWhole) {
    const std::vector<std::u32string> requests = {
        U"Find PDFs in Downloads",
        U"Show ALL Photos From 2023",
        U"invoices > 500 & receipts (Q3)",
        U"notes about \"Budget\"; v2.1 — final?",
        U"Café résumé naïve Ångström ØRESUND",
        U"~!@#$%^&*()_+{}|:<>?",
    };
    for (const std::u32string& request : requests) {
        new_field();
        queue_strokes(queue, strokes_for(request));
        run_frames();
        std::string expected;
        for (char32_t c : request) {
            // UTF-8, as the field holds it.
            if (c < 0x80) {
                expected += static_cast<char>(c);
            } else if (c < 0x800) {
                expected += static_cast<char>(0xC0 | (c >> 6));
                expected += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                expected += static_cast<char>(0xE0 | (c >> 12));
                expected += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                expected += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        EXPECT_EQ(text, expected);
    }
}

TEST_F(KeyQueueTest, EditingShortcutsWorkAtAnySpeed) {
    const int ctrl = GLFW_MOD_CONTROL, shift = GLFW_MOD_SHIFT;
    struct Case {
        std::string name;
        std::vector<Stroke> after;  // pressed after typing "hello big world"
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Ctrl+A then Backspace empties", {{GLFW_KEY_A, ctrl}, {GLFW_KEY_BACKSPACE}}, ""},
        {"Ctrl+A then typing replaces", {{GLFW_KEY_A, ctrl}, {GLFW_KEY_X, 0, 'x'}}, "x"},
        {"Ctrl+Backspace deletes a word", {{GLFW_KEY_BACKSPACE, ctrl}}, "hello big "},
        {"Ctrl+Delete deletes the next word", {{GLFW_KEY_HOME}, {GLFW_KEY_DELETE, ctrl}}, "big world"},
        {"Ctrl+Z undoes", {{GLFW_KEY_A, ctrl}, {GLFW_KEY_BACKSPACE}, {GLFW_KEY_Z, ctrl}}, "hello big world"},
        {"Ctrl+Shift+Z redoes",
         {{GLFW_KEY_A, ctrl}, {GLFW_KEY_BACKSPACE}, {GLFW_KEY_Z, ctrl}, {GLFW_KEY_Z, ctrl | shift}},
         ""},
        {"Home then typing inserts at the start", {{GLFW_KEY_HOME}, {GLFW_KEY_O, shift, 'O'}}, "Ohello big world"},
        {"Shift+Home selects to the start", {{GLFW_KEY_LEFT}, {GLFW_KEY_HOME, shift}, {GLFW_KEY_BACKSPACE}}, "d"},
        {"End after Home goes back", {{GLFW_KEY_HOME}, {GLFW_KEY_END}, {GLFW_KEY_1, 0, '1'}}, "hello big world1"},
        {"Ctrl+C, End, Ctrl+V pastes the copy",
         {{GLFW_KEY_A, ctrl}, {GLFW_KEY_C, ctrl}, {GLFW_KEY_END}, {GLFW_KEY_V, ctrl}},
         "hello big worldhello big world"},
        {"Ctrl+X cuts, Ctrl+V puts it back twice",
         {{GLFW_KEY_A, ctrl}, {GLFW_KEY_X, ctrl}, {GLFW_KEY_V, ctrl}, {GLFW_KEY_V, ctrl}},
         "hello big worldhello big world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_field();
        queue_strokes(queue, strokes_for(U"hello big world"));
        queue_strokes(queue, c.after);
        run_frames();
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(KeyQueueTest, ShortcutsAreSeenOnceWhenTheirKeyReachesImGui) {
    new_field();
    queue_strokes(queue, strokes_for(U"ab"));
    queue_strokes(queue, {{GLFW_KEY_Q, GLFW_MOD_CONTROL}});
    run_frames();
    EXPECT_EQ(cmd_q, 1);
    EXPECT_EQ(text, "ab");
}

// X can merge a modifier's release and press that come together, so the
// toolkit never reports the second press; the key that follows still says
// Ctrl was held.
TEST_F(KeyQueueTest, AModifierTheToolkitNeverReportedIsCaughtUp) {
    new_field();
    queue_strokes(queue, strokes_for(U"xy"));
    queue.key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0);
    queue.key(GLFW_KEY_C, GLFW_PRESS, GLFW_MOD_CONTROL);
    queue.key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, GLFW_MOD_CONTROL);
    queue.key(GLFW_KEY_C, GLFW_RELEASE, 0);
    queue.key(GLFW_KEY_V, GLFW_PRESS, GLFW_MOD_CONTROL);  // no Ctrl press before it
    queue.key(GLFW_KEY_V, GLFW_RELEASE, GLFW_MOD_CONTROL);
    queue_strokes(queue, strokes_for(U"z"));  // no Ctrl release before it either
    run_frames();
    EXPECT_EQ(text, "xyxyz");
}

}  // namespace
}  // namespace kavri::ui
