/*
 * Decodes image bytes with stb_image into owned RGBA pixels, and serves the icon PNG that is
 * linked into the binary.
 */
#include "ui/icon.hpp"

#include <climits>
#include <cstring>

#include <stb_image.h>

namespace kavri::ui {
namespace assets {
extern const unsigned char kavri_icon_png[];
extern const std::size_t kavri_icon_png_size;
}  // namespace assets

Result<Pixels> decode_image(std::span<const unsigned char> bytes) {
    // stb_image takes the length as an int, so larger inputs are refused before the cast.
    if (bytes.empty() || bytes.size() > INT_MAX) return fail("image_unreadable");
    int w = 0, h = 0, channels = 0;
    unsigned char* data =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, STBI_rgb_alpha);
    if (data == nullptr || w <= 0 || h <= 0) {
        if (data != nullptr) stbi_image_free(data);
        return fail("image_unreadable");
    }
    Pixels pixels{w, h, {}};
    // The pixels are copied into the vector so stb's buffer can be freed right away.
    pixels.rgba.assign(data, data + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(data);
    return pixels;
}

std::span<const unsigned char> app_icon_png() { return {assets::kavri_icon_png, assets::kavri_icon_png_size}; }

Result<Pixels> decode_app_icon() { return decode_image(app_icon_png()); }

}  // namespace kavri::ui
