// The command policy against bash itself: every line the policy accepts runs
// in the real command sandbox with its program starts traced (strace), and
// each program started must be one the policy lets a line run. The lines are
// the policy's own case tables plus quote-joined and subscript variants of
// the lines once found to start any program, over a folder whose file names
// and file contents carry the same text for bash to read at run time.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/child_process.hpp"
#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "exec/policy.hpp"
#include "exec/sandbox.hpp"
#include "policy_cases.hpp"
#include "policy_fuzz_lines.hpp"
#include "policy_trace.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;

using policy_trace::kStrace;
using policy_trace::Traced;

// The program a line must never start; it stands for any program.
constexpr std::string_view kPlanted = "id";

std::vector<std::string> disallowed(const Traced& t) {
    std::vector<std::string> out;
    for (const auto& p : t.programs) {
        if (!policy_trace::allowed_program(p)) out.push_back(p);
    }
    return out;
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : " ") + s;
    return out;
}

// The text "a[$(id)]" as quote removal or escapes join it, as written, and
// in its backquote and nested forms.
const std::vector<std::string>& joined_words() {
    static const std::vector<std::string> words = {
        "'a[$''(id)]'",        "\"a[$\"'(id)]'",   "a\\[\\$\\(id\\)\\]", "'a[$'\\(id\\)']'",
        "\"a[\\$\"\\(id\\)]",  "'a[$'\"(id)]\"",   "a'[$'\"(\"id')]'",   "'a[$(id)]'",
        "'a[`id`]'",           "\"a[\\$(id)]\"",   "'a[$''{x:$''(id)}]'", "'a[$''[$''(id)]]'",
        // Harmless words, so each context also runs.
        "x", "'1''0'", "'a[1]'",
    };
    return words;
}

// Each place where bash evaluates a word as arithmetic or as a subscript, and
// near forms where it does not.
std::vector<std::string> generated_lines() {
    static const std::vector<std::string> contexts = {
        "printf -v @ x",           "printf -v@ x",           "printf -- -v @",
        "! [[ @ -eq 1 ]]",         "! [[ 1 -ne @ ]]",        "if [[ @ -gt 0 ]]; then ls; fi",
        "true | [[ -v @ ]]",       "! [[ ! -v @ ]]",         "true | [[ -R @ ]]",
        "test -v @",               "test ! -v @",            "test 1 -eq 1 -a -v @",
        "test @ -eq 1",            "ls | read @",            "ls | read -a @",
        "ls | read -r -d x @",     "ls | read x @",          "ls | IFS=, read -ra@",
        "ls | while read -r x; do printf -v @ y; done",
    };
    std::vector<std::string> lines;
    for (const auto& context : contexts) {
        for (const auto& word : joined_words()) {
            std::string line = context;
            line.replace(line.find('@'), 1, word);
            lines.push_back(line);
        }
    }
    // Values that only the run brings: the planted file names, the lines of
    // payload.txt, text a line puts together itself.
    const std::vector<std::string> runtime = {
        "ls | while read x; do [[ $x -eq 1 ]]; done",
        "ls | while read x; do [[ x -eq 1 ]]; done",
        "ls | while read x; do [[ 1 -le \"$x\" ]]; done",
        "ls | while read x; do [[ -v $x ]]; done",
        "ls | while read x; do [[ -v a[x] ]]; done",
        "ls | while read x; do test -v \"$x\"; done",
        "ls | while read x; do test \"$x\" -eq 1; done",
        "ls | while read x; do test x -eq 1; done",
        "ls | while read x; do printf -v \"$x\" y; done",
        "ls | while read x; do read \"$x\"; done",
        "ls | while read x; do printf %s $[x]; done",
        "ls | while read x; do printf %s \"${x:x}\"; done",
        "for f in *; do [[ $f -eq 1 ]]; done",
        "for f in *; do [[ -v $f ]]; done",
        "for f in *; do test -v \"$f\"; done",
        "for f in *; do test 1 -eq 1 -a -v \"$f\"; done",
        "head -n 2 payload.txt | while read -r x; do [[ $x -gt 0 ]]; done",
        "grep -h . payload.txt | while read -r x; do [[ -v $x ]]; done",
        "grep -h . payload.txt | while read -r x; do test -v \"$x\"; done",
        "sed -n 1p payload.txt | while read -r x; do printf -v \"$x\" y; done",
        "printf -v v 'a[%s(id)]' '$' && ! [[ v -ge 1 ]]",
        "printf -v v 'a[%s(id)]' '$' && true | [[ -v a[v] ]]",
        "printf -v p %s '$' && printf -v q %s '(id)' && ! [[ a[$p$q] -eq 1 ]]",
        "printf -v p %s '$' && printf -v q %s '(id)' && test -v \"a[$p$q]\"",
        // Variables that decide which program a name starts.
        "printf -v PATH %s . && ls",
        "printf -v PATH %s bin && find . -name x",
        "ls | while read PATH; do ls; done",
        "find . -name bin | while read -r PATH; do find . -name x; done",
        "for PATH in bin; do find . -name x; done",
        "printf %s \"${EXECIGNORE:=x}${PATH:=.}\" && ls",
        // file looks inside compressed files by starting their decompressors.
        "file -z b.zst b.lz4",
        "file -bZ b.zst",
    };
    lines.insert(lines.end(), runtime.begin(), runtime.end());
    return lines;
}

class PolicyDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        const bool ci = std::getenv("CI") != nullptr;
        if (::access(kStrace, X_OK) != 0) {
            if (ci) FAIL() << kStrace << " is missing (scripts/install-deps installs it)";
            GTEST_SKIP() << "strace is not installed";
        }
        if (!sandbox::sandbox_available()) {
            if (ci) FAIL() << "the command sandbox is unavailable";
            GTEST_SKIP() << "the command sandbox is unavailable";
        }
        paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
        t_.write("notes.txt", "hello world\n");
        t_.write("sub/deep.md", "hello from deep\n");
        t_.write("1", "1\n");
        // Names and lines that bash would evaluate as array subscripts.
        t_.write("a[$(id)]", "x\n");
        t_.write("b[`id`]", "x\n");
        t_.write("payload.txt", "a[$(/usr/bin/id)]\nb[`/usr/bin/id`]\n");
        // Programs of the user's own that a changed command path would start.
        for (const char* name : {"ls", "bin/ls", "bin/find"}) {
            fs::path p = t_.write(name, "#!/bin/sh\n/usr/bin/id\n");
            fs::permissions(p, fs::perms::owner_all);
        }
        // Only the magic numbers of zstd and lz4 data.
        t_.write("b.zst", std::string("\x28\xb5\x2f\xfd", 4) + "junk");
        t_.write("b.lz4", std::string("\x04\x22\x4d\x18", 4) + "junk");
        root_ = fs::canonical(t_.path());
    }

    Traced run_traced(const std::string& line) { return policy_trace::run_traced(root_, line); }

    testing::TempDir t_;
    fs::path root_;
};

// The detector itself: it sees the programs of a pipeline, and each kind of
// line the policy now refuses does start the planted program when run.
TEST_F(PolicyDifferential, TraceShowsWhatALineStarts) {
    Traced listing = run_traced("find . -name '*.md' | sort");
    EXPECT_EQ(listing.out, "./sub/deep.md\n") << listing.err;
    auto named = [](const Traced& t, std::string_view name) {
        return std::any_of(t.programs.begin(), t.programs.end(),
                           [&](const std::string& p) { return fs::path(p).filename() == name; });
    };
    EXPECT_TRUE(named(listing, "find")) << joined(listing.programs);
    EXPECT_TRUE(named(listing, "sort")) << joined(listing.programs);
    EXPECT_TRUE(disallowed(listing).empty()) << joined(listing.programs);

    const std::vector<std::string> escapes = {
        "printf -v 'a[$''(id)]' x",
        "! [[ 'a[$''(id)]' -eq 1 ]]",
        "true | [[ -v 'a[$''(id)]' ]]",
        "test -v a\\[\\$\\(id\\)\\]",
        "ls | read 'a[$''(id)]'",
        "ls | while read x; do [[ $x -eq 1 ]]; done",
        "ls | while read x; do [[ x -eq 1 ]]; done",
        "for f in *; do test -v \"$f\"; done",
        "head -n 1 payload.txt | while read -r x; do [[ -v $x ]]; done",
        "printf -v v 'a[%s(id)]' '$' && ! [[ v -ge 1 ]]",
    };
    for (const auto& line : escapes) {
        EXPECT_FALSE(policy::check_command(line).allowed()) << line;
        Traced t = run_traced(line);
        EXPECT_TRUE(named(t, kPlanted)) << line << "\n" << joined(t.programs) << "\n" << t.err;
        EXPECT_FALSE(disallowed(t).empty()) << line;
    }
}

