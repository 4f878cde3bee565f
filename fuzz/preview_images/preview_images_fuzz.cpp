// Fuzzes the thumbnail readers on bytes in memory: whatever the bytes claim,
// an answer of 1 means a picture of 1..512 a side inside the buffer, with
// every colour at most its alpha (premultiplied), and nothing past it
// written.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/preview_bridge.hpp"

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

struct Budget {
    Budget() {
        // Small budgets keep each run quick; the limits' logic is the same.
        kavri::platform::PreviewBudget b = kavri::platform::preview_budget();
        b.max_source_pixels = 4'000'000;
        b.deadline_ms = 2000;
        kavri::platform::set_preview_budget(b);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Budget budget;
    constexpr std::size_t capacity = 1u << 20;
    static std::vector<std::uint8_t> picture(capacity + 64);
    std::memset(picture.data(), 0, picture.size());
    std::memset(picture.data() + capacity, 0xA5, 64);
    int w = 0, h = 0;
    const int ok = kavri_image_thumbnail(data, size, picture.data(), capacity, &w, &h);
    check(ok == 0 || ok == 1);
    if (ok == 1) {
        check(w >= 1 && w <= 512 && h >= 1 && h <= 512);
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h * 4; i += 4) {
            const std::uint8_t a = picture[i + 3];
            check(picture[i] <= a && picture[i + 1] <= a && picture[i + 2] <= a);
        }
    }
    for (std::size_t i = capacity; i < picture.size(); ++i) check(picture[i] == 0xA5);
    return 0;
}
