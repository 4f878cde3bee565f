// The window's look without a display: the embedded artwork's sizes and
// sprites, the texture cache, the painting helpers' geometry, and the
// surface's widgets (dial, pin, pet, drag regions, title row, folder row)
// driven through a headless ImGui context with the mouse and keys fed as the
// GLFW backend feeds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include <imgui.h>

#include "app/app.hpp"
#include "ui/artwork.hpp"
#include "ui/folder_row.hpp"
#include "ui/surface.hpp"
#include "ui/theme.hpp"
#include "ui/title_row.hpp"

namespace kavri::ui {
namespace {

constexpr int key_right = 262, key_left = 263, key_down = 264, key_up = 265;  // GLFW's codes

Pixels decoded(std::span<const unsigned char> png) {
    auto pixels = decode_image(png);
    EXPECT_TRUE(pixels);
    return pixels ? *pixels : Pixels{};
}

int alpha_at(const Pixels& p, int x, int y) { return p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4 + 3]; }

// Opaque pixels (alpha above 128) in a box, and all pixels with any alpha.
struct Coverage {
    int opaque = 0;
    int touched = 0;
};
Coverage coverage(const Pixels& p, int left, int top, int right, int bottom) {
    Coverage c;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            int a = alpha_at(p, x, y);
            if (a > 128) ++c.opaque;
            if (a > 0) ++c.touched;
        }
    }
    return c;
}

// ---- the pictures ----

TEST(Artwork, EveryPictureHasItsSize) {
    struct Case {
        std::string_view cache_id;
        int width, height;
    };
    const Case cases[] = {
        {"kavri-breastplate-atlas", 1024, 1536}, {"kavri-metal-pin-off", 1254, 1254},
        {"kavri-metal-pin-on", 1254, 1254},      {"kavri-file-pdf", 168, 168},
        {"kavri-file-word", 168, 168},           {"kavri-file-sheet", 168, 168},
        {"kavri-file-slides", 168, 168},         {"kavri-file-image", 168, 168},
        {"kavri-file-video", 168, 168},          {"kavri-file-audio", 168, 168},
        {"kavri-file-archive", 168, 168},        {"kavri-file-other", 168, 168},
        {"kavri-mail-inbox", 168, 168},          {"kavri-mail-sent", 168, 168},
    };
    EXPECT_EQ(artwork::pictures().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cache_id);
        auto picture = artwork::picture(c.cache_id);
        ASSERT_TRUE(picture);
        Pixels p = decoded(picture->png);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_GT(coverage(p, 0, 0, p.width, p.height).opaque, p.width * p.height / 10) << "a blank picture";
    }
    EXPECT_FALSE(artwork::picture("kavri-file-nothing"));
}

TEST(Artwork, AtlasSpritesFillTheirRectanglesAndNothingElse) {
    Pixels atlas = decoded(artwork::atlas().png);
    ASSERT_EQ(atlas.width, 1024);
    ASSERT_EQ(atlas.height, 1536);
    const artwork::SpriteRect sprites[] = {artwork::frame_art, artwork::toolbar_plate, artwork::dial_knob,
                                           artwork::settings_plate};
    long inside = 0;
    for (const auto& s : sprites) {
        Coverage c = coverage(atlas, s.left, s.top, s.right, s.bottom);
        EXPECT_GT(c.opaque, (s.right - s.left) * (s.bottom - s.top) / 8) << "sprite at " << s.left << "," << s.top;
        inside += coverage(atlas, s.left, s.top, s.right, s.bottom).touched;
    }
    // Every touched pixel of the atlas lies in a sprite: none bleeds into another.
    EXPECT_EQ(coverage(atlas, 0, 0, 1024, 1536).touched, inside);

    // The frame leaves the backdrop to the window: the middle patch is clear,
    // so the opacity setting shows through; the trim is there.
    Coverage middle = coverage(atlas, 400, 320, 624, 544);
    EXPECT_EQ(middle.touched, 0);
    EXPECT_GT(coverage(atlas, 0, 320, 256, 544).opaque, 2000) << "no trim on the left side";
    EXPECT_GT(coverage(atlas, 400, 0, 624, 256).opaque, 10000) << "no crest";
    // The stretched patches repeat along their stretch: every column of the
    // top band between the corner and the crest is alike.
    for (int x = 260; x < 400; x += 20) {
        for (int y = 0; y < 256; ++y) EXPECT_EQ(alpha_at(atlas, x, y), alpha_at(atlas, 300, y)) << x << "," << y;
    }
}

