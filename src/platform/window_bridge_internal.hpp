// What the window bridge's files share: the window they act on and the
// left-button watch the file drag needs.
#pragma once

struct GLFWwindow;

namespace kavri::window_bridge {

// The window set by kavri_set_drag_view, or null.
GLFWwindow* drag_view();

// Notes the window's left-button presses and drags from now on; installed
// once per window, in front of the handlers already there.
void watch_left_button(GLFWwindow* window);

}  // namespace kavri::window_bridge
