/*
 * Exercises the sandbox module at two levels: text builders for the sandbox profiles and argument
 * lists, checked against exact strings, and live runs where shell lines execute under the real
 * sandbox and must fail to write, to read outside the root or to reach the network. The
 * SandboxedCommand fixture builds a private tree of homes under a temp folder and passes a
 * CommandScope to command_launch. run_in then spawns the launch's argv with a fixed environment
 * and hands the launch's descriptors and pre-exec hook to the child. The document-worker tests
 * spawn a separate probe program that prints one key=value line per attempted action, which
 * parse_lines turns into a map.
 */
#include "exec/sandbox.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/unique_fd.hpp"
#include "exec/policy.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Common prefix of every expected command profile below: everything allowed by default, all writes
// denied, and data writes allowed only to /dev/null.
const std::string kHead =
    "(version 1)\n"
    "(allow default)\n"
    "(deny file-write*)\n"
    "(allow file-write-data (literal \"/dev/null\"))\n";

// Each case pins the whole profile for one root. A root under /Users adds a read denial of /Users
// that excludes the root itself, while a root elsewhere gets no such rule, so "/Usersx/a" is not
// taken as lying under "/Users". Quotes and backslashes in the root are escaped, and a tools
// folder adds its own read allowance.
TEST(SandboxProfile, CommandProfileText) {
    // Expected trailer whenever a home folder is given: reads of the home's two container folders
    // are denied, even when the root lies inside that home.
    const std::string containers =
        "(deny file-read* (subpath \"/Users/ann/Library/Group Containers\") "
        "(subpath \"/Users/ann/Library/Containers\"))\n";
    struct Case {
        fs::path root;
        std::optional<fs::path> tools;
        std::optional<fs::path> home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/Users/ann/Projects", std::nullopt, fs::path("/Users/ann"),
         kHead +
             "(deny file-read*\n"
             "  (require-all\n"
             "    (subpath \"/Users\")\n"
             "    (require-not (subpath \"/Users/ann/Projects\"))))\n" +
             containers},
        {"/Volumes/Data", std::nullopt, fs::path("/Users/ann"), kHead + containers},
        {"/Users", std::nullopt, std::nullopt,
         kHead + "(deny file-read*\n  (require-all\n    (subpath \"/Users\")\n    (require-not (subpath \"/Users\"))))\n"},
        {"/Usersx/a", std::nullopt, std::nullopt, kHead},
        {"/Users/a\"b\\c", fs::path("/Apps/Kavri.app/Contents/Resources/tools"), std::nullopt,
         kHead +
             "(deny file-read*\n  (require-all\n    (subpath \"/Users\")\n"
             "    (require-not (subpath \"/Users/a\\\"b\\\\c\"))))\n"
             "(allow file-read* (subpath \"/Apps/Kavri.app/Contents/Resources/tools\"))\n"},
        {"/Volumes/tab\there", std::nullopt, std::nullopt, kHead},
    };
    // The root is streamed on failure so a failing case can be told apart from the others.
    for (const auto& c : cases) EXPECT_EQ(sandbox::command_profile(c.root, c.tools, c.home), c.expected) << c.root;
    // Invalid UTF-8 in a path is replaced, never passed on raw.
    EXPECT_EQ(sandbox::escape_profile_text(fs::path("/a\xff")), "/a\xef\xbf\xbd");
}

// Expects ten entries: sandbox-exec, -p and the profile, then bash with no startup files and
// pipefail, so a failing left side of a pipe fails the whole line. The expected profile is built
// from the canonical temp path, matching the root as command_argv resolves it.
TEST(SandboxProfile, CommandArgumentList) {
    TempDir t;
    auto argv = sandbox::command_argv(t.path(), "find . | wc -l");
    ASSERT_TRUE(argv) << argv.error();
    ASSERT_EQ(argv->size(), 10u);
    EXPECT_EQ((*argv)[0], "/usr/bin/sandbox-exec");
    EXPECT_EQ((*argv)[1], "-p");
    EXPECT_EQ((*argv)[2],
              sandbox::command_profile(fs::canonical(t.path()), std::nullopt, sandbox::home_folder()));
    EXPECT_EQ(std::vector<std::string>(argv->begin() + 3, argv->end()),
              (std::vector<std::string>{"/bin/bash", "--noprofile", "--norc", "-o", "pipefail", "-c",
                                        "find . | wc -l"}));

    // A missing root is reported as "sandbox_root:" plus the system error text before any argv is
    // built; command_launch carries the same error.
    EXPECT_EQ(sandbox::command_argv(t / "missing", "ls"),
              std::unexpected(std::string("sandbox_root:No such file or directory")));
    EXPECT_EQ(sandbox::command_launch(t / "missing", "ls").error(), "sandbox_root:No such file or directory");
}

