/*
 * Rewrites one find command so that find itself skips the folders in DEV_CACHE_FOLDERS and, unless
 * agent files are wanted, AGENT_FOLDERS. add_find_prunes spaces the operators, splits the line
 * into words that keep their offsets into the spaced text, and reads the segment up to the first
 * separator. It then builds one clause per folder name with find_prune_clauses and puts the prune
 * right after the start path. The user's expression goes in escaped parentheses, and
 * expression_has_action decides whether a -print must follow it.
 */
#include "exec/find_prunes.hpp"

#include <algorithm>

#include "common/shell_words.hpp"
#include "common/text.hpp"
#include "exec/policy.hpp"

namespace kavri::executor {
namespace {

bool starts_expression(const std::string& w) { return w.starts_with("-") || w == "!" || w == "("; }

// Each "{}" takes the next value in order; once the values run out, any further "{}" is copied as
// written. For example, "a{}b{}" with {"x"} gives "axb{}".
std::string fill(std::string_view pattern, const std::vector<std::string_view>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace

bool expression_has_action(const std::vector<std::string>& words) {
    static constexpr std::string_view actions[] = {"-ls",    "-ok",     "-exec",   "-print",
                                                   "-okdir", "-print0", "-delete", "-execdir"};
    return std::any_of(words.begin(), words.end(), [](const std::string& w) {
        return std::find(std::begin(actions), std::end(actions), w) != std::end(actions);
    });
}

std::vector<std::string> find_prune_clauses(const std::vector<std::string>& names, bool start_is_dot) {
    std::vector<std::string> clauses;
    for (const auto& name : names) {
        // The first group matches a folder named Library anywhere except ./Library itself. The
        // second matches the direct children of ./Library other than CloudStorage. So ./Library is
        // entered, but only its CloudStorage child is walked.
        if (start_is_dot && text::ascii_iequals(name, "Library")) {
            clauses.push_back(fill(
                R"(\( -iname '{}' ! -path './{}' \) -o \( -path './{}/*' ! -path './{}/*/*' ! -iname '{}' \))",
                {name, name, name, name, "CloudStorage"}));
        } else {
            clauses.push_back("-iname '" + name + "'");
        }
    }
    return clauses;
}

std::optional<std::string> add_find_prunes(const ListingScope& scope, std::string_view command) {
    auto spaced_result = policy::space_operators(command);
    if (!spaced_result) return std::nullopt;
    const std::string& spaced = *spaced_result;
    auto split = shell_words::split_shell_words(spaced);
    if (!split || split->empty()) return std::nullopt;
    const auto& words = *split;
    if (words[0].text != "find") return std::nullopt;

    auto raw = [&](const shell_words::ShellWord& w) { return std::string_view(spaced).substr(w.start, w.end - w.start); };
    // Compares the raw text rather than the unquoted word, so a quoted ';' or '|' does not end the
    // segment.
    std::size_t end = 1;
    while (end < words.size()) {
        std::string_view r = raw(words[end]);
        if (r == ";" || r == "|" || r == "&&" || r == "||") break;
        ++end;
    }
    const std::size_t first = 1;  // the segment is words[first, end)
    if (end == first) return std::nullopt;
    const auto& start = words[first];
    // The word after find must be the start path: leading options such as -L give none. The next
    // check refuses a second start path.
    if (start.text.starts_with("-") || start.text == "!" || start.text == "(") return std::nullopt;
    if (end > first + 1 && !starts_expression(words[first + 1].text)) return std::nullopt;

    std::vector<std::string> expression;
    for (std::size_t i = first + 1; i < end; ++i) expression.push_back(words[i].text);
    // With -depth (-d is its short form), find ignores -prune, so a rewrite would change nothing.
    if (std::any_of(expression.begin(), expression.end(),
                    [](const std::string& w) { return w == "-d" || w == "-depth"; })) {
        return std::nullopt;
    }

    std::vector<std::string> names;
    // Skips names already taken, compared case-insensitively. Also skips names that one of the
    // command's own name patterns matches, so a search for '.git' still reaches .git folders.
    auto add = [&](std::string_view name) {
        for (const auto& n : names) {
            if (text::ascii_iequals(n, name)) return;
        }
        for (const auto& re : scope.name_patterns) {
            if (re.is_match(name)) return;
        }
        names.emplace_back(name);
    };
    for (auto name : DEV_CACHE_FOLDERS) add(name);
    // Agent folders stay unpruned when the visibility allows agent files or when the start path
    // already lies inside an agent folder.
    bool agents_wanted =
        scope.visibility.agent_files || inside_agent_folder(plain_components(std::filesystem::path(start.text)));
    if (!agents_wanted) {
        for (auto name : AGENT_FOLDERS) add(name);
    }
    if (names.empty()) return std::nullopt;

    std::vector<std::string> clauses = find_prune_clauses(names, start.text == ".");
    std::string joined;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (i) joined += " -o ";
        joined += clauses[i];
    }
    // "-depth +0" is true only below the start, so the start path itself is never pruned.
    std::string prune = "-depth +0 -type d \\( " + joined + " \\) -prune -o";

    std::string expression_text;
    // Without an action after "-o", find's implicit -print would cover the whole expression and
    // print the pruned folders themselves.
    if (expression.empty()) {
        expression_text = " -print";
    } else {
        // The expression is copied from the spaced text, quotes and escapes as written.
        std::string_view text_of_expression =
            std::string_view(spaced).substr(words[first + 1].start, words[end - 1].end - words[first + 1].start);
        expression_text = " \\( " + std::string(text_of_expression) + " \\)";
        if (!expression_has_action(expression)) expression_text += " -print";
    }
    // For "find . -name '*.md' | sort", head is "find ." and rest is " | sort".
    std::string head = spaced.substr(0, start.end);
    std::string rest = spaced.substr(words[end - 1].end);
    return head + " " + prune + expression_text + rest;
}

}  // namespace kavri::executor
