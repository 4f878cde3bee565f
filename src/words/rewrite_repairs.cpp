// Find-line repairs: each brings the model's find line into line with one
// requirement read from the request, and names what it changed.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"
#include "words/rewrite.hpp"
#include "words/word_split.hpp"

namespace kavri::rewrite {

namespace {

// Rewrites a model-produced find line so it meets one requirement at a time: a '.' start path, a
// single time test with the wanted primary and value, a case-insensitive -iname for an extension
// or name fragment, a canonical image-extension group, or no pipe or -exec ordering. Each public
// function returns a RepairedCommand with the new text and a note on what changed. It returns the
// input with no notes when it cannot act or need not act. Edits are byte spans of the original
// line. The time repair tokenizes the line into an Expression, marks tokens removed, and turns
// removed runs into Edits applied right to left.
RepairedCommand unchanged(std::string_view command) { return RepairedCommand{std::string(command), {}}; }

// Vertical tab is not counted as a blank.
bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Replaces bytes [start, end) of the line. start == end makes this an insertion, as used for the
// "'.' " insertion.
std::string replace_span(std::string_view line, std::size_t start, std::size_t end, std::string_view with) {
    std::string out(line.substr(0, start));
    out += with;
    out += line.substr(end);
    return out;
}

// at is the offset of "-type f" found by has_type_f, and the clause goes directly after it. For
// example, "find . -type f -print" with " -mtime -7" becomes "find . -type f -mtime -7 -print".
std::string insert_after_type_f(std::string_view line, std::size_t at, std::string_view clause) {
    const std::size_t after = at + std::string_view("-type f").size();
    std::string out(line.substr(0, after));
    out += clause;
    out += line.substr(after);
    return out;
}

std::string_view wanted_time_test(const TimeWindow& w) {
    if (w.unit == TimeUnit::Minutes) return w.creation ? "-Bmin" : "-mmin";
    return w.creation ? "-Btime" : "-mtime";
}

std::string join(std::span<const std::string> items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// ---- Time tests in a find line ----

struct TimeOccurrence {
    // name_start..name_end covers a word such as "-mtime"; value_start..value_end covers its
    // value, including any quotes.
    std::size_t name_start, name_end;
    std::size_t value_start, value_end;
};

// Value after a time test: optional quote, optional sign, digits, optional
// unit letter, the same quote again; then the end or a blank, &, ), ; or |.
std::optional<std::size_t> time_value_end(std::string_view line, std::size_t p) {
    // Returns the offset just past the value, or nullopt if the text at p is not a value. p is the
    // first non-blank after the name. "'-7d'" and "+30" are accepted, while "-", "7x" and an
    // unclosed "'7" are not.
    char quote = 0;
    if (p < line.size() && (line[p] == '\'' || line[p] == '"')) quote = line[p++];
    if (p < line.size() && (line[p] == '+' || line[p] == '-')) ++p;
    const std::size_t digits = p;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
    if (p == digits) return std::nullopt;
    if (p < line.size() && std::string_view("smhdw").find(line[p]) != std::string_view::npos) ++p;
    if (quote) {
        if (p >= line.size() || line[p] != quote) return std::nullopt;
        ++p;
    }
    // The character after the value must end a word, so "-mtime 7foo" is not mistaken for a time
    // test.
    if (p < line.size() && !is_ascii_blank(line[p]) && std::string_view("&);|").find(line[p]) == std::string_view::npos) {
        return std::nullopt;
    }
    return p;
}

// Finds each of the four primaries as a standalone word, meaning the line start or a blank before
// it and a blank after it, followed by a value time_value_end accepts. A primary at the very end
// of the line, or glued to its value as in "-mtime-7", is skipped. The sort makes occ[0] the
// leftmost test.
std::vector<TimeOccurrence> time_occurrences(std::string_view line) {
    std::vector<TimeOccurrence> out;
    for (std::string_view name : {"-mtime", "-mmin", "-Btime", "-Bmin"}) {
        for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
            if (at > 0 && !is_ascii_blank(line[at - 1])) continue;
            const std::size_t name_end = at + name.size();
            if (name_end >= line.size() || !is_ascii_blank(line[name_end])) continue;
            std::size_t p = name_end;
            while (p < line.size() && is_ascii_blank(line[p])) ++p;
            auto end = time_value_end(line, p);
            if (!end) continue;
            out.push_back(TimeOccurrence{at, name_end, p, *end});
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name_start < b.name_start; });
    return out;
}

// The find expression as raw words, enough to see which operators and
// parentheses surround a time test. Built from raw spans so that it never
// fails; a span that cannot be unquoted has no text and matches nothing.
struct Token {
    // start..end is the token's byte span in the line. text is the unquoted word or nullopt.
    // removed is set by remove_operand and read by removal_edits.
    std::size_t start, end;
    std::optional<std::string> text;
    bool removed = false;
};

// Tokens of one line plus the index where find's expression begins. prev and next walk only tokens
// that are not removed, and next stops at a shell operator so that no edit spills into a following
// command. Indices are token positions; token_at maps a byte offset back to a token.
class Expression {
public:
    explicit Expression(std::string_view line) : line_(line) {
        std::size_t pos = 0;
        while (auto span = next_word_span(line, pos)) {
            tokens_.push_back(Token{span->first, span->second,
                                    unquote_word(line.substr(span->first, span->second - span->first))});
            pos = span->second;
        }
        // The expression starts after "find" and its start paths.
        std::size_t i = 0;
        while (i < tokens_.size() && !is(i, "find") && !(tokens_[i].text && tokens_[i].text->ends_with("/find"))) ++i;
        // Without a "find" word, expr_begin_ ends at size(), so prev finds nothing,
        // has_top_level_or sees nothing, and found_find stays false.
        if (i < tokens_.size()) {
            found_find_ = true;
            ++i;
            // Start paths are the words after find up to the first one starting with '-', "!",
            // "(", a shell operator or an unquotable word. So in "find . src -name x" the
            // expression begins at "-name".
            while (i < tokens_.size() && tokens_[i].text && !tokens_[i].text->starts_with('-') && !is(i, "!") &&
                   !is(i, "(") && !is_shell_operator(i)) {
                ++i;
            }
        }
        expr_begin_ = i;
    }

