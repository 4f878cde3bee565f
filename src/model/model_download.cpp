/*
 * Downloads one manifest asset into an open file descriptor, resuming and retrying, and reports
 * progress. download_asset issues HTTP GETs starting at the byte count already held, checks each
 * response head against a digest-based ETag, the exact remaining length and, on resume, the
 * Content-Range. Body bytes are buffered and written in DOWNLOAD_BUFFER_BYTES blocks. Each written
 * block advances the caller's `have` and feeds report_download_progress, which reports at most
 * twice a second and smooths speed into a time estimate through the state start_progress built.
 * Attempts that wrote less than one block back off through wait_before_retry, which gives up on
 * its fourth call.
 */
#include "model/model_download.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace kavri::model_update {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Loops over partial writes and retries EINTR; a zero-byte write or any other error returns false,
// possibly after part of the data was written.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Digits only, no sign or spaces; empty input, more than 20 digits or a value past UINT64_MAX
// gives none, e.g. "18446744073709551616" fails at its last digit.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

enum class Attempt { Done, Retry };

}  // namespace

// The report time and the start time both begin now, so the first report waits half a second and
// the estimate three seconds. start_bytes is what the file already held; finished is added to
// every figure for overall progress.
ProgressState start_progress(const Clock& clock, std::uint64_t start_bytes, std::uint64_t finished,
                             std::uint64_t total, StatusSink sink) {
    ProgressState s;
    s.last_report = s.started = clock.monotonic();
    s.last_bytes = start_bytes;
    s.finished = finished;
    s.total = total;
    s.sink = std::move(sink);
    return s;
}

std::string progress_text(std::uint64_t done, std::uint64_t total, double speed,
                          std::optional<std::uint64_t> remaining_seconds) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "Downloading Kavri\u2019s model: %.2f of %.2f GB \u00b7 %.1f MB/s",
                  static_cast<double>(done) / 1e9, static_cast<double>(total) / 1e9, speed / 1e6);
    std::string text = buffer;
    if (remaining_seconds) {
        std::snprintf(buffer, sizeof buffer, " \u00b7 about %llum %llus left",
                      static_cast<unsigned long long>(*remaining_seconds / 60),
                      static_cast<unsigned long long>(*remaining_seconds % 60));
        text += buffer;
    }
    return text;
}

void report_download_progress(ProgressState& state, std::uint64_t current_bytes, const Clock& clock,
                              std::uint64_t file_size) {
    const auto now = clock.monotonic();
    const double t = std::chrono::duration<double>(now - state.last_report).count();
    // At most one report per 0.5 s, except that reaching the file size always reports, so the
    // final figure is shown.
    if (t < 0.5 && current_bytes < file_size) return;
    // Bytes since the last report over the elapsed time, floored at 1 ms; a drop in the byte count
    // counts as 0.
    const double sample =
        static_cast<double>(current_bytes > state.last_bytes ? current_bytes - state.last_bytes : 0) /
        std::max(t, 0.001);
    // Smoothing: the first sample sets the speed, later ones weigh a quarter; e.g. 10 MB/s then a
    // 20 MB/s sample gives 12.5 MB/s.
    state.speed = state.speed == 0 ? sample : 0.75 * state.speed + 0.25 * sample;
    const std::uint64_t done = state.finished + current_bytes;
    std::optional<std::uint64_t> remaining;
    // The estimate needs three seconds since start and a positive speed; it is rounded up to whole
    // seconds.
    if (now - state.started >= std::chrono::seconds(3) && state.speed > 0) {
        const double left = static_cast<double>(state.total > done ? state.total - done : 0);
        remaining = static_cast<std::uint64_t>(std::ceil(left / state.speed));
    }
    if (state.sink) state.sink(setup_status(SetupPhase::Downloading, progress_text(done, state.total, state.speed, remaining)));
    state.last_report = now;
    state.last_bytes = current_bytes;
}

// retries carries over between calls: waits are base×2, ×4, ×8, then the fourth call fails. E.g.
// base 500 ms gives 1 s, 2 s and 4 s.
Status wait_before_retry(const std::atomic<bool>& cancel, milliseconds base, int& retries, const Sleep& sleep) {
    ++retries;
    if (retries > 3) return fail(RETRIES_SPENT_TEXT);
    milliseconds left = base * (1 << retries);
    // Sleeps in 50 ms slices so a pause is noticed within one slice; an injected sleep replaces
    // the real one.
    constexpr milliseconds slice{50};
    while (left.count() > 0) {
        if (auto ok = check_paused(cancel); !ok) return ok;
        milliseconds step = std::min(left, slice);
        if (sleep) {
            sleep(step);
        } else {
            std::this_thread::sleep_for(step);
        }
        left -= step;
    }
    return check_paused(cancel);
}

