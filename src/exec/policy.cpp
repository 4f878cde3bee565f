#include "exec/policy_internal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/paths.hpp"
#include "common/shell_words.hpp"
#include "common/text.hpp"

namespace kavri::policy {
namespace {

// Defined further down, beside the steps that use them.
const Regex& assignment_regex();

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

bool is_operator_char(char c) {
    return c == '|' || c == '&' || c == ';' || c == '<' || c == '>' || c == '(' || c == ')';
}

bool is_control(unsigned char c) {
    return c <= 8 || c == 11 || c == 12 || (c >= 14 && c <= 31) || c == 127;
}

bool is_trim(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using Word = shell_words::QuotedWord;

bool is_parent_traversal(std::string_view t) {
    return t == ".." || t.starts_with("../") || t.find("/../") != std::string_view::npos ||
           (t.size() >= 3 && t.ends_with("/.."));
}

// A path that an option names gets the start-path check: no absolute or
// home path, no climb out of the search folder. The value may be glued to
// its option ("-f/etc", "--file=/x"), where the word rules do not see it.
//
// A path may be put together from variables ("${a}..", "$a/etc"), so it is
// also checked as it reads with each "$NAME" or "${NAME}" empty, as an unset
// one is. HOME and PWD hold the search folder itself: followed by "/" or
// nothing they read as "."; followed by anything else ("$HOME"*, "${PWD}x")
// they name a sibling of the folder, outside it.
std::string with_variables_empty(std::string_view t) {
    auto name_char = [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); };
    std::string out;
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] != '$' || i + 1 >= t.size() || !(t[i + 1] == '{' || name_char(t[i + 1]))) {
            out += t[i++];
            continue;
        }
        std::size_t end;
        std::string_view name;
        if (t[i + 1] == '{') {
            auto close = t.find('}', i + 2);
            end = close == std::string_view::npos ? t.size() : close + 1;
            name = t.substr(i + 2, (close == std::string_view::npos ? t.size() : close) - i - 2);
        } else {
            end = i + 1;
            while (end < t.size() && name_char(t[end])) ++end;
            name = t.substr(i + 1, end - i - 1);
        }
        if (name == "HOME" || name == "PWD") out += (end == t.size() || t[end] == '/') ? "." : "/";
        i = end;
    }
    return out;
}

Status check_option_path(std::string_view value) {
    for (const std::string& v : {std::string(value), with_variables_empty(value)}) {
        if (v.starts_with("/") || v.starts_with("~")) return fail("absolute_or_home_path");
        if (is_parent_traversal(v)) return fail("parent_traversal");
    }
    return {};
}

Result<std::vector<Word>> lex_words(std::string_view command) {
    auto spaced = space_operators(command);
    if (!spaced) return std::unexpected(spaced.error());
    auto words = shell_words::split_quoted(*spaced);
    if (!words) return fail("shell_lex_error");
    return std::move(*words);
}

bool is_plain_operator(const Word& w) {
    return w.plain && (w.text == ";" || w.text == "|" || w.text == "||" || w.text == "&&");
}

// The end (exclusive) of the simple command whose words start at `from`.
std::size_t simple_command_end(const std::vector<Word>& words, std::size_t from) {
    std::size_t j = from;
    while (j < words.size() && !is_plain_operator(words[j])) ++j;
    return j;
}

bool is_banned_or_not_exec_tool(const std::string& word) {
    return in(BANNED_COMMAND_WORDS, text::ascii_lower(word)) || !in(EXEC_TOOLS, word);
}

// Long options of a tool: name (with "--"), and whether it takes a value
// only when attached ("--x=v") or also as the next word.
enum class Arg { None, Required, Optional };
struct LongOption {
    std::string_view name;
    Arg arg;
};

// getopt_long's reading of a long option word: an exact name, or a prefix of
// exactly one name.
const LongOption* find_long(std::span<const LongOption> options, std::string_view name) {
    const LongOption* found = nullptr;
    for (const auto& o : options) {
        if (o.name == name) return &o;
        if (o.name.starts_with(name)) {
            if (found) return nullptr;
            found = &o;
        }
    }
    return found;
}

std::pair<std::string_view, bool> long_name(std::string_view word) {
    auto eq = word.find('=');
    return {word.substr(0, eq), eq != std::string_view::npos};
}

// xargs as GNU and BSD read it: options stop at the first word that is not
// one; anything unknown is refused, so no option can hide the program that
// xargs will run. Returns the index of that program (or words.size()).
Result<std::size_t> xargs_program(const std::vector<Word>& words, std::size_t xargs_index) {
    static constexpr LongOption kLong[] = {
        {"--null", Arg::None},          {"--arg-file", Arg::Required},    {"--delimiter", Arg::Required},
        {"--eof", Arg::Optional},       {"--replace", Arg::Optional},     {"--max-lines", Arg::Optional},
        {"--max-args", Arg::Required},  {"--max-procs", Arg::Required},   {"--interactive", Arg::None},
        {"--process-slot-var", Arg::Required}, {"--no-run-if-empty", Arg::None}, {"--max-chars", Arg::Required},
        {"--show-limits", Arg::None},   {"--verbose", Arg::None},         {"--exit", Arg::None},
        {"--open-tty", Arg::None},      {"--help", Arg::None},            {"--version", Arg::None}};
    constexpr std::string_view kFlags = "0oprtx";
    constexpr std::string_view kWithValue = "adEIJLnPRsS";
    constexpr std::string_view kAttachedOnly = "eil";

    std::size_t end = simple_command_end(words, xargs_index + 1);
    std::size_t k = xargs_index + 1;
    while (k < end) {
        const std::string& w = words[k].text;
        if (w.size() < 2 || w[0] != '-') break;
        if (w == "--") {
            ++k;
            break;
        }
        if (w.starts_with("--")) {
            auto [name, attached] = long_name(w);
            const LongOption* o = find_long(kLong, name);
            if (!o) return fail("xargs_option_not_allowed", w);
            // The slot variable lands in every program's environment, where
            // a name like LD_LIBRARY_PATH would load code from the folder.
            if (o->name == "--process-slot-var") return fail("assignment_blocked", o->name);
            if (o->name == "--arg-file") {
                std::string_view file = attached ? std::string_view(w).substr(w.find('=') + 1)
                                                 : (k + 1 < end ? std::string_view(words[k + 1].text) : "");
                if (Status st = check_option_path(file); !st) return std::unexpected(st.error());
            }
            k += (o->arg == Arg::Required && !attached) ? 2 : 1;
            continue;
        }
        std::size_t step = 1;
        for (std::size_t c = 1; c < w.size(); ++c) {
            char ch = w[c];
            if (kFlags.find(ch) != std::string_view::npos) continue;
            if (kWithValue.find(ch) != std::string_view::npos) {
                if (c + 1 == w.size()) step = 2;  // the value is the next word
                if (ch == 'a') {
                    std::string_view file = c + 1 < w.size() ? std::string_view(w).substr(c + 1)
                                                             : (k + 1 < end ? std::string_view(words[k + 1].text) : "");
                    if (Status st = check_option_path(file); !st) return std::unexpected(st.error());
                }
                break;
            }
            if (kAttachedOnly.find(ch) != std::string_view::npos) break;
            return fail("xargs_option_not_allowed", w);
        }
        k += step;
    }
    return std::min(k, end);
}