    bool found_find() const { return found_find_; }
    std::size_t size() const { return tokens_.size(); }
    const Token& operator[](std::size_t i) const { return tokens_[i]; }

    std::optional<std::size_t> token_at(std::size_t start) const {
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            if (tokens_[i].start == start) return i;
        }
        return std::nullopt;
    }

    // An out-of-range index is false, and a token whose text is nullopt never matches.
    bool is(std::size_t i, std::string_view text) const { return i < tokens_.size() && tokens_[i].text == text; }
    bool is_negation(std::size_t i) const { return is(i, "!") || is(i, "-not"); }
    bool is_or(std::size_t i) const { return is(i, "-o") || is(i, "-or"); }
    bool is_binary(std::size_t i) const { return is_or(i) || is(i, "-a") || is(i, "-and"); }
    // The raw, not unquoted, text is compared, so a quoted '|' counts as an argument rather than a
    // shell operator.
    bool is_shell_operator(std::size_t i) const {
        if (i >= tokens_.size()) return false;
        const std::string_view raw = line_.substr(tokens_[i].start, tokens_[i].end - tokens_[i].start);
        return raw == "|" || raw == "||" || raw == "&&" || raw == ";" || raw == "&";
    }

    // Nearest live token before / after i inside the expression, or npos.
    std::size_t prev(std::size_t i) const {
        // Never goes below expr_begin_, so start paths and the find word itself are never
        // returned.
        while (i > expr_begin_) {
            --i;
            if (!tokens_[i].removed) return i;
        }
        return npos;
    }
    std::size_t next(std::size_t i) const {
        for (++i; i < tokens_.size(); ++i) {
            if (is_shell_operator(i)) return npos;
            if (!tokens_[i].removed) return i;
        }
        return npos;
    }