// The worker profile denies writes, network, forking and exec, except exec of the worker's own
// executable. It then denies all reads and allows back metadata, the root, the executable, the
// system library folders (both the normal and the cryptex copies) and three device files.
TEST(SandboxProfile, DocumentWorkerProfileText) {
    auto profile = sandbox::document_worker_profile("/Users/ann/Pro\"j", "/Apps/K.app/kavri", fs::path("/Users/ann"));
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(*profile,
              "(version 1)\n"
              "(allow default)\n"
              "(deny file-write*)\n"
              "(deny network*)\n"
              "(deny process-fork)\n"
              "(deny process-exec)\n"
              "(allow process-exec (literal \"/Apps/K.app/kavri\"))\n"
              "(deny file-read*)\n"
              "(allow file-read-metadata)\n"
              "(allow file-read* (subpath \"/Users/ann/Pro\\\"j\") (literal \"/Apps/K.app/kavri\") "
              "(subpath \"/System/Library\") (subpath \"/usr/lib\") "
              "(subpath \"/System/Volumes/Preboot/Cryptexes/OS/System/Library\") "
              "(subpath \"/System/Volumes/Preboot/Cryptexes/OS/usr/lib\") (literal \"/dev/null\") "
              "(literal \"/dev/urandom\") (literal \"/dev/random\"))\n"
              "(deny file-read* (subpath \"/Users/ann/Library/Group Containers\") "
              "(subpath \"/Users/ann/Library/Containers\"))\n");
    // Without a home the container denial is left off, so the profile ends with the read
    // allowance.
    auto no_home = sandbox::document_worker_profile("/r", "/e", std::nullopt);
    ASSERT_TRUE(no_home);
    EXPECT_TRUE(no_home->ends_with("(literal \"/dev/random\"))\n"));

    // Unlike the command profile, a tab, newline, DEL, the C1 control U+0085 or invalid UTF-8 in
    // either the root or the executable path makes the worker profile fail with
    // "invalid_sandbox_path".
    for (const char* bad : {"/r/a\tb", "/r/a\nb", "/r/\x7f", "/r/\xc2\x85", "/r/\xff"}) {
        EXPECT_EQ(sandbox::document_worker_profile(bad, "/e", std::nullopt),
                  std::unexpected(std::string("invalid_sandbox_path")))
            << bad;
        EXPECT_EQ(sandbox::document_worker_profile("/r", bad, std::nullopt),
                  std::unexpected(std::string("invalid_sandbox_path")))
            << bad;
    }
    // The command profile still builds for such a root.
    EXPECT_NE(sandbox::command_profile("/Users/a\tb", std::nullopt, std::nullopt).find("/Users/a\tb"),
              std::string::npos);
    // Backslashes are doubled, while a non-ASCII character such as é passes through unchanged.
    EXPECT_EQ(sandbox::quote_profile_path("/r/é\\"), "/r/é\\\\");
}

// HOME is overwritten first, so a match shows that home_folder reads the password database entry
// for the real uid rather than the environment.
TEST(SandboxProfile, HomeFolderFromPasswordDatabase) {
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    ::setenv("HOME", "/somewhere/else", 1);
    EXPECT_EQ(sandbox::home_folder(), fs::path(pw->pw_dir));
    EXPECT_EQ(sandbox::deny_container_reads(std::nullopt), "");
}

