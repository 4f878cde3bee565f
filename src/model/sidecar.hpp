// The model sidecar: the separate process that runs the language model.
// This module starts it (fixed command line, cleared environment, its root
// as working folder), owns it while it is needed, writes requests to it as
// sorted-key JSON lines and turns its output lines into Events on a queue
// filled by one reader thread. What the events mean is the holder's
// business; the protocol itself has no time limits.
//
//   auto session = sidecar::spawn_sidecar(info.root, info.interpreter, script);
//   if (!session) return show(session.error());          // "sidecar spawn: …"
//   sidecar::send_load(*session, info.model_dir, "v3", "mail");
//   while (auto ev = session->events.try_recv()) handle(*ev);   // "loading", "ready", …
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/channel.hpp"
#include "common/child_process.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace kavri::sidecar {

// One output line of the sidecar. Keys outside these are ignored; a missing
// or null optional key is absent.
struct Event {
    std::string ev;
    std::optional<std::string> text;
    std::optional<std::uint64_t> ms;
    std::optional<double> load_s;
    std::optional<std::string> reason;
    std::optional<std::string> dtype;
    std::optional<std::string> document_contract;
    std::optional<std::string> context_sha256;
    std::optional<bool> meanings;
    std::optional<std::string> meanings_context_sha256;
    std::optional<std::string> weights_sha256;
    std::optional<std::string> backend;

    friend bool operator==(const Event&, const Event&) = default;
};

// The line (already trimmed) as an Event, or nullopt when it is invalid: not
// one JSON object, anything but white space after it, `ev` missing, a key
// given twice, or a value of the wrong type (`ms` must be a non-negative
// integer).
std::optional<Event> parse_event(std::string_view line);

// What the reader queues in place of a line it cannot read.
Event bad_json_event();

// The three request forms, as sorted-key JSON objects.
Json load_request(const std::filesystem::path& model_dir, std::string_view document_contract,
                  const std::optional<std::string>& mail_contract, bool document_search);
Json gen_request(std::string_view document_contract, bool document_search, std::string_view question);
Json meanings_request(std::string_view document_contract, std::string_view question);

// The bootstrap program passed to the interpreter with -c: it puts the root
// first on the module path and runs the script as __main__.
inline constexpr std::string_view BOOTSTRAP =
    "import runpy,sys\n"
    "root,script=sys.argv[1],sys.argv[2]\n"
    "sys.path.insert(0,root)\n"
    "sys.argv=[script]\n"
    "runpy.run_path(script,run_name='__main__')\n";

// Lines longer than this are not JSON the sidecar means to send; they are
// reported as one "sidecar_bad_json" error and skipped.
inline constexpr std::size_t max_line_bytes = 4 << 20;

// One running sidecar, moved and never shared. Dropping it closes it.
class SidecarSession {
public:
    SidecarSession(SidecarSession&&) noexcept = default;
    SidecarSession& operator=(SidecarSession&& other) noexcept;
    SidecarSession(const SidecarSession&) = delete;
    SidecarSession& operator=(const SidecarSession&) = delete;
    ~SidecarSession();

    // Filled by the reader thread. When every sender is gone
    // (events.senders_gone()) the reader has stopped: the sidecar's output
    // ended, so no further event can come.
    Receiver<Event> events;
    // An event a former holder already took and wants the next one to see first.
    std::optional<Event> held_event;
    std::string document_contract = "v1";
    std::optional<std::string> mail_contract;

    pid_t pid() const;

private:
    friend Result<SidecarSession> spawn_sidecar(const std::filesystem::path&, const std::filesystem::path&,
                                                const std::filesystem::path&);
    friend Status write_request(SidecarSession&, const Json&);
    friend bool session_alive(SidecarSession&);
    friend void close_session(SidecarSession&);

    SidecarSession() = default;

    std::optional<child::ChildProcess> child_;
    UniqueFd stdin_;
    // A pipe that tells the reader to stop. The session keeps both ends, so
    // the reading end outlives the reader and the stop write never hits a
    // closed pipe.
    UniqueFd wake_read_;
    UniqueFd wake_;
    std::jthread reader_;
};

// Starts the sidecar: interpreter -I -B -c BOOTSTRAP root script, in root,
// with only HOME, TMPDIR, LANG, LC_ALL, LC_CTYPE, USER (when set here) and
// a fixed PATH. Errors: "sidecar spawn: {e}", "sidecar stdin", "sidecar stdout".
// All three paths must be absolute, so nothing is ever run from whatever
// folder the program happens to be in.
Result<SidecarSession> spawn_sidecar(const std::filesystem::path& root, const std::filesystem::path& interpreter,
                                     const std::filesystem::path& script);

// Writes the load request; on success, and only then, the session takes
// both contract names.
Status send_load(SidecarSession& session, const std::filesystem::path& model_dir, std::string_view document_contract,
                 const std::optional<std::string>& mail_contract, bool document_search);
Status send_gen(SidecarSession& session, std::string_view question, bool document_search);
// "This model cannot search Outlook mail." without a mail contract (nothing written).
Status send_mail_gen(SidecarSession& session, std::string_view question);
Status send_meanings_gen(SidecarSession& session, std::string_view question);
// One compact line and a line feed; "sidecar write: {e}" on failure.
Status write_request(SidecarSession& session, const Json& request);

// True while the child has not exited (tested without waiting).
bool session_alive(SidecarSession& session);

// The reader thread's body: output lines to events until the output ends or
// `stop_fd` becomes readable (-1: no stop descriptor).
void read_events(UniqueFd output, Sender<Event> events, int stop_fd = -1);

// Kills the child (SIGKILL to its group), reaps it, closes its pipes, stops
// the reader, and drops the queue and any held event. Safe to repeat.
void close_session(SidecarSession& session);

}  // namespace kavri::sidecar
