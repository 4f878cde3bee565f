#include "exec/listing_scope_internal.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.hpp"

namespace kavri {
namespace {
namespace fs = std::filesystem;

// A tree with real folders, since "is it a folder" decides some cases.
class PrivacyRules : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"Documents/.private/notes.txt", "node_modules/pkg/.env", ".config/.env.local",
                              ".config/settings.json", ".secrets/prod.env", ".zshrc", "NODE_MODULES/x.js",
                              "target", "build/target/out.o", "Library/CloudStorage/Dropbox/report.pdf",
                              "Library/Caches/x", ".claude/settings.json", ".claude/.state", "tools/.codex/a/.b",
                              "tools/.codex/.git/c", "a/b/prompt.txt", "x/segment_007.md", "x/segment_07.md",
                              "proj/.aider.chat.history.md", "Documents/report.pdf"}) {
            dir_.write(f, "x");
        }
    }
    executor::ListingScope scope(std::string_view command, bool agents = false, bool hidden = false) {
        return executor::listing_scope(command, dir_.path(), {.agent_files = agents, .hidden_files = hidden});
    }
    testing::TempDir dir_;
};

struct PrivacyCase {
    std::string command;
    std::string path;
    bool hidden;
    bool agents = false;
    bool show_hidden = false;
};

TEST_F(PrivacyRules, HideOrKeepTable) {
    const std::vector<PrivacyCase> cases = {
        // a start path itself, and entries below a dot start, are kept
        {"find Documents/.private", "Documents/.private", false},
        {"find Documents/.private", "Documents/.private/notes.txt", false},
        {"find ./Documents/.private -type f", "./Documents/.private/notes.txt", false},
        // cache folder rule before the .env rule
        {"find .", "node_modules/pkg/.env", true},
        {"find .", ".config/.env.local", false},
        {"find .", ".secrets/prod.env", false},
        {"find .", ".config/settings.json", true},
        {"find .", ".config/settings.json", false, false, true},
        // dot files: hidden unless named or hidden files are wanted; ".*" names nothing
        {"find .", ".zshrc", true},
        {"find . -name .zshrc", ".zshrc", false},
        {"find . -iname '.ZSH*'", ".zshrc", false},
        {"find . -name '.*'", ".zshrc", true},
        {"rg --files --hidden", ".zshrc", false},
        // case-insensitive tables; a plain file named like a cache folder is kept
        {"find .", "NODE_MODULES/x.js", true},
        {"find .", "target", false},
        {"find .", "build/target", true},
        {"find . -name target", "build/target", false},
        // ~/Library: only CloudStorage passes, unless Library is the start
        {"find .", "Library", true},
        {"find .", "Library/CloudStorage", false},
        {"find .", "Library/CloudStorage/Dropbox/report.pdf", false},
        {"find .", "Library/Caches/x", true},
        {"find Library", "Library/Caches/x", false},
        // session files
        {"find .", "a/b/prompt.txt", true},
        {"find .", "x/segment_007.md", true},
        {"find .", "x/segment_07.md", false},
        {"find .", "proj/.aider.chat.history.md", true},
        {"find .", "a/b/prompt.txt", false, true},
        {"find .", "p/0123abcd-0123-4567-89ab-0123456789ab/tool-results/x.json", true},
        {"find .", "p/-Users-ann-code/memory/note.md", true},
        {"find .", "p/plugins/cache/x", true},
        // agent folders
        {"find .", ".claude/settings.json", true},
        {"find .", ".claude/settings.json", false, true},
        {"find .", ".claude/.state", false, true},
        {"find tools/.codex", "tools/.codex/a/.b", false},
        {"find tools/.codex", "tools/.codex/a/prompt.txt", false},
        {"find tools/.codex", "tools/.codex/.git/c", true},
        // an rg glob value is a name pattern, never a start path
        {"rg --files -g Documents", "Documents/.private/notes.txt", true},
        {"rg -l budget Documents", "Documents/.private/notes.txt", true},
        {"ls Documents/.private", "Documents/.private/notes.txt", false},
        // nothing left of the path: kept
        {"find .", ".", false},
    };
    for (const auto& c : cases) {
        auto s = scope(c.command, c.agents, c.show_hidden);
        EXPECT_EQ(executor::hide_private_path(s, c.path), c.hidden)
            << c.command << " | " << c.path << " agents=" << c.agents << " hidden=" << c.show_hidden;
    }
}

