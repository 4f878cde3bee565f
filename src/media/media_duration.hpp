// Media durations, read by libavformat: the only code that opens audio and
// video files to read how long they play. Local files only, a fixed set of
// demuxers, and every read bounded by a deadline and the job's cancel cells.
//
//   auto seconds = media::media_duration_seconds(file, std::chrono::steady_clock::now() + 2s, &cancel);
//   if (seconds && *seconds <= 60) keep(file);
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "exec/executor.hpp"

namespace kavri::media {

// The media duration of one file in seconds; none when it has none or
// cannot be read before `deadline` (or the cells are cancelled first).
std::optional<double> media_duration_seconds(const std::filesystem::path& file,
                                             std::chrono::steady_clock::time_point deadline,
                                             const executor::CancelCells* cancel = nullptr);

}  // namespace kavri::media
