/*
 * Reads how long a local audio or video file plays, using libavformat, with both the open and the
 * probe bounded by a deadline and an optional cancel flag. An interrupt callback stops the library
 * when either one trips. It is fed a pair of the deadline and the cancel cells, and that pair
 * lives on this function's stack for the whole read. The result is the container's duration
 * converted from AV_TIME_BASE units to seconds, or none.
 */
#include "media/media_duration.hpp"

#include <mutex>
#include <string>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace kavri::media {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Demuxers that report a duration for the audio and video files people keep.
constexpr const char* kDurationFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,wav,mp3,flac,ogg,aac,mpeg,mpegts";

// A return of 1 makes libavformat abort the blocking call in progress, and 0 lets it go on;
// cancellation is checked before the clock.
int interrupt_when_due(void* opaque) {
    auto* state = static_cast<std::pair<Clock::time_point, const executor::CancelCells*>*>(opaque);
    if (state->second && state->second->cancelled.load()) return 1;
    return Clock::now() >= state->first ? 1 : 0;
}

}  // namespace

std::optional<double> media_duration_seconds(const fs::path& file, Clock::time_point deadline,
                                             const executor::CancelCells* cancel) {
    static std::once_flag quiet;
    // call_once silences library logging once per process, even when several first calls arrive
    // together.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    std::pair<Clock::time_point, const executor::CancelCells*> state{deadline, cancel};
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return std::nullopt;
    ctx->interrupt_callback.callback = interrupt_when_due;
    ctx->interrupt_callback.opaque = &state;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kDurationFormats, 0);
    // "file:" keeps a colon in the name from being read as another protocol.
    std::string url = "file:" + fs::absolute(file).string();
    int rc = avformat_open_input(&ctx, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) return std::nullopt;  // ctx is freed by the failed open
    std::optional<double> seconds;
    // A header without a usable duration triggers a full stream probe, which may fill one in; the
    // interrupt callback bounds that probe too.
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) avformat_find_stream_info(ctx, nullptr);
    // A read that finished past the deadline gives none even if it found a value. For example, a
    // duration of 90500000 with AV_TIME_BASE 1000000 gives 90.5 seconds.
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0 && Clock::now() < deadline) {
        seconds = static_cast<double>(ctx->duration) / AV_TIME_BASE;
    }
    avformat_close_input(&ctx);
    return seconds;
}

}  // namespace kavri::media
