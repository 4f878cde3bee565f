// The window's one look: the fixed palette every panel draws with, the
// result-card colours, the text sizes and fonts, the palette mapped onto
// ImGui's style, the embedded artwork's texture cache and the painting
// helpers of the surface and the toolbar (the breastplate, atlas sprites,
// plate buttons).
//
//   ui::theme::install(fonts);                       // once, with the ImGui context
//   ui::theme::apply_accent_colours();               // every frame, before drawing
//   ImGui::PushFont(ui::theme::font(ui::theme::small_size));
//   ImU32 ink = ui::theme::rgb(ui::theme::palette.text);
//   ui::theme::paint_breastplate(ImGui::GetWindowDrawList(), min, max, 1.0f, app.settings.screen_opacity);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "common/result.hpp"
#include "ui/artwork.hpp"
#include "ui/fonts.hpp"
#include "ui/icon.hpp"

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

// ImGui's disabled ("weak") text: dimmer than dim_text, still readable.
inline constexpr Rgb weak_text{140, 150, 132};
// The label of the accent-filled "Choose folder…" button.
inline constexpr Rgb on_accent_text{8, 17, 15};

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
inline constexpr float monospace_size = 12;
// The proportional sizes baked into the font atlas: the styles above and the
// explicit sizes of the panels (badge 12, tile names 11.5, the dial's
// percentage 11, the pin's ON/OFF 10).
inline constexpr float sans_sizes[] = {10, 11, 11.5f, 12, 13, 15, 16, 18, 20};
// The monospace sizes baked: the style's 12 and the tiles' folder line 10.
inline constexpr float mono_sizes[] = {10, 12};

inline ImU32 rgb(Rgb c, std::uint8_t alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }
inline ImVec4 vec4(Rgb c, float alpha = 1.0f) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, alpha); }

// ---- installing the look ----

// Loads the fonts (Liberation Sans, the metric twin of Arial, at every size
// above, with DejaVu Sans merged in for symbols; DejaVu Sans Mono for the
// monospace style), makes the body size the default and maps the palette
// onto ImGui's style. When a font file cannot be read the style is still
// installed over ImGui's own font, and the error says which file is missing.
Status install(const FontFiles& files = {});

// The palette on ImGui's style, without touching the fonts.
void install_style(ImGuiStyle& style);

// The loaded proportional font nearest to the size (points); the monospace
// one nearest to it for `monospace`. ImGui's current font when none was loaded.
ImFont* font(float size);
ImFont* monospace(float size = monospace_size);

// Sets the selection colours again, so nothing drawn in a frame can leave
// other selection colours behind. Called every frame before drawing.
void apply_accent_colours();

// ---- embedded pictures ----

struct Texture {
    ImTextureID id = nullptr;
    int width = 0;
    int height = 0;
};

enum class Filter { Linear, Nearest };

// How textures reach the GPU. The window installs the OpenGL one; without a
// backend (a headless context) textures are decoded but get no id.
struct TextureBackend {
    std::function<ImTextureID(const Pixels&, Filter)> upload;
    std::function<void(ImTextureID)> release;
};
void set_texture_backend(TextureBackend backend);

// The texture of an embedded picture: the first call for a cache id (in the
// current ImGui context) decodes and uploads it, later calls return it. A
// picture that does not decode is a fault of the build: the program ends
// with a message naming the picture's kind.
Texture cached_texture(std::string_view cache_id, std::string_view texture_name, std::span<const unsigned char> png,
                       Filter filter = Filter::Linear, std::string_view kind = "embedded picture");
Texture cached_texture(const artwork::Picture& picture, Filter filter = Filter::Linear);

// Decoded pixels (an application's icon) under a cache id: uploaded on the
// first call, the cached texture on later ones. `find_cached_texture` only
// looks; `cached_texture_count` counts the cached textures of one name.
Texture cached_texture(std::string_view cache_id, std::string_view texture_name, const Pixels& pixels,
                       Filter filter = Filter::Linear);
std::optional<Texture> find_cached_texture(std::string_view cache_id);
std::size_t cached_texture_count(std::string_view texture_name);

// The pin switch's picture for a state ("kavri-metal-pin" with the state).
Texture pin_texture(bool on);

// The pet frames of a sheet (frames of `frame_size` square, `per_row` to a
// row), named "{set}-{index}", with nearest-neighbour filtering.
std::vector<Texture> decode_pet_frames(std::span<const unsigned char> sheet_png, std::string_view set_name,
                                       int frame_count = artwork::pet_frame_count,
                                       int frame_size = artwork::pet_frame_size,
                                       int per_row = artwork::pet_frames_per_row);

// Releases every cached texture of the current context (before it goes).
void release_textures();

// Pixels of the caller's own, outside the cache: the caller releases the
// texture (a file's preview lives only as long as its result list).
Texture upload_pixels(const Pixels& pixels, Filter filter = Filter::Linear);
void release_texture(ImTextureID id);

// ---- painting ----

// White at the alpha, which ImGui multiplies into the texture: round(alpha ×
// 255), clamped to 0…255.
ImU32 tint(float alpha);
// The backdrop colour at art alpha × backdrop opacity.
ImU32 backdrop_colour(float art_alpha, float backdrop_opacity);
// The breastplate's scale for a rectangle: 0.6 × min(w / 638, h / 745, 1).
float breastplate_scale(float width, float height);

