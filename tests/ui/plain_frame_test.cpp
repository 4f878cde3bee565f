// The plain frame in a headless ImGui context (no window, no renderer): keys
// and characters are fed as the GLFW backend would feed them.
#include <gtest/gtest.h>

#include "headless_imgui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "ui/plain_frame.hpp"

namespace kavri::ui {
namespace {

constexpr int key_enter = 257;   // the GLFW key codes the backend maps
constexpr int key_escape = 256;

class Headless {
public:
    HeadlessImGui imgui{ImVec2(778, 889)};

    Headless() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = key_enter;
        io.KeyMap[ImGuiKey_Escape] = key_escape;
    }

    // One frame; `key` is held down during it and released after.
    app::UiActions frame(app::App& app, int key = -1, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        if (key >= 0) io.KeysDown[key] = true;
        io.KeyCtrl = ctrl;
        ImGui::NewFrame();
        ShellAsks asks;
        app::UiActions ui = draw_plain_frame(app, state_, {}, asks);
        ImGui::Render();
        if (key >= 0) io.KeysDown[key] = false;
        io.KeyCtrl = false;
        // What the App's end of frame does with the field's text.
        if (ui.request_text) app.display.request_text = *ui.request_text;
        return ui;
    }

    void type(std::string_view text) {
        for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    }

private:
    FrameState state_;
};

struct FixedServices : app::Services {
    FixedClock fixed{std::chrono::system_clock::time_point{}};
    const Clock& clock() const override { return fixed; }
};

class PlainFrame : public ::testing::Test {
protected:
    PlainFrame() {
        app.services = &services;
        app.display.phase = app::AppPhase::Idle;
    }
    // Focuses the request field and lets it take the focus.
    void focus_field() {
        app.dialogs.focus_request = true;
        imgui.frame(app);
        EXPECT_FALSE(app.dialogs.focus_request);
        imgui.frame(app);
    }

    FixedServices services;
    app::App app;
    Headless imgui;
};

TEST_F(PlainFrame, TypingEditsTheRequestAndEnterSubmitsIt) {
    focus_field();
    imgui.type("find pdf");
    app::UiActions typed = imgui.frame(app);
    EXPECT_EQ(typed.request_text, "find pdf");
    EXPECT_FALSE(typed.submit);
    app::UiActions entered = imgui.frame(app, key_enter);
    EXPECT_TRUE(entered.submit);
    EXPECT_EQ(app.display.request_text, "find pdf");
}

TEST_F(PlainFrame, CtrlEnterIsNotASubmission) {
    app.display.request_text = "find pdf";
    focus_field();
    EXPECT_FALSE(imgui.frame(app, key_enter, /*ctrl=*/true).submit);
}

TEST_F(PlainFrame, FocusWaitsWhileADialogIsOpen) {
    app.dialogs.show_access_intro = true;
    app.dialogs.focus_request = true;
    imgui.frame(app);
    EXPECT_TRUE(app.dialogs.focus_request);
}

TEST_F(PlainFrame, AccessIntroClosesOnEscapeAndStopsBlockingTheField) {
    app.dialogs.show_access_intro = true;
    imgui.frame(app);
    imgui.frame(app);
    app::UiActions closed = imgui.frame(app, key_escape);
    EXPECT_TRUE(closed.access_intro_closed);
    app.dialogs.show_access_intro = false;
    focus_field();
    imgui.type("hi");
    EXPECT_EQ(imgui.frame(app).request_text, "hi");
}

TEST_F(PlainFrame, SharingChoiceIgnoresEscapeAndLetsGoOnceTheAppClosesIt) {
    app.dialogs.show_privacy_choice = true;
    imgui.frame(app);
    imgui.frame(app);
    app::UiActions esc = imgui.frame(app, key_escape);
    EXPECT_FALSE(esc.privacy_not_now);
    EXPECT_FALSE(esc.privacy_choice);
    EXPECT_NE(ImGui::GetTopMostPopupModal(), nullptr);
    // The choice was saved: the App clears its flag, and the modal must go
    // with it, or it would keep the request field from ever taking input.
    app.dialogs.show_privacy_choice = false;
    imgui.frame(app);
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
    focus_field();
    imgui.type("x");
    EXPECT_EQ(imgui.frame(app).request_text, "x");
}

}  // namespace
}  // namespace kavri::ui
