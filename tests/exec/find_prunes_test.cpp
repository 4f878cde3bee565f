/*
 * Tests the rewrite that inserts prune clauses into a single find command so cache and agent
 * folders are skipped rather than printed and then filtered. The helpers rebuild the expected
 * clause text from the same executor tables, so the expected strings follow those tables. The
 * fixture builds a listing scope for the command over a temporary folder and hands it to
 * add_find_prunes, which returns nullopt when it leaves a line alone.
 */
#include "exec/find_prunes.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavri {
namespace {

// Joins clauses with " -o ", with no operator before the first; dot picks the root form whose
// Library clause is doubled.
std::string clauses_text(const std::vector<std::string>& names, bool dot) {
    std::string out;
    for (const auto& c : executor::find_prune_clauses(names, dot)) out += (out.empty() ? "" : " -o ") + c;
    return out;
}

// Cache names come first, then agent names; exact string comparisons depend on this order.
std::vector<std::string> table_names(bool agents) {
    std::vector<std::string> names(executor::DEV_CACHE_FOLDERS.begin(), executor::DEV_CACHE_FOLDERS.end());
    if (agents) names.insert(names.end(), executor::AGENT_FOLDERS.begin(), executor::AGENT_FOLDERS.end());
    return names;
}

class FindPrunes : public ::testing::Test {
protected:
    // agents sets agent_files; with it on, the expected text drops the agent clauses.
    std::optional<std::string> rewrite(std::string_view command, bool agents = false) {
        return executor::add_find_prunes(executor::listing_scope(command, dir_.path(), {.agent_files = agents}), command);
    }
    testing::TempDir dir_;
};

TEST_F(FindPrunes, RewritesAtTheRoot) {
    auto out = rewrite("find . -type f -iname '*.pdf' | sort");
    ASSERT_TRUE(out);
    std::string all = clauses_text(table_names(true), true);
    // With no action of its own, the user's expression is wrapped in escaped parentheses and
    // -print is appended.
    EXPECT_EQ(*out, "find . -depth +0 -type d \\( " + all + " \\) -prune -o \\( -type f -iname '*.pdf' \\) -print | sort");
    // 33 cache clauses (Library's double clause last), then 49 agent clauses
    EXPECT_NE(out->find("-o \\( -iname 'Library' ! -path './Library' \\) -o \\( -path './Library/*' ! -path "
                        "'./Library/*/*' ! -iname 'CloudStorage' \\) -o -iname '.claude' -o"),
              std::string::npos);
    EXPECT_TRUE(out->find("-iname 'amazon-q-developer-cli' \\) -prune -o") != std::string::npos);
}

TEST_F(FindPrunes, ShapesOfTheRewrite) {
    std::string caches_plain = clauses_text(table_names(false), false);
    std::string caches_dot = clauses_text(table_names(false), true);
    std::string all_plain = clauses_text(table_names(true), false);
    EXPECT_EQ(rewrite("find Documents"), "find Documents -depth +0 -type d \\( " + all_plain + " \\) -prune -o -print");
    // -print0 is an action, so no -print is added and it stays inside the parentheses.
    EXPECT_EQ(rewrite("find . -name '*.md' -print0", true),
              "find . -depth +0 -type d \\( " + caches_dot + " \\) -prune -o \\( -name '*.md' -print0 \\)");
    // A start inside an agent folder gets cache clauses only, in the plain form because the start
    // is not ".".
    EXPECT_EQ(rewrite("find tools/.codex -type f"),
              "find tools/.codex -depth +0 -type d \\( " + caches_plain + " \\) -prune -o \\( -type f \\) -print");
    // the operator is spaced first and survives unchanged
    EXPECT_EQ(rewrite("find . -name x;sort", true),
              "find . -depth +0 -type d \\( " + caches_dot + " \\) -prune -o \\( -name x \\) -print ; sort");
    // a quoted start path keeps its quotes
    EXPECT_EQ(rewrite("find 'My Docs' -type f", true),
              "find 'My Docs' -depth +0 -type d \\( " + caches_plain + " \\) -prune -o \\( -type f \\) -print");
}

TEST_F(FindPrunes, NamedFolderIsNotPruned) {
    auto out = rewrite("find . -name 'node_modules' -type d");
    ASSERT_TRUE(out);
    // Prune clauses precede the user's expression, so the first 'node_modules' sitting 6
    // characters after "-name " shows no clause names it.
    EXPECT_EQ(out->find("'node_modules'"), out->find("-name 'node_modules'") + 6);
    EXPECT_NE(out->find("-iname '.git'"), std::string::npos);
}

TEST_F(FindPrunes, NoRewrite) {
    // Several starts, -L, -depth or -d, other tools, a missing start, an open quote, a
    // redirection, or find after a pipe all leave the line unchanged.
    for (const char* c : {"find Documents Downloads -name x", "find -L . -name x", "find . -depth -name x",
                          "find . -d -name x", "rg --files", "ls", "find", "find . -name 'x", "find . > x",
                          "find ! -name x", "sort | find ."}) {
        EXPECT_EQ(rewrite(c), std::nullopt) << c;
    }
}

TEST(FindPrunesParts, ActionsAndClauses) {
    EXPECT_TRUE(executor::expression_has_action({"-type", "f", "-ls"}));
    // "-print*" here is the value of -name, not an action.
    EXPECT_FALSE(executor::expression_has_action({"-name", "-print*"}));
    EXPECT_EQ(executor::find_prune_clauses({"library", ".git"}, false),
              (std::vector<std::string>{"-iname 'library'", "-iname '.git'"}));
    EXPECT_EQ(executor::find_prune_clauses({"library"}, true)[0],
              "\\( -iname 'library' ! -path './library' \\) -o \\( -path './library/*' ! -path './library/*/*' "
              "! -iname 'CloudStorage' \\)");
}

}  // namespace
}  // namespace kavri
