/*
 * Stops or cancels the one search held in the slot: stopping also joins and empties it, while
 * cancelling only raises the flag.
 */
#include "app/running_search.hpp"

namespace kavri::app {

void stop_running_search(std::optional<RunningSearch>& slot) {
    if (!slot) return;
    if (slot->cancel) executor::cancel_job(*slot->cancel);
    if (slot->thread.joinable()) slot->thread.join();
    slot.reset();
}

void cancel_running_search(std::optional<RunningSearch>& slot) {
    if (slot && slot->cancel) executor::cancel_job(*slot->cancel);
}

}  // namespace kavri::app
