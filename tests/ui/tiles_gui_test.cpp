// File tiles and the error box in the real window under a virtual X server:
// build/kavri on a copy of the stand-in model with scripted answers. The
// tiles of a PDF, a Word file and a spreadsheet show each kind's embedded
// picture (paper with the kind's coloured band) beside the name, and the
// folder line under it is set in the monospace face, so a folder of eight
// i's is as wide as one of eight m's. The error detail of a failed listing
// is monospace too: two failures naming folders of ten i's and ten m's give
// lines of one width. Screenshots: build/gui-tiles-kinds.png (the window:
// gui-tiles-kinds-window.png), build/gui-tiles-error-i.png, -error-m.png.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "support/require.hpp"
#include "gui_support.hpp"

namespace kavri::ui {
namespace {

using namespace gui;

constexpr Colour card_fill{233, 217, 174};
constexpr Colour divider{205, 182, 130};
// The kind pictures' paper and their label bands.
constexpr Colour paper{252, 249, 240};
constexpr Colour pdf_band{190, 52, 42};
constexpr Colour word_band{44, 92, 168};
constexpr Colour sheet_band{34, 128, 74};
constexpr Colour error_fill{42, 20, 28};

// A tile as found on screen, window-relative: its inner left and right
// edges (where the card fill starts and ends) and its bottom edge.
struct Tile {
    int left = 0, right = 0, bottom = 0;
};

// The tiles of the first row: three stretches of card fill on one screen
// row, each most of a tile wide, whose bottoms are found by the divider line
// drawn 39 points above them across the tile.
std::vector<Tile> first_row_tiles(const Pixels& shot, const Geometry& window) {
    for (int y = 0; y < window.h; ++y) {
        std::vector<Tile> tiles;
        int start = -1;
        for (int x = 0; x <= window.w; ++x) {
            const bool fill = x < window.w && near(pixel(shot, window, x, y), card_fill, 3);
            if (fill && start < 0) start = x;
            if (!fill && start >= 0) {
                if (x - start >= 120) tiles.push_back({start, x, 0});
                start = -1;
            }
        }
        if (tiles.size() != 3) continue;
        // The edges below the rounded corners.
        const int below = std::min(y + 12, window.h - 1);
        for (Tile& tile : tiles) {
            const int mid = (tile.left + tile.right) / 2;
            tile.left = mid;
            while (tile.left > 0 && near(pixel(shot, window, tile.left - 1, below), card_fill, 3)) --tile.left;
            tile.right = mid;
            while (tile.right < window.w && near(pixel(shot, window, tile.right, below), card_fill, 3)) ++tile.right;
        }
        for (Tile& tile : tiles) {
            const int width = tile.right - tile.left;
            for (int row = y; row < window.h && tile.bottom == 0; ++row) {
                if (count_colour(shot, window, tile.left, row, tile.right, row + 1, divider, 3) >= width - 24) {
                    tile.bottom = row + 39;
                }
            }
            if (tile.bottom == 0) return {};
        }
        return tiles;
    }
    return {};
}

// The icon's place: 24 points square, 6 in from the tile's outer left edge
// (one pixel of border left of the fill) and 31.5 up from its bottom.
struct Box {
    int left, top, right, bottom;
};
Box icon_box(const Tile& tile) { return {tile.left + 4, tile.bottom - 33, tile.left + 32, tile.bottom - 6}; }

// The columns holding ink (pixels far from `ground`) in a box: first and last.
std::pair<int, int> ink_extent(const Pixels& shot, const Geometry& window, Box box, Colour ground) {
    int first = -1, last = -1;
    for (int x = box.left; x < box.right; ++x) {
        for (int y = box.top; y < box.bottom; ++y) {
            if (!near(pixel(shot, window, x, y), ground, 40)) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

class TilesGui : public ::testing::Test {
protected:
    void SetUp() override {
        KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
        KAVRI_REQUIRE(screen_size().has_value(), "an X display (scripts/test runs this under xvfb-run)");
        ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";
    }

    void start(const std::string& answers) {
        home_.emplace(Json{{"search_root", (scratch_ / "files").string()}, {"screen_opacity", 1.0}});
        const fs::path model = scratch_ / "model";
        fs::copy(stand_in_model, model, fs::copy_options::recursive);
        scratch_.write("model/scripted-answers.json", answers);
        home_->env = stand_in_environment(home_->home, model);
        auto kavri = home_->start();
        ASSERT_TRUE(kavri) << kavri.error();
        kavri_ = std::move(*kavri);
        window_ = window_at_anchor();
        ASSERT_TRUE(window_) << "no window named Kavri appeared at its anchor";
        ASSERT_TRUE(eventually(60s, [&] { return home_->ready(); })) << read_text(home_->support / "ability.log");
        std::this_thread::sleep_for(500ms);  // the opening unfold
    }
    void TearDown() override {
        if (!kavri_) return;
        run({"xdotool", "key", "ctrl+q"});
        if (!kavri_->wait_for(20s)) kavri_->cancel();
    }

    void ask(const std::string& request) {
        ASSERT_TRUE(click_request_field(*window_));
        ASSERT_EQ(run({"xdotool", "key", "ctrl+a", "BackSpace"}).code, 0);
        ASSERT_EQ(run({"xdotool", "type", "--delay", "20", request}).code, 0);
        ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);
    }

    // Screenshots until `done` holds for one (the last is kept in `shot`).
    template <class Done>
    bool shot_until(const std::string& name, Done done) {
        return eventually(30s, [&] {
            shot_ = screenshot(binary_dir / ("gui-tiles-" + name + ".png"));
            return shot_ && done(*shot_);
        }, 300ms);
    }
    void save_window(const std::string& name) {
        run({"convert", (binary_dir / ("gui-tiles-" + name + ".png")).string(), "-crop",
             fmt::format("{}x{}+{}+{}", window_->w, window_->h, window_->x, window_->y), "+repage",
             (binary_dir / ("gui-tiles-" + name + "-window.png")).string()});
    }

    testing::TempDir scratch_;
    std::optional<KavriHome> home_;
    std::optional<child::ChildProcess> kavri_;
    std::optional<Geometry> window_;
    std::optional<Pixels> shot_;
};

TEST_F(TilesGui, TilesShowTheKindPicturesAndTheFolderInMonospace) {
    scratch_.write("files/iiiiiiii/report.pdf", "%PDF-1.4\n");
    scratch_.write("files/mmmmmmmm/letter.docx", "not really a document\n");
    scratch_.write("files/budget.xlsx", "not really a workbook\n");
    ASSERT_NO_FATAL_FAILURE(start(R"({"answers": [{"q": "show the office files", "text": "find . -type f"}]})"));
    ASSERT_NO_FATAL_FAILURE(ask("show the office files"));

    std::vector<Tile> tiles;
    ASSERT_TRUE(shot_until("kinds", [&](const Pixels& shot) {
        tiles = first_row_tiles(shot, *window_);
        return tiles.size() == 3;
    })) << "no row of three tiles; see build/gui-tiles-kinds.png";
    save_window("kinds");
    const Pixels& shot = *shot_;

    // Each tile's icon is its kind's picture: paper in its upper part, the
    // kind's band across its lower part, and no other kind's band.
    struct Kind {
        Colour band;
        const char* folder;
    };
    const std::array<Kind, 3> kinds{Kind{pdf_band, "iiiiiiii"}, Kind{word_band, "mmmmmmmm"}, Kind{sheet_band, "."}};
    std::array<int, 3> tile_of{-1, -1, -1};
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        const Box icon = icon_box(tiles[t]);
        const int papers = count_colour(shot, *window_, icon.left, icon.top, icon.right, icon.top + 14, paper, 8);
        EXPECT_GE(papers, 40) << "tile " << t << ": too little paper at the icon's place; see build/gui-tiles-kinds.png";
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const int band = count_colour(shot, *window_, icon.left, icon.top + 12, icon.right, icon.bottom,
                                          kinds[k].band, 12);
            if (band >= 12) {
                EXPECT_EQ(tile_of[k], -1) << "two tiles show one kind's band";
                tile_of[k] = static_cast<int>(t);
            }
        }
    }
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        ASSERT_GE(tile_of[k], 0) << "no tile shows the band of the tile in folder " << kinds[k].folder
                                 << "; see build/gui-tiles-kinds-window.png";
    }

