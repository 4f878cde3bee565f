// The command line of our find: options, start paths and the expression,
// read with the BSD find grammar and wording.
//
// Operators bind as in BSD find: "!" / -not tightest, then -a / -and (also
// implied between two primaries), then -o / -or; parentheses group. An
// expression without -print or -print0 is wrapped as "( expr ) -print".
//
//   auto plan = find_expression::parse_command_line(args, time(nullptr));
//   if (!plan) { fprintf(stderr, "find: %s\n", plan.error().c_str()); return 1; }
#pragma once

#include <ctime>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "find_pattern.hpp"

namespace kavri::find_expression {

enum class Kind {
    And, Or, Not,      // operators (left, right; Not uses left)
    True,              // options that stand in the expression (-maxdepth, -d, ...)
    Name, Path,        // -name/-iname, -path/-ipath
    Type,              // -type c
    Age,               // -Xtime, -Xmin
    Newer,             // -newer and its X/Y forms
    Size,              // -size
    Depth,             // -depth n
    Empty,             // -empty
    Prune, Print, Print0,
};

enum class Compare { Less, Equal, Greater };

// Which of a file's times a test reads.
enum class Clock { Access, Birth, Change, Modify };

struct Node {
    Kind kind = Kind::True;
    std::unique_ptr<Node> left, right;

    find_pattern::Pattern pattern;       // Name, Path
    unsigned char file_type = 0;         // Type: DT_* value
    Clock clock = Clock::Modify;         // Age, Newer: the file's time
    Compare compare = Compare::Equal;    // Age, Size, Depth
    long long number = 0;                // Age: days/minutes/seconds, Size: count, Depth: level
    long long unit_seconds = 0;          // Age: 86400 (-Xtime), 60 (-Xmin), 1 (-Xtime with units)
    bool rounded = true;                 // Age: round the age up to whole units
    unsigned long long size_unit = 0;    // Size: bytes per unit, 0 for 512-byte blocks rounded up
    struct timespec reference {};        // Newer: the time to be newer than
    bool reference_known = true;         // Newer: false when the reference has no birth time
};

struct Plan {
    std::vector<std::string> paths;
    std::unique_ptr<Node> root;
    bool post_order = false;   // -d / -depth: directories after their contents
    long long max_depth = -1;  // -1: unlimited
    long long min_depth = -1;
    bool needs_birth_time = false;
    std::time_t now = 0;
};

// `args` excludes the program name. The error is the message without the
// leading "find: " (or the whole usage line, which starts with "usage:").
std::expected<Plan, std::string> parse_command_line(const std::vector<std::string>& args, std::time_t now);

// The one-line usage shown for a missing path, and the full help text.
extern const char* const usage_line;
extern const char* const help_text;

}  // namespace kavri::find_expression
