// The App's slot for the search in flight: at most one. Stopping raises the
// job's cancel flag (which kills the command's whole process group at once),
// waits for the search thread and empties the slot.
//
//   std::optional<app::RunningSearch> slot = std::move(*search::start_search_thread(std::move(job)));
//   ... a new request, or the window closes: app::stop_running_search(slot);
#pragma once

#include <optional>

#include "search/search_job.hpp"

namespace kavri::app {

using RunningSearch = search::RunningSearch;

// Cancels the search in the slot, kills its process group, waits for its
// thread and empties the slot. Nothing on an empty slot.
void stop_running_search(std::optional<RunningSearch>& slot);

// Cancels and kills without waiting: the thread still sends its one
// message ("cancelled"), and taking that message in joins it. For the UI
// thread, which must not wait on a search.
void cancel_running_search(std::optional<RunningSearch>& slot);

}  // namespace kavri::app
