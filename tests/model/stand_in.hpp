// Test helpers around the real stand-in model: a developer tree made in a
// temporary folder (the sidecar's apps/ and model folder from the source
// tree, and .venv/bin/python pointing at the system Python 3), started
// through the program's own launch path, and a bounded wait for events.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model_locations.hpp"
#include "model/sidecar.hpp"
#include "support/temp_dir.hpp"

namespace kavri::testing {

inline std::filesystem::path source_sidecar() { return std::filesystem::path(KAVRI_SOURCE_DIR) / "sidecar"; }
inline std::filesystem::path source_model_dir() { return source_sidecar() / model_locations::DEVELOPER_MODEL_DIR; }

// A developer tree under `dir`; with `own_model`, the model folder is a copy
// (so a test can add scripted answers) instead of a link to the source one.
model_locations::ModelInfo make_developer_tree(const TempDir& dir, bool own_model = false);

// locate_sidecar_from for that tree, then spawn_sidecar as the App does.
sidecar::SidecarSession start_stand_in(const model_locations::ModelInfo& info);

// The next event, waiting at most `limit`; nullopt on time-out or a closed queue.
std::optional<sidecar::Event> next_event(sidecar::SidecarSession& session,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));
// Events until one whose `ev` is in `ends` (included) arrives; empty on time-out.
std::vector<sidecar::Event> events_until(sidecar::SidecarSession& session, std::vector<std::string_view> ends,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// Gone means no process, or a zombie nobody will reap.
bool process_gone(pid_t pid);

}  // namespace kavri::testing
