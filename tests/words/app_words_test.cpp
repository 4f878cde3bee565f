// The folder test over a real search folder, and the keep-first filter.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "words/app_words.hpp"

namespace kavri::app_words {
namespace {

// Each name is taken relative to root, and only a plain path of real folder components passes:
// "a/../a" and "./a" both reach root/a yet give false.
TEST(FolderExistsUnderRoot, OnlyRealFoldersBelowTheRoot) {
    testing::TempDir tmp;
    const auto root = tmp / "root";
    std::filesystem::create_directories(root / "a" / "b");
    std::filesystem::create_directories(tmp / "outside" / "secret");
    tmp.write("root/f", "x");
    // root/link points at a folder inside the root, so its false cases come from its being a link,
    // not from leaving the root.
    std::filesystem::create_directory_symlink(root / "a", root / "link");
    std::filesystem::create_directory_symlink(root / "a" / "b", root / "a" / "lnk");
    const std::string root_name = root.filename().string();

    const std::pair<std::string, bool> cases[] = {
        {"a", true},
        {"a/b", true},
        {"f", false},
        {"missing", false},
        {"a/missing", false},
        {"link", false},    // a link to a folder is not a folder here
        {"link/b", false},
        {"a/lnk", false},
        // Never under the root: empty, absolute, climbing or self-naming names.
        {"", false},
        {(root / "a").string(), false},
        {"../outside", false},
        {"../outside/secret", false},
        {"../" + root_name + "/a", false},
        {"a/../a", false},
        {"./a", false},
        {".", false},
        {"a//b", false},
        {"a/", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(folder_exists_under_root(root, name), want) << name;
    // An empty root gives false; with a trailing slash on the root a/b is still found.
    EXPECT_FALSE(folder_exists_under_root("", "a"));  // no search folder chosen
    EXPECT_TRUE(folder_exists_under_root(root.string() + "/", "a/b"));
}

// Each word already in seen is dropped, and every input word, dropped or not, is appended to seen
// in order; in the second batch b is dropped as seen, y kept, x dropped, and the second y dropped
// because the first y was just recorded.
TEST(RemoveMatchingWords, KeepsFirstOccurrencesAndRecordsEveryWord) {
    std::vector<std::string> words = {"a", "b", "a", "c", "b"};
    std::vector<std::string> seen;
    remove_matching_words(words, seen);
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "a", "c", "b"}));

    words = {"b", "y", "x", "y"};
    seen = {"x", "b"};
    remove_matching_words(words, seen);
    EXPECT_EQ(words, (std::vector<std::string>{"y"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "b", "b", "y", "x", "y"}));
}

}  // namespace
}  // namespace kavri::app_words
