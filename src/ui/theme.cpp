#include "ui/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <fmt/format.h>
#include <imgui_internal.h>

namespace kavri::ui::theme {
namespace {

// ---- fonts ----

// Basic Latin and Latin-1, the general punctuation (… — “ ”) and a few
// signs Liberation Sans carries itself.
constexpr ImWchar text_ranges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2030, 0x205E, 0x20AC, 0x20AC, 0};
// From DejaVu: arrows, the mathematical operators (− ≥), ⌘, geometric
// shapes (▼ ▶ ●) and dingbats (✓ ✗).
constexpr ImWchar symbol_ranges[] = {0x2190, 0x22FF, 0x2318, 0x2318, 0x25A0, 0x25FF, 0x2713, 0x2717, 0};

constexpr const char* sans_prefix = "kavri-sans ";
constexpr const char* mono_prefix = "kavri-mono ";

Result<std::vector<char>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("font_missing", path.string());
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) return fail("font_missing", path.string());
    return bytes;
}

// The atlas frees what it is given, so each font gets its own copy.
void add_font(ImFontAtlas* atlas, const std::vector<char>& bytes, float size, const char* name, bool merge,
              const ImWchar* ranges) {
    void* data = IM_ALLOC(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    ImFontConfig config;
    config.MergeMode = merge;
    config.FontDataOwnedByAtlas = true;
    // Small sizes stay crisp with a little horizontal oversampling.
    config.OversampleH = 2;
    config.OversampleV = 1;
    std::snprintf(config.Name, sizeof(config.Name), "%s", name);
    atlas->AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), size, &config, ranges);
}

bool named(const ImFont* f, std::string_view prefix) {
    return f->ConfigData != nullptr && std::string_view(f->ConfigData->Name).starts_with(prefix);
}

// ImGui's own font when ours could not be loaded.
ImFont* fallback_font() {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.FontDefault != nullptr) return io.FontDefault;
    return io.Fonts->Fonts.Size > 0 ? io.Fonts->Fonts[0] : ImGui::GetFont();
}

// ---- textures ----

struct CachedTexture {
    Texture texture;
    std::string name;
};

// One cache per ImGui context, as the textures belong to its renderer.
// UI thread only, like the context itself: no lock.
std::map<ImGuiContext*, std::map<std::string, CachedTexture, std::less<>>>& caches() {
    static std::map<ImGuiContext*, std::map<std::string, CachedTexture, std::less<>>> all;
    return all;
}

TextureBackend& backend() {
    static TextureBackend b;
    return b;
}

[[noreturn]] void broken_picture(std::string_view kind) {
    std::fprintf(stderr, "Kavri: the embedded %.*s does not decode; this build is broken.\n",
                 static_cast<int>(kind.size()), kind.data());
    std::abort();
}

Texture upload(const Pixels& pixels, Filter filter) {
    Texture t{nullptr, pixels.width, pixels.height};
    if (backend().upload) t.id = backend().upload(pixels, filter);
    return t;
}

ImVec2 uv(float x, float y) { return ImVec2(x / artwork::atlas_width, y / artwork::atlas_height); }

}  // namespace

// ---- installing the look ----

