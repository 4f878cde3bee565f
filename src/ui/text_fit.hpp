// Fitting text into a width: the longest prefix of whole characters that
// fits, and one line cut with "…" (file tiles, application names, mail rows).
//
//   std::string shown = text_fit::fit_line(ImGui::GetFont(), ImGui::GetFontSize(), name, 120);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct ImFont;

namespace kavri::ui::text_fit {

// Bytes of the longest prefix of whole characters of `text` (UTF-8) that
// fits `width` points at `size`.
std::size_t fitting_prefix(const ImFont* font, float size, std::string_view text, float width);

// The text when it fits `width`, else its longest fitting prefix with "…".
std::string fit_line(const ImFont* font, float size, std::string_view text, float width);

}  // namespace kavri::ui::text_fit
