/*
 * Turns the mode operand of -perm into bits, and renders the mode column of -ls. parse_mode
 * chooses by the first character: a digit sends the text to parse_octal, anything else to
 * parse_symbolic. parse_symbolic applies chmod-style clauses in order to a mode that starts at
 * zero, so later clauses see bits set by earlier ones; X and the u/g/o copies read that running
 * value. mode_text stands apart: it fills a ten-character string from the type bits, the nine
 * permission bits and the three special bits.
 */
#include "find_mode.hpp"

#include <sys/stat.h>

namespace kavri::find_mode {
namespace {

// The range a parsed mode may take. The user and group masks below include their set-id bit, so
// "u+s" keeps only set-uid after masking; the other class has no set-id bit.
constexpr mode_t all_bits = 07777;
constexpr mode_t user_bits = S_ISUID | S_IRWXU;
constexpr mode_t group_bits = S_ISGID | S_IRWXG;
constexpr mode_t other_bits = S_IRWXO;

// The rwx bits of one class of `value`, copied to every class.
mode_t copied(mode_t value, int shift) {
    // Example: value 0750 with shift 3 gives rwx 5, so the result is 0555.
    mode_t rwx = (value >> shift) & 07;
    return (rwx << 6) | (rwx << 3) | rwx;
}

std::optional<mode_t> parse_octal(std::string_view text) {
    mode_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + static_cast<mode_t>(c - '0');
        // Checked after each digit, so "10000" fails at its fifth digit and a long run of digits
        // cannot wrap.
        if (value > all_bits) return std::nullopt;
    }
    return value;
}

// mode ::= clause [, clause ...]; clause ::= [ugoa]* (op [rwxXstugo]*)+
std::optional<mode_t> parse_symbolic(std::string_view text) {
    mode_t value = 0;
    std::size_t i = 0;
    for (;;) {
        mode_t who = 0;
        // Stays true only when every who letter was 'o'; s and t then add nothing, since the other
        // class has no set-id or sticky bit.
        bool only_other = true;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c == 'u') who |= user_bits;
            else if (c == 'g') who |= group_bits;
            else if (c == 'o') who |= other_bits;
            else if (c == 'a') who |= user_bits | group_bits | other_bits;
            else break;
            if (c != 'o') only_other = false;
        }
        const bool no_who = who == 0;
        if (no_who) {
            // With no who letters the clause acts on every bit, and no umask is applied.
            who = all_bits;
            only_other = false;
        }
        // Each clause needs at least one operator, so "u" alone, or a trailing comma as in "u+r,",
        // is rejected.
        if (i >= text.size() || (text[i] != '+' && text[i] != '-' && text[i] != '=')) return std::nullopt;
        // Several operators may follow one who list, as in "u+r-w", and each is applied in turn.
        while (i < text.size() && (text[i] == '+' || text[i] == '-' || text[i] == '=')) {
            const char op = text[i++];
            mode_t bits = 0;
            mode_t mask = who;
            for (; i < text.size(); ++i) {
                char c = text[i];
                if (c == 'r') bits |= S_IRUSR | S_IRGRP | S_IROTH;
                else if (c == 'w') bits |= S_IWUSR | S_IWGRP | S_IWOTH;
                else if (c == 'x') bits |= S_IXUSR | S_IXGRP | S_IXOTH;
                else if (c == 'X') {
                    // Search permission only where some execute bit is already set.
                    if (value & (S_IXUSR | S_IXGRP | S_IXOTH)) bits |= S_IXUSR | S_IXGRP | S_IXOTH;
                } else if (c == 's') {
                    if (!only_other) bits |= S_ISUID | S_ISGID;
                } else if (c == 't') {
                    if (!only_other) {
                        bits |= S_ISVTX;
                        // The sticky bit lies outside every who class, so t widens the mask to let
                        // it through.
                        mask |= S_ISVTX;
                    }
                } else if (c == 'u') bits |= copied(value, 6);
                else if (c == 'g') bits |= copied(value, 3);
                else if (c == 'o') bits |= copied(value, 0);
                else break;
            }
            // Trace of "g=rx" on 0: bits 0555 masked by group_bits give 050, and '=' clears the
            // group bits before setting them, giving 050.
            bits &= mask;
            if (op == '+') value |= bits;
            else if (op == '-') value &= ~bits;
            else value = (value & ~mask) | bits;
        }
        if (i == text.size()) return value;
        // Clauses are separated by single commas; any other leftover character means the text is
        // not a mode.
        if (text[i] != ',') return std::nullopt;
        ++i;
    }
}

}  // namespace

std::optional<mode_t> parse_mode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // A leading digit commits to octal, so "8" is rejected rather than read as symbolic.
    if (text[0] >= '0' && text[0] <= '9') return parse_octal(text);
    return parse_symbolic(text);
}

std::string mode_text(mode_t mode) {
    // Starts as all dashes, so an unknown type and every clear bit show '-'.
    std::string s(10, '-');
    switch (mode & S_IFMT) {
    case S_IFDIR: s[0] = 'd'; break;
    case S_IFLNK: s[0] = 'l'; break;
    case S_IFCHR: s[0] = 'c'; break;
    case S_IFBLK: s[0] = 'b'; break;
    case S_IFIFO: s[0] = 'p'; break;
    case S_IFSOCK: s[0] = 's'; break;
    default: break;
    }
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) {
        // 0400 >> i walks the nine bits from user read down to other execute, in the same order as
        // letters.
        if (mode & (0400 >> i)) s[1 + i] = letters[i];
    }
    auto special = [&](int at, mode_t bit, char with_x, char without_x) {
        // The special letter replaces the x slot: lower case when execute is also set, upper case
        // otherwise, so 04644 shows 'S' at index 3.
        if (mode & bit) s[at] = s[at] == 'x' ? with_x : without_x;
    };
    special(3, S_ISUID, 's', 'S');
    special(6, S_ISGID, 's', 'S');
    special(9, S_ISVTX, 't', 'T');
    return s;
}

}  // namespace kavri::find_mode
