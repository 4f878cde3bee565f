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

#include <regex.h>
#include <sys/types.h>

#include <ctime>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "find_pattern.hpp"

namespace kavri::find_expression {

enum class Kind {
    And, Or, Not,      // operators (left, right; Not uses left)
    True, False,       // options that stand in the expression (-maxdepth, -d, ...); -true, -false
    Name, Path,        // -name/-iname, -path/-ipath/-wholename/-iwholename
    LinkName,          // -lname/-ilname: a symbolic link's contents
    Regex,             // -regex/-iregex: the whole path
    Type,              // -type c
    Age,               // -Xtime, -Xmin
    Newer,             // -newer and its X/Y forms
    Size,              // -size
    Depth,             // -depth n
    Empty,             // -empty
    Perm,              // -perm [-|+|/]mode
    User, Group,       // -user/-uid, -group/-gid: owner by id
    NoUser, NoGroup,   // owner with no name
    Links, Inode,      // -links n, -inum n
    SameFile,          // -samefile name
    Sparse,            // -sparse
    FsType,            // -fstype type
    Flags,             // -flags [-|+]flags,notflags
    Acl, Xattr,        // -acl, -xattr
    XattrName,         // -xattrname name
    Prune, Print, Print0, Ls, Quit,
};

// File flags of -flags, as bits. Linux shows three of them (immutable,
// append-only and no-dump, through statx); the others read as clear.
namespace file_flag {
inline constexpr unsigned nodump = 1u << 0, uchg = 1u << 1, uappnd = 1u << 2, opaque = 1u << 3,
                          uunlnk = 1u << 4, hidden = 1u << 5, uarch = 1u << 6, offline = 1u << 7,
                          rdonly = 1u << 8, usparse = 1u << 9, system = 1u << 10, reparse = 1u << 11,
                          arch = 1u << 12, schg = 1u << 13, sappnd = 1u << 14, sunlnk = 1u << 15,
                          snapshot = 1u << 16;
}

// How -perm and -flags compare: exactly, all given bits set ("-"), or any ("+", "/").
enum class BitMatch { Exact, AtLeast, Any };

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
    long long number = 0;                // Age: days/minutes/seconds, Size: count, Depth: level,
                                         // User/Group: id, Links, Inode
    long long unit_seconds = 0;          // Age: 86400 (-Xtime), 60 (-Xmin), 1 (-Xtime with units)
    bool rounded = true;                 // Age: round the age up to whole units
    unsigned long long size_unit = 0;    // Size: bytes per unit, 0 for 512-byte blocks rounded up
    struct timespec reference {};        // Newer: the time to be newer than
    bool reference_known = true;         // Newer: false when the reference has no birth time
    std::shared_ptr<regex_t> regex;      // Regex
    BitMatch bit_match = BitMatch::Exact;  // Perm, Flags
    mode_t mode = 0;                     // Perm: bits 07777
    unsigned flags_set = 0;              // Flags: the flags that must be set
    unsigned flags_clear = 0;            // Flags: the flags that must be clear
    dev_t device = 0;                    // SameFile
    ino_t inode = 0;                     // SameFile
    std::string text;                    // FsType: type name; XattrName: attribute name
};

struct Plan {
    std::vector<std::string> paths;
    std::unique_ptr<Node> root;
    bool post_order = false;   // -d / -depth: directories after their contents
    bool extended_regex = false;  // -E
    bool xargs_safe = false;      // -X: paths xargs would split are reported, not tested
    bool sorted = false;          // -s: each folder in collation order
    bool same_device = false;     // -x / -xdev / -mount: no descent onto another file system
    bool ignore_vanished = false; // -ignore_readdir_race: files gone during the walk are not errors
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
