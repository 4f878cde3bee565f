// The window's fonts: Liberation Sans for text, with DejaVu Sans merged in
// for the symbols Liberation lacks (⌘ ↗ ▼ ✓ …). Loaded from their system
// paths into the current ImGui context's font atlas.
//
//   if (auto loaded = ui::load_fonts(ui::FontFiles{}); !loaded) {
//       std::fprintf(stderr, "%s\n", ui::font_error_text(loaded.error()).c_str());
//   }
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

// Fails with "font_missing:<path>" when either file cannot be read.
Status load_fonts(const FontFiles& files);

// One line for the user about a load_fonts failure.
std::string font_error_text(const Slug& error);

}  // namespace kavri::ui
