// Real media files the tests make themselves: JPEGs with EXIF written by
// libexif, PNGs, WAVs, and MP4 videos encoded with the libav libraries, plus
// a few hostile files (lying, truncated, endless). Each returns the bytes.
//
//   dir.write("IMG_1.jpg", fixtures::jpeg(40, 30, "Apple", "iPhone 15"));
//   dir.write("clip.mp4", fixtures::mp4(660, 64, 48));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kavri::fixtures {

struct JpegSpec {
    int width = 32;
    int height = 24;
    std::string make;
    std::string model;
    std::string taken;      // "YYYY:MM:DD HH:MM:SS", local time; empty: none
    int orientation = 0;    // 0: no tag
    std::string comment;    // EXIF user comment; "Screenshot" marks a screen capture
};
std::string jpeg(const JpegSpec& wanted);
// The same with the fields in order (designated initializers that leave
// fields out would warn).
inline std::string jpeg(int width, int height, std::string make = "", std::string model = "", std::string taken = "",
                        int orientation = 0, std::string comment = "") {
    JpegSpec s;
    s.width = width;
    s.height = height;
    s.make = std::move(make);
    s.model = std::move(model);
    s.taken = std::move(taken);
    s.orientation = orientation;
    s.comment = std::move(comment);
    return jpeg(s);
}

// A PNG of the given size; `software` becomes its "Software" text.
std::string png(int width, int height, const std::string& software = "");

// 8-bit mono PCM at 8 kHz.
std::string wav(double seconds);

struct VideoSpec {
    double seconds = 2;
    int width = 64;
    int height = 48;
    std::string creation_time;  // ISO 8601 UTC; empty: none
    std::string make;
    std::string model;
    const char* muxer = "mp4";  // "mov" for .mov files
};
// Empty when the libav libraries here cannot write one.
std::string mp4(const VideoSpec& wanted);
inline std::string mp4(double seconds, int width = 64, int height = 48, std::string creation_time = "",
                       std::string make = "", std::string model = "") {
    VideoSpec s;
    s.seconds = seconds;
    s.width = width;
    s.height = height;
    s.creation_time = std::move(creation_time);
    s.make = std::move(make);
    s.model = std::move(model);
    return mp4(s);
}

}  // namespace kavri::fixtures

namespace kavri::fixtures {

// Pictures in the other formats the previews read, each a ramp of colour.
// A photo-like JPEG: the ramp with grain, so it costs what a photo costs to decode.
std::string photo_jpeg(int width, int height);
std::string bmp(int width, int height);                   // 24-bit, bottom-up
std::string ico(int width, int height, bool png_inside);  // one picture: 32-bit bitmap or PNG
std::string tiff(int width, int height);
std::string webp(int width, int height);
// Empty when this libheif has no HEVC encoder.
std::string heic(int width, int height);

}  // namespace kavri::fixtures