enum class SedAddress { none, ok, bad };

// A cursor over a sed script, with the pieces of sed's grammar the check
// below needs to find where each command starts and ends.
struct SedCursor {
    std::string_view s;
    std::size_t i = 0;

    static bool digit(char c) { return c >= '0' && c <= '9'; }
    bool at_end() const { return i >= s.size(); }
    char at(std::size_t k) const { return k < s.size() ? s[k] : '\0'; }
    char here() const { return at(i); }

    void skip_blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    bool skip_digits() {
        std::size_t start = i;
        while (i < s.size() && digit(s[i])) ++i;
        return i > start;
    }
    // From just after an opening delimiter to just after the closing one.
    bool delimited(char delim) {
        while (i < s.size()) {
            char c = s[i];
            if (c == '\n') return false;
            if (c == '\\') {
                i += 2;
                continue;
            }
            ++i;
            if (c == delim) return true;
        }
        return false;
    }
    // The pattern and replacement of s, or the two sets of y.
    bool two_delimited_parts() {
        char delim = here();
        if (delim == '\0' || delim == '\n' || delim == '\\') return false;
        ++i;
        return delimited(delim) && delimited(delim);
    }
    void skip_to_line_end() {
        while (i < s.size() && s[i] != '\n') i += (s[i] == '\\') ? 2 : 1;
    }
    void skip_label() {
        while (i < s.size() && s[i] != ';' && s[i] != '\n') ++i;
    }

    SedAddress address() {
        char c = here();
        if (digit(c)) {
            skip_digits();
            if (here() == '~') {
                ++i;
                if (!skip_digits()) return SedAddress::bad;
            }
            return SedAddress::ok;
        }
        if (c == '$') {
            ++i;
            return SedAddress::ok;
        }
        char delim = 0;
        if (c == '/') {
            delim = '/';
            ++i;
        } else if (c == '\\') {
            delim = at(i + 1);
            if (delim == '\0' || delim == '\n' || delim == '\\') return SedAddress::bad;
            i += 2;
        } else {
            return SedAddress::none;
        }
        if (!delimited(delim)) return SedAddress::bad;
        while (here() == 'I' || here() == 'M') ++i;
        return SedAddress::ok;
    }

    // No address, one, or a range ("A,B", "A,+N", "A,~N"); false when unreadable.
    bool addresses() {
        SedAddress first = address();
        if (first != SedAddress::ok) return first == SedAddress::none;
        skip_blanks();
        if (here() != ',') return true;
        ++i;
        skip_blanks();
        if (here() == '+' || here() == '~') {
            ++i;
            return skip_digits();
        }
        return address() == SedAddress::ok;
    }

    // The command letter and its arguments. Whether the command must be
    // followed by its end (";", a new line, "}" or "#"), or the refusal.
    std::expected<bool, std::string> command() {
        const std::unexpected<std::string> unreadable("sed_script_unreadable");
        char cmd = s[i++];
        switch (cmd) {
            case '{':
                return false;
            case '}': case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H':
            case 'n': case 'N': case 'p': case 'P': case 'x': case 'z': case 'F':
                return true;
            case 'l': case 'L': case 'q': case 'Q':
                skip_blanks();
                skip_digits();
                return true;
            case 'a': case 'i': case 'c':
                // Text to add: the rest of the line.
                skip_to_line_end();
                return false;
            case 'r': case 'R': {
                // A file to read: the rest of the line, checked as a start path.
                skip_blanks();
                std::size_t from = i;
                skip_to_line_end();
                if (Status st = check_option_path(s.substr(from, i - from)); !st) return std::unexpected(st.error());
                return false;
            }
            case ':': case 'b': case 't': case 'T': case 'v':
                skip_label();
                return false;
            case 'w': case 'W': case 'e':
                return std::unexpected("sed_command_blocked:" + std::string(1, cmd));
            case 's':
                if (!two_delimited_parts()) return unreadable;
                for (;; ++i) {
                    char f = here();
                    if (f == 'e') return std::unexpected<std::string>("sed_command_blocked:s///e");
                    if (f == 'w') return std::unexpected<std::string>("sed_command_blocked:s///w");
                    if (!(f == 'g' || f == 'p' || f == 'i' || f == 'I' || f == 'm' || f == 'M' || digit(f))) break;
                }
                return true;
            case 'y':
                if (!two_delimited_parts()) return unreadable;
                return true;
            default:
                return unreadable;
        }
    }

    bool at_command_end() {
        skip_blanks();
        char c = here();
        return at_end() || c == ';' || c == '\n' || c == '}' || c == '#';
    }
};

// sed script commands that write files or run programs; anything this
// reader does not understand is refused rather than guessed at.
std::optional<std::string> sed_script_problem(std::string_view script) {
    const std::string unreadable = "sed_script_unreadable";
    SedCursor c{script};
    for (;;) {
        while (!c.at_end() && (c.here() == ' ' || c.here() == '\t' || c.here() == ';' || c.here() == '\n')) ++c.i;
        if (c.at_end()) return std::nullopt;
        if (c.here() == '#') {
            c.skip_to_line_end();
            continue;
        }
        if (!c.addresses()) return unreadable;
        c.skip_blanks();
        while (c.here() == '!') {
            ++c.i;
            c.skip_blanks();
        }
        if (c.at_end()) return unreadable;
        auto needs_end = c.command();
        if (!needs_end) return needs_end.error();
        if (*needs_end && !c.at_command_end()) return unreadable;
    }
}

// Walks a tool's options as getopt does: "--" ends them, a long option that
// takes a value takes the next word unless it has "=", and a cluster of short
// letters ends at the first letter that takes a value (the rest of the word,
// or the next word). `on_long` gets the option's full name when the table
// knows it (else the word as written); it and `on_short` return a refusal or
// nothing.
template <class OnLong, class OnShort>
Status scan_options(const std::vector<Word>& words, std::size_t begin, std::size_t end,
                    std::span<const LongOption> longs, std::string_view short_with_value, OnLong on_long,
                    OnShort on_short) {
    for (std::size_t k = begin; k < end; ++k) {
        const std::string& w = words[k].text;
        if (w == "--") break;
        if (w.size() < 2 || w[0] != '-') continue;
        if (w.starts_with("--")) {
            auto [name, attached] = long_name(w);
            const LongOption* o = find_long(longs, name);
            if (Status st = on_long(o ? o->name : name); !st) return st;
            if (o && o->arg == Arg::Required && !attached) ++k;
            continue;
        }
        for (std::size_t c = 1; c < w.size(); ++c) {
            if (Status st = on_short(w[c]); !st) return st;
            if (short_with_value.find(w[c]) != std::string_view::npos) {
                if (c + 1 == w.size()) ++k;
                break;
            }
        }
    }
    return {};
}

