// Name and path patterns for -name, -iname, -path and -ipath.
//
// A pattern means what fnmatch(3) with no flags makes of it (FNM_CASEFOLD
// for the i- forms). Most patterns in generated commands are a literal with
// stars at its ends ('*.pdf', 'invoice*', '*tax*'); those are matched here
// by plain byte comparison, which is where the time of a large listing goes.
// Anything else is handed to fnmatch.
//
//   find_pattern::Pattern p("*.h", /*fold_case=*/false);
//   bool hit = p.matches("stdio.h");   // true
#pragma once

#include <string>
#include <string_view>

namespace kavri::find_pattern {

class Pattern {
public:
    Pattern() = default;
    Pattern(std::string text, bool fold_case);

    bool matches(std::string_view subject) const;
    const std::string& text() const { return text_; }

private:
    enum class Shape { Exact, Prefix, Suffix, Contains, Everything, General };

    bool literal_matches(std::string_view subject) const;

    std::string text_;     // the pattern as given (NUL-terminated for fnmatch)
    std::string literal_;  // the text between the stars; ASCII lower case when folding
    Shape shape_ = Shape::General;
    bool fold_case_ = false;
};

}  // namespace kavri::find_pattern