    // Whether some enclosing parenthesis of token i was opened right after "!".
    bool in_negated_group(std::size_t i) const {
        // Keeps one flag per open parenthesis, set when the "(" follows "!" or -not. In "! ( -name
        // a -o -mtime -1 )", the -mtime lies in a negated group. Unmatched ")" tokens are ignored.
        std::vector<bool> stack;
        for (std::size_t k = expr_begin_; k < i && k < tokens_.size(); ++k) {
            if (is(k, "(")) stack.push_back(k > expr_begin_ && is_negation(k - 1));
            else if (is(k, ")") && !stack.empty()) stack.pop_back();
        }
        return std::find(stack.begin(), stack.end(), true) != stack.end();
    }

    // Removes tokens first..last (a time test) with whatever would dangle
    // without it: its "!", a group left empty, and one binary operator.
    void remove_operand(std::size_t first, std::size_t last) {
        // Widens the removal outward repeatedly. A "!" just before it joins, and so does a "(" ...
        // ")" pair that would enclose nothing else. So "! ( -mtime -3 )" goes as a whole.
        while (true) {
            const std::size_t p = prev(first);
            const std::size_t n = next(last);
            if (p != npos && is_negation(p)) {
                first = p;
            } else if (p != npos && n != npos && is(p, "(") && is(n, ")")) {
                first = p;
                last = n;
            } else {
                break;
            }
        }
        // After widening, at most one binary operator is taken, and the one before wins. When only
        // an implicit -a separates the test from its neighbours, nothing more goes.
        const std::size_t p = prev(first);
        const std::size_t n = next(last);
        if (p != npos && is_binary(p)) {
            first = p;  // "A -o T" loses "-o T"
        } else if ((p == npos || is(p, "(")) && n != npos && is_binary(n)) {
            last = n;  // "T -o B" at the head of a group loses "T -o"
        }
        // Only flags change here; removal_edits turns the flagged runs into text deletions.
        for (std::size_t k = first; k <= last; ++k) tokens_[k].removed = true;
    }

    // Whether the live expression has an "-o" outside every parenthesis.
    bool has_top_level_or() const {
        // Depth never drops below zero, so a stray ")" cannot hide a later top-level "-o".
        int depth = 0;
        for (std::size_t k = expr_begin_; k < tokens_.size() && !is_shell_operator(k); ++k) {
            if (tokens_[k].removed) continue;
            if (is(k, "(")) ++depth;
            else if (is(k, ")")) depth = std::max(0, depth - 1);
            else if (depth == 0 && is_or(k)) return true;
        }
        return false;
    }

    std::size_t expr_begin() const { return expr_begin_; }
    // One past the last expression token (the first shell operator or the end).
    std::size_t expr_end() const {
        std::size_t k = expr_begin_;
        while (k < tokens_.size() && !is_shell_operator(k)) ++k;
        return k;
    }

