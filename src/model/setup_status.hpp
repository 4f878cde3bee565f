// Model setup progress and its fixed failures: the status message (phase,
// sentence, optional size) handed to a status sink, the one text that stands
// for every unexpected network, clock or file-system failure during setup,
// and the cancel flag that pauses a run.
//
//   model_update::send_status(tx, model_update::setup_status(SetupPhase::Downloading, "Downloading…"));
//   if (auto ok = model_update::check_paused(cancel); !ok) return ok;   // "Model download paused. …"
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/channel.hpp"
#include "common/result.hpp"

namespace kavri::model_update {

enum class SetupPhase : std::uint8_t { Checking = 0, Downloading = 1, Verifying = 2, Preparing = 3 };

// "Checking", "Downloading", "Verifying", "Preparing".
std::string_view phase_name(SetupPhase phase);

struct SetupStatus {
    SetupPhase phase = SetupPhase::Checking;
    std::string text;
    std::optional<std::uint64_t> value;  // only the download size carries one (bytes)

    friend bool operator==(const SetupStatus&, const SetupStatus&) = default;
};

inline constexpr std::string_view INTERRUPTED_TEXT =
    "Model setup was interrupted. Check your connection and retry; your previous model is safe.";
inline constexpr std::string_view PAUSED_TEXT = "Model download paused. Retry to resume.";

SetupStatus setup_status(SetupPhase phase, std::string_view text);

// Where a setup run's statuses go: the window, a setup thread's channel or
// standard output. A sink never blocks the run and never fails it.
using StatusSink = std::function<void(SetupStatus)>;

// A receiver that is gone is ignored: the run goes on.
void send_status(const Sender<SetupStatus>& sink, SetupStatus status);

// Any internal failure becomes the one interruption text; the detail is dropped.
std::string interrupted_error(std::string_view internal_failure);

// The paused text once the flag is set.
Status check_paused(const std::atomic<bool>& cancel);

}  // namespace kavri::model_update