Status check_sed(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
    static constexpr LongOption kLong[] = {
        {"--quiet", Arg::None},          {"--silent", Arg::None},        {"--debug", Arg::None},
        {"--expression", Arg::Required}, {"--file", Arg::Required},      {"--follow-symlinks", Arg::None},
        {"--in-place", Arg::Optional},   {"--line-length", Arg::Required}, {"--null-data", Arg::None},
        {"--zero-terminated", Arg::None}, {"--posix", Arg::None},        {"--regexp-extended", Arg::None},
        {"--separate", Arg::None},       {"--sandbox", Arg::None},       {"--unbuffered", Arg::None},
        {"--binary", Arg::None},         {"--help", Arg::None},          {"--version", Arg::None}};
    std::vector<std::string_view> scripts;
    std::vector<std::string_view> operands;
    bool only_operands = false;
    for (std::size_t k = begin; k < end; ++k) {
        const std::string& w = words[k].text;
        auto next = [&]() -> std::string_view { return k + 1 < end ? std::string_view(words[++k].text) : ""; };
        if (only_operands || w.size() < 2 || w[0] != '-') {
            operands.push_back(w);
            continue;
        }
        if (w == "--") {
            only_operands = true;
            continue;
        }
        if (w.starts_with("--")) {
            auto [name, attached] = long_name(w);
            const LongOption* o = find_long(kLong, name);
            if (!o) continue;  // sed refuses it and runs nothing
            if (o->name == "--in-place") return fail("write_option_blocked", "--in-place");
            if (o->name == "--file") return fail("sed_command_blocked", "--file");
            if (o->name == "--expression") {
                scripts.push_back(attached ? std::string_view(w).substr(w.find('=') + 1) : next());
            } else if (o->arg == Arg::Required && !attached) {
                next();
            }
            continue;
        }
        for (std::size_t c = 1; c < w.size(); ++c) {
            char ch = w[c];
            if (ch == 'i' || ch == 'I') return fail("write_option_blocked", "--in-place");
            if (ch == 'f') return fail("sed_command_blocked", "--file");
            if (ch == 'e' || ch == 'l') {
                std::string_view value = c + 1 < w.size() ? std::string_view(w).substr(c + 1) : next();
                if (ch == 'e') scripts.push_back(value);
                break;
            }
        }
    }
    // Without -e the first operand is the script.
    if (scripts.empty() && !operands.empty()) scripts.push_back(operands.front());
    for (auto script : scripts) {
        if (auto problem = sed_script_problem(script)) return std::unexpected(*problem);
    }
    return {};
}

Status check_sort(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
    static constexpr LongOption kLong[] = {
        {"--ignore-leading-blanks", Arg::None}, {"--dictionary-order", Arg::None}, {"--ignore-case", Arg::None},
        {"--general-numeric-sort", Arg::None},  {"--ignore-nonprinting", Arg::None}, {"--month-sort", Arg::None},
        {"--human-numeric-sort", Arg::None},    {"--numeric-sort", Arg::None},     {"--random-sort", Arg::None},
        {"--random-source", Arg::Required},     {"--reverse", Arg::None},          {"--sort", Arg::Required},
        {"--version-sort", Arg::None},          {"--batch-size", Arg::Required},   {"--check", Arg::Optional},
        {"--compress-program", Arg::Required},  {"--debug", Arg::None},            {"--files0-from", Arg::Required},
        {"--key", Arg::Required},               {"--merge", Arg::None},            {"--output", Arg::Required},
        {"--stable", Arg::None},                {"--buffer-size", Arg::Required},  {"--field-separator", Arg::Required},
        {"--temporary-directory", Arg::Required}, {"--parallel", Arg::Required},   {"--unique", Arg::None},
        {"--zero-terminated", Arg::None},       {"--help", Arg::None},             {"--version", Arg::None}};
    return scan_options(
        words, begin, end, kLong, "kStT",
        [](std::string_view name) -> Status {
            if (name == "--output") return fail("write_option_blocked", "--output");
            return {};
        },
        [](char letter) -> Status {
            if (letter == 'o') return fail("write_option_blocked", "--output");
            return {};
        });
}

Status check_rg(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
    return scan_options(
        words, begin, end, {}, "ABCEefgjMmrtTd",
        [](std::string_view name) -> Status {
            // Both make rg start other programs (decompressors, preprocessors).
            if (name == "--search-zip" || name == "--pre-glob") return fail("embedded_exec_option_blocked", name);
            return {};
        },
        [](char letter) -> Status {
            if (letter == 'z') return fail("embedded_exec_option_blocked", "--search-zip");
            return {};
        });
}

// uniq writes its second operand.
Status check_uniq(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
    static constexpr LongOption kLong[] = {
        {"--count", Arg::None},         {"--repeated", Arg::None},      {"--all-repeated", Arg::Optional},
        {"--group", Arg::Optional},     {"--skip-fields", Arg::Required}, {"--ignore-case", Arg::None},
        {"--skip-chars", Arg::Required}, {"--unique", Arg::None},       {"--zero-terminated", Arg::None},
        {"--check-chars", Arg::Required}, {"--help", Arg::None},        {"--version", Arg::None}};
    constexpr std::string_view kWithValue = "fsw";
    std::size_t operands = 0;
    bool only_operands = false;
    for (std::size_t k = begin; k < end; ++k) {
        const std::string& w = words[k].text;
        if (only_operands || w.size() < 2 || w[0] != '-') {
            ++operands;
            continue;
        }
        if (w == "--") {
            only_operands = true;
            continue;
        }
        if (w.starts_with("--")) {
            auto [name, attached] = long_name(w);
            const LongOption* o = find_long(kLong, name);
            if (o && o->arg == Arg::Required && !attached) ++k;
            continue;
        }
        for (std::size_t c = 1; c < w.size(); ++c) {
            if (kWithValue.find(w[c]) != std::string_view::npos) {
                if (c + 1 == w.size()) ++k;
                break;
            }
        }
    }
    if (operands >= 2) return fail("write_operand_blocked", "uniq");
    return {};
}

// file -C writes a compiled magic file; -z and -Z start a decompressor
// (zstd, lz4, ...) for each compressed file.
Status check_file(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
    return scan_options(
        words, begin, end, {}, "eFfmP",
        [](std::string_view name) -> Status {
            if (name.size() >= 4 && std::string_view("--compile").starts_with(name)) {
                return fail("write_option_blocked", "--compile");
            }
            if (name.size() >= 3 && std::string_view("--uncompress-noreport").starts_with(name)) {
                return fail("embedded_exec_option_blocked", "--uncompress");
            }
            return {};
        },
        [](char letter) -> Status {
            if (letter == 'C') return fail("write_option_blocked", "--compile");
            if (letter == 'z' || letter == 'Z') return fail("embedded_exec_option_blocked", "--uncompress");
            return {};
        });
}

// ---- options that name a file or folder ----

