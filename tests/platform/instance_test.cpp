/*
 * Tests single-copy control: choosing and preparing a private socket folder, a listener that turns
 * incoming requests into Quit or Activate values on a channel, and asking other running copies to
 * quit or come forward. To play the other copy, the test binary starts itself again with a mode
 * variable set. A static initializer sees that variable before the test main runs, runs one helper
 * mode, and exits with a code the parent reads. The parent also reads lines from the helper's
 * standard output: "ready" once it listens, then each request it received. Tests that need another
 * user run a copy through setpriv as uid and gid 65534 and require root.
 */
#include "platform/instance.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

// Declared so start_helper can copy every variable of the parent's environment into the helper's.
extern char** environ;

namespace kavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- helper modes: the test binary started again plays the other copy ----

constexpr const char* kModeVar = "KAVRI_INSTANCE_HELPER";
// The helper's arguments travel in the environment because the helper runs and exits before main,
// and argv holds only the executable and any setpriv prefix.
constexpr const char* kArg1Var = "KAVRI_INSTANCE_ARG1";
constexpr const char* kArg2Var = "KAVRI_INSTANCE_ARG2";
// Kept apart from the other helper codes: raw_quit uses 0, 3 and 4, serve uses 0, 1 and 2, and an
// unknown mode gives 99.
constexpr int kAsked = 10;
constexpr int kNotAsked = 11;

// An unset variable and an empty one both come back as "", so an empty mode means "not a helper".
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Connects without checking who listens, sends "quit" and reports what
// came back: 0 an answer, 3 closed without one, 4 could not connect.
int raw_quit(const std::string& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was value-initialized and at most size-1 bytes are copied, so the last byte of sun_path
    // stays zero and an overlong path is cut but still terminated.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 4;
    // MSG_NOSIGNAL makes a send to a peer that already hung up return an error instead of raising
    // SIGPIPE and killing the helper, so that case is reported as 3.
    if (::send(fd, "quit\n", 5, MSG_NOSIGNAL) != 5) return 3;  // closed on us already
    char c = 0;
    // Any single byte counts as an answer. End of file or an error means the listener closed
    // without answering, which is the 3 PeerOfAnotherUserIsRefused expects.
    return ::read(fd, &c, 1) == 1 ? 0 : 3;
}

// Listens like a window process; prints each request; leaves on "quit".
int serve(const fs::path& folder) {
    auto [tx, rx] = make_channel<instance::Request>();
    auto listener = instance::Listener::start(folder, std::move(tx));
    // Exit code 2 means the listener could not start in that folder.
    if (!listener) return 2;
    // Parents block on read_line for this line before they ask anything, so a request is never
    // sent before the socket exists.
    std::printf("ready\n");
    std::fflush(stdout);
    // 200 polls of 100 ms give up after about 20 seconds with exit code 1, so a test that never
    // sends quit does not leave the helper running.
    for (int i = 0; i < 200; ++i) {
        auto request = rx.recv_for(100ms);
        if (!request) continue;
        // Each request is echoed so the parent can tell which one arrived and in what order.
        std::printf("%s\n", *request == instance::Request::Quit ? "quit" : "activate");
        std::fflush(stdout);
        if (*request == instance::Request::Quit) return 0;  // the listener closes on the way out
    }
    return 1;
}

// The folder a window process would choose from its environment.
fs::path chosen_folder() {
    auto chosen = instance::choose_socket_folder(instance::socket_folders_from_environment());
    // Notes about passed-over folders go to stderr, which start_helper leaves inherited, so they
    // appear in the test output.
    for (const std::string& note : chosen.passed_over) std::fprintf(stderr, "%s\n", note.c_str());
    // When no candidate is usable, a fixed missing path is returned instead of reading an empty
    // optional.
    return chosen.folder.value_or(fs::path("/nonexistent"));
}

int run_helper(const std::string& mode) {
    const std::string a1 = env_or_empty(kArg1Var), a2 = env_or_empty(kArg2Var);
    if (mode == "serve-chosen") return serve(chosen_folder());
    // The mapping is inverted here: quit_other_instances returns true when no copy was asked and
    // false when one was. The tests call it with only a stale socket or no listener and get true,
    // and with a listening copy and get false.
    if (mode == "ask-quit-chosen") return instance::quit_other_instances(chosen_folder()) ? kNotAsked : kAsked;
    if (mode == "ask-quit") return instance::quit_other_instances(a1) ? kNotAsked : kAsked;
    // activate_installed returns true only when a matching copy was asked.
    if (mode == "ask-activate") return instance::activate_installed(a1, a2) ? kAsked : kNotAsked;
    if (mode == "raw-quit") return raw_quit(a1);
    if (mode == "serve") return serve(a1);
    return 99;
}