TEST(Artwork, PinPicturesDifferOnlyInTheLever) {
    Pixels off = decoded(artwork::pin(false).png), on = decoded(artwork::pin(true).png);
    ASSERT_EQ(off.width, 1254);
    ASSERT_EQ(on.width, 1254);
    const int l = static_cast<int>(std::floor(artwork::pin_lever_u[0] * 1254));
    const int r = static_cast<int>(std::ceil(artwork::pin_lever_u[1] * 1254));
    const int t = static_cast<int>(std::floor(artwork::pin_lever_v[0] * 1254));
    const int b = static_cast<int>(std::ceil(artwork::pin_lever_v[1] * 1254));
    int differ_inside = 0, differ_outside = 0;
    for (int y = 0; y < 1254; ++y) {
        for (int x = 0; x < 1254; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * 1254 + x) * 4;
            bool same = std::equal(&off.rgba[i], &off.rgba[i] + 4, &on.rgba[i]);
            if (same) continue;
            (x >= l && x < r && y >= t && y < b ? differ_inside : differ_outside) += 1;
        }
    }
    EXPECT_GT(differ_inside, 10000);
    EXPECT_EQ(differ_outside, 0);
}

TEST(Artwork, PetSheetHoldsThirtyTwoDrawnFrames) {
    Pixels sheet = decoded(artwork::pet_sheet_png());
    ASSERT_EQ(sheet.width, 8 * 128);
    ASSERT_EQ(sheet.height, 4 * 128);
    auto frame_bytes = [&](int i) {
        std::vector<unsigned char> bytes;
        int left = (i % 8) * 128, top = (i / 8) * 128;
        for (int y = top; y < top + 128; ++y) {
            auto row = sheet.rgba.begin() + (static_cast<long>(y) * sheet.width + left) * 4;
            bytes.insert(bytes.end(), row, row + 128 * 4);
        }
        return bytes;
    };
    for (int i = 0; i < 32; ++i) {
        EXPECT_GT(coverage(sheet, (i % 8) * 128, (i / 8) * 128, (i % 8) * 128 + 128, (i / 8) * 128 + 128).opaque,
                  128 * 128 / 2)
            << "frame " << i;
    }
    // The frames the window shows (fold 0-14, sniffing 0-9, breathing 0-4)
    // are each a picture of their own.
    for (int i = 1; i < 15; ++i) EXPECT_NE(frame_bytes(i), frame_bytes(i - 1)) << "frame " << i;
}

// ---- a headless ImGui context with our look ----

class Headless {
public:
    Headless() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(778, 889);
        io.KeyMap[ImGuiKey_RightArrow] = key_right;
        io.KeyMap[ImGuiKey_LeftArrow] = key_left;
        io.KeyMap[ImGuiKey_DownArrow] = key_down;
        io.KeyMap[ImGuiKey_UpArrow] = key_up;
        theme::set_texture_backend({[this](const Pixels& p, theme::Filter f) {
                                        uploads.push_back({p.width, p.height, f});
                                        return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(uploads.size()));
                                    },
                                    [this](ImTextureID) { ++releases; }});
        fonts_ok = theme::install().has_value();
    }
    ~Headless() {
        theme::release_textures();
        theme::set_texture_backend({});
        ImGui::DestroyContext();
    }

    struct Upload {
        int width, height;
        theme::Filter filter;
    };
    std::vector<Upload> uploads;
    int releases = 0;
    bool fonts_ok = false;
};