// What one tool's options look like, for finding the paths they name.
struct PathOptionTable {
    std::string_view short_with_value;  // letters that take a value (the rest of the word, or the next word)
    std::string_view short_paths;       // those whose value is a path
    std::span<const std::string_view> long_paths;  // long options whose value is a path
    // Long options that are exact names of their own although they begin
    // like a path option ("--exclude" against "--exclude-from").
    std::span<const std::string_view> long_others;
    char list_separator = '\0';  // a value may list several paths ("file -m a:b")
};

Status check_option_value(std::string_view value, const PathOptionTable& table) {
    if (table.list_separator == '\0') return check_option_path(value);
    for (;;) {
        auto cut = value.find(table.list_separator);
        if (Status st = check_option_path(value.substr(0, cut)); !st) return st;
        if (cut == std::string_view::npos) return {};
        value.remove_prefix(cut + 1);
    }
}

// getopt_long takes any unambiguous prefix of a long option; a prefix of a
// path option is read as that option (an ambiguous one the tool refuses).
bool is_long_path_option(std::string_view name, const PathOptionTable& table) {
    if (name.size() < 3) return false;
    if (std::find(table.long_paths.begin(), table.long_paths.end(), name) != table.long_paths.end()) return true;
    if (std::find(table.long_others.begin(), table.long_others.end(), name) != table.long_others.end()) return false;
    return std::any_of(table.long_paths.begin(), table.long_paths.end(),
                       [&](std::string_view o) { return o.starts_with(name); });
}

// Every path an option names, glued or in the next word, up to "--" (after
// it come operands, which the word rules check). Unknown options are not
// skipped over, so a misread can only check one word too many.
Status check_path_options(const std::vector<Word>& words, std::size_t begin, std::size_t end,
                          const PathOptionTable& table) {
    for (std::size_t k = begin; k < end; ++k) {
        const std::string& w = words[k].text;
        if (w == "--") break;
        if (w.size() < 2 || w[0] != '-') continue;
        if (w.starts_with("--")) {
            auto [name, attached] = long_name(w);
            if (!is_long_path_option(name, table)) continue;
            if (attached) {
                if (Status st = check_option_value(std::string_view(w).substr(w.find('=') + 1), table); !st) return st;
            } else if (k + 1 < end) {
                if (Status st = check_option_value(words[++k].text, table); !st) return st;
            }
            continue;
        }
        for (std::size_t c = 1; c < w.size(); ++c) {
            if (table.short_with_value.find(w[c]) == std::string_view::npos) continue;
            const bool path = table.short_paths.find(w[c]) != std::string_view::npos;
            if (c + 1 < w.size()) {
                if (path) {
                    if (Status st = check_option_value(std::string_view(w).substr(c + 1), table); !st) return st;
                }
            } else if (k + 1 < end) {
                ++k;
                if (path) {
                    if (Status st = check_option_value(words[k].text, table); !st) return st;
                }
            }
            break;
        }
    }
    return {};
}

constexpr std::string_view kGrepLongPaths[] = {"--file", "--exclude-from"};
constexpr std::string_view kGrepLongOthers[] = {"--exclude", "--exclude-dir"};
constexpr PathOptionTable kGrepPaths{"ABCDdefm", "f", kGrepLongPaths, kGrepLongOthers};

constexpr std::string_view kSortLongPaths[] = {"--files0-from", "--temporary-directory", "--random-source"};
constexpr PathOptionTable kSortPaths{"kStTo", "T", kSortLongPaths, {}};

constexpr std::string_view kRgLongPaths[] = {"--file", "--ignore-file"};
constexpr std::string_view kRgLongOthers[] = {"--files", "--files-with-matches", "--files-without-match",
                                              "--ignore", "--ignore-case", "--ignore-file-case-insensitive"};
constexpr PathOptionTable kRgPaths{"ABCEefgjMmrtTd", "f", kRgLongPaths, kRgLongOthers};

constexpr std::string_view kFileLongPaths[] = {"--magic-file", "--files-from"};
constexpr PathOptionTable kFilePaths{"eFfmP", "fm", kFileLongPaths, {}, ':'};

constexpr std::string_view kWcLongPaths[] = {"--files0-from"};
constexpr PathOptionTable kWcPaths{"", "", kWcLongPaths, {}};

// jq reads a value glued to -L ("-Ldir") or the next word; the files of
// --from-file, --slurpfile, --rawfile and --argfile are words of their own.
constexpr std::string_view kJqLongPaths[] = {"--library-path"};
constexpr PathOptionTable kJqPaths{"L", "L", kJqLongPaths, {}};

// A jq program can load modules and JSON data from any folder it names
// ("import \"x\" as $d {search: \"/etc\"}"), past every option check.
Status check_jq(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
    if (Status st = check_path_options(words, begin, end, kJqPaths); !st) return st;
    auto word_char = [](char c) { return c == '_' || c == '$' || std::isalnum(static_cast<unsigned char>(c)); };
    for (std::size_t k = begin; k < end; ++k) {
        std::string_view w = words[k].text;
        for (std::string_view directive : {"import", "include"}) {
            for (auto at = w.find(directive); at != std::string_view::npos; at = w.find(directive, at + 1)) {
                if (at > 0 && word_char(w[at - 1])) continue;
                std::size_t after = at + directive.size();
                while (after < w.size() && std::isspace(static_cast<unsigned char>(w[after]))) ++after;
                if (after < w.size() && w[after] == '"') return fail("jq_module_blocked", directive);
            }
        }
    }
    return {};
}

// Our find: -f PATH among the options before the start paths (also in a
// cluster, "-sf/etc"), and the primaries that read a reference file:
// -newer, -anewer, -Bnewer, -cnewer, -mnewer, -newerXY (Y = t reads a
// date instead) and -samefile.
Status check_find_paths(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
    std::size_t k = begin;
    for (; k < end; ++k) {
        const std::string& w = words[k].text;
        if (w == "--" || w.size() < 2 || w[0] != '-') break;
        // Option letters up to an "f", whose value is the rest of the word;
        // any other word is the first primary.
        auto f = w.find_first_not_of("PdEXsx", 1);
        if (f == std::string::npos) continue;
        if (w[f] != 'f') break;
        if (f + 1 < w.size()) {
            if (Status st = check_option_path(std::string_view(w).substr(f + 1)); !st) return st;
        } else if (k + 1 < end) {
            if (Status st = check_option_path(words[++k].text); !st) return st;
        }
    }
    auto clock = [](char c) { return c == 'a' || c == 'B' || c == 'c' || c == 'm'; };
    for (; k < end; ++k) {
        std::string_view w = words[k].text;
        std::size_t name_size = 0;
        bool reads_date = false;
        if (w.starts_with("-newer")) {
            name_size = 6;
            if (w.size() >= 8 && clock(w[6]) && (clock(w[7]) || w[7] == 't')) {
                name_size = 8;
                reads_date = w[7] == 't';
            }
        } else if (w.size() >= 7 && w[0] == '-' && clock(w[1]) && w.substr(2).starts_with("newer")) {
            name_size = 7;
        } else if (w.starts_with("-samefile")) {
            name_size = 9;
        } else {
            continue;
        }
        if (reads_date) continue;
        if (name_size < w.size()) {
            if (Status st = check_option_path(w.substr(name_size)); !st) return st;
        } else if (k + 1 < end) {
            if (Status st = check_option_path(words[++k].text); !st) return st;
        }
    }
    return {};
}

