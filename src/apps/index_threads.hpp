// The live application index: the first scan on a thread of its own, kept
// fresh without a file-system watcher (every scan stamps the folders it
// listed; a read that finds a stamp changed starts one background rescan,
// and readers keep the previous list until the new one is stored), and the
// icon worker that draws icons off the window's thread.
//
//   std::shared_ptr<apps::LiveIndex> index = apps::start_app_workers(apps::ScanOptions::from_variables(variables));
//   index->suggest_apps("sla");        // never waits: empty while a scan holds the index
//   index->search_apps("open slack");  // empty, not confident, until the first scan has finished
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "apps/app_index.hpp"
#include "apps/app_record.hpp"
#include "common/channel.hpp"
#include "common/tasks.hpp"

namespace kavri::apps {

inline constexpr std::size_t icon_channel_capacity = 64;
inline constexpr std::size_t max_icon_entries = 400;
inline constexpr int icon_edge = 128;

// A bundle's icon at 128 x 128, straight RGBA; none when it cannot be drawn.
std::optional<IconImage> app_icon_image(const std::filesystem::path& bundle);

struct IconResult {
    std::filesystem::path bundle;
    std::optional<IconImage> image;
};

// The icon worker's body: draws each requested path until the request
// channel closes or the result channel's receiver is gone.
void run_icon_worker(Receiver<std::filesystem::path> requests, Sender<IconResult> results);

class LiveIndex : public AppIndex {
public:
    ~LiveIndex() override;

    // Empty and not confident until the first scan has stored its list: a
    // request never waits for a scan on the window's thread.
    AppMatches search_apps(const std::string& request) override;
    std::vector<AppRecord> suggest_apps(const std::string& text) override;
    bool index_changed() override;
    std::optional<IconImage> icon(const std::filesystem::path& bundle) override;

    // The stored list (empty before the first scan), after comparing the
    // folder stamps: a changed folder starts a rescan unless one runs.
    RecordList index_snapshot();
    bool rescan_running() const { return shared_->rescanning.load(std::memory_order_acquire); }

private:
    friend std::shared_ptr<LiveIndex> start_app_workers(ScanOptions options);

    struct Shared {
        ScanOptions options;
        std::mutex mutex;                  // guards `result`; the first scan holds it throughout
        std::optional<ScanResult> result;  // none until the first scan stored one
        // Set by the first scan after storing its result (release); read
        // without the mutex (acquire) so a submission never waits on it.
        std::atomic<bool> scanned{false};
        // Exchanged on the window's thread to decide who starts a rescan;
        // cleared by the rescan after its swap.
        std::atomic<bool> rescanning{false};
    };
    static void run_initial_scan(std::shared_ptr<Shared> shared, std::promise<void> started);
    static void run_index_rescan(std::shared_ptr<Shared> shared);

    struct Pending {};
    struct Failed {};
    struct Delivered {};
    using IconEntry = std::variant<Pending, Failed, Delivered, IconImage>;

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::chrono::steady_clock::time_point last_validation_ = std::chrono::steady_clock::now();
    RecordList last_seen_;
    bool seen_any_ = false;
    std::map<std::filesystem::path, IconEntry> icons_;
    std::optional<Sender<std::filesystem::path>> icon_requests_;
    std::optional<Receiver<IconResult>> icon_results_;
    std::jthread icon_worker_;
    tasks::Tasks scans_;  // the first scan and rescans; last, so they are joined first
};

// Starts the first scan (returning once it holds the index) and the icon
// worker. A thread that cannot start leaves the index empty or iconless.
std::shared_ptr<LiveIndex> start_app_workers(ScanOptions options);

}  // namespace kavri::apps
