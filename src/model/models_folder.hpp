// The models folder ("models" in the app-support folder): its private-folder
// rule, the one atomic write of its state files, active.json (which model is
// in use, the one before it, the highest release ever accepted), the
// automatic-update retry record, each model folder's stored manifest, and the
// free-space query. Every unexpected file-system failure is the interruption
// text, so the user always learns that the previous model is untouched.
//
//   auto record = model_update::read_active_record(models);     // empty record when absent
//   auto active = model_update::load_active_manifest(models);   // nullopt: no active model
//   model_update::write_file_atomically(models / "active.json", model_update::write_active_record(next));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "model/model_manifest.hpp"

namespace kavri::model_update {

inline constexpr std::string_view UNSAFE_DIR_TEXT = "Unsafe model directory";
inline constexpr std::string_view MANIFEST_TOO_LARGE_TEXT = "Manifest too large";
inline constexpr std::string_view INVALID_ACTIVE_TEXT = "Invalid active model";
inline constexpr std::string_view INVALID_RECORD_TEXT = "Invalid model record";
inline constexpr std::string_view DISK_SPACE_TEXT = "Cannot check model disk space";

// "models" inside the app-support folder.
std::filesystem::path models_dir(const std::filesystem::path& app_support);

// active.json.
struct Record {
    std::string active;                   // empty: none
    std::optional<std::string> previous;  // null when absent
    std::uint64_t highest = 0;

    friend bool operator==(const Record&, const Record&) = default;
};

struct ActiveManifest {
    std::filesystem::path folder;
    model_manifest::Manifest manifest;
};

// Creates the folder and its parents, refuses a link or a non-folder with
// "Unsafe model directory", and sets mode 0700.
Status ensure_private_dir(const std::filesystem::path& folder);
// Through the sibling ".pending" twin (0600, no link followed), flushed,
// renamed over the target, the folder flushed.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

Result<Record> read_active_record(const std::filesystem::path& models);
// {"active":"…","previous":…,"highest":N}: no white space, no line break.
std::string write_active_record(const Record& record);
// The stored envelope of a model or staging folder, verified again.
Result<model_manifest::Manifest> read_manifest_file(const std::filesystem::path& folder, std::uint64_t app_build,
                                                    std::string_view signing_keys);
Result<std::optional<ActiveManifest>> load_active_manifest(const std::filesystem::path& models,
                                                           std::uint64_t app_build, std::string_view signing_keys);

Status write_automatic_retry(const std::filesystem::path& models, std::string_view model_id,
                             std::uint64_t retry_after, std::uint64_t app_build);
Result<bool> automatic_retry_due(const std::filesystem::path& models, std::string_view model_id, std::uint64_t now,
                                 std::uint64_t app_build);

// Fragment size times blocks available to unprivileged users.
Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// A whole small file: Absent when it does not exist, Failed when it cannot
// be read or holds more than `limit` bytes.
enum class ReadState { Ok, Absent, Failed };
ReadState read_small_file(const std::filesystem::path& path, std::string& out, std::size_t limit = 1 << 20);

}  // namespace kavri::model_update