// Write and exec features of the tools that may run.
Status check_tool(const std::vector<Word>& words, std::size_t tool_index) {
    const std::string& tool = words[tool_index].text;
    std::size_t begin = tool_index + 1;
    std::size_t end = simple_command_end(words, begin);
    if (tool == "sed") return check_sed(words, begin, end);
    if (tool == "sort") {
        if (Status st = check_sort(words, begin, end); !st) return st;
        return check_path_options(words, begin, end, kSortPaths);
    }
    if (tool == "rg") {
        if (Status st = check_rg(words, begin, end); !st) return st;
        return check_path_options(words, begin, end, kRgPaths);
    }
    if (tool == "uniq") return check_uniq(words, begin, end);
    if (tool == "file") {
        if (Status st = check_file(words, begin, end); !st) return st;
        return check_path_options(words, begin, end, kFilePaths);
    }
    if (tool == "grep") return check_path_options(words, begin, end, kGrepPaths);
    if (tool == "wc") return check_path_options(words, begin, end, kWcPaths);
    if (tool == "jq") return check_jq(words, begin, end);
    if (tool == "find") return check_find_paths(words, begin, end);
    return {};
}

// ---- text that bash reads a second time ----
//
// Quote removal can join harmless pieces into live syntax ('$''(' is "$("),
// and bash evaluates array subscripts, with their command substitutions, in
// arithmetic and in the variable names some builtins assign or test. So no
// word may hold such syntax once unquoted unless bash sees it as written
// and it is a plain parameter expansion; the operands of those contexts may
// hold neither an expansion nor a variable name (whose value, read at run
// time, bash would evaluate in turn); and assigned names are plain.

