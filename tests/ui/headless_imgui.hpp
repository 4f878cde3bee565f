// A Dear ImGui context without a window, for the drawing tests: no ini
// file, the given display size and the built-in font baked. Held as the
// first member of a test fixture, it exists before the fixture's own set-up
// and goes after its tear-down.
#pragma once

#include <imgui.h>

#include <utility>

namespace kavri::ui {

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 display) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = display;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;
};

// A press and a release of `button` at `at`, a frame each, after a frame
// with the pointer there. `frame` draws one frame and returns what it gave;
// the press frame's result comes first.
template <class Frame>
auto press_and_release(ImVec2 at, int button, Frame&& frame) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    io.MouseDown[button] = true;
    auto down = frame();
    io.MouseDown[button] = false;
    auto up = frame();
    return std::pair{std::move(down), std::move(up)};
}

}  // namespace kavri::ui
