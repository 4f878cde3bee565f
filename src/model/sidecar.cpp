/*
 * Starts the sidecar process, writes requests to it and turns its output into Events.
 * spawn_sidecar starts the child with piped stdin and stdout, opens a wake pipe and a channel, and
 * starts a reader thread running read_events. That thread splits the output into lines and passes
 * each through process_line and parse_event, queuing either the parsed Event or a bad_json_event.
 * The send_* functions build a request and hand it to write_request; send_load records the
 * contracts that later gen requests reuse. close_session kills the child, wakes and joins the
 * reader, and only then closes the wake pipe; the destructor and move assignment both go through
 * it.
 */
#include "model/sidecar.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "model/model_settings.hpp"

namespace kavri::sidecar {
namespace {

namespace fs = std::filesystem;

// Strips leading and trailing Unicode White_Space from valid UTF-8.
std::string_view trim_white_space(std::string_view s) {
    // Skips leading white space one code point at a time, moving by each code point's encoded
    // length so multi-byte characters are never split.
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto d = text::decode_at(s, begin);
        if (!text::is_white_space(d.cp)) break;
        begin += d.len;
    }
    // end starts at begin, so an all-white or empty string gives an empty result. The loop moves
    // end just past each non-white code point, which leaves trailing white space out: " ab " gives
    // begin 1 and end 3, so "ab".
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < s.size();) {
        auto d = text::decode_at(s, pos);
        pos += d.len;
        if (!text::is_white_space(d.cp)) end = pos;
    }
    return s.substr(begin, end - begin);
}

// strerror text for an errno value, used in the spawn and write failure messages.
std::string system_error_text(int err) {
    return std::strerror(err);
}

}  // namespace

// The strict reader: a SAX handler that fills the Event straight from the
// top-level members, so repeated keys and wrong types are seen, and values of
// unknown keys (however deep) are skipped without building a tree.
namespace {

// depth is 0 before the top-level object, 1 inside it, and more than 1 inside a member's nested
// value. Only a value that finishes at depth 1 completes a member through member_done.
class EventReader : public nlohmann::json_sax<Json> {
public:
    // Filled member by member as the line is read; have_ev records that an "ev" string was seen,
    // and ok is cleared by any rejection, which parse_event checks.
    Event event;
    bool have_ev = false;
    bool ok = true;

    // Each value callback stores its value in the matching slot, and scalar then decides from
    // depth whether it is a member value, an ignored value or a top level that is not an object.
    bool null() override { return scalar(Kind::Null); }
    bool boolean(bool v) override {
        bool_value = v;
        return scalar(Kind::Bool);
    }
    // The library reports non-negative integers through number_unsigned, so this callback only
    // gets negative values and "-0"; hence the Negative kind.
    bool number_integer(number_integer_t v) override {
        int_value = v;
        return scalar(Kind::Negative);
    }
    bool number_unsigned(number_unsigned_t v) override {
        uint_value = v;
        return scalar(Kind::Unsigned);
    }
    bool number_float(number_float_t v, const string_t&) override {
        float_value = v;
        return scalar(Kind::Float);
    }
    bool string(string_t& v) override {
        string_value = std::move(v);
        return scalar(Kind::String);
    }
    bool binary(binary_t&) override { return reject(); }
    // The first object opens the top level. Any later object can only be a member's value or sit
    // inside one, so it just deepens the nesting.
    bool start_object(std::size_t) override {
        if (depth == 0) {
            depth = 1;
            return true;
        }
        return open_nested();
    }
    // Repeated names are refused only among top-level keys, by a linear scan of the names seen so
    // far; keys inside nested values are not tracked.
    bool key(string_t& k) override {
        if (depth == 1) {
            for (const auto& seen : keys) {
                if (seen == k) return reject();
            }
            keys.push_back(k);
            current_key = std::move(k);
        }
        return true;
    }
    // Closing a member's object value brings depth back to 1 and completes that member as a
    // Container. Closing the top-level object takes depth to 0 and completes nothing.
    bool end_object() override {
        --depth;
        if (depth == 1) return member_done(Kind::Container);
        return true;
    }
    // An array at depth 0 would make the top level something other than an object.
    bool start_array(std::size_t) override {
        if (depth == 0) return reject();  // the top level must be an object
        return open_nested();
    }
    bool end_array() override {
        --depth;
        if (depth == 1) return member_done(Kind::Container);
        return true;
    }
    // A syntax error clears ok as well as stopping the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return reject();
    }

private:
    enum class Kind { Null, Bool, Negative, Unsigned, Float, String, Container };