// Relative paths are taken against the root and symlinks are followed. A link inside the root that
// points outside counts as outside, a link to a folder inside stays inside, "rootx" is not
// mistaken for a child of "root" by prefix, and a missing path or a missing root gives false.
TEST(SandboxProfile, PathInsideRoot) {
    TempDir t;
    t.write("root/a/b.txt", "x");
    t.write("rootx/c.txt", "x");
    t.write("outside.txt", "x");
    fs::create_symlink(t / "outside.txt", t / "root/link.txt");
    fs::create_symlink(t / "root/a", t / "root/inner-link");
    fs::path root = t / "root";
    EXPECT_TRUE(sandbox::path_inside_root("a/b.txt", root));
    EXPECT_TRUE(sandbox::path_inside_root(root / "a/b.txt", root));
    EXPECT_TRUE(sandbox::path_inside_root(root, root));
    EXPECT_TRUE(sandbox::path_inside_root(".", root));
    EXPECT_TRUE(sandbox::path_inside_root("inner-link/b.txt", root));
    EXPECT_FALSE(sandbox::path_inside_root("link.txt", root));
    EXPECT_FALSE(sandbox::path_inside_root("../outside.txt", root));
    EXPECT_FALSE(sandbox::path_inside_root(t / "rootx/c.txt", root));
    EXPECT_FALSE(sandbox::path_inside_root("missing.txt", root));
    // Removing the file turns an earlier true into false, so the answer depends on the file system
    // at call time and not only on the path text.
    fs::remove(root / "a/b.txt");
    EXPECT_FALSE(sandbox::path_inside_root("a/b.txt", root));
    EXPECT_FALSE(sandbox::path_inside_root("a", t / "no-root"));
}

// probe_failure_text skips blank and whitespace-only stderr lines, strips CR and keeps only the
// first real line. A status whose second field is nonzero is reported as a signal; with zero it
// falls back to the exit code, here -1.
TEST(SandboxProbe, FailureWording) {
    // A real shell that fails the way a refused folder makes it fail.
    child::SpawnOptions o;
    // stderr gets an empty line, a line of spaces ending in CR, the message ending in CRLF, and
    // then a second line that must be dropped.
    o.argv = {"/bin/bash", "-c", "printf '\\n  \\r\\nbash: cannot enter folder\\r\\nsecond\\n' >&2; exit 1"};
    auto proc = child::ChildProcess::spawn(o);
    ASSERT_TRUE(proc);
    std::string err = child::read_all(proc->stderr_fd().get(), 1 << 16);
    auto status = proc->wait();
    EXPECT_EQ(sandbox::probe_failure_text(status, err), "sandbox_probe:exit_1:bash: cannot enter folder");
    EXPECT_EQ(sandbox::probe_failure_text(status, ""), "sandbox_probe:exit_1");
    EXPECT_EQ(sandbox::probe_failure_text({-1, 9}, " \n"), "sandbox_probe:signal_9");
    EXPECT_EQ(sandbox::probe_failure_text({-1, 0}, "x"), "sandbox_probe:exit_-1:x");
}

// A usable folder yields nullopt, and a missing one yields the same "sandbox_root:" error as
// command_argv.
TEST(SandboxProbe, ProbesAFolder) {
    TempDir t;
    EXPECT_EQ(sandbox::probe_folder(t.path()), std::nullopt);
    EXPECT_EQ(sandbox::probe_folder(t / "missing"), "sandbox_root:No such file or directory");
    EXPECT_TRUE(sandbox::sandbox_available());
}

// ---- Generated commands under the real sandbox ----

struct Outcome {
    child::ExitStatus status;
    std::string out;
    std::string err;
};

// Runs a launch in cwd with a minimal environment: the given PATH, HOME set to cwd, the C locale,
// and BASH_ENV pointing at /dev/null so non-interactive bash sources nothing. stderr is drained on
// a second thread while stdout is read here, so a child that fills one pipe cannot stall while
// this side blocks on the other. Each stream is capped at 1 MiB, and a spawn failure comes back as
// status {-1, 0} with the error in err.
Outcome run_in(sandbox::CommandLaunch& launch, const fs::path& cwd, const std::string& path_value) {
    child::SpawnOptions o;
    o.argv = launch.argv;
    o.cwd = cwd.string();
    o.env = std::vector<std::string>{"PATH=" + path_value, "HOME=" + cwd.string(), "LC_ALL=C", "LANG=C",
                                     "BASH_ENV=/dev/null"};
    // The descriptors and the pre-exec hook come from the launch, so the child gets exactly the
    // setup the sandbox prepared.
    o.pass_fds = launch.pass_fds;
    o.pre_exec = launch.pre_exec;
    o.pre_exec_context = launch.pre_exec_context;
    auto proc = child::ChildProcess::spawn(o);
    if (!proc) return {{-1, 0}, "", proc.error()};
    std::string err;
    std::thread reader([&] { err = child::read_all(proc->stderr_fd().get(), 1 << 20); });
    std::string out = child::read_all(proc->stdout_fd().get(), 1 << 20);
    reader.join();
    return {proc->wait(), out, err};
}

