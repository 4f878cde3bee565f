// The widget shapes in a headless ImGui context, read from the draw lists:
// the per-corner outline, a button's frame growing on hover, the popup
// shadow put first in a tooltip's list, and the scroll bar's opacities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless_imgui.hpp"
#include "ui/theme.hpp"

namespace kavri::ui {
namespace {

struct Bounds {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    void add(ImVec2 p) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
};

class Shapes : public ::testing::Test {
protected:
    HeadlessImGui imgui_{ImVec2(800, 600)};
    void SetUp() override {
        theme::install_style(ImGui::GetStyle());
        ImGui::GetIO().DeltaTime = 1.0f / 60;
    }
    // One frame with a window at the top-left holding what `body` draws.
    template <class Body>
    void frame(Body&& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("shapes", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        theme::paint_popup_shadows();
        if (before_render_) before_render_();
        ImGui::Render();
    }
    std::function<void()> before_render_;
};

TEST_F(Shapes, TheOutlineHasItsOwnTopAndBottomRadii) {
    struct Case {
        ImVec2 min, max;
        theme::Corners corners;
        float top, bottom;  // the radii the outline takes
    };
    const Case cases[] = {
        {{0, 0}, {60, 25}, {9, 3}, 9, 3},
        {{10, 20}, {40, 32}, {9, 3}, 6, 3},  // 12 high: neither radius beyond half of it
        {{0, 0}, {60, 25}, {0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        frame([&] {
            ImDrawList* painter = ImGui::GetWindowDrawList();
            theme::path_rounded_rect(painter, c.min, c.max, c.corners);
            const ImVec2 tl(c.min.x + c.top, c.min.y + c.top), br(c.max.x - c.bottom, c.max.y - c.bottom);
            int near_tl = 0, near_br = 0;
            for (const ImVec2& p : painter->_Path) {
                EXPECT_GE(p.x, c.min.x - 0.01f);
                EXPECT_LE(p.x, c.max.x + 0.01f);
                EXPECT_GE(p.y, c.min.y - 0.01f);
                EXPECT_LE(p.y, c.max.y + 0.01f);
                if (p.x <= tl.x && p.y <= tl.y) {
                    EXPECT_NEAR(std::hypot(p.x - tl.x, p.y - tl.y), c.top, 0.01f);
                    ++near_tl;
                }
                if (p.x >= br.x && p.y >= br.y) {
                    EXPECT_NEAR(std::hypot(p.x - br.x, p.y - br.y), c.bottom, 0.01f);
                    ++near_br;
                }
            }
            EXPECT_GE(near_tl, 1);
            EXPECT_GE(near_br, 1);
            painter->PathClear();
        });
    }
}

TEST_F(Shapes, AHoveredButtonGrowsByOnePointWithAnAccentBorder) {
    ImRect item;
    auto frame_bounds = [&](ImVec2 pointer) {
        ImGui::GetIO().MousePos = pointer;
        Bounds b;
        bool accent = false;
        frame([&] {
            ImDrawList* painter = ImGui::GetWindowDrawList();
            const int first = painter->VtxBuffer.Size;
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            theme::button("Fold", ImVec2(60, 25));
            item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            const ImU32 gold = theme::rgb(theme::palette.accent);
            for (int i = first; i < painter->VtxBuffer.Size; ++i) {
                const ImDrawVert& v = painter->VtxBuffer[i];
                // Opaque vertices only (the fringes fade out).
                if ((v.col >> IM_COL32_A_SHIFT) != 255) continue;
                b.add(v.pos);
                accent = accent || v.col == gold;
            }
        });
        return std::pair{b, accent};
    };
    auto [rest, rest_accent] = frame_bounds(ImVec2(5, 5));
    EXPECT_EQ(item.Min.x, 100);
    EXPECT_EQ(item.Max.x, 160);
    // The frame at the item's edges (within a pixel: ImGui draws thin
    // lines as textured quads a little wider than the line).
    EXPECT_NEAR(rest.x0, 100, 1.01f);
    EXPECT_NEAR(rest.x1, 160, 1.01f);
    EXPECT_NEAR(rest.y0, 100, 1.01f);
    EXPECT_NEAR(rest.y1, 125, 1.01f);
    EXPECT_FALSE(rest_accent);
    frame_bounds(ImVec2(130, 110));  // ImGui sees the hover a frame after the pointer arrives
    auto [hovered, hovered_accent] = frame_bounds(ImVec2(130, 110));
    EXPECT_NEAR(hovered.x0, rest.x0 - 1, 0.01f);
    EXPECT_NEAR(hovered.x1, rest.x1 + 1, 0.01f);
    EXPECT_NEAR(hovered.y0, rest.y0 - 1, 0.01f);
    EXPECT_NEAR(hovered.y1, rest.y1 + 1, 0.01f);
    EXPECT_TRUE(hovered_accent);
    // The item keeps its place and size: only the painting grows.
    EXPECT_EQ(item.Min.x, 100);
    EXPECT_EQ(item.Max.x, 160);
}

TEST_F(Shapes, ATooltipGetsItsShadowUnderneath) {
    ImGuiWindow* tooltip = nullptr;
    // The last command still ends the buffers when the shadow is in, so
    // what ImGui adds to the list while rendering (a modal's dimming) lands
    // where it is drawn.
    bool tail_kept = false;
    before_render_ = [&] {
        if (tooltip == nullptr || !tooltip->Active || tooltip->Hidden) return;
        const ImDrawCmd& last = tooltip->DrawList->CmdBuffer.back();
        tail_kept = last.IdxOffset + last.ElemCount == static_cast<unsigned>(tooltip->DrawList->IdxBuffer.Size);
    };
    for (int i = 0; i < 3; ++i) {
        frame([&] {
            ImGui::SetNextWindowPos(ImVec2(200, 150));
            ImGui::BeginTooltip();
            ImGui::TextUnformatted("Folds the window to the pet");
            tooltip = ImGui::GetCurrentWindow();
            ImGui::EndTooltip();
        });
    }
    ASSERT_NE(tooltip, nullptr);
    ImDrawList* list = tooltip->DrawList;
    ASSERT_GE(list->CmdBuffer.Size, 2);
    // The first command is the shadow: black at 96 fading to 0, from the
    // window moved 6 right and 10 down, shrunk by 4 (solid) and grown by 4
    // (faded out), on the whole screen's clip.
    const ImDrawCmd& shadow = list->CmdBuffer[0];
    EXPECT_EQ(shadow.ClipRect.x, 0);
    EXPECT_EQ(shadow.ClipRect.z, 800);
    Bounds solid, faded;
    for (unsigned i = 0; i < shadow.ElemCount; ++i) {
        const ImDrawVert& v = list->VtxBuffer[shadow.VtxOffset + list->IdxBuffer[shadow.IdxOffset + i]];
        ASSERT_EQ(v.col & 0x00ffffffu, 0u) << "the shadow is black";
        const unsigned alpha = v.col >> IM_COL32_A_SHIFT;
        ASSERT_TRUE(alpha == 96 || alpha == 0) << alpha;
        (alpha == 96 ? solid : faded).add(v.pos);
    }
    const ImVec2 min = tooltip->Pos, max(tooltip->Pos.x + tooltip->Size.x, tooltip->Pos.y + tooltip->Size.y);
    EXPECT_NEAR(solid.x0, min.x + 10, 0.01f);
    EXPECT_NEAR(solid.y0, min.y + 14, 0.01f);
    EXPECT_NEAR(solid.x1, max.x + 2, 0.01f);
    EXPECT_NEAR(solid.y1, max.y + 6, 0.01f);
    EXPECT_NEAR(faded.x0, min.x + 2, 0.01f);
    EXPECT_NEAR(faded.y0, min.y + 6, 0.01f);
    EXPECT_NEAR(faded.x1, max.x + 10, 0.01f);
    EXPECT_NEAR(faded.y1, max.y + 14, 0.01f);
    EXPECT_TRUE(tail_kept);
    // The tooltip's own fill comes after it.
    bool fill_after = false;
    for (int c = 1; c < list->CmdBuffer.Size; ++c) fill_after = fill_after || list->CmdBuffer[c].ElemCount > 0;
    EXPECT_TRUE(fill_after);
}

TEST_F(Shapes, TheMainWindowGetsNoShadow) {
    ImDrawList* list = nullptr;
    frame([&] { list = ImGui::GetWindowDrawList(); });
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
            const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]];
            EXPECT_NE(v.col, IM_COL32(0, 0, 0, 96));
        }
    }
}

TEST(ScrollBarLook, OpacitiesByState) {
    using State = theme::ScrollBarLook::State;
    struct Case {
        State state;
        float background, handle;
    };
    for (const Case& c : {Case{State::Rest, 0.25f, 0.55f}, Case{State::Hovered, 0.35f, 0.75f},
                          Case{State::Dragging, 0.70f, 1.00f}}) {
        const auto a = theme::ScrollBarLook::alphas(c.state);
        EXPECT_FLOAT_EQ(a.background, c.background);
        EXPECT_FLOAT_EQ(a.handle, c.handle);
    }
}

}  // namespace
}  // namespace kavri::ui
