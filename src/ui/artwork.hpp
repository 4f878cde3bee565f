// Our embedded pictures (drawn by assets/make_artwork.py, compiled in at
// build time) by the cache id the window loads them under, with the sprite
// rectangles of the window atlas and the layout of the pet's frame sheet.
//
//   if (auto icon = ui::artwork::picture("kavri-file-pdf")) {
//       ui::theme::Texture t = ui::theme::cached_texture(icon->cache_id, icon->texture_name, icon->png);
//   }
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kavri::ui::artwork {

struct Picture {
    std::string_view cache_id;
    std::string_view texture_name;
    std::span<const unsigned char> png;
    std::string_view kind;  // what a decoding failure names
};

// Every picture loaded through the texture cache: the window atlas
// ("kavri-breastplate-atlas"), the pin switch ("kavri-metal-pin-off",
// "kavri-metal-pin-on"), the file kinds ("kavri-file-pdf" … "kavri-file-other")
// and the mail folders ("kavri-mail-inbox", "kavri-mail-sent").
std::optional<Picture> picture(std::string_view cache_id);
std::span<const Picture> pictures();

Picture atlas();
Picture pin(bool on);

// The pet: one sheet of 32 frames of 128 × 128, eight to a row.
std::span<const unsigned char> pet_sheet_png();
inline constexpr int pet_frame_count = 32;
inline constexpr int pet_frame_size = 128;
inline constexpr int pet_frames_per_row = 8;

// The window atlas and its sprites, in pixels (left, top, right, bottom).
inline constexpr float atlas_width = 1024;
inline constexpr float atlas_height = 1536;
struct SpriteRect {
    float left, top, right, bottom;
};
inline constexpr SpriteRect frame_art{0, 0, 1024, 966};
// The frame art's 5 × 5 patches: column and row edges.
inline constexpr float frame_cols[6] = {0, 256, 400, 624, 768, 1024};
inline constexpr float frame_rows[6] = {0, 256, 320, 544, 710, 966};
inline constexpr SpriteRect toolbar_plate{10, 975, 1014, 1182};
inline constexpr SpriteRect dial_knob{12, 1215, 245, 1452};
inline constexpr SpriteRect settings_plate{281, 1262, 501, 1425};

// The pin picture's lever part, as texture coordinates, and where it sits
// in the plate square (fractions of its width and height).
inline constexpr float pin_base_uv[2] = {0.1f, 0.9f};
inline constexpr float pin_lever_u[2] = {0.398438f, 0.585938f};
inline constexpr float pin_lever_v[2] = {0.183594f, 0.769531f};
inline constexpr float pin_lever_x[2] = {0.373047f, 0.607422f};
inline constexpr float pin_lever_y[2] = {0.104492f, 0.836914f};

}  // namespace kavri::ui::artwork