    // The folder lines, 15 points under the names: eight i's span what eight
    // m's span (a proportional face would make the m's three times wider).
    auto folder_width = [&](const Tile& tile) {
        const Box line{tile.left + 33, tile.bottom - 19, tile.right - 2, tile.bottom - 5};
        const auto [first, last] = ink_extent(shot, *window_, line, card_fill);
        return first < 0 ? 0 : last - first + 1;
    };
    const int i_width = folder_width(tiles[tile_of[0]]);
    const int m_width = folder_width(tiles[tile_of[1]]);
    const int dot_width = folder_width(tiles[tile_of[2]]);
    EXPECT_GE(i_width, 8 * 5) << "the i's folder line is narrower than eight monospace cells";
    EXPECT_NEAR(i_width, m_width, 4) << "eight i's and eight m's differ in width: not monospace";
    EXPECT_GT(dot_width, 0);
    EXPECT_LT(dot_width, 5) << "the folder line of a file in the search folder is one dot";
}

TEST_F(TilesGui, TheErrorDetailIsMonospace) {
    scratch_.write("files/notes.txt", "notes\n");
    ASSERT_NO_FATAL_FAILURE(start(R"({"answers": [
        {"q": "list the i folder", "text": "find ./iiiiiiiiii -type f"},
        {"q": "list the m folder", "text": "find ./mmmmmmmmmm -type f"}]})"));

