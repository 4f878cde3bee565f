/*
 * Splits a command line into words under shell quoting, expanding nothing. split_quoted is a
 * byte-level state machine that also notes, per word, where expansion could later apply (live
 * dollars, tildes) and whether quoting was used; split keeps only the texts. next_word_span finds
 * each word's raw byte span, and split_shell_words unquotes every span through split to return
 * positions and texts together.
 */
#include "common/shell_words.hpp"

#include "common/text.hpp"

namespace kavri::shell_words {

std::optional<std::vector<QuotedWord>> split_quoted(std::string_view line) {
    enum class State { Delimiter, Backslash, Unquoted, UnquotedBackslash, Single, Double, DoubleBackslash, Comment };
    std::vector<QuotedWord> words;
    QuotedWord word;
    bool after_sep = false;  // the last character added was an unquoted "=" or ":"
    bool dollar = false;     // the last character added was a live "$", its stretch still open
    State state = State::Delimiter;
    // Only space, tab and line feed separate words here, whereas skip_spaces asks
    // text::is_white_space about each decoded character.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    // A character added in an unquoted or "…" stretch, where "$" expands.
    auto add_live = [&](char c) {
        // A "$" is recorded only once another live character follows it in the same stretch: in
        // "$HOME" index 0 is pushed when H is added, while a trailing "$" or one before a quote is
        // never recorded.
        if (dollar) word.live_dollars.push_back(word.text.size() - 1);
        dollar = c == '$';
        word.text += c;
    };
    auto add_quoted = [&](char c) {
        word.text += c;
        after_sep = false;
        dollar = false;
    };
    auto add_unquoted = [&](char c) {
        // Example: in "PATH=a:~/bin" the "~" follows an unquoted ":" and sets tilde_after_assign;
        // a quoted "=" or ":" clears after_sep instead.
        if (c == '~' && after_sep) word.tilde_after_assign = true;
        add_live(c);
        after_sep = c == '=' || c == ':';
    };
    auto open_quote = [&](State next) {
        // Any quote or backslash marks the word as not plain and closes a pending "$" stretch.
        word.plain = false;
        dollar = false;
        state = next;
    };
    auto finish = [&] {
        words.push_back(std::move(word));
        word = QuotedWord{};
        after_sep = false;
        dollar = false;
    };

    for (char c : line) {
        switch (state) {
            // A "#" starts a comment only here, at a word's start; inside a word it is ordinary
            // text.
            case State::Delimiter:
                if (c == '\'') open_quote(State::Single);
                else if (c == '"') open_quote(State::Double);
                else if (c == '\\') open_quote(State::Backslash);
                else if (blank(c)) state = State::Delimiter;
                else if (c == '#') state = State::Comment;
                else {
                    word.tilde_start = c == '~';
                    add_unquoted(c);
                    state = State::Unquoted;
                }
                break;
            case State::Backslash:
                if (c == '\n') {
                    word.plain = true;  // a joined line starts no word
                    state = State::Delimiter;
                } else {
                    add_quoted(c);
                    state = State::Unquoted;
                }
                break;
            case State::Unquoted:
                if (c == '\'') open_quote(State::Single);
                else if (c == '"') open_quote(State::Double);
                else if (c == '\\') open_quote(State::UnquotedBackslash);
                else if (blank(c)) {
                    finish();
                    state = State::Delimiter;
                } else {
                    add_unquoted(c);
                }
                break;
            case State::UnquotedBackslash:
                // A backslash-newline inside a word joins the lines and adds nothing.
                if (c != '\n') add_quoted(c);
                state = State::Unquoted;
                break;
            case State::Single:
                // The closing quote returns to Unquoted, so "'a'b" stays one word and "''" still
                // yields an empty word at the next blank or the end.
                if (c == '\'') state = State::Unquoted;
                else add_quoted(c);
                break;
            case State::Double:
                if (c == '"') {
                    dollar = false;
                    state = State::Unquoted;
                } else if (c == '\\') {
                    dollar = false;
                    state = State::DoubleBackslash;
                } else {
                    add_live(c);
                    after_sep = false;
                }
                break;
            case State::DoubleBackslash:
                // Only these four lose their backslash inside double quotes; any other character
                // keeps it, and a backslash-newline vanishes.
                if (c == '$' || c == '`' || c == '"' || c == '\\') {
                    add_quoted(c);
                } else if (c != '\n') {
                    add_quoted('\\');
                    add_quoted(c);
                }
                state = State::Double;
                break;
            case State::Comment:
                if (c == '\n') state = State::Delimiter;
                break;
        }
    }
    // Ending inside a word finishes it; ending between words or in a comment adds nothing.
    switch (state) {
        case State::Delimiter:
        case State::Comment:
            break;
        case State::Unquoted:
            finish();
            break;
        default:  // open quote or trailing backslash
            return std::nullopt;
    }
    return words;
}

std::optional<std::vector<std::string>> split(std::string_view line) {
    auto quoted = split_quoted(line);
    if (!quoted) return std::nullopt;
    std::vector<std::string> words;
    words.reserve(quoted->size());
    for (auto& w : *quoted) words.push_back(std::move(w.text));
    return words;
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        text::Decoded d = text::decode_at(text, pos);
        if (!text::is_white_space(d.cp)) return pos;
        pos += d.len;
    }
    return text.size();
}

std::optional<std::pair<std::size_t, std::size_t>> next_word_span(std::string_view text, std::size_t pos) {
    std::size_t start = skip_spaces(text, pos);
    if (start >= text.size()) return std::nullopt;
    // Only the word's extent is needed: quotes and escapes are tracked just to tell whether white
    // space ends the word, and an unclosed quote runs the span to the end.
    enum class Quote { None, Single, Double } quote = Quote::None;
    bool escaped = false;
    std::size_t i = start;
    while (i < text.size()) {
        text::Decoded d = text::decode_at(text, i);
        char32_t c = d.cp;
        if (escaped) {
            escaped = false;
        } else if (quote == Quote::None) {
            if (text::is_white_space(c)) return std::pair{start, i};
            if (c == U'\'') quote = Quote::Single;
            else if (c == U'"') quote = Quote::Double;
            else if (c == U'\\') escaped = true;
        } else if (quote == Quote::Double) {
            if (c == U'"') quote = Quote::None;
            else if (c == U'\\') escaped = true;
        } else if (c == U'\'') {
            quote = Quote::None;
        }
        i += d.len;
    }
    return std::pair{start, text.size()};
}

std::optional<std::string> unquote_word(std::string_view raw) {
    auto words = split(raw);
    // Exactly one word: a span opening with "#" unquotes to none, and an unclosed quote fails
    // split, so both give nullopt.
    if (!words || words->size() != 1) return std::nullopt;
    return std::move((*words)[0]);
}

std::optional<std::vector<ShellWord>> split_shell_words(std::string_view text) {
    std::vector<ShellWord> out;
    std::size_t pos = 0;
    // A span that does not unquote to one word fails the whole result; spans are byte offsets into
    // text.
    while (auto span = next_word_span(text, pos)) {
        auto word = unquote_word(text.substr(span->first, span->second - span->first));
        if (!word) return std::nullopt;
        out.push_back(ShellWord{span->first, span->second, std::move(*word)});
        pos = span->second;
    }
    return out;
}

}  // namespace kavri::shell_words
