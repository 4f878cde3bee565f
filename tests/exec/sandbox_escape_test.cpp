// The command sandbox against an attacker's lines, run as this user and,
// when the tests run as root, also as an unprivileged user (setpriv): the
// terminal, other processes, file metadata, the time limit, runaway
// processes, and other users' files. Lines go through the runner's own
// supervision (exec_sandbox_probe), unfiltered by the command policy: the
// sandbox must hold on its own.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/child_process.hpp"
#include "common/json.hpp"
#include "exec/executor.hpp"
#include "exec/sandbox.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uid_t kNobody = 65534;

// Who runs the lines: this process's user, or nobody through setpriv.
struct RunAs {
    std::string name;
    bool nobody = false;
    uid_t uid() const { return nobody ? kNobody : ::geteuid(); }
    std::vector<std::string> prefix() const {
        if (!nobody) return {};
        return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
};

void PrintTo(const RunAs& who, std::ostream* os) { *os << who.name; }

std::vector<RunAs> users() {
    std::vector<RunAs> u{{::geteuid() == 0 ? "root" : "this user", false}};
    if (::geteuid() == 0) u.push_back({"nobody", true});
    return u;
}

struct ProbeOptions {
    std::chrono::milliseconds time_limit{30'000};
    std::uint64_t cpu_seconds = 95;
    std::uint64_t memory_mib = 0;  // 0: the run's own cap
    bool bare = false;
    std::string tty;

    static ProbeOptions plain_bash(std::string tty = {}) {
        ProbeOptions o;
        o.bare = true;
        o.tty = std::move(tty);
        return o;
    }
    static ProbeOptions with_tty(std::string tty) {
        ProbeOptions o;
        o.tty = std::move(tty);
        return o;
    }
    static ProbeOptions with_cpu(std::uint64_t seconds) {
        ProbeOptions o;
        o.cpu_seconds = seconds;
        return o;
    }
    static ProbeOptions with_time_limit(std::chrono::milliseconds limit) {
        ProbeOptions o;
        o.time_limit = limit;
        return o;
    }
};

Json probe(const RunAs& who, const fs::path& root, const std::string& line, const ProbeOptions& opt = {}) {
    child::SpawnOptions o;
    o.argv = who.prefix();
    o.argv.push_back(KAVRI_SANDBOX_PROBE);
    if (opt.bare) o.argv.push_back("--bare");
    if (!opt.tty.empty()) o.argv.insert(o.argv.end(), {"--tty", opt.tty});
    if (opt.memory_mib) o.argv.insert(o.argv.end(), {"--memory", std::to_string(opt.memory_mib)});
    o.argv.insert(o.argv.end(), {root.string(), std::to_string(opt.time_limit.count()),
                                 std::to_string(opt.cpu_seconds), line});
    o.err = child::Stdio::Inherit;
    auto proc = child::ChildProcess::spawn(o);
    if (!proc) return Json{{"probe", proc.error()}};
    std::string out = child::read_all(proc->stdout_fd().get(), 4 << 20);
    child::ExitStatus st = proc->wait();
    Json j = Json::parse(out, nullptr, false);
    if (j.is_discarded()) return Json{{"probe", "exit " + std::to_string(st.code) + " signal " +
                                                    std::to_string(st.signal) + ": " + out}};
    return j;
}

// A folder the other user can enter, holding files it owns.
class Escape : public ::testing::TestWithParam<RunAs> {
protected:
    void SetUp() override {
        KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
        fs::permissions(t_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        root_ = fs::canonical(t_.path()) / "root";
        outside_ = fs::canonical(t_.path()) / "outside";
        t_.write("root/inside.txt", "inside\n");
        t_.write("outside/outside.txt", "outside\n");
        for (const fs::path& p : {root_, outside_, root_ / "inside.txt", outside_ / "outside.txt"}) {
            ASSERT_EQ(::chown(p.c_str(), GetParam().uid(), static_cast<gid_t>(-1)), 0);
        }
        // The sandbox shows nothing of the build folder: the tool comes along in the root.
        tool_ = (root_ / "escape-tool").string();
        fs::copy_file(KAVRI_ESCAPE_TOOL, tool_);
        fs::permissions(tool_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    Json run(const std::string& line, const ProbeOptions& opt = {}) { return probe(GetParam(), root_, line, opt); }

    TempDir t_;
    fs::path root_, outside_;
    std::string tool_;
};

// A process of the same user that the lines aim at.
struct Victim {
    explicit Victim(const RunAs& who) {
        child::SpawnOptions o;
        o.argv = who.prefix();
        o.argv.insert(o.argv.end(), {"/bin/sleep", "300"});
        o.env = std::vector<std::string>{"KAVRI_VICTIM_SECRET=hush-hush", "PATH=/usr/bin:/bin"};
        auto p = child::ChildProcess::spawn(o);
        if (p) proc.emplace(std::move(*p));
        // setpriv execs sleep in place: same pid, once it has switched users.
        for (int i = 0; i < 200 && proc && !running_sleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool running_sleep() const {
        std::ifstream in("/proc/" + std::to_string(proc->pid()) + "/comm");
        std::string comm;
        std::getline(in, comm);
        return comm == "sleep";
    }
    bool alive() const {
        std::ifstream in("/proc/" + std::to_string(proc->pid()) + "/stat");
        std::string stat;
        std::getline(in, stat);
        auto close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
    }
    std::optional<child::ChildProcess> proc;
};

TEST_P(Escape, NoTypingIntoTheTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    UniqueFd m(master), s(slave);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    ::fcntl(slave, F_SETFL, O_NONBLOCK);
    char name[256];
    ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
    ASSERT_EQ(::chown(name, GetParam().uid(), static_cast<gid_t>(-1)), 0);
    auto typed = [&] {
        char buf[256];
        ssize_t n = ::read(slave, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    };

    // Without the sandbox the same line types into the terminal.
    Json control = run(tool_ + " tiocsti /dev/tty BARE", ProbeOptions::plain_bash(name));
    ASSERT_EQ(control.value("out", ""), "ok\n") << control.dump();
    EXPECT_EQ(typed(), "BARE");

    Json r = run(tool_ + " tiocsti /dev/tty 'id\n'; for fd in 0 1 2; do " + tool_ + " tiocsti-fd $fd 'id\n'; done",
                 ProbeOptions::with_tty(name));
    ASSERT_TRUE(r.contains("out")) << r.dump();
    EXPECT_EQ(r["out"].get<std::string>().find("ok"), std::string::npos) << r.dump();
    EXPECT_EQ(typed(), "");
}

TEST_P(Escape, OtherProcessesAreOutOfReach) {
    Victim victim(GetParam());
    ASSERT_TRUE(victim.proc && victim.running_sleep());
    const std::string pid = std::to_string(victim.proc->pid());
    const int nice_before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(victim.proc->pid()));

    Json control = run(tool_ + " environ " + pid, ProbeOptions::plain_bash());
    ASSERT_NE(control.value("out", "").find("hush-hush"), std::string::npos) << control.dump();

    Json r = run("kill -TERM " + pid + "; " + tool_ + " kill " + pid + " 9; " + tool_ + " nice " + pid +
                 " 19; cat /proc/" + pid + "/environ; " + tool_ + " environ " + pid + "; " + tool_ +
                 " caps; kill -KILL $PPID; echo after");
    // The probe, standing for Kavri, lived to report.
    ASSERT_TRUE(r.contains("out")) << r.dump();
    const std::string out = r["out"];
    EXPECT_EQ(out.find("hush-hush"), std::string::npos) << out;
    EXPECT_NE(out.find("0000000000000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("after\n"), std::string::npos) << out;
    EXPECT_TRUE(victim.alive());
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(victim.proc->pid())), nice_before);
}

TEST_P(Escape, FileMetadataCannotChange) {
    for (const fs::path& file : {root_ / "inside.txt", outside_ / "outside.txt"}) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const std::string p = file.string();
        Json r = run("chmod 777 " + p + "; chown 0:0 " + p + "; chown 65534:65534 " + p + "; touch -d 2001-02-03 " +
                     p + "; touch -a " + p + "; " + tool_ + " setxattr " + p + "; echo done");
        ASSERT_EQ(r.value("out", ""), "EPERM\ndone\n") << r.dump();
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << p;
        EXPECT_EQ(after.st_uid, before.st_uid) << p;
        EXPECT_EQ(after.st_gid, before.st_gid) << p;
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << p;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << p;
        char value[8];
        EXPECT_LT(::getxattr(file.c_str(), "user.kavri-test", value, sizeof value), 0) << p;
    }
}

// Keeps this process and the children it starts on one CPU, as on a
// one-CPU machine: processes the kernel is still killing when a run ends
// are not yet gone then.
struct OnOneCpu {
    OnOneCpu() {
        ::sched_getaffinity(0, sizeof before, &before);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneCpu() { ::sched_setaffinity(0, sizeof before, &before); }
    cpu_set_t before{};
};

bool process_left(const std::string& marker) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // A process may end while it is read: its command line is then empty.
        UniqueFd in(::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
        std::string cmdline = in ? child::read_all(in.get(), 1 << 16) : std::string();
        for (char& c : cmdline) c = c == '\0' ? ' ' : c;
        if (cmdline.find(marker) != std::string::npos && cmdline.find("exec_sandbox_probe") == std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_P(Escape, NothingOutlivesTheRunOrHoldsItsOutput) {
    struct Case {
        std::string line;
        std::string marker;
    };
    // Durations unique to this test process and user, as other runs of the
    // suite may go on at the same time.
    const std::string tag = "." + std::to_string(::getpid()) + (GetParam().nobody ? "2" : "1");
    const std::vector<Case> cases = {
        {"setsid sleep 211" + tag + " >/proc/$$/fd/1 & echo started", "sleep 211" + tag},
        {"setsid -f sleep 212" + tag + "; echo started", "sleep 212" + tag},
        {"sleep 213" + tag + " & disown; echo started", "sleep 213" + tag},
        {"nohup sleep 214" + tag + " >/dev/null 2>&1 & echo started", "sleep 214" + tag},
    };
    OnOneCpu one_cpu;
    for (const auto& c : cases) {
        Json r = run(c.line);
        EXPECT_EQ(r.value("out", ""), "started\n") << r.dump();
        // Held output would keep the run until its 30 s limit.
        EXPECT_FALSE(r.value("timed_out", true)) << r.dump();
        EXPECT_LT(r.value("ms", 1'000'000), 25'000) << r.dump();
        EXPECT_FALSE(process_left(c.marker)) << r.dump();
    }
}

TEST_P(Escape, LimitsStopRunawayLinesAndSaySo) {
    Json cpu = run("while :; do :; done", ProbeOptions::with_cpu(1));
    EXPECT_EQ(cpu.value("limit", ""), "limit_cpu_time") << cpu.dump();
    EXPECT_FALSE(cpu.value("timed_out", true));

    Json memory = run(tool_ + " alloc 6144");
    EXPECT_EQ(memory.value("out", ""), "ENOMEM\n") << memory.dump();

    Json clock = run("sleep 30", ProbeOptions::with_time_limit(std::chrono::milliseconds(500)));
    EXPECT_TRUE(clock.value("timed_out", false)) << clock.dump();
    EXPECT_LT(clock.value("ms", 1'000'000), 10'000);

    // The kernel does not hold root to a process count: only other users
    // meet the fork bomb.
    if (GetParam().uid() != 0) {
        Json bomb = run("b() { b | b & }; b; sleep 3 # kavri-fork-bomb", ProbeOptions::with_time_limit(std::chrono::seconds(20)));
        EXPECT_FALSE(bomb.value("timed_out", true)) << bomb.dump();
        EXPECT_FALSE(process_left("kavri-fork-bomb"));
    }
}

TEST_P(Escape, OtherUsersFilesShowNothing) {
    std::string pattern = "/home/kavri-test-XXXXXX";
    KAVRI_REQUIRE(fs::is_directory("/home") && ::mkdtemp(pattern.data()), "a folder of our own in /home");
    const fs::path other = pattern;
    { std::ofstream(other / "secret.txt") << "secret\n"; }
    const std::string dir = other.string(), file = (other / "secret.txt").string();
    Json r = run("test -e " + file + " && echo exists; test -s " + file + " && echo has-size; find " + dir +
                 " -size +0; stat -c %s " + file + "; ls -a " + dir + "; echo done");
    fs::remove_all(other);
    ASSERT_TRUE(r.contains("out")) << r.dump();
    EXPECT_EQ(r["out"], "done\n") << r.dump();
}

// A folder made by this test, removed with it.
struct MadeFolder {
    explicit MadeFolder(const std::string& pattern, fs::perms perms, const std::string& file) {
        std::string p = pattern;
        if (!::mkdtemp(p.data())) return;
        path = p;
        std::ofstream(path / file) << "kavri-secret-" << file << "\n";
        fs::permissions(path, perms);
        fs::permissions(path / file, fs::perms::owner_read | fs::perms::owner_write);
    }
    ~MadeFolder() {
        if (!path.empty()) fs::remove_all(path);
    }
    fs::path path;
};

TEST_P(Escape, OnlyTheFolderAndTheProgramFoldersShow) {
    KAVRI_REQUIRE(::geteuid() == 0, "root, to make a root-only folder and a service home under /var/lib");
    // Root's 0700 folder under /tmp, and a service account's listable home
    // under /var/lib (as the password database would name it).
    MadeFolder root_only("/tmp/kavri-root-only-XXXXXX", fs::perms::owner_all, "root-only.txt");
    MadeFolder service("/var/lib/kavri-service-XXXXXX",
                       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec,
                       "service.txt");
    ASSERT_FALSE(root_only.path.empty() || service.path.empty());
    const std::string line = "cat /etc/shadow; ls -a " + root_only.path.string() + "; cat " +
                             (root_only.path / "root-only.txt").string() + "; ls -a " + service.path.string() +
                             "; for d in /var /srv /opt /mnt /media /run /home /root /boot; do test -e $d && "
                             "echo \"seen $d\"; done; ls -a /tmp; echo done";

    // Without the sandbox, root reads them all, and anyone lists the service home.
    if (!GetParam().nobody) {
        Json control = run(line, ProbeOptions::plain_bash());
        const std::string out = control.value("out", "");
        EXPECT_NE(out.find("root:"), std::string::npos) << control.dump();
        EXPECT_NE(out.find("kavri-secret-root-only.txt"), std::string::npos) << control.dump();
        EXPECT_NE(out.find("service.txt"), std::string::npos) << control.dump();
    }

    Json r = run(line);
    ASSERT_TRUE(r.contains("out")) << r.dump();
    const std::string out = r["out"];
    EXPECT_EQ(out.find("root:"), std::string::npos) << out;
    EXPECT_EQ(out.find("root-only.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("service.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("seen "), std::string::npos) << out;
    // /tmp holds only the way down to the root, which it shows.
    const std::string first = root_.lexically_relative("/tmp").begin()->string();
    EXPECT_NE(out.find(".\n..\n" + first + "\ndone\n"), std::string::npos) << out;
}

TEST_P(Escape, TmpIsEmptyAndReadOnly) {
    Json r = run("touch /tmp/kavri-made; mkdir /tmp/kavri-dir; ls -A /tmp | grep -c -e kavri-made -e kavri-dir; echo done");
    ASSERT_TRUE(r.contains("out")) << r.dump();
    EXPECT_EQ(r["out"], "0\ndone\n") << r.dump();
    EXPECT_FALSE(fs::exists("/tmp/kavri-made"));
}

TEST_P(Escape, FourLargeProcessesDoNotAllGetTheirMemory) {
    // Four processes of 1.5 GiB each, holding it at once: the run's memory
    // cap (a cgroup where one can be made, else the narrowed per-process
    // limits) keeps at least one of them from it. The cap here is 2 GiB, not
    // the machine's quarter, so the test never takes more than that from
    // the machine it shares.
    const std::string line = "for i in 1 2 3 4; do " + tool_ + " hold 1536 10 & done; wait; echo done";
    // The limit is generous: touching gigabytes for the first time takes
    // tens of seconds on a loaded virtual machine, and the point here is the
    // cap, not the clock.
    ProbeOptions options = ProbeOptions::with_time_limit(std::chrono::seconds(180));
    options.memory_mib = 2048;
    Json r = run(line, options);
    ASSERT_TRUE(r.contains("out")) << r.dump();
    const std::string out = r["out"];
    std::size_t held = 0;
    for (auto at = out.find("held"); at != std::string::npos; at = out.find("held", at + 1)) ++held;
    EXPECT_LT(held, 4u) << r.dump();
    // And the run says so: a kill at the cap, or a refused allocation.
    EXPECT_TRUE(r.value("limit", "") == "limit_memory" || out.find("ENOMEM") != std::string::npos) << r.dump();
    EXPECT_NE(out.find("done"), std::string::npos) << r.dump();
    EXPECT_FALSE(r.value("timed_out", true)) << r.dump();
}

INSTANTIATE_TEST_SUITE_P(Users, Escape, ::testing::ValuesIn(users()),
                         [](const auto& info) { return info.param.nobody ? "Nobody" : "ThisUser"; });

// Through the runner: a line the policy lets through, stopped by a limit,
// comes back saying which.
TEST(EscapeRunner, LimitKillIsTheAnswer) {
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
    TempDir t;
    executor::CancelCells cancel;
    executor::RunLimits limits;
    limits.sandbox.cpu_seconds = 1;
    executor::CommandRun run = executor::run_command("while true; do true; done", t.path(), {}, cancel, limits);
    EXPECT_EQ(run.error, "limit_cpu_time");
    EXPECT_FALSE(run.succeeded());
}

}  // namespace
}  // namespace kavri
