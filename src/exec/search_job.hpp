// The search thread: a search never runs on the UI thread. One job at a
// time runs `executor::run_search_job` on a thread of its own: a document
// plan goes to the document worker client, any other line to the sandboxed
// runner (then, for a media request, through the media filter), and exactly
// one `SearchFinished` goes back on the search-results channel. The App keeps
// the `RunningSearch`; `app::stop_running_search` raises the cancel flag,
// kills the command's whole process group at once and waits for the thread.
//
// The document client and the media filter live in modules above this one,
// so a job carries them as callables that the App fills in.
//
//   auto [tx, rx] = make_channel<executor::SearchFinished>();
//   executor::SearchJob job{.results = tx, .line = "find . -name '*.pdf'", .root = root, .generation = 7};
//   auto running = executor::start_search_thread(std::move(job));
//   ... later: app::stop_running_search(slot);
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "exec/executor.hpp"

namespace kavri::executor {

// The shared slot of the document worker session: one per application,
// shared by the App and every job. The session's type belongs to the
// document client; this module only locks the slot around a search.
struct DocumentWorkerSlot {
    std::mutex mutex;               // guards `session` and `poisoned`
    bool poisoned = false;          // an earlier holder failed while holding it
    std::shared_ptr<void> session;  // the document client's session, when one runs
};

// The document client's outcome (its SearchResult), or its error slug.
using DocumentOutcome = std::expected<std::any, std::string>;

struct DocumentCall {
    std::shared_ptr<void>& session;  // inside the locked slot
    const std::filesystem::path& root;
    std::string_view line;  // the whole line; the client removes "best-fit " itself
    bool include_ai_artefacts;
    bool include_hidden_files;
    CancelCells& cancel;
};
using DocumentSearch = std::function<DocumentOutcome(const DocumentCall&)>;

// The media filter's verdict on a listing.
struct MediaFiltered {
    std::vector<std::string> paths;
    std::any report;  // the media filter's report, carried to the App unread
    bool cancelled = false;
};
// Listed paths, root, command line, cancel test.
using MediaFilter = std::function<MediaFiltered(const std::vector<std::string>&, const std::filesystem::path&,
                                                std::string_view, const std::function<bool()>&)>;

// The one message per job on the search-results channel.
struct SearchFinished {
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> gen_ms;
    std::optional<std::string> request_id;
    std::string command;                      // the line for a command job; empty for a document job
    CommandRun run;                           // empty for a document job
    std::optional<DocumentOutcome> document;  // document jobs only
    std::optional<std::any> mail;             // filled only by the mail job
    std::optional<std::any> media_report;     // when the media filter ran
};

struct SearchJob {
    Sender<SearchFinished> results;
    std::string line;
    std::filesystem::path root;
    std::optional<std::string> request_id;
    std::shared_ptr<DocumentWorkerSlot> document_worker;
    DocumentSearch search_documents;  // the document client; none: document jobs report "reader_unavailable"
    std::shared_ptr<CancelCells> cancel = std::make_shared<CancelCells>();
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> gen_ms;
    bool include_ai_artefacts = false;
    bool include_hidden_files = false;
    bool show_hidden = false;
    std::optional<MediaFilter> media;  // the request's media query, bound in; none: no media filter
    RunLimits limits;                  // tests inject a short time limit
};

// The body of the search thread; its outcome is the message it sends.
void run_search_job(SearchJob job);

}  // namespace kavri::executor

namespace kavri::app {

// The search in flight, kept by the App; at most one.
struct RunningSearch {
    std::shared_ptr<executor::CancelCells> cancel;
    std::uint64_t generation = 0;
    std::thread thread;
};

// "-type" immediately followed by "d" among the whitespace-separated words.
bool command_lists_directories(std::string_view command);

// Cancels the search in the slot, kills its process group, waits for its
// thread and empties the slot. Nothing on an empty slot.
void stop_running_search(std::optional<RunningSearch>& slot);

}  // namespace kavri::app

namespace kavri::executor {

// Starts run_search_job on its own thread: the handle for the App's slot, or
// "search_thread_unavailable".
Result<app::RunningSearch> start_search_thread(SearchJob job);

}  // namespace kavri::executor
