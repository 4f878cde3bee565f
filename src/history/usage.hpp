// Optional usage sharing: the user's sharing choice, the allow-listed copies
// of a tracked file request's events, the queue of envelopes in
// optional-usage/ and the uploader thread that posts them to the service.
//
// One `Sharing` per process (the App's is `process_sharing()`) holds the
// sharing lock and the state it guards. Lock order: the sharing lock comes
// first; the history lock (history.hpp) may be taken while it is held, never
// the other way round.
//
//   auto& sharing = usage::process_sharing();
//   usage::start_usage_uploader(sharing, support, device_id, model_digest);
//   usage::begin_shared_request(sharing, support, request_id);
//   // history::append_history_event(...) runs observe_event_for_sharing
//   auto preview = usage::report_preview(sharing);
//   if (preview) auto queued = usage::queue_report(sharing, *preview);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace kavri::usage {

enum class DiagnosticsChoice { Share, Local, Unset };

inline constexpr std::string_view app_version = "1.18.2";
inline constexpr std::string_view choice_file = "diagnostics-choice-v1";
inline constexpr std::string_view purge_marker_file = "diagnostics-purge-pending";
inline constexpr std::string_view queue_folder = "optional-usage";
inline constexpr std::string_view legacy_queue_folder = "free-usage";
inline constexpr std::size_t max_envelope_bytes = 200'000;
inline constexpr std::size_t max_buffered_events = 128;
inline constexpr std::size_t max_buffered_bytes = 1'000'000;

// The texts queue_report fails with; the report dialog shows them as they are.
inline constexpr std::string_view no_search_to_report = "No search to report";
inline constexpr std::string_view search_changed = "The search changed. Review the report again.";
inline constexpr std::string_view could_not_queue_report = "Could not queue the report";
inline constexpr std::string_view retry_privacy_action = "Retry the failed privacy action before sharing";
inline constexpr std::string_view report_too_large = "Report is too large";

struct SharingState {
    std::filesystem::path support_dir;
    std::string device_id;
    std::string model_digest;                    // SHA-256 of the active model's weights, hex
    std::vector<Json> buffered_events;           // allow-listed copies, oldest first
    std::size_t buffered_bytes = 0;              // compact length of the buffered events
    std::optional<std::string> tracked_request;  // RequestId of the tracked file request
    bool sharing_on = false;
    bool privacy_action_failed = false;  // a deletion or "local" choice did not complete
};

// How the uploader runs. The defaults are the program's; tests shorten them.
struct UploadSettings {
    std::chrono::milliseconds interval{5000};
    // Bounded, so a silent service cannot hold a queued file for ever.
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds transfer_timeout{30'000};
    std::chrono::seconds max_age{604'800};
    const Clock* clock = &system_clock();
    std::optional<std::string> api_base{};  // KAVRI_API_BASE's value; none: the build's own service
};

// The sharing lock, the state it guards and the uploader thread.
class Sharing {
public:
    Sharing() = default;
    // Stops and joins the uploader thread when one runs.
    ~Sharing();
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;

    std::mutex lock;                     // the sharing lock: state, every queue write, each uploaded file
    std::optional<SharingState> state;   // guarded by `lock`; made by start_usage_uploader

    // True when `state` exists and belongs to `support_dir`. Hold `lock`.
    bool owns(const std::filesystem::path& support_dir) const;

private:
    friend void start_usage_uploader(Sharing&, const std::filesystem::path&, std::string, std::string,
                                     UploadSettings);
    std::atomic<bool> started_{false};
    std::jthread uploader_;
};

// The process's one Sharing; never destroyed, so its thread lives as long as
// the process does.
Sharing& process_sharing();

// Same folder, compared component by component ("a//b/" equals "a/b").
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes free-usage/, creates the state and starts the uploader thread.
// A second call changes nothing. A thread that cannot start ends the program.
void start_usage_uploader(Sharing& sharing, const std::filesystem::path& support_dir, std::string device_id,
                          std::string model_digest, UploadSettings settings = {});

void begin_shared_request(Sharing& sharing, const std::filesystem::path& support_dir, std::string_view request_id);
void end_shared_request(Sharing& sharing, const std::filesystem::path& support_dir);
void set_shared_model_digest(Sharing& sharing, std::string digest);

// Called for every history event before it is written.
void observe_event_for_sharing(Sharing& sharing, const std::filesystem::path& support_dir, const Json& event);

// Text with surrounding Unicode white space removed.
std::string trim_white_space(std::string_view text);

DiagnosticsChoice read_diagnostics_choice(const std::filesystem::path& support_dir);
Status set_diagnostics_choice(Sharing& sharing, const std::filesystem::path& support_dir, bool share);

// Removes every queued envelope behind the purge marker. Hold the sharing lock.
Status purge_shared_reports(const std::filesystem::path& support_dir);

// Queues one envelope into optional-usage/. Hold the sharing lock.
Status queue_usage(const SharingState& state, const Json& event, std::string_view mode);

std::optional<std::string> report_preview(Sharing& sharing);
Status queue_report(Sharing& sharing, std::string_view reviewed);

// ---- uploader ----

// KAVRI_API_BASE's value (or the build's own base when unset or blank),
// trimmed, with every trailing "/" removed.
std::string service_base_url(const std::optional<std::string>& api_base);
// The same rule over given values, for tests and for service_base_url.
std::string service_base_url(const char* environment_value, std::string_view built_in);

// base + "/api/kavri/usage", refused unless https, or http to a loopback
// address (127.0.0.0/8 or [::1]).
Result<std::string> upload_url(std::string_view base);

struct PassReport {
    std::size_t sent = 0;     // posted and answered with a status that removes the file
    std::size_t removed = 0;  // removed without sending (old, unreadable, choice no longer Share)
    bool ended_early = false; // a failure, an unexpected status, or a privacy action pending
};

// One pass over optional-usage/. Each file is checked under the sharing lock,
// posted with the lock released, and removed under the lock only when it is
// still the same file and no purge is under way.
PassReport upload_pass(Sharing& sharing, const std::filesystem::path& support_dir, const UploadSettings& settings,
                       std::stop_token stop = {});

// The uploader thread's body: a pass every `interval` until stopped.
void upload_reports(Sharing& sharing, const std::filesystem::path& support_dir, const UploadSettings& settings,
                    std::stop_token stop);

}  // namespace kavri::usage