struct FixedServices : app::Services {
    FixedClock fixed{std::chrono::system_clock::time_point{}};
    const Clock& clock() const override { return fixed; }
};

// A window at rest, unfolded, in the Idle phase.
class Surface : public ::testing::Test {
protected:
    Surface() {
        app.services = &services;
        app.display.phase = app::AppPhase::Idle;
        app.window.fold = 1.0f;
        app.window.unfolded = true;
        app.settings.search_root = "/tmp";
    }

    // One frame of the whole window with the pointer at `mouse` (button
    // down or not) and `key` held.
    app::UiActions frame(ImVec2 mouse = ImVec2(-1, -1), bool down = false, int key = -1) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse.x < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : mouse;
        io.MouseDown[0] = down;
        if (key >= 0) io.KeysDown[key] = true;
        ImGui::NewFrame();
        context = PanelContext{};
        app::UiActions actions = draw_window(app, state, context, time_s);
        ImGui::Render();
        if (key >= 0) io.KeysDown[key] = false;
        return actions;
    }
    // A press and release without moving: three frames (hover, down, up).
    app::UiActions click(ImVec2 at) {
        frame(at);
        frame(at, true);
        return frame(at, false);
    }
    // A press at `from`, a move to `to` with the button held, a release.
    std::vector<app::UiActions> drag(ImVec2 from, ImVec2 to) {
        std::vector<app::UiActions> all;
        all.push_back(frame(from));
        all.push_back(frame(from, true));
        all.push_back(frame(ImVec2((from.x + to.x) / 2, (from.y + to.y) / 2), true));
        all.push_back(frame(to, true));
        all.push_back(frame(to, false));
        return all;
    }

    FixedServices services;
    app::App app;
    Headless imgui;
    SurfaceState state;
    PanelContext context;
    double time_s = 1.0;
};

// Where things sit with the window fully open (window points).
const ImVec2 dial_centre{87 + 26, 786 + 29};
const ImVec2 pin_centre{87 + 163 + 26, 786 + 29};
const ImVec2 settings_centre{87 + 2 * 163 + 26, 786 + 29};
const ImVec2 pet_centre{778 - 6 - 72, 889 - 6 - 72};
const ImVec2 top_band{300, 40};

TEST_F(Surface, FontsAreOursAtEverySize) {
    ASSERT_TRUE(imgui.fonts_ok) << "fonts-liberation2 and fonts-dejavu-core";
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, theme::body_size);
    for (float size : theme::sans_sizes) EXPECT_FLOAT_EQ(theme::font(size)->FontSize, size);
    EXPECT_FLOAT_EQ(theme::monospace()->FontSize, theme::monospace_size);
    for (float size : theme::mono_sizes) EXPECT_FLOAT_EQ(theme::monospace(size)->FontSize, size);
    // Symbols come from DejaVu: ⌘ and ↗ have glyphs.
    EXPECT_NE(theme::font(13)->FindGlyphNoFallback(0x2318), nullptr);
    EXPECT_NE(theme::font(13)->FindGlyphNoFallback(0x2197), nullptr);
}

TEST(Theme, MissingFontFileSaysWhichAndKeepsImGuisFont) {
    ImGui::CreateContext();
    FontFiles files;
    files.text = "/nonexistent/LiberationSans-Regular.ttf";
    Status installed = theme::install(files);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "font_missing:/nonexistent/LiberationSans-Regular.ttf");
    // The window still opens: ImGui's own font, and the look installed over it.
    ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);
    EXPECT_EQ(theme::font(13), ImGui::GetIO().Fonts->Fonts[0]);
    EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 8);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w, 0.0f);
    ImGui::DestroyContext();
}

