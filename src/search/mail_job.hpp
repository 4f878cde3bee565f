// The mail job: one thread per accepted mail plan. It finds New Outlook's
// store, runs the search in the confined mail worker and sends exactly one
// `SearchFinished` carrying the mail outcome: the `Found` (with only the
// accounts Outlook can open left on its rows) or one sentence for the user.
// Cancelling the handle's cells stops the worker within one poll.
//
//   search::MailJob job{.results = tx, .plan = plan, .now = clock.unix_seconds(),
//                       .locate_store = [] { return mail_client::locate_store(options); }};
//   auto running = search::start_mail_thread(std::move(job));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/channel.hpp"
#include "mail/mail_discovery.hpp"
#include "mail/mail_plan.hpp"
#include "mail/mail_worker_client.hpp"
#include "search/search_job.hpp"

namespace kavri::search {

using StoreLocator = std::function<mail_client::Located()>;

struct MailJob {
    Sender<SearchFinished> results;
    mailplan::MailPlan plan;
    std::int64_t now = 0;  // whole Unix seconds when the request was handled
    std::optional<std::string> request_id;
    std::uint64_t generation = 0;
    std::shared_ptr<executor::CancelCells> cancel = std::make_shared<executor::CancelCells>();
    StoreLocator locate_store;
    mail_client::WorkerOptions worker;  // tests name the program and a short limit
};

// The thread body: its outcome is the message it sends.
void run_mail_job(MailJob job);

// Starts run_mail_job on its own thread, or "search_thread_unavailable".
Result<RunningSearch> start_mail_thread(MailJob job);

}  // namespace kavri::search
