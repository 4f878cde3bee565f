/*
 * Runs one mail search on its own thread: the job's locator finds the store, the confined worker
 * searches it, and the result goes back as a single SearchFinished. Every path through the
 * function ends with that one send, carrying either the worker's hits or one sentence for the
 * user.
 */
#include "search/mail_job.hpp"

#include "mail/mail_wording.hpp"

namespace kavri::search {

void run_mail_job(MailJob job) {
    // The outcome starts as the store-missing sentence, which is also the error when the job has
    // no locator.
    MailOutcome outcome = std::string(mail_client::OUTLOOK_STORE_MISSING);
    mail_client::Located located =
        job.locate_store ? job.locate_store() : mail_client::Located(std::unexpected(outcome.sentence));
    if (!located) {
        outcome.sentence = located.error();
    } else {
        // The account folders are taken out before the store is moved into the worker, so
        // confirm_hit_accounts can still check the hits against them afterwards.
        auto folders = std::move(located->account_folders);
        auto found = mail_client::search_in_worker(std::move(located->store), job.plan, job.now,
                                                   job.cancel->cancelled, job.worker);
        if (found) {
            mail_client::confirm_hit_accounts(*found, folders);
            outcome = MailOutcome(std::move(*found));
        } else {
            outcome.sentence = mail_wording::mail_error_text(found.error());
        }
    }
    SearchFinished finished;
    finished.generation = job.generation;
    finished.request_id = job.request_id;
    finished.outcome = std::move(outcome);
    // A window that is gone has nobody to tell.
    job.results.send(std::move(finished));
}

Result<RunningSearch> start_mail_thread(MailJob job) { return start_job_thread(run_mail_job, std::move(job)); }

}  // namespace kavri::search