TEST_F(Surface, StyleCarriesThePalette) {
    const ImGuiStyle& style = ImGui::GetStyle();
    auto is = [](ImVec4 c, theme::Rgb rgb) {
        return std::lround(c.x * 255) == rgb.r && std::lround(c.y * 255) == rgb.g && std::lround(c.z * 255) == rgb.b;
    };
    EXPECT_TRUE(is(style.Colors[ImGuiCol_Text], theme::palette.text));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_PopupBg], theme::palette.background));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_Button], theme::palette.fill_inactive));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_ButtonHovered], theme::palette.fill_hovered));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_ButtonActive], theme::palette.fill_active));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_FrameBg], theme::palette.extreme));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_Border], theme::palette.stroke));
    EXPECT_EQ(style.Colors[ImGuiCol_WindowBg].w, 0.0f);  // the surface paints its own backdrop
    EXPECT_EQ(style.ItemSpacing.x, 8);
    EXPECT_EQ(style.FramePadding.x, 12);
    EXPECT_EQ(style.FramePadding.y, 6);
    EXPECT_EQ(style.PopupBorderSize, 2);
    // Whatever a frame did to the selection colour, the next one starts with accent.
    ImGui::GetStyle().Colors[ImGuiCol_TextSelectedBg] = ImVec4(1, 0, 0, 1);
    theme::apply_accent_colours();
    EXPECT_TRUE(is(style.Colors[ImGuiCol_TextSelectedBg], theme::palette.accent));
}

TEST_F(Surface, TexturesUploadOncePerCacheId) {
    theme::Texture a = theme::cached_texture(artwork::atlas());
    theme::Texture b = theme::cached_texture(artwork::atlas());
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.width, 1024);
    EXPECT_EQ(a.height, 1536);
    ASSERT_EQ(imgui.uploads.size(), 1u);
    EXPECT_EQ(imgui.uploads[0].filter, theme::Filter::Linear);

    auto frames = theme::decode_pet_frames(artwork::pet_sheet_png(), "gold");
    ASSERT_EQ(frames.size(), 32u);
    EXPECT_EQ(imgui.uploads.size(), 33u);
    for (std::size_t i = 1; i < imgui.uploads.size(); ++i) {
        EXPECT_EQ(imgui.uploads[i].width, 128);
        EXPECT_EQ(imgui.uploads[i].filter, theme::Filter::Nearest);
    }
    EXPECT_EQ(theme::decode_pet_frames(artwork::pet_sheet_png(), "gold")[31].id, frames[31].id);
    EXPECT_EQ(imgui.uploads.size(), 33u);
    theme::release_textures();
    EXPECT_EQ(imgui.releases, 33);
}

TEST_F(Surface, TintAndBackdropColours) {
    struct Case {
        float alpha;
        int expected;
    };
    for (Case c : {Case{0, 0}, Case{1.0f, 255}, Case{1.7f, 255}, Case{0.5f, 128}, Case{-1, 0}}) {
        EXPECT_EQ(theme::tint(c.alpha), IM_COL32(255, 255, 255, c.expected)) << c.alpha;
    }
    EXPECT_EQ(theme::backdrop_colour(1, 1), IM_COL32(16, 25, 20, 255));
    EXPECT_EQ(theme::backdrop_colour(1, 0), IM_COL32(16, 25, 20, 0));
    EXPECT_EQ(theme::backdrop_colour(0, 1), IM_COL32(16, 25, 20, 0));
    EXPECT_EQ(theme::backdrop_colour(0.5f, 0.5f), IM_COL32(16, 25, 20, 64));
    EXPECT_FLOAT_EQ(theme::breastplate_scale(638, 745), 0.6f);
    EXPECT_FLOAT_EQ(theme::breastplate_scale(2000, 2000), 0.6f);  // capped before the 0.6
    EXPECT_FLOAT_EQ(theme::breastplate_scale(319, 745), 0.3f);
}

