#include "docs/document_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "plan/document_plan.hpp"
#include "docs/line_reader.hpp"
#include "docs/safe_open.hpp"
#include "platform/confine.hpp"

namespace kavri::document_client {

namespace fs = std::filesystem;

namespace {

struct RootId {
    dev_t device;
    ino_t inode;
};

std::optional<RootId> root_id(const fs::path& canonical_root) {
    struct stat st {};
    if (::stat(canonical_root.c_str(), &st) != 0) return std::nullopt;
    return RootId{st.st_dev, st.st_ino};
}

}  // namespace

void read_worker_output(UniqueFd output, Sender<ReaderMessage> sender) {
    line_reader::LineReader reader(output.get());
    for (;;) {
        line_reader::Line line = reader.next(report_line_limit);
        ReaderMessage message;
        bool last = false;
        switch (line.kind) {
            case line_reader::Kind::end:
            case line_reader::Kind::error:
                message = std::unexpected<std::string>("reader_stopped");
                last = true;
                break;
            case line_reader::Kind::too_long:
            case line_reader::Kind::unterminated:
                message = std::unexpected<std::string>("reader_output_limit");
                last = true;
                break;
            case line_reader::Kind::line: {
                auto result = document::read_search_result(line.text);
                if (result) {
                    message = std::move(*result);
                } else {
                    message = std::unexpected<std::string>("reader_protocol_error");
                }
                break;
            }
        }
        if (!sender.send(std::move(message)) || last) break;
    }
    output.reset();
}

namespace {

// The full check of one path: canonical, inside the root, a regular file.
bool resolves_inside_root(const std::string& path, const fs::path& canonical_root) {
    auto full = paths::canonical_or_none(canonical_root / path);
    if (!full) return false;
    std::error_code ec;
    return paths::lies_inside(*full, canonical_root) && fs::is_regular_file(*full, ec);
}

// A path of plain names: no empty, "." or ".." component, so joined to the
// root it is already in canonical form when no component is a link.
bool is_simple_relative(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

KeptPaths keep_paths_inside_root(std::vector<std::string> paths, std::vector<std::string> previews,
                                 const fs::path& canonical_root) {
    // Most paths share a few folders. A folder opened from the root one name
    // at a time, refusing every link, lies inside the root with no link on
    // its way; a name in it that is a regular file by its own status (not
    // following a link) is then exactly what the full check would keep. So
    // each folder is opened once per reply and each path costs one status
    // read of one name. Anything else (a link on the way, an odd path, a
    // root that is not in canonical form) takes the full check, so the
    // answer is the same with fewer system calls.
    UniqueFd root_fd;
    if (auto again = paths::canonical_or_none(canonical_root); again && again->native() == canonical_root.native()) {
        root_fd.reset(::open(canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    }
    // Open folders by path; -1 for one that could not be opened beneath the
    // root. Bounded, so a reply spread over many folders holds few
    // descriptors at once.
    constexpr std::size_t max_open_folders = 128;
    std::unordered_map<std::string, UniqueFd> folders;
    auto folder_fd = [&](std::string_view folder) -> int {
        if (!root_fd) return -1;
        std::string key(folder);
        if (auto it = folders.find(key); it != folders.end()) return it->second.get();
        if (folders.size() >= max_open_folders) folders.clear();
        auto opened = document::open_beneath(root_fd.get(), folder, true);
        UniqueFd fd = opened ? std::move(*opened) : UniqueFd();
        return folders.emplace(std::move(key), std::move(fd)).first->second.get();
    };
    KeptPaths kept;
    kept.paths.reserve(paths.size());
    kept.previews.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string& path = paths[i];
        bool keep = false;
        if (document_plan::is_plain_relative_path(path)) {
            bool decided = false;
            if (is_simple_relative(path)) {
                std::size_t slash = path.rfind('/');
                std::string_view folder = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
                const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
                int fd = folder_fd(folder);
                struct stat st {};
                if (fd >= 0 && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                    keep = decided = true;
                }
            }
            if (!decided) keep = resolves_inside_root(path, canonical_root);
        }
        if (!keep) {
            ++kept.removed;
            continue;
        }
        kept.paths.push_back(std::move(path));
        kept.previews.push_back(i < previews.size() ? std::move(previews[i]) : std::string());
    }
    return kept;
}

namespace {

// A new worker for the canonical root, in its own process group, with the
// reader thread on its output.
Result<DocumentReaderSession> start_worker(const fs::path& root, const ClientOptions& options) {
    if (!confine::available()) return fail("sandbox_unavailable");
    auto again = paths::canonical_or_none(root);
    if (!again) return fail("root_unavailable");
    auto id = root_id(*again);
    if (!id) return fail("root_unavailable");
    fs::path program = options.worker_program.empty() ? paths::current_executable() : options.worker_program;
    std::optional<fs::path> exe;
    if (!program.empty()) exe = paths::canonical_or_none(program);
    if (!exe) return fail("reader_unavailable");

    child::SpawnOptions spawn;
    spawn.argv = {exe->string(), "--document-worker"};
    spawn.env = std::vector<std::string>{"LANG=C", "LC_ALL=C"};
    spawn.cwd = again->string();
    spawn.in = child::Stdio::Pipe;
    spawn.out = child::Stdio::Pipe;
    spawn.err = options.reader_diagnostics ? child::Stdio::Inherit : child::Stdio::Null;
    auto child = child::ChildProcess::spawn(spawn);
    if (!child) return fail("reader_spawn_failed");
    if (!child->stdin_fd() || !child->stdout_fd()) return fail("reader_pipe_failed");

    auto [sender, receiver] = make_channel<ReaderMessage>();
    std::jthread reader;
    try {
        reader = std::jthread(read_worker_output, std::move(child->stdout_fd()), std::move(sender));
    } catch (const std::system_error&) {
        return fail("reader_spawn_failed");  // the child is killed and reaped as it goes
    }
    UniqueFd input = std::move(child->stdin_fd());
    return DocumentReaderSession{std::move(reader), std::move(*child), std::move(input), std::move(receiver), *again,
                                 id->device, id->inode};
}

}  // namespace

Result<document::SearchResult> search_documents(std::optional<DocumentReaderSession>& session,
                                                const fs::path& root, std::string_view line,
                                                private_folders::Visibility visibility,
                                                child::CancelCells& cancel, const ClientOptions& options) {
    // The same check the worker makes, so a refused plan starts nothing.
    if (auto plan = document_plan::parse_plan(document_plan::without_best_fit(line)); !plan) return std::unexpected(plan.error());

    std::string request;
    if (visibility.agent_files) request += "with-agent-files ";
    if (visibility.hidden_files) request += "with-hidden-files ";
    request += line;
    request += '\n';

    if (cancel.cancelled.load()) return fail("cancelled");
    auto canonical_root = paths::canonical_or_none(root);
    if (!canonical_root) return fail("root_unavailable");

    // Reuse the worker while it runs for this very folder, so its cache of
    // extracted texts serves the next search.
    bool reuse = false;
    if (session && session->root == *canonical_root) {
        auto id = root_id(*canonical_root);
        reuse = id && id->device == session->device && id->inode == session->inode && !session->child.try_wait();
    }
    if (!reuse) {
        auto started = start_worker(root, options);
        if (!started) return std::unexpected(started.error());
        session.reset();  // the old worker, if any, is killed and reaped here
        session.emplace(std::move(*started));
    }

    // The worker is engaged: any failure from here on discards it, since it
    // may be stuck or out of step (a late reply to a timed-out request).
    cancel.engage(session->child.kill_handle());
    auto outcome = [&]() -> Result<document::SearchResult> {
        if (cancel.cancelled.load()) return fail("cancelled");
        if (!child::write_all(session->input.get(), request)) return fail("reader_pipe_failed");
        const auto began = std::chrono::steady_clock::now();
        ReaderMessage message;
        for (;;) {
            if (cancel.cancelled.load()) return fail("cancelled");
            if (std::chrono::steady_clock::now() - began > options.time_limit) return fail("reader_timeout");
            auto got = session->output.recv_for(request_poll_interval);
            if (got) {
                message = std::move(*got);
                break;
            }
            if (got.error() == RecvError::Disconnected) {
                return fail(cancel.cancelled.load() ? "cancelled" : "reader_stopped");
            }
        }
        // A cancel kills the worker, whose output then ends: that is the
        // cancel, not a worker failure.
        if (!message) return fail(cancel.cancelled.load() ? "cancelled" : message.error());
        auto id = root_id(session->root);
        if (!id || id->device != session->device || id->inode != session->inode) {
            return fail("root_changed_during_search");
        }
        document::SearchResult result = std::move(*message);
        KeptPaths kept = keep_paths_inside_root(std::move(result.paths), std::move(result.previews), session->root);
        result.paths = std::move(kept.paths);
        result.previews = std::move(kept.previews);
        if (kept.removed > 0) result.issues["output_scope_guard"] = kept.removed;
        return result;
    }();

    if (!outcome && options.reader_diagnostics) {
        std::optional<child::ExitStatus> status = session->child.try_wait();
        std::string text = "document_reader_status=";
        text += status ? child::exit_text(status) : std::string("running");
        text += '\n';
        child::write_all(STDERR_FILENO, text);
    }
    cancel.disengage();
    if (!outcome) session.reset();
    return outcome;
}

}  // namespace kavri::document_client
