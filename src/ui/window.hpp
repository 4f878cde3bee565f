// The window shell: one undecorated, transparent GLFW window with Dear ImGui
// over OpenGL 3, driving the App once a frame. Each frame it tells the App
// what it sees (geometry, keys, pointer), draws the plain frame, lets the
// App finish the frame, carries out the App's window commands and then
// sleeps until input arrives or the App's repaint interval runs out.
//
//   app::Services services;
//   app::StartOptions options;
//   options.support_dir = paths::app_support_dir();
//   return ui::run_window(services, options);
#pragma once

#include "ui/theme.hpp"

#include <filesystem>
#include <functional>
#include <optional>

#include "app/app.hpp"
#include "ui/fonts.hpp"

struct GLFWwindow;

namespace kavri::ui {

struct ShellOptions {
    FontFiles fonts;
    // The system's folder dialog program (zenity); none: the in-window picker.
    std::optional<std::filesystem::path> folder_dialog;
    // Called before each frame's update: a host that shows prepared
    // outcomes (the window tests) stages them here once the App is ready.
    std::function<void(app::App&)> before_frame;
};

inline constexpr const char* no_display_text = "Kavri needs a graphical display (no DISPLAY is set).";
inline constexpr const char* display_refused_text = "Kavri needs a graphical display (none could be opened).";

// Opens the window, runs the App until the window closes and tears the App
// down before the drawing context goes. The exit status: 0 after a normal
// close, 1 when no window could be opened (a line on standard error says why).
int run_window(app::Services& services, app::StartOptions options, const ShellOptions& shell = {});

// Our artwork on OpenGL textures (the current context): what the window
// hands theme::set_texture_backend.
theme::TextureBackend opengl_textures();

// What the shell knows of the window this frame. The monitor "size" is the
// far corner of the first monitor's work area, so that size − 24 is the anchor.
app::Viewport read_viewport(GLFWwindow* window);

// Carries out one App window command.
void apply_command(GLFWwindow* window, const app::WindowCommand& command);

}  // namespace kavri::ui
