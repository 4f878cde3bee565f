// Hidden-file words and literal "find NAME in FOLDER" requests.

#include <gtest/gtest.h>

#include "words/rewrite.hpp"

namespace kavri::rewrite {
namespace {

TEST(LiteralFilenameCommand, Table) {
    const std::filesystem::path root = "/Users/u/Work";
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"find notes.txt in Projects", "find '.' -type f -name 'notes.txt' -path '*/Projects/*' -print"},
        {"Locate budget.xlsx file under Finance/2024",
         "find '.' -type f -name 'budget.xlsx' -path './Finance/2024/*' -print"},
        {"find 'meeting notes.docx' inside Work folder", "find '.' -type f -name 'meeting notes.docx' -print"},
        {"FIND Notes.TXT IN Projects REPO", "find '.' -type f -name 'Notes.TXT' -path '*/Projects/*' -print"},
        {"find caf\u00E9.txt in \u00C9t\u00E9", "find '.' -type f -name 'caf\u00E9.txt' -path '*/\u00C9t\u00E9/*' -print"},
        {"find notes.txt in work", "find '.' -type f -name 'notes.txt' -path '*/work/*' -print"},  // exact comparison
        {"find notes.txt", std::nullopt},
        {"find notes in Projects", std::nullopt},
        {"show notes.txt in Projects", std::nullopt},
        {"find notes.txt in ../Projects", std::nullopt},
        {"find notes.txt in Projects/", std::nullopt},
        {"find notes.txt in /etc", std::nullopt},
        {"find notes.txt at Projects", std::nullopt},
        {"find notes.txt in Projects stuff", std::nullopt},
        {"find notes.txt in Projects folder now", std::nullopt},
        {"find notes.txt in Bob's folder", std::nullopt},   // unclosed quote
        {"find \"a';rm x.txt\" in Projects", std::nullopt},  // not a plain name
        {"find *.txt in Projects", std::nullopt},
        {"find", std::nullopt},
    };
    for (const auto& [request, want] : cases) EXPECT_EQ(literal_filename_command(request, root), want) << request;
}

TEST(PlainNameAndHiddenWords, Table) {
    // is_plain_name accepts spaces, dashes, runs of dots and non-ASCII letters and digits. It
    // rejects empty, "." and "..", a slash, a wildcard, a quote, a tab, and a byte that cannot
    // appear in UTF-8.
    for (const char* ok : {"a b-c_d.e", "...", "na\u00EFve", "\u0661\u0662"}) EXPECT_TRUE(is_plain_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "a*b", "a'b", "tab\there", "caf\xFF"}) {
        EXPECT_FALSE(is_plain_name(bad)) << bad;
    }
    // "hidden" or a dotfile word must stand as its own word; case and trailing punctuation are
    // ignored, so "unhidden" and "hidden-files" do not count.
    for (const char* yes : {"show hidden files", "list my .dotfiles", "HIDDEN.", "any dotfolders?"}) {
        EXPECT_TRUE(asks_for_hidden_files(yes)) << yes;
    }
    for (const char* no : {"unhidden", "hidden-files", "show my files", ""}) EXPECT_FALSE(asks_for_hidden_files(no)) << no;
}

}  // namespace
}  // namespace kavri::rewrite
