// Regex: PCRE2 compiled once with UTF + UCP (Unicode \b, \w, \d, (?i)) and
// JIT, matched under a match limit, a heap limit and a bounded JIT stack,
// so a hostile subject ends in "regex_limit" instead of a crash or a hang.
// A compiled Regex is immutable; any number of threads may match with it.
//
//   static const Regex re = Regex::fixed(R"((?i)\binvoices?\b)");
//   if (re.is_match(text)) ...
//   if (auto m = re.search(text); m && *m) std::string_view hit = (*m)->group(text, 0);
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kavri {

struct RegexOptions {
    bool caseless = false;
    bool multiline = false;
    bool dotall = false;
    bool extended = false;  // verbose mode
    bool utf = true;        // off: match raw bytes
};

struct RegexMatch {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Byte spans per group (0 is the whole match); npos for an unset group.
    std::vector<std::pair<std::size_t, std::size_t>> groups;

    std::size_t start() const { return groups[0].first; }
    std::size_t end() const { return groups[0].second; }
    bool has(std::size_t i) const { return i < groups.size() && groups[i].first != npos; }
    std::string_view group(std::string_view subject, std::size_t i) const {
        if (!has(i)) return {};
        return subject.substr(groups[i].first, groups[i].second - groups[i].first);
    }
};

class Regex {
public:
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});
    // For patterns fixed in the code: a pattern that does not compile is a
    // programming error and stops the program with the pattern's text.
    static Regex fixed(std::string_view pattern, RegexOptions options = {});

    // The first match at or after `start`; nullopt when there is none;
    // "regex_limit" when a limit was hit, "regex_bad_subject" for invalid UTF-8.
    Result<std::optional<RegexMatch>> search(std::string_view subject, std::size_t start = 0) const;
    // Errors count as no match.
    bool is_match(std::string_view subject) const;
    // Every non-overlapping match, left to right.
    Result<std::vector<RegexMatch>> find_all(std::string_view subject) const;
    // Replaces every match; `replacement` may use $1 and ${name}.
    Result<std::string> replace_all(std::string_view subject, std::string_view replacement) const;

    // Group number of a named group, or nullopt.
    std::optional<std::size_t> group_index(std::string_view name) const;
    std::size_t group_count() const;

private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

}  // namespace kavri