void install_style(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    const ImVec4 transparent(0, 0, 0, 0);

    c[ImGuiCol_Text] = vec4(palette.text);
    c[ImGuiCol_TextDisabled] = vec4(weak_text);
    // The central panel is see-through: the surface paints its own backdrop.
    c[ImGuiCol_WindowBg] = transparent;
    c[ImGuiCol_ChildBg] = transparent;
    // Dialogs and tooltips: the window fill and a 2-point stroke border.
    c[ImGuiCol_PopupBg] = vec4(palette.background);
    c[ImGuiCol_Border] = vec4(palette.stroke);
    c[ImGuiCol_BorderShadow] = transparent;
    // Fields and other deepest backgrounds.
    c[ImGuiCol_FrameBg] = vec4(palette.extreme);
    c[ImGuiCol_FrameBgHovered] = vec4(palette.fill_hovered);
    c[ImGuiCol_FrameBgActive] = vec4(palette.fill_active);
    c[ImGuiCol_TitleBg] = vec4(palette.background);
    c[ImGuiCol_TitleBgActive] = vec4(palette.background);
    c[ImGuiCol_TitleBgCollapsed] = vec4(palette.background);
    c[ImGuiCol_MenuBarBg] = vec4(palette.background);
    c[ImGuiCol_ScrollbarBg] = transparent;
    c[ImGuiCol_ScrollbarGrab] = vec4(palette.fill_inactive);
    c[ImGuiCol_ScrollbarGrabHovered] = vec4(palette.fill_hovered);
    c[ImGuiCol_ScrollbarGrabActive] = vec4(palette.fill_active);
    c[ImGuiCol_CheckMark] = vec4(palette.accent);
    c[ImGuiCol_SliderGrab] = vec4(palette.fill_inactive);
    c[ImGuiCol_SliderGrabActive] = vec4(palette.fill_active);
    // Buttons and switches: at rest, hovered, pressed.
    c[ImGuiCol_Button] = vec4(palette.fill_inactive);
    c[ImGuiCol_ButtonHovered] = vec4(palette.fill_hovered);
    c[ImGuiCol_ButtonActive] = vec4(palette.fill_active);
    // Selectables, collapsing headers and open menus.
    c[ImGuiCol_Header] = vec4(palette.fill_inactive);
    c[ImGuiCol_HeaderHovered] = vec4(palette.fill_hovered);
    c[ImGuiCol_HeaderActive] = vec4(palette.fill_active);
    c[ImGuiCol_Separator] = vec4(palette.stroke);
    c[ImGuiCol_SeparatorHovered] = vec4(palette.accent);
    c[ImGuiCol_SeparatorActive] = vec4(palette.accent);
    c[ImGuiCol_ResizeGrip] = transparent;
    c[ImGuiCol_ResizeGripHovered] = transparent;
    c[ImGuiCol_ResizeGripActive] = transparent;
    c[ImGuiCol_Tab] = vec4(palette.fill_inactive);
    c[ImGuiCol_TabHovered] = vec4(palette.fill_hovered);
    c[ImGuiCol_TabActive] = vec4(palette.fill_active);
    c[ImGuiCol_TableHeaderBg] = vec4(palette.faint);
    c[ImGuiCol_TableBorderStrong] = vec4(palette.stroke);
    c[ImGuiCol_TableBorderLight] = vec4(palette.stroke);
    c[ImGuiCol_TableRowBg] = transparent;
    c[ImGuiCol_TableRowBgAlt] = vec4(palette.faint);  // the faint background: alternating rows
    c[ImGuiCol_TextSelectedBg] = vec4(palette.accent);
    c[ImGuiCol_DragDropTarget] = vec4(palette.accent);
    // The focus ring of keyboard navigation.
    c[ImGuiCol_NavHighlight] = vec4(palette.accent);
    c[ImGuiCol_NavWindowingHighlight] = vec4(palette.accent);
    c[ImGuiCol_NavWindowingDimBg] = ImVec4(0, 0, 0, 100 / 255.0f);
    // Modal dialogs dim the rest of the window with black at alpha 100.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 100 / 255.0f);
    // Not mapped, as ImGui has no such colour: the plum selection outline
    // and the hovered widgets' accent border (the widget shapes below paint
    // them) and the hyperlink colour (our links draw in accent themselves).

    // ImGui rounds all four corners alike: buttons, check boxes and fields
    // are painted with their top 9 / bottom 3 corners by the widget shapes;
    // what ImGui still frames itself (collapsing headers, scroll bars) takes
    // their mean, and the floating windows' top 18 / bottom 6 (the program
    // opens none) the popups' 6.
    style.FrameRounding = 6;
    style.GrabRounding = 6;
    style.ScrollbarRounding = 6;
    style.TabRounding = 6;
    style.ChildRounding = 0;
    style.WindowRounding = 6;
    style.PopupRounding = 6;
    // Borders: 1 point around widgets is the theme's resting stroke; dialogs
    // carry 2 points of stroke. The central panel has none.
    style.FrameBorderSize = 1;
    style.PopupBorderSize = 2;
    style.WindowBorderSize = 0;
    style.ChildBorderSize = 0;
    style.ItemSpacing = ImVec2(8, 8);
    style.FramePadding = ImVec2(12, 6);  // the button padding
    // Dialogs and tooltips have an inner margin of 6 points on every side.
    style.WindowPadding = ImVec2(6, 6);
    // Not here: the popup shadow and the 1-point growth of hovered and
    // pressed widgets, which the widget shapes paint; the implicit animation
    // time is 0 already: ImGui widgets change state at once.
}