// Runs before the test main when the binary is started as a helper.
[[maybe_unused]] const bool helper_ran = [] {
    std::string mode = env_or_empty(kModeVar);
    if (mode.empty()) return false;
    int code = run_helper(mode);
    // std::_Exit skips stdio flushing and atexit handlers, so output must be flushed here or the
    // parent could miss "ready" and "quit".
    std::fflush(nullptr);
    // Exiting here means a helper never reaches the test main and never runs any tests itself.
    std::_Exit(code);
}();

fs::path own_executable() {
    // On Linux this gives the running binary's full path even when it was started by a relative
    // name.
    return fs::read_symlink("/proc/self/exe");
}

// The argv is the prefix followed by exe, for example the setpriv arguments followed by the copy
// to run. The settings entries replace inherited variables of the same name, and the mode and its
// two arguments are appended last.
child::ChildProcess start_helper(const std::string& mode, const std::string& a1, const std::string& a2 = "",
                                 std::vector<std::string> prefix = {}, fs::path exe = own_executable(),
                                 const std::vector<std::string>& settings = {}) {
    child::SpawnOptions opts;
    opts.argv = std::move(prefix);
    opts.argv.push_back(exe.native());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The name is the part of the entry before the first '='.
        std::string_view name(*e, std::strcspn(*e, "="));
        bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
            // An entry is dropped only on an exact name match. With the setting "HOME=/t/home",
            // the inherited HOME is dropped, but HOMEDIR is kept because the setting does not
            // start with "HOMEDIR". The size check keeps the index inside s.
            return s.size() > name.size() && s.starts_with(name) && s[name.size()] == '=';
        });
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    env.push_back(std::string(kModeVar) + "=" + mode);
    env.push_back(std::string(kArg1Var) + "=" + a1);
    env.push_back(std::string(kArg2Var) + "=" + a2);
    opts.env = env;
    // stderr is shared with the test so helper diagnostics show up. stdout is read through
    // stdout_fd by read_line.
    opts.err = child::Stdio::Inherit;
    auto proc = child::ChildProcess::spawn(opts);
    // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(proc.has_value()) << (proc ? "" : proc.error());
    return std::move(*proc);
}

// Reads one line from a helper's standard output.
std::string read_line(child::ChildProcess& proc) {
    std::string line;
    char c = 0;
    while (::read(proc.stdout_fd().get(), &c, 1) == 1 && c != '\n') line += c;
    return line;
}

TEST(InstanceFolder, RuntimeFolderThenAppSupportNeverTmp) {
    const fs::path support = "/home/u/Library/Application Support/kavri";
    // Renders each candidate as its path plus " +parents" when parent folders may be made, so each
    // whole list can be compared in one EXPECT_EQ.
    auto folders = [](const std::vector<instance::FolderCandidate>& c) {
        std::vector<std::string> out;
        for (const auto& f : c) out.push_back(f.folder.native() + (f.make_parents ? " +parents" : ""));
        return out;
    };
    using V = std::vector<std::string>;
    // An absolute runtime folder gives "<runtime>/kavri" first, without making parents. The
    // app-support "instances" folder comes second and may make parents.
    EXPECT_EQ(folders(instance::socket_folders_for(std::string("/run/user/1000"), support)),
              (V{"/run/user/1000/kavri", support.native() + "/instances +parents"}));
    EXPECT_EQ(folders(instance::socket_folders_for(std::nullopt, support)), V{support.native() + "/instances +parents"});
    // An empty or relative runtime folder is dropped as if absent. An empty support path drops the
    // second candidate, and with neither there are no candidates at all.
    EXPECT_EQ(folders(instance::socket_folders_for(std::string(""), support)), V{support.native() + "/instances +parents"});
    EXPECT_EQ(folders(instance::socket_folders_for(std::string("relative/run"), support)),
              V{support.native() + "/instances +parents"});
    EXPECT_EQ(folders(instance::socket_folders_for(std::string("/run/user/5"), "")), V{"/run/user/5/kavri"});
    EXPECT_TRUE(instance::socket_folders_for(std::nullopt, "").empty());
}