    bool reject() {
        ok = false;
        return false;
    }
    bool open_nested() {
        ++depth;
        return true;
    }
    // A scalar at depth 0 is a top-level value that is not an object.
    bool scalar(Kind kind) {
        if (depth == 0) return reject();
        if (depth > 1) return true;  // inside an ignored value
        return member_done(kind);
    }

    // null leaves the field absent. A number, boolean or container for a text key rejects the
    // whole line.
    bool take_text(std::optional<std::string>& field, Kind kind) {
        if (kind == Kind::Null) return true;
        if (kind != Kind::String) return reject();
        field = std::move(string_value);
        return true;
    }

    // Every known key rejects a Container value. Only a key outside the table accepts any kind, so
    // its value, however deep, is dropped. "ev" must be a string; null is refused.
    bool member_done(Kind kind) {
        const std::string& k = current_key;
        if (k == "ev") {
            if (kind != Kind::String) return reject();
            event.ev = std::move(string_value);
            have_ev = true;
            return true;
        }
        if (k == "text") return take_text(event.text, kind);
        if (k == "reason") return take_text(event.reason, kind);
        if (k == "dtype") return take_text(event.dtype, kind);
        if (k == "document_contract") return take_text(event.document_contract, kind);
        if (k == "context_sha256") return take_text(event.context_sha256, kind);
        if (k == "meanings_context_sha256") return take_text(event.meanings_context_sha256, kind);
        if (k == "weights_sha256") return take_text(event.weights_sha256, kind);
        if (k == "backend") return take_text(event.backend, kind);
        if (k == "ms") {
            if (kind == Kind::Null) return true;
            if (kind == Kind::Unsigned) {
                event.ms = uint_value;
                return true;
            }
            // "-0" reads as a signed zero, still a whole non-negative number.
            if (kind == Kind::Negative && int_value == 0) {
                event.ms = 0;
                return true;
            }
            return reject();
        }
        // load_s takes any number, including negative and fractional values.
        if (k == "load_s") {
            if (kind == Kind::Null) return true;
            if (kind == Kind::Float) event.load_s = float_value;
            else if (kind == Kind::Unsigned) event.load_s = static_cast<double>(uint_value);
            else if (kind == Kind::Negative) event.load_s = static_cast<double>(int_value);
            else return reject();
            return true;
        }
        if (k == "meanings") {
            if (kind == Kind::Null) return true;
            if (kind != Kind::Bool) return reject();
            event.meanings = bool_value;
            return true;
        }
        return true;  // a key outside the table
    }

    // keys holds the top-level names seen so far for the duplicate check. The value slots hold the
    // most recent scalar; string_value is moved out when a field takes it.
    int depth = 0;
    std::vector<std::string> keys;
    std::string current_key;
    bool bool_value = false;
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    double float_value = 0;
    std::string string_value;
};

// Strips one trailing carriage return so CRLF output parses. Blank lines are dropped without an
// event. A failed send of a parsed event means the receiver is gone, which sets stop and ends the
// read loop; failed sends of error events are ignored.
void process_line(std::string& line, const Sender<Event>& events, bool& stop) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Output that is not UTF-8 is reported like any unreadable line; the
    // reader goes on, so one bad line cannot silence the sidecar for good.
    if (!text::is_valid_utf8(line)) {
        (void)events.send(bad_json_event());
        return;
    }
    std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) return;
    if (auto ev = parse_event(trimmed)) {
        if (!events.send(std::move(*ev))) stop = true;
    } else {
        (void)events.send(bad_json_event());
    }
}

}  // namespace

// Strict parsing means anything after the object other than white space fails. Thrown exceptions
// also become nullopt, so every invalid line is reported the same way.
std::optional<Event> parse_event(std::string_view line) {
    EventReader reader;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(line, &reader, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!parsed || !reader.ok || !reader.have_ev) return std::nullopt;
    return std::move(reader.event);
}

// The error event process_line and read_events queue for unreadable or over-long lines.
Event bad_json_event() {
    Event ev;
    ev.ev = "error";
    ev.reason = "sidecar_bad_json";
    return ev;
}

// The contracts array lists the document contract first, then the mail contract when one is given.
Json load_request(const fs::path& model_dir, std::string_view document_contract,
                  const std::optional<std::string>& mail_contract, bool document_search) {
    Json contracts = Json::array({std::string(document_contract)});
    if (mail_contract) contracts.push_back(*mail_contract);
    // Path bytes that are not UTF-8 become U+FFFD when the line is written.
    return Json{{"cmd", "load"},
                {"contracts", std::move(contracts)},
                {"document_contract", std::string(document_contract)},
                {"document_search", document_search},
                {"model_dir", model_dir.string()}};
}

