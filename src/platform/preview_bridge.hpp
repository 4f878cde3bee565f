// The thumbnail and video poster bridge: a small picture of an image file or
// of one frame of a video, drawn by the Debian libraries (libjpeg-turbo with
// scaled decoding, libpng, libtiff, libwebp, libexif for orientation,
// libavformat/libavcodec/libswscale for posters). Every picture comes back
// as 8-bit RGBA, alpha premultiplied, rows top to bottom without padding, at
// most 512 x 512, in the caller's buffer. `kavri_` functions: C ABI, 1 on
// success, 0 otherwise; they never take the caller's descriptor.
//
//   std::vector<std::uint8_t> buf(1 << 20);
//   int w = 0, h = 0;
//   if (kavri_image_thumbnail_descriptor(fd, 0, buf.data(), buf.size(), &w, &h)) { ... }
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A picture of encoded image bytes in memory (they stay the caller's).
int kavri_image_thumbnail(const std::uint8_t* bytes, std::size_t length, std::uint8_t* picture,
                          std::size_t capacity, int* width, int* height);

// A picture of the image file open on `fd` (a regular file of at least one
// byte); with `use_embedded` set, the EXIF thumbnail the file carries is
// drawn instead of the full image when there is one (raw photos).
int kavri_image_thumbnail_descriptor(int fd, int use_embedded, std::uint8_t* picture, std::size_t capacity,
                                     int* width, int* height);

// A poster frame of the video open on `fd`: 1 second in, or the start when
// it plays 2 seconds or less. `extension` is lower case without the dot and
// must name audio or video content. `seconds` is always written: the
// length, or -1 when unknown or a read budget ran out.
int kavri_video_poster(int fd, const char* extension, std::uint8_t* picture, std::size_t capacity, int* width,
                       int* height, double* seconds);

}  // extern "C"

namespace kavri::platform {

// Budgets of one picture.
struct PreviewBudget {
    std::uint64_t max_source_pixels = 200'000'000;
    std::uint64_t image_file_bytes = 256u << 20;   // read from an image file at most
    std::uint64_t poster_total_bytes = 512u << 20;  // every read of one video counts
    std::uint64_t poster_distinct_bytes = 160u << 20;
    std::uint32_t deadline_ms = 5000;  // one image or poster
};
void set_preview_budget(const PreviewBudget& budget);  // tests shorten it
PreviewBudget preview_budget();

}  // namespace kavri::platform