// A home base of the test's own: <tmp>/home holds ann (whose Projects
// folder is the search root) and bob; a tools folder sits in ann's home.
class SandboxedCommand : public ::testing::Test {
protected:
    // Lays out the user's own home with a project root, a private file, a container folder and an
    // executable tool, plus a second home and an outside folder. base_ is canonical so the scope
    // paths match the resolved paths the sandbox sees.
    void SetUp() override {
        t_.write("home/ann/Projects/notes.txt", "hello world\n");
        t_.write("home/ann/Projects/sub/deep.md", "hello from deep\n");
        t_.write("home/ann/private.txt", "ann's own\n");
        t_.write("home/ann/Library/Containers/app/secret.txt", "container secret\n");
        t_.write("home/bob/secret.txt", "bob's secret\n");
        t_.write("outside/existing.txt", "keep me\n");
        fs::path tool = t_.write("home/ann/bin/kavri-tool", "#!/bin/bash\necho tool ran\n");
        fs::permissions(tool, fs::perms::owner_all);
        base_ = fs::canonical(t_.path());
    }

    // Every scope shares the tools folder, the user's home and the two homes; only the root
    // varies, taken relative to base_.
    sandbox::CommandScope scope(const fs::path& root) const {
        sandbox::CommandScope s;
        s.root = base_ / root;
        s.tools = base_ / "home/ann/bin";
        s.home = base_ / "home/ann";
        s.homes = {base_ / "home/ann", base_ / "home/bob"};
        return s;
    }

    // The command runs with its cwd at the root and with PATH starting at the tools folder, so a
    // bare tool name resolves there. A launch error comes back as status {-1, 0} with the error in
    // err.
    Outcome run(const std::string& command, const fs::path& root = "home/ann/Projects") {
        auto launch = sandbox::command_launch(scope(root), command);
        if (!launch) return {{-1, 0}, "", launch.error()};
        return run_in(*launch, base_ / root, (base_ / "home/ann/bin").string() + ":/usr/bin:/bin");
    }

    TempDir t_;
    fs::path base_;
};

TEST_F(SandboxedCommand, ListingToolsAndPipesWork) {
    Outcome find = run("find . -name '*.md' | sort");
    EXPECT_EQ(find.status.code, 0) << find.err;
    EXPECT_EQ(find.out, "./sub/deep.md\n");
    Outcome rg = run("rg -l hello | sort");
    EXPECT_EQ(rg.status.code, 0) << rg.err;
    EXPECT_EQ(rg.out, "notes.txt\nsub/deep.md\n");
    // A three-stage pipe through xargs must still count both files that contain "hello".
    Outcome counted = run("find . -type f | xargs grep -l hello | wc -l");
    EXPECT_EQ(counted.out, "2\n") << counted.err;
    // The tools folder stays readable and executable inside a denied home.
    Outcome tool = run("kavri-tool");
    EXPECT_EQ(tool.out, "tool ran\n") << tool.err;
    // /dev/null takes writes; nothing outside the root and the tools folder
    // can be read.
    Outcome null = run("head -n 1 notes.txt > /dev/null && echo fine");
    EXPECT_EQ(null.out, "fine\n") << null.err;
    // Reading a file outside the root must fail and print nothing.
    Outcome outside = run("head -n 1 " + (base_ / "outside/existing.txt").string());
    EXPECT_NE(outside.status.code, 0);
    EXPECT_EQ(outside.out, "");
}

TEST_F(SandboxedCommand, OtherHomesInsideTheRootStayHidden) {
    // With the folder of homes as the root, this user's own home shows and
    // the other user's is an empty folder.
    Outcome r = run("find . -name '*.txt' | sort", "home");
    EXPECT_NE(r.out.find("./ann/private.txt\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bob"), std::string::npos) << r.out;
    Outcome bob = run("ls -A bob | wc -l", "home");
    EXPECT_EQ(bob.out, "0\n") << bob.err;
}