// What another user (or a stray process) may have left where the runtime
// folder should be: each is named and passed over for the app-support one.
TEST(InstanceFolder, FolderMadeFirstBySomeoneElseIsPassedOver) {
    // One kind of folder planted where the runtime folder should be, with the mode it is given and
    // the note prefix expected for it.
    struct Planted {
        std::string name;
        fs::perms mode;
        bool foreign;  // owned by nobody (root only)
        // The prefix of the passed_over note, which has the form "slug:path".
        std::string slug;
    };
    std::vector<Planted> cases = {{"open", fs::perms(0777), false, "instance_folder_not_private"},
                                  {"group", fs::perms(0750), false, "instance_folder_not_private"}};
    // Giving a folder to another owner needs chown to another uid, so the foreign cases run only
    // as root.
    if (::getuid() == 0) {
        cases.push_back({"foreign_open", fs::perms(0777), true, "instance_folder_not_ours"});
        cases.push_back({"foreign_closed", fs::perms(0700), true, "instance_folder_not_ours"});
    }
    for (const auto& c : cases) {
        testing::TempDir tmp;
        fs::create_directories(tmp / "run");
        fs::create_directory(tmp / "run/kavri");
        fs::permissions(tmp / "run/kavri", c.mode);
        if (c.foreign) {
            ASSERT_EQ(::chown((tmp / "run/kavri").c_str(), 65534, 65534), 0);
        }
        const fs::path support = tmp / "home/Library/Application Support/kavri";

        // The support path does not exist yet, so choosing the second candidate must also create
        // its parents.
        auto chosen = instance::choose_socket_folder(instance::socket_folders_for((tmp / "run").native(), support));
        ASSERT_TRUE(chosen.folder) << c.name;
        EXPECT_EQ(*chosen.folder, support / "instances") << c.name;
        EXPECT_EQ(chosen.passed_over, std::vector<std::string>{c.slug + ":" + (tmp / "run/kavri").native()}) << c.name;
        struct stat st {};
        ASSERT_EQ(::lstat((support / "instances").c_str(), &st), 0);
        // The fallback folder was made private (0700) and owned by the test's uid, unlike the
        // planted one.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
        EXPECT_EQ(st.st_uid, ::getuid()) << c.name;
        // The planted folder is left as it was.
        ASSERT_EQ(::lstat((tmp / "run/kavri").c_str(), &st), 0);
        EXPECT_EQ(fs::perms(st.st_mode & 0777), c.mode) << c.name;
    }

    // A runtime folder of our own is the first choice; with nothing usable, none.
    testing::TempDir tmp;
    fs::create_directories(tmp / "run");
    // With only an empty "run" present, run/kavri is created and chosen. The support path tmp/s is
    // never made.
    auto chosen = instance::choose_socket_folder(instance::socket_folders_for((tmp / "run").native(), tmp / "s"));
    EXPECT_EQ(chosen.folder, tmp / "run/kavri");
    EXPECT_TRUE(chosen.passed_over.empty());
    // tmp/s becomes a symlink to a private folder of our own. It is still refused as not a folder,
    // and since it is the only candidate, nothing is chosen.
    fs::create_directory_symlink(tmp / "run/kavri", tmp / "s");
    auto none = instance::choose_socket_folder({{tmp / "s", false}});
    EXPECT_FALSE(none.folder);
    EXPECT_EQ(none.passed_over, std::vector<std::string>{"instance_folder_not_a_folder:" + (tmp / "s").native()});
}