TEST_F(Surface, BreastplateCutsTheFrameIntoItsPatches) {
    ImGui::NewFrame();
    ImGui::Begin("paint");
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const int before = painter->VtxBuffer.Size;
    theme::paint_breastplate(painter, ImVec2(14, 12), ImVec2(652, 757), 1.0f, 0.75f);
    std::set<float> xs, ys;
    std::map<std::pair<float, float>, ImU32> colours;
    for (int i = before; i < painter->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = painter->VtxBuffer[i];
        xs.insert(std::round(v.pos.x * 10) / 10);
        ys.insert(std::round(v.pos.y * 10) / 10);
        colours[{v.uv.x, v.uv.y}] = v.col;
    }
    ImGui::End();
    ImGui::Render();
    // Anti-aliased fills put their edge vertices half a point either side.
    auto has = [](const std::set<float>& edges, float v) {
        auto it = edges.lower_bound(v - 0.55f);
        return it != edges.end() && *it <= v + 0.55f;
    };
    // Column edges x0, x0 + 128 s, mx ± 56 s, x1 − 128 s, x1 with s = 0.6; the
    // backdrop from x0 + 58 s to x1 − 58 s and from y0 + 75 s.
    for (float x : {14.0f, 14 + 76.8f, 333 - 33.6f, 333 + 33.6f, 652 - 76.8f, 652.0f, 14 + 34.8f, 652 - 34.8f}) {
        EXPECT_TRUE(has(xs, x)) << x;
    }
    for (float y : {12.0f, 12 + 76.8f, 384.5f - 33.6f, 384.5f + 33.6f, 757 - 76.8f, 757.0f, 12 + 45.0f}) {
        EXPECT_TRUE(has(ys, y)) << y;
    }
    EXPECT_FALSE(has(xs, 14 + 20.0f));  // nothing between the frame's edge and the backdrop
    // The frame art's patches sample the atlas at its patch edges.
    EXPECT_TRUE(colours.contains({256 / 1024.0f, 256 / 1536.0f}));
    EXPECT_TRUE(colours.contains({624 / 1024.0f, 544 / 1536.0f}));
}