Status install(const FontFiles& files) {
    ImGuiIO& io = ImGui::GetIO();
    install_style(ImGui::GetStyle());
    auto text = read_file(files.text);
    auto symbols = text ? read_file(files.symbols) : Result<std::vector<char>>(std::unexpected(text.error()));
    io.FontDefault = nullptr;  // the atlas is rebuilt below
    if (!text || !symbols) {
        io.Fonts->Clear();
        io.Fonts->AddFontDefault();
        return std::unexpected(!text ? text.error() : symbols.error());
    }
    io.Fonts->Clear();
    // The body size first: ImGui's default font is the atlas's first.
    std::vector<float> sizes{body_size};
    for (float s : sans_sizes) {
        if (s != body_size) sizes.push_back(s);
    }
    for (float size : sizes) {
        std::string name = fmt::format("{}{}", sans_prefix, size);
        add_font(io.Fonts, *text, size, name.c_str(), false, text_ranges);
        add_font(io.Fonts, *symbols, size, name.c_str(), true, symbol_ranges);
    }
    if (auto mono = read_file(files.monospace)) {
        for (float size : mono_sizes) {
            add_font(io.Fonts, *mono, size, fmt::format("{}{}", mono_prefix, size).c_str(), false, text_ranges);
        }
    }
    if (!io.Fonts->Build()) return fail("font_unusable");
    io.FontDefault = io.Fonts->Fonts[0];
    return {};
}

namespace {

// The loaded font of a family nearest to the size.
ImFont* nearest(std::string_view family, float size) {
    ImFont* best = nullptr;
    float best_gap = 0;
    for (ImFont* f : ImGui::GetIO().Fonts->Fonts) {
        if (!named(f, family)) continue;
        float gap = std::fabs(f->FontSize - size);
        if (best == nullptr || gap < best_gap) {
            best = f;
            best_gap = gap;
        }
    }
    return best != nullptr ? best : fallback_font();
}

}  // namespace

ImFont* font(float size) { return nearest(sans_prefix, size); }

ImFont* monospace(float size) { return nearest(mono_prefix, size); }

void apply_accent_colours() {
    // The selection fill; ImGui has no selection outline to reset to plum.
    ImGui::GetStyle().Colors[ImGuiCol_TextSelectedBg] = vec4(palette.accent);
}

// ---- embedded pictures ----

void set_texture_backend(TextureBackend b) { backend() = std::move(b); }

Texture cached_texture(std::string_view cache_id, std::string_view texture_name, std::span<const unsigned char> png,
                       Filter filter, std::string_view kind) {
    auto& cache = caches()[ImGui::GetCurrentContext()];
    if (auto it = cache.find(cache_id); it != cache.end()) return it->second.texture;
    auto pixels = decode_image(png);
    if (!pixels) broken_picture(kind);
    Texture t = upload(*pixels, filter);
    cache.emplace(std::string(cache_id), CachedTexture{t, std::string(texture_name)});
    return t;
}

Texture cached_texture(std::string_view cache_id, std::string_view texture_name, const Pixels& pixels,
                       Filter filter) {
    auto& cache = caches()[ImGui::GetCurrentContext()];
    if (auto it = cache.find(cache_id); it != cache.end()) return it->second.texture;
    Texture t = upload(pixels, filter);
    cache.emplace(std::string(cache_id), CachedTexture{t, std::string(texture_name)});
    return t;
}

std::optional<Texture> find_cached_texture(std::string_view cache_id) {
    auto& cache = caches()[ImGui::GetCurrentContext()];
    if (auto it = cache.find(cache_id); it != cache.end()) return it->second.texture;
    return std::nullopt;
}

