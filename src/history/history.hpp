// Local history: the four files every request leaves in the app-support
// folder (chat_history.jsonl, shadow.jsonl, queries.jsonl, ability.log), their
// backups/ twins, the start-up backup and the user's "Delete local history".
// The writers never fail towards their caller. Every file is created 0600 and
// opened without following a link.
//
// One `Journal` per process (the App's is `process_journal()`) holds the
// history lock and the host label. Lock order: the sharing lock (usage.hpp)
// first, then the history lock; a history write runs the sharing observer
// before it takes the history lock.
//
//   auto& journal = history::process_journal();
//   Json ev = {{"event", "user_query"}, {"id", id}, {"ts", history::timestamp_now(clock)}, {"text", t}};
//   history::append_history_event(journal, support, ev);
//   history::append_ability_log(support, history::timestamp_now(clock) + " boot");
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/tasks.hpp"
#include "history/usage.hpp"

namespace kavri::history {

inline constexpr std::string_view chat_history_file = "chat_history.jsonl";
inline constexpr std::string_view shadow_file = "shadow.jsonl";
inline constexpr std::string_view queries_file = "queries.jsonl";
inline constexpr std::string_view ability_log_file = "ability.log";
inline constexpr std::string_view backups_folder = "backups";
inline constexpr std::string_view install_id_file = "install-id";
inline constexpr std::string_view operator_marker_file = "operator-full-history";
// The setting that holds the operator marker's passphrase; unset means off.
inline constexpr const char* operator_passphrase_variable = "KAVRI_OPERATOR_PASSPHRASE";

// What `hostname -s` prints; replaced in tests.
using HostNameSource = std::function<std::string()>;
std::string read_short_host_name();

// The history lock and the once-made host label, tied to one Sharing.
class Journal {
public:
    explicit Journal(usage::Sharing& sharing, HostNameSource host_name = read_short_host_name)
        : sharing(sharing), host_name_(std::move(host_name)) {}
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    usage::Sharing& sharing;
    std::mutex lock;  // the history lock: both .jsonl files, their twins, the start-up copy

private:
    friend std::string host_label(Journal&, const std::filesystem::path&);
    HostNameSource host_name_;
    std::once_flag host_once_;
    std::string host_label_;
};

// The process's Journal over process_sharing(); never destroyed.
Journal& process_journal();

// ---- records ----

// Appends one event (plus its local-only keys) to chat_history.jsonl and its
// twin, after the sharing observer saw the event without those keys.
void append_history_event(Journal& journal, const std::filesystem::path& support_dir, const Json& event,
                          const std::optional<Json>& local_only = std::nullopt);
void append_shadow_record(Journal& journal, const std::filesystem::path& support_dir, const Json& record);

// Appends one entry to ability.log, creating the folder (0700). Silent.
void append_ability_log(const std::filesystem::path& support_dir, std::string_view line);

struct QueryOutcome {
    std::optional<std::string> command{};  // the command that ran, if any
    std::optional<std::string> reason{};   // why there were no results, if known
    bool executed = false;
    std::uint64_t n = 0;
};

// One queries.jsonl line and the three-line ASK entry of ability.log.
void record_query(const std::filesystem::path& support_dir, std::string_view request, std::string_view raw,
                  const QueryOutcome& outcome, std::uint64_t gen_ms, std::string_view extra,
                  const Clock& clock = system_clock());

// A string as a debug print shows it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

// Unix seconds as decimal text; "0" before 1970.
std::string timestamp_now(const Clock& clock = system_clock());
// "<pid>-<nanoseconds since 1970>".
std::string new_request_id(const Clock& clock = system_clock());

// "<slugged short host name>-<install id>", made once per Journal.
std::string host_label(Journal& journal, const std::filesystem::path& support_dir);
std::string install_id(const std::filesystem::path& support_dir);
std::string slug(std::string_view text, std::string_view fallback);
void push_hex_bytes(std::string_view bytes, std::string& out);

// True when operator-full-history (not a link, a regular file of at most 4096
// bytes, UTF-8) has a first line equal to the passphrase. An empty
// passphrase never matches.
bool operator_full_history_enabled(const std::filesystem::path& support_dir, std::string_view passphrase);

// ---- backup and deletion ----

// Copies the four files over their backups/ copies under the history lock,
// keeping a twin that is longer than its (truncated) main file.
void backup_history(Journal& journal, const std::filesystem::path& support_dir);

// Runs backup_history on a thread of `tasks`, which joins it. The journal
// must outlive the holder (process_journal() does).
void run_history_backup(tasks::Tasks& tasks, Journal& journal, const std::filesystem::path& support_dir);

// Purges queued reports, then removes the four files and their twins, with
// the sharing lock and then the history lock held throughout.
Status delete_history(Journal& journal, const std::filesystem::path& support_dir);

}  // namespace kavri::history