// An atlas sprite into a screen rectangle, turned by `angle` radians
// (clockwise on screen) about the rectangle's centre, tinted at `alpha`.
void paint_atlas_sprite(ImDrawList* painter, ImVec2 min, ImVec2 max, const artwork::SpriteRect& sprite, float angle,
                        float alpha);
// The same without turning: one textured rectangle.
void paint_toolbar_plate(ImDrawList* painter, ImVec2 min, ImVec2 max, const artwork::SpriteRect& sprite, float alpha);
// The window frame: the backdrop at `backdrop_opacity` under the frame art's
// 5 × 5 patches, whose corners keep their proportions while the second and
// fourth columns and rows stretch.
void paint_breastplate(ImDrawList* painter, ImVec2 min, ImVec2 max, float art_alpha, float backdrop_opacity);

// The plate buttons of the toolbar: 144 × 58 points, a 52-point plate square
// and the label beside it. Kind 1 is the pin switch (ON/OFF under the
// label), kind 2 the Settings plate.
enum class PlateKind { Pin = 1, Settings = 2 };
struct Response {
    bool clicked = false;
    bool hovered = false;
    bool focused = false;
    bool held = false;
};
Response metal_button(const char* label, PlateKind kind, bool on);
inline const ImVec2 plate_button_size{144, 58};

// ---- widget shapes ----
//
// ImGui's style rounds all four corners alike and draws no shadows, so the
// shapes it cannot hold are painted here, once, for every widget.

// Widgets are rounder at the top than at the bottom.
struct Corners {
    float top = 9;
    float bottom = 3;
};
inline constexpr Corners widget_corners{};
// Hovered and pressed widgets grow by this much on every side.
inline constexpr float widget_growth = 1;
// Dialogs and tooltips: all corners alike.
inline constexpr float popup_radius = 6;
// The shadow under dialogs and tooltips: offset, blur and black at `alpha`.
struct PopupShadow {
    float dx = 6, dy = 10;
    float blur = 8;
    std::uint8_t alpha = 96;
};
inline constexpr PopupShadow popup_shadow{};

enum class WidgetState { Inactive, Hovered, Active };

// The outline of a rectangle with its own top and bottom radii, as the
// painter's current path (each radius kept within half the shorter side).
void path_rounded_rect(ImDrawList* painter, ImVec2 min, ImVec2 max, Corners corners);
// A filled frame with a border inside its edge (no border when the width or
// the border's alpha is 0).
void paint_frame(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 fill, ImU32 border, float border_width,
                 Corners corners = widget_corners);
// A widget's frame in a state: the button fills of the style (so a pushed
// fill shows), the resting border in the style's border colour, the hovered
// and pressed border in accent on a frame grown by `widget_growth`.
void paint_widget_frame(ImDrawList* painter, ImVec2 min, ImVec2 max, WidgetState state);
// A text field's frame: the keyboard focus shows as the plum selection
// outline, the hover as an accent border, rest as the resting stroke.
void paint_field_frame(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 fill, bool focused, bool hovered);
// A popup's shadow for its rectangle: the rectangle moved by the offset,
// rounded 6 + blur / 2, solid inside and fading to nothing across `blur`.
void paint_popup_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max);
// Puts the shadow under every dialog, tooltip and menu drawn this frame.
// Called once a frame after drawing, before rendering.
void paint_popup_shadows();

// A push button (ImGui::Button's behaviour and layout) and a check box
// (ImGui::Checkbox's) in the widget shapes above.
bool button(const char* label, ImVec2 size = ImVec2(0, 0));
bool checkbox(const char* label, bool* value);

// The open hand over what drags the window: ImGui has no such cursor, so
// the window shell shows its own while this frame asked for it.
void show_open_hand();
bool open_hand_wanted();

// The solid scroll bar of a settings-style scroll area: its background (the
// extreme colour) 25 % opaque at rest, 35 % while the area is hovered and
// 70 % while the handle is dragged; the handle 55 %, 75 % and 100 %. The
// colours are pushed before the area begins (they follow the state the area
// had in the last frame, which `note_scroll_area` records from inside it).
class ScrollBarLook {
public:
    explicit ScrollBarLook(ImGuiID area);
    ~ScrollBarLook();
    ScrollBarLook(const ScrollBarLook&) = delete;
    ScrollBarLook& operator=(const ScrollBarLook&) = delete;
    // Inside the area, before it ends.
    void note_state() const;

    struct Alphas {
        float background;
        float handle;
    };
    enum class State { Rest, Hovered, Dragging };
    static Alphas alphas(State state);

private:
    ImGuiID area_;
};

// Text at a size and colour at the cursor (one line, no wrapping).
void text_at_size(std::string_view text, float size, Rgb colour);

// The hover text of the last item, wrapped at a readable width. With
// `bottom` it sits above that window y, from the item's left edge, instead
// of beside the pointer: where the pointer's place would cover the labels
// the text explains.
void hover_text(std::string_view text, std::optional<float> bottom = std::nullopt);

}  // namespace kavri::ui::theme