std::size_t cached_texture_count(std::string_view texture_name) {
    auto& cache = caches()[ImGui::GetCurrentContext()];
    return static_cast<std::size_t>(std::ranges::count_if(
        cache, [&](const auto& entry) { return entry.second.name == texture_name; }));
}

Texture cached_texture(const artwork::Picture& picture, Filter filter) {
    return cached_texture(picture.cache_id, picture.texture_name, picture.png, filter, picture.kind);
}

Texture pin_texture(bool on) { return cached_texture(artwork::pin(on)); }

std::vector<Texture> decode_pet_frames(std::span<const unsigned char> sheet_png, std::string_view set_name,
                                       int frame_count, int frame_size, int per_row) {
    auto sheet = decode_image(sheet_png);
    if (!sheet || per_row <= 0 || sheet->width < per_row * frame_size ||
        sheet->height < ((frame_count + per_row - 1) / per_row) * frame_size) {
        broken_picture("pet frame png");
    }
    std::vector<Texture> frames;
    frames.reserve(static_cast<std::size_t>(frame_count));
    for (int i = 0; i < frame_count; ++i) {
        Pixels frame{frame_size, frame_size, {}};
        frame.rgba.resize(static_cast<std::size_t>(frame_size) * frame_size * 4);
        const int left = (i % per_row) * frame_size, top = (i / per_row) * frame_size;
        for (int y = 0; y < frame_size; ++y) {
            const unsigned char* row =
                &sheet->rgba[(static_cast<std::size_t>(top + y) * sheet->width + left) * 4];
            std::copy(row, row + frame_size * 4, &frame.rgba[static_cast<std::size_t>(y) * frame_size * 4]);
        }
        // Named "{set}-{index}" in the cache, so each frame uploads once.
        std::string name = fmt::format("{}-{}", set_name, i);
        auto& cache = caches()[ImGui::GetCurrentContext()];
        if (auto it = cache.find(name); it != cache.end()) {
            frames.push_back(it->second.texture);
            continue;
        }
        Texture t = upload(frame, Filter::Nearest);
        cache.emplace(name, CachedTexture{t, name});
        frames.push_back(t);
    }
    return frames;
}

Texture upload_pixels(const Pixels& pixels, Filter filter) { return upload(pixels, filter); }

void release_texture(ImTextureID id) {
    if (id != nullptr && backend().release) backend().release(id);
}

void release_textures() {
    auto& all = caches();
    auto it = all.find(ImGui::GetCurrentContext());
    if (it == all.end()) return;
    if (backend().release) {
        for (auto& [id, cached] : it->second) {
            if (cached.texture.id != nullptr) backend().release(cached.texture.id);
        }
    }
    all.erase(it);
}

// ---- painting ----

ImU32 tint(float alpha) {
    // ImGui blends straight alpha: white at the alpha is the same tint as the
    // premultiplied (a, a, a, a) of a premultiplying painter.
    float a = std::round(std::max(0.0f, alpha) * 255.0f);
    return IM_COL32(255, 255, 255, static_cast<int>(std::min(a, 255.0f)));
}

ImU32 backdrop_colour(float art_alpha, float backdrop_opacity) {
    float a = std::max(0.0f, art_alpha * backdrop_opacity);
    auto alpha = static_cast<int>(std::min(255.0f * a + 0.5f, 255.0f));
    return rgb(palette.background, static_cast<std::uint8_t>(alpha));
}

float breastplate_scale(float width, float height) {
    return 0.6f * std::min({width / 638.0f, height / 745.0f, 1.0f});
}

void paint_atlas_sprite(ImDrawList* painter, ImVec2 min, ImVec2 max, const artwork::SpriteRect& sprite, float angle,
                        float alpha) {
    Texture atlas = cached_texture(artwork::atlas());
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    const float cs = std::cos(angle), sn = std::sin(angle);
    auto turn = [&](ImVec2 v) {
        return ImVec2(c.x + (v.x - c.x) * cs - (v.y - c.y) * sn, c.y + (v.y - c.y) * cs + (v.x - c.x) * sn);
    };
    painter->AddImageQuad(atlas.id, turn(min), turn(ImVec2(max.x, min.y)), turn(max), turn(ImVec2(min.x, max.y)),
                          uv(sprite.left, sprite.top), uv(sprite.right, sprite.top), uv(sprite.right, sprite.bottom),
                          uv(sprite.left, sprite.bottom), tint(alpha));
}

