/*
 * Writes the local history files and the helpers that format their entries. Chat-history and
 * shadow records take the Journal's lock and go to the support folder and then to its backups
 * twin, each line appended with a single write. queries.jsonl and ability.log are appended without
 * the lock and without any message on failure. host_label builds the Journal's host label once,
 * from the short host name and an install id read from, or created in, the support folder. The
 * remaining helpers quote strings like a debug print, build slugs and hex, and check the operator
 * marker against a passphrase.
 */
#include "history/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/child_process.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace kavri::history {
namespace fs = std::filesystem;

namespace {

// Cap for the operator marker file; a larger file counts as no marker.
constexpr std::size_t operator_marker_max_bytes = 4096;

// Creates a folder with its parents and makes it private; silent.
void make_private(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Replace rather than add, so a folder that already existed with wider rights ends up
    // owner-only. Errors land in ec and are ignored; a failure shows only when the later open
    // fails.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// Opens a history file for appending: created 0600, never through a link.
UniqueFd open_for_append(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symlink; the 0600 mode only
    // applies when the file is created.
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// One write call per entry (O_APPEND), so appenders without a lock never interleave.
bool write_entry(int fd, std::string_view bytes) { return child::write_all(fd, bytes); }

// Appends a line without a message on failure (queries.jsonl, ability.log).
void append_quietly(const fs::path& path, std::string_view text) {
    UniqueFd fd = open_for_append(path);
    if (!fd) return;
    std::string entry(text);
    entry += '\n';
    // The result is ignored, so a failed write leaves no trace.
    write_entry(fd.get(), entry);
}

// Reads a small file without following a link; nullopt when absent, not a
// regular file, or larger than `cap`.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t cap) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then rejects.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Reading cap + 1 bytes tells an oversized file apart from one of exactly cap bytes: with cap
    // 4096, a 5000-byte file yields 4097 bytes and is rejected.
    std::string bytes = child::read_all(fd.get(), cap + 1);
    if (bytes.size() > cap) return std::nullopt;
    return bytes;
}

std::string option_text(const std::optional<std::string>& value) {
    // Renders like a printed optional: the value a becomes Some("a"), and no value becomes None.
    return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string read_short_host_name() {
    child::SpawnOptions options;
    options.argv = {"/bin/hostname", "-s"};
    options.out = child::Stdio::Pipe;
    options.err = child::Stdio::Null;
    auto process = child::ChildProcess::spawn(options);
    if (!process) return {};
    // Reads up to 4096 bytes before waiting. The exit status is ignored, the text comes back
    // untrimmed, and a failed spawn gives an empty string.
    std::string out = child::read_all(process->stdout_fd().get(), 4096);
    process->wait();
    return out;
}

Journal& process_journal() {
    // Never destroyed, like the Sharing it is tied to.
    static Journal* journal = new Journal(usage::process_sharing());
    return *journal;
}

namespace {

// Appends `text` and a line end to one history file (0600, no link followed).
// A failed write is reported on standard error.
void append_line(const fs::path& path, std::string_view text) {
    UniqueFd fd = open_for_append(path);
    if (!fd) return;
    std::string entry(text);
    entry += '\n';
    // fchmod narrows a file that already existed with wider rights before the line is written.
    if (::fchmod(fd.get(), 0600) != 0 || !write_entry(fd.get(), entry)) {
        std::fprintf(stderr, "Kavri history write failed: %s\n", std::strerror(errno));
    }
}

}  // namespace

void append_history_event(Journal& journal, const fs::path& support_dir, const Json& event,
                          const std::optional<Json>& local_only) {
    // The observer gets the event as given, so the local-only keys and the added host never reach
    // it.
    usage::observe_event_for_sharing(journal.sharing, support_dir, event);
    std::string line;
    try {
        Json copy = event;
        if (copy.is_object()) {
            if (local_only && local_only->is_object()) {
                // Local-only keys overwrite event keys of the same name.
                for (const auto& [key, value] : local_only->items()) copy[key] = value;
            }
            // A host the caller already set is kept. A non-object event skips both merges and is
            // written as it is.
            if (!copy.contains("host")) copy["host"] = host_label(journal, support_dir);
        }
        line = json::compact(copy);
    } catch (const std::exception&) {
        // A JSON error while copying or serialising drops the event silently, and neither file is
        // written.
        return;
    }
    std::lock_guard lock(journal.lock);
    // The folder first, so the main line is not lost when it is missing.
    make_private(support_dir);
    append_line(support_dir / chat_history_file, line);
    make_private(support_dir / backups_folder);
    // The twin gets the same line even when the main write failed.
    append_line(support_dir / backups_folder / chat_history_file, line);
}

void append_shadow_record(Journal& journal, const fs::path& support_dir, const Json& record) {
    std::string line;
    try {
        line = json::compact(record);
    } catch (const std::exception&) {
        return;
    }
    std::lock_guard lock(journal.lock);
    make_private(support_dir);
    append_line(support_dir / shadow_file, line);
    make_private(support_dir / backups_folder);
    append_line(support_dir / backups_folder / shadow_file, line);
}

void append_ability_log(const fs::path& support_dir, std::string_view line) {
    make_private(support_dir);
    append_quietly(support_dir / ability_log_file, line);
}

void record_query(const fs::path& support_dir, std::string_view request, std::string_view raw,
                  const QueryOutcome& outcome, std::uint64_t gen_ms, std::string_view extra, const Clock& clock) {
    Json record = {
        {"command", nullable(outcome.command)},
        {"executed", outcome.executed},
        {"extra", extra},
        {"gen_ms", gen_ms},
        {"n", outcome.n},
        {"nl", request},
        {"raw", raw},
        {"reason", nullable(outcome.reason)},
    };
    // queries.jsonl never creates the folder; the start-up code has made it.
    append_quietly(support_dir / queries_file, json::compact(record));

    // For example, request "hi" with no command, not executed, n 0, no reason and extra "x" at
    // second 100 gives: 100 ASK "hi", then "  CMD None", then "  executed=false n=0 reason=None
    // x".
    std::string entry = timestamp_now(clock) + " ASK " + debug_quoted(request);
    entry += "\n  CMD " + option_text(outcome.command);
    entry += "\n  executed=" + std::string(outcome.executed ? "true" : "false");
    entry += " n=" + std::to_string(outcome.n);
    entry += " reason=" + option_text(outcome.reason);
    entry += " ";
    entry += extra;
    append_ability_log(support_dir, entry);
}

std::string debug_quoted(std::string_view raw) {
    const std::string valid = text::to_valid_utf8(raw);
    const std::string_view s = valid;
    std::string out = "\"";
    for (std::size_t at = 0; at < s.size();) {
        auto [cp, len] = text::decode_at(s, at);
        std::string_view bytes = s.substr(at, len);
        at += len;
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(cp));
            out += escaped;
        } else {
            out += bytes;
        }
    }
    out += '"';
    return out;
}

std::string timestamp_now(const Clock& clock) {
    return std::to_string(std::max<std::int64_t>(0, clock.unix_seconds()));
}

std::string new_request_id(const Clock& clock) {
    // For example, pid 42 at 5 ns gives "42-5"; the pid keeps ids from two processes made at the
    // same instant apart.
    return std::to_string(::getpid()) + "-" + std::to_string(std::max<std::int64_t>(0, clock.unix_nanos()));
}

std::string host_label(Journal& journal, const fs::path& support_dir) {
    // call_once builds the label once per Journal, even with concurrent callers; the support_dir
    // of the first call fixes the install id for all later calls.
    std::call_once(journal.host_once_, [&] {
        std::string name = usage::trim_white_space(text::to_valid_utf8(journal.host_name_()));
        // For example, host "My Mac" with id "0a1b2c3d" gives "My-Mac-0a1b2c3d"; a name that slugs
        // to nothing gives "unknown-mac-" plus the id.
        journal.host_label_ = slug(name, "unknown-mac") + "-" + install_id(support_dir);
    });
    return journal.host_label_;
}

std::string install_id(const fs::path& support_dir) {
    const fs::path path = support_dir / install_id_file;
    if (auto stored = read_small_file(path, 4096)) {
        // A stored id that slugs to nothing counts as absent, and a new id is made.
        std::string id = slug(usage::trim_white_space(text::to_valid_utf8(*stored)), "");
        if (!id.empty()) return id;
    }
    // Four zero bytes when /dev/urandom cannot be read.
    std::string bytes(4, '\0');
    if (UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC)); fd) {
        std::string got = child::read_all(fd.get(), 4);
        if (got.size() == 4) bytes = std::move(got);
    }
    std::string id;
    // Four bytes give eight lowercase hex characters.
    push_hex_bytes(bytes, id);
    make_private(support_dir);
    (void)atomic_file::write_atomically(path, id);
    return id;
}

