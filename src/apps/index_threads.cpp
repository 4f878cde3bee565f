/*
 * Runs the live application index on background threads. A first scan holds the shared mutex until
 * it has stored its result, a rescan starts when a watched folder's modification stamp changes,
 * and one icon worker is fed through bounded channels. Window-side calls read the shared record
 * list under the mutex, while suggest_apps and index_changed only try the lock, so they never wait
 * on a scan. A rescan swaps in a new shared list, and the previous one stays alive for any caller
 * still holding it. Icons move through a per-bundle map from pending to loaded, failed or
 * delivered.
 */
#include "apps/index_threads.hpp"

#include <future>
#include <system_error>

#include "apps/app_ranking.hpp"
#include "platform/app_bridge.hpp"

namespace fs = std::filesystem;

namespace kavri::apps {

namespace {

bool stamps_differ(const std::vector<FolderStamp>& stamps) {
    for (const FolderStamp& s : stamps) {
        // Any stamp that differs, earlier or later, counts as a change.
        if (folder_modified(s.path) != s.modified) return true;
    }
    return false;
}

}  // namespace

std::optional<IconImage> app_icon_image(const fs::path& bundle) {
    const std::string path = bundle.native();
    // A path with an embedded NUL would be cut short by c_str, so it is refused.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(icon_edge) * icon_edge * 4, 0);
    // The bridge must report 1; any other result means no icon.
    if (kavri_app_icon(path.c_str(), icon_edge, buffer.data(), buffer.size()) != 1) return std::nullopt;
    // The window blends straight alpha.
    for (std::size_t i = 0; i < buffer.size(); i += 4) {
        const unsigned a = buffer[i + 3];
        // Fully transparent pixels are skipped to avoid dividing by zero, and fully opaque ones
        // need no change.
        if (a == 0 || a == 255) continue;
        // Divides each colour by alpha with rounding, capped at 255: colour 64 at alpha 128 gives
        // (16320 + 64) / 128 = 128.
        for (std::size_t c = 0; c < 3; ++c) buffer[i + c] = static_cast<std::uint8_t>(std::min(255u, (buffer[i + c] * 255u + a / 2) / a));
    }
    return IconImage{icon_edge, icon_edge, std::move(buffer)};
}

void run_icon_worker(Receiver<fs::path> requests, Sender<IconResult> results) {
    for (;;) {
        std::expected<fs::path, RecvError> request = requests.recv();
        // The loop ends when the request channel closes, or when a send fails because the result
        // side is gone.
        if (!request) return;
        IconResult result{*request, app_icon_image(*request)};
        if (!results.send(std::move(result))) return;
    }
}

void LiveIndex::run_initial_scan(std::shared_ptr<Shared> shared, std::promise<void> started) {
    // The lock is taken before set_value, so start_app_workers returns only once the scan holds
    // the mutex. Anything that locks it afterwards waits for the first result, and scanned is set
    // while the lock is still held.
    std::unique_lock lock(shared->mutex);
    started.set_value();
    ScanResult result = scan_applications(shared->options);
    shared->result = std::move(result);
    shared->scanned.store(true, std::memory_order_release);
}

void LiveIndex::run_index_rescan(std::shared_ptr<Shared> shared) {
    // The rescan runs without the lock and only swaps its result in under it, so readers keep the
    // old list meanwhile. Clearing rescanning after the swap lets a later stale check start
    // another rescan.
    ScanResult result = scan_applications(shared->options);
    {
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
    }
    shared->rescanning.store(false, std::memory_order_release);
}

std::shared_ptr<LiveIndex> start_app_workers(ScanOptions options) {
    std::shared_ptr<LiveIndex> index(new LiveIndex());
    index->shared_->options = std::move(options);
    std::promise<void> started;
    std::future<void> holds_lock = started.get_future();
    // No first scan: the index stays empty and the program goes on.
    if (index->scans_.start("application scan", [shared = index->shared_, started = std::move(started)](
                                                    std::stop_token) mutable {
            LiveIndex::run_initial_scan(std::move(shared), std::move(started));
        })) {
        // Waits only until the scan thread holds the mutex, not for the scan itself.
        holds_lock.wait();
    }
    auto [request_tx, request_rx] = make_channel<fs::path>(icon_channel_capacity);
    auto [result_tx, result_rx] = make_channel<IconResult>(icon_channel_capacity);
    try {
        // If the thread cannot start, the channel ends stay unset, so icon() neither queues loads
        // nor drains results.
        index->icon_worker_ = std::jthread(run_icon_worker, std::move(request_rx), std::move(result_tx));
        index->icon_requests_ = std::move(request_tx);
        index->icon_results_ = std::move(result_rx);
    } catch (const std::system_error&) {
        // No icon worker: rows are drawn without icons.
    }
    // index_changed measures its revalidation interval from here.
    index->last_validation_ = std::chrono::steady_clock::now();
    return index;
}

LiveIndex::~LiveIndex() {
    // Closing both ends the worker's wait, then it is joined.
    icon_requests_.reset();
    icon_results_.reset();
}

RecordList LiveIndex::index_snapshot() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->result) return std::make_shared<const std::vector<AppRecord>>();
    // The exchange lets only one caller start a rescan while one is in flight; the stamp check
    // queries the filesystem while the mutex is held.
    if (stamps_differ(shared_->result->stamps) && !shared_->rescanning.exchange(true, std::memory_order_acq_rel)) {
        if (!scans_.start("application rescan", [shared = shared_](std::stop_token) { run_index_rescan(shared); })) {
            shared_->rescanning.store(false, std::memory_order_release);  // the stored list stays
        }
    }
    // Returns the current list even when a rescan has just started.
    return shared_->result->records;
}

