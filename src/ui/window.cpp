#include "ui/window.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/paths.hpp"
#include "platform/window_bridge.hpp"
#include "ui/folder_chooser.hpp"
#include "ui/icon.hpp"
#include "ui/key_queue.hpp"
#include "ui/surface.hpp"
#include "ui/file_previews.hpp"
#include "ui/theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

namespace kavri::ui {
namespace {

using Clock = std::chrono::steady_clock;

// ---- input the App reads, captured as GLFW reports it ----

// Keys, typed characters and pointer buttons wait in the queue and reach
// ImGui a frame's worth at a time (see key_queue.hpp); scrolling goes
// straight on.
struct InputLatch {
    bool input_events = false;
    KeyQueue queue;

    GLFWmousebuttonfun backend_button = nullptr;
    GLFWscrollfun backend_scroll = nullptr;
};

InputLatch* latch_of(GLFWwindow* window) { return static_cast<InputLatch*>(glfwGetWindowUserPointer(window)); }

void on_key(GLFWwindow* window, int key, int /*scancode*/, int action, int mods) {
    InputLatch& latch = *latch_of(window);
    latch.input_events = true;
    latch.queue.key(key, action, mods);
}

void on_char(GLFWwindow* window, unsigned int codepoint) {
    InputLatch& latch = *latch_of(window);
    latch.input_events = true;
    latch.queue.character(codepoint);
}

void on_button(GLFWwindow* window, int button, int action, int mods) {
    InputLatch& latch = *latch_of(window);
    latch.input_events = true;
    latch.queue.button(button, action, mods);
}

void on_scroll(GLFWwindow* window, double dx, double dy) {
    InputLatch& latch = *latch_of(window);
    latch.input_events = true;
    if (latch.backend_scroll) latch.backend_scroll(window, dx, dy);
}

app::FrameInput take_frame_input(GLFWwindow* window, InputLatch& latch, const KeyQueue::Delivered& keys,
                                 bool shell_dialog_open) {
    app::FrameInput input;
    input.viewport = read_viewport(window);
    input.pointer_over_window = glfwGetWindowAttrib(window, GLFW_HOVERED) == GLFW_TRUE;
    input.input_events = latch.input_events || keys.any;
    // A dialog of the shell's own takes Esc, Ctrl+Enter and Ctrl+O; Ctrl+Q stays.
    input.escape = keys.escape && !shell_dialog_open;
    input.cmd_enter = keys.cmd_enter && !shell_dialog_open;
    input.cmd_o = keys.cmd_o && !shell_dialog_open;
    input.cmd_q = keys.cmd_q;
    input.input_time_s = ImGui::GetTime();
    latch.input_events = false;
    return input;
}

// ---- drawing resources ----

// Our artwork on the GPU: no mipmaps; the pet's pixels stay crisp.
ImTextureID upload_texture(const Pixels& pixels, theme::Filter filter) {
    const GLint scaling = filter == theme::Filter::Nearest ? GL_NEAREST : GL_LINEAR;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, scaling);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, scaling);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels.width, pixels.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.rgba.data());
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
}

void release_texture(ImTextureID id) {
    auto texture = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
    glDeleteTextures(1, &texture);
}

void print_glfw_error(int code, const char* description) {
    std::fprintf(stderr, "Kavri window: GLFW error %d: %s\n", code, description ? description : "");
}

// The first monitor's work area, read again at most once a second: it
// changes only when panels move, and asking X11 costs round trips.
std::optional<app::Size> work_area_corner() {
    static std::optional<app::Size> cached;
    static Clock::time_point read_at{};
    const auto now = Clock::now();
    if (read_at == Clock::time_point{} || now - read_at > std::chrono::seconds(1)) {
        read_at = now;
        cached.reset();
        if (auto area = window_bridge::first_work_area()) {
            cached = app::Size{static_cast<float>(area->x + area->w), static_cast<float>(area->y + area->h)};
        }
    }
    return cached;
}

// The window as GLFW reports it once configured, for startup-window.json.
// X11 gives a window on no other desktop than the one shown unless a window
// manager moves it, so it counts as on the active one while it is visible.
app::StartupWindowState window_state(GLFWwindow* window) {
    const bool visible = glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE;
    return {.miniaturized = glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE,
            .on_active_space = visible,
            .visible = visible};
}

std::filesystem::path folder_dialog_start(const app::App& app) {
    if (app.settings.search_root) return *app.settings.search_root;
    return paths::home_dir();
}


// ---- the pointer's shape ----