    // Returned by prev and next when no live token exists in that direction.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    std::string_view line_;
    std::vector<Token> tokens_;
    std::size_t expr_begin_ = 0;
    bool found_find_ = false;
};

struct Edit {
    // Replaces bytes [start, end) of the original line with with. An empty with deletes, and start
    // == end inserts.
    std::size_t start, end;
    std::string with;
};

std::string apply_edits(std::string_view line, std::vector<Edit> edits) {
    // Applying edits from the highest start down keeps every lower offset valid while later text
    // changes length. Edits are expected not to overlap.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    std::string out(line);
    for (const Edit& e : edits) out.replace(e.start, e.end - e.start, e.with);
    return out;
}

// Deletions for every run of removed tokens: from the run's first token to
// its last, with the one ASCII blank right before it. A run ending in a time
// value stops at the value's end (a ")" glued to it stays).
void removal_edits(std::string_view line, const Expression& expr, const std::vector<TimeOccurrence>& occ,
                   std::vector<Edit>& edits) {
    for (std::size_t k = 0; k < expr.size();) {
        if (!expr[k].removed) {
            ++k;
            continue;
        }
        std::size_t last = k;
        while (last + 1 < expr.size() && expr[last + 1].removed) ++last;
        std::size_t start = expr[k].start;
        std::size_t end = expr[last].end;
        for (const auto& o : occ) {
            if (o.value_start == expr[last].start) end = o.value_end;
        }
        // Only the single blank before the run is taken, and the run's trailing blank stays. So "a
        // -mtime -3 b" becomes "a b".
        if (start > 0 && is_ascii_blank(line[start - 1])) --start;
        edits.push_back(Edit{start, end, {}});
        k = last + 1;
    }
}

}  // namespace