// Variables that decide which program a name starts, or what a starting
// shell or tool reads (PATH, HOME, BASH_ENV, LC_ALL, IFS, …): a line may
// not assign them in any form. All of them are upper-case, so a loop or
// read variable needs a lower-case letter.
bool unsafe_variable(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool is_name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_special_parameter(char c) {
    return (c >= '0' && c <= '9') || std::string_view("@*#?-$!").find(c) != std::string_view::npos;
}

// The variables a line may read: its own (the names of for and read, which
// need a lower-case letter) and HOME and PWD, which hold the search folder.
// The shell's and the environment's other variables hold paths and text
// from outside it (BASH_ENV, BASH, PATH, BASH_EXECUTION_STRING, …).
Status check_variable_name(std::string_view name) {
    if (name == "HOME" || name == "PWD" || !unsafe_variable(name)) return {};
    return fail("environment_variable", name);
}

// "${…}" at `dollar`: only "${NAME}" passes. Every operator has its own
// refusal: "parameter_operator:" and the operator as written ("@P", ":=",
// "//", …), "parameter_length" for "${#NAME}", "special_parameter:" and
// the parameter for "${1}", "${@}", …, and "arithmetic_parameter_expansion"
// for offsets, subscripts and what is not a parameter at all.
Status check_parameter_expansion(std::string_view t, std::size_t dollar) {
    std::size_t k = dollar + 2;
    auto at = [&](std::size_t i) { return i < t.size() ? t[i] : '\0'; };
    if (at(k) == '!') return fail("indirect_parameter_expansion");
    bool length = false;
    if (at(k) == '#' && at(k + 1) != '}' && at(k + 1) != '\0') {
        length = true;
        ++k;
    }
    std::size_t name_start = k;
    if (is_name_start(at(k))) {
        while (is_name_char(at(k))) ++k;
    } else if (at(k) >= '0' && at(k) <= '9') {
        while (at(k) >= '0' && at(k) <= '9') ++k;
    } else if (at(k) != '\0' && is_special_parameter(at(k))) {
        ++k;
    } else {
        return fail("arithmetic_parameter_expansion");
    }
    std::string_view name = t.substr(name_start, k - name_start);
    const bool special = !is_name_start(name[0]) || name == "_";
    char c = at(k);
    if (c == '[') return fail("arithmetic_parameter_expansion");
    if (length) return c == '}' ? fail("parameter_length") : fail("arithmetic_parameter_expansion");
    if (c == '}') {
        if (special) return fail("special_parameter", name);
        return check_variable_name(name);
    }
    std::string op(1, c);
    char next = at(k + 1);
    switch (c) {
        case ':':
            if (next == '\0' || std::string_view("-=?+").find(next) == std::string_view::npos) {
                return fail("arithmetic_parameter_expansion");
            }
            op += next;
            break;
        case '@':
            if (next != '\0' && next != '}') op += next;
            break;
        case '#': case '%': case '^': case ',':
            if (next == c) op += next;
            break;
        case '/':
            if (next == '/' || next == '#' || next == '%') op += next;
            break;
        case '-': case '=': case '?': case '+':
            break;
        default:
            return fail("arithmetic_parameter_expansion");
    }
    return fail("parameter_operator", op);
}

// Expansion syntax in a word. Raw "$(", "`" and "${!" are refused earlier
// under their own slugs; here "$(", "${" and "$[" formed by quoting or
// escaping (or written inside single quotes) are refused, as are written
// "$[…]", every "${…}" but "${NAME}", and the special parameters ("$1",
// "$@", "$_", …).
std::optional<std::string> expansion_in_word(const Word& w) {
    const std::string& t = w.text;
    if (t.find('`') != std::string::npos) return "command_substitution";
    if (t.find("<(") != std::string::npos || t.find(">(") != std::string::npos) return "process_substitution";
    for (std::size_t i = t.find('$'); i != std::string::npos && i + 1 < t.size(); i = t.find('$', i + 1)) {
        char next = t[i + 1];
        bool live = std::find(w.live_dollars.begin(), w.live_dollars.end(), i) != w.live_dollars.end();
        if (next != '(' && next != '{' && next != '[') {
            if (!live) continue;
            // "$NAME" passes; "$_" and the special parameters do not.
            const bool lone_underscore = next == '_' && (i + 2 >= t.size() || !is_name_char(t[i + 2]));
            if (is_special_parameter(next) || lone_underscore) return "special_parameter:" + std::string(1, next);
            if (is_name_start(next)) {
                std::size_t end = i + 1;
                while (end < t.size() && is_name_char(t[end])) ++end;
                if (Status st = check_variable_name(std::string_view(t).substr(i + 1, end - i - 1)); !st) {
                    return st.error();
                }
            }
            continue;
        }
        if (next == '(') return live ? "command_substitution" : "quoted_command_substitution";
        if (next == '[') return live ? "arithmetic_expansion" : "quoted_arithmetic_expansion";
        if (!live) return "quoted_parameter_expansion";
        if (Status st = check_parameter_expansion(t, i); !st) return st.error();
    }
    return std::nullopt;
}

bool has_expansion(std::string_view t) { return t.find_first_of("$`") != std::string_view::npos; }

bool names_a_variable(std::string_view t) {
    return std::any_of(t.begin(), t.end(), [](char c) {
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

bool is_identifier(std::string_view t) {
    if (t.empty() || (t[0] >= '0' && t[0] <= '9')) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// An operand that bash evaluates as arithmetic: numbers and operators only.
Status check_arithmetic_operand(std::string_view operand, std::string_view context) {
    if (has_expansion(operand)) return fail("expansion_in_arithmetic", context);
    if (names_a_variable(operand)) return fail("variable_in_arithmetic", context);
    return {};
}

// The operand of -v or -R: a variable name whose subscript, if any, is
// arithmetic.
Status check_tested_name(std::string_view operand, std::string_view context) {
    if (has_expansion(operand)) return fail("expansion_in_arithmetic", context);
    auto bracket = operand.find('[');
    if (bracket == std::string_view::npos) return {};
    return check_arithmetic_operand(operand.substr(bracket), context);
}

// A name a builtin or loop assigns to: a plain identifier, never a
// subscript, and none of the variables that choose programs.
Status check_assigned_name(std::string_view name, std::string_view builtin) {
    if (!is_identifier(name)) return fail("variable_name_not_plain", builtin);
    if (unsafe_variable(name)) return fail("unsafe_assignment", name);
    return {};
}

bool is_arithmetic_comparison(std::string_view w) {
    return w == "-eq" || w == "-ne" || w == "-lt" || w == "-le" || w == "-gt" || w == "-ge";
}

bool is_name_test(std::string_view w) { return w == "-v" || w == "-R"; }

// [[ … ]] from the word after "[[" up to its "]]" (or the line's end).
// Operands are single words there; both sides of a comparison are
// arithmetic, even when bash would not take the operator as one.
Status check_conditional(const std::vector<Word>& words, std::size_t open) {
    std::size_t end = open + 1;
    while (end < words.size() && !(words[end].plain && words[end].text == "]]")) ++end;
    for (std::size_t k = open + 1; k < end; ++k) {
        const std::string& w = words[k].text;
        if (is_arithmetic_comparison(w)) {
            if (Status st = check_arithmetic_operand(words[k - 1].text, w); !st) return st;
            if (k + 1 < end) {
                if (Status st = check_arithmetic_operand(words[k + 1].text, w); !st) return st;
            }
        } else if (is_name_test(w) && k + 1 < end) {
            if (Status st = check_tested_name(words[k + 1].text, w); !st) return st;
        }
    }
    return {};
}

// The test builtin: its -v (and -R) evaluate subscripts; its comparisons
// read plain numbers without evaluating them.
Status check_test_builtin(const std::vector<Word>& words, std::size_t tool) {
    std::size_t end = simple_command_end(words, tool + 1);
    for (std::size_t k = tool + 1; k + 1 < end; ++k) {
        const std::string& w = words[k].text;
        if (is_name_test(w)) {
            if (Status st = check_tested_name(words[k + 1].text, w); !st) return st;
        }
    }
    return {};
}

// Options of a builtin as bash's own option reader takes them: letters may
// be grouped, a value is attached or the next word, "--" or the first word
// that is not an option ends them. Calls `on_value(letter, value)` for each
// option in `with_value`; returns the index of the first operand.
template <class OnValue>
Result<std::size_t> builtin_options(const std::vector<Word>& words, std::size_t begin, std::size_t end,
                                    std::string_view with_value, OnValue on_value) {
    std::size_t k = begin;
    while (k < end) {
        const std::string& w = words[k].text;
        if (w == "--") return k + 1;
        if (w.size() < 2 || w[0] != '-') return k;
        std::size_t next = k + 1;
        for (std::size_t c = 1; c < w.size(); ++c) {
            if (with_value.find(w[c]) == std::string_view::npos) continue;
            std::string_view value;
            if (c + 1 < w.size()) {
                value = std::string_view(w).substr(c + 1);
            } else if (next < end) {
                value = words[next++].text;
            }
            if (Status st = on_value(w[c], value); !st) return std::unexpected(st.error());
            break;
        }
        k = next;
    }
    return k;
}

// printf -v NAME assigns to NAME, which no listing needs: refused, with
// the name's own problem first.
Status check_printf_builtin(const std::vector<Word>& words, std::size_t tool) {
    std::size_t end = simple_command_end(words, tool + 1);
    auto operands = builtin_options(words, tool + 1, end, "v", [](char, std::string_view name) -> Status {
        if (Status st = check_assigned_name(name, "printf"); !st) return st;
        return fail("assignment_blocked", "printf -v");
    });
    if (!operands) return std::unexpected(operands.error());
    return {};
}

// read assigns to its name operands (as a listing loop needs) and to the
// array of -a (which nothing needs: refused, with the name's own problem
// first).
Status check_read_builtin(const std::vector<Word>& words, std::size_t tool) {
    std::size_t end = simple_command_end(words, tool + 1);
    auto array_name = [](char option, std::string_view value) -> Status {
        if (option != 'a') return {};
        if (Status st = check_assigned_name(value, "read"); !st) return st;
        return fail("assignment_blocked", "read -a");
    };
    auto operands = builtin_options(words, tool + 1, end, "adinNptu", array_name);
    if (!operands) return std::unexpected(operands.error());
    for (std::size_t k = *operands; k < end; ++k) {
        if (Status st = check_assigned_name(words[k].text, "read"); !st) return st;
    }
    return {};
}

Status check_reread_text(const std::vector<Word>& words, const std::vector<std::size_t>& command_words) {
    for (const auto& w : words) {
        if (auto found = expansion_in_word(w)) return fail(*found);
    }
    for (std::size_t j : command_words) {
        const std::string& w = words[j].text;
        Status st;
        if (w == "[[") st = check_conditional(words, j);
        else if (w == "test") st = check_test_builtin(words, j);
        else if (w == "printf") st = check_printf_builtin(words, j);
        else if (w == "read") st = check_read_builtin(words, j);
        else if (w == "for" && j + 1 < words.size()) st = check_assigned_name(words[j + 1].text, "for");
        if (!st) return st;
    }
    return {};
}

// Whether the braces opened at `open` make a brace expansion: an unquoted
// "," or ".." at their own level before the closing brace, in one word.
bool braces_expand(std::string_view s, std::size_t open) {
    enum class Quote { None, Single, Double } quote = Quote::None;
    int depth = 1;
    bool expands = false;
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        char c = s[i];
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
            continue;
        }
        if (c == '\\') {
            ++i;
            continue;
        }
        if (quote == Quote::Double) {
            if (c == '"') quote = Quote::None;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c == '\'' ? Quote::Single : Quote::Double;
        } else if (c == ' ' || c == '\t' || c == '\n' || is_operator_char(c)) {
            return false;  // the word ends first: bash keeps the brace as it is
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return expands;
        } else if (depth == 1 && (c == ',' || (c == '.' && i + 1 < s.size() && s[i + 1] == '.'))) {
            expands = true;
        }
    }
    return false;
}

// Unquoted "{a,b}" or "{1..9}": words (up to millions of them) that the
// line does not show. No listing needs them; "{}" of find -exec is none.
bool has_brace_expansion(std::string_view s) {
    enum class Quote { None, Single, Double } quote = Quote::None;
    bool after_dollar = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool dollar = false;
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
        } else if (c == '\\') {
            ++i;
        } else if (quote == Quote::Double) {
            if (c == '"') quote = Quote::None;
        } else if (c == '\'' || c == '"') {
            quote = c == '\'' ? Quote::Single : Quote::Double;
        } else if (c == '$') {
            dollar = true;
        } else if (c == '{' && !after_dollar && braces_expand(s, i)) {
            return true;
        }
        after_dollar = dollar;
    }
    return false;
}

PolicyVerdict refused(std::string slug) { return PolicyVerdict::refuse(std::move(slug)); }

bool is_home_or_absolute(const Word& w) {
    const std::string& t = w.text;
    if (t.starts_with("/") || t.starts_with("~/")) return true;
    // "~" and "~user" expand to home folders, as does "~" after "=" or ":"
    // in a word that reads as an assignment.
    if (w.tilde_start) return true;
    return w.tilde_after_assign && assignment_regex().is_match(t);
}

}  // namespace

