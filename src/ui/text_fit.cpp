/*
 * Shortens UTF-8 text to a width in points from the font's glyph advances. fit_line reserves room
 * for an ellipsis and asks fitting_prefix how many whole characters fit in the rest.
 */
#include "ui/text_fit.hpp"

#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

namespace kavri::ui::text_fit {
namespace {

constexpr std::string_view ellipsis = "…";

float text_width(const ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

}  // namespace

// Stops before the first character that would pass width, or when decoding advances no bytes, so
// no character is split.
std::size_t fitting_prefix(const ImFont* font, float size, std::string_view text, float width) {
    const float scale = size / font->FontSize;
    float used = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        const float advance = font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
        if (used + advance > width) break;
        used += advance;
        p += n;
    }
    return static_cast<std::size_t>(p - text.data());
}

std::string fit_line(const ImFont* font, float size, std::string_view text, float width) {
    if (text_width(font, size, text) <= width) return std::string(text);
    // With width 120 and a 10-point ellipsis, room is 110 and 7-point characters give 15 of them
    // (105). A negative room yields the ellipsis alone.
    const float room = width - text_width(font, size, ellipsis);
    return std::string(text.substr(0, fitting_prefix(font, size, text, room))) + std::string(ellipsis);
}

}  // namespace kavri::ui::text_fit