void paint_toolbar_plate(ImDrawList* painter, ImVec2 min, ImVec2 max, const artwork::SpriteRect& sprite, float alpha) {
    Texture atlas = cached_texture(artwork::atlas());
    painter->AddImage(atlas.id, min, max, uv(sprite.left, sprite.top), uv(sprite.right, sprite.bottom), tint(alpha));
}

void paint_breastplate(ImDrawList* painter, ImVec2 min, ImVec2 max, float art_alpha, float backdrop_opacity) {
    const float w = max.x - min.x, h = max.y - min.y;
    const float s = breastplate_scale(w, h);
    const float radius = std::min(std::round(50 * s), 255.0f);
    painter->AddRectFilled(ImVec2(min.x + 58 * s, min.y + 75 * s), ImVec2(max.x - 58 * s, max.y - 58 * s),
                           backdrop_colour(art_alpha, backdrop_opacity), radius);

    Texture atlas = cached_texture(artwork::atlas());
    const float mx = (min.x + max.x) / 2, my = (min.y + max.y) / 2;
    const float xs[6] = {min.x, min.x + 128 * s, mx - 56 * s, mx + 56 * s, max.x - 128 * s, max.x};
    const float ys[6] = {min.y, min.y + 128 * s, my - 56 * s, my + 56 * s, max.y - 128 * s, max.y};
    const ImU32 t = tint(art_alpha);
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 5; ++col) {
            painter->AddImage(atlas.id, ImVec2(xs[col], ys[row]), ImVec2(xs[col + 1], ys[row + 1]),
                              uv(artwork::frame_cols[col], artwork::frame_rows[row]),
                              uv(artwork::frame_cols[col + 1], artwork::frame_rows[row + 1]), t);
        }
    }
}

Response metal_button(const char* label, PlateKind kind, bool on) {
    Response r;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    r.clicked = ImGui::InvisibleButton(label, plate_button_size);
    r.hovered = ImGui::IsItemHovered();
    r.focused = ImGui::IsItemFocused();
    r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImVec2 sq_min(at.x, at.y + 3), sq_max(at.x + 52, at.y + 55);

    if (kind == PlateKind::Pin) {
        Texture off = pin_texture(false);
        Texture state = pin_texture(on);
        painter->AddImage(off.id, sq_min, sq_max, ImVec2(artwork::pin_base_uv[0], artwork::pin_base_uv[0]),
                          ImVec2(artwork::pin_base_uv[1], artwork::pin_base_uv[1]));
        painter->AddImage(state.id, ImVec2(sq_min.x + artwork::pin_lever_x[0] * 52, sq_min.y + artwork::pin_lever_y[0] * 52),
                          ImVec2(sq_min.x + artwork::pin_lever_x[1] * 52, sq_min.y + artwork::pin_lever_y[1] * 52),
                          ImVec2(artwork::pin_lever_u[0], artwork::pin_lever_v[0]),
                          ImVec2(artwork::pin_lever_u[1], artwork::pin_lever_v[1]));
    } else {
        paint_atlas_sprite(painter, sq_min, sq_max, artwork::settings_plate, 0.0f, r.held ? 0.8f : 1.0f);
    }
    if (r.hovered || r.focused || on) {
        painter->AddRect(ImVec2(sq_min.x + 0.75f, sq_min.y + 0.75f), ImVec2(sq_max.x - 0.75f, sq_max.y - 0.75f),
                         rgb(palette.accent), 6, 0, 1.5f);
    }
    // The label, centred on the plate's middle; ImGui hides "##" suffixes.
    const char* hidden = std::strstr(label, "##");
    const char* shown_end = hidden != nullptr ? hidden : label + std::strlen(label);
    ImFont* f13 = font(small_size);
    const float centre = (sq_min.y + sq_max.y) / 2;
    painter->AddText(f13, small_size, ImVec2(sq_max.x + 6, centre - small_size / 2), rgb(on ? palette.accent : palette.text),
                     label, shown_end);
    if (kind == PlateKind::Pin) {
        ImFont* f10 = font(10);
        painter->AddText(f10, 10, ImVec2(sq_max.x + 6, centre + 17 - 5), rgb(on ? palette.accent : palette.dim_text),
                         on ? "ON" : "OFF");
    }
    // Accessibility roles (a check box for the pin, a button otherwise) have
    // no counterpart in ImGui 1.86.
    return r;
}