std::string slug(std::string_view s, std::string_view fallback) {
    std::string out;
    for (std::size_t at = 0; at < s.size();) {
        auto [cp, len] = text::decode_at(s, at);
        at += len;
        // Only ASCII letters, digits, '-', '.' and '_' survive; every other character, multi-byte
        // ones included, becomes a single '-'.
        bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' ||
                    cp == '.' || cp == '_';
        out += keep ? static_cast<char>(cp) : '-';
    }
    // Leading and trailing dashes and dots are trimmed: "..a b." gives "a-b", and "..." gives the
    // fallback.
    std::size_t start = out.find_first_not_of("-.");
    if (start == std::string::npos) return std::string(fallback);
    std::size_t end = out.find_last_not_of("-.");
    return out.substr(start, end - start + 1);
}

void push_hex_bytes(std::string_view bytes, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char byte : bytes) {
        // High nibble first, so byte 0xa5 gives "a5".
        out += hex[byte >> 4];
        out += hex[byte & 0x0f];
    }
}

bool operator_full_history_enabled(const fs::path& support_dir, std::string_view passphrase) {
    const std::string expected = usage::trim_white_space(passphrase);
    if (expected.empty()) return false;
    auto content = read_small_file(support_dir / operator_marker_file, operator_marker_max_bytes);
    if (!content || !text::is_valid_utf8(*content)) return false;
    std::string_view first(*content);
    // Only the first line counts. A trailing CR is dropped and the line is trimmed before
    // comparing, so "  secret \r\nmore" matches the passphrase "secret".
    first = first.substr(0, first.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    return usage::trim_white_space(first) == expected;
}

}  // namespace kavri::history
