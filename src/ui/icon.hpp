// The application icon: our own artwork (assets/kavri-icon.png, drawn by
// assets/make_artwork.py), embedded at build time and decoded here into
// pixels the window hands to the system.
//
//   if (auto icon = ui::decode_app_icon()) {
//       GLFWimage image{icon->width, icon->height, icon->rgba.data()};
//       glfwSetWindowIcon(window, 1, &image);
//   }
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace kavri::ui {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // width * height * 4, rows top to bottom
};

// Decodes a PNG (or any image stb_image reads) to RGBA.
Result<Pixels> decode_image(std::span<const unsigned char> bytes);

// The embedded application icon's PNG bytes, and the icon decoded.
std::span<const unsigned char> app_icon_png();
Result<Pixels> decode_app_icon();

}  // namespace kavri::ui
