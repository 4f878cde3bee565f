/*
 * Reads and writes the state files of the models folder through POSIX calls, and maps most
 * unexpected file-system errors to the interruption text. read_small_file is the bounded reader
 * behind active.json, the retry record, its build file and each stored manifest. Every write goes
 * through atomic_file via write_file_atomically. load_active_manifest chains read_active_record,
 * an id check and read_manifest_file, and then cross-checks the manifest against the record. The
 * retry state is written as two separate files, which automatic_retry_due reads together.
 */
#include "model/models_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "model/setup_status.hpp"

namespace kavri::model_update {
namespace {

namespace fs = std::filesystem;

// Every unexpected failure goes through here, so callers see one text.
std::unexpected<Slug> interrupted() { return fail(INTERRUPTED_TEXT); }


// Surrounding C white space and a single leading '+' are dropped, and then only decimal digits are
// accepted. For example, " +42\n" gives 42, while "4 2", "-1", "+" and "" give nullopt.
std::optional<std::uint64_t> parse_build(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The test is exact: n * 10 + digit fits in 64 bits exactly when n is at most (UINT64_MAX
        // - digit) / 10.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

fs::path models_dir(const fs::path& app_support) { return app_support / "models"; }

// The creation error is checked only after lstat. This way an existing link, or a file in the
// folder's place, yields the unsafe-folder text rather than an interruption. Because lstat does
// not follow links, a link to a real folder is refused too.
Status ensure_private_dir(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return interrupted();
    if (!S_ISDIR(st.st_mode)) return fail(UNSAFE_DIR_TEXT);
    if (ec) return interrupted();
    // Opened without following a link, so a swap after the check changes nothing.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // With O_NOFOLLOW, a link in place of the folder fails with ELOOP, and a non-folder fails with
    // ENOTDIR. Both are reported as unsafe, and any other error as an interruption.
    if (!fd) return errno == ELOOP || errno == ENOTDIR ? fail(UNSAFE_DIR_TEXT) : interrupted();
    // The mode is set through the opened descriptor, so it reaches the folder that was checked.
    if (::fchmod(fd.get(), 0700) != 0) return interrupted();
    return {};
}

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
    if (!atomic_file::write_atomically(target, bytes)) return interrupted();
    return {};
}

// An absent file gives an empty Record, meaning no active model and a highest of 0. Any unknown
// key or wrong type rejects the whole file. "previous" may be null or left out, but "active" and
// "highest" must both be present.
Result<Record> read_active_record(const fs::path& models) {
    std::string text;
    switch (read_small_file(models / "active.json", text)) {
        case ReadState::Absent:
            return Record{};
        case ReadState::Failed:
            return interrupted();
        case ReadState::Ok:
            break;
    }
    auto json = json::parse(text);
    if (!json || !json->is_object()) return interrupted();
    Record record;
    for (const auto& [key, value] : json->items()) {
        if (key == "active" && value.is_string()) {
            record.active = value.get<std::string>();
        } else if (key == "highest" && value.is_number_unsigned()) {
            record.highest = value.get<std::uint64_t>();
        } else if (key == "previous" && (value.is_string() || value.is_null())) {
            if (value.is_string()) record.previous = value.get<std::string>();
        } else {
            return interrupted();
        }
    }
    if (!json->contains("active") || !json->contains("highest")) return interrupted();
    return record;
}

// The keys are always written in the order active, previous, highest. "previous" is always
// present, as null when there is none, which read_active_record accepts.
std::string write_active_record(const Record& record) {
    OrderedJson out;
    out["active"] = record.active;
    out["previous"] = record.previous ? OrderedJson(*record.previous) : OrderedJson(nullptr);
    out["highest"] = record.highest;
    return json::compact(out);
}

Result<model_manifest::Manifest> read_manifest_file(const fs::path& folder, std::uint64_t app_build,
                                                    std::string_view signing_keys) {
    const fs::path path = folder / "manifest.json";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return interrupted();
    // The size is checked before reading, so an oversized manifest gets its own text. The read
    // limit still catches a file that grows between the stat and the read.
    if (st.st_size > static_cast<off_t>(model_manifest::MAX_ENVELOPE_BYTES)) return fail(MANIFEST_TOO_LARGE_TEXT);
    std::string text;
    if (read_small_file(path, text, model_manifest::MAX_ENVELOPE_BYTES) != ReadState::Ok) return interrupted();
    return model_manifest::verify_envelope_with(text, app_build, 0, signing_keys);
}

Result<std::optional<ActiveManifest>> load_active_manifest(const fs::path& models, std::uint64_t app_build,
                                                           std::string_view signing_keys) {
    auto record = read_active_record(models);
    if (!record) return std::unexpected(record.error());
    // An empty active id means no model has been accepted yet; this is a normal result, not an
    // error.
    if (record->active.empty()) return std::optional<ActiveManifest>{};
    // The id is checked with is_valid_id before it is used as a folder name under models.
    if (!model_manifest::is_valid_id(record->active)) return fail(INVALID_ACTIVE_TEXT);
    const fs::path folder = models / record->active;
    auto manifest = read_manifest_file(folder, app_build, signing_keys);
    if (!manifest) return std::unexpected(manifest.error());
    // The manifest must carry the record's own id, and its sequence may not exceed the highest
    // release ever accepted. For example, with highest 7, a manifest with sequence 8 is refused.
    if (manifest->model_id != record->active || manifest->sequence > record->highest) {
        return fail(INVALID_RECORD_TEXT);
    }
    return std::optional<ActiveManifest>(ActiveManifest{folder, std::move(*manifest)});
}

// The JSON file is written first and the build file second. If the second write fails, the first
// stays, and a missing build file is later read as build 0.
Status write_automatic_retry(const fs::path& models, std::string_view model_id, std::uint64_t retry_after,
                             std::uint64_t app_build) {
    OrderedJson out;
    out["model_id"] = std::string(model_id);
    out["retry_after"] = retry_after;
    if (auto ok = write_file_atomically(models / "automatic-retry.json", json::compact(out)); !ok) return ok;
    return write_file_atomically(models / "automatic-retry-build", std::to_string(app_build));
}

// A retry is due when there is no record, when the record names another model, when now has
// reached retry_after, or when the stored build is older than this one.
Result<bool> automatic_retry_due(const fs::path& models, std::string_view model_id, std::uint64_t now,
                                 std::uint64_t app_build) {
    std::string text;
    switch (read_small_file(models / "automatic-retry.json", text)) {
        case ReadState::Absent:
            return true;
        case ReadState::Failed:
            return interrupted();
        case ReadState::Ok:
            break;
    }
    auto json = json::parse(text);
    if (!json || !json->is_object()) return interrupted();
    auto id = json->find("model_id");
    auto after = json->find("retry_after");
    if (id == json->end() || !id->is_string() || after == json->end() || !after->is_number_unsigned()) {
        return interrupted();
    }
    std::uint64_t stored_build = 0;
    std::string build_text;
    switch (read_small_file(models / "automatic-retry-build", build_text)) {
        case ReadState::Absent:
            break;
        case ReadState::Failed:
            return interrupted();
        case ReadState::Ok:
            // An unparseable build file counts as build 0, so any app_build above 0 makes the
            // retry due.
            stored_build = parse_build(build_text).value_or(0);
            break;
    }
    return id->get<std::string>() != model_id || now >= after->get<std::uint64_t>() || stored_build < app_build;
}

Result<std::uint64_t> free_disk_bytes(const fs::path& path) {
    const std::string& text = path.native();
    // A path containing an embedded NUL is refused, because c_str() would cut it short there.
    if (text.find('\0') != std::string::npos) return interrupted();
    struct statvfs vfs {};
    if (::statvfs(text.c_str(), &vfs) != 0) return fail(DISK_SPACE_TEXT);
    // Both factors are widened to 64 bits before multiplying. For example, 4096 × 1,000,000 gives
    // 4,096,000,000 bytes.
    return static_cast<std::uint64_t>(vfs.f_frsize) * static_cast<std::uint64_t>(vfs.f_bavail);
}

// Only ENOENT counts as Absent, and other open failures count as Failed. Reads interrupted by a
// signal are retried. The limit is checked after each append, so a file of exactly `limit` bytes
// is accepted.
ReadState read_small_file(const fs::path& path, std::string& out, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? ReadState::Absent : ReadState::Failed;
    // out is cleared only after the open succeeds, so Absent leaves it untouched, while Failed may
    // leave part of the file in it.
    out.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadState::Failed;
        if (n == 0) return ReadState::Ok;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > limit) return ReadState::Failed;
    }
}

}  // namespace kavri::model_update
