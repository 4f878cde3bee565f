// The window's one look: the fixed palette every panel draws with, the
// result-card colours and the text sizes. The style mapping onto ImGui, the
// artwork and its texture cache live beside it in theme.cpp.
//
//   ImU32 ink = ui::theme::rgb(ui::theme::palette.text);
//   ImGui::PushStyleColor(ImGuiCol_Text, ui::theme::vec4(ui::theme::card.ink));
#pragma once

#include <cstdint>

namespace kavri::ui::theme {

struct Rgb {
    std::uint8_t r, g, b;
};

struct Palette {
    Rgb background{16, 25, 20};
    Rgb text{229, 235, 213};
    Rgb dim_text{187, 197, 179};
    Rgb accent{213, 174, 112};
    Rgb stroke{94, 108, 81};
    Rgb fill_inactive{30, 43, 32};
    Rgb fill_hovered{49, 62, 41};
    Rgb fill_active{58, 66, 42};
    Rgb faint{37, 48, 35};
    Rgb extreme{8, 15, 11};
    Rgb plum{57, 32, 44};
};
inline constexpr Palette palette{};

// Result cards (file tiles, application tiles, mail rows).
struct CardColours {
    Rgb fill{233, 217, 174};
    Rgb border{184, 137, 63};
    Rgb border_hovered{120, 78, 22};  // hovered or focused, 1.5 points
    Rgb ink{44, 26, 18};              // names and subjects
    Rgb secondary_ink{90, 70, 48};    // folders, senders, dates
    Rgb inner_box{15, 28, 40};        // command and search-details boxes
    float radius = 8;
    float inner_radius = 6;
    float border_width = 1.0f;
    float border_hovered_width = 1.5f;
};
inline constexpr CardColours card{};

// Text sizes in points.
inline constexpr float body_size = 16;
inline constexpr float button_size = 15;
inline constexpr float small_size = 13;
inline constexpr float heading_size = 18;

}  // namespace kavri::ui::theme
