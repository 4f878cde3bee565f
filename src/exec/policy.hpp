// Command policy: the first fence in front of every generated command line.
// It decides whether a line is a read-only listing that may run (and whether
// it needs the user's Allow first), or reads a refusal answer
// ("unsupported:<slug>") and words it for the user. It also owns the command
// path of sandboxed commands and the start-up check for our search tools.
// Everything here is a pure function of its arguments (apart from two
// patterns compiled once and the process-wide tools folder).
//
//   auto verdict = policy::check_command("find . -name '*.pdf' | wc -l");
//   if (!verdict.allowed()) return fail(verdict.text);   // e.g. "banned_word:rm"
//   if (auto ask = policy::approval_needed(line)) ...     // "manual_approval:;"
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.hpp"
#include "common/result.hpp"

namespace kavri::policy {

struct PolicyVerdict {
    enum class Kind { Allowed, Refused };
    Kind kind = Kind::Refused;
    std::string text;  // Allowed: the trimmed command; Refused: the reason slug

    bool allowed() const { return kind == Kind::Allowed; }
    static PolicyVerdict allow(std::string command) { return {Kind::Allowed, std::move(command)}; }
    static PolicyVerdict refuse(std::string slug) { return {Kind::Refused, std::move(slug)}; }
    friend bool operator==(const PolicyVerdict&, const PolicyVerdict&) = default;
};

struct UnsupportedAnswer {
    enum class Kind { NotUnsupported, Known, Invalid };
    Kind kind = Kind::NotUnsupported;
    std::string text;  // Known: the slug; Invalid: the reason
    friend bool operator==(const UnsupportedAnswer&, const UnsupportedAnswer&) = default;
};

inline constexpr std::array<std::string_view, 51> BANNED_COMMAND_WORDS = {
    "alias", "bash",  "bg",      "builtin", "cd",       "chmod", "chown", "command", "cp",     "curl",  "dd",
    "declare", "disown", "enable", "eval",  "exec",     "export", "fc",   "fg",      "git",    "hash",  "history",
    "jobs",  "kill",  "ln",      "mkfifo",  "mkdir",    "mv",    "perl",  "python",  "python3", "readarray", "rm",
    "rmdir", "rsync", "ruby",    "scp",     "set",      "sh",    "source", "ssh",    "sudo",   "tee",   "touch",
    "trap",  "truncate", "ulimit", "umask", "unset",    "wait",  "wget"};

inline constexpr std::array<std::string_view, 41> ALLOWED_COMMAND_WORDS = {
    "(",    ")",    ";",    "|",    "!",    ":",    "jq",   "ls",    "rg",    "wc",    "if",
    "in",   "fi",   "do",   "[[",   "]]",   "||",   "&&",   "cut",   "sed",   "for",   "file",
    "find", "grep", "head", "sort", "stat", "tail", "uniq", "read",  "test",  "true",  "done",
    "elif", "else", "then", "xargs", "false", "until", "while", "printf"};

inline constexpr std::array<std::string_view, 15> EXEC_TOOLS = {
    "file", "find", "grep", "head", "sort", "stat", "tail", "uniq", "xargs", "cut", "sed", "jq", "ls", "rg", "wc"};

inline constexpr std::array<std::string_view, 11> COMMAND_SEPARATORS = {
    ";", "|", "||", "&&", "do", "if", "then", "elif", "else", "while", "until"};

inline constexpr std::array<std::string_view, 15> APPROVAL_WORDS = {
    ";", "&&", "||", "do", "fi", "if", "sed", "for", "done", "elif", "else", "then", "xargs", "until", "while"};

inline constexpr std::array<std::string_view, 10> BLOCKED_FIND_FLAGS = {
    "-exec", "-ok", "-okdir", "-delete", "-fprint", "-execdir", "-fprintf", "-fls", "-L", "-H"};

inline constexpr std::array<std::string_view, 3> EMBEDDED_EXEC_OPTIONS = {
    "--pre", "--hostname-bin", "--compress-program"};

inline constexpr std::array<std::string_view, 3> SEARCH_TOOLS = {"rg", "jq", "find"};

inline constexpr std::array<std::string_view, 6> UNSUPPORTED_SLUGS = {
    "not-a-file-search",   "needs-email-access",    "needs-image-content",
    "needs-clarification", "needs-document-format", "needs-provenance-metadata"};

// One space around each bare ";", "|", "||" and "&&"; any other bare operator
// run refuses with "shell_operator:<run>"; $'…' and $"…" with "dollar_quoting".
Result<std::string> space_operators(std::string_view command);

// Allowed with the trimmed text, or Refused with the first reason slug.
//
// Expansions are read by allowlist. A line may hold only:
//   - "$NAME" and "${NAME}" where NAME is one of the line's own variables
//     (a loop or read variable: an identifier with a lower-case letter) or
//     HOME or PWD (the search folder); any other upper-case name is the
//     shell's or the environment's, holding text and paths from outside the
//     folder: "environment_variable:<NAME>";
//   - pathname patterns ("*", "?", "[…]"), as in `for f in *`;
//   - a "$" that bash keeps as it is (before a blank, a quote's end, "%", …).
// Everything else is refused, each form with its own slug:
//   "${NAME<op>…}"      "parameter_operator:<op>" for every operator as
//                        written: "@P" "@E" "@A" "@K" "@Q" "@U" "@u" "@L"
//                        "@a" "@k", "-" ":-" "=" ":=" "+" ":+" "?" ":?",
//                        "#" "##" "%" "%%", "/" "//" "/#" "/%", "^" "^^"
//                        "," ",,";
//   "${#NAME}"          "parameter_length";
//   "${!…}"             "indirect_parameter_expansion";
//   "${NAME:N}", "${a[i]}", "${}"   "arithmetic_parameter_expansion";
//   "$1", "$@", "$*", "$#", "$?", "$-", "$$", "$!", "$_" (braced too)
//                        "special_parameter:<parameter>";
//   "$(…)", "`…`", "$((…))"  "command_substitution"; "$[…]"
//                        "arithmetic_expansion"; "<(…)", ">(…)"
//                        "process_substitution"; "$'…'", "$\"…\""
//                        "dollar_quoting"; "~", "~user"
//                        "absolute_or_home_path"; "<<<" and other
//                        redirections "shell_operator:<run>" or
//                        "redirection"; unquoted "{a,b}", "{1..9}"
//                        "brace_expansion";
//   expansion syntax formed by quote removal "quoted_command_substitution",
//   "quoted_parameter_expansion", "quoted_arithmetic_expansion".
// Assignments: "IFS=…" only before the command it is for ("IFS=, read a
// b"), the names of `for NAME in` and of `read NAME…` (plain identifiers
// with a lower-case letter: "unsafe_assignment:<name>" or
// "variable_name_not_plain:<builtin>" otherwise). Any other assignment is
// refused: "NAME=…" ("unsafe_assignment:<name>"), "${NAME=…}" and
// "${NAME:=…}" (above), `printf -v`, `read -a` and `xargs
// --process-slot-var` ("assignment_blocked:<route>").
// Where bash evaluates a word as arithmetic or a subscript ([[ … -eq … ]],
// [[ -v … ]], test -v), it may hold neither an expansion nor a variable
// name ("expansion_in_arithmetic:<op>", "variable_in_arithmetic:<op>").
//
// Paths: every word that names a file gets the start-path check
// ("absolute_or_home_path", "parent_traversal"), also as it reads with its
// variables empty ("${a}..", "$a/etc"; HOME or PWD followed by more than a
// slash is a sibling of the folder), also a path glued to its option
// ("-f/etc", "--file=/x") or named inside a script: our find's
// -f and -newer, -anewer, -Bnewer, -cnewer, -mnewer, -newerXY (not Y = t),
// -samefile; grep -f/--file, --exclude-from; sort --files0-from,
// -T/--temporary-directory, --random-source; rg -f/--file, --ignore-file;
// file -m/--magic-file (each of its ":" list), -f/--files-from; jq -L;
// wc --files0-from; xargs -a/--arg-file; sed's r and R commands. A jq
// program may not import or include modules ("jq_module_blocked:<word>").
PolicyVerdict check_command(std::string_view raw);

// None: run at once. Otherwise a refusal slug of check_command unchanged, or
// "manual_approval:" and the first approval word of the command.
std::optional<std::string> approval_needed(std::string_view raw);

UnsupportedAnswer parse_unsupported(std::string_view raw);

// The sentence shown for a refusal slug; "needs-document-format" is worded
// from the user's request.
std::string refusal_text(std::string_view slug, std::string_view request);

// PATH of every sandboxed command: "<tools>:/usr/bin:/bin" with a tools
// folder, "/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin" without.
std::string command_path();

// The SEARCH_TOOLS not found as executable files on command_path(), in
// table order.
std::vector<std::string> check_search_tools();

}  // namespace kavri::policy