TEST(InstanceFolder, OnlyAPrivateFolderOfOurOwnIsUsed) {
    testing::TempDir tmp;
    // A missing folder is created with mode 0700. An existing one is refused if it has any group
    // or other bits, is a symlink even to a good folder, or (checked only as root) belongs to
    // another uid.
    auto made = instance::prepare_socket_folder(tmp / "fresh");
    ASSERT_TRUE(made) << made.error();
    struct stat st {};
    ASSERT_EQ(::lstat((tmp / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::create_directory(tmp / "open");
    fs::permissions(tmp / "open", fs::perms(0755));
    EXPECT_EQ(instance::prepare_socket_folder(tmp / "open").error(), "instance_folder_not_private");

    fs::create_directory_symlink(tmp / "fresh", tmp / "link");
    EXPECT_EQ(instance::prepare_socket_folder(tmp / "link").error(), "instance_folder_not_a_folder");

    if (::getuid() == 0) {
        fs::create_directory(tmp / "theirs");
        fs::permissions(tmp / "theirs", fs::perms(0700));
        ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(instance::prepare_socket_folder(tmp / "theirs").error(), "instance_folder_not_ours");
    }
}

TEST(InstanceControl, SecondCopyAsksTheFirstToQuitOrComeForward) {
    testing::TempDir tmp;
    auto [tx, rx] = make_channel<instance::Request>();
    // The socket is named after the listener's pid inside the folder, for example "4242.sock".
    auto listener = instance::Listener::start(tmp.path(), std::move(tx));
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(listener->socket_path(), tmp / (std::to_string(::getpid()) + ".sock"));

    // The asking is done from a separate helper process, as a second copy would do it. kAsked here
    // means quit_other_instances reported that a copy was asked.
    auto asker = start_helper("ask-quit", tmp.path());
    EXPECT_EQ(asker.wait().code, kAsked);
    auto got = rx.recv_for(2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, instance::Request::Quit);

    // Passing our own executable as the installed path makes the listening copy match, so Activate
    // is delivered.
    auto activate = start_helper("ask-activate", tmp.path(), own_executable());
    EXPECT_EQ(activate.wait().code, kAsked);
    got = rx.recv_for(2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, instance::Request::Activate);

    // Another executable path is not this copy: nothing is asked of it.
    auto other = start_helper("ask-activate", tmp.path(), "/Applications/Kavri.app/Contents/MacOS/Kavri");
    EXPECT_EQ(other.wait().code, kNotAsked);
    // After the refused activate, the channel must be empty, not merely slow.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

// With the runtime folder's "kavri" planted first, open to all (and, as
// root, owned by nobody), two copies still find each other.
TEST(InstanceControl, CopiesFindEachOtherPastAPlantedFolder) {
    testing::TempDir tmp;
    fs::create_directories(tmp / "run/kavri");
    fs::permissions(tmp / "run/kavri", fs::perms(0777));
    if (::getuid() == 0) {
        ASSERT_EQ(::chown((tmp / "run/kavri").c_str(), 65534, 65534), 0);
    }
    fs::create_directory(tmp / "home");
    // Both helpers see the same XDG_RUNTIME_DIR and HOME inside tmp, so both choose the same
    // folder. The planted run/kavri is open to all, so that folder is the app-support one under
    // HOME.
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (tmp / "run").native(),
                                          "HOME=" + (tmp / "home").native()};

    auto first = start_helper("serve-chosen", "", "", {}, own_executable(), env);
    // Waiting for "ready" ensures the second copy finds a listener rather than an empty folder.
    ASSERT_EQ(read_line(first), "ready");
    auto second = start_helper("ask-quit-chosen", "", "", {}, own_executable(), env);
    EXPECT_EQ(second.wait().code, kAsked);
    EXPECT_EQ(read_line(first), "quit");
    EXPECT_EQ(first.wait().code, 0);
    EXPECT_TRUE(fs::is_empty(tmp / "run/kavri")) << "nothing was put in the planted folder";
}

TEST(InstanceControl, OnlyTheFirstOtherCopyIsAskedAndGoneCopiesDoNotCount) {
    testing::TempDir tmp;
    // A socket nobody listens on any more, left by a copy that crashed.
    {
        // Binding creates the socket file, and closing without listen leaves a file that no
        // connect can reach, as after a crash.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string stale = (tmp / "1.sock").native();
        std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    // No live copy answers, so the result is true (nobody asked), and the stale socket file is
    // removed.
    EXPECT_TRUE(instance::quit_other_instances(tmp.path()));
    EXPECT_FALSE(fs::exists(tmp / "1.sock"));

    auto first = start_helper("serve", tmp.path());
    ASSERT_EQ(read_line(first), "ready");
    auto second = start_helper("serve", tmp.path());
    ASSERT_EQ(read_line(second), "ready");
    // The test expects the copy with the lower pid to be the one asked first.
    auto& low = first.pid() < second.pid() ? first : second;
    auto& high = first.pid() < second.pid() ? second : first;

    EXPECT_FALSE(instance::quit_other_instances(tmp.path()));
    EXPECT_EQ(read_line(low), "quit");
    EXPECT_EQ(low.wait().code, 0);
    // try_wait finds the other copy still running after the first request.
    EXPECT_FALSE(high.try_wait()) << "the second copy was not to be asked";

    EXPECT_FALSE(instance::quit_other_instances(tmp.path()));
    EXPECT_EQ(read_line(high), "quit");
    EXPECT_EQ(high.wait().code, 0);
    // With both copies gone, nothing is asked, and activate finds no copy to bring forward.
    EXPECT_TRUE(instance::quit_other_instances(tmp.path()));
    EXPECT_FALSE(instance::activate_installed(tmp.path(), own_executable()));
}

bool nobody_available() {
    // Switching to another uid needs root, and the switch is done by /usr/bin/setpriv.
    return ::getuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
}

// Runs the following command as uid and gid 65534 with no supplementary groups.
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// The test binary under the name "kavri" in a folder anyone may enter, so
// that a copy run as another user is a Kavri build by every other measure.
fs::path nobody_runnable_copy(const testing::TempDir& tmp) {
    // Every folder on the path must be enterable and the copy executable by uid 65534, hence 0755
    // throughout.
    fs::permissions(tmp.path(), fs::perms(0755));
    fs::create_directory(tmp / "bin");
    fs::permissions(tmp / "bin", fs::perms(0755));
    fs::copy_file(own_executable(), tmp / "bin/kavri");
    fs::permissions(tmp / "bin/kavri", fs::perms(0755));
    return tmp / "bin/kavri";
}

TEST(InstanceControl, PeerOfAnotherUserIsRefused) {
    KAVRI_REQUIRE(nobody_available(), "root and setpriv, to run a copy as nobody");
    testing::TempDir tmp;
    fs::path exe = nobody_runnable_copy(tmp);
    fs::create_directory(tmp / "sockets");
    fs::permissions(tmp / "sockets", fs::perms(0777));

    // Our listener, reachable by file modes: only its credential check stands between.
    auto [tx, rx] = make_channel<instance::Request>();
    auto listener = instance::Listener::start(tmp / "sockets", std::move(tx));
    ASSERT_TRUE(listener) << listener.error();
    // The socket is opened to everyone, so connect succeeds and only the listener's check of the
    // peer's credentials can refuse.
    fs::permissions(listener->socket_path(), fs::perms(0777));
    auto asker = start_helper("raw-quit", listener->socket_path(), "", kAsNobody, exe);
    // Exit code 3 means the connection was accepted but closed without an answer.
    EXPECT_EQ(asker.wait().code, 3) << "0: answered, 4: could not even connect";
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);

    // A copy run by nobody listening beside us is not asked anything.
    auto theirs = start_helper("serve", tmp / "sockets", "", kAsNobody, exe);
    ASSERT_EQ(read_line(theirs), "ready");
    // The other user's listener shares the folder but is not asked: quit reports nobody asked,
    // activate returns false, and the copy keeps running until cancel ends it.
    EXPECT_TRUE(instance::quit_other_instances(tmp / "sockets"));
    EXPECT_FALSE(instance::activate_installed(tmp / "sockets", exe));
    EXPECT_FALSE(theirs.try_wait());
    theirs.cancel();
}

TEST(InstanceControl, BridgeFunctionsUseTheProcessFolder) {
    testing::TempDir tmp;
    // The C bridge functions take no folder, so they use the one set here. They return 1 where
    // quit_other_instances would return true (nobody asked) and 0 when a copy was asked. For
    // activate, 1 means asked.
    instance::set_process_folder(tmp.path());
    EXPECT_EQ(kavri_quit_other_instances(), 1);
    auto other = start_helper("serve", tmp.path());
    ASSERT_EQ(read_line(other), "ready");
    EXPECT_EQ(kavri_activate_installed(own_executable().c_str()), 1);
    EXPECT_EQ(read_line(other), "activate");
    // A non-matching path asks nothing and prints nothing, so the next line read from the helper
    // is the one for quit.
    EXPECT_EQ(kavri_activate_installed("/nowhere/kavri"), 0);
    EXPECT_EQ(kavri_quit_other_instances(), 0);
    EXPECT_EQ(read_line(other), "quit");
    EXPECT_EQ(other.wait().code, 0);
    EXPECT_EQ(kavri_quit_other_instances(), 1);
}

}  // namespace
}  // namespace kavri
