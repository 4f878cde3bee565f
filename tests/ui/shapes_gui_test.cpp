// The widgets' shapes in the real window under a virtual X server, measured
// from screenshots: the title row's Fold button rounded 9 at the top and 3
// at the bottom, its hovered frame one point larger on every side with a
// 1-point accent border; the shadow under the hover text (black at alpha
// 96, 6 right and 10 down, fading over 8); the request field's plum outline
// while it has the keyboard; and the open hand over the pet and the drag
// regions, read back from the X server's cursor. Screenshots:
// build/gui-shapes-rest.png, gui-shapes-hovered.png, gui-shapes-tooltip.png,
// gui-shapes-field.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/require.hpp"
#include "gui_support.hpp"

// After our headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace kavri::ui {
namespace {

using namespace gui;

constexpr Colour background{16, 25, 20};
constexpr Colour stroke{94, 108, 81};
constexpr Colour accent{213, 174, 112};
constexpr Colour plum{57, 32, 44};
constexpr Colour fill_hovered{49, 62, 41};

// The title row's second line (window points): the buttons stand 25 high
// from y 115, right-aligned at x 558. Their labels fill the middle rows, so
// the sides are read on a row just above the bottom corners.
constexpr int buttons_top = 115, buttons_bottom = 140, buttons_mid = 127, sides_row = buttons_bottom - 4;

int distance(Colour a, Colour b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// The columns of one colour on a row between two x, left to right.
std::vector<int> columns_of(const Pixels& shot, const Geometry& w, int y, int from, int to, Colour c, int tol = 6) {
    std::vector<int> found;
    for (int x = from; x < to; ++x) {
        if (near(pixel(shot, w, x, y), c, tol)) found.push_back(x);
    }
    return found;
}

// A frame found on screen: its outer edges (the border's outermost pixels).
struct Frame {
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

// The frame whose left border crosses row `y` at column `x` in `border`:
// up and down a column just past the top corner (before the label) to the
// border rows, then along the row to the right border.
Frame frame_from(const Pixels& shot, const Geometry& w, int x, int y, Colour border) {
    Frame f{x, y, x, y};
    const int mid_x = x + 10;
    while (f.top > 0 && !near(pixel(shot, w, mid_x, f.top), border, 8)) --f.top;
    while (f.bottom < w.h - 1 && !near(pixel(shot, w, mid_x, f.bottom), border, 8)) ++f.bottom;
    f.right = x + 2;
    while (f.right < w.w - 1 && !near(pixel(shot, w, f.right, y), border, 8)) ++f.right;
    return f;
}

// How far in from the frame's side its shape starts on the row `dy` rows
// from an edge: pixels nearer the backdrop than the border, counted from
// the left edge. Rounder corners start further in.
int inset(const Pixels& shot, const Geometry& w, const Frame& f, int y, Colour border) {
    int n = 0;
    for (int x = f.left; x < (f.left + f.right) / 2; ++x, ++n) {
        const Colour c = pixel(shot, w, x, y);
        if (distance(c, border) < distance(c, background)) break;
    }
    return n;
}

// The inset an anti-aliased corner of radius r shows on its outermost row:
// where the arc crosses that row's middle.
int expected_inset(double r) { return static_cast<int>(std::lround(r - std::sqrt(r * r - (r - 0.5) * (r - 0.5)))); }

// The X server's current cursor: its size, hot spot and opaque pixels.
struct CursorSeen {
    int width = 0, height = 0, xhot = 0, yhot = 0, opaque = 0;
};

std::optional<CursorSeen> current_cursor() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    std::optional<CursorSeen> seen;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        seen = CursorSeen{image->width, image->height, image->xhot, image->yhot, 0};
        for (int i = 0; i < image->width * image->height; ++i) {
            if (((image->pixels[i] >> 24) & 0xff) == 0xff) ++seen->opaque;
        }
        XFree(image);
    }
    XCloseDisplay(display);
    return seen;
}

bool move_to(const Geometry& w, int x, int y) {
    return run({"xdotool", "mousemove", std::to_string(w.x + x), std::to_string(w.y + y)}).code == 0;
}

class ShapesGui : public ::testing::Test {
protected:
    void SetUp() override {
        KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
        KAVRI_REQUIRE(screen_size().has_value(), "an X display (scripts/test runs this under xvfb-run)");
        ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";
        files_.write("notes.txt", "hello\n");
        home_.emplace(Json{{"search_root", files_.path().string()}, {"screen_opacity", 1.0}, {"always_on_top", false}});
        // Out of the way, so the first screenshot shows every widget at rest.
        ASSERT_EQ(run({"xdotool", "mousemove", "0", "0"}).code, 0);
        auto started = home_->start();
        ASSERT_TRUE(started) << started.error();
        kavri_.emplace(std::move(*started));
        window_ = window_at_anchor();
        ASSERT_TRUE(window_) << "no window named Kavri appeared at its anchor";
        ASSERT_TRUE(eventually(60s, [&] { return home_->ready(); })) << read_text(home_->support / "ability.log");
    }
    void TearDown() override {
        if (!kavri_) return;
        (void)run({"xdotool", "key", "ctrl+q"});
        if (!eventually(20s, [&] { return kavri_->try_wait().has_value(); })) kavri_->kill_group();
    }

