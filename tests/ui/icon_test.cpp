/*
 * Checks that the embedded app icon decodes to a 256 × 256 RGBA image with clear corners and the
 * expected colours at fixed points, and that bytes which only start like a PNG, or no bytes at
 * all, fail with "image_unreadable".
 */
#include <gtest/gtest.h>

#include <string_view>

#include "ui/icon.hpp"

namespace kavri::ui {
namespace {

struct Rgba {
    int r, g, b, a;
};

Rgba at(const Pixels& p, int x, int y) {
    // Rows are width pixels of 4 bytes each, so (128, 15) on a 256-wide image starts at byte (15 ×
    // 256 + 128) × 4 = 15872.
    const unsigned char* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
    return {px[0], px[1], px[2], px[3]};
}

TEST(Icon, EmbeddedArtworkDecodesToTheFoxOnItsPlate) {
    ASSERT_GT(app_icon_png().size(), 1000u);
    auto icon = decode_app_icon();
    ASSERT_TRUE(icon) << icon.error();
    ASSERT_EQ(icon->width, 256);
    ASSERT_EQ(icon->height, 256);
    ASSERT_EQ(icon->rgba.size(), 256u * 256u * 4u);
    // Rounded corners stay transparent.
    EXPECT_EQ(at(*icon, 0, 0).a, 0);
    EXPECT_EQ(at(*icon, 255, 255).a, 0);
    // The gold trim at the top edge's middle.
    Rgba trim = at(*icon, 128, 15);
    EXPECT_EQ(trim.a, 255);
    EXPECT_GT(trim.r, 180);
    EXPECT_GT(trim.r, trim.b + 60);
    // Dark green plate above the head.
    Rgba plate = at(*icon, 128, 40);
    EXPECT_EQ(plate.a, 255);
    EXPECT_GT(plate.g, plate.r);
    EXPECT_LT(plate.g, 110);
    // Gold between the fox's eyes.
    Rgba gold = at(*icon, 128, 150);
    EXPECT_GT(gold.r, 170);
    EXPECT_GT(gold.r, gold.g);
    EXPECT_GT(gold.g, gold.b + 40);
}

TEST(Icon, BytesThatAreNoImageAreRefused) {
    // Opens with the PNG signature, so the refusal must come from decoding the body, not from a
    // signature check.
    constexpr std::string_view junk = "\x89PNG\r\n\x1a\n but not really";
    auto bytes = std::span(reinterpret_cast<const unsigned char*>(junk.data()), junk.size());
    EXPECT_EQ(decode_image(bytes).error(), "image_unreadable");
    EXPECT_EQ(decode_image({}).error(), "image_unreadable");
}

}  // namespace
}  // namespace kavri::ui
