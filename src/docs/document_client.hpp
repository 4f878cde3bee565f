// The document worker client: the window process never opens a document.
// A plan line goes to a sandboxed worker copy of the program, started for
// the search root and kept while the root stays the same folder (so its
// cache of extracted texts is reused); the reply is awaited under a 45 s
// limit and the job's cancel flag, and checked: the root must still be the
// same folder and every path must lie inside it.
//
//   std::optional<document_client::DocumentReaderSession> session;   // kept between searches
//   child::CancelCells cancel;
//   auto result = document_client::search_documents(session, root, line, {}, cancel);
//   if (!result) show(result.error());        // "reader_timeout", "document_plan_schema", ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "common/child_process.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "docs/search_result.hpp"
#include "plan/private_folders.hpp"

namespace kavri::document_client {

// One message of the reader thread: a report, or an error slug.
using ReaderMessage = std::expected<document::SearchResult, std::string>;

inline constexpr std::chrono::milliseconds request_poll_interval{20};
inline constexpr std::chrono::seconds reader_time_limit{45};
inline constexpr std::size_t report_line_limit = 2'097'152;  // line feed included

// The running worker for one root. Dropping it kills the worker's group,
// reaps it and closes the pipes; its reader thread then ends and is joined.
struct DocumentReaderSession {
    // First, so it is joined last: after the worker is killed and its output ends.
    std::jthread reader;
    child::ChildProcess child;
    UniqueFd input;
    Receiver<ReaderMessage> output;
    std::filesystem::path root;  // canonical
    dev_t device = 0;
    ino_t inode = 0;
};

// What tests change; the application uses the defaults.
struct ClientOptions {
    std::filesystem::path worker_program;  // empty: the running executable
    std::chrono::milliseconds time_limit = reader_time_limit;
    bool reader_diagnostics = false;  // the worker's error output and its status on a failure go to ours
};

Result<document::SearchResult> search_documents(std::optional<DocumentReaderSession>& session,
                                                const std::filesystem::path& root, std::string_view line,
                                                private_folders::Visibility visibility,
                                                child::CancelCells& cancel, const ClientOptions& options = {});

// The reader thread's body: one message per report line until the output
// ends or fails; closes the pipe when it stops.
void read_worker_output(UniqueFd output, Sender<ReaderMessage> sender);

struct KeptPaths {
    std::vector<std::string> paths;
    std::vector<std::string> previews;
    std::size_t removed = 0;
};

// Keeps the paths that are plain relative paths naming a regular file
// inside the canonical root (links resolved), each with its preview.
KeptPaths keep_paths_inside_root(std::vector<std::string> paths, std::vector<std::string> previews,
                                 const std::filesystem::path& canonical_root);

}  // namespace kavri::document_client
