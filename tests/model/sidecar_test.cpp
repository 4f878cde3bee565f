/*
 * Tests the sidecar module from the outside. It covers parse_event's rules for one JSON line, the
 * compact sorted JSON of load, gen and meanings requests, and read_events turning pipe bytes into
 * events. It also covers spawn_sidecar's launch of a Python child and how a session writes, fails
 * and closes. Reader tests feed a real pipe while read_events runs on a jthread, then drain the
 * Receiver until the channel ends. Spawn and session tests run small Python scripts written into a
 * TempDir and read back what they report as event text. EnvGuard sets the environment a launch
 * test needs and restores it when the test ends.
 */
#include "model/sidecar.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "model/model_settings.hpp"
#include "model/planner_identity.hpp"
#include "model/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace kavri::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Expected events set only ev and the fields a case names, so they compare equal to parsed lines
// that leave the rest out.
Event ev_with(std::string ev) {
    Event e;
    e.ev = std::move(ev);
    return e;
}

// Sets (or unsets) one environment variable for the test's lifetime.
class EnvGuard {
public:
    // The old value is saved before any change; a null value unsets the variable rather than
    // setting it to an empty string.
    EnvGuard(const char* name, const char* value) : name_(name) {
        // setenv may invalidate the pointer getenv returned, so the old value is copied into an
        // owned string first.
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Puts back the value saved at construction, or unsets the variable if it had none then.
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // The caller's pointer is kept rather than copied, so the name must outlive the guard; every
    // caller here passes a string literal.
    const char* name_;
    // Empty when the variable was unset at construction, which makes the destructor unset it.
    std::optional<std::string> old_;
};

// Each case pairs one raw line with the Event parse_event must return, or nullopt when the line
// must be rejected.
TEST(SidecarEvents, ReadingRules) {
    Event ready = ev_with("ready");
    ready.document_contract = "v3";
    ready.context_sha256 = "abc";
    ready.weights_sha256 = "def";
    ready.meanings = true;
    ready.load_s = 1.5;
    ready.dtype = "bf16";
    ready.backend = "mlx";
    Event done = ev_with("gen_done");
    done.text = "find . -type f";
    done.ms = 12;
    // Expects no text and no ms, because a null value is read as an absent field.
    Event null_text = ev_with("gen_done");
    // The line gives load_s as the integer 3, which must still fill the floating field as 3.0.
    Event whole_load = ev_with("ready");
    whole_load.load_s = 3.0;
    // The line gives ms as -0, which must parse as 0 rather than be rejected as negative.
    Event zero_ms = ev_with("gen_done");
    zero_ms.ms = 0;

    struct Case {
        std::string_view line;
        std::optional<Event> want;
    };
    // The valid rows show that keys may come in any order, spaces may surround the object, and an
    // unknown ev such as "custom" still parses. The rejected rows cover a missing or non-string ev
    // and a duplicate key, even an unknown one. They also cover an ms that is fractional (1.5 or
    // 5.0), negative or one past the 64-bit range, wrong value types, trailing text or a second
    // object, and JSON that is not an object.
    const Case cases[] = {
        {R"({"ev":"ready","document_contract":"v3","context_sha256":"abc","weights_sha256":"def","meanings":true,)"
         R"("load_s":1.5,"dtype":"bf16","backend":"mlx"})",
         ready},
        {R"({"ev":"gen_done","text":"find . -type f","ms":12})", done},
        // Unknown keys are ignored, nested values included; null is absent.
        {R"({"ev":"ready","extra":{"deep":[1,{"x":null}]},"n":[1,2]})", ev_with("ready")},
        {R"({"ev":"gen_done","text":null,"ms":null})", null_text},
        {R"({"ev":"ready","load_s":3})", whole_load},
        {R"({"ms":-0,"ev":"gen_done"})", zero_ms},
        {R"(  {"ev":"loading"}  )", ev_with("loading")},
        {R"({"ev":"custom"})", ev_with("custom")},
        // Invalid lines.
        {R"({"text":"x"})", std::nullopt},
        {R"({"ev":"ready","ev":"ready"})", std::nullopt},
        {R"({"ev":"ready","extra":1,"extra":2})", std::nullopt},
        {R"({"ev":null})", std::nullopt},
        {R"({"ev":7})", std::nullopt},
        {R"({"ev":"gen_done","ms":1.5})", std::nullopt},
        {R"({"ev":"gen_done","ms":5.0})", std::nullopt},
        {R"({"ev":"gen_done","ms":-1})", std::nullopt},
        {R"({"ev":"gen_done","ms":18446744073709551616})", std::nullopt},
        {R"({"ev":"ready","meanings":"yes"})", std::nullopt},
        {R"({"ev":"ready","load_s":"1"})", std::nullopt},
        {R"({"ev":"gen_done","text":["x"]})", std::nullopt},
        {R"({"ev":"ready"} x)", std::nullopt},
        {R"({"ev":"ready"}{"ev":"ready"})", std::nullopt},
        {R"(["ev","ready"])", std::nullopt},
        {"\"ready\"", std::nullopt},
        {"not json", std::nullopt},
        {R"({"ev":"ready")", std::nullopt},
    };
    // The line is streamed into the failure message so a failing case can be found in the table.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_event(c.line), c.want) << c.line;
    }
}