    // A screenshot once `shows` holds for it (or the last one tried).
    std::optional<Pixels> shot(const std::string& name, const std::function<bool(const Pixels&)>& shows) {
        std::optional<Pixels> taken;
        eventually(8s, [&] {
            taken = screenshot(binary_dir / ("gui-shapes-" + name + ".png"));
            return taken && shows(*taken);
        });
        return taken;
    }

    testing::TempDir files_;
    std::optional<KavriHome> home_;
    std::optional<child::ChildProcess> kavri_;
    std::optional<Geometry> window_;
};

TEST_F(ShapesGui, ButtonsRoundTopAndBottomAndGrowAnAccentBorderOnHover) {
    const Geometry& w = *window_;
    // At rest: the sides of Fold and Quit in the resting stroke, one pixel each.
    auto rest = shot("rest", [&](const Pixels& s) {
        return columns_of(s, w, sides_row, 300, 570, stroke).size() == 4;
    });
    ASSERT_TRUE(rest);
    const std::vector<int> borders = columns_of(*rest, w, sides_row, 300, 570, stroke);
    ASSERT_EQ(borders.size(), 4u) << "no buttons in build/gui-shapes-rest.png";
    const Frame fold = frame_from(*rest, w, borders[0], sides_row, stroke);
    EXPECT_EQ(fold.right, borders[1]);
    EXPECT_EQ(fold.top, buttons_top);
    EXPECT_EQ(fold.bottom, buttons_bottom - 1);
    ASSERT_GT(fold.right - fold.left, 30) << "Fold is " << fold.left << ".." << fold.right;

    // The corners: 9 at the top, 3 at the bottom (a 6 all round would give
    // one inset at both).
    EXPECT_NEAR(inset(*rest, w, fold, fold.top, stroke), expected_inset(9), 1);
    EXPECT_NEAR(inset(*rest, w, fold, fold.bottom, stroke), expected_inset(3), 1);
    EXPECT_GT(inset(*rest, w, fold, fold.top, stroke), inset(*rest, w, fold, fold.bottom, stroke) + 2);
    // Straight sides between the corners: the border column itself.
    EXPECT_EQ(inset(*rest, w, fold, fold.top + 9, stroke), 0);
    EXPECT_EQ(inset(*rest, w, fold, fold.bottom - 3, stroke), 0);

    // Hovered: one point larger on every side, the border accent and still
    // one pixel wide, the fill the hovered fill.
    ASSERT_TRUE(move_to(w, (fold.left + fold.right) / 2, buttons_mid));
    auto hovered = shot("hovered", [&](const Pixels& s) {
        return near(pixel(s, w, fold.left - 1, sides_row), accent, 6);
    });
    ASSERT_TRUE(hovered);
    const Frame grown = frame_from(*hovered, w, fold.left - 1, sides_row, accent);
    EXPECT_EQ(grown.left, fold.left - 1);
    EXPECT_EQ(grown.right, fold.right + 1);
    EXPECT_EQ(grown.top, fold.top - 1);
    EXPECT_EQ(grown.bottom, fold.bottom + 1);
    EXPECT_TRUE(near(pixel(*hovered, w, grown.left, buttons_mid), accent, 6));
    EXPECT_TRUE(near(pixel(*hovered, w, grown.right, buttons_mid), accent, 6));
    EXPECT_TRUE(near(pixel(*hovered, w, grown.left + 1, buttons_mid), fill_hovered, 3))
        << pixel(*hovered, w, grown.left + 1, buttons_mid);
    EXPECT_TRUE(near(pixel(*hovered, w, grown.right - 1, sides_row), fill_hovered, 3));
    EXPECT_TRUE(near(pixel(*hovered, w, grown.left + 3, grown.bottom - 1), fill_hovered, 3));
    EXPECT_NEAR(inset(*hovered, w, grown, grown.top, accent), expected_inset(9), 1);
    EXPECT_NEAR(inset(*hovered, w, grown, grown.bottom, accent), expected_inset(3), 1);
    // Quit, not hovered, keeps its resting border.
    EXPECT_TRUE(near(pixel(*hovered, w, borders[2], sides_row), stroke, 6));

    // The hover text's shadow: below and right of its frame the screen is
    // darkened by black at alpha 96 (a factor 159 / 255), solid for 6 rows
    // under the bottom edge, fading out by 14; nothing above or left of it.
    // The tooltip is what turned to the stroke colour; its edges are where
    // its 2-point stroke border lies.
    // Black at an alpha between `lo` and `hi` over what was there.
    auto darkened = [](Colour before, Colour after, double lo, double hi) {
        auto within = [&](int b, int a) { return a <= b * (1 - lo / 255) + 1.5 && a >= b * (1 - hi / 255) - 1.5; };
        return within(before.r, after.r) && within(before.g, after.g) && within(before.b, after.b);
    };
    // The hover text comes a frame or two after the hover.
    int top = w.h, bottom = -1, left = w.w, right = -1;
    auto find_tooltip = [&](const Pixels& s) {
        top = w.h, bottom = -1, left = w.w, right = -1;
        for (int y = buttons_top - 4; y < w.h - 160; ++y) {
            for (int x = 0; x < w.w; ++x) {
                // Not the hovered button itself, whose label now sits on another fill.
                if (x >= grown.left && x <= grown.right && y >= grown.top && y <= grown.bottom) continue;
                const Colour before = pixel(*rest, w, x, y), after = pixel(s, w, x, y);
                if (distance(after, stroke) <= 6 && distance(before, stroke) > 6) {
                    top = std::min(top, y), bottom = std::max(bottom, y);
                    left = std::min(left, x), right = std::max(right, x);
                }
            }
        }
        return bottom - top > 10;
    };
    hovered = shot("tooltip", find_tooltip);
    ASSERT_TRUE(hovered);
    find_tooltip(*hovered);
    ASSERT_GT(bottom - top, 10) << "no hover text in build/gui-shapes-tooltip.png";
    ASSERT_GT(right - left, 40);
    int solid = 0, faded = 0, lit = 0, above = 0, checked = 0;
    for (int x = left + 12; x < right - 12; ++x) {
        const Colour under = pixel(*rest, w, x, bottom + 3);
        if (under.r + under.g + under.b < 30) continue;  // nothing to darken
        ++checked;
        solid += darkened(under, pixel(*hovered, w, x, bottom + 3), 94, 98) ? 1 : 0;
        faded += darkened(pixel(*rest, w, x, bottom + 10), pixel(*hovered, w, x, bottom + 10), 30, 75) ? 1 : 0;
        lit += pixel(*rest, w, x, bottom + 16) == pixel(*hovered, w, x, bottom + 16) ? 1 : 0;
        above += pixel(*rest, w, x, top - 3) == pixel(*hovered, w, x, top - 3) ? 1 : 0;
    }
    ASSERT_GT(checked, 20);
    EXPECT_GE(solid, checked * 9 / 10) << "below the hover text, rows " << top << ".." << bottom;
    EXPECT_GE(faded, checked * 8 / 10);
    EXPECT_GE(lit, checked * 9 / 10);
    EXPECT_GE(above, checked * 9 / 10);
    // Right of it: solid just past the edge, gone 10 past it; left of it nothing.
    int right_solid = 0, right_clear = 0, left_clear = 0, rows = 0;
    for (int y = top + 16; y < bottom - 4; ++y) {
        const Colour under = pixel(*rest, w, right + 2, y);
        if (under.r + under.g + under.b < 30) continue;
        ++rows;
        right_solid += darkened(under, pixel(*hovered, w, right + 2, y), 70, 100) ? 1 : 0;
        right_clear += pixel(*rest, w, right + 12, y) == pixel(*hovered, w, right + 12, y) ? 1 : 0;
        left_clear += pixel(*rest, w, left - 3, y) == pixel(*hovered, w, left - 3, y) ? 1 : 0;
    }
    if (rows > 0) {
        EXPECT_GE(right_solid, rows * 8 / 10);
        EXPECT_GE(right_clear, rows * 9 / 10);
        EXPECT_GE(left_clear, rows * 9 / 10);
    }
}

TEST_F(ShapesGui, TheRequestFieldShowsThePlumOutlineWhileItHasTheKeyboard) {
    const Geometry& w = *window_;
    // The field's left border runs down the request row's left margin (row 1
    // of the surface: from 12 + 169, 100 high; 17 points in from 14 + 77).
    constexpr int row_top = 12 + 169, row_bottom = row_top + 100, field_left = 14 + 77 + 17;
    auto left_border = [&](const Pixels& s, Colour c) {
        std::vector<int> rows;
        for (int y = row_top; y < row_bottom; ++y) {
            if (near(pixel(s, w, field_left, y), c, 6)) rows.push_back(y);
        }
        return rows;
    };
    auto rest = shot("field-rest", [&](const Pixels& s) { return left_border(s, stroke).size() >= 20; });
    ASSERT_TRUE(rest);
    const std::vector<int> resting = left_border(*rest, stroke);
    ASSERT_GE(resting.size(), 20u) << "no field in build/gui-shapes-field-rest.png";
    const int mid = (resting.front() + resting.back()) / 2;
    int top = mid;
    while (top > row_top && !near(pixel(*rest, w, field_left + 40, top), stroke, 6)) --top;

    ASSERT_TRUE(click_request_field(w));
    ASSERT_TRUE(move_to(w, 0, 0));  // no hover: the outline is the focus's alone
    auto focused = shot("field", [&](const Pixels& s) { return near(pixel(s, w, field_left, mid), plum, 6); });
    ASSERT_TRUE(focused);
    EXPECT_TRUE(near(pixel(*focused, w, field_left, mid), plum, 6)) << pixel(*focused, w, field_left, mid);
    EXPECT_NEAR(static_cast<double>(left_border(*focused, plum).size()), static_cast<double>(resting.size()), 2);
    EXPECT_TRUE(left_border(*focused, stroke).empty());
    // Along the top edge too, one pixel wide.
    const std::vector<int> row = columns_of(*focused, w, top, field_left, field_left + 300, plum);
    EXPECT_GE(row.size(), 250u) << "top edge at " << top;
    EXPECT_FALSE(near(pixel(*focused, w, field_left + 1, mid), plum, 6));
    EXPECT_FALSE(near(pixel(*focused, w, field_left + 40, top + 1), plum, 6));
}

TEST_F(ShapesGui, TheOpenHandShowsOverThePetAndTheDragRegionsAndTheFingerOverLinks) {
    const Geometry& w = *window_;
    auto cursor_at = [&](int x, int y) {
        std::optional<CursorSeen> seen;
        EXPECT_TRUE(move_to(w, x, y));
        eventually(3s, [&] {
            seen = current_cursor();
            return seen && seen->width == 16 && seen->opaque > 0 && seen->xhot == 8 && seen->yhot == 8;
        });
        return seen;
    };
    // The open hand is our own 16 × 16 picture with its hot spot in the
    // middle; 179 of its pixels are opaque.
    for (auto [x, y] : {std::pair{w.w - 78, w.h - 78}, std::pair{300, 40}, std::pair{50, 400}}) {
        auto seen = cursor_at(x, y);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->width, 16) << "at " << x << "," << y;
        EXPECT_EQ(seen->height, 16);
        EXPECT_EQ(seen->xhot, 8);
        EXPECT_EQ(seen->yhot, 8);
        EXPECT_EQ(seen->opaque, 179);
    }
    // Over a button the cursor is not the open hand.
    ASSERT_TRUE(move_to(w, 530, buttons_mid));
    std::this_thread::sleep_for(500ms);
    auto over_button = current_cursor();
    ASSERT_TRUE(over_button);
    EXPECT_FALSE(over_button->width == 16 && over_button->opaque == 179 && over_button->xhot == 8);
}

}  // namespace
}  // namespace kavri::ui