// Used for both document and mail questions; send_mail_gen passes the mail contract with
// document_search true.
Json gen_request(std::string_view document_contract, bool document_search, std::string_view question) {
    return Json{{"cmd", "gen"},
                {"document_contract", std::string(document_contract)},
                {"document_search", document_search},
                {"q", std::string(question)}};
}

// A gen command that carries "meanings": true in place of document_search.
Json meanings_request(std::string_view document_contract, std::string_view question) {
    return Json{{"cmd", "gen"},
                {"document_contract", std::string(document_contract)},
                {"meanings", true},
                {"q", std::string(question)}};
}

// Closes this session first, killing its child and joining its reader, before taking over the
// other's. std::exchange leaves the source without a child, so its destructor cannot kill the
// moved process. The moved reader thread keeps polling the same wake descriptor number, which now
// belongs to this session's wake_read_.
SidecarSession& SidecarSession::operator=(SidecarSession&& other) noexcept {
    if (this != &other) {
        close_session(*this);
        events = std::move(other.events);
        held_event = std::move(other.held_event);
        document_contract = std::move(other.document_contract);
        mail_contract = std::move(other.mail_contract);
        child_ = std::exchange(other.child_, std::nullopt);
        stdin_ = std::move(other.stdin_);
        wake_read_ = std::move(other.wake_read_);
        wake_ = std::move(other.wake_);
        reader_ = std::move(other.reader_);
    }
    return *this;
}

// Dropping a session closes it; a moved-from session has nothing left to close.
SidecarSession::~SidecarSession() { close_session(*this); }

// -1 while there is no child.
pid_t SidecarSession::pid() const { return child_ ? child_->pid() : -1; }

