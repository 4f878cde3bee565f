// The model worker and setup threads: the bodies of the threads that make
// the model ready without holding up the window (the start-up worker, a
// setup run for the user's retry, update or switch back, and the update
// check), each talking to the App only through its channel; and the
// headless `--model-setup-check` mode, which prepares the managed model,
// tests it and prints two PASS lines.
//
//   auto [tx, rx] = make_channel<model_worker::ModelWorkerEvent>();
//   std::jthread worker([&] { model_worker::run_model_worker(tx, inputs, stop); });
//   int status = model_worker::run_model_setup_check(model_locations::locate_sidecar(settings), env, std::cout, std::cerr);
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "common/channel.hpp"
#include "model/model_locations.hpp"
#include "model/model_release.hpp"
#include "model/model_settings.hpp"
#include "model/model_setup.hpp"

namespace kavri::model_worker {

// A developer checkpoint below this many bytes is a placeholder, not weights.
inline constexpr std::uint64_t MIN_DEVELOPER_WEIGHTS_BYTES = 2'800'000'000ULL;
// A developer model folder whose weights are small on purpose (the stand-in's
// rule table) names its own floor in this file, as decimal bytes.
inline constexpr std::string_view WEIGHTS_FLOOR_FILE = "weights-size-floor";
inline constexpr std::string_view SETUP_CHECK_FROM_APP_TEXT = "Run this check from the signed Kavri app.";

struct StatusEvent {
    model_update::SetupStatus status;
};
struct FailedEvent {
    std::string text;
};
struct PreparedEvent {
    model_update::PreparedModel prepared;
};
struct CheckpointReadyEvent {
    std::filesystem::path model_dir;
};
using ModelWorkerEvent = std::variant<StatusEvent, FailedEvent, PreparedEvent, CheckpointReadyEvent>;

// true: a newer release exists; false: up to date; or a failure text.
using UpdateCheckResult = std::expected<bool, std::string>;

struct WorkerInputs {
    model_locations::ModelInfo info;
    std::optional<std::filesystem::path> search_folder;
    model_update::SetupEnv env;
    model_settings::ModelSettings settings;  // read once at the program's edge
};

// The floor for a developer model folder: its declared one, else the default.
std::uint64_t developer_weights_floor(const std::filesystem::path& model_dir);

// The checks of a developer model, in order; the first failure's text.
Status check_developer_model(const model_locations::ModelInfo& info, const model_settings::ModelSettings& settings,
                             std::uint64_t min_weights_bytes);

// The start-up worker: tools, sandbox, then the managed model's preparation
// (statuses forwarded) or the developer model's checks. Sends one outcome.
void run_model_worker(const Sender<ModelWorkerEvent>& tx, const WorkerInputs& inputs, const std::atomic<bool>& cancel);

// A later setup run: the switch back, or setup with the update switch on.
void run_model_setup_thread(const Sender<ModelWorkerEvent>& tx, const model_update::SetupEnv& env,
                            const model_locations::ModelInfo& info, bool use_previous, const std::atomic<bool>& cancel);

// `stop`, when given, cuts the release fetch short (answered as a failure).
void run_update_check_thread(const Sender<UpdateCheckResult>& tx, const model_update::SetupEnv& env,
                             const model_update::ActiveManifest& active, const std::atomic<bool>* stop = nullptr);

// Sends each status as a Status message; a gone receiver is ignored.
model_update::StatusSink forward_setup_status(const Sender<ModelWorkerEvent>& tx);
// Prints each status text and a line feed.
model_update::StatusSink print_setup_status(std::ostream& out);

// `--model-setup-check`: 0 when both PASS lines were printed, else 1.
int run_model_setup_check(const model_locations::ModelInfo& info, const model_update::SetupEnv& env, std::ostream& out,
                          std::ostream& err);

}  // namespace kavri::model_worker
