// Reading a find line as shell words: primaries, the media extension group,
// the extension of one name test. Never a full parse of find's grammar.
#include <algorithm>
#include <array>

#include "media/media_repairs.hpp"
#include "media/media_repairs_internal.hpp"

namespace kavri::media {

namespace {

// The predicates whose next word is their argument, so a reader skips that word rather than taking
// it for a primary or an operator.
constexpr std::array<std::string_view, 29> argument_predicates{
    "-name",  "-iname", "-path",  "-ipath", "-wholename", "-iwholename", "-regex",    "-iregex", "-lname",   "-ilname",
    "-size",  "-type",  "-mtime", "-mmin",  "-Btime",     "-Bmin",       "-ctime",    "-cmin",   "-atime",   "-amin",
    "-newer", "-maxdepth", "-mindepth", "-perm", "-user", "-group", "-links", "-inum", "-flags"};

}  // namespace

bool takes_argument(std::string_view word) {
    // "-newer" is exactly six bytes, so the bare word and forms such as "-newermt" or "-newerBt"
    // all count.
    if (word.size() >= 6 && word.starts_with("-newer")) return true;
    return std::find(argument_predicates.begin(), argument_predicates.end(), word) != argument_predicates.end();
}

// Walks the words after the first "find" and records each "(" and each other word starting with
// "-" as a primary. A primary is top-level only when it sits outside every parenthesis, has no "!"
// or "-not" just before it, and the whole expression has no top-level "-o" and no -exec-style
// action. Example: in "find . -name a -o -name b" the top-level "-o" clears top_level on both
// tests.
std::vector<FindPrimary> find_primaries(const std::vector<ShellWord>& words) {
    std::vector<FindPrimary> out;
    auto find_at = std::find_if(words.begin(), words.end(), [](const ShellWord& w) { return w.text == "find"; });
    if (find_at == words.end()) return out;
    std::vector<bool> open;  // each open parenthesis: whether it was negated
    bool pending = false, plain = true, skip = false;
    for (std::size_t i = static_cast<std::size_t>(find_at - words.begin()) + 1; i < words.size(); ++i) {
        const std::string& w = words[i].text;
        if (skip) {
            skip = false;
            continue;
        }
        // Negation comes from a pending "!" or from the innermost open parenthesis, which stored
        // whether any enclosing group was negated, so it reaches nested groups too.
        const bool negated = pending || (!open.empty() && open.back());
        if (w == "!" || w == "-not") {
            pending = true;
            continue;
        }
        if (w == "&" || w == ";" || w == "|" || w == "&&" || w == "||") break;
        // An action that runs a command ends the reading, and through plain it strips top_level
        // from every primary already recorded.
        if (w == "-ok" || w == "-exec" || w == "-okdir" || w == "-execdir") {
            plain = false;
            break;
        }
        if (w == "(") {
            out.push_back({i, negated, !pending && open.empty()});
            open.push_back(negated);
            pending = false;
            continue;
        }
        if (w == ")") {
            if (!open.empty()) open.pop_back();
            pending = false;
            continue;
        }
        if (w == "-o" || w == "-or") {
            // A "-o" outside any parenthesis means no single test holds for every printed file.
            if (open.empty()) plain = false;
            pending = false;
            continue;
        }
        // The argument word is skipped on the next turn, so "-mtime -7" yields one primary, not
        // two.
        if (takes_argument(w)) skip = true;
        if (w.starts_with("-")) out.push_back({i, negated, !pending && open.empty()});
        pending = false;
    }
    if (!plain) {
        for (FindPrimary& p : out) p.top_level = false;
    }
    return out;
}

// Only "-name" or "-iname" with an argument "*.ext" qualify; ext is lowercased and must be all
// ASCII letters or digits, so "*.JPG" gives "jpg" while "*.tar.gz" and "*." give none.
std::optional<std::string> name_test_extension(const std::vector<ShellWord>& words, std::size_t index) {
    if (index + 1 >= words.size()) return std::nullopt;
    if (words[index].text != "-iname" && words[index].text != "-name") return std::nullopt;
    const std::string& arg = words[index + 1].text;
    if (!arg.starts_with("*.") || arg.size() <= 2) return std::nullopt;
    std::string ext = ascii_lower_copy(std::string_view(arg).substr(2));
    if (!std::all_of(ext.begin(), ext.end(), is_ascii_alnum)) return std::nullopt;
    return ext;
}

// Scans for a chain of name tests joined by "-o", three words per link, and returns the byte span
// of the first chain whose every extension is a media kind, widened to the parentheses when they
// sit directly around it. Example: in "( -iname *.jpg -o -iname *.png )" the chain ends at ")" and
// the span runs from "(" to ")".
std::optional<std::pair<std::size_t, std::size_t>> media_extension_group(const std::vector<ShellWord>& words) {
    std::size_t i = 0;
    while (i < words.size()) {
        auto first = name_test_extension(words, i);
        if (!first) {
            ++i;
            continue;
        }
        std::vector<std::string> group{*first};
        std::size_t j = i + 2;
        while (j < words.size() && words[j].text == "-o") {
            auto next = name_test_extension(words, j + 1);
            if (!next) break;
            group.push_back(*next);
            j += 3;
        }
        const bool reached_end = j >= words.size();
        const bool all_media =
            std::all_of(group.begin(), group.end(), [](const std::string& e) { return kind_of_extension(e).has_value(); });
        if (all_media) {
            if (i > 0 && words[i - 1].text == "(" && !reached_end && words[j].text == ")") {
                return std::pair{words[i - 1].start, words[j].end};
            }
            return std::pair{words[i].start, words[j - 1].end};
        }
        // A chain holding a non-media extension is skipped whole, so a later group can still
        // match.
        i = j;
    }
    return std::nullopt;
}

}  // namespace kavri::media
