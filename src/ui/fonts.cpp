#include "ui/fonts.hpp"

#include <fstream>
#include <iterator>
#include <vector>

#include <imgui.h>

namespace kavri::ui {
namespace {

// Basic Latin and Latin-1, the general punctuation (… — “ ”) and a few
// signs Liberation Sans carries itself.
constexpr ImWchar text_ranges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2030, 0x205E, 0x20AC, 0x20AC, 0};
// From DejaVu: arrows, ⌘, geometric shapes (▼ ▶ ●) and dingbats (✓ ✗).
constexpr ImWchar symbol_ranges[] = {0x2190, 0x21FF, 0x2318, 0x2318, 0x25A0, 0x25FF, 0x2713, 0x2717, 0};

// The atlas keeps the font data, so it is handed a copy it may free.
Result<void*> read_font(const std::filesystem::path& path, int* size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("font_missing", path.string());
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) return fail("font_missing", path.string());
    void* data = IM_ALLOC(bytes.size());
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
    *size = static_cast<int>(bytes.size());
    return data;
}

}  // namespace

Status load_fonts(const FontFiles& files) {
    int text_size = 0, symbol_size = 0;
    auto text = read_font(files.text, &text_size);
    if (!text) return std::unexpected(text.error());
    auto symbols = read_font(files.symbols, &symbol_size);
    if (!symbols) {
        IM_FREE(*text);
        return std::unexpected(symbols.error());
    }
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    ImFontConfig text_config;
    io.Fonts->AddFontFromMemoryTTF(*text, text_size, files.size_px, &text_config, text_ranges);
    ImFontConfig symbol_config;
    symbol_config.MergeMode = true;
    io.Fonts->AddFontFromMemoryTTF(*symbols, symbol_size, files.size_px, &symbol_config, symbol_ranges);
    if (!io.Fonts->Build()) return fail("font_unusable");
    return {};
}

std::string font_error_text(const Slug& error) {
    constexpr std::string_view missing = "font_missing:";
    if (error.starts_with(missing)) {
        return "Kavri cannot read its font " + error.substr(missing.size()) +
               " (Debian packages fonts-liberation2 and fonts-dejavu-core).";
    }
    return "Kavri could not prepare its fonts (" + error + ").";
}

}  // namespace kavri::ui
