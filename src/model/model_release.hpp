// Release checks and the automatic update: asking the service for the
// current signed release, deciding whether it is newer than the model in
// use, and preparing the model at start-up (setup, then at most one
// automatic update per release every four hours for installations still on
// a release below 7). Checks never take the update lock.
//
//   auto prepared = model_update::prepare_model(env, info, cancel, sink);
//   auto newer = model_update::check_for_model_update(env, *active);   // true, false or a failure text
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "model/model_setup.hpp"

namespace kavri::model_update {

inline constexpr std::uint64_t AUTOMATIC_RETRY_SECONDS = 14'400;
inline constexpr std::uint64_t AUTOMATIC_THRESHOLD = 7;  // releases from here on come only by the user's check
inline constexpr std::string_view UPDATE_UNAVAILABLE_LOG = "Release model update unavailable; using verified cached model.";
inline constexpr std::string_view USING_PREVIOUS_TEXT = "Using your previous model. You can retry the update in Settings.";

// `stop`, when given, ends the fetch early (as a failure) once it turns true.
Result<model_manifest::Manifest> fetch_release(const SetupEnv& env, std::uint64_t min_sequence,
                                               std::chrono::milliseconds limit,
                                               const std::atomic<bool>* stop = nullptr);

// 3 s; newer only at sequence 7 or more, above the active one, with another id.
Result<std::optional<model_manifest::Manifest>> background_release_check(const SetupEnv& env,
                                                                         const ActiveManifest& active,
                                                                         std::uint64_t min_sequence,
                                                                         const std::atomic<bool>* stop = nullptr);
// 10 s; newer: a higher sequence with another id.
Result<bool> check_for_model_update(const SetupEnv& env, const ActiveManifest& active,
                                    const std::atomic<bool>* stop = nullptr);

// Setup without update, then the automatic update when it is due.
// `log_line` appends one line to ability.log (empty: nothing is logged).
Result<PreparedModel> prepare_model(const SetupEnv& env, const model_locations::ModelInfo& info, const std::atomic<bool>& cancel,
                                    const StatusSink& sink, const std::function<void(std::string_view)>& log_line);

}  // namespace kavri::model_update