// Each request is checked through json::compact, which prints keys in sorted order with no spaces.
// The contracts array lists the document contract, then the mail contract when there is one. The
// byte 0xff in a model path is not copied through; the expected output holds a fixed three-byte
// sequence in its place. In the query, quotes, the newline and the backslash are escaped, while
// the non-ASCII letter passes unescaped.
TEST(SidecarRequests, SortedCompactLines) {
    EXPECT_EQ(json::compact(load_request("/m/x", "pristine", std::string("mail"), true)),
              R"({"cmd":"load","contracts":["pristine","mail"],"document_contract":"pristine",)"
              R"("document_search":true,"model_dir":"/m/x"})");
    EXPECT_EQ(json::compact(load_request("/m/\xff", "v1", std::nullopt, false)),
              "{\"cmd\":\"load\",\"contracts\":[\"v1\"],\"document_contract\":\"v1\",\"document_search\":false,"
              "\"model_dir\":\"/m/\xEF\xBF\xBD\"}");
    EXPECT_EQ(json::compact(gen_request("v1", false, "say \"hi\"\n\\ é")),
              R"({"cmd":"gen","document_contract":"v1","document_search":false,"q":"say \"hi\"\n\\ é"})");
    EXPECT_EQ(json::compact(meanings_request("v2", "invoices")),
              R"({"cmd":"gen","document_contract":"v2","meanings":true,"q":"invoices"})");
    // Any edit to BOOTSTRAP that changes its length fails this check.
    EXPECT_EQ(BOOTSTRAP.size(), 138u);
}

// Feeds bytes into read_events through a real pipe and collects the events.
std::vector<Event> read_through_pipe(std::string_view bytes) {
    // fds[0] is the read end handed to read_events and fds[1] the write end this thread fills.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // tx moves into the reader thread; when read_events returns and drops it, rx.recv reports the
    // end and the loop below stops.
    auto [tx, rx] = make_channel<Event>();
    // The read end is wrapped in UniqueFd inside the capture, so the thread owns it and
    // read_events closes it.
    std::jthread reader([out = UniqueFd(fds[0]), tx = std::move(tx)]() mutable {
        read_events(std::move(out), std::move(tx));
    });
    {
        // The write end closes at the end of this block, which gives read_events end-of-file;
        // without that the reader never returns and recv never ends.
        UniqueFd in(fds[1]);
        // The reader drains the pipe on its own thread while this one writes, so inputs larger
        // than the pipe buffer, such as the over-long line case, do not block.
        EXPECT_TRUE(child::write_all(in.get(), bytes));
    }
    std::vector<Event> got;
    while (auto ev = rx.recv()) got.push_back(*ev);
    // The jthread joins on return; it has already finished, because the channel only closes once
    // read_events has dropped tx.
    return got;
}