Status download_asset(const DownloadEnv& env, const std::string& url, const model_manifest::Asset& asset, int fd,
                      std::uint64_t& have, ProgressState& progress, const std::atomic<bool>& cancel) {
    // Nothing is requested when the file already holds the whole asset.
    if (have >= asset.bytes) return {};
    // The expected ETag is the asset's sha256 in quotes; it serves both as If-Range and as the
    // head check.
    const std::string etag = "\"" + asset.sha256 + "\"";
    std::vector<char> buffer;
    buffer.reserve(DOWNLOAD_BUFFER_BYTES);
    int retries = 0;

    while (have < asset.bytes) {
        if (auto ok = check_paused(cancel); !ok) return ok;
        const std::uint64_t at_start = have;
        model_http::Request request{url, {}, env.limits, &cancel};
        // On resume, a server honouring If-Range sends the whole body with 200 if the object
        // changed, and the status check below rejects that.
        if (have > 0) {
            request.headers.emplace_back("Range", "bytes=" + std::to_string(have) + "-");
            request.headers.emplace_back("If-Range", etag);
        }
        std::optional<std::string> failure;  // ends the call without retry
        buffer.clear();

        // Lands the buffered bytes in the file.
        auto flush_buffer = [&]() -> bool {
            if (buffer.empty()) return true;
            if (!write_all(fd, buffer.data(), buffer.size())) {
                failure = std::string(INTERRUPTED_TEXT);
                return false;
            }
            have += buffer.size();
            buffer.clear();
            report_download_progress(progress, have, *env.clock, asset.bytes);
            return true;
        };
        auto on_head = [&](const model_http::Head& head) {
            // 429 and 5xx stop the attempt without setting a failure, so they fall through to a
            // retry.
            if (head.status == 429 || head.status >= 500) {
                return false;
            }
            const bool expected = have == 0 ? head.status == 200 : head.status == 206;
            if (!expected) {
                failure = std::string(IDENTITY_CHECK_TEXT);
                return false;
            }
            auto tag = head.header("etag");
            auto length = head.header("content-length");
            auto length_value = length ? parse_decimal(*length) : std::nullopt;
            // The length must equal exactly the remaining bytes; the first clause keeps the sum
            // from overflowing. E.g. asset 1000, have 400 needs 600.
            if (!tag || *tag != etag || !length_value || *length_value > asset.bytes - have ||
                *length_value + have != asset.bytes) {
                failure = std::string(IDENTITY_CHECK_TEXT);
                return false;
            }
            if (have > 0) {
                // For that example the header must read "bytes 400-999/1000".
                const std::string range = "bytes " + std::to_string(have) + "-" + std::to_string(asset.bytes - 1) +
                                          "/" + std::to_string(asset.bytes);
                auto got = head.header("content-range");
                if (!got || *got != range) {
                    failure = std::string(RESUME_RANGE_TEXT);
                    return false;
                }
            }
            return true;
        };
        auto on_body = [&](std::string_view bytes) {
            // The pause is checked per chunk; its reason is later kept while the buffered bytes
            // are still written.
            if (cancel.load(std::memory_order_acquire)) {
                failure = std::string(PAUSED_TEXT);
                return false;
            }
            // The whole chunk is refused before anything of it is buffered, so no byte past the
            // asset size is written.
            if (have + buffer.size() + bytes.size() > asset.bytes) {
                failure = std::string(OVERSIZED_TEXT);
                return false;
            }
            while (!bytes.empty()) {
                std::size_t room = DOWNLOAD_BUFFER_BYTES - buffer.size();
                std::size_t take = std::min(room, bytes.size());
                buffer.insert(buffer.end(), bytes.data(), bytes.data() + take);
                bytes.remove_prefix(take);
                // Only a full buffer is written here; the rest waits for the flush after get
                // returns.
                if (buffer.size() == DOWNLOAD_BUFFER_BYTES && !flush_buffer()) return false;
            }
            return true;
        };

        auto outcome = model_http::get(request, on_head, on_body);
        // What arrived before a cut or a pause is kept; an oversized chunk never was buffered.
        if (!failure || *failure == PAUSED_TEXT) {
            // The pause reason is set aside so flush_buffer's own failure shows; after a good
            // flush it is restored and returned below.
            std::optional<std::string> paused = failure;
            failure.reset();
            if (!flush_buffer()) return fail(*failure);
            failure = paused;
        }
        // Synced after every attempt; a sync failure counts only when nothing else failed.
        if (::fsync(fd) != 0 && !failure) failure = std::string(INTERRUPTED_TEXT);
        if (failure) return fail(*failure);

        if (have >= asset.bytes) break;
        // An attempt that wrote at least one full buffer resets the retry count, so a download
        // that keeps being cut goes on as long as each attempt makes progress.
        if (have - at_start >= DOWNLOAD_BUFFER_BYTES) {
            retries = 0;
            continue;
        }
        if (auto ok = wait_before_retry(cancel, env.retry_base, retries, env.sleep); !ok) return ok;
    }
    return {};
}

}  // namespace kavri::model_update
