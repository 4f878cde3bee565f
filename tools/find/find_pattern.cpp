/*
 * Classifies each pattern once, at construction, so that most matches avoid fnmatch. The
 * constructor strips leading and trailing stars. If what remains has no special character, and is
 * ASCII when case is folded, it is kept as a literal, with a shape that records where the stars
 * were; any other pattern is General. matches uses literal_matches when the shape and the subject
 * allow it, and otherwise calls fnmatch on the original text.
 */
#include "find_pattern.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>

namespace kavri::find_pattern {
namespace {

bool is_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Folding here maps only A-Z; a byte of 0x80 or above sends the work to fnmatch, so the locale
// decides.
bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// `literal` is already lower case.
bool equal_folded(const char* subject, std::string_view literal) {
    // The caller guarantees that subject has at least literal.size() bytes; no NUL is looked for.
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (lower(subject[i]) != literal[i]) return false;
    }
    return true;
}

}  // namespace

Pattern::Pattern(std::string text, bool fold_case) : text_(std::move(text)), fold_case_(fold_case) {
    std::string_view t = text_;
    std::size_t lead = 0;
    while (lead < t.size() && t[lead] == '*') ++lead;
    std::size_t end = t.size();
    while (end > lead && t[end - 1] == '*') --end;
    // A backslash right before the trailing stars would escape the first of
    // them; such patterns, like any other with a special character inside,
    // go to fnmatch.
    std::string_view core = t.substr(lead, end - lead);
    // Example: "*.pdf" gives lead 1 and end 5, so core is ".pdf"; it is plain, so the shape is
    // Suffix.
    bool plain = std::none_of(core.begin(), core.end(), is_special);
    if (!plain || (fold_case_ && !all_ascii(core))) {
        shape_ = Shape::General;
        return;
    }
    bool star_before = lead > 0;
    bool star_after = end < t.size();
    literal_ = std::string(core);
    // Lower-casing the literal once lets equal_folded lower only the subject side.
    if (fold_case_) std::transform(literal_.begin(), literal_.end(), literal_.begin(), lower);
    // A pattern made only of stars matches everything; an empty pattern matches only an empty
    // subject.
    if (core.empty()) {
        shape_ = star_before ? Shape::Everything : Shape::Exact;
    } else if (star_before && star_after) {
        shape_ = Shape::Contains;
    } else if (star_before) {
        shape_ = Shape::Suffix;
    } else if (star_after) {
        shape_ = Shape::Prefix;
    } else {
        shape_ = Shape::Exact;
    }
}

bool Pattern::literal_matches(std::string_view s) const {
    std::string_view lit = literal_;
    switch (shape_) {
    case Shape::Everything:
        return true;
    case Shape::Exact:
        if (s.size() != lit.size()) return false;
        return fold_case_ ? equal_folded(s.data(), lit) : s == lit;
    case Shape::Prefix:
        if (s.size() < lit.size()) return false;
        return fold_case_ ? equal_folded(s.data(), lit) : s.substr(0, lit.size()) == lit;
    case Shape::Suffix:
        if (s.size() < lit.size()) return false;
        return fold_case_ ? equal_folded(s.data() + s.size() - lit.size(), lit)
                          : s.substr(s.size() - lit.size()) == lit;
    case Shape::Contains:
        if (s.size() < lit.size()) return false;
        if (!fold_case_) return s.find(lit) != std::string_view::npos;
        // The folded case tries every start position with equal_folded, since string_view::find
        // cannot fold case.
        for (std::size_t i = 0; i + lit.size() <= s.size(); ++i) {
            if (equal_folded(s.data() + i, lit)) return true;
        }
        return false;
    case Shape::General:
        break;
    }
    // General never reaches here from matches, which sends it to fnmatch instead.
    return false;
}

bool Pattern::matches(std::string_view subject) const {
    // Folding case on non-ASCII names is the locale's business (fnmatch);
    // plain byte comparison is exact for everything else.
    if (shape_ != Shape::General && (!fold_case_ || all_ascii(subject))) {
        return literal_matches(subject);
    }
    std::string owned(subject);  // fnmatch wants a NUL-terminated subject
    // fnmatch returns zero on a match; FNM_CASEFOLD is a GNU extension.
    return ::fnmatch(text_.c_str(), owned.c_str(), fold_case_ ? FNM_CASEFOLD : 0) == 0;
}

}  // namespace kavri::find_pattern
