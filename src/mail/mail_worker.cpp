/*
 * Runs one mail search inside the confined worker process. `run_worker` confines the process first
 * and only then calls `answer_request`. That reads a single request line, parses the plan line it
 * carries, and checks that the plan agrees with the sent calendar bounds. It then checks and scans
 * the store descriptor and passes the scan to `search_store`, which turns the matcher's results
 * and the scan statistics into one `Found`. Every failure becomes an `Answer` holding an error
 * code, so exactly one answer line is written either way.
 */
#include "mail/mail_worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/child_process.hpp"
#include "common/text.hpp"
#include "mail/mail_matching.hpp"
#include "platform/confine.hpp"

namespace kavri::mail_client {

namespace {

constexpr const char* REQUEST_INVALID = "mail_request_invalid";

Answer error_answer(std::string code) { return Answer{.ok = std::nullopt, .error = std::move(code)}; }

// One line of at most MAX_REQUEST_BYTES: stops after the first line feed,
// at the limit or at the end of input. A read error gives none.
std::optional<std::string> read_request_line(int fd) {
    std::string line;
    char buffer[4096];
    while (line.size() < MAX_REQUEST_BYTES) {
        // The read size shrinks near the limit, so the line never grows past MAX_REQUEST_BYTES:
        // with 63,000 bytes held, `want` is min(4096, 2536) = 2536.
        std::size_t want = std::min(sizeof buffer, MAX_REQUEST_BYTES - line.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        // The line feed is kept in the line, and any bytes after it in the same chunk are dropped.
        // A line cut at the limit without a feed is still returned.
        if (auto feed = chunk.find('\n'); feed != std::string_view::npos) {
            line.append(chunk.substr(0, feed + 1));
            break;
        }
        line.append(chunk);
    }
    return line;
}

// The two stored bounds are taken in order as start and end.
std::optional<mailplan::Bounds> bounds_of(const Request& request) {
    if (!request.calendar_bounds) return std::nullopt;
    return mailplan::Bounds{(*request.calendar_bounds)[0], (*request.calendar_bounds)[1]};
}

// Closes its descriptor when the scope ends, unless `fd` was first set to a negative value.
struct CloseOnReturn {
    int fd;
    ~CloseOnReturn() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string_view trim_ascii_white_space(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // The length runs from the first to the last kept character: "  ab \n" gives "ab". Text made
    // only of these characters gives an empty view.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

Status sandbox_self() {
    confine::Policy policy;
    policy.read_by_default = false;
    // What the program itself may still need from the system: its
    // libraries and two devices. The store comes only as a descriptor.
    for (const char* system : {"/usr/lib", "/lib", "/lib64", "/usr/lib64", "/dev/null", "/dev/urandom"}) {
        policy.reads.push_back({system, true});
    }
    // Together with `read_by_default = false`, the listed system paths are the only reads granted
    // here.
    policy.allow_processes = false;
    if (!confine::confine_self(policy)) return fail("sandbox_unavailable");
    return {};
}

Found search_store(const hxstore::StoreScan& scan, const mailplan::MailPlan& plan, std::int64_t now,
                   std::optional<std::int64_t> store_modified, const std::optional<mailplan::Bounds>& bounds) {
    const auto& messages = scan.messages;
    // The match texts are built once and shared by all three finders.
    auto texts = mailplan::build_match_texts(messages);
    auto result = mailplan::find_matches(messages, texts, plan, now, bounds);
    // The selected ids are passed in so the possible matches are judged against what was already
    // chosen.
    auto possible = mailplan::find_possible_matches(messages, texts, plan, now, bounds, result.selected);
    auto alternatives = mailplan::find_sender_alternatives(messages, texts, plan, now, bounds, result);

    const auto& stats = scan.statistics;
    auto table = index_messages(messages);
    Found found;
    found.hits = hits_for_ids(result.selected, table, scan.account_of_message);
    found.matched = result.matched;
    found.undetermined = result.undetermined;
    found.unavailable = result.unavailable;
    // Damaged blocks and records that could not be tied to a message are reported as unavailable
    // parts of the search.
    if (stats.blocks_failed > 0) found.unavailable.push_back("damaged cache");
    const std::uint64_t unattributed = stats.records_unidentified + stats.records_contained;
    if (unattributed > 0) found.unavailable.push_back("unattributed records");

    found.possible.hits = hits_for_ids(possible.hits, table, scan.account_of_message);
    found.possible.total = possible.total;
    found.possible.newer_than_confirmed = possible.newer_than_confirmed;
    for (const auto& related : alternatives.hits) {
        // A related id that has no hit in the table is dropped, but it still counts in `total`.
        if (auto hit = related_hit_for_id(related, table, scan.account_of_message)) {
            found.alternatives.hits.push_back(std::move(*hit));
        }
    }
    found.alternatives.total = alternatives.total;
    // Any damaged block or unattributed record marks the alternatives incomplete, even when the
    // finder itself did not.
    found.alternatives.incomplete = alternatives.incomplete || stats.blocks_failed + unattributed > 0;

    found.coverage = Coverage{.messages = stats.messages,
                              .messages_extended_text = stats.messages_extended_text,
                              .oldest_sent = stats.oldest_sent,
                              .newest_sent = stats.newest_sent,
                              .folders_unknown = stats.messages_folder_unknown,
                              .blocks_damaged = stats.blocks_failed,
                              .unreadable = stats.blocks_failed + unattributed,
                              .recipient_roots_unread = stats.recipient_roots_unread,
                              .store_modified = store_modified};
    collect_account_names(found, scan.account_names);
    return found;
}

Answer answer_request(int input_fd, int store_fd) {
    // From here on, the store descriptor is closed on every return, including the early request
    // errors.
    CloseOnReturn store{store_fd};
    auto line = read_request_line(input_fd);
    if (!line || !text::is_valid_utf8(*line)) return error_answer(REQUEST_INVALID);
    auto request = read_request(trim_ascii_white_space(*line));
    if (!request) return error_answer(REQUEST_INVALID);
    // Only a search answer is accepted; any other kind of parsed line is treated as an invalid
    // request.
    auto answer = mailplan::parse_answer_line(request->line);
    auto* search = std::get_if<mailplan::MailAnswer::Search>(&answer.kind);
    if (search == nullptr) return error_answer(REQUEST_INVALID);
    auto bounds = bounds_of(*request);
    if (!mailplan::bounds_agree(search->plan, bounds)) return error_answer(REQUEST_INVALID);

    struct stat st {};
    // A size exactly at MAX_STORE_BYTES is accepted.
    if (store_fd < 0 || ::fstat(store_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > MAX_STORE_BYTES) {
        return error_answer(hxstore::STORE_UNREADABLE);
    }
    // Only whole seconds of the modification time are kept.
    const std::int64_t modified = st.st_mtim.tv_sec;
    auto scan = hxstore::scan_trusted_store(store_fd, [] { return false; });
    ::close(store.fd);
    store.fd = -1;
    if (!scan) return error_answer(scan.error());
    return Answer{.ok = search_store(*scan, search->plan, request->now, modified, bounds), .error = std::nullopt};
}

int run_worker() {
    // A fatal internal error ends the worker without a word; the client
    // reads the missing answer as a failed reader.
    std::set_terminate([] { std::_Exit(70); });
    // The `Status` from `sandbox_self` is tested as a boolean; if it fails, no input is read and
    // the store is never scanned.
    Answer answer = sandbox_self() ? answer_request(STDIN_FILENO, STORE_FD) : error_answer("sandbox_unavailable");
    std::string line = write_answer(answer);
    line += '\n';
    return child::write_all(STDOUT_FILENO, line) ? 0 : 2;
}

}  // namespace kavri::mail_client