// Blank lines, even ones holding only spaces, tabs or a carriage return, give no event, and CR
// before LF is dropped. Unicode spaces at either end of a line are trimmed, and each unreadable
// line gives one bad_json_event before reading goes on. A last line with no line feed is still
// read. A line of max_line_bytes + 10 bytes gives a single error, not one per chunk, and the line
// after it parses normally.
TEST(SidecarReader, LinesToEvents) {
    Event loading = ev_with("loading");
    // bad_json_event is the event the table expects for every unreadable line, so its ev and
    // reason are pinned here first.
    Event bad = bad_json_event();
    EXPECT_EQ(bad.ev, "error");
    EXPECT_EQ(bad.reason, "sidecar_bad_json");
    Event done = ev_with("gen_done");
    done.text = "x";

    struct Case {
        std::string name;
        std::string bytes;
        std::vector<Event> want;
    };
    const std::vector<Case> cases = {
        {"blank lines give nothing", "\n   \n\t\r\n{\"ev\":\"loading\"}\n", {loading}},
        {"CRLF reads as LF", "{\"ev\":\"loading\"}\r\n", {loading}},
        {"unicode white space is trimmed", "\xE2\x80\x83{\"ev\":\"loading\"}\xC2\xA0\n", {loading}},
        {"bad JSON, then reading goes on", "nope\n{\"ev\":\"ready\",\"ev\":\"x\"}\n{\"ev\":\"loading\"}\n",
         {bad, bad, loading}},
        // A non-UTF-8 line does not silence the sidecar for good.
        {"non-UTF-8 line", "\xff\xfe\n{\"ev\":\"gen_done\",\"text\":\"x\"}\n", {bad, done}},
        {"last line without line feed", "{\"ev\":\"loading\"}", {loading}},
        {"over-long line is one error", std::string(max_line_bytes + 10, 'a') + "\n{\"ev\":\"loading\"}\n",
         {bad, loading}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_through_pipe(c.bytes), c.want) << c.name;
    }
}

// read_events must end on its own once no receiver is left, even while the writer still holds the
// pipe open.
TEST(SidecarReader, StopsWhenReceiverIsGone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto [tx, rx] = make_channel<Event>();
    // Assigning a default Receiver drops the only receiver this channel had.
    rx = Receiver<Event>();  // nobody listens any more
    std::jthread reader([out = UniqueFd(fds[0]), tx = std::move(tx)]() mutable {
        read_events(std::move(out), std::move(tx));
    });
    UniqueFd in(fds[1]);
    // An invalid line is ignored when it cannot be sent; a valid one ends the reader.
    ASSERT_TRUE(child::write_all(in.get(), "bad\n{\"ev\":\"loading\"}\n"));
    reader.join();  // returns although the writing end is still open
    // The reader closed its end: further output has nowhere to go.
    EXPECT_FALSE(child::write_all(in.get(), "{\"ev\":\"loading\"}\n"));
}

// A probe script that reports how it was started, so the launch path is checked exactly.
constexpr std::string_view probe_script = R"(import json, os, sys
print(json.dumps({"ev": "probe", "text": json.dumps({
    "argv": sys.argv, "path0": sys.path[0], "cwd": os.getcwd(), "env": dict(os.environ),
    "isolated": sys.flags.isolated, "no_bytecode": sys.dont_write_bytecode,
    "main": __name__})}), flush=True)
sys.stdin.readline()
)";

