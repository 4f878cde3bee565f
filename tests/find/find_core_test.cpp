// The pattern matcher's shortcuts against fnmatch itself, date reading and
// the -perm mode reader.
#include <fnmatch.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "find_date.hpp"
#include "find_mode.hpp"
#include "find_pattern.hpp"

namespace kavri::find_pattern {
namespace {

// Every pattern is tried on every name, with and without case folding, and Pattern::matches must
// give the same answer as fnmatch with no flags or with FNM_CASEFOLD, so any shortcut Pattern
// takes for a shape such as a leading, trailing or inner star is checked against the library.
TEST(FindPattern, AgreesWithFnmatchOnEveryShape) {
    const std::vector<std::string> patterns = {
        "*.h", "*.H", "invoice*", "INVOICE*", "*tax*", "*TAX*", "notes.md", "NOTES.MD", "*", "**", "",
        "*.tar.gz", "a*b", "?.h", "[ab]*", "*\\*", "\\*x", "x\\", "*.", ".*", "*é*", "R*SUMÉ*", "*/deep/*"};
    // The names include empty and dot names, a path with slashes, names holding a literal star or
    // backslash and names outside ASCII, so escapes, slashes and case folding all meet each
    // pattern.
    const std::vector<std::string> names = {
        "stdio.h", "STDIO.H", "a.h", "invoice-2024.pdf", "Invoice.PDF", "my_tax_form", "MYTAXES", "notes.md",
        "Notes.MD", "", ".", ".hidden", "x.tar.gz", "ab", "a*", "*x", "x\\", "résumé", "RÉSUMÉ.pdf",
        "./sub/deep/c.h", "h", "\xff\xfe.h"};
    for (bool fold : {false, true}) {
        for (const auto& p : patterns) {
            Pattern pattern(p, fold);
            for (const auto& n : names) {
                bool expected = ::fnmatch(p.c_str(), n.c_str(), fold ? FNM_CASEFOLD : 0) == 0;
                EXPECT_EQ(pattern.matches(n), expected)
                    << "pattern '" << p << "' name '" << n << "' fold " << fold;
            }
        }
    }
}

}  // namespace
}  // namespace kavri::find_pattern

namespace kavri::find_date {
namespace {

// TZ is set to UTC0 so the expected values hold on any machine. The leap-day row is the first
// row's value minus 86400, and one second before the epoch is -1.
TEST(FindDate, ReadsIsoDatesAndRefusesTheRest) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    struct Row {
        const char* text;
        std::optional<std::time_t> expected;
    };
    const Row rows[] = {
        {"2024-03-01", 1709251200},
        {"2024-03-01Z", 1709251200},
        {"2024-03-01 12:30", 1709251200 + 12 * 3600 + 30 * 60},
        {"2024-03-01T12:30:15Z", 1709251200 + 12 * 3600 + 30 * 60 + 15},
        {"2024-02-29", 1709164800},
        {"1969-12-31T23:59:59Z", -1},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-3-1", std::nullopt},
        {"2024-03-01 25:00", std::nullopt},
        {"2024-03-01 12", std::nullopt},
        {"2024-03-01x", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parse_date(row.text), row.expected) << row.text;
    }
}

}  // namespace
}  // namespace kavri::find_date

namespace kavri::find_mode {
namespace {

// parse_mode starts from no bits, so u+X adds nothing, while u+x,g+X gives 0110 because g+X then
// sees u's execute bit. In u=rwx,g=u-w, g copies u's rwx and drops w, giving 0700 + 0050 = 0750; a
// later clause for the same class replaces an earlier one, so u=rwx,u=r is 0400.
TEST(FindMode, ReadsOctalAndSymbolicModesFromNoBits) {
    const struct {
        const char* text;
        std::optional<mode_t> mode;
    } rows[] = {
        {"644", 0644}, {"0", 0}, {"4755", 04755}, {"7777", 07777},
        {"u=rw,go=r", 0644}, {"a+x", 0111}, {"+w", 0222}, {"=r", 0444}, {"u+s", 04000},
        {"g+s,o+t", 02000},  // set-id and sticky bits mean nothing for "other" alone
        {"+t", 01000}, {"u+t", 01000}, {"a=rwx,o-x", 0776}, {"ug=rw,o=r", 0664},
        {"u=rwx,g=u-w", 0750}, {"u=rw,o=u", 0606}, {"u+X", 0}, {"u+x,g+X", 0110}, {"o=", 0},
        {"u=rwx,u=r", 0400}, {"u+rw-w", 0400},
        {"", std::nullopt}, {"8", std::nullopt}, {"10000", std::nullopt}, {"0o7", std::nullopt},
        {"u", std::nullopt}, {"u+q", std::nullopt}, {"u+r,", std::nullopt}, {",u+r", std::nullopt},
        {"rw", std::nullopt}, {"64a", std::nullopt},
        {"-w", 0},  // a valid mode; -perm takes a leading "-" before reading the mode
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parse_mode(row.text), row.mode) << "'" << row.text << "'";
    }
}

// mode_text writes s or t where the special bit and the execute bit are both set, and S or T where
// only the special bit is: 06644 gives rwS and r-S, and 01776 ends in T.
TEST(FindMode, WritesTheLsModeColumn) {
    EXPECT_EQ(mode_text(S_IFREG | 0644), "-rw-r--r--");
    EXPECT_EQ(mode_text(S_IFDIR | 0755), "drwxr-xr-x");
    EXPECT_EQ(mode_text(S_IFLNK | 0777), "lrwxrwxrwx");
    EXPECT_EQ(mode_text(S_IFREG | 04755), "-rwsr-xr-x");
    EXPECT_EQ(mode_text(S_IFREG | 06644), "-rwSr-Sr--");
    EXPECT_EQ(mode_text(S_IFDIR | 01777), "drwxrwxrwt");
    EXPECT_EQ(mode_text(S_IFDIR | 01776), "drwxrwxrwT");
    EXPECT_EQ(mode_text(S_IFIFO | 0600), "prw-------");
    EXPECT_EQ(mode_text(S_IFCHR | 0666), "crw-rw-rw-");
}

}  // namespace
}  // namespace kavri::find_mode
