/*
 * Asks the install questions, first through the system dialog program and otherwise in a small
 * window of its own. run_dialog starts the program without a shell and waits, then turns its exit
 * into yes, no, or never shown. ask_in_own_window sets up GLFW, OpenGL and ImGui just for this
 * question. It runs frames until a button, Enter, Escape or closing the window ends it, then tears
 * everything down. install_dialogs wraps both paths in the two callbacks of app::InstallDialogs.
 */
#include "ui/install_dialogs.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include "common/child_process.hpp"
#include "ui/key_queue.hpp"
#include "ui/theme.hpp"

namespace kavri::ui {

namespace {

const std::string title = "--title=" + std::string(app::install_dialog_title);

enum class DialogAnswer { Yes, No, CouldNotStart };

// Runs the dialog program with these arguments (no shell) and waits. Exit 0
// is the "yes" button and 1 "no" or closed; GTK also exits 1 when it cannot
// open the display, which it says on standard error. Anything else (a
// missing library, a crash) means the question was never shown.
DialogAnswer run_dialog(const std::filesystem::path& program, std::vector<std::string> arguments) {
    child::SpawnOptions options;
    options.argv = {program.string()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.out = child::Stdio::Null;
    options.err = child::Stdio::Pipe;
    auto process = child::ChildProcess::spawn(options);
    if (!process) return DialogAnswer::CouldNotStart;
    // Standard error is gathered before waiting, so the display-failure message is in hand for the
    // exit check below.
    child::Drained drained = child::drain_pipes(-1, process->stderr_fd().get(), 0, 1 << 16);
    child::ExitStatus status = process->wait();
    if (status.success()) return DialogAnswer::Yes;
    // Code 1 means no, unless standard error shows the display could not be opened; in that case
    // the question was never seen.
    if (status.signal == 0 && status.code == 1 && drained.err.find("cannot open display") == std::string::npos) {
        return DialogAnswer::No;
    }
    return DialogAnswer::CouldNotStart;
}

// Keys reach ImGui through the queue, as in the main window.
void on_key(GLFWwindow* window, int key, int, int action, int mods) {
    // The window's user pointer is set to the loop's KeyQueue before these callbacks are
    // installed.
    static_cast<KeyQueue*>(glfwGetWindowUserPointer(window))->key(key, action, mods);
}
void on_char(GLFWwindow* window, unsigned int codepoint) {
    static_cast<KeyQueue*>(glfwGetWindowUserPointer(window))->character(codepoint);
}

constexpr float dialog_width = 480;
constexpr float margin = 20;
constexpr float button_height = 32;

}  // namespace

std::optional<std::size_t> ask_in_own_window(std::string_view text, const std::vector<std::string_view>& buttons) {
    if (!glfwInit()) return std::nullopt;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    (void)theme::install();  // ImGui's own font when ours are missing

    // Tall enough for the text wrapped at the dialog's width, its title and the buttons.
    ImFont* body = theme::font(theme::body_size);
    ImFont* heading = theme::font(theme::heading_size);
    const float wrap = dialog_width - 2 * margin;
    const ImVec2 text_size = body->CalcTextSizeA(body->FontSize, FLT_MAX, wrap, text.data(), text.data() + text.size());
    // Adds margin, title, a 12-point gap, the wrapped text, a 20-point gap, the buttons and
    // margin. For example, with an 18-point title and 60 points of text: 20+18+12+60+20+32+20 =
    // 182.
    const float height = std::ceil(margin + heading->FontSize + 12 + text_size.y + 20 + button_height + margin);

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    const std::string window_title(app::install_dialog_title);
    GLFWwindow* window =
        glfwCreateWindow(static_cast<int>(dialog_width), static_cast<int>(height), window_title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        ImGui::DestroyContext();
        glfwTerminate();
        return std::nullopt;
    }
    // In the middle of the first screen: without a window manager nothing else places it.
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
            // Centres by halving the spare space on each axis; a window larger than the screen
            // gets a negative offset.
            glfwSetWindowPos(window, (mode->width - static_cast<int>(dialog_width)) / 2,
                             (mode->height - static_cast<int>(height)) / 2);
        }
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    KeyQueue queue;
    glfwSetWindowUserPointer(window, &queue);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);