TEST(DialRules, ClicksDragsAndArrows) {
    struct Click {
        float from, to;
    };
    for (Click c : {Click{0.005f, 1.0f}, Click{0.01f, 1.0f}, Click{0.2f, 0.0f}, Click{1.0f, 0.75f},
                    Click{0.75f, 0.5f}, Click{0.25f, 0.0f}}) {
        EXPECT_FLOAT_EQ(dial_click(c.from), c.to) << c.from;
    }
    EXPECT_FLOAT_EQ(dial_drag(0.5f, ImVec2(100, 100), ImVec2(180, 180)), 0.5f);  // right and down cancel
    EXPECT_FLOAT_EQ(dial_drag(0.5f, ImVec2(100, 100), ImVec2(500, 100)), 1.0f);
    EXPECT_FLOAT_EQ(dial_drag(0.5f, ImVec2(100, 100), ImVec2(100, 20)), 1.0f);   // up is more opaque
    EXPECT_FLOAT_EQ(dial_drag(0.5f, ImVec2(100, 100), ImVec2(60, 100)), 0.25f);
    EXPECT_FLOAT_EQ(dial_arrows(0.98f, 0, 1, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(dial_arrows(0.5f, 1, 1, 0, 1), 0.55f);
    EXPECT_FLOAT_EQ(dial_arrows(0.02f, 0, 0, 1, 0), 0.0f);
    EXPECT_EQ(opacity_text(0), "0% opaque");
    EXPECT_EQ(opacity_text(1), "100% opaque");
    EXPECT_EQ(opacity_text(0.75f), "75% opaque");
    EXPECT_EQ(opacity_text(0.333f), "33% opaque");
    EXPECT_FLOAT_EQ(knob_degrees(0), -135);
    EXPECT_FLOAT_EQ(knob_degrees(1), 135);
}

TEST_F(Surface, DialClickStepsAndArrowKeysNeedItsFocus) {
    app.settings.screen_opacity = 1.0f;
    // Arrow keys with the dial not focused change nothing.
    EXPECT_FALSE(frame(ImVec2(-1, -1), false, key_up).screen_opacity);
    app::UiActions clicked = click(dial_centre);
    ASSERT_TRUE(clicked.screen_opacity);
    EXPECT_FLOAT_EQ(*clicked.screen_opacity, 0.75f);
    app.settings.screen_opacity = *clicked.screen_opacity;  // as the App's frame takes it
    // The click left the dial focused: arrows step by 5 %.
    app::UiActions right = frame(dial_centre, false, key_right);
    ASSERT_TRUE(right.screen_opacity);
    EXPECT_FLOAT_EQ(*right.screen_opacity, 0.8f);
    app.settings.screen_opacity = 0.98f;
    app::UiActions up = frame(dial_centre, false, key_up);
    ASSERT_TRUE(up.screen_opacity);
    EXPECT_FLOAT_EQ(*up.screen_opacity, 1.0f);
    app.settings.screen_opacity = 1.0f;
    EXPECT_FALSE(frame(dial_centre, false, key_up).screen_opacity);  // already at the top
}

TEST_F(Surface, DialDragShowsItsValueAndSavesOnceAtTheEnd) {
    app.settings.screen_opacity = 0.5f;
    auto frames = drag(dial_centre, ImVec2(dial_centre.x + 400, dial_centre.y));
    int saves = 0;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) saves += frames[i].screen_opacity ? 1 : 0;
    EXPECT_EQ(saves, 0) << "saved during the drag";
    ASSERT_TRUE(frames.back().screen_opacity);
    EXPECT_FLOAT_EQ(*frames.back().screen_opacity, 1.0f);
    EXPECT_FALSE(state.dial.live);
    EXPECT_FALSE(state.dial.dragging);

    // Mid-drag the surface paints with the dragged value, not the saved one.
    frame(dial_centre);
    frame(dial_centre, true);
    frame(ImVec2(dial_centre.x - 40, dial_centre.y), true);
    ASSERT_TRUE(state.dial.live);
    EXPECT_FLOAT_EQ(*state.dial.live, 0.25f);
    EXPECT_FLOAT_EQ(shown_opacity(app, state.dial), 0.25f);
    EXPECT_FLOAT_EQ(app.settings.screen_opacity, 0.5f);
}

TEST_F(Surface, PinFlipsAlwaysOnTopAndSettingsOpensTheDialog) {
    app.settings.always_on_top = false;
    app::UiActions on = click(pin_centre);
    ASSERT_TRUE(on.always_on_top);
    EXPECT_TRUE(*on.always_on_top);
    app.settings.always_on_top = true;
    app::UiActions off = click(pin_centre);
    ASSERT_TRUE(off.always_on_top);
    EXPECT_FALSE(*off.always_on_top);

    app::UiActions settings = click(settings_centre);
    EXPECT_TRUE(settings.open_settings);
    app::FrameEffects effects;
    app::end_frame(app, settings, effects);
    EXPECT_TRUE(app.dialogs.show_settings);
}

TEST_F(Surface, PetClickAndPetDragAreTold) {
    app::UiActions clicked = click(pet_centre);
    EXPECT_TRUE(clicked.pet_clicked);
    EXPECT_FALSE(clicked.pet_drag_started);

    auto frames = drag(pet_centre, ImVec2(pet_centre.x - 40, pet_centre.y - 30));
    int drags = 0, clicks = 0;
    for (const auto& f : frames) {
        drags += f.pet_drag_started ? 1 : 0;
        clicks += f.pet_clicked ? 1 : 0;
    }
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(clicks, 0);
    // The frames come from the App's frame rule: folded at rest shows frame 14.
    EXPECT_EQ(state.pet_frames.size(), 32u);
}

TEST_F(Surface, EmptyPartsDragTheWindowUnlessADialogIsOpen) {
    int drags = 0;
    for (const auto& f : drag(top_band, ImVec2(top_band.x + 30, top_band.y + 20))) drags += f.window_drag_started;
    EXPECT_EQ(drags, 1);
    app::FrameEffects effects;
    app::UiActions started;
    started.window_drag_started = true;
    app::end_frame(app, started, effects);
    ASSERT_EQ(effects.commands.size(), 1u);
    EXPECT_EQ(effects.commands[0].kind, app::WindowCommand::Kind::StartDrag);

    app.dialogs.show_settings = true;
    drags = 0;
    for (const auto& f : drag(top_band, ImVec2(top_band.x + 30, top_band.y + 20))) drags += f.window_drag_started;
    EXPECT_EQ(drags, 0);
}

TEST_F(Surface, FoldAndQuitButtons) {
    // The title row's second line: Quit rightmost, Fold left of it.
    const float right = 91 + 484 - 17;
    const float top = 81 + 12 + theme::heading_size + 4 + 12;
    const float width = std::ceil(measure_text_width(theme::font(13), 13) + 24);
    app::UiActions quit = click(ImVec2(right - width / 2, top));
    EXPECT_TRUE(quit.quit);
    app::UiActions fold = click(ImVec2(right - width - 8 - width / 2, top));
    EXPECT_TRUE(fold.fold);

    app.display.phase = app::AppPhase::AwaitingApproval;
    app.request.pending_command = "find . -delete";
    app::FrameEffects effects;
    app::end_frame(app, fold, effects);
    EXPECT_EQ(app.display.phase, app::AppPhase::Idle);  // the approval is withdrawn first
    EXPECT_FALSE(app.request.pending_command);
    EXPECT_FALSE(app.window.unfolded);

    app::FrameEffects quit_effects;
    app::end_frame(app, quit, quit_effects);
    EXPECT_TRUE(app.runtime.stop_flag->load());
    ASSERT_FALSE(quit_effects.commands.empty());
    EXPECT_EQ(quit_effects.commands.back().kind, app::WindowCommand::Kind::Close);
}

TEST_F(Surface, FolderRowChoosesAndShowsTheFolder) {
    app.settings.search_root.reset();
    // "Choose folder…" fills the folder row, 40 points tall.
    const ImVec2 choose{333, 12 + 277 + 12 + 328 + 6 + 20 + 4};
    click(choose);
    EXPECT_TRUE(context.choose_folder);

    app.settings.search_root = "/tmp/some folder";
    frame();
    EXPECT_FALSE(context.choose_folder);
    // The path itself, right of "Locked to", opens the chooser like "Change".
    click(ImVec2(91 + 17 + 120, choose.y - 8));
    EXPECT_TRUE(context.choose_folder);

    // While a request runs, no new folder is taken.
    app.display.phase = app::AppPhase::Searching;
    click(ImVec2(91 + 17 + 120, choose.y - 8));
    EXPECT_FALSE(context.choose_folder);
}

TEST(FolderRow, PathTextReplacesBrokenUtf8) {
    EXPECT_EQ(path_text("/Users/ana/Ünterlagen"), "/Users/ana/Ünterlagen");
    EXPECT_EQ(path_text(std::filesystem::path("/tmp/a\xff" "b")), "/tmp/a\xEF\xBF\xBD" "b");
}

TEST_F(Surface, FoldingHidesTheRowsAndFoldedShowsOnlyThePet) {
    app.window.fold = 0.5f;  // mid-fold: artwork only, no drag regions, no rows
    int drags = 0;
    for (const auto& f : drag(top_band, ImVec2(top_band.x + 30, top_band.y + 20))) drags += f.window_drag_started;
    EXPECT_EQ(drags, 0);
    EXPECT_FALSE(click(pin_centre).always_on_top);

    app.window.fold = 0.0f;
    app.window.unfolded = false;
    ImGui::GetIO().DisplaySize = ImVec2(156, 156);
    EXPECT_TRUE(click(ImVec2(78, 78)).pet_clicked);
}

}  // namespace
}  // namespace kavri::ui