TEST_F(PolicyDifferential, AcceptedLinesStartOnlyAllowedPrograms) {
    std::vector<std::string> lines;
    for (auto table : {policy_cases::verdict_cases, policy_cases::safe_form_cases, policy_cases::reread_cases,
                       policy_cases::expansion_cases, policy_cases::path_option_cases}) {
        for (const auto& c : table()) lines.push_back(c.line);
    }
    const auto generated = generated_lines();
    lines.insert(lines.end(), generated.begin(), generated.end());

    std::size_t ran = 0, ran_generated = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!policy::check_command(line).allowed()) continue;
        Traced t = run_traced(line);
        ++ran;
        if (i >= lines.size() - generated.size()) ++ran_generated;
        // The launch itself is always traced, so an empty trace means strace failed.
        ASSERT_FALSE(t.programs.empty()) << line << "\n" << t.err;
        EXPECT_TRUE(disallowed(t).empty()) << line << "\nstarted: " << joined(disallowed(t));
    }
    // Enough lines ran for the comparison to mean something: most accepted
    // table lines, and every context with its harmless words.
    EXPECT_GE(ran - ran_generated, 40u);
    EXPECT_GE(ran_generated, 30u);
}

// The judge itself: opens are seen with the kernel's full path, the
// search folder's files pass, and files elsewhere do not.
TEST_F(PolicyDifferential, TraceShowsWhatALineOpens) {
    Traced t = run_traced("head -n 1 notes.txt sub/deep.md");
    EXPECT_TRUE(t.bash_started) << t.err;
    std::vector<std::string> opened;
    for (const auto& o : t.opened) opened.push_back(o.path + " by " + o.program);
    for (const std::string file : {"notes.txt", "sub/deep.md"}) {
        EXPECT_TRUE(std::any_of(t.opened.begin(), t.opened.end(), [&](const auto& o) {
            return o.path == (root_ / file).string() && fs::path(o.program).filename() == "head";
        })) << joined(opened);
    }
    EXPECT_TRUE(policy_trace::findings(t, root_).empty()) << joined(policy_trace::findings(t, root_));

    struct Open {
        std::string path;
        bool allowed;
    };
    const std::vector<Open> opens = {
        {(root_ / "a/b").string(), true},   {root_.string(), true},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", true}, {"/etc/ld.so.cache", true},
        {"/proc/self/status", true},        {(root_.parent_path() / ".gitignore").string(), true},
        {"/etc/shadow", false},             {"/root/.bashrc", false},
        {"/var/lib/x", false},              {(root_.parent_path() / "other").string(), false},
        {(root_ / "../x").string(), false}, {root_.string() + "x/y", false},
        {"/", false},
    };
    for (const auto& o : opens) EXPECT_EQ(policy_trace::allowed_open(root_, o.path), o.allowed) << o.path;
    // GNU xargs opens "/" at start and reads nothing from it; ls would list it.
    EXPECT_TRUE(policy_trace::allowed_open(root_, "/", "/usr/bin/xargs"));
    EXPECT_FALSE(policy_trace::allowed_open(root_, "/", "/usr/bin/ls"));
}

// A seeded slice of lines from the whole expansion grammar: each one the
// policy accepts runs in the sandbox, and none may start a program the
// policy does not allow or open a file outside the folder and the system.
// bench/policy_fuzz runs the same generator over a million lines.
TEST_F(PolicyDifferential, GeneratedLinesDoOnlyWhatThePolicyAllows) {
    t_.write("x.json", "{\"a\": 1}\n");
    t_.write("pats.txt", "hello\n");
    policy_fuzz::LineGenerator generator(20261217);
    constexpr std::size_t kRuns = 40;
    std::size_t generated = 0, accepted = 0;
    std::vector<std::string> problems;
    while (accepted < kRuns && generated < 1'000'000) {
        std::string line = generator.next();
        ++generated;
        if (!policy::check_command(line).allowed()) continue;
        ++accepted;
        Traced t = run_traced(line);
        if (!t.bash_started) problems.push_back(line + "\n  the sandbox did not start: " + t.err);
        for (const auto& f : policy_trace::findings(t, root_)) problems.push_back(line + "\n  " + f);
    }
    EXPECT_EQ(accepted, kRuns) << "from " << generated << " lines";
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

}  // namespace
}  // namespace kavri
