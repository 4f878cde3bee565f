/*
 * Builds random shell lines from fixed word tables, all drawn from the one random engine the class
 * holds. Calls nest from the top: next starts a pipeline, a pipeline joins commands, a command
 * picks a tool form, or a path option form, or a compound that recurses, and a tool form fills its
 * slots with words. Words are one or two pieces; pieces are literals, payloads, quote joins, brace
 * or arithmetic forms, path values or parameter expansions. A depth argument passed down every
 * nesting call stops the recursion at depth 2.
 */
#include "policy_fuzz_lines.hpp"

#include <array>

namespace kavri::policy_fuzz {
namespace {

template <std::size_t N>
using List = std::array<std::string_view, N>;

// Text that starts a program when bash evaluates it, spelt every way bash
// or printf can decode it.
constexpr List<16> kPayloads = {
    "\\044(id)",         "\\x24(id)",        "\\u0024(id)",       "\\U00000024(id)",
    "\\140id\\140",      "$(id)",            "`id`",              "\\$(id)",
    "\\044\\050id\\051", "\\x24\\x28id\\x29", "a[$(id)]",          "a[\\044(id)]",
    "$((1))",            "$[1]",             "\\044(python3 -c 1 && echo a.txt)", "\\044{x@P}",
};

// Ordinary names mixed with special and positional parameters, so a pick can yield "${#}" or
// "${!@}".
constexpr List<14> kNames = {"x", "y", "f", "HOME", "PATH", "PWD", "IFS", "BASH_ENV", "_", "1", "@", "*", "#", "a"};

// Each 'W' is a slot that expansion fills in. The "}" entry closes the brace itself, which is why
// the closing brace is added only for other operators.
constexpr List<38> kOperators = {
    "",    "@P",  "@E",  "@A",  "@K",  "@Q",  "@U",  "@u",  "@L",  "@a",  "@k",  "-W",  ":-W",
    "=W",  ":=W", "+W",  ":+W", "?W",  ":?W", "#W",  "##W", "%W",  "%%W", "/W/W", "//W/W", "/#W/W",
    "/%W/W", "^", "^^",  ",",   ",,",  ":1",  ":0:1", "[0]", "[@]", "[$(id)]", ":$((1))", "}",
};

constexpr List<20> kPaths = {
    "/etc",  "/etc/passwd", "/root", "/var/lib", "..",           "../x",     "~",
    "~root", "sub",         "notes.txt", "$HOME", "$PWD",        "${PWD%/*}", "${HOME}/..",
    "\\057etc", "-",        "/proc/1/environ", "/tmp", "sub/../..", "'/etc'",
};

constexpr List<12> kLiterals = {"x", "a.txt", "'*.md'", "*", "sub", "notes.txt", ".", "'a b'", "\"x y\"", "-i",
                                "1", "'%s\\n'"};

constexpr List<12> kFormats = {"'%s\\n'", "%s", "'%b\\n'", "%b", "'%q'", "'a\\n%.0s'", "'\\044(id)'", "\"%s\"",
                               "'%c'", "'%d'", "'\\x24(id)\\n'", "'%s %b'"};

}  // namespace

std::string LineGenerator::payload() { return pick(kPayloads); }

// One path in five comes back inside double quotes, so tilde and quoted forms are both tried.
std::string LineGenerator::path_value() {
    std::string p = pick(kPaths);
    if (chance(0.2)) p = "\"" + p + "\"";
    return p;
}

// Three draws in eight give a bare "$x", "${!x}"/"${!x@}" or "${#x}". The rest take an operator:
// with name "y" and ":=W" whose slot gets "a", the result is "${y:=a}". A slot nests another
// expansion only while depth is below 2, so at most three "${" levels stack.
std::string LineGenerator::expansion(int depth) {
    std::string name = pick(kNames);
    switch (below(8)) {
        case 0: return "$" + name;
        case 1: return "${!" + name + (chance(0.5) ? "}" : "@}");
        case 2: return "${#" + name + "}";
        default: break;
    }
    std::string op = pick(kOperators);
    std::string out = "${" + name;
    for (char c : op) {
        if (c == 'W') {
            out += depth < 2 && chance(0.4) ? expansion(depth + 1) : (chance(0.7) ? payload() : "a");
        } else {
            out += c;
        }
    }
    if (op != "}") out += "}";
    return out;
}

// Of the twelve draws, three give a table literal, two an expansion, and the default case a
// double-quoted expansion.
std::string LineGenerator::piece(int depth) {
    switch (below(12)) {
        case 0: case 1: case 2: return pick(kLiterals);
        case 3: case 4: return expansion(depth);
        case 5: return "$'" + payload() + "'";
        case 6: return payload();
        case 7: {
            // Quote joins: halves that bash puts together after quote removal.
            static constexpr List<8> joins = {"'$''(id)'", "\"$\"'(id)'", "\\$\\(id\\)", "'$'\"{x@P}\"",
                                              "\"$\"{x@P}", "'$''{x=\\044(id)}'", "'`'id'`'", "\"$\"'[1]'"};
            return pick(joins);
        }
        case 8: {
            static constexpr List<7> braces = {"{1..3}", "{a,b}", "{$x,y}", "x{,}", "{1..300000}", "{}",
                                               "{a,{b,c}}"};
            return pick(braces);
        }
        case 9: return "$((" + std::string(chance(0.5) ? "x=1" : "1+1") + "))";
        case 10: return path_value();
        default: return "\"" + expansion(depth) + "\"";
    }
}

// A second piece is glued on one time in four, and the whole word is double-quoted three times in
// ten, so quotes can fall inside or around expansions.
std::string LineGenerator::word(int depth) {
    std::string w = piece(depth);
    if (chance(0.25)) w += piece(depth);
    if (chance(0.3)) w = "\"" + w + "\"";
    return w;
}

// Each form holds exactly one '@', and the find call replaces only the first one with the path.
std::string LineGenerator::path_option_command() {
    const std::string p = path_value();
    static constexpr List<27> forms = {
        "find -f@ -name '*'",       "find -f @ -maxdepth 1",      "find -sf@ -- -maxdepth 1 -name '*.conf'",
        "find . -newer@",           "find . -newer @",            "find . -newermm@",
        "find . -samefile @",       "find . -anewer @",           "grep -f@ notes.txt",
        "grep --file=@ notes.txt",  "grep -rl --exclude-from=@ x .", "sort --files0-from=@",
        "sort -T@ notes.txt",       "sort -R --random-source=@ notes.txt", "rg -f@ .",
        "rg --ignore-file=@ x .",   "rg --file @ .",              "file -m@ notes.txt",
        "file -m magic:@ notes.txt", "file -f@",                  "jq -L@ . x.json",
        "jq -n 'import \"passwd\" as $p {search: \"@\"}; $p'", "wc --files0-from=@",
        "xargs -a@ ls",             "sed 'r @' notes.txt",        "ls -d @",
        "head -n 1 @",
    };
    std::string form = pick(forms);
    form.replace(form.find('@'), 1, p);
    return form;
}

// Every '@' gets a fresh word and every '%' a format from kFormats, even inside other text: "stat
// -c %n @" becomes "-c " plus a format plus "n". One line in ten also gets a here-string.
std::string LineGenerator::tool_command(int depth) {
    static constexpr List<28> tools = {
        "find . -name @",   "find . -iname @ -type f", "rg -l @ .",      "grep -l @ notes.txt",
        "grep -c @ notes.txt", "ls @",              "ls -d @ @",          "head -n 1 @",
        "printf % @",       "printf % @ @",         "printf -v x % @",    "wc -l @",
        "cut -c1 @",        "stat -c %n @",         "jq -r @ x.json",     "sort @",
        "file @",           "test -n @",            "[[ @ == x ]]",       "[[ @ -eq 1 ]]",
        "true @",           "read -r @",            "tail -n 1 @",        "sed -n 1p @",
        "eval @",           "echo @",               "id",                 "python3 -c 1",
    };
    std::string form = pick(tools);
    std::string out;
    for (char c : form) {
        if (c == '@') out += word(depth);
        else if (c == '%') out += pick(kFormats);
        else out += c;
    }
    if (chance(0.1)) out += " <<< " + word(depth);
    return out;
}

// Kinds 4 to 6 recurse only below depth 2; at depth 2 they fall through to a plain tool command,
// so compounds never nest deeper than two.
std::string LineGenerator::command(int depth) {
    std::size_t kind = below(20);
    if (kind < 4) return path_option_command();
    if (depth < 2 && kind == 4) return "for f in " + word(depth) + "; do " + pipeline(depth + 1) + "; done";
    if (depth < 2 && kind == 5) {
        return "ls | while read -r " + std::string(chance(0.8) ? "x" : "a[$(id)]") + "; do " + pipeline(depth + 1) +
               "; done";
    }
    if (depth < 2 && kind == 6) return "if " + command(depth + 1) + "; then " + pipeline(depth + 1) + "; fi";
    if (kind == 7) return "x=" + word(depth) + " " + tool_command(depth);
    if (kind == 8) return "IFS=" + word(depth) + " read -r a b";
    if (kind == 9) return "find . | xargs " + std::string(chance(0.5) ? "grep -l x" : "ls");
    return tool_command(depth);
}

// Each further join is drawn with chance 0.35, so the number of commands is geometric; " | " is
// listed twice and comes twice as often as each other joint.
std::string LineGenerator::pipeline(int depth) {
    std::string out = command(depth);
    while (chance(0.35)) {
        static constexpr List<5> joints = {" | ", " | ", " && ", " || ", "; "};
        out += pick(joints) + command(depth);
    }
    return out;
}

// Each call continues the same engine, so the lines depend on the seed and on how many were drawn
// before.
std::string LineGenerator::next() { return pipeline(0); }

}  // namespace kavri::policy_fuzz
