// The window's font files: Liberation Sans for text, with DejaVu Sans merged
// in for the symbols Liberation lacks (⌘ ↗ ▼ − ✓ …), and DejaVu Sans Mono;
// theme::install loads them from their system paths.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace kavri::ui {

struct FontFiles {
    std::filesystem::path text = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
    std::filesystem::path symbols = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::filesystem::path monospace = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    float size_px = 15;
};

// One line for the user about a theme::install font failure.
std::string font_error_text(const Slug& error);

}  // namespace kavri::ui
