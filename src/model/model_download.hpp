// Downloading one model file into a partly filled local file: resumes where
// the file ends with a ranged request that is only valid while the server's
// entity tag still names the expected SHA-256, insists on the exact length
// and byte range, retries network trouble with growing waits (2, 4, 8 s),
// and reports progress with speed and remaining time at most twice a second.
// The caller owns the folder, the file and the hashing of the finished file.
//
//   model_update::ProgressState progress = model_update::start_progress(clock, start, done, total, sink);
//   auto ok = model_update::download_asset(env, url, asset, fd, have, progress, cancel);
//   if (!ok) return ok;   // "Model download paused. Retry to resume.", "Invalid model resume range", …
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "model/model_http.hpp"
#include "model/model_manifest.hpp"
#include "model/setup_status.hpp"

namespace kavri::model_update {

inline constexpr std::string_view IDENTITY_CHECK_TEXT = "Model download identity or range check failed";
inline constexpr std::string_view RESUME_RANGE_TEXT = "Invalid model resume range";
inline constexpr std::string_view OVERSIZED_TEXT = "Oversized model download";
inline constexpr std::string_view RETRIES_SPENT_TEXT = "Download paused. Retry to resume.";
inline constexpr std::size_t DOWNLOAD_BUFFER_BYTES = 1 << 20;

using Sleep = std::function<void(std::chrono::milliseconds)>;

// What a download needs from its surroundings; tests fix the clock and the waits.
struct DownloadEnv {
    const Clock* clock = &system_clock();
    Sleep sleep;  // empty: a real sleep
    model_http::Limits limits = model_http::setup_limits();
    std::chrono::milliseconds retry_base{1000};
};

struct ProgressState {
    std::chrono::steady_clock::time_point last_report;
    std::uint64_t last_bytes = 0;
    double speed = 0;  // bytes per second, smoothed; 0: none yet
    std::uint64_t finished = 0;  // bytes of the files already done in this run
    std::chrono::steady_clock::time_point started;
    std::uint64_t total = 0;
    StatusSink sink;
};

// Fresh state for one file: now as the last report and the start.
ProgressState start_progress(const Clock& clock, std::uint64_t start_bytes, std::uint64_t finished,
                             std::uint64_t total, StatusSink sink);

// `fd` is open for appending and holds `have` bytes; `have` grows as bytes land.
Status download_asset(const DownloadEnv& env, const std::string& url, const model_manifest::Asset& asset, int fd,
                      std::uint64_t& have, ProgressState& progress, const std::atomic<bool>& cancel);

// Waits base × 2^retries in slices of at most 50 ms, testing the flag
// before each and once more at the end; a fourth retry is refused.
Status wait_before_retry(const std::atomic<bool>& cancel, std::chrono::milliseconds base, int& retries,
                         const Sleep& sleep);

// At most every half second (always once the file is complete).
void report_download_progress(ProgressState& state, std::uint64_t current_bytes, const Clock& clock,
                              std::uint64_t file_size);

// "Downloading Kavri’s model: {} of {} GB · {} MB/s[ · about {}m {}s left]".
std::string progress_text(std::uint64_t done, std::uint64_t total, double speed,
                          std::optional<std::uint64_t> remaining_seconds);

}  // namespace kavri::model_update
