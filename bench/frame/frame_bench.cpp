// Frame time of the window: the App's per-frame update with 500 result rows
// (begin_frame + end_frame, nothing drawn), and whole frames of the real
// window (update, the frame drawn by ImGui, rendered with OpenGL): at rest
// after a search, and with a grid of 80 file tiles.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/app.hpp"
#include "ui/fonts.hpp"
#include "ui/panels.hpp"
#include "ui/surface.hpp"
#include "ui/theme.hpp"
#include "ui/window.hpp"

#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

namespace {

using namespace kavri;

// An App at rest after a search: Done, 500 rows, placed on screen.
void fill(app::App& app, app::Services& services) {
    app.services = &services;
    app.display.phase = app::AppPhase::Done;
    app.display.status = "Found 500!";
    for (int i = 0; i < 500; ++i) {
        app.display.result_paths.push_back("./reports/2024/quarter-" + std::to_string(i) + "/summary.pdf");
    }
    app.window.window_placed = true;
    app.window.anchor = app::Point{1256, 1000};
}

app::FrameInput resting_input() {
    app::FrameInput input;
    input.viewport.monitor = app::Size{1280, 1024};
    input.viewport.inner = app::Rect{{478, 111}, app::unfolded_size};
    input.viewport.outer = input.viewport.inner;
    return input;
}

void BM_UpdateStep500Rows(benchmark::State& state) {
    app::Services services;
    app::App app;
    fill(app, services);
    const app::FrameInput input = resting_input();
    for (auto _ : state) {
        app::FrameEffects effects = app::begin_frame(app, input);
        app::UiActions ui;
        app::end_frame(app, ui, effects);
        benchmark::DoNotOptimize(effects);
    }
}
BENCHMARK(BM_UpdateStep500Rows)->Unit(benchmark::kMicrosecond);

// The window after a search that listed 80 files: the main panel's full grid.
void fill_tiles(app::App& app, app::Services& services) {
    fill(app, services);
    app.display.result_paths.resize(80);
    app.display.status = "Found 80!";
    app.settings.search_root = "/home/me/Documents";
    app.request.last_asked = "find the quarterly reports";
    app.display.request_text = "find the quarterly reports";
}

void window_frames(benchmark::State& state, void (*prepare)(app::App&, app::Services&)) {
    if (std::getenv("DISPLAY") == nullptr || !glfwInit()) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(778, 889, "Kavri frame bench", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        state.SkipWithError("no OpenGL 3 window");
        return;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    if (!ui::theme::install()) state.SkipWithError("fonts missing");
    ui::theme::set_texture_backend(ui::opengl_textures());
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    app::Services services;
    {
        app::App app;
        prepare(app, services);
        ui::SurfaceState surface;
        // The first frames compile shaders and upload the font atlas: not timed.
        int warm_up = 30;
        for (;;) {
            const bool timed = warm_up == 0;
            if (timed && !state.KeepRunning()) break;
            if (!timed) --warm_up;
            glfwPollEvents();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            app::FrameInput input;
            input.viewport = ui::read_viewport(window);
            app::FrameEffects effects = app::begin_frame(app, input);
            ui::theme::apply_accent_colours();
            ui::PanelContext context;
            app::UiActions actions = ui::draw_window(app, surface, context, ImGui::GetTime());
            app::end_frame(app, actions, effects);
            ImGui::Render();
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glFinish();  // the frame's drawing, not just its queueing
        }
    }
    ui::theme::release_textures();
    ui::theme::set_texture_backend({});
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}
void BM_IdleWindowFrame500Rows(benchmark::State& state) { window_frames(state, fill); }
BENCHMARK(BM_IdleWindowFrame500Rows)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Goal: under 4 ms on Mesa's software renderer.
void BM_WindowFrame80Tiles(benchmark::State& state) { window_frames(state, fill_tiles); }
BENCHMARK(BM_WindowFrame80Tiles)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