    // The detail is the line between the status and "Try the request
    // again.": its width, and its count of ink pixels, by which the second
    // failure's line (ten m's) is told from the first's (ten i's).
    struct Detail {
        int width = 0;
        int ink = 0;
    };
    auto detail = [&](const std::string& name, auto accept) {
        Detail found;
        const bool shown = shot_until(name, [&](const Pixels& shot) {
            Box box{window_->w, window_->h, 0, 0};
            for (int y = 0; y < window_->h; ++y) {
                for (int x = 0; x < window_->w; ++x) {
                    if (!near(pixel(shot, *window_, x, y), error_fill, 2)) continue;
                    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
                }
            }
            if (box.right - box.left < 200 || box.bottom - box.top < 40) return false;
            std::vector<std::pair<int, int>> bands;  // ink rows, first and last
            for (int y = box.top + 4; y < box.bottom - 4; ++y) {
                const auto [first, last] = ink_extent(shot, *window_, {box.left + 4, y, box.right - 4, y + 1}, error_fill);
                if (first < 0) continue;
                if (bands.empty() || y > bands.back().second + 1) bands.push_back({y, y});
                bands.back().second = y;
            }
            if (bands.size() != 3) return false;
            const Box line{box.left + 4, bands[1].first, box.right - 4, bands[1].second + 1};
            const auto [first, last] = ink_extent(shot, *window_, line, error_fill);
            if (first < 0) return false;
            found.width = last - first + 1;
            found.ink = (line.right - line.left) * (line.bottom - line.top) -
                        count_colour(shot, *window_, line.left, line.top, line.right, line.bottom, error_fill, 40);
            return accept(found);
        });
        EXPECT_TRUE(shown) << "no error box of three lines; see build/gui-tiles-" << name << ".png";
        return found;
    };
    ASSERT_NO_FATAL_FAILURE(ask("list the i folder"));
    const Detail i_line = detail("error-i", [](const Detail&) { return true; });
    ASSERT_NO_FATAL_FAILURE(ask("list the m folder"));
    const Detail m_line = detail("error-m", [&](const Detail& d) { return d.ink > i_line.ink + 40; });
    const int i_width = i_line.width, m_width = m_line.width;
    EXPECT_GT(i_width, 100);
    EXPECT_NEAR(i_width, m_width, 4) << "ten i's and ten m's differ in the error detail: not monospace";
}

}  // namespace
}  // namespace kavri::ui
