#include "model/setup_status.hpp"

namespace kavri::model_update {

std::string_view phase_name(SetupPhase phase) {
    switch (phase) {
        case SetupPhase::Checking:
            return "Checking";
        case SetupPhase::Downloading:
            return "Downloading";
        case SetupPhase::Verifying:
            return "Verifying";
        case SetupPhase::Preparing:
            return "Preparing";
    }
    return "Checking";
}

SetupStatus setup_status(SetupPhase phase, std::string_view text) {
    return SetupStatus{phase, std::string(text), std::nullopt};
}

void send_status(const Sender<SetupStatus>& sink, SetupStatus status) {
    (void)sink.send(std::move(status));
}

std::string interrupted_error(std::string_view) {
    return std::string(INTERRUPTED_TEXT);
}

Status check_paused(const std::atomic<bool>& cancel) {
    // Acquire pairs with the setter's release: whatever it wrote before
    // pausing is visible to the run that stops.
    if (cancel.load(std::memory_order_acquire)) return fail(PAUSED_TEXT);
    return {};
}

}  // namespace kavri::model_update
