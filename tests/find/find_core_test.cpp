// The pattern matcher's shortcuts against fnmatch itself, and date reading.
#include <fnmatch.h>
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "find_date.hpp"
#include "find_pattern.hpp"

namespace kavri::find_pattern {
namespace {

TEST(FindPattern, AgreesWithFnmatchOnEveryShape) {
    const std::vector<std::string> patterns = {
        "*.h", "*.H", "invoice*", "INVOICE*", "*tax*", "*TAX*", "notes.md", "NOTES.MD", "*", "**", "",
        "*.tar.gz", "a*b", "?.h", "[ab]*", "*\\*", "\\*x", "x\\", "*.", ".*", "*é*", "R*SUMÉ*", "*/deep/*"};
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
