/*
 * Carries out a mail search from the application's side. `search_in_worker` first derives the
 * calendar bounds and checks the store and the sandbox. It then spawns the worker with the store
 * as descriptor 3 and writes the request line followed by a line feed. Next it starts
 * `read_worker_answer` on a thread that sends the worker's whole output as one channel message.
 * The calling thread polls that channel and the cancel flag, then uses `await_exit` to reap the
 * worker under the same deadline, and only after that parses and accepts the answer.
 */
#include "mail/mail_worker_client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/child_process.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "mail/calendar_periods.hpp"
#include "mail/mail_plan_writer.hpp"
#include "mail/mail_worker.hpp"
#include "platform/confine.hpp"

namespace kavri::mail_client {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Waits for the worker's exit, still honouring cancel and the deadline: a
// worker that closed its output but will not end is killed like one that
// never answered.
Result<child::ExitStatus> await_exit(child::ChildProcess& worker, const std::atomic<bool>& cancelled,
                                     Clock::time_point deadline) {
    for (;;) {
        // The exit status is checked first, so a worker that has already ended is reaped, not
        // cancelled.
        if (auto status = worker.try_wait()) return *status;
        if (cancelled.load(std::memory_order_acquire)) {
            worker.cancel();
            return fail("cancelled");
        }
        if (Clock::now() > deadline) {
            worker.cancel();
            return fail("mail_search_timed_out");
        }
        // Blocks for at most one poll interval before the flag and the deadline are checked again.
        worker.await_exit(POLL_INTERVAL);
    }
}

}  // namespace

Result<std::string> request_text(const Request& request) {
    if (!text::is_valid_utf8(request.line)) return fail("mail_request_invalid");
    return write_request(request);
}

void read_worker_answer(UniqueFd output, Sender<ReaderMessage> sender) {
    std::string bytes;
    char buffer[8192];
    // Output past MAX_ANSWER_BYTES is left unread, and the answer keeps only its first 8 MiB.
    while (bytes.size() < MAX_ANSWER_BYTES) {
        ssize_t n = ::read(output.get(), buffer, std::min(sizeof buffer, MAX_ANSWER_BYTES - bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            // On both paths the read end is closed before the single message is sent.
            output.reset();
            sender.send(std::unexpected(error));
            return;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    output.reset();
    sender.send(std::move(bytes));
}

Result<Found> search_in_worker(UniqueFd store, const mailplan::MailPlan& plan, std::int64_t now,
                               const std::atomic<bool>& cancelled, const WorkerOptions& options) {
    std::optional<mailplan::Bounds> bounds;
    if (plan.calendar) {
        bounds = mailplan::calendar_bounds(*plan.calendar, now);
        // A plan calendar that yields no bounds relative to `now` rejects the request before
        // anything is spawned.
        if (!bounds) return fail("mail_request_invalid");
    }
    struct stat st {};
    if (!store || ::fstat(store.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("outlook_store_unreadable");
    if (static_cast<std::uint64_t>(st.st_size) > MAX_STORE_BYTES) return fail("outlook_store_too_large");
    if (!confine::available()) return fail("sandbox_unavailable");
    fs::path program = options.worker_program.empty() ? paths::current_executable() : options.worker_program;
    // An empty program path, or one that cannot be made canonical, leaves no executable, and the
    // search fails as "mail_reader_unavailable".
    auto exe = program.empty() ? std::nullopt : paths::canonical_or_none(program);
    if (!exe) return fail("mail_reader_unavailable");

    Request request{.line = mailplan::render_plan_line(plan), .now = now, .calendar_bounds = std::nullopt};
    // Bounds are sent as [start, end] so the worker can check them against the plan's calendar;
    // without a calendar they stay null.
    if (bounds) request.calendar_bounds = std::array{bounds->start, bounds->end};
    auto text = request_text(request);
    if (!text) return std::unexpected(text.error());

    child::SpawnOptions spawn;
    spawn.argv = {exe->string(), "--mail-worker"};
    spawn.env = std::vector<std::string>{"LANG=C", "LC_ALL=C"};
    spawn.cwd = std::string(1, '/');  // built, not assigned: GCC 12 warns falsely on the literal
    spawn.in = child::Stdio::Pipe;
    spawn.out = child::Stdio::Pipe;
    spawn.err = child::Stdio::Null;
    // The only descriptor besides the three standard ones: the store, as 3.
    spawn.pass_fds = {{store.get(), STORE_FD}};
    auto worker = child::ChildProcess::spawn(spawn);
    // The parent's copy of the store is closed right after the spawn attempt, whether or not it
    // succeeded.
    store.reset();
    if (!worker) return fail("mail_reader_unavailable");
    const auto start = Clock::now();
    const auto deadline = start + options.time_limit;

    if (!worker->stdin_fd() || !worker->stdout_fd()) {
        worker->cancel();
        return fail("mail_reader_unavailable");
    }
    const int input = worker->stdin_fd().get();
    // The line feed ends the worker's request read, and closing the pipe right after gives it end
    // of input as well.
    bool written = child::write_all(input, *text) && child::write_all(input, "\n");
    worker->stdin_fd().reset();
    if (!written) {
        worker->cancel();
        return fail("mail_reader_unavailable");
    }

    auto [sender, receiver] = make_channel<ReaderMessage>();
    // Joined on the way out, before `worker` goes: every return below has
    // either read the answer to its end or cancelled the worker, whose
    // killed group closes the pipe the reader waits on.
    std::jthread reader;
    try {
        reader = std::jthread(read_worker_answer, std::move(worker->stdout_fd()), std::move(sender));
    } catch (const std::system_error&) {
        worker->cancel();
        return fail("mail_reader_unavailable");
    }

    // Stays as an EIO error when the reader ends without a message, and that later turns into
    // "mail_reader_failed".
    ReaderMessage output = std::unexpected(EIO);
    for (;;) {
        if (cancelled.load(std::memory_order_acquire)) {
            worker->cancel();
            return fail("cancelled");
        }
        // Uses the same limit as `deadline`, measured from the spawn.
        if (Clock::now() - start > options.time_limit) {
            worker->cancel();
            return fail("mail_search_timed_out");
        }
        auto message = receiver.recv_for(POLL_INTERVAL);
        if (message) {
            output = std::move(*message);
            break;
        }
        // A receive that only timed out loops back to the cancel and time checks.
        if (message.error() == RecvError::Disconnected) break;
    }

    // Even after a full answer, the worker must exit within the deadline; a cancel or timeout at
    // this point overrides the received answer.
    auto exit = await_exit(*worker, cancelled, deadline);
    if (!exit) return std::unexpected(exit.error());
    if (!output) return fail("mail_reader_failed");
    std::string_view trimmed = trim_ascii_white_space(*output);
    // A worker that exited with failure but still wrote non-empty output has that output parsed
    // anyway.
    if (!exit->success() && trimmed.empty()) return fail("mail_reader_failed");
    auto answer = read_answer(trimmed);
    if (!answer) return fail("mail_reader_failed");
    return accept_answer(std::move(*answer), plan.limit);
}

}  // namespace kavri::mail_client