// A plain text search that returns the offset of the first "-type f".
std::optional<std::size_t> has_type_f(std::string_view text) {
    const std::size_t at = text.find("-type f");
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

// "/x/Docs/" and "/x/Docs/." both give "Docs". When the last component is empty, "." or "..", as
// for "/", "." or "a/..", the whole path string is returned instead.
std::string folder_display_name(const std::filesystem::path& path) {
    std::string s = path.string();
    // A trailing separator or "/." names the same folder.
    while (s.size() > 1 && (s.ends_with('/') || s.ends_with("/."))) s.resize(s.ends_with('/') ? s.size() - 1 : s.size() - 2);
    const std::size_t slash = s.rfind('/');
    std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return text::to_valid_utf8(path.string());
    return text::to_valid_utf8(last);
}

bool is_subfolder_path(const std::filesystem::path& root, std::string_view word) {
    // Only relative words qualify. Components equal to "." are skipped, and ".." fails
    // is_plain_name, so a word cannot climb out of the root.
    if (word.empty() || word.front() == '/') return false;
    // Component by component without following links: a link inside the
    // root may point anywhere, and find would list what it points at.
    std::string path = root.string();
    std::size_t pos = 0;
    while (true) {
        const std::size_t slash = word.find('/', pos);
        const std::string_view component =
            word.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        // Repeated and trailing separators make empty chunks, which name no
        // component (as path component iteration sees it).
        if (!component.empty() && component != ".") {
            if (!is_plain_name(component)) return false;
            if (path.empty() || path.back() != '/') path += '/';
            path.append(component);
            struct stat st {};
            // lstat reports a symlink as a link, so a link component fails S_ISDIR even when it
            // points at a directory.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    std::error_code ec;
    // Reached only when every component passed. For the word "." alone, it reports whether the
    // root itself is a directory.
    return std::filesystem::is_directory(path, ec);
}

namespace {

// A word of find's options, which come before the start paths: -E -H -L -P
// -X -d -s -x, grouped as getopt reads them, and -f with its path. Sets
// `path_follows` when the word ends in -f, whose path is the next word.
bool is_find_option(std::string_view word, bool& path_follows) {
    // For example, "-L" and "-HL" are options, "-fpath" carries its path in the same word, "-f"
    // alone sets path_follows, and "-type" is not an option because 't' is not in the set.
    path_follows = false;
    if (word.size() < 2 || word[0] != '-') return false;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (word[i] == 'f') {
            path_follows = i + 1 == word.size();
            return true;
        }
        if (std::string_view("EHLPXdsx").find(word[i]) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

// Makes the first start path '.'. The first word must unquote to exactly "find", so "/usr/bin/find
// ..." is left unchanged. The path is inserted when missing, replaced when it names something
// other than a real subfolder, and kept when it is '.' or a real subfolder.
RepairedCommand repair_find_root(std::string_view command, const std::filesystem::path& search_root) {
    const std::string folder = folder_display_name(search_root);
    auto first = next_word_span(command, 0);
    if (!first || unquote_word(command.substr(first->first, first->second - first->first)) != "find") {
        return unchanged(command);
    }
    std::size_t p = skip_spaces(command, first->second);
    // Options stay where they are; the start path is the first word after them.
    while (p < command.size()) {
        auto span = next_word_span(command, p);
        if (!span) break;
        auto word = unquote_word(command.substr(span->first, span->second - span->first));
        bool path_follows = false;
        if (!word || (*word != "--" && !is_find_option(*word, path_follows))) break;
        p = skip_spaces(command, span->second);
        if (*word == "--" || path_follows) break;
    }
    if (p >= command.size()) return unchanged(command);

    // A quote directly followed by "." and then a blank or the line end, as in "find '. -name x",
    // is rewritten to "'.'".
    if ((command[p] == '\'' || command[p] == '"') && p + 1 < command.size() && command[p + 1] == '.') {
        const std::size_t after = p + 2;
        if (after == command.size() || skip_spaces(command, after) != after) {
            return RepairedCommand{replace_span(command, p, after, "'.'"), {"normalized malformed find root to '.'"}};
        }
    }
    auto span = next_word_span(command, p);
    if (!span) return unchanged(command);
    auto word = unquote_word(command.substr(span->first, span->second - span->first));
    if (!word) return unchanged(command);
    if (*word == ".") return unchanged(command);
    // No start path at all ("find -type f"): replacing the primary would
    // change the expression, so the folder goes in front of it instead.
    if (word->starts_with('-') || *word == "!" || *word == "(") {
        return RepairedCommand{replace_span(command, span->first, span->first, "'.' "),
                               {fmt::format("inserted find path '.' (locked folder is {})", folder)}};
    }
    // A real subfolder is kept unless its name equals the root's own display name. So with root
    // /x/Docs, "find Docs" becomes "find '.'" even if /x/Docs/Docs exists.
    if (*word != folder && is_subfolder_path(search_root, *word)) return unchanged(command);
    // For example, "find ~/Downloads -name x" becomes "find '.' -name x", because '~' fails
    // is_plain_name.
    return RepairedCommand{replace_span(command, span->first, span->second, "'.'"),
                           {fmt::format("replaced find path '{}' with '.' (locked folder is {})", *word, folder)}};
}

RepairedCommand enforce_time_window(std::string_view command, const TimeWindow& window) {
    if (command.find("find ") == std::string_view::npos) return unchanged(command);
    const std::string_view test = wanted_time_test(window);
    // The amount is made negative, so 7 becomes "-7", which find reads as less than 7 units ago.
    const std::string value = fmt::format("-{}", window.amount);

    const std::vector<TimeOccurrence> occ = time_occurrences(command);
    // With no time test present, one is inserted after "-type f". Without "-type f" the line is
    // returned unchanged.
    if (occ.empty()) {
        auto at = has_type_f(command);
        if (!at) return unchanged(command);
        return RepairedCommand{insert_after_type_f(command, *at, fmt::format(" {} {}", test, value)),
                               {fmt::format("inserted {} {}", test, value)}};
    }

    Expression expr(command);
    struct Placed {
        std::size_t name, value;
    };
    std::vector<Placed> placed;
    for (const auto& o : occ) {
        auto name = expr.token_at(o.name_start);
        auto val = expr.token_at(o.value_start);
        // If a test does not begin a token, for example because it sits inside a quoted word, the
        // line is returned unchanged.
        if (!name || !val) return unchanged(command);
        placed.push_back(Placed{*name, *val});
    }

    // A test under "!", beside "-o" or inside a negated group cannot simply
    // be rewritten in place or cut out: that would flip its meaning or leave
    // an operator without an operand.
    bool entangled = false;
    for (const auto& pl : placed) {
        const std::size_t before = expr.prev(pl.name);
        const std::size_t after = expr.next(pl.value);
        if ((before != Expression::npos && (expr.is_negation(before) || expr.is_or(before))) ||
            (after != Expression::npos && expr.is_or(after)) || expr.in_negated_group(pl.name)) {
            entangled = true;
        }
    }

    std::vector<Edit> edits;
    // Simple case: the leftmost test is rewritten in place and the others are cut out. For
    // example, with a 7-day window, "find . -mtime +30 -type f -mmin -5" becomes "find . -mtime -7
    // -type f".
    if (!entangled) {
        edits.push_back(Edit{occ[0].name_start, occ[0].name_end, std::string(test)});
        edits.push_back(Edit{occ[0].value_start, occ[0].value_end, value});
        for (std::size_t i = 1; i < placed.size(); ++i) expr.remove_operand(placed[i].name, placed[i].value);
        removal_edits(command, expr, occ, edits);
    } else {
        // Without a find word there is no expression start at which to place the new test.
        if (!expr.found_find()) return unchanged(command);
        // Drop every time test with its operators, then add one positive
        // test that binds to the whole remaining expression.
        for (const auto& pl : placed) expr.remove_operand(pl.name, pl.value);
        removal_edits(command, expr, occ, edits);
        const std::string positive = fmt::format("{} {}", test, value);
        std::size_t first_live = Expression::npos;
        std::size_t last_live = Expression::npos;
        for (std::size_t k = expr.expr_begin(); k < expr.expr_end(); ++k) {
            if (expr[k].removed) continue;
            if (first_live == Expression::npos) first_live = k;
            last_live = k;
        }
        // When nothing is left of the expression, the new test goes right after the last start
        // path, or at offset 0 if there is none.
        if (first_live == Expression::npos) {
            const std::size_t at = expr.expr_begin() > 0 ? expr[expr.expr_begin() - 1].end : 0;
            edits.push_back(Edit{at, at, " " + positive});
        } else if (expr.has_top_level_or()) {
            edits.push_back(Edit{expr[first_live].start, expr[first_live].start, positive + " \\( "});
            edits.push_back(Edit{expr[last_live].end, expr[last_live].end, " \\)"});
        } else {
            // For example, "find . -name a -o -mtime -3" loses "-o -mtime -3" and becomes "find .
            // -mtime -7 -name a".
            edits.push_back(Edit{expr[first_live].start, expr[first_live].start, positive + " "});
        }
    }
    std::string out = apply_edits(command, std::move(edits));
    // A line that already had exactly the wanted test comes back with no note.
    if (out == command) return unchanged(command);
    return RepairedCommand{std::move(out), {fmt::format("enforced {} {}", test, value)}};
}

// Each -name whose next word ASCII-case-insensitively equals one of the patterns becomes -iname,
// with the pattern word left as typed. n counts these renames. A line that cannot be split into
// shell words comes back with a count of 0.
NameTests find_name_tests(std::string_view command, std::span<const std::string> patterns) {
    auto words = split_shell_words(command);
    if (!words) return NameTests{std::string(command), 0};
    std::vector<Edit> edits;
    for (std::size_t i = 0; i + 1 < words->size(); ++i) {
        if ((*words)[i].text != "-name") continue;
        const std::string& next = (*words)[i + 1].text;
        if (std::any_of(patterns.begin(), patterns.end(),
                        [&](const std::string& p) { return text::ascii_iequals(p, next); })) {
            edits.push_back(Edit{(*words)[i].start, (*words)[i].end, "-iname"});
        }
    }
    const std::size_t n = edits.size();
    return NameTests{apply_edits(command, std::move(edits)), n};
}

bool has_iname_pattern(std::string_view command, std::string_view pattern) {
    auto words = split_shell_words(command);
    if (!words) return false;
    for (std::size_t i = 0; i + 1 < words->size(); ++i) {
        if ((*words)[i].text == "-iname" && text::ascii_iequals((*words)[i + 1].text, pattern)) return true;
    }
    return false;
}

// For example, {"jpg"} gives "-iname '*.jpg'".
std::vector<std::string> iname_extension_clauses(std::span<const std::string> extensions) {
    std::vector<std::string> out;
    for (const std::string& e : extensions) out.push_back(fmt::format("-iname '*.{}'", e));
    return out;
}

// "*.jpg" qualifies. "*.tar.gz" fails because of its second dot, and "*." is too short.
bool is_extension_name_test(std::span<const ShellWord> words, std::size_t i) {
    if (i + 1 >= words.size()) return false;
    if (words[i].text != "-name" && words[i].text != "-iname") return false;
    const std::string& p = words[i + 1].text;
    if (!p.starts_with("*.") || p.size() < 3) return false;
    return std::all_of(p.begin() + 2, p.end(), word_split::is_ascii_alnum);
}

namespace {

struct PatternRule {
    std::string pattern;
    std::string normalized_note;
    std::string inserted_note;
};

// If an -iname for the pattern exists after renaming, that result is returned, with the normalized
// note only when something was renamed. Otherwise the -iname goes after "-type f". Without "-type
// f" the line is returned unchanged.
RepairedCommand enforce_pattern(std::string_view command, const PatternRule& rule) {
    const std::array<std::string, 1> patterns{rule.pattern};
    NameTests renamed = find_name_tests(command, patterns);
    if (has_iname_pattern(renamed.command, rule.pattern)) {
        if (renamed.changed == 0) return RepairedCommand{std::move(renamed.command), {}};
        return RepairedCommand{std::move(renamed.command), {rule.normalized_note}};
    }
    auto at = has_type_f(renamed.command);
    if (!at) return unchanged(command);
    return RepairedCommand{insert_after_type_f(renamed.command, *at, fmt::format(" -iname '{}'", rule.pattern)),
                           {rule.inserted_note}};
}

}  // namespace

// The extension must be non-empty ASCII letters and digits, so "*.pdf" needs no escaping inside
// the single-quoted pattern.
RepairedCommand enforce_extension(std::string_view command, std::string_view extension) {
    if (command.find("find ") == std::string_view::npos || extension.empty() ||
        !std::all_of(extension.begin(), extension.end(), word_split::is_ascii_alnum)) {
        return unchanged(command);
    }
    return enforce_pattern(command, PatternRule{fmt::format("*.{}", extension),
                                                fmt::format("normalized case-insensitive .{} constraint", extension),
                                                fmt::format("inserted case-insensitive .{} constraint", extension)});
}

// For example, the fragment "budget" becomes the pattern "*budget*", which matches
// "Q3-Budget.xlsx" once it is -iname.
RepairedCommand enforce_name_fragment(std::string_view command, std::string_view fragment) {
    const bool allowed = !fragment.empty() && std::all_of(fragment.begin(), fragment.end(), [](char c) {
        return word_split::is_ascii_alnum(c) || c == '_' || c == '-';
    });
    if (command.find("find ") == std::string_view::npos || !allowed) return unchanged(command);
    return enforce_pattern(
        command, PatternRule{fmt::format("*{}*", fragment),
                             fmt::format("normalized case-insensitive filename fragment constraint: {}", fragment),
                             fmt::format("inserted case-insensitive filename fragment constraint: {}", fragment)});
}

RepairedCommand enforce_image_extensions(std::string_view command, std::span<const std::string> extensions) {
    const bool allowed = !extensions.empty() && std::all_of(extensions.begin(), extensions.end(), [](const std::string& e) {
        return !e.empty() && std::all_of(e.begin(), e.end(), word_split::is_ascii_alnum);
    });
    if (command.find("find ") == std::string_view::npos || !allowed) return unchanged(command);

    // For {"jpg", "png"}, group is "\( -iname '*.jpg' -o -iname '*.png' \)" and listed is
    // "jpg,png".
    const std::string group = fmt::format("\\( {} \\)", join(iname_extension_clauses(extensions), " -o "));
    const std::string listed = join(extensions, ",");

    std::optional<std::string> replaced;
    if (auto words = split_shell_words(command)) {
        const std::vector<ShellWord>& w = *words;
        // Is w[from..to) exactly a name test followed by ("-o", name test)*?
        auto is_test_chain = [&](std::size_t from, std::size_t to) {
            if (from >= to) return false;
            std::size_t i = from;
            while (true) {
                if (i + 2 > to || !is_extension_name_test(w, i)) return false;
                i += 2;
                if (i == to) return true;
                if (w[i].text != "-o") return false;
                ++i;
            }
        };
        // First choice is a parenthesized group whose entire content is a chain of extension
        // tests; the group, parentheses included, is replaced. Depth counting finds the ")" that
        // matches each "(".
        for (std::size_t i = 0; i < w.size() && !replaced; ++i) {
            if (w[i].text != "(") continue;
            int depth = 0;
            std::size_t close = w.size();
            for (std::size_t j = i; j < w.size(); ++j) {
                if (w[j].text == "(") ++depth;
                else if (w[j].text == ")" && --depth == 0) {
                    close = j;
                    break;
                }
            }
            if (close == w.size() || !is_test_chain(i + 1, close)) continue;
            replaced = replace_span(command, w[i].start, w[close].end, group);
        }
        // Next choice is the first bare chain, such as "-name '*.jpg' -o -name '*.png'", which is
        // replaced by the group.
        if (!replaced) {
            for (std::size_t i = 0; i < w.size(); ++i) {
                if (!is_extension_name_test(w, i)) continue;
                std::size_t last = i + 1;
                // The test last + 3 < size ensures that the "-o", the next -name word and its
                // pattern all exist.
                while (last + 3 < w.size() && w[last + 1].text == "-o" && is_extension_name_test(w, last + 2)) {
                    last += 3;
                }
                replaced = replace_span(command, w[i].start, w[last].end, group);
                break;
            }
        }
    }
    if (!replaced) {
        auto at = has_type_f(command);
        if (!at) return unchanged(command);
        return RepairedCommand{insert_after_type_f(command, *at, " " + group),
                               {fmt::format("inserted image extension constraint: {}", listed)}};
    }
    // A group that is already canonical comes back with no note.
    if (*replaced == command) return unchanged(command);
    return RepairedCommand{std::move(*replaced), {fmt::format("canonicalized image extension constraint: {}", listed)}};
}

// Cuts the line at the first "|", -exec or -execdir word and keeps only the find part. For
// example, "find . -type f -exec stat {} + | sort" becomes "find . -type f -print".
RepairedCommand drop_mtime_ordering(std::string_view command) {
    auto words = split_shell_words(command);
    if (!words || words->empty() || (*words)[0].text != "find") return unchanged(command);
    auto cut = std::find_if(words->begin(), words->end(), [](const ShellWord& w) {
        return w.text == "|" || w.text == "-exec" || w.text == "-execdir";
    });
    if (cut == words->end()) return unchanged(command);
    std::string head(command.substr(0, cut->start));
    {
        // Trailing whitespace goes; the leading component of the line stays as typed.
        const std::string_view trimmed = word_split::trim_whitespace(head);
        head.resize(static_cast<std::size_t>(trimmed.data() - head.data()) + trimmed.size());
    }
    auto head_words = shell_words::split(head);
    // -print is appended unless the kept part already has one. If the kept part cannot be split
    // into shell words, -print is appended anyway.
    const bool has_print = head_words && std::find(head_words->begin(), head_words->end(), "-print") != head_words->end();
    if (!has_print) head += " -print";
    return RepairedCommand{std::move(head), {"replaced model-side modification-time ordering with a plain listing"}};
}

}  // namespace kavri::rewrite