TEST_F(PrivacyRules, ScopeReading) {
    auto s = scope("find -L ./Documents '' Library -name 'report*' -o -iname '*.pdf' | rg -g '!x' -g n1");
    ASSERT_EQ(s.start_paths.size(), 2u);
    EXPECT_EQ(s.start_paths[0], "Documents");
    EXPECT_EQ(s.start_paths[1], "Library");
    // report* and n1; not the bare extension nor the negated glob
    ASSERT_EQ(s.name_patterns.size(), 2u);
    EXPECT_TRUE(s.name_patterns[0].is_match("REPORT 2024.pdf"));
    EXPECT_FALSE(s.name_patterns[0].is_match("a report"));
    EXPECT_TRUE(s.name_patterns[1].is_match("N1"));

    // rg: only existing folders that are not option values
    auto r = scope("rg -l -g Documents budget Documents missing -t md");
    ASSERT_EQ(r.start_paths.size(), 1u);
    EXPECT_EQ(r.start_paths[0], "Documents");
    EXPECT_TRUE(scope("rg --hidden budget").start_paths.empty());
    EXPECT_TRUE(scope("rg --hidden budget").visibility.hidden_files);

    // an unsplittable command gives an empty scope with the flag alone
    auto broken = scope("find . -name 'x", false, true);
    EXPECT_TRUE(broken.start_paths.empty());
    EXPECT_TRUE(broken.name_patterns.empty());
    EXPECT_TRUE(broken.visibility.hidden_files);
    // operators without spaces still end the first segment
    EXPECT_EQ(scope("find Documents|wc -l").start_paths.size(), 1u);
}

TEST(ListingScope, GlobToRegex) {
    auto re = executor::glob_to_regex("report*");
    ASSERT_TRUE(re);
    EXPECT_TRUE(re->is_match("Report-final.pdf"));
    auto q = executor::glob_to_regex("a?c[1].(x)+");
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->is_match("abc[1].(x)+"));
    EXPECT_FALSE(q->is_match("abc1.x"));
    EXPECT_TRUE(executor::glob_to_regex("$^|{}~#&-")->is_match("$^|{}~#&-"));
}

TEST(ListingScope, CloudProviders) {
    const fs::path home = "/Users/ann";
    const fs::path base = home / "Library/CloudStorage";
    using P = executor::CloudProvider;
    EXPECT_EQ(executor::cloud_storage_provider(base / "OneDrive-Personal/a.docx", home), P::OneDrive);
    EXPECT_EQ(executor::cloud_storage_provider(base / "GoogleDrive/x", home), P::GoogleDrive);
    EXPECT_EQ(executor::cloud_storage_provider(base / "Dropbox", home), P::Dropbox);
    EXPECT_EQ(executor::cloud_storage_provider(base / "Box-Box/x", home), std::nullopt);
    EXPECT_EQ(executor::cloud_storage_provider(base / "onedrive/x", home), std::nullopt);
    EXPECT_EQ(executor::cloud_storage_provider(base, home), std::nullopt);
    EXPECT_EQ(executor::cloud_storage_provider(base / "Dropbox/../x", home), std::nullopt);
    EXPECT_EQ(executor::cloud_storage_provider("/Users/bob/Library/CloudStorage/Dropbox/x", home), std::nullopt);
}

TEST(ListingScope, CloudRootsAndCensus) {
    testing::TempDir dir;
    dir.write("Library/CloudStorage/Dropbox/remote-a/x", "x");
    dir.write("Library/CloudStorage/Dropbox/local/remote-b/y", "x");
    dir.write("Library/CloudStorage/Dropbox/local/z", "x");
    fs::create_directory_symlink(dir.path() / "Library/CloudStorage/Dropbox/local",
                                 dir.path() / "Library/CloudStorage/Dropbox/remote-link");

    auto none = executor::listing_scope("find .", dir.path(), {});
    auto roots = executor::cloud_roots_of_run(none);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0], dir.path() / "Library" / "CloudStorage");
    auto started = executor::listing_scope("find Documents Library/CloudStorage/Dropbox", dir.path(), {});
    roots = executor::cloud_roots_of_run(started);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0], dir.path() / "Library/CloudStorage/Dropbox");
    testing::TempDir plain;
    EXPECT_TRUE(executor::cloud_roots_of_run(executor::listing_scope("find .", plain.path(), {})).empty());

    // Linux has no dataless folders, so the walk is shown with a stand-in
    // mark: the folders whose inodes the test records.
    static std::set<ino_t> marked;
    auto mark = [&](const fs::path& p) {
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        marked.insert(st.st_ino);
    };
    mark(dir.path() / "Library/CloudStorage/Dropbox/remote-a");
    mark(dir.path() / "Library/CloudStorage/Dropbox/local/remote-b");
    executor::CensusLimits limits;
    limits.online_only = [](const struct stat& st) noexcept { return marked.contains(st.st_ino); };
    // remote-a and remote-b count; the link to "local" is never followed.
    EXPECT_EQ(executor::count_online_only_folders(dir.path(), limits), 2u);

    // A folder that is itself online-only counts once and is not listed.
    EXPECT_EQ(executor::count_online_only_folders(dir.path() / "Library/CloudStorage/Dropbox/remote-a", limits), 1u);

    // The entry limit stops the walk at once with the count so far.
    testing::TempDir wide;
    for (const char* n : {"r1", "r2", "r3"}) {
        fs::create_directory(wide.path() / n);
        mark(wide.path() / n);
    }
    limits.max_entries = 3;
    EXPECT_EQ(executor::count_online_only_folders(wide.path(), limits), 3u);
    limits.max_entries = 2;  // the third entry read ends the census before any folder is popped
    EXPECT_EQ(executor::count_online_only_folders(wide.path(), limits), 0u);
}

}  // namespace
}  // namespace kavri
