// Scope resolution: the folder-name search of version 3 plans and the
// literal path of versions 1 and 2, with their endings.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "common/unique_fd.hpp"
#include "docs/search_scope.hpp"
#include "support/temp_dir.hpp"

namespace kavri::document {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests resolve_scope, which turns a plan's scope into a folder under a root descriptor. Version 3
// plans search the tree for a single folder whose path ends with the scope; versions 1 and 2 walk
// the scope as a path and turn what is left into words. Root builds the folders and opens the
// root, plan_with sets a plan's version and scope, and outcome turns a result into one string,
// "scope:" plus the resolved scope or the error slug, so both kinds of result compare the same
// way. Options let the search enter hidden and agent folders, limits bound entries, depth and
// time, and walk_scope_path and lies_under are tested on their own.
struct Root {
    testing::TempDir dir;
    UniqueFd fd;
    explicit Root(std::initializer_list<const char*> folders) {
        for (const char* f : folders) fs::create_directories(dir / f);
        fd.reset(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
};

document_plan::Plan plan_with(std::uint8_t v, std::string scope) {
    document_plan::Plan plan;
    plan.v = v;
    plan.scope = std::move(scope);
    return plan;
}

std::string outcome(const Result<ResolvedScope>& r) { return r ? "scope:" + r->plan.scope : r.error(); }

TEST(ScopeByName, FindsTheOneFolderEndingWithTheScope) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> folders;
        const char* scope;
        const char* expected;
        ScopeOptions options;
    } cases[] = {
        {"ambiguous", {"Work/Budget", "Archive/2023/budget"}, "Budget", "scope_ambiguous", {}},
        {"one match", {"Work/Budget", "Archive/2023"}, "Budget", "scope:Work/Budget", {}},
        {"longer scope", {"Old/Work/Budget", "Budget"}, "Work/Budget", "scope:Old/Work/Budget", {}},
        {"inside .git only", {".git/notes", "Work"}, "notes", "scope_not_found", {}},
        {"hidden named", {"Work/.notes/a"}, ".notes", "scope:Work/.notes", {}},
        {"hidden parent", {".config/notes"}, "notes", "scope_not_found", {}},
        {"hidden parent allowed", {".config/notes"}, "notes", "scope:.config/notes", {.with_hidden_files = true}},
        {"agent folder", {"opencode/notes"}, "notes", "scope_not_found", {}},
        {"agent folder allowed", {"opencode/notes"}, "notes", "scope:opencode/notes", {.with_agent_files = true}},
        {"hidden agent folder needs both", {".claude/notes"}, "notes", "scope_not_found", {.with_agent_files = true}},
        {"cloud storage", {"Library/CloudStorage/OneDrive-Personal/Taxes", "Library/Other/Taxes"}, "Taxes",
         "scope:Library/CloudStorage/OneDrive-Personal/Taxes", {}},
        {"no names", {"Work"}, "./.", "scope_unreadable_or_symlink", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Root root(c.folders);
        EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(3, c.scope), c.options)), c.expected);
    }
}

TEST(ScopeByName, ExcludedPathsAreNotSearched) {
    Root root({"Work/Budget", "Archive/Budget"});
    document_plan::Plan plan = plan_with(3, "Budget");
    // Archive is not searched, so Work/Budget is the only match.
    plan.exclude_paths = {"Archive"};
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan, {})), "scope:Work/Budget");
}

TEST(ScopeByName, ScopeThatExistsAsAFileOrLinkIsRefused) {
    Root root({"Work"});
    root.dir.write("Budget", "a file");
    fs::create_symlink(root.dir / "Work", root.dir / "Linked");
    // A file or link bearing the scope name is refused rather than passed over in favor of a
    // not-found result.
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(3, "Budget"), {})), "scope_unreadable_or_symlink");
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(3, "Linked"), {})), "scope_unreadable_or_symlink");
}

