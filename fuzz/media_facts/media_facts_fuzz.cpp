// Fuzzes the picture facts reader (JPEG markers and EXIF, PNG chunks, GIF,
// BMP and WebP headers) on bytes in memory: whatever the bytes claim, the
// facts it fills stay within what the filter may rely on.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/media_facts_bridge.hpp"

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void check_size(double side) { check(std::isnan(side) || (side > 0 && side <= 1'000'000)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KavriSpotlightFacts f;
    kavri_facts_init(&f);
    const int known = kavri::platform::image_facts_from_bytes(std::span<const std::uint8_t>(data, size), &f);
    check(known == 0 || known == 1);
    check_size(f.pixel_width);
    check_size(f.pixel_height);
    check(std::isnan(f.pixel_width) == std::isnan(f.pixel_height));
    check(std::isnan(f.duration_s));
    check(known ? (f.is_screen_capture == 0 || f.is_screen_capture == 1) : f.is_screen_capture == -1);
    check(std::memchr(f.make, 0, sizeof f.make) != nullptr);
    check(std::memchr(f.model, 0, sizeof f.model) != nullptr);
    check(std::memchr(f.codecs, 0, sizeof f.codecs) == f.codecs);
    return 0;
}