// ---- widget shapes ----

void path_rounded_rect(ImDrawList* painter, ImVec2 min, ImVec2 max, Corners corners) {
    const float limit = std::max(0.0f, std::min(max.x - min.x, max.y - min.y) / 2);
    const float top = std::clamp(corners.top, 0.0f, limit), bottom = std::clamp(corners.bottom, 0.0f, limit);
    // Clockwise from the top-left corner; screen y grows downwards, so
    // 1.5 π points up.
    painter->PathArcTo(ImVec2(min.x + top, min.y + top), top, IM_PI, 1.5f * IM_PI);
    painter->PathArcTo(ImVec2(max.x - top, min.y + top), top, 1.5f * IM_PI, 2 * IM_PI);
    painter->PathArcTo(ImVec2(max.x - bottom, max.y - bottom), bottom, 0, 0.5f * IM_PI);
    painter->PathArcTo(ImVec2(min.x + bottom, max.y - bottom), bottom, 0.5f * IM_PI, IM_PI);
}

void paint_frame(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 fill, ImU32 border, float border_width,
                 Corners corners) {
    if ((fill & IM_COL32_A_MASK) != 0) {
        path_rounded_rect(painter, min, max, corners);
        painter->PathFillConvex(fill);
    }
    if (border_width > 0 && (border & IM_COL32_A_MASK) != 0) {
        // The stroke runs along the middle of the border, inside the edge.
        const float in = border_width / 2;
        path_rounded_rect(painter, ImVec2(min.x + in, min.y + in), ImVec2(max.x - in, max.y - in),
                          Corners{corners.top - in, corners.bottom - in});
        painter->PathStroke(border, ImDrawFlags_Closed, border_width);
    }
}

void paint_widget_frame(ImDrawList* painter, ImVec2 min, ImVec2 max, WidgetState state) {
    const float grow = state == WidgetState::Inactive ? 0.0f : widget_growth;
    const ImGuiCol fill = state == WidgetState::Active    ? ImGuiCol_ButtonActive
                          : state == WidgetState::Hovered ? ImGuiCol_ButtonHovered
                                                          : ImGuiCol_Button;
    const ImU32 border = state == WidgetState::Inactive ? ImGui::GetColorU32(ImGuiCol_Border)
                                                        : ImGui::GetColorU32(vec4(palette.accent));
    paint_frame(painter, ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow),
                ImGui::GetColorU32(fill), border, ImGui::GetStyle().FrameBorderSize);
}

void paint_field_frame(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 fill, bool focused, bool hovered) {
    const ImU32 border = focused   ? ImGui::GetColorU32(vec4(palette.plum))
                         : hovered ? ImGui::GetColorU32(vec4(palette.accent))
                                   : ImGui::GetColorU32(ImGuiCol_Border);
    paint_frame(painter, min, max, fill, border, 1.0f);
}