TEST(ScopeByName, Limits) {
    Root root({"a/b/c/d/target", "x", "y", "z"});
    ScopeLimits entries;
    // The top level alone holds four entries (a, x, y, z), more than three.
    entries.max_entries = 3;
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(3, "target"), {}, entries)), "scope_resolution_limit");

    ScopeLimits depth;
    depth.max_depth = 2;
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(3, "target"), {}, depth)), "scope_resolution_limit");
    // The search goes on after a match (a second one would be ambiguous), so
    // the found folder itself must be within the depth limit.
    depth.max_depth = 4;
    // target lies at depth 5 (a, b, c, d, target), so depth 4 fails and depth 5 succeeds.
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(3, "target"), {}, depth)), "scope_resolution_limit");
    depth.max_depth = 5;
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(3, "target"), {}, depth)), "scope:a/b/c/d/target");

    // A clock that jumps past 2 seconds after the first reading.
    auto start = std::chrono::steady_clock::now();
    int calls = 0;
    ScopeLimits time;
    // Only the first reading is the start; every later reading is 2001 ms on, which is past the
    // time limit.
    time.now = [&] { return start + (calls++ == 0 ? 0ms : 2001ms); };
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(3, "target"), {}, time)), "scope_resolution_limit");
    // Resetting the count makes the next search start from a first reading again.
    calls = 0;
    time.now = [&] { return start + (calls++ == 0 ? 0ms : 2000ms); };  // exactly 2 s is still in time
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(3, "target"), {}, time)), "scope:a/b/c/d/target");
}

TEST(ScopeLiteral, KeepsTheLongestExistingPartAndTurnsTheRestIntoWords) {
    Root root({"Projects"});
    document_plan::Plan plan = plan_with(1, "Projects/Budget 2024/Q1");
    // Lower-case q1 here still suppresses the word Q1 from the scope's remainder.
    plan.any = {"q1"};
    auto got = resolve_scope(root.fd.get(), plan, {});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->plan.scope, "Projects");
    EXPECT_EQ(got->scope_as_words, "Budget 2024/Q1");
    // Projects exists, Budget 2024 does not, so the remainder is split on spaces and slashes into
    // words added to all.
    EXPECT_EQ(got->plan.all, (std::vector<std::string>{"Budget", "2024"}));  // Q1 is already in `any`

    auto missing = resolve_scope(root.fd.get(), plan_with(2, "Missing"), {});
    ASSERT_TRUE(missing);
    // When nothing in the path exists, the scope becomes the root "." and the whole scope becomes
    // words.
    EXPECT_EQ(missing->plan.scope, ".");
    EXPECT_EQ(missing->plan.all, std::vector<std::string>{"Missing"});
    EXPECT_EQ(missing->scope_as_words, "Missing");
}

TEST(ScopeLiteral, Refusals) {
    Root root({"Work"});
    root.dir.write("Projects", "a file, not a folder");
    fs::create_symlink(root.dir / "Work", root.dir / "Linked");
    // A file or a link on the path is refused, rather than kept as the existing part.
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(1, "Projects/Q1"), {})), "scope_unreadable_or_symlink");
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(1, "Linked/Q1"), {})), "scope_unreadable_or_symlink");
    std::string thirteen = "Work/w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13";
    // A remainder of thirteen words is refused while twelve are accepted.
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(1, thirteen), {})), "scope_unreadable_or_symlink");
    std::string twelve = "Work/w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12";
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(1, twelve), {})), "scope:Work");
    std::string long_word = "Work/" + std::string(161, 'a');
    // A single word of 161 characters is also refused.
    EXPECT_EQ(outcome(resolve_scope(root.fd.get(), plan_with(1, long_word), {})), "scope_unreadable_or_symlink");
}

TEST(ScopeWalkPath, ReportsTheMissingComponent) {
    Root root({"A/B"});
    root.dir.write("A/file", "x");
    auto walked = walk_scope_path(root.fd.get(), "./A/B/C/D");
    EXPECT_TRUE(walked.missing);
    // The leading "." is not counted, so A is 0, B is 1 and the missing C is 2.
    EXPECT_EQ(walked.index, 2u);
    EXPECT_FALSE(walk_scope_path(root.fd.get(), "A/B").missing);
    // Only a component that is absent counts as missing; a file in the way or a ".." does not.
    EXPECT_FALSE(walk_scope_path(root.fd.get(), "A/file/x").missing);  // a file on the way
    EXPECT_FALSE(walk_scope_path(root.fd.get(), "A/../Z").missing);
}

TEST(PathPrefix, WholeComponents) {
    EXPECT_TRUE(lies_under("Archive/2023/a.txt", "Archive"));
    // A leading "./" and a trailing slash are ignored, and a path lies under itself.
    EXPECT_TRUE(lies_under("Archive", "./Archive/"));
    // Prefixes count only at component boundaries, so Archived is not under Archive.
    EXPECT_FALSE(lies_under("Archived/a.txt", "Archive"));
    EXPECT_FALSE(lies_under("Archive", "Archive/2023"));
}

}  // namespace
}  // namespace kavri::document