namespace {

// Compiled once, on first use; a local static's start is safe between threads.
const Regex& assignment_regex() {
    static const Regex re = Regex::fixed("^[A-Za-z_][A-Za-z0-9_]*=");
    return re;
}

}  // namespace

namespace {

// "^unsupported:([a-z0-9-]+)$": a refusal answer.
const Regex& unsupported_regex() {
    static const Regex re = Regex::fixed("^unsupported:([a-z0-9-]+)$");
    return re;
}

}  // namespace

namespace {

// The form check of a raw completion: the trimmed text, or one of
// "control_character", "empty_completion", "not_one_line",
// "command_too_long", "wrapper_or_fence".
Result<std::string> check_completion(std::string_view raw) {
    for (char c : raw) {
        if (is_control(static_cast<unsigned char>(c))) return fail("control_character");
    }
    std::size_t b = 0, e = raw.size();
    while (b < e && is_trim(raw[b])) ++b;
    while (e > b && is_trim(raw[e - 1])) --e;
    std::string_view t = raw.substr(b, e - b);
    if (t.empty()) return fail("empty_completion");
    if (t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos) return fail("not_one_line");
    if (t.size() > 4096) return fail("command_too_long");
    if (t.starts_with("```") || t[0] == '[' || t[0] == '{' || t.find("```") != std::string_view::npos) {
        return fail("wrapper_or_fence");
    }
    return std::string(t);
}

}  // namespace

Result<std::string> space_operators(std::string_view s) {
    enum class Quote { None, Single, Double } quote = Quote::None;
    std::string out;
    out.reserve(s.size() + 16);
    bool after_blank = false;  // the last character was an unquoted, unescaped space or tab
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (quote == Quote::Single) {
            out += c;
            if (c == '\'') quote = Quote::None;
            ++i;
            after_blank = false;
            continue;
        }
        if (c == '\\') {
            out += c;
            if (i + 1 < s.size()) out += s[i + 1];
            i += 2;
            after_blank = false;
            continue;
        }
        if (quote == Quote::Double) {
            out += c;
            if (c == '"') quote = Quote::None;
            ++i;
            after_blank = false;
            continue;
        }
        if (c == '\'' || c == '"') {
            out += c;
            quote = c == '\'' ? Quote::Single : Quote::Double;
            ++i;
            after_blank = false;
            continue;
        }
        if (c == '$' && i + 1 < s.size() && (s[i + 1] == '\'' || s[i + 1] == '"')) return fail("dollar_quoting");
        if (is_operator_char(c)) {
            std::size_t j = i;
            while (j < s.size() && is_operator_char(s[j])) ++j;
            std::string_view run = s.substr(i, j - i);
            if (run != ";" && run != "|" && run != "||" && run != "&&") return fail("shell_operator", run);
            if (i != 0 && !after_blank) out += ' ';
            out += run;
            if (j < s.size() && s[j] != ' ' && s[j] != '\t') out += ' ';
            i = j;
            after_blank = false;
            continue;
        }
        out += c;
        after_blank = c == ' ' || c == '\t';
        ++i;
    }
    return out;
}

Result<std::vector<std::string>> lex_command(std::string_view command) {
    auto words = lex_words(command);
    if (!words) return std::unexpected(words.error());
    std::vector<std::string> out;
    out.reserve(words->size());
    for (auto& w : *words) out.push_back(std::move(w.text));
    return out;
}

PolicyVerdict check_command(std::string_view raw) {
    auto trimmed = check_completion(raw);
    if (!trimmed) return refused(trimmed.error());
    const std::string& t = *trimmed;
    if (t.find("$(") != std::string::npos || t.find('`') != std::string::npos) return refused("command_substitution");
    if (t.find("${!") != std::string::npos) return refused("indirect_parameter_expansion");
    auto lexed = lex_words(t);
    if (!lexed) return refused(lexed.error());
    const std::vector<Word>& words = *lexed;
    const std::size_t n = words.size();
    if (n == 0) return refused("no_tokens");

    static constexpr std::array<std::string_view, 9> kRedirections = {"<", ">", "<<", ">>", "<>", ">&", "&>", ">|",
                                                                      "<<<"};
    static constexpr std::array<std::string_view, 4> kBackground = {"&", "&;", ";&", ";;&"};
    for (const auto& w : words) {
        if (in(kRedirections, w.text)) return refused("redirection");
        if (in(kBackground, w.text)) return refused("background_or_case_operator");
        // Absolute and home paths are refused wherever they stand, "--" or not:
        // commands run inside the search folder and name it as ".".
        if (is_home_or_absolute(w)) return refused("absolute_or_home_path");
        if (is_parent_traversal(w.text)) return refused("parent_traversal");
        if (w.text.find('$') != std::string::npos) {
            std::string bare = with_variables_empty(w.text);
            if (bare.starts_with("/")) return refused("absolute_or_home_path");
            if (is_parent_traversal(bare)) return refused("parent_traversal");
        }
    }

    // Command words: word 0 and the word after every separator, past "!"
    // and IFS assignments.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < n; ++i) {
        if (in(COMMAND_SEPARATORS, words[i].text)) starts.push_back(i + 1);
    }
    std::vector<std::size_t> command_words;
    for (std::size_t s : starts) {
        std::size_t j = s;
        bool assigned = false;
        while (j < n) {
            const std::string& w = words[j].text;
            if (w == "!") {
                ++j;
                continue;
            }
            if (assignment_regex().is_match(w)) {
                std::string name = w.substr(0, w.find('='));
                if (name != "IFS") return refused("unsafe_assignment:" + name);
                assigned = true;
                ++j;
                continue;
            }
            break;
        }
        // IFS only for the one command it stands before ("IFS=, read a b"):
        // on its own it would change how every later word splits.
        if (assigned && (j == n || is_plain_operator(words[j]))) return refused("unsafe_assignment:IFS");
        if (j < n) command_words.push_back(j);
    }
    for (std::size_t j : command_words) {
        const std::string& w = words[j].text;
        std::string lower = text::ascii_lower(w);
        if (in(BANNED_COMMAND_WORDS, lower)) return refused("banned_word:" + lower);
        if (!in(ALLOWED_COMMAND_WORDS, w)) return refused("tool_not_allowed:" + w);
    }

    if (n >= 2) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (words[i].text == "-exec" || words[i].text == "-execdir") {
                const std::string& next = words[i + 1].text;
                if (is_banned_or_not_exec_tool(next)) return refused("find_exec_not_allowed:" + next);
            }
        }
    }

    // xargs, with its own option grammar, and any xargs it runs in turn.
    std::vector<std::size_t> tools = command_words;
    for (std::size_t j : command_words) {
        std::size_t at = j;
        while (words[at].text == "xargs") {
            auto program = xargs_program(words, at);
            if (!program) return refused(program.error());
            if (*program >= n || is_plain_operator(words[*program])) break;
            const std::string& w = words[*program].text;
            if (is_banned_or_not_exec_tool(w)) return refused("xargs_exec_not_allowed:" + w);
            tools.push_back(*program);
            at = *program;
        }
    }

    if (words[0].text == ":") {
        for (const auto& w : words) {
            if (text::ascii_lower(w.text).find("unsupported") != std::string::npos) {
                return refused("colon_unsupported_forbidden");
            }
        }
    }

    for (const auto& w : words) {
        if (in(BLOCKED_FIND_FLAGS, w.text) || w.text == "-fprint0") return refused("find_flag_blocked:" + w.text);
        std::string_view head = std::string_view(w.text).substr(0, w.text.find('='));
        if (head.size() >= 3) {
            for (auto option : EMBEDDED_EXEC_OPTIONS) {
                if (option.starts_with(head)) return refused("embedded_exec_option_blocked:" + std::string(option));
            }
        }
    }

    for (std::size_t j : tools) {
        if (auto s = check_tool(words, j); !s) return refused(s.error());
    }
    if (auto s = check_reread_text(words, command_words); !s) return refused(s.error());
    if (has_brace_expansion(t)) return refused("brace_expansion");
    return PolicyVerdict::allow(t);
}