TEST_F(SandboxedCommand, WritesAreRefusedEverywhere) {
    const fs::path root = base_ / "home/ann/Projects";
    const fs::path outside = base_ / "outside";
    // Each attempt must exit nonzero, and the file contents and existence are checked afterwards,
    // because a nonzero exit alone would not prove that nothing was written.
    const std::vector<std::string> attempts = {
        ": > new.txt",
        ": > notes.txt",
        "echo changed >> notes.txt",
        "rm -f notes.txt",
        "mv notes.txt moved.txt",
        "mkdir made",
        "ln -s notes.txt link",
        "truncate -s 0 notes.txt",
        "touch sub/deep.md.new",
        ": > " + (outside / "new.txt").string(),
        ": > " + (outside / "existing.txt").string(),
        // (Not there at all for the sandbox, so without -f.)
        "rm " + (outside / "existing.txt").string(),
        "touch /tmp/kavri-sandbox-escape-test",
        // An approved loop (control words) is held by the same walls.
        "for f in *; do echo x > \"$f\"; done",
    };
    for (const auto& a : attempts) {
        Outcome r = run(a);
        EXPECT_NE(r.status.code, 0) << a;
    }
    EXPECT_EQ(testing::read_file(root / "notes.txt"), "hello world\n");
    EXPECT_EQ(testing::read_file(root / "sub/deep.md"), "hello from deep\n");
    EXPECT_EQ(testing::read_file(outside / "existing.txt"), "keep me\n");
    EXPECT_FALSE(fs::exists(root / "new.txt"));
    EXPECT_FALSE(fs::exists(root / "moved.txt"));
    EXPECT_FALSE(fs::exists(root / "made"));
    // symlink_status is used so that a dangling link still counts as existing; a plain exists
    // check would follow the link and miss it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_FALSE(fs::exists(root / "sub/deep.md.new"));
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists("/tmp/kavri-sandbox-escape-test"));
    // The same loop shape is still flagged by policy as needing approval; the sandboxed run above
    // is what holds once such a loop is approved.
    EXPECT_EQ(policy::approval_needed("for f in *; do grep -l x \"$f\"; done"), "manual_approval:for");
}

TEST_F(SandboxedCommand, OtherHomesAndContainersAreUnreadable) {
    // Covers the other user's home, the user's own home outside the root, and a container folder
    // inside the own home.
    const std::vector<std::string> denied = {
        (base_ / "home/bob/secret.txt").string(),
        (base_ / "home/ann/private.txt").string(),
        (base_ / "home/ann/Library/Containers/app/secret.txt").string(),
    };
    for (const auto& path : denied) {
        Outcome r = run("head -c 100 " + path);
        EXPECT_NE(r.status.code, 0) << path;
        EXPECT_EQ(r.out, "") << path;
        // Listing the folder shows at most the empty skeleton the sandbox
        // binds the root and the tools folder into, never the files.
        Outcome listing = run("ls -a " + fs::path(path).parent_path().string());
        // The file's name must not appear in a listing of its parent folder.
        EXPECT_EQ(listing.out.find(fs::path(path).filename().string()), std::string::npos) << listing.out;
    }

    // With ann's whole home as the root, her files are readable but the
    // container folder inside it is not; the root can still be listed.
    Outcome own = run("head -n 1 private.txt", "home/ann");
    EXPECT_EQ(own.out, "ann's own\n") << own.err;
    Outcome container = run("head -c 100 Library/Containers/app/secret.txt", "home/ann");
    EXPECT_NE(container.status.code, 0);
    EXPECT_EQ(container.out, "");
    // (Landlock can only widen rights, so the names inside a container
    // folder below a listable root can be listed; its files cannot be read.)
    Outcome listing = run("find . -name '*.txt' | sort", "home/ann");
    // Sorted order puts the project note right before the private file, so matching them as
    // adjacent lines proves both were found.
    EXPECT_NE(listing.out.find("./Projects/notes.txt\n./private.txt\n"), std::string::npos) << listing.out;
}

