/*
 * Checks the shell_words splitter against POSIX-style quoting. split turns a line into words, or
 * nullopt for an unclosed quote or a trailing backslash; split_quoted also reports, per word,
 * whether any quoting was used and where an unquoted tilde sits; split_shell_words also keeps each
 * word's byte span in the raw line. Most cases are tables of input and expected output.
 */
#include "common/shell_words.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kavri::shell_words {
namespace {

using Words = std::optional<std::vector<std::string>>;

// One table row: the line to split and the expected words, where nullopt means the split must
// fail.
struct SplitCase {
    const char* line;
    Words want;
};

TEST(ShellWordsSplit, FollowsPosixQuoting) {
    // Blank input gives an empty list, not a failure; '' gives an empty word, distinct from no
    // word; # starts a comment only at the start of a word; the last five rows must fail.
    const SplitCase cases[] = {
        {"", Words{std::vector<std::string>{}}},
        {"  \t\n ", Words{std::vector<std::string>{}}},
        {"find . -type f", Words{std::vector<std::string>{"find", ".", "-type", "f"}}},
        {"a\tb\nc", Words{std::vector<std::string>{"a", "b", "c"}}},
        {"'a b' c", Words{std::vector<std::string>{"a b", "c"}}},
        {"'it''s'", Words{std::vector<std::string>{"its"}}},
        {"'\\n $x'", Words{std::vector<std::string>{"\\n $x"}}},                       // single quotes keep everything
        {"\"a\\$b\\`c\\\"d\\\\e\"", Words{std::vector<std::string>{"a$b`c\"d\\e"}}},  // escapable inside double quotes
        {"\"a\\nb\"", Words{std::vector<std::string>{"a\\nb"}}},                       // other backslashes stay
        {"a\\ b", Words{std::vector<std::string>{"a b"}}},                             // outside quotes: next char literal
        {"\\'x", Words{std::vector<std::string>{"'x"}}},
        {"ab\\\ncd", Words{std::vector<std::string>{"abcd"}}},                         // backslash-newline vanishes
        {"\"ab\\\ncd\"", Words{std::vector<std::string>{"abcd"}}},
        {"a \\\n b", Words{std::vector<std::string>{"a", "b"}}},
        {"''", Words{std::vector<std::string>{""}}},
        {"a '' b", Words{std::vector<std::string>{"a", "", "b"}}},
        {"a # comment here\nb", Words{std::vector<std::string>{"a", "b"}}},
        {"#only a comment", Words{std::vector<std::string>{}}},
        {"a#b", Words{std::vector<std::string>{"a#b"}}},                               // # inside a word is ordinary
        {"'#x'", Words{std::vector<std::string>{"#x"}}},
        {"x\"y z\"w", Words{std::vector<std::string>{"xy zw"}}},
        {"caf\xC3\xA9 'na\xC3\xAFve'", Words{std::vector<std::string>{"caf\xC3\xA9", "na\xC3\xAFve"}}},
        {"'unclosed", std::nullopt},
        {"\"unclosed", std::nullopt},
        {"\"a\\\"", std::nullopt},
        {"trailing\\", std::nullopt},
        {"\\", std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing optionals tells a failed split apart from one that found zero words.
        EXPECT_EQ(split(c.line), c.want) << "line: " << c.line;
    }
}

TEST(ShellWordsSplit, QuotedWordsKeepTheirQuotingFacts) {
    struct Case {
        const char* line;
        const char* text;
        // plain means no quote or backslash was used; tilde_start marks an unquoted leading ~;
        // tilde_after_assign marks an unquoted ~ after an unquoted =, including one after a ':' in
        // the value.
        bool plain, tilde_start, tilde_after_assign;
    };
    const Case cases[] = {
        {"|", "|", true, false, false},
        {"'|'", "|", false, false, false},
        {"\\|", "|", false, false, false},
        {"~/x", "~/x", true, true, false},
        {"'~'/x", "~/x", false, false, false},
        {"a=~/x", "a=~/x", true, false, true},
        {"PATH=/a:~/b", "PATH=/a:~/b", true, false, true},
        {"a='='~", "a==~", false, false, false},  // the quoted "=" is no separator
        {"x~", "x~", true, false, false},
    };
    for (const auto& c : cases) {
        auto words = split_quoted(c.line);
        // Every row must split into exactly one word.
        ASSERT_TRUE(words && words->size() == 1) << c.line;
        const QuotedWord& w = words->front();
        EXPECT_EQ(w.text, c.text) << c.line;
        EXPECT_EQ(w.plain, c.plain) << c.line;
        EXPECT_EQ(w.tilde_start, c.tilde_start) << c.line;
        EXPECT_EQ(w.tilde_after_assign, c.tilde_after_assign) << c.line;
    }
    EXPECT_FALSE(split_quoted("'open"));
}

TEST(ShellWordsSpans, KeepRawSpansWithQuotes) {
    const std::string line = "find . -name 'a b'";
    auto words = split_shell_words(line);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 4u);
    EXPECT_EQ((*words)[3].text, "a b");
    // start and end are byte offsets with end exclusive, and the span includes the quotes: "find"
    // is 0 to 4, and "-name" starts at 7, after "find . ".
    EXPECT_EQ(line.substr((*words)[3].start, (*words)[3].end - (*words)[3].start), "'a b'");
    EXPECT_EQ((*words)[0].start, 0u);
    EXPECT_EQ((*words)[0].end, 4u);
    EXPECT_EQ((*words)[2].start, 7u);
}

TEST(ShellWordsSpans, UnicodeWhitespaceSeparatesWords) {
    // U+00A0 and U+3000 count as whitespace for spans.
    const std::string line = "find\xC2\xA0.\xE3\x80\x80-print";
    auto words = split_shell_words(line);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 3u);
    EXPECT_EQ((*words)[1].text, ".");
    // "find" fills bytes 0-3, the two-byte U+00A0 4-5, "." 6 and the three-byte U+3000 7-9, so
    // "-print" starts at 10; skip_spaces from 4 lands on 6.
    EXPECT_EQ((*words)[2].start, 10u);
    EXPECT_EQ(skip_spaces(line, 4), 6u);
}

TEST(ShellWordsSpans, QuotedWhitespaceStaysInsideOneSpan) {
    // Inside double quotes \" keeps a quote in the word; outside them, backslash-space joins e and
    // f into one word.
    const std::string line = R"(a "b c\" d" e\ f)";
    auto words = split_shell_words(line);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 3u);
    EXPECT_EQ((*words)[1].text, "b c\" d");
    EXPECT_EQ((*words)[2].text, "e f");
}

TEST(ShellWordsSpans, FailuresGiveNothing) {
    EXPECT_FALSE(split_shell_words("find . -name 'a b"));
    EXPECT_FALSE(split_shell_words("find . \\"));
    // A word that is only a comment cannot be unquoted into exactly one word.
    EXPECT_FALSE(split_shell_words("find . #x"));
    // Only whitespace gives no span.
    EXPECT_FALSE(next_word_span("   ", 0));
    // Adjacent quoted parts join into one unquoted word; input that makes two words fails.
    EXPECT_EQ(unquote_word("'a'\"b\""), "ab");
    EXPECT_FALSE(unquote_word("a b"));
}

}  // namespace
}  // namespace kavri::shell_words
