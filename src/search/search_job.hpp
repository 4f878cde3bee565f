// The search thread: a search never runs on the UI thread. One job at a
// time runs `search::run_search_job` on a thread of its own: a document
// plan goes to the document worker client, any other line to the sandboxed
// runner (then, for a media request, through the media filter, and through
// the caller's listing stage), and exactly one `SearchFinished` goes back on
// the search-results channel. The caller
// keeps the `RunningSearch` handle; cancelling its cells kills the command's
// whole process group at once, and joining its thread waits for the message.
//
// The media filter's query and the request's own words belong to the App, so
// a job carries the filter and the listing stage as callables with them bound
// in; the document client is called
// through a callable too, so tests can stand in for the worker.
//
//   auto [tx, rx] = make_channel<search::SearchFinished>();
//   search::SearchJob job{.results = tx, .line = "find . -name '*.pdf'", .root = root, .generation = 7};
//   auto running = search::start_search_thread(std::move(job));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "docs/document_client.hpp"
#include "docs/search_result.hpp"
#include "exec/executor.hpp"
#include "mail/mail_client.hpp"
#include "media/media_filter_report.hpp"
#include "plan/private_folders.hpp"

namespace kavri::search {

// The document worker session: one per application, shared by the App and
// every job, locked around a search.
struct DocumentWorkerSlot {
    std::mutex mutex;     // guards `session` and `poisoned`
    bool poisoned = false;  // an earlier holder failed while holding it
    std::optional<document_client::DocumentReaderSession> session;  // when a worker runs
};

// The document client's result, or its error slug.
using DocumentOutcome = Result<document::SearchResult>;

struct DocumentCall {
    std::optional<document_client::DocumentReaderSession>& session;  // inside the locked slot
    const std::filesystem::path& root;
    std::string_view line;  // the whole line; the client removes "best-fit " itself
    private_folders::Visibility visibility;
    executor::CancelCells& cancel;
    bool reader_diagnostics = false;  // KAVRI_READER_DIAGNOSTICS is set: the reader's status on stderr
};
using DocumentSearch = std::function<DocumentOutcome(const DocumentCall&)>;

// The document client itself, for `SearchJob::search_documents`.
DocumentOutcome search_with_document_client(const DocumentCall& call);

// The media filter's verdict on a listing.
struct MediaFiltered {
    std::vector<std::string> paths;
    media::MediaFilterReport report;
    bool cancelled = false;
};
// Listed paths, root, command line, cancel test.
using MediaFilter = std::function<MediaFiltered(const std::vector<std::string>&, const std::filesystem::path&,
                                                std::string_view, const std::function<bool()>&)>;

// A command job's outcome: the line, its run, the media filter's report
// when that filter ran, and what the listing stage found out on the way.
struct CommandOutcome {
    std::string command;
    executor::CommandRun run;
    std::optional<media::MediaFilterReport> media_report;
    std::vector<std::string> notes;              // what each step of the listing stage kept
    std::vector<std::filesystem::path> blocked;  // folders the listing tool was refused
    bool root_blocked = false;                   // the search folder itself among them
    bool clean_empty = false;                    // a whole, clean listing of nothing
};

// The caller's last stage over a command's listing, after the media filter
// and on the job's thread, since it may read files: it narrows, orders or
// fails the run and fills in the rest of the outcome. The cells are the
// job's, so a cancel reaches it.
using ListingStage = std::function<void(CommandOutcome&, executor::CancelCells&)>;

// A mail job's outcome: the worker's `Found`, or one sentence for the user
// (why the store could not be found or the search failed).
struct MailOutcome {
    std::optional<mail_client::Found> found;
    std::string sentence;  // empty when `found` is set
    MailOutcome(std::string why) : sentence(std::move(why)) {}
    explicit MailOutcome(mail_client::Found f) : found(std::move(f)) {}
};

// The one message per job on the search-results channel.
struct SearchFinished {
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> gen_ms;
    std::optional<std::string> request_id;
    std::variant<CommandOutcome, DocumentOutcome, MailOutcome> outcome;

    // The command job's outcome; none for a document job.
    const CommandOutcome* command() const { return std::get_if<CommandOutcome>(&outcome); }
    // The document job's outcome; none for a command job.
    const DocumentOutcome* document() const { return std::get_if<DocumentOutcome>(&outcome); }
    // The mail job's outcome; none for the others.
    const MailOutcome* mail() const { return std::get_if<MailOutcome>(&outcome); }
};

struct SearchJob {
    Sender<SearchFinished> results;
    std::string line;
    std::filesystem::path root;
    std::optional<std::string> request_id;
    std::shared_ptr<DocumentWorkerSlot> document_worker;
    DocumentSearch search_documents;  // none: document jobs report "reader_unavailable"
    bool document_search = true;      // false (KAVRI_DOCUMENT_SEARCH is "0"): document jobs are refused
    bool reader_diagnostics = false;  // KAVRI_READER_DIAGNOSTICS is set
    std::shared_ptr<executor::CancelCells> cancel = std::make_shared<executor::CancelCells>();
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> gen_ms;
    private_folders::Visibility visibility;  // the user's two choices as they were when the request was sent
    // The request asks for hidden files (or names one exact file): the
    // command's listing then shows hidden entries whatever the setting.
    bool request_shows_hidden = false;
    std::optional<MediaFilter> media;  // the request's media query, bound in; none: no media filter
    ListingStage listing;              // none: the listing goes back as listed
    executor::RunLimits limits;        // tests inject a short time limit
};

// "-type" immediately followed by "d" among the whitespace-separated words.
bool command_lists_directories(std::string_view command);

// The body of the search thread; its outcome is the message it sends.
void run_search_job(SearchJob job);

// The search in flight: its cancel cells, its generation and its thread.
struct RunningSearch {
    std::shared_ptr<executor::CancelCells> cancel;
    std::uint64_t generation = 0;
    std::thread thread;
};

// Starts run_search_job on its own thread, or "search_thread_unavailable".
Result<RunningSearch> start_search_thread(SearchJob job);

// Starts `body(job)` on its own thread with the job's cancel cells and
// generation as the handle, or "search_thread_unavailable".
template <class Job>
Result<RunningSearch> start_job_thread(void (*body)(Job), Job job) {
    RunningSearch running;
    running.cancel = job.cancel;
    running.generation = job.generation;
    try {
        running.thread = std::thread(body, std::move(job));
    } catch (const std::system_error&) {
        return fail("search_thread_unavailable");
    }
    return running;
}

}  // namespace kavri::search