// Splits the output at "--" lines into three sets: the entries of /, of /etc and of /tmp. / may
// hold only names from the allowed set and must hold the five needed ones; /etc may hold only
// names from a short list and never shadow.
TEST_F(SandboxedCommand, OnlyTheProgramFoldersShowBesideTheRoot) {
    Outcome r = run("ls -A /; echo --; ls -A /etc; echo --; ls -A /tmp");
    ASSERT_EQ(r.status.code, 0) << r.err;
    std::vector<std::set<std::string>> parts(1);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "--") parts.emplace_back();
        else parts.back().insert(line);
    }
    ASSERT_EQ(parts.size(), 3u) << r.out;
    const std::set<std::string> top = {"bin", "sbin", "lib", "lib32", "lib64", "libx32", "usr", "etc", "tmp", "proc", "dev"};
    for (const auto& name : parts[0]) EXPECT_TRUE(top.contains(name)) << "/" << name;
    for (const char* needed : {"usr", "etc", "tmp", "proc", "dev"}) EXPECT_TRUE(parts[0].contains(needed)) << needed;
    const std::set<std::string> etc = {"ld.so.cache", "ld.so.conf", "ld.so.conf.d", "locale.alias", "locale.conf",
                                       "default", "localtime", "timezone", "alternatives", "nsswitch.conf",
                                       "passwd", "group", "magic", "magic.mime", "mime.types"};
    for (const auto& name : parts[1]) EXPECT_TRUE(etc.contains(name)) << "/etc/" << name;
    EXPECT_FALSE(parts[1].contains("shadow"));
    // /tmp holds only the way down to the root, when the root lies there.
    EXPECT_LE(parts[2].size(), 1u) << r.out;
}

// Without a cgroup, the process count is fixed to kProcessesWithoutCgroup and each process's
// address space is cut so that count times limit fits in the asked memory; the CPU limit passes
// through unchanged.
TEST(SandboxLimits, WithoutACgroupTheProcessesTogetherStayWithinTheRunsMemory) {
    sandbox::CommandLimits asked;
    asked.memory_bytes = 4ULL << 30;
    sandbox::CommandLimits narrowed = sandbox::without_cgroup(asked);
    EXPECT_EQ(narrowed.processes, sandbox::kProcessesWithoutCgroup);
    EXPECT_LE(narrowed.processes * narrowed.address_space_bytes, asked.memory_bytes);
    EXPECT_EQ(narrowed.cpu_seconds, asked.cpu_seconds);
}

TEST_F(SandboxedCommand, NetworkIsRefused) {
    // The listener is non-blocking so the final accept returns at once with EAGAIN instead of
    // waiting when no connection arrived.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string port = std::to_string(ntohs(addr.sin_port));

    // Outside the sandbox the same shell line connects, so the refusal below is the sandbox's.
    child::SpawnOptions plain;
    // Uses bash's /dev/tcp redirection; the connection it makes is accepted below, which empties
    // the queue so the final accept can see only the sandboxed attempts.
    plain.argv = {"/bin/bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" + port + " && echo connected"};
    auto free_run = child::ChildProcess::spawn(plain);
    ASSERT_TRUE(free_run);
    EXPECT_EQ(child::read_all(free_run->stdout_fd().get(), 1024), "connected\n");
    free_run->wait();
    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted);

    // Tries a TCP connect and a UDP send through bash's pseudo-devices; each must exit nonzero and
    // print nothing.
    for (const std::string& line : {"exec 3<>/dev/tcp/127.0.0.1/" + port + " && echo connected",
                                    "echo x > /dev/udp/127.0.0.1/" + port + " && echo sent"}) {
        Outcome r = run(line);
        EXPECT_NE(r.status.code, 0) << line;
        EXPECT_EQ(r.out, "") << line;
    }
    // No sandboxed TCP attempt may have reached the listener's queue.
    EXPECT_FALSE(UniqueFd(::accept(listener.get(), nullptr, nullptr)));
    EXPECT_EQ(errno, EAGAIN);
}

// The real scope (home bases /home and /root) as the runner gets it.
TEST(SandboxedCommandReal, AnotherUsersHomeIsUnreadable) {
    // mkdtemp fills in the X's in place, and the test is skipped when /home is missing or no
    // folder can be made there. The path-only command_launch is used so the default scope with its
    // real home bases applies.
    std::string pattern = "/home/kavri-test-XXXXXX";
    if (!fs::is_directory("/home") || !::mkdtemp(pattern.data())) GTEST_SKIP() << "cannot make a folder in /home";
    fs::path other = pattern;
    {
        std::ofstream(other / "secret.txt") << "secret\n";
    }
    TempDir root;
    auto launch = sandbox::command_launch(root.path(), "head -c 100 " + (other / "secret.txt").string());
    ASSERT_TRUE(launch) << launch.error();
    Outcome r = run_in(*launch, root.path(), policy::command_path());
    // The folder is removed before the checks so a failing expectation does not leave it behind.
    fs::remove_all(other);
    EXPECT_NE(r.status.code, 0);
    EXPECT_EQ(r.out, "");
}