void paint_popup_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max) {
    const PopupShadow& s = popup_shadow;
    const float half = s.blur / 2;
    // The solid core: the moved rectangle shrunk by half the blur.
    const ImVec2 lo(min.x + s.dx + half, min.y + s.dy + half), hi(max.x + s.dx - half, max.y + s.dy - half);
    if (hi.x <= lo.x || hi.y <= lo.y) return;
    // The moved rectangle is rounded 6 + blur / 2, so its core keeps 6.
    const float radius = std::min({popup_radius, (hi.x - lo.x) / 2, (hi.y - lo.y) / 2});
    // Each corner's arc for the core and, a blur further out, the rim the
    // fade ends at; the same angles on both, so they pair up point by point.
    constexpr int steps = 6;
    const ImVec2 centres[4] = {ImVec2(lo.x + radius, lo.y + radius), ImVec2(hi.x - radius, lo.y + radius),
                               ImVec2(hi.x - radius, hi.y - radius), ImVec2(lo.x + radius, hi.y - radius)};
    ImVector<ImVec2> core, rim;
    for (int corner = 0; corner < 4; ++corner) {
        for (int i = 0; i <= steps; ++i) {
            const float a = IM_PI * (1.0f + 0.5f * static_cast<float>(corner)) +
                            0.5f * IM_PI * static_cast<float>(i) / static_cast<float>(steps);
            const ImVec2 dir(std::cos(a), std::sin(a));
            core.push_back(ImVec2(centres[corner].x + dir.x * radius, centres[corner].y + dir.y * radius));
            rim.push_back(ImVec2(centres[corner].x + dir.x * (radius + s.blur),
                                 centres[corner].y + dir.y * (radius + s.blur)));
        }
    }
    const ImU32 solid = IM_COL32(0, 0, 0, s.alpha), clear = IM_COL32(0, 0, 0, 0);
    // The core without ImGui's anti-aliased fringe: the fade is its edge.
    const ImDrawListFlags flags = painter->Flags;
    painter->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    painter->AddConvexPolyFilled(core.Data, core.Size, solid);
    painter->Flags = flags;
    const int n = core.Size;
    painter->PrimReserve(n * 6, n * 2);
    const auto base = static_cast<unsigned>(painter->_VtxCurrentIdx);
    const ImVec2 white = painter->_Data->TexUvWhitePixel;
    for (int i = 0; i < n; ++i) {
        painter->PrimWriteVtx(core[i], white, solid);
        painter->PrimWriteVtx(rim[i], white, clear);
    }
    for (int i = 0; i < n; ++i) {
        const unsigned j = static_cast<unsigned>((i + 1) % n), k = static_cast<unsigned>(i);
        for (unsigned idx : {2 * k, 2 * k + 1, 2 * j + 1, 2 * k, 2 * j + 1, 2 * j}) {
            painter->PrimWriteIdx(static_cast<ImDrawIdx>(base + idx));
        }
    }
}

void paint_popup_shadows() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    for (ImGuiWindow* window : g.Windows) {
        const bool popup = (window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
        if (!popup || !window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_ChildWindow) != 0 ||
            (window->Flags & ImGuiWindowFlags_NoBackground) != 0) {
            continue;
        }
        // The shadow goes into the popup's own list, so it lies over whatever
        // is behind the popup (the dimmed window too), and its commands are
        // moved to the front, under the popup's fill. Every command carries
        // its own offsets into the buffers, so their order is free.
        ImDrawList* painter = window->DrawList;
        painter->PushClipRect(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x,
                                                    viewport->Pos.y + viewport->Size.y));
        painter->AddDrawCmd();
        const int first = painter->CmdBuffer.Size - 1;
        paint_popup_shadow(painter, window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));
        const int end = painter->CmdBuffer.Size;
        painter->PopClipRect();
        // A fresh last command at the end of the buffers: what ImGui adds
        // later (a modal's dimming) goes on into the last command.
        painter->AddDrawCmd();
        std::rotate(painter->CmdBuffer.begin(), painter->CmdBuffer.begin() + first, painter->CmdBuffer.begin() + end);
    }
}

namespace {

WidgetState state_of(bool hovered, bool held) {
    return held ? WidgetState::Active : hovered ? WidgetState::Hovered : WidgetState::Inactive;
}

}  // namespace

// ImGui::Button's layout and behaviour, with the frame painted above.
bool button(const char* label, ImVec2 size_arg) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiID id = window->GetID(label);
    const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 size = ImGui::CalcItemSize(size_arg, label_size.x + style.FramePadding.x * 2,
                                            label_size.y + style.FramePadding.y * 2);
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, style.FramePadding.y);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    paint_widget_frame(window->DrawList, bb.Min, bb.Max, state_of(hovered, held));
    ImGui::RenderNavHighlight(bb, id);
    ImGui::RenderTextClipped(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
                             ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y), label, nullptr,
                             &label_size, style.ButtonTextAlign, &bb);
    return pressed;
}