// The probe prints its argv, sys.path[0], working folder, full environment and interpreter flags
// as JSON inside one event's text. It then blocks on stdin, so it stays alive until the session
// ends. The guards set HOME and LANG, unset LC_ALL, and add a private variable and PYTHONPATH. The
// expected environment keeps HOME, LANG, a fixed PATH, and TMPDIR and USER when present; the
// private variable and PYTHONPATH must not reach the child.
TEST(SidecarSpawn, LaunchPathCommandLineEnvironmentAndFolder) {
    TempDir dir;
    auto script = dir.write("probe.py", probe_script);
    EnvGuard home("HOME", "/home/someone");
    EnvGuard lang("LANG", "C.UTF-8");
    EnvGuard lc_all("LC_ALL", nullptr);
    EnvGuard secret("KAVRI_SECRET_TEST", "must-not-pass");
    EnvGuard py("PYTHONPATH", "/elsewhere");
    auto session = spawn_sidecar(dir.path(), "/usr/bin/python3", script);
    ASSERT_TRUE(session) << session.error();
    auto ev = testing::next_event(*session);
    ASSERT_TRUE(ev && ev->text);
    auto seen = Json::parse(*ev->text);
    // sys.argv holding only the script path means no other argument reaches the script.
    EXPECT_EQ(seen["argv"], Json::array({script.string()}));
    // Both sys.path[0] and the working folder must be the root given to spawn_sidecar.
    EXPECT_EQ(seen["path0"], dir.path().string());
    EXPECT_EQ(seen["cwd"], dir.path().string());
    EXPECT_EQ(seen["main"], "__main__");
    // isolated 1 and dont_write_bytecode true are what Python reports when it is started with -I
    // and -B.
    EXPECT_EQ(seen["isolated"], 1);
    EXPECT_EQ(seen["no_bytecode"], true);
    Json env = seen["env"];
    env.erase("LC_CTYPE");  // Python may set it itself under the C locale
    Json want = {{"HOME", "/home/someone"}, {"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
    // TMPDIR and USER are expected only when this process has them, so the check holds on machines
    // with or without them.
    if (const char* v = ::getenv("TMPDIR")) want["TMPDIR"] = v;
    if (const char* v = ::getenv("USER")) want["USER"] = v;
    EXPECT_EQ(env, want);
}

TEST(SidecarSpawn, Failures) {
    TempDir dir;
    // A missing interpreter fails in the spawn itself, and the error carries the system's errno
    // text.
    auto missing = spawn_sidecar(dir.path(), dir / "no-python", dir / "x.py");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "sidecar spawn: No such file or directory");
    // Nothing is ever started from a relative path (the current folder).
    auto relative = spawn_sidecar(".", "/usr/bin/python3", "apps/x.py");
    ASSERT_FALSE(relative);
    // The relative root is refused before anything starts, and the message names the offending
    // path.
    EXPECT_EQ(relative.error(), "sidecar spawn: not an absolute path: .");
}

// The echo script sends each request line back as event text, so the exact bytes each send_* call
// writes can be compared.
TEST(SidecarSession, WritesFollowTheSessionContracts) {
    TempDir dir;
    // A sidecar that echoes each request back as the text of an event.
    auto script = dir.write("echo.py", R"(import json, sys
for line in sys.stdin:
    print(json.dumps({"ev": "echo", "text": line.rstrip("\n")}), flush=True)
)");
    auto session = spawn_sidecar(dir.path(), "/usr/bin/python3", script);
    ASSERT_TRUE(session) << session.error();
    auto echoed = [&] {
        auto ev = testing::next_event(*session);
        return ev && ev->text ? *ev->text : std::string("<none>");
    };
    // A freshly spawned session has document contract v1 and, as the next call shows, no mail
    // contract.
    EXPECT_EQ(session->document_contract, "v1");
    ASSERT_TRUE(send_gen(*session, "find pdfs", true));
    EXPECT_EQ(echoed(), R"({"cmd":"gen","document_contract":"v1","document_search":true,"q":"find pdfs"})");
    // With no mail contract, send_mail_gen returns an error without writing; the next echo is the
    // load line, not a gen line.
    auto no_mail = send_mail_gen(*session, "emails from orla");
    ASSERT_FALSE(no_mail);
    EXPECT_EQ(no_mail.error(), "This model cannot search Outlook mail.");

    // document_search_on("0") gives false, as the echoed load line shows.
    ASSERT_TRUE(send_load(*session, "/models/m", "pristine", std::string("mail-calendar-v2"),
                          model_settings::document_search_on("0")));
    EXPECT_EQ(echoed(), R"({"cmd":"load","contracts":["pristine","mail-calendar-v2"],"document_contract":"pristine",)"
                        R"("document_search":false,"model_dir":"/models/m"})");
    // Of the values tried, only "0" turns document search off; "00", "false" and the empty string
    // all leave it on.
    for (const char* value : {"00", "false", ""}) {
        ASSERT_TRUE(send_load(*session, "/m", "pristine", std::string("mail-calendar-v2"),
                              model_settings::document_search_on(value)));
        EXPECT_NE(echoed().find(R"("document_search":true)"), std::string::npos) << value;
    }
    // After the load, a mail gen sends the session's mail contract as its document_contract.
    ASSERT_TRUE(send_mail_gen(*session, "emails from orla"));
    EXPECT_EQ(echoed(),
              R"({"cmd":"gen","document_contract":"mail-calendar-v2","document_search":true,"q":"emails from orla"})");
    // A meanings gen uses the document contract, sets meanings true and carries no document_search
    // key.
    ASSERT_TRUE(send_meanings_gen(*session, "invoices"));
    EXPECT_EQ(echoed(), R"({"cmd":"gen","document_contract":"pristine","meanings":true,"q":"invoices"})");

    // Once the sidecar is gone a load fails and leaves the contracts alone.
    ::kill(session->pid(), SIGKILL);
    while (session_alive(*session)) std::this_thread::sleep_for(5ms);
    // Once the child is dead, the write fails with the pipe error text, and both contracts still
    // name the last successful load.
    auto failed = send_load(*session, "/m", "v2", std::nullopt, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "sidecar write: Broken pipe");
    EXPECT_EQ(session->document_contract, "pristine");
    EXPECT_EQ(session->mail_contract, "mail-calendar-v2");
    close_session(*session);  // the child has already exited: no error
    // A second close_session on the same session must also pass, so closing can be repeated.
    close_session(*session);
}

TEST(SidecarSession, ClosingAfterTheOutputEndedRaisesNoSignal) {
    TempDir dir;
    auto script = dir.write("quit.py", "print('bye', flush=True)\n");
    // In a child process with SIGPIPE at its default, as a program that
    // does not ignore it: closing must not write into a pipe nobody reads.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        auto session = spawn_sidecar(dir.path(), "/usr/bin/python3", script);
        // Exit code 2 means the spawn failed, 3 means the queue was still valid after closing, and
        // 0 means success.
        if (!session) ::_exit(2);
        // The script prints one non-JSON line and exits, so this loop ends when the output closes,
        // or after at most 20 s per wait.
        while (session->events.recv_for(20s)) {
        }
        close_session(*session);
        ::_exit(session->events.valid() ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // If close_session had written to the dead sidecar's stdin, SIGPIPE would kill the child,
    // WIFEXITED would be false and the signal number would be printed.
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The moved-from session must not end the child when it is destroyed; only the destruction of the
// moved-to session does.
TEST(SidecarSession, DroppingKillsAndReapsTheChild) {
    TempDir dir;
    auto info = testing::make_developer_tree(dir);
    pid_t pid = -1;
    {
        auto session = testing::start_stand_in(info);
        pid = session.pid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(session_alive(session));
        // Handing the session over keeps the same child alive.
        SidecarSession moved = std::move(session);
        EXPECT_TRUE(session_alive(moved));
        EXPECT_FALSE(testing::process_gone(pid));
    }
    // Both session objects are destroyed by now, so the pid must be gone or a zombie.
    EXPECT_TRUE(testing::process_gone(pid));
}

}  // namespace
}  // namespace kavri::sidecar
