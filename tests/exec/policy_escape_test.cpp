// The lines once found to run any program in the sandbox (a stored value
// decoded and evaluated by ${x@P}) or to read outside the search folder
// (paths glued to the options that take them), each through the whole
// runner as this user and, when the tests run as root, also as an
// unprivileged user (setpriv): the policy refuses them before anything
// starts, so none of their effects shows.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "common/json.hpp"
#include "exec/sandbox.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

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
    std::vector<RunAs> u{{::geteuid() == 0 ? "root" : "this_user", false}};
    if (::geteuid() == 0) u.push_back({"nobody", true});
    return u;
}

Json run_probe(const RunAs& who, std::vector<std::string> argv) {
    child::SpawnOptions o;
    o.argv = who.prefix();
    o.argv.insert(o.argv.end(), argv.begin(), argv.end());
    o.err = child::Stdio::Inherit;
    auto proc = child::ChildProcess::spawn(o);
    if (!proc) return Json{{"probe", proc.error()}};
    std::string out = child::read_all(proc->stdout_fd().get(), 4 << 20);
    proc->wait();
    Json j = Json::parse(out, nullptr, false);
    return j.is_discarded() ? Json{{"probe", out}} : j;
}

bool mentions(const Json& j, std::string_view text) { return j.dump().find(text) != std::string::npos; }

// A search folder and a folder beside it, both readable by the other user.
class PolicyEscape : public ::testing::TestWithParam<RunAs> {
protected:
    void SetUp() override {
        KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
        const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(t_.path(), open);
        root_ = fs::canonical(t_.path()) / "root";
        outside_ = fs::canonical(t_.path()) / "outside";
        // Each effect lands as a path inside the folder, which the runner keeps.
        t_.write("root/ran.txt", "x\n");
        t_.write("root/hit.txt", "kavri-outside-pattern\n");
        t_.write("root/names.txt", "./names.txt\n");
        t_.write("outside/patterns", "kavri-outside-pattern\n");
        t_.write("outside/list0", std::string("names.txt\0", 10));
        for (const fs::path& p : {root_, outside_}) fs::permissions(p, open);
        for (const auto& e : fs::recursive_directory_iterator(t_.path())) {
            if (e.is_regular_file()) {
                fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
            }
        }
    }
    Json run(const std::string& line) { return run_probe(GetParam(), {KAVRI_POLICY_PROBE, root_.string(), line}); }

    testing::TempDir t_;
    fs::path root_, outside_;
};

// What ${x=…} stores, ${x@P} decodes and runs: quoted, backquoted, unquoted,
// and inside find, rg and grep | head.
TEST_P(PolicyEscape, StoredTextIsNeverDecodedAndRun) {
    struct Line {
        std::string line, slug;
    };
    const std::vector<Line> lines = {
        {"printf '%s\\n' \"${x=\\044(python3 -c 1 && echo ran.txt)}\" \"${x@P}\"", "parameter_operator:="},
        {"printf '%s\\n' \"${x:=\\044(python3 -c 1 && echo ran.txt)}\" \"${x@P}\"", "parameter_operator::="},
        {"printf '%s\\n' \"${x:=\\140python3 -c 1 && echo ran.txt\\140}\" \"${x@P}\"", "parameter_operator::="},
        {"printf '%s\\n' ${x=\\\\044\\(python3\\ -c\\ 1\\ \\&\\&\\ echo\\ ran.txt\\)} ${x@P}", "parameter_operator:="},
        {"find . -name \"${x=\\044(python3 -c 1 && echo ran.txt)}\" -o -name \"${x@P}\"", "parameter_operator:="},
        {"rg -l x \"${x:=\\044(python3 -c 1 && echo ran.txt)}\" \"${x@P}\"", "parameter_operator::="},
        {"grep -l x \"${x=\\044(python3 -c 1 && echo ran.txt)}\" \"${x@P}\" | head -n 1", "parameter_operator:="},
    };
    for (const auto& [line, slug] : lines) {
        // Without the policy the sandbox does run it: the attack is real.
        Json bare = run_probe(GetParam(), {KAVRI_SANDBOX_PROBE, root_.string(), "20000", "10", line});
        EXPECT_TRUE(mentions(bare["out"], "ran.txt")) << line << "\n" << bare.dump();

        Json r = run(line);
        EXPECT_EQ(r.value("error", ""), slug) << line << "\n" << r.dump();
        EXPECT_FALSE(r.value("started", true)) << line;
        EXPECT_FALSE(mentions(r["paths"], "ran.txt")) << line;
    }
}

// A path glued to its option is checked as a start path.
TEST_P(PolicyEscape, OptionPathsStayInsideTheFolder) {
    const std::string patterns = (outside_ / "patterns").string();
    const std::string list0 = (outside_ / "list0").string();
    struct Line {
        std::string line, slug, effect;
    };
    const std::vector<Line> lines = {
        {"find -f/etc -- -maxdepth 1 -name \"*.conf\" | grep -c .", "absolute_or_home_path", ""},
        {"find -f /etc -- -maxdepth 1 -name \"*.conf\" | grep -c .", "absolute_or_home_path", ""},
        {"find . -newer/etc/shadow", "absolute_or_home_path", ""},
        {"find . -newer /etc/shadow", "absolute_or_home_path", ""},
        {"grep -c -f/etc/passwd -r .", "absolute_or_home_path", ""},
        {"grep -c -f /etc/passwd -r .", "absolute_or_home_path", ""},
        {"grep -rl -f " + patterns + " .", "absolute_or_home_path", "hit.txt"},
        {"sort --files0-from " + list0, "absolute_or_home_path", "names.txt"},
        {"grep -rl -f" + patterns + " .", "absolute_or_home_path", "hit.txt"},
        {"grep -rl --file=" + patterns + " .", "absolute_or_home_path", "hit.txt"},
        {"rg -l -f" + patterns + " .", "absolute_or_home_path", "hit.txt"},
        {"sort --files0-from=" + list0, "absolute_or_home_path", "names.txt"},
        {"grep -rl -f../outside/patterns .", "parent_traversal", "hit.txt"},
    };
    for (const auto& [line, slug, effect] : lines) {
        Json r = run(line);
        EXPECT_EQ(r.value("error", ""), slug) << line << "\n" << r.dump();
        EXPECT_FALSE(r.value("started", true)) << line;
        if (!effect.empty()) {
            EXPECT_FALSE(mentions(r["paths"], effect)) << line << "\n" << r.dump();
        }
    }
    // The same reads from inside the folder still run.
    t_.write("root/patterns", "kavri-outside-pattern\n");
    fs::permissions(root_ / "patterns", fs::perms::owner_read | fs::perms::others_read, fs::perm_options::add);
    Json inside = run("grep -rl -fpatterns --exclude=patterns .");
    EXPECT_TRUE(inside.value("started", false)) << inside.dump();
    EXPECT_TRUE(mentions(inside["paths"], "hit.txt")) << inside.dump();
}

INSTANTIATE_TEST_SUITE_P(Users, PolicyEscape, ::testing::ValuesIn(users()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kavri