// An open hand, 16 × 16 ('#' outline, '.' palm, ' ' clear): GLFW's
// standard shapes offer only the pointing hand, and the hand that moves the
// window is an open one.
constexpr const char* open_hand_rows[16] = {
    "       ##       ",
    "   ## #..###    ",
    "  #..##..#..#   ",
    "  #..##..#..# # ",
    "   #..#..#..##.#",
    "   #..#..#..#..#",
    " ## #.......#..#",
    "#..##..........#",
    "#...#.........# ",
    " #............# ",
    "  #...........# ",
    "  #..........#  ",
    "   #.........#  ",
    "    #.......#   ",
    "     #......#   ",
    "     #......#   ",
};

// The shell's cursors: ImGui's shapes as GLFW's standard ones, plus the
// open hand, set only when the shape changes.
class Cursors {
public:
    Cursors() {
        std::vector<unsigned char> rgba(16 * 16 * 4, 0);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const char c = open_hand_rows[y][x];
                if (c == ' ') continue;
                unsigned char* p = &rgba[static_cast<std::size_t>(y * 16 + x) * 4];
                const unsigned char v = c == '.' ? 255 : 0;
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        }
        GLFWimage image{16, 16, rgba.data()};
        open_hand_ = glfwCreateCursor(&image, 8, 8);
        standard_[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
        standard_[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
        standard_[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
        standard_[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
    }
    ~Cursors() {
        for (GLFWcursor* c : standard_) {
            if (c != nullptr) glfwDestroyCursor(c);
        }
        if (open_hand_ != nullptr) glfwDestroyCursor(open_hand_);
    }
    Cursors(const Cursors&) = delete;
    Cursors& operator=(const Cursors&) = delete;

    // The shape this frame asked for (the system arrow for the others).
    void show(GLFWwindow* window) {
        const ImGuiMouseCursor shape = ImGui::GetMouseCursor();
        GLFWcursor* wanted = theme::open_hand_wanted() && open_hand_ != nullptr ? open_hand_
                             : shape >= 0 && shape < ImGuiMouseCursor_COUNT ? standard_[shape]
                                                                             : nullptr;
        if (shown_ && *shown_ == wanted) return;
        glfwSetCursor(window, wanted);
        shown_ = wanted;
    }

private:
    GLFWcursor* standard_[ImGuiMouseCursor_COUNT] = {};
    GLFWcursor* open_hand_ = nullptr;
    std::optional<GLFWcursor*> shown_;
};
}  // namespace

app::Viewport read_viewport(GLFWwindow* window) {
    app::Viewport viewport;
    viewport.monitor = work_area_corner();
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &w, &h);
    if (w > 0 && h > 0) {
        viewport.inner = app::Rect{{static_cast<float>(x), static_cast<float>(y)},
                                   {static_cast<float>(w), static_cast<float>(h)}};
        // Without a window manager there is no frame: outer = inner.
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
        viewport.outer = app::Rect{{static_cast<float>(x - left), static_cast<float>(y - top)},
                                   {static_cast<float>(w + left + right), static_cast<float>(h + top + bottom)}};
    }
    return viewport;
}

void apply_command(GLFWwindow* window, const app::WindowCommand& command) {
    using Kind = app::WindowCommand::Kind;
    switch (command.kind) {
        case Kind::InnerSize:
            glfwSetWindowSize(window, static_cast<int>(std::lround(command.size.w)),
                              static_cast<int>(std::lround(command.size.h)));
            break;
        case Kind::OuterPosition: {
            // GLFW places the inner area; the frame, if any, sits around it.
            int left = 0, top = 0, right = 0, bottom = 0;
            glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
            glfwSetWindowPos(window, static_cast<int>(std::lround(command.point.x)) + left,
                             static_cast<int>(std::lround(command.point.y)) + top);
            break;
        }
        case Kind::Visible:
            if (command.flag) {
                glfwShowWindow(window);
            } else {
                glfwHideWindow(window);
            }
            break;
        case Kind::Focus:
            glfwFocusWindow(window);
            break;
        case Kind::StartDrag:
            // Without a window manager that moves windows the window stays put.
            kavri_start_window_drag();
            break;
        case Kind::AlwaysOnTop:
            kavri_set_window_level(command.flag ? 1 : 0);
            break;
        case Kind::Close:
            glfwSetWindowShouldClose(window, GLFW_TRUE);
            break;
    }
}

int run_window(app::Services& services, app::StartOptions options, const ShellOptions& shell) {
    if (!glfwInit()) {
        const char* why = nullptr;
        glfwGetError(&why);
        std::fprintf(stderr, "%s\n", display_refused_text);
        if (why != nullptr) std::fprintf(stderr, "Kavri window: %s\n", why);
        return 1;
    }
    glfwSetErrorCallback(print_glfw_error);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the toolkit's state outlives the process
    io.LogFilename = nullptr;
    // The shell sets the pointer's shape itself (ImGui's backend knows no open hand).
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // Without its fonts the window still opens, in ImGui's own font.
    if (auto installed = theme::install(shell.fonts); !installed) {
        std::fprintf(stderr, "%s\n", font_error_text(installed.error()).c_str());
    }

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_FOCUSED, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(static_cast<int>(app::unfolded_size.w),
                                          static_cast<int>(app::unfolded_size.h), "Kavri", nullptr, nullptr);
    if (window == nullptr) {
        std::fputs("Kavri could not open its window (no OpenGL 3 context).\n", stderr);
        ImGui::DestroyContext();
        glfwTerminate();
        return 1;
    }
    std::optional<Pixels> icon;
    if (auto decoded = decode_app_icon()) {
        icon = std::move(*decoded);
        GLFWimage image{icon->width, icon->height, icon->rgba.data()};
        glfwSetWindowIcon(window, 1, &image);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    // Our handlers sit in front of the backend's and pass every event on.
    InputLatch latch;
    glfwSetWindowUserPointer(window, &latch);
    // Keys and characters go to ImGui through the queue only, never through
    // the backend's handlers.
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    latch.backend_button = glfwSetMouseButtonCallback(window, on_button);
    latch.backend_scroll = glfwSetScrollCallback(window, on_scroll);

    kavri_set_drag_view(window);
    if (!options.screen_anchor) {
        float x = 0, y = 0;
        if (kavri_screen_anchor(&x, &y)) options.screen_anchor = app::Point{x, y};
    }
    theme::set_texture_backend(opengl_textures());
    options.window_state = window_state(window);

    {
        app::App app = app::App::start(services, std::move(options));
        FolderChooser chooser(shell.folder_dialog);
        SurfaceState surface;
        Cursors cursors;
        int open_popups = 0;
        int settling_frames = 0;
        while (!glfwWindowShouldClose(window)) {
            // The keys reach ImGui before its frame begins, never during it.
            const KeyQueue::Delivered keys =
                latch.queue.feed(io, [&](int button, int action, int mods) {
                    if (latch.backend_button) latch.backend_button(window, button, action, mods);
                });
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            const bool keys_held = latch.queue.pending();

            if (shell.before_frame) shell.before_frame(app);
            app::FrameInput input = take_frame_input(window, latch, keys, chooser.is_open());
            app::FrameEffects effects = app::begin_frame(app, input);
            if (app.dialogs.folder_dialog_wanted) {
                app.dialogs.folder_dialog_wanted = false;
                chooser.open(folder_dialog_start(app));
            }
            theme::apply_accent_colours();
            PanelContext context{.cmd_enter_taken = input.cmd_enter && !app.dialog_open(),
                                 .modal_open = chooser.is_open()};
            app::UiActions ui = draw_window(app, surface, context, input.input_time_s);
            // The App takes no folder while busy; Ctrl+O waits likewise.
            if (context.choose_folder && !app.busy()) chooser.open(folder_dialog_start(app));
            if (context.reveal_folder && app.settings.search_root) ui.reveal_path = app.settings.search_root->string();
            if (auto folder = chooser.frame()) ui.chosen_folder = std::move(*folder);
            app::end_frame(app, ui, effects);

            theme::paint_popup_shadows();
            cursors.show(window);
            ImGui::Render();
            int fb_w = 0, fb_h = 0;
            glfwGetFramebufferSize(window, &fb_w, &fb_h);
            glViewport(0, 0, fb_w, fb_h);
            glClearColor(0, 0, 0, 0);  // only what the frame paints shows
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);

            for (const app::WindowCommand& command : effects.commands) apply_command(window, command);

            // Input just handled often changes what the next frame shows, and
            // queued keys must reach ImGui: draw again at once then.
            // The fold runs 0.48 s: about sixty frames a second until it rests.
            const bool folding = app.window.unfolded ? app.window.fold < 1.0f : app.window.fold > 0.0f;
            // A dialog that just opened or closed takes two more frames to
            // settle its size (its scroll areas measure what they hold once
            // drawn): draw those at once too, not at the idle interval.
            const int popups = ImGui::GetCurrentContext()->OpenPopupStack.Size;
            if (popups != open_popups) settling_frames = 2;
            open_popups = popups;
            const bool settling = settling_frames > 0;
            if (settling) --settling_frames;
            if (effects.repaint_now || keys_held || input.input_events || settling) {
                glfwPollEvents();
            } else if (folding) {
                glfwWaitEventsTimeout(1.0 / 60);
            } else if (chooser.is_open()) {
                glfwWaitEventsTimeout(0.1);  // the system dialog answers without an event of ours
            } else {
                glfwWaitEventsTimeout(std::chrono::duration<double>(effects.repaint_after).count());
            }
        }
        // The teardown stops the search and the sidecar while the window still exists.
        app.shut_down();
        previews::release_textures(app.runtime.preview, preview_texture_hooks());  // while the context lives
    }

    theme::release_textures();
    theme::set_texture_backend({});
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}

theme::TextureBackend opengl_textures() { return {upload_texture, release_texture}; }

}  // namespace kavri::ui
