// The file facts bridge: what the Mac's metadata index would tell about one
// media file (when it was taken, how long it plays, its pixel size, camera,
// codecs, whether it is a screen capture), read here by our own readers:
// image headers and EXIF (libexif) for pictures, libavformat for audio and
// video, extended attributes for date added and download records, statx for
// birth time. `kavri_` functions: C ABI, 1 on success, 0 otherwise, caller
// buffers. Every read is bounded (bytes, a deadline per file) and opens the
// file itself, never a link, read-only.
//
//   KavriSpotlightFacts f;
//   kavri_facts_init(&f);
//   if (kavri_spotlight_facts("/home/a/IMG_1.jpg", &f)) { ... f.pixel_width ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

extern "C" {

// Fixed layout, as the bridge fills it: NaN and -1 mean absent.
struct KavriSpotlightFacts {
    double content_created;  // Unix seconds
    double last_used;        // Unix seconds
    double duration_s;
    double pixel_width;
    double pixel_height;
    std::int32_t is_screen_capture;  // 1 yes, 0 no, -1 unknown
    char make[64];
    char model[96];
    char codecs[256];  // ", "-joined
};

// NaN in the five numbers, -1 for the screen capture, empty texts.
void kavri_facts_init(KavriSpotlightFacts* facts);

// 1 when the file is a picture, audio or video file one of the readers
// recognises (its facts filled as far as they could be read in the file's
// budget); 0 for links, other files and unreadable ones.
int kavri_spotlight_facts(const char* path, KavriSpotlightFacts* facts);

// The date the file was added to its folder, from the "user.date_added"
// extended attribute (decimal Unix seconds) of the file itself. 0 when the
// file system records none.
int kavri_added_time(const char* path, std::int64_t* seconds);

// The file's birth time (statx), links not followed. 0 when the file
// system does not record it.
int kavri_birth_time(const char* path, std::int64_t* seconds);

}  // extern "C"

namespace kavri::platform {

// Budgets of one file's facts.
struct FactsBudget {
    std::size_t image_bytes = 4u << 20;    // header and EXIF bytes read from a picture
    std::size_t media_bytes = 32u << 20;   // bytes libavformat may read from one file
    std::uint32_t deadline_ms = 750;       // wall time for one file
};
void set_facts_budget(const FactsBudget& budget);  // tests shorten it
FactsBudget facts_budget();

// The picture reader on bytes in memory (the same code the bridge runs on a
// file): 1 when the bytes are a picture it knows.
int image_facts_from_bytes(std::span<const std::uint8_t> bytes, KavriSpotlightFacts* facts);

// The value of one "user." extended attribute of the file itself (links not
// followed), at most `max` bytes; none when absent, empty, longer or unreadable.
std::optional<std::string> read_user_attribute(const char* path, const char* name, std::size_t max);

}  // namespace kavri::platform