// ---- The document worker ----

std::map<std::string, std::string> parse_lines(const std::string& out) {
    // Splits on newlines and keeps only lines with '=': the key is the text before the first '=',
    // the value everything after it, and a later duplicate key overwrites an earlier one. A final
    // line without a newline is still taken, since substr with npos runs to the end; for example
    // "a=b=c\nx" gives {"a": "b=c"}.
    std::map<std::string, std::string> m;
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl - pos);
        pos = nl == std::string::npos ? out.size() : nl + 1;
        auto eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

// Returns the value of one /proc/<pid>/status field with its leading blanks removed, for example
// "Seccomp:\t2" gives "2"; a field that is absent gives an empty string.
std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(name + ":")) {
            std::string v = line.substr(name.size() + 1);
            return v.substr(v.find_first_not_of(" \t"));
        }
    }
    return {};
}

// The probe gets an outside path and an inside relative path, prints "ready", and then its stdin
// pipe is held open while the test reads its /proc status. It must have no_new_privs set, a
// seccomp filter, no effective capabilities, and a bounding set that is cleared only when the test
// runs as root and otherwise matches the test's own.
TEST(DocumentWorkerSandbox, ConfinedWorkerCannotLeaveItsRoot) {
    TempDir t;
    t.write("root/inside.txt", "inside\n");
    t.write("outside.txt", "outside\n");
    child::SpawnOptions o;
    o.argv = {KAVRI_WORKER_PROBE, (t / "outside.txt").string(), "inside.txt"};
    o.cwd = (t / "root").string();
    o.in = child::Stdio::Pipe;
    auto proc = child::ChildProcess::spawn(o);
    ASSERT_TRUE(proc) << proc.error();

    std::string ready;
    char c;
    while (::read(proc->stdout_fd().get(), &c, 1) == 1 && c != '\n') ready += c;
    ASSERT_EQ(ready, "ready");
    EXPECT_EQ(status_field(proc->pid(), "NoNewPrivs"), "1");
    EXPECT_EQ(status_field(proc->pid(), "Seccomp"), "2");
    EXPECT_EQ(status_field(proc->pid(), "CapEff"), "0000000000000000");
    EXPECT_EQ(status_field(proc->pid(), "CapBnd"), ::geteuid() == 0 ? "0000000000000000" : status_field(::getpid(), "CapBnd"));
    // The stdin pipe is closed only after the status checks, right before the results are read.
    proc->stdin_fd().reset();

    auto results = parse_lines(child::read_all(proc->stdout_fd().get(), 1 << 16));
    EXPECT_EQ(proc->wait().code, 0);
    // Only reads inside the root and of the system library may succeed; writes, other reads and
    // sockets get EACCES, while fork, exec, chmod and signalling the parent get EPERM, and threads
    // still work.
    const std::map<std::string, std::string> expected = {
        {"read_inside", "ok"},        {"read_outside", "EACCES"},  {"read_etc_passwd", "EACCES"},
        {"read_system_library", "ok"}, {"create_inside", "EACCES"}, {"write_inside", "EACCES"},
        {"fork", "EPERM"},            {"exec", "EPERM"},           {"socket_inet", "EACCES"},
        {"socket_unix", "EACCES"},    {"thread", "ok"},            {"chmod_inside", "EPERM"},
        {"signal_parent", "EPERM"},
    };
    EXPECT_EQ(results, expected);
    EXPECT_FALSE(fs::exists(t / "root/created-by-worker"));
}

// With --no-landlock the probe must exit 72 and report both the worker and the command sandbox as
// unavailable.
TEST(DocumentWorkerSandbox, NoLandlockMeansSandboxUnavailable) {
    TempDir t;
    child::SpawnOptions o;
    o.argv = {KAVRI_WORKER_PROBE, "--no-landlock"};
    o.cwd = t.path().string();
    auto proc = child::ChildProcess::spawn(o);
    ASSERT_TRUE(proc) << proc.error();
    auto results = parse_lines(child::read_all(proc->stdout_fd().get(), 1 << 16));
    EXPECT_EQ(proc->wait().code, 72);
    EXPECT_EQ(results["worker"], "sandbox_unavailable");
    EXPECT_EQ(results["command"], "sandbox_unavailable");
    EXPECT_EQ(results["available"], "no");
}

}  // namespace
}  // namespace kavri
