/*
 * Keeps the per-process sharing state and turns a tracked request's events into queued envelopes
 * under optional-usage/. start_usage_uploader creates the state and the uploader thread;
 * begin_shared_request, observe_event_for_sharing and end_shared_request then fill and clear the
 * buffer of allow-listed events for one request, and queue_usage writes each envelope as a
 * digest-named file. Every entry point takes the sharing lock before touching the state or the
 * queue. A purge marker is written before each purge and removed only after it succeeds, so an
 * interrupted purge is finished by the next queue_usage or sharing choice, and the uploader stops
 * while it exists.
 */
#include "history/usage.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/text.hpp"

namespace kavri::usage {
namespace fs = std::filesystem;

namespace {

// Defined further down, beside the steps that use them.
std::vector<Json> map_report_items(const SharingState& state);

// Keys of an event that may leave the machine.
constexpr std::array<std::string_view, 19> allowed_keys = {
    "event",     "id",          "ts",        "text",       "command",         "raw_model", "sent",
    "retry_of",  "gen_ms",      "command_ready_ms",        "submit_to_result_ms",         "elapsed_ms",
    "n",         "search_ms",   "extraction_ms",           "ranking_ms",      "executed",  "complete",
    "limited",
};

std::unexpected<Slug> system_error(const std::error_code& ec) { return fail(ec.message()); }

// Uses lstat, so a dangling link still counts as present.
bool exists_no_follow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes a folder and what it holds; a link in its place is removed itself.
Status remove_tree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return system_error(ec);
    return {};
}

std::string sha256_hex(std::string_view bytes) {
    // The static's initializer runs sodium_init once, on the first call; its result is not
    // checked.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Two lowercase hex digits per digest byte, high nibble first: byte 0x3f gives "3f", 64
    // characters in all.
    for (unsigned char byte : digest) {
        out += hex[byte >> 4];
        out += hex[byte & 0x0f];
    }
    return out;
}

std::optional<std::string> preview_of(const SharingState& state) {
    // An empty buffer gives no preview, so queue_report on a request with no events fails with
    // search_changed.
    if (state.buffered_events.empty()) return std::nullopt;
    Json items = Json::array();
    for (auto& item : map_report_items(state)) items.push_back(std::move(item));
    try {
        // Indented by two spaces, with invalid UTF-8 replaced rather than thrown; any other dump
        // exception yields no preview. queue_report compares this text byte for byte with the
        // reviewed one, so a new event or model digest since the review changes it.
        return items.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Sharing::~Sharing() {
    // Stop is requested before the join, so the uploader's sleep and any post in progress end
    // early.
    if (uploader_.joinable()) {
        uploader_.request_stop();
        uploader_.join();
    }
}

bool Sharing::owns(const fs::path& support_dir) const {
    // Callers hold lock; the check keeps a call made for another support folder from touching this
    // state.
    return state && same_folder(state->support_dir, support_dir);
}

// Heap-allocated and never deleted, so ~Sharing never runs and the uploader lambda's reference to
// it stays valid until exit.
Sharing& process_sharing() {
    // Never destroyed: the uploader thread runs until the process ends.
    static Sharing* sharing = new Sharing;
    return *sharing;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    // Empty components from doubled or trailing slashes and "." components are dropped; ".." is
    // kept, so "a/../b" and "b" differ.
    auto components = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& component : p) {
            if (!component.empty() && component != ".") out.push_back(component.string());
        }
        return out;
    };
    // An absolute and a relative path never match, even when they name the same folder.
    return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

std::string trim_white_space(std::string_view s) { return std::string(text::trim_white_space(s)); }

void start_usage_uploader(Sharing& sharing, const fs::path& support_dir, std::string device_id,
                          std::string model_digest, UploadSettings settings) {
    // exchange lets only the first caller proceed, even when two call at once.
    if (sharing.started_.exchange(true)) return;
    std::error_code ec;
    // Errors are ignored; a folder that cannot be removed stays.
    fs::remove_all(support_dir / legacy_queue_folder, ec);
    {
        // The state is built under the lock before the thread starts, so the thread's first pass
        // can see it.
        std::lock_guard lock(sharing.lock);
        sharing.state.emplace();
        sharing.state->support_dir = support_dir;
        sharing.state->device_id = std::move(device_id);
        sharing.state->model_digest = std::move(model_digest);
    }
    try {
        // The lambda copies support_dir and settings but holds sharing by reference.
        sharing.uploader_ = std::jthread([&sharing, support_dir, settings](std::stop_token stop) {
            upload_reports(sharing, support_dir, settings, stop);
        });
    } catch (const std::exception&) {
        // std::jthread throws when no thread can be made; the program then stops.
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

void begin_shared_request(Sharing& sharing, const fs::path& support_dir, std::string_view request_id) {
    std::lock_guard lock(sharing.lock);
    if (!sharing.owns(support_dir)) return;
    SharingState& state = *sharing.state;
    // A new request replaces any earlier one and drops its buffered events.
    state.tracked_request = std::string(request_id);
    state.buffered_events.clear();
    state.buffered_bytes = 0;
    // The choice is read once here and again for each event, so both reads must say Share for an
    // event to be queued automatically.
    state.sharing_on = read_diagnostics_choice(support_dir) == DiagnosticsChoice::Share;
}

void end_shared_request(Sharing& sharing, const fs::path& support_dir) {
    std::lock_guard lock(sharing.lock);
    if (!sharing.owns(support_dir)) return;
    SharingState& state = *sharing.state;
    // Clearing sharing_on ends automatic queuing until the next begin_shared_request.
    state.tracked_request.reset();
    state.buffered_events.clear();
    state.buffered_bytes = 0;
    state.sharing_on = false;
}

void set_shared_model_digest(Sharing& sharing, std::string digest) {
    std::lock_guard lock(sharing.lock);
    // Only envelopes built after this carry the new digest; files already queued keep the old one.
    if (sharing.state) sharing.state->model_digest = std::move(digest);
}

namespace {

// The allow-listed copy of one event.
Json allow_listed(const Json& event) {
    Json copy = Json::object();
    // A non-object event gives an empty object.
    if (!event.is_object()) return copy;
    for (std::string_view key : allowed_keys) {
        auto it = event.find(std::string(key));
        if (it == event.end()) continue;
        // Null values are dropped except raw_model, so {"raw_model": null, "n": null} becomes
        // {"raw_model": null}.
        if (it->is_null() && key != "raw_model") continue;
        copy[std::string(key)] = *it;
    }
    return copy;
}

}  // namespace

void observe_event_for_sharing(Sharing& sharing, const fs::path& support_dir, const Json& event) {
    std::lock_guard lock(sharing.lock);
    if (!sharing.owns(support_dir)) return;
    SharingState& state = *sharing.state;
    // The event is ignored when no request is tracked, or when its id is missing, not a string, or
    // another request's.
    if (!state.tracked_request || !event.is_object()) return;
    auto id = event.find("id");
    if (id == event.end() || !id->is_string() || id->get_ref<const std::string&>() != *state.tracked_request) return;

    Json copy = allow_listed(event);
    // Measured in compact JSON, the form queue_usage writes.
    std::size_t size = json::compact(copy).size();
    // An event that would pass 128 events or 1,000,000 bytes is left out of the buffer, but a
    // later smaller one may still fit; automatic queuing below happens either way.
    if (state.buffered_events.size() < max_buffered_events && state.buffered_bytes + size <= max_buffered_bytes) {
        state.buffered_events.push_back(copy);
        state.buffered_bytes += size;
    }
    if (state.sharing_on && read_diagnostics_choice(support_dir) == DiagnosticsChoice::Share) {
        if (auto queued = queue_usage(state, copy, "automatic"); !queued) {
            // A failed write is only reported on stderr; the caller gets no error.
            std::fprintf(stderr, "Kavri optional diagnostics write failed: %s\n", queued.error().c_str());
        }
    }
}

DiagnosticsChoice read_diagnostics_choice(const fs::path& support_dir) {
    const fs::path path = support_dir / choice_file;
    // A missing file, or a link in its place, reads as Unset.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return DiagnosticsChoice::Unset;
    // Eight bytes hold either choice word with room to spare; reading stops once the buffer is
    // full.
    char buffer[8];
    std::size_t used = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer + used, sizeof buffer - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return DiagnosticsChoice::Unset;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used == sizeof buffer) break;  // longer than any choice
    }
    std::string_view content(buffer, used);
    // Only an exact match counts: "share\n" has six bytes and reads as Unset.
    if (content == "share") return DiagnosticsChoice::Share;
    if (content == "local") return DiagnosticsChoice::Local;
    return DiagnosticsChoice::Unset;
}

namespace {

// Atomic write through the "pending" sibling, mode 0600.
Status write_usage_file(const fs::path& target, std::string_view bytes) {
    return atomic_file::write_atomically(target, bytes);
}

}  // namespace

Status purge_shared_reports(const fs::path& support_dir) {
    // The marker goes first, so if a removal fails or the process stops, it stays and queue_usage,
    // set_diagnostics_choice and the uploader all see a purge still owed.
    if (auto ok = write_usage_file(support_dir / purge_marker_file, "blocked"); !ok) return ok;
    if (auto ok = remove_tree(support_dir / queue_folder); !ok) return ok;
    if (auto ok = remove_tree(support_dir / legacy_queue_folder); !ok) return ok;
    std::error_code ec;
    // Removed only after both folders are gone.
    fs::remove(support_dir / purge_marker_file, ec);
    if (ec) return system_error(ec);
    return {};
}

Status set_diagnostics_choice(Sharing& sharing, const fs::path& support_dir, bool share) {
    std::lock_guard lock(sharing.lock);
    SharingState* state = sharing.owns(support_dir) ? &*sharing.state : nullptr;
    const fs::path choice = support_dir / choice_file;
    if (share) {
        // A purge left unfinished by an earlier failure is completed before sharing resumes, so
        // the old queue is removed rather than sent.
        if (exists_no_follow(support_dir / purge_marker_file)) {
            if (auto ok = purge_shared_reports(support_dir); !ok) return ok;
        }
        if (auto ok = write_usage_file(choice, "share"); !ok) return ok;
        // Clears the flag a failed deletion or local choice left set.
        if (state) state->privacy_action_failed = false;
        return {};
    }
    // privacy_action_failed stays true unless every step below succeeds, so queue_usage keeps
    // refusing after any failure.
    if (state) {
        state->sharing_on = false;
        state->privacy_action_failed = true;
    }
    if (auto ok = write_usage_file(support_dir / purge_marker_file, "blocked"); !ok) return ok;
    // Writing "local" before the purge records the choice even when the purge then fails.
    if (auto ok = write_usage_file(choice, "local"); !ok) return ok;
    if (auto ok = purge_shared_reports(support_dir); !ok) return ok;
    if (auto ok = write_usage_file(choice, "local"); !ok) return ok;
    if (state) state->privacy_action_failed = false;
    return {};
}

namespace {

Json build_usage_envelope(const SharingState& state, const Json& event, std::string_view mode) {
    // The event sits under "event" beside the device id and model digest current at the time of
    // the call.
    return Json{
        {"app_version", app_version},     {"consent", "optional-v1"}, {"device_id", state.device_id},
        {"event", event},                 {"mode", mode},             {"model_sha256", state.model_digest},
        {"request", 1},                   {"v", 2},
    };
}

}  // namespace

Status queue_usage(const SharingState& state, const Json& event, std::string_view mode) {
    // Refuses while a deletion or local choice is unfinished; the caller gets
    // retry_privacy_action.
    if (state.privacy_action_failed) return fail(retry_privacy_action);
    const fs::path& support = state.support_dir;
    // A leftover marker means an earlier purge did not finish; it is completed before anything new
    // is queued.
    if (exists_no_follow(support / purge_marker_file)) {
        if (auto ok = purge_shared_reports(support); !ok) return ok;
    }
    const std::string bytes = json::compact(build_usage_envelope(state, event, mode));
    // Measured on the whole compact envelope: one of 200,001 bytes fails with report_too_large.
    if (bytes.size() > max_envelope_bytes) return fail(report_too_large);

    // The support folder is made owner-only only when this call created it; an existing folder
    // keeps its permissions.
    std::error_code ec;
    // A folder made here is private, as the history writers make it.
    if (fs::create_directories(support, ec)) fs::permissions(support, fs::perms::owner_all, ec);
    if (ec) return system_error(ec);
    auto folder = atomic_file::make_private_folder(support / queue_folder);
    if (!folder) return fail(folder.error());
    // The name is the SHA-256 of the bytes, so queuing identical bytes twice rewrites one file
    // instead of adding a second.
    return write_usage_file(support / queue_folder / (sha256_hex(bytes) + ".json"), bytes);
}

namespace {

std::vector<Json> map_report_items(const SharingState& state) {
    std::vector<Json> items;
    items.reserve(state.buffered_events.size());
    // Each buffered event gets a "report" envelope with the current device id and model digest.
    for (const Json& event : state.buffered_events) items.push_back(build_usage_envelope(state, event, "report"));
    return items;
}

}  // namespace

std::optional<std::string> report_preview(Sharing& sharing) {
    std::lock_guard lock(sharing.lock);
    // No preview before start_usage_uploader has made the state.
    if (!sharing.state) return std::nullopt;
    return preview_of(*sharing.state);
}

Status queue_report(Sharing& sharing, std::string_view reviewed) {
    std::lock_guard lock(sharing.lock);
    if (!sharing.state) return fail(no_search_to_report);
    const SharingState& state = *sharing.state;
    auto preview = preview_of(state);
    // The reviewed text must equal a preview built now under the lock; any event added or digest
    // changed since the review fails.
    if (!preview || *preview != reviewed) return fail(search_changed);
    for (const Json& item : state.buffered_events) {
        // Envelopes queued before a failing one stay queued.
        if (!queue_usage(state, item, "report")) return fail(could_not_queue_report);
    }
    return {};
}

}  // namespace kavri::usage
