// The confined picture decoder: image and video bytes from outside are only
// ever decoded in a worker copy of the program that has locked itself down
// (Landlock: nothing to open but its own libraries; seccomp: no sockets, no
// new processes) and reads only the descriptors it is handed over a socket
// pair. A decoder that crashes or overruns its time is killed and started
// again for the next file; the window never waits on it.
//
//   auto source = preview_decoder::confined_source();       // the running program
//   std::optional<double> seconds;
//   auto poster = source->poster(fd, "mp4", seconds);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "media/previews.hpp"

namespace kavri::preview_decoder {

// How long one picture may take before the decoder is killed: the bridge's
// own 5 s deadline and room to hand the picture over.
inline constexpr std::chrono::milliseconds answer_limit{8000};

// A source that starts `program --preview-decoder` (empty: the running
// executable) when first asked. Without a sandbox it draws nothing.
std::unique_ptr<previews::PictureSource> confined_source(std::filesystem::path program = {},
                                                         std::chrono::milliseconds limit = answer_limit);

// The decoder's own side: confines itself, then answers requests on
// descriptor 3 until it closes. Exit 72 when the sandbox cannot be had.
int run_preview_decoder();

// The drawing itself, as the decoder does it (and tests and benchmarks may
// call directly, unconfined, on their own fixtures).
std::optional<previews::Picture> thumbnail_from_descriptor(int fd, bool use_embedded);
std::optional<previews::Picture> thumbnail_from_bytes(std::span<const std::uint8_t> bytes);
std::optional<previews::Picture> video_poster(int fd, std::string_view extension, std::optional<double>& seconds);

}  // namespace kavri::preview_decoder
