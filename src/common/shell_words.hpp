// Shell words: the POSIX-quoting word splitter, and the span-keeping reader
// that the command repairs and the command policy build on. Repairs replace
// a word's raw byte span, so the quoting of the rest of a line stays byte for
// byte.
//
//   auto words = shell_words::split_shell_words("find . -name 'a b'");
//   // 4 words; (*words)[3].text == "a b", its span covers the quotes too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavri::shell_words {

struct ShellWord {
    std::size_t start = 0;  // byte offset of the raw word, quotes included
    std::size_t end = 0;    // exclusive
    std::string text;       // the word after unquoting
};

// POSIX quoting: words split on space, tab and line feed; '…' literal; in
// "…" a backslash escapes only $ ` " \ (and joins lines); outside quotes a
// backslash escapes the next character; backslash + line feed vanishes; an
// unquoted # at a word's start comments to the end of the line. Unclosed
// quotes and a trailing backslash give nullopt.
std::optional<std::vector<std::string>> split(std::string_view line);

// A word of `split` with what its raw form said about quoting, which the
// unquoted text alone no longer shows (the command policy needs it).
struct QuotedWord {
    std::string text;
    bool plain = true;                // no quote or backslash in its raw form
    bool tilde_start = false;         // starts with an unquoted "~" (tilde expansion)
    bool tilde_after_assign = false;  // an unquoted "~" right after an unquoted "=" or ":"
    // Offsets in `text` of each "$" that bash expands together with the next
    // character: unquoted or inside "…", unescaped, and that character in the
    // same stretch. A "$(" elsewhere in `text` was joined by quote removal.
    std::vector<std::size_t> live_dollars;
};
std::optional<std::vector<QuotedWord>> split_quoted(std::string_view line);

// First offset at or after `pos` whose character is not Unicode White_Space.
std::size_t skip_spaces(std::string_view text, std::size_t pos);

// Raw span of the next word from `pos`; nullopt at the end of the text.
std::optional<std::pair<std::size_t, std::size_t>> next_word_span(std::string_view text, std::size_t pos);

// The single word a raw span stands for; nullopt for none, several or a failure.
std::optional<std::string> unquote_word(std::string_view raw);

// The whole line as words with spans; nullopt when any word cannot be unquoted.
std::optional<std::vector<ShellWord>> split_shell_words(std::string_view text);

}  // namespace kavri::shell_words