// ImGui::Checkbox's layout and behaviour, with the box painted above.
bool checkbox(const char* label, bool* value) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiID id = window->GetID(label);
    const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    const float square = ImGui::GetFrameHeight();
    const ImVec2 pos = window->DC.CursorPos;
    const float label_w = label_size.x > 0 ? style.ItemInnerSpacing.x + label_size.x : 0.0f;
    const ImRect total(pos, ImVec2(pos.x + square + label_w, pos.y + label_size.y + style.FramePadding.y * 2));
    ImGui::ItemSize(total, style.FramePadding.y);
    if (!ImGui::ItemAdd(total, id)) return false;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(total, id, &hovered, &held);
    if (pressed) {
        *value = !*value;
        ImGui::MarkItemEdited(id);
    }
    const ImRect box(pos, ImVec2(pos.x + square, pos.y + square));
    paint_widget_frame(window->DrawList, box.Min, box.Max, state_of(hovered, held));
    ImGui::RenderNavHighlight(total, id);
    if (*value) {
        const float pad = std::max(1.0f, std::floor(square / 6));
        ImGui::RenderCheckMark(window->DrawList, ImVec2(box.Min.x + pad, box.Min.y + pad),
                               ImGui::GetColorU32(ImGuiCol_CheckMark), square - pad * 2);
    }
    if (label_size.x > 0) {
        ImGui::RenderText(ImVec2(box.Max.x + style.ItemInnerSpacing.x, box.Min.y + style.FramePadding.y), label);
    }
    return pressed;
}

namespace {
int open_hand_frame = -1;
}  // namespace

void show_open_hand() {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    open_hand_frame = ImGui::GetFrameCount();
}

bool open_hand_wanted() { return open_hand_frame == ImGui::GetFrameCount(); }

ScrollBarLook::Alphas ScrollBarLook::alphas(State state) {
    switch (state) {
        case State::Dragging: return {0.70f, 1.00f};
        case State::Hovered: return {0.35f, 0.75f};
        case State::Rest: break;
    }
    return {0.25f, 0.55f};
}

namespace {
// Storage keys beside the area's own id for the state of the last frame.
ImGuiID hovered_key(ImGuiID area) { return area ^ 0x5C0B0A11u; }
ImGuiID dragging_key(ImGuiID area) { return area ^ 0xD7A66ED0u; }
}  // namespace

ScrollBarLook::ScrollBarLook(ImGuiID area) : area_(area) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const State state = storage->GetBool(dragging_key(area))  ? State::Dragging
                        : storage->GetBool(hovered_key(area)) ? State::Hovered
                                                              : State::Rest;
    const Alphas now = alphas(state);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, vec4(palette.extreme, now.background));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, vec4(palette.fill_inactive, now.handle));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, vec4(palette.fill_hovered, alphas(State::Hovered).handle));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, vec4(palette.fill_active, alphas(State::Dragging).handle));
}

ScrollBarLook::~ScrollBarLook() { ImGui::PopStyleColor(4); }

void ScrollBarLook::note_state() const {
    ImGuiWindow* inside = ImGui::GetCurrentWindow();
    const bool dragging = ImGui::GetActiveID() != 0 && ImGui::GetActiveID() == ImGui::GetWindowScrollbarID(inside, ImGuiAxis_Y);
    const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // The storage of the window around the area, where the constructor reads.
    ImGuiStorage* outer = inside->ParentWindow != nullptr ? &inside->ParentWindow->StateStorage : ImGui::GetStateStorage();
    outer->SetBool(dragging_key(area_), dragging);
    outer->SetBool(hovered_key(area_), hovered);
}

void text_at_size(std::string_view text, float size, Rgb colour) {
    ImGui::PushFont(font(size));
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void hover_text(std::string_view text, std::optional<float> bottom) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    if (bottom) ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, *bottom), ImGuiCond_Always, ImVec2(0, 1));
    ImGui::BeginTooltip();
    ImGui::PushFont(font(small_size));
    ImGui::PushTextWrapPos(340);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ImGui::EndTooltip();
}

}  // namespace kavri::ui::theme