    std::optional<std::size_t> answer;
    while (!answer && !glfwWindowShouldClose(window)) {
        // Keys reach ImGui before NewFrame, so Escape and Enter are seen in this frame.
        const KeyQueue::Delivered keys = queue.feed(io, {});
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (keys.escape) break;  // as closing the window
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::vec4(theme::palette.background));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);  // it fills its window
        ImGui::Begin("##install", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PushFont(heading);
        ImGui::TextUnformatted(window_title.c_str());
        ImGui::PopFont();
        ImGui::PushFont(body);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        // The buttons at the bottom right, the default one rightmost.
        ImGui::PushFont(theme::font(theme::button_size));
        const ImGuiStyle& style = ImGui::GetStyle();
        float row = 0;
        for (std::string_view label : buttons) {
            row += ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + 2 * style.FramePadding.x +
                   style.ItemSpacing.x;
        }
        // row holds one spacing too many after the last button, so adding one back right-aligns
        // the row at the margin. The x position is never left of the margin.
        ImGui::SetCursorPos(ImVec2(std::max(margin, io.DisplaySize.x - margin - row + style.ItemSpacing.x),
                                   io.DisplaySize.y - margin - button_height));
        // Draws in reverse, so index 0, the default, ends rightmost. SameLine after each but the
        // last keeps them on one row.
        for (std::size_t i = buttons.size(); i-- > 0;) {
            const std::string label(buttons[i]);
            if (theme::button(label.c_str(), ImVec2(0, button_height))) answer = i;
            if (i > 0) ImGui::SameLine();
        }
        ImGui::PopFont();
        ImGui::PopFont();
        ImGui::End();
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor();
        // Enter chooses index 0, the default button, and only when keys arrived this frame.
        if (keys.any && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) && !buttons.empty()) answer = 0;

        ImGui::Render();
        int fb_w = 0, fb_h = 0;
        glfwGetFramebufferSize(window, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        // Queued keys need another frame right away. Otherwise the loop sleeps until an event
        // comes, or half a second passes.
        if (queue.pending()) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(0.5);
        }
    }

    // Textures are released while the OpenGL context and backend still exist.
    theme::release_textures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return answer;
}

app::InstallDialogs install_dialogs(std::optional<std::filesystem::path> dialog_program) {
    app::InstallDialogs dialogs;
    dialogs.ask_install = [dialog_program] {
        if (dialog_program) {
            const DialogAnswer answer =
                run_dialog(*dialog_program, {"--question", title, "--text=" + std::string(app::install_question_text),
                                             "--ok-label=" + std::string(app::install_button),
                                             "--cancel-label=" + std::string(app::quit_button)});
            // Any shown answer is final; only a dialog that never appeared falls through to the
            // own window.
            if (answer != DialogAnswer::CouldNotStart) return answer == DialogAnswer::Yes;
        }
        // Buttons listed default first: "Install and Open" is index 0.
        if (auto pressed = ask_in_own_window(app::install_question_text, {app::install_button, app::quit_button})) {
            return *pressed == 0;
        }
        // With no way to ask, the question goes to standard error and the answer is no, so nothing
        // is installed.
        std::fprintf(stderr, "Kavri: %s (no dialog could be shown, so nothing was installed)\n",
                     std::string(app::install_question_text).c_str());
        return false;
    };
    dialogs.show_install_dialog = [dialog_program](std::string_view text) {
        if (dialog_program &&
            run_dialog(*dialog_program, {"--info", title, "--text=" + std::string(text)}) != DialogAnswer::CouldNotStart) {
            return;
        }
        // The message goes to standard error only when the own window could not report a press
        // either.
        if (!ask_in_own_window(text, {"OK"})) std::fprintf(stderr, "Kavri: %.*s\n", static_cast<int>(text.size()), text.data());
    };
    return dialogs;
}

}  // namespace kavri::ui