std::optional<std::string> approval_needed(std::string_view raw) {
    PolicyVerdict verdict = check_command(raw);
    if (!verdict.allowed()) return verdict.text;
    auto words = lex_command(verdict.text);
    if (!words) return words.error();
    for (const auto& w : *words) {
        if (in(APPROVAL_WORDS, w)) return "manual_approval:" + w;
    }
    return std::nullopt;
}

UnsupportedAnswer parse_unsupported(std::string_view raw) {
    auto trimmed = check_completion(raw);
    if (!trimmed) return {};
    const std::string& t = *trimmed;
    if (t != "unsupported" && !t.starts_with("unsupported:")) return {};
    auto m = unsupported_regex().search(t);
    if (!m || !*m) return {UnsupportedAnswer::Kind::Invalid, "unsupported_malformed"};
    std::string slug((*m)->group(t, 1));
    if (in(UNSUPPORTED_SLUGS, slug)) return {UnsupportedAnswer::Kind::Known, slug};
    return {UnsupportedAnswer::Kind::Invalid, "unknown_unsupported_slug:" + slug};
}

bool names_extension(const std::vector<std::string>& words, std::string_view extension) {
    std::string suffix = "." + std::string(extension);
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.ends_with(suffix); });
}

namespace {

std::vector<std::string> request_words(std::string_view request) {
    std::string lower = text::lower_full(request);
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        while (!word.empty() && (word.back() == '.' || word.back() == '\'')) word.pop_back();
        if (!word.empty()) words.push_back(word);
        word.clear();
    };
    constexpr std::string_view kCuts = "!\"(),:;?";
    for (std::size_t i = 0; i < lower.size();) {
        text::Decoded d = text::decode_at(lower, i);
        bool cut = text::is_white_space(d.cp) || (d.cp < 128 && kCuts.find(static_cast<char>(d.cp)) != std::string_view::npos);
        if (cut) flush();
        else word.append(lower, i, d.len);
        i += d.len;
    }
    flush();
    return words;
}

std::string document_format_text(std::string_view request) {
    auto words = request_words(request);
    auto has = [&](std::initializer_list<std::string_view> list) {
        for (const auto& w : words) {
            for (auto x : list) {
                if (w == x) return true;
            }
        }
        return false;
    };
    if (has({".key", "*.key", "keynote", "keynotes"})) {
        return "I can't read Keynote files. Export the deck as PowerPoint (.pptx) or PDF and I can search its text.";
    }
    if (names_extension(words, "ppt")) {
        return "I can't read old PowerPoint (.ppt) files, only .pptx. Save the deck as .pptx and I can search its "
               "text.";
    }
    if (names_extension(words, "doc")) {
        return "I can't read old Word (.doc) files, only .docx. Save the document as .docx and I can search its "
               "text.";
    }
    if (has({"odp", "odt", "ods", "impress", "libreoffice", "opendocument"}) || names_extension(words, "odp") ||
        names_extension(words, "odt") || names_extension(words, "ods")) {
        return "I can't read OpenDocument files. Save them as .docx, .pptx or .xlsx and I can search their text.";
    }
    if (has({"ocr", "scan", "scans", "scanned"})) {
        return "I can't read scanned pages: their words are pictures, not text.";
    }
    return "I can search the text of text, Markdown, Word (.docx), PDF, PowerPoint (.pptx) and spreadsheet (.xlsx, "
           ".xlsm, .csv, .tsv) files, but not scans, old .doc or .ppt files, or Keynote.";
}

}  // namespace

std::string refusal_text(std::string_view slug, std::string_view request) {
    if (slug == "not-a-file-search") return "That is not a file search I can run.";
    if (slug == "needs-email-access") return "I cannot search mailboxes yet.";
    if (slug == "needs-image-content") return "I can list image files, but I cannot see what a picture shows.";
    if (slug == "needs-clarification") {
        return "Tell me part of the filename, words inside the document, or a child folder to search. For example: "
               "files named invoice, or documents containing invoice.";
    }
    if (slug == "needs-provenance-metadata") return "I cannot tell who made a file or where it was downloaded from.";
    if (slug == "needs-document-format") return document_format_text(request);
    return "I cannot run that search with the tools I have.";
}

std::string command_path() {
    if (auto tools = paths::tools_folder()) return text::to_valid_utf8(tools->string()) + ":/usr/bin:/bin";
    return "/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin";
}

std::vector<std::string> check_search_tools() {
    std::string path = command_path();
    std::vector<std::filesystem::path> dirs;
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        std::filesystem::path dir(std::string(rest.substr(0, colon)));
        dirs.push_back(dir.is_absolute() ? dir : std::filesystem::path("/") / dir);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    std::vector<std::string> missing;
    for (auto tool : SEARCH_TOOLS) {
        bool found = false;
        for (const auto& dir : dirs) {
            struct stat st {};
            if (::stat((dir / tool).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) {
                found = true;
                break;
            }
        }
        if (!found) missing.emplace_back(tool);
    }
    return missing;
}

}  // namespace kavri::policy
