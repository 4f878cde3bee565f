// Model setup: brings the downloaded model into a usable state. It checks
// the active model and, when that is missing, damaged or an update is asked
// for, fetches the current signed release, downloads every file into a
// staging folder (resuming, repairing once), verifies everything, tests the
// candidate with a live sidecar, and only then makes it active. A valid
// model folder is never modified, a failure leaves active.json unchanged and
// partial downloads in place, and one lock (models/update.lock) serialises
// every change of the models folder across threads and processes.
//
//   model_update::SetupEnv env = model_update::default_setup_env(app_support, settings, api_base);
//   auto prepared = model_update::run_model_setup(env, info, /*update=*/false, cancel, sink);
//   if (!prepared) show(prepared.error());   // "Another Kavri instance is preparing the model.", …
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "model/candidate_test.hpp"
#include "model/model_download.hpp"
#include "model/model_locations.hpp"
#include "model/model_manifest.hpp"
#include "model/model_settings.hpp"
#include "model/models_folder.hpp"
#include "model/setup_status.hpp"
#include "model/sidecar.hpp"

namespace kavri::model_update {

inline constexpr std::string_view LOCK_HELD_TEXT = "Another Kavri instance is preparing the model.";
inline constexpr std::string_view SWITCH_LOCK_HELD_TEXT = "A model update is already running";
inline constexpr std::string_view UNAVAILABLE_TEXT = "Model download is temporarily unavailable. Retry when connected.";
inline constexpr std::string_view DISK_FULL_TEXT = "Kavri needs more free disk space to finish the model download.";
inline constexpr std::string_view INTEGRITY_TEXT =
    "Model download failed integrity verification. Retry to download it again.";
inline constexpr std::string_view NO_PREVIOUS_TEXT = "No previous model is available";
inline constexpr std::string_view INVALID_RECOVERY_TEXT = "Invalid recovery model";
inline constexpr std::string_view INVALID_RECOVERY_IDENTITY_TEXT = "Invalid recovery identity";
inline constexpr std::uint64_t FREE_SPACE_RESERVE = 268'435'456;  // 256 MiB beyond the rest of a file

// What a setup run needs from its surroundings, as values.
struct SetupEnv {
    std::filesystem::path app_support;
    std::string service_origin;  // e.g. "https://…"; the models base is origin + "/api/kavri/models"
    std::string signing_keys = std::string(model_manifest::built_in_signing_keys());
    std::uint64_t app_build = model_manifest::app_build();
    DownloadEnv download{};
    std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_disk;  // empty: free_disk_bytes
    CandidateOptions candidate{};

    std::filesystem::path models() const { return models_dir(app_support); }
    std::string models_base() const { return service_origin + "/api/kavri/models"; }
    std::string release_url() const;
};

// The app-support folder given, the service origin from KAVRI_API_BASE's
// value or the build's own, the candidate test asked as the settings say.
SetupEnv default_setup_env(const std::filesystem::path& app_support, const model_settings::ModelSettings& settings,
                           const std::optional<std::string>& api_base);

struct PreparedModel {
    std::optional<sidecar::SidecarSession> session;  // absent when accepted without a test
    std::filesystem::path folder;
    model_manifest::Manifest manifest;
    bool mail_tested = false;  // the candidate test also ran the mail search
};

Result<PreparedModel> run_model_setup(const SetupEnv& env, const model_locations::ModelInfo& info, bool update,
                                      const std::atomic<bool>& cancel, const StatusSink& sink);

// Makes the model used before the active one active again; no network, no test.
Result<ActiveManifest> use_previous_model(const SetupEnv& env);

// The candidate test on the prepared model under the lock, unless a session
// from setup is still running.
Status check_model_from_cli(const SetupEnv& env, const model_locations::ModelInfo& info, PreparedModel& prepared);

// Exclusive, non-blocking lock on models/update.lock; held while the fd lives.
Result<UniqueFd> lock_models(const std::filesystem::path& models, bool create, std::string_view held_text);

}  // namespace kavri::model_update