// Builds the command line and environment, spawns the child and wires its pipes, a wake pipe and
// the reader thread into a new session.
Result<SidecarSession> spawn_sidecar(const fs::path& root, const fs::path& interpreter, const fs::path& script) {
    for (const fs::path* p : {&root, &interpreter, &script}) {
        if (!p->is_absolute()) return fail("sidecar spawn: not an absolute path: " + p->string());
    }
    child::SpawnOptions options;
    // -I and -B run the interpreter in isolated mode without writing bytecode files. BOOTSTRAP
    // reads root and script as its two arguments.
    options.argv = {interpreter.string(), "-I", "-B", "-c", std::string(BOOTSTRAP), root.string(), script.string()};
    std::vector<std::string> env;
    // The environment is built from scratch: only these names are copied, and only when set here;
    // PATH is always the fixed value.
    for (const char* name : {"HOME", "TMPDIR", "LANG", "LC_ALL", "LC_CTYPE", "USER"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    env.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    options.env = std::move(env);
    options.cwd = root.string();
    options.in = child::Stdio::Pipe;
    options.out = child::Stdio::Pipe;
    // stderr is inherited, so the sidecar's diagnostics go straight to this process's stderr and
    // never reach the event reader.
    options.err = child::Stdio::Inherit;

    auto proc = child::ChildProcess::spawn(options);
    if (!proc) {
        std::string e = proc.error();
        // Strips the child module's "spawn:" prefix so the message does not carry it twice.
        if (e.starts_with("spawn:")) e.erase(0, 6);
        return fail("sidecar spawn: " + e);
    }
    // The descriptors are taken out before the process moves into the session. From here every
    // early return drops the session, and its destructor kills and reaps the child.
    SidecarSession session;
    session.stdin_ = std::move(proc->stdin_fd());
    UniqueFd output = std::move(proc->stdout_fd());
    session.child_.emplace(std::move(*proc));
    if (!session.stdin_) return fail("sidecar stdin");
    if (!output) return fail("sidecar stdout");

    // O_CLOEXEC keeps the wake pipe out of any later child.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return fail("sidecar spawn: " + system_error_text(errno));
    session.wake_read_.reset(wake[0]);
    session.wake_.reset(wake[1]);

    // The reader thread owns stdout and the only Sender. stop_fd is the raw descriptor of
    // wake_read_, which close_session keeps open until after the join.
    auto [tx, rx] = make_channel<Event>();
    session.events = std::move(rx);
    session.reader_ = std::jthread([output = std::move(output), tx = std::move(tx),
                                    stop_fd = session.wake_read_.get()]() mutable {
        read_events(std::move(output), std::move(tx), stop_fd);
    });
    return session;
}

// Every request is one compact JSON line ended by a line feed. errno is read right after write_all
// fails, for the message.
Status write_request(SidecarSession& session, const Json& request) {
    std::string line = json::compact(request);
    line += '\n';
    if (!session.stdin_) return fail("sidecar write: " + system_error_text(EBADF));
    if (!child::write_all(session.stdin_.get(), line)) return fail("sidecar write: " + system_error_text(errno));
    return {};
}

// The contracts are stored only after the write succeeds, so a failed load leaves the earlier
// contracts for send_gen and send_mail_gen.
Status send_load(SidecarSession& session, const fs::path& model_dir, std::string_view document_contract,
                 const std::optional<std::string>& mail_contract, bool document_search) {
    if (auto ok = write_request(session, load_request(model_dir, document_contract, mail_contract, document_search));
        !ok) {
        return ok;
    }
    session.document_contract = std::string(document_contract);
    session.mail_contract = mail_contract;
    return {};
}

// Uses the document contract stored by the last successful send_load, or "v1" before any.
Status send_gen(SidecarSession& session, std::string_view question, bool document_search) {
    return write_request(session, gen_request(session.document_contract, document_search, question));
}

// Mail questions always go with document_search true.
Status send_mail_gen(SidecarSession& session, std::string_view question) {
    if (!session.mail_contract) return fail("This model cannot search Outlook mail.");
    return write_request(session, gen_request(*session.mail_contract, true, question));
}

Status send_meanings_gen(SidecarSession& session, std::string_view question) {
    return write_request(session, meanings_request(session.document_contract, question));
}

// No child, a non-positive pid or an already reaped child means not alive. Otherwise try_wait
// checks without blocking, and a value means the child has exited.
bool session_alive(SidecarSession& session) {
    if (!session.child_ || session.child_->pid() <= 0 || session.child_->reaped()) return false;
    return !session.child_->try_wait().has_value();
}

// Polls the output and the stop descriptor with no timeout, retrying on EINTR and ending on any
// other poll or read failure. A read of 0 bytes means the output has ended.
void read_events(UniqueFd output, Sender<Event> events, int stop_fd) {
    std::vector<char> buffer(8192);
    std::string line;
    bool skipping = false;  // inside an over-long line, until its line feed
    bool stop = false;
    while (!stop) {
        pollfd fds[2] = {{output.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The stop check comes before the read, so a stop request ends the loop even while output
        // is still readable. A hangup or error on the wake pipe also stops it.
        if (stop_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) break;
        ssize_t got = ::read(output.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (got == 0) {
            // A last line without its line feed still counts.
            if (!line.empty() && !skipping) process_line(line, events, stop);
            break;
        }
        // Pieces up to each line feed are appended to line. Once line passes max_line_bytes, one
        // bad_json event is queued, the buffered bytes are dropped and skipping discards
        // everything up to the next line feed. A 5 MiB line thus gives one error event, and the
        // line after it is read normally.
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        while (!chunk.empty() && !stop) {
            auto nl = chunk.find('\n');
            std::string_view piece = chunk.substr(0, nl);
            if (!skipping) line.append(piece);
            if (!skipping && line.size() > max_line_bytes) {
                (void)events.send(bad_json_event());
                line.clear();
                skipping = true;
            }
            // No line feed is left in this chunk, so the partial line waits for the next read.
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            // A complete line is parsed unless it was being skipped. Either way the next line
            // starts empty and not skipping.
            if (!skipping) process_line(line, events, stop);
            line.clear();
            skipping = false;
        }
    }
    // `output` and `events` close here, so the receiver sees the queue end.
}

// The order matters. The child is killed first so its output closes, then stdin is closed. One
// byte on the wake pipe makes the reader's poll return even if the output is still open. The wake
// descriptors are closed only after the join, because the reader polls wake_read_. A second call
// finds no child, no descriptors and no joinable thread.
void close_session(SidecarSession& session) {
    if (session.child_) {
        session.child_->cancel();  // SIGKILL to the group, then reap
        session.child_.reset();
    }
    session.stdin_.reset();
    if (session.wake_) {
        char byte = 1;
        (void)!::write(session.wake_.get(), &byte, 1);
    }
    if (session.reader_.joinable()) session.reader_.join();
    session.wake_.reset();
    session.wake_read_.reset();
    session.events = Receiver<Event>();
    session.held_event.reset();
}

}  // namespace kavri::sidecar
