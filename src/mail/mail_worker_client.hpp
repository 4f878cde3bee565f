// The application's side of a mail search: checks the located store, starts
// the worker copy of the program with the store as descriptor 3 (every
// other descriptor closed), writes the request, reads the answer on a
// thread of its own and polls every 50 ms for it and for the user's cancel.
// The worker is killed on cancel or at its time limit, and every path
// reaps it. Failures are the mail path's error codes.
//
//   std::atomic<bool> cancelled{false};
//   auto found = mail_client::search_in_worker(std::move(*located), plan, now, cancelled);
//   if (!found) show(found.error());          // "cancelled", "mail_search_timed_out", ...
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "mail/mail_client.hpp"
#include "mail/mail_discovery.hpp"
#include "mail/mail_plan.hpp"

namespace kavri::mail_client {

inline constexpr std::size_t MAX_ANSWER_BYTES = 8'388'608;  // 8 MiB
inline constexpr std::chrono::milliseconds POLL_INTERVAL{50};

struct WorkerOptions {
    std::filesystem::path worker_program;  // empty: the running executable
    std::chrono::milliseconds time_limit{90'000};
};

// The request line, or "mail_request_invalid" when it cannot be written
// (the plan line is not UTF-8).
Result<std::string> request_text(const Request& request);

// Reader thread body: the worker's output up to MAX_ANSWER_BYTES, or the
// read error, as one message.
using ReaderMessage = std::expected<std::string, int>;
void read_worker_answer(UniqueFd output, Sender<ReaderMessage> sender);

// Consumes the store: its descriptor is closed on every path.
Result<Found> search_in_worker(UniqueFd store, const mailplan::MailPlan& plan, std::int64_t now,
                               const std::atomic<bool>& cancelled, const WorkerOptions& options = {});

}  // namespace kavri::mail_client