AppMatches LiveIndex::search_apps(const std::string& request) {
    // Before the first scan completes, search returns nothing instead of waiting on the mutex.
    if (!shared_->scanned.load(std::memory_order_acquire)) return {};
    const RecordList records = index_snapshot();
    return search_records(*records, request);
}

std::vector<AppRecord> LiveIndex::suggest_apps(const std::string& text) {
    RecordList records;
    {
        // Only tries the lock: during the first scan or a rescan swap, suggestions are simply
        // empty.
        std::unique_lock lock(shared_->mutex, std::try_to_lock);
        if (!lock || !shared_->result) return {};
        records = shared_->result->records;
    }
    return suggest_records(*records, text);
}

bool LiveIndex::index_changed() {
    RecordList current;
    {
        std::unique_lock lock(shared_->mutex, std::try_to_lock);
        if (!lock || !shared_->result) return false;
        current = shared_->result->records;
    }
    const auto now = std::chrono::steady_clock::now();
    // Revalidation runs only when more than one whole second has passed, which with the truncating
    // cast means at least two seconds apart.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - last_validation_).count() > 1) {
        last_validation_ = now;
        (void)index_snapshot();
    }
    // Compares list pointers, not contents, and the first successful call always reports a change.
    // A rescan started by the validation above shows up only on a later call, because current was
    // read before it.
    const bool changed = !seen_any_ || current != last_seen_;
    seen_any_ = true;
    last_seen_ = std::move(current);
    return changed;
}

std::optional<IconImage> LiveIndex::icon(const fs::path& bundle) {
    if (icon_results_) {
        // Finished loads are drained first; a missing image is recorded as failed, so it is not
        // requested again.
        while (std::expected<IconResult, RecvError> r = icon_results_->try_recv()) {
            icons_[r->bundle] = r->image ? IconEntry(std::move(*r->image)) : IconEntry(Failed{});
        }
    }
    if (auto it = icons_.find(bundle); it != icons_.end()) {
        if (IconImage* image = std::get_if<IconImage>(&it->second)) {
            // The window keeps the texture made from it; one copy is enough.
            IconImage out = std::move(*image);
            // Delivered, like Failed and Pending, yields nothing on later calls.
            it->second = Delivered{};
            return out;
        }
        return std::nullopt;
    }
    // A full channel or the entry cap leaves nothing recorded. A full channel is retried on a
    // later call, but once the cap is reached, new bundles are never queued.
    if (icons_.size() < max_icon_entries && icon_requests_ && icon_requests_->try_send(bundle)) {
        icons_.emplace(bundle, Pending{});
    }
    return std::nullopt;
}

}  // namespace kavri::apps
