/*
 * Turns find's argument list into a Plan in three passes. First, leading getopt-style flag
 * clusters and start paths are read. Next, each remaining word becomes an Item: an operator word
 * stays a bare Item, and any other word goes to Parser, which consumes its operands and builds a
 * Node. Settings such as -maxdepth, -xdev and -depth write into the Plan and stand in the tree as
 * a True node. Reference files for -newer and -samefile are stat'd now, relative to the working
 * directory. Finally TreeBuilder gives the items precedence, a Print is added when no output
 * action appears, and needs_birth_time is derived from the finished tree.
 */
#include "find_expression.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "find_date.hpp"
#include "find_mode.hpp"

namespace kavri::find_expression {

// This is the error text returned when no start path is given.
const char* const usage_line = "usage: find [-P] [-EXdsx] [-f path] path ... [expression]";

const char* const help_text =
    "usage: find [-P] [-EXdsx] [-f path] path ... [expression]\n"
    "\n"
    "Lists the files below each path. Symbolic links are never followed (-P, the\n"
    "default and only mode). Files are listed in the order each directory returns\n"
    "them, a directory before its contents (after them with -d or -depth).\n"
    "\n"
    "Options:    -d   folders after their contents     -E   -regex reads extended expressions\n"
    "            -s   each folder in collation order   -x   stay on the start path's file system\n"
    "            -X   report and skip paths holding a blank, a quote or a backslash\n"
    "            -f path   a start path that may begin with '-'\n"
    "Operators:  ( expr )   ! expr   -not expr   expr [-a | -and] expr   expr -o | -or expr\n"
    "Settings:   -d, -depth   -maxdepth n   -mindepth n   -xdev, -mount (as -x)\n"
    "            -ignore_readdir_race, -noignore_readdir_race   -noleaf\n"
    "Tests:      -name, -iname, -path, -ipath, -wholename, -iwholename pattern\n"
    "                                       (fnmatch; i: ignore case)\n"
    "            -lname, -ilname pattern    (a symbolic link's contents)\n"
    "            -regex, -iregex re         (basic, with -E extended; matches the whole path)\n"
    "            -type b|c|d|f|l|p|s   -empty   -depth n   -links n   -inum n   -true   -false\n"
    "            -atime, -Btime, -ctime, -mtime n[smhdw]   (days rounded up; exact with units)\n"
    "            -amin, -Bmin, -cmin, -mmin n   (minutes rounded up)\n"
    "            -newer, -anewer, -Bnewer, -cnewer, -mnewer file\n"
    "            -newerXY file   X, Y: a (access), B (birth), c (change), m (modify);\n"
    "                            Y = t reads a date: YYYY-MM-DD[ HH:MM[:SS]][Z]\n"
    "            -size n[ckMGTP]   (no unit: 512-byte blocks rounded up; with a unit: bytes)\n"
    "            -perm [-|+|/]mode   (octal or symbolic; -: all these bits, + or /: any)\n"
    "            -user, -uid name|n   -group, -gid name|n   -nouser   -nogroup\n"
    "            -samefile file   -sparse   -fstype type|local|rdonly\n"
    "            -flags [-|+]flag,noflag,...   (schg, sappnd and nodump are the ones Linux keeps)\n"
    "            -acl   -xattr   -xattrname name   (a name with no namespace is looked up as user.name)\n"
    "Actions:    -print   -print0   -ls   -prune   -quit\n"
    "A number may start with + (more than) or - (less than).\n"
    "\n"
    "-ls prints: inode, size in 512-byte blocks, mode, links, owner, group, size in\n"
    "bytes (device number for devices), modification time, path, and \" -> target\"\n"
    "for a link.\n"
    "\n"
    "Birth time comes from statx. On a file system that records no birth time the\n"
    "birth-time tests (-Btime, -Bmin, -Bnewer, -newerB?, -newer?B) do not match the file.\n"
    "\n"
    "Exit status: 0, or 1 after any error (an unreadable folder is reported as\n"
    "\"find: PATH: Permission denied\" and the walk goes on).\n";

namespace {

using Error = std::unexpected<std::string>;

// These are the item kinds of the flat first pass. Operators carry no node, and only Primary holds
// one.
enum class ItemKind { Open, Close, Not, And, Or, Primary };

struct Item {
    ItemKind kind;
    std::unique_ptr<Node> node;  // Primary only
};

// Fields other than kind keep Node's defaults. Callers rely on that, for example when they leave
// compare or size_unit untouched.
std::unique_ptr<Node> make(Kind kind) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    return n;
}

// Not reuses this shape with the operand in left and a null right.
std::unique_ptr<Node> make(Kind kind, std::unique_ptr<Node> left, std::unique_ptr<Node> right) {
    auto n = make(kind);
    n->left = std::move(left);
    n->right = std::move(right);
    return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, then the rest. The sign picks the comparison.
Compare read_sign(const std::string& text, std::size_t& pos) {
    if (!text.empty() && text[0] == '+') {
        pos = 1;
        return Compare::Greater;
    }
    if (!text.empty() && text[0] == '-') {
        pos = 1;
        return Compare::Less;
    }
    pos = 0;
    return Compare::Equal;
}

// Leading decimal digits from `pos`; nullopt when there are none or they
// overflow the limit.
std::optional<long long> read_digits(const std::string& text, std::size_t& pos, bool& overflow) {
    std::size_t start = pos;
    long long value = 0;
    overflow = false;
    while (pos < text.size() && is_digit(text[pos])) {
        int d = text[pos] - '0';
        // This keeps value * 10 + d <= LLONG_MAX without computing a product that could overflow.
        if (value > (LLONG_MAX - d) / 10) overflow = true;
        else value = value * 10 + d;
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return value;
}

// For example, ("-size", "12x", "illegal trailing character") gives "-size: 12x: illegal trailing
// character".
std::string with_option(const std::string& option, const std::string& value, const char* what) {
    return option + ": " + value + ": " + what;
}

// BSD find_parsenum: a signed whole number with nothing after it.
std::expected<std::pair<Compare, long long>, std::string> parse_number(const std::string& option,
                                                                       const std::string& text) {
    // Errors are checked in order: no digits, then overflow, then trailing text. "+" reports an
    // illegal numeric value, and "12a" an illegal trailing character.
    std::size_t pos = 0;
    Compare cmp = read_sign(text, pos);
    bool overflow = false;
    auto value = read_digits(text, pos, overflow);
    if (!value) return Error(with_option(option, text, "illegal numeric value"));
    if (overflow) return Error(with_option(option, text, "value too large"));
    if (pos != text.size()) return Error(with_option(option, text, "illegal trailing character"));
    return std::pair{cmp, *value};
}

// pos is copied in from parse_command_line and then advanced here, and the outer loop reads
// parser.pos, so operands a primary consumes are never seen as words. plan is a reference, so
// settings parsed mid-expression change the returned Plan.
struct Parser {
    const std::vector<std::string>& args;
    std::size_t pos;
    std::time_t now;
    Plan& plan;

    std::expected<std::string, std::string> next_arg(const std::string& option) {
        // This consumes exactly one word. When the list is exhausted, the error names the option
        // that needed it.
        if (pos >= args.size()) return Error(option + ": requires additional arguments");
        return args[pos++];
    }

    std::expected<std::unique_ptr<Node>, std::string> pattern(const std::string& option, Kind kind, bool fold) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        auto n = make(kind);
        n->pattern = find_pattern::Pattern(*arg, fold);
        return n;
    }

    std::expected<std::unique_ptr<Node>, std::string> type(const std::string& option) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        auto n = make(Kind::Type);
        static const struct { char letter; unsigned char dt; } types[] = {
            {'b', DT_BLK}, {'c', DT_CHR}, {'d', DT_DIR}, {'f', DT_REG},
            {'l', DT_LNK}, {'p', DT_FIFO}, {'s', DT_SOCK}};
        // Only a single letter is looked up, so "dd" or an empty word leaves file_type at 0, which
        // is reported as an unknown type.
        if (arg->size() == 1) {
            for (const auto& t : types) {
                if (t.letter == (*arg)[0]) n->file_type = t.dt;
            }
        }
        if (n->file_type == 0) return Error(with_option(option, *arg, "unknown type"));
        return n;
    }

    // -Xtime n[smhdw]: whole days rounded up, or exact seconds with units.
    std::expected<std::unique_ptr<Node>, std::string> age_days(const std::string& option, Clock clock) {
        // A bare count such as "-3" means whole days, rounded, with unit 86400. Any unit letter
        // switches to exact seconds: "1h30m" sums 3600 + 1800 = 5400, while "1h30" fails because a
        // trailing unit is missing.
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        const std::string& text = *arg;
        auto n = make(Kind::Age);
        n->clock = clock;
        std::size_t pos = 0;
        n->compare = read_sign(text, pos);
        bool overflow = false;
        auto value = read_digits(text, pos, overflow);
        if (!value) return Error(with_option(option, text, "illegal time value"));
        if (overflow) return Error(with_option(option, text, "value too large"));
        if (pos == text.size()) {
            n->number = *value;
            n->unit_seconds = 86400;
            n->rounded = true;
            return n;
        }
        long long seconds = 0;
        for (;;) {
            long long scale = 0;
            // pos is inside the text here, because the loop is entered only when digits were
            // followed by more characters.
            switch (text[pos]) {
            case 's': scale = 1; break;
            case 'm': scale = 60; break;
            case 'h': scale = 3600; break;
            case 'd': scale = 86400; break;
            case 'w': scale = 604800; break;
            default:
                return Error(option + ": " + text + ": bad unit '" + text[pos] + "'");
            }
            // This ensures seconds + value * scale stays within LLONG_MAX before adding. "2w" is
            // checked as 2 against (LLONG_MAX - 0) / 604800.
            if (*value > (LLONG_MAX - seconds) / scale) return Error(with_option(option, text, "value too large"));
            seconds += *value * scale;
            ++pos;
            if (pos == text.size()) break;
            value = read_digits(text, pos, overflow);
            if (!value) return Error(with_option(option, text, "illegal time value"));
            if (overflow) return Error(with_option(option, text, "value too large"));
            if (pos == text.size()) return Error(with_option(option, text, "missing trailing unit"));
        }
        n->number = seconds;
        n->unit_seconds = 1;
        n->rounded = false;
        return n;
    }

    // Unlike -Xtime, no units are allowed: "5m" fails as an illegal trailing character.
    std::expected<std::unique_ptr<Node>, std::string> age_minutes(const std::string& option, Clock clock) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        auto parsed = parse_number(option, *arg);
        if (!parsed) return Error(parsed.error());
        auto n = make(Kind::Age);
        n->clock = clock;
        n->compare = parsed->first;
        n->number = parsed->second;
        n->unit_seconds = 60;
        n->rounded = true;
        return n;
    }

    // mine is the clock read from each file later. theirs picks which timestamp of the reference
    // is taken now: a, B, c or m, or 't' for a date written in the operand.
    std::expected<std::unique_ptr<Node>, std::string> newer(const std::string& option, Clock mine, char theirs) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        auto n = make(Kind::Newer);
        n->clock = mine;
        if (theirs == 't') {
            auto when = find_date::parse_date(*arg);
            if (!when) return Error("Can't parse date/time: " + *arg);
            // A date carries no fraction, so nanoseconds are 0.
            n->reference = {*when, 0};
            return n;
        }
        struct statx st {};
        // Birth time is requested only when it is the reference clock. AT_SYMLINK_NOFOLLOW makes a
        // link's own times the reference.
        unsigned mask = STATX_BASIC_STATS | (theirs == 'B' ? STATX_BTIME : 0);
        if (::statx(AT_FDCWD, arg->c_str(), AT_SYMLINK_NOFOLLOW, mask, &st) != 0) {
            return Error(*arg + ": " + std::strerror(errno));
        }
        auto from = [](const statx_timestamp& t) { return timespec{t.tv_sec, static_cast<long>(t.tv_nsec)}; };
        switch (theirs) {
        case 'a': n->reference = from(st.stx_atime); break;
        case 'c': n->reference = from(st.stx_ctime); break;
        case 'm': n->reference = from(st.stx_mtime); break;
        case 'B':
            n->reference = from(st.stx_btime);
            // A file system may omit the birth time even when asked. Only this case sets
            // reference_known from the returned mask, and the other clocks keep the Node default.
            n->reference_known = (st.stx_mask & STATX_BTIME) != 0;
            break;
        }
        return n;
    }

    std::expected<std::unique_ptr<Node>, std::string> size(const std::string& option) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        const std::string& text = *arg;
        std::size_t pos = 0;
        auto n = make(Kind::Size);
        n->compare = read_sign(text, pos);
        bool overflow = false;
        auto value = read_digits(text, pos, overflow);
        if (!value) return Error(with_option(option, text, "illegal numeric value"));
        if (overflow) return Error(with_option(option, text, "value too large"));
        n->number = *value;
        // With no unit, number is left as a count and size_unit keeps its default. The help text
        // describes this as 512-byte blocks rounded up.
        if (pos == text.size()) return n;
        // At most one unit letter may follow: "12kk" fails here.
        if (pos + 1 != text.size()) return Error(with_option(option, text, "illegal trailing character"));
        unsigned long long unit = 0;
        switch (text[pos]) {
        case 'c': unit = 1ULL; break;
        case 'k': unit = 1ULL << 10; break;
        case 'M': unit = 1ULL << 20; break;
        case 'G': unit = 1ULL << 30; break;
        case 'T': unit = 1ULL << 40; break;
        case 'P': unit = 1ULL << 50; break;
        default: return Error(with_option(option, text, "illegal trailing character"));
        }
        // This keeps number * unit within long long: LLONG_MAX / 2^50 is 8191, so "8191P" passes
        // and "8192P" is too large.
        if (static_cast<unsigned long long>(*value) > static_cast<unsigned long long>(LLONG_MAX) / unit) {
            return Error(with_option(option, text, "value too large"));
        }
        n->size_unit = unit;
        return n;
    }

    std::expected<long long, std::string> depth_limit(const std::string& option) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        // A leading '-' is rejected before parsing. "+3" passes, and its sign is dropped because
        // only the value is returned.
        if (!arg->empty() && (*arg)[0] == '-') return Error(with_option(option, *arg, "value must be positive"));
        auto parsed = parse_number(option, *arg);
        if (!parsed) return Error(parsed.error());
        return parsed->second;
    }

    // -depth / -d: a test when a number follows, otherwise the post-order option.
    std::expected<std::unique_ptr<Node>, std::string> depth(const std::string& option) {
        // The next word is only peeked at. It is consumed only when it looks numeric after an
        // optional sign, so "-depth -name x" leaves "-name" for the expression loop. "-depth 3x"
        // commits, then fails on the trailing character.
        if (pos < args.size()) {
            const std::string& next = args[pos];
            std::size_t i = (!next.empty() && (next[0] == '+' || next[0] == '-')) ? 1 : 0;
            if (i < next.size() && is_digit(next[i])) {
                auto parsed = parse_number(option, args[pos++]);
                if (!parsed) return Error(parsed.error());
                auto n = make(Kind::Depth);
                n->compare = parsed->first;
                n->number = parsed->second;
                return n;
            }
        }
        plan.post_order = true;
        return make(Kind::True);
    }

    // Basic regular expressions, extended ones with -E; compiled once here.
    std::expected<std::unique_ptr<Node>, std::string> regex(const std::string& option, bool fold) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        auto compiled = std::make_unique<regex_t>();
        // plan.extended_regex comes from the leading -E flag, which the option loop reads before
        // any primary, so it is already set here.
        int cflags = (plan.extended_regex ? REG_EXTENDED : 0) | (fold ? REG_ICASE : 0);
        if (int rc = ::regcomp(compiled.get(), arg->c_str(), cflags); rc != 0) {
            // regerror truncates a longer message to fit this buffer.
            char message[256];
            ::regerror(rc, compiled.get(), message, sizeof message);
            return Error(with_option(option, *arg, message));
        }
        auto n = make(Kind::Regex);
        // The deleter frees the compiled pattern before deleting it, and the shared ownership lets
        // copies of the node share one compiled form.
        n->regex = std::shared_ptr<regex_t>(compiled.release(), [](regex_t* r) {
            ::regfree(r);
            delete r;
        });
        return n;
    }

    std::expected<std::unique_ptr<Node>, std::string> perm(const std::string& option) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        std::string_view text = *arg;
        auto n = make(Kind::Perm);
        // '-' asks for all listed bits and '/' for any of them. With no prefix, bit_match keeps
        // its default.
        if (text.starts_with('-')) {
            n->bit_match = BitMatch::AtLeast;
            text.remove_prefix(1);
        } else if (text.starts_with('/') || (text.starts_with('+') && find_mode::parse_mode(text.substr(1)))) {
            // "+w" is no mode after its "+", so it stays the symbolic mode "+w".
            n->bit_match = BitMatch::Any;
            text.remove_prefix(1);
        }
        // "+644" becomes Any with mode 644. "+w" keeps its '+' and is read here as the whole
        // symbolic mode.
        auto mode = find_mode::parse_mode(text);
        if (!mode) return Error(with_option(option, std::string(text), "illegal mode string"));
        n->mode = *mode;
        return n;
    }

    // A user or group name, else a number (signed numbers compare).
    std::expected<std::unique_ptr<Node>, std::string> owner(const std::string& option, Kind kind) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        auto n = make(kind);
        // The name lookup comes first, so a user literally named "100" wins over uid 100. A name
        // match keeps the default compare, while a numeric fallback may carry a + or - sign.
        if (kind == Kind::User) {
            if (const struct passwd* pw = ::getpwnam(arg->c_str())) {
                n->number = pw->pw_uid;
                return n;
            }
        } else if (const struct group* gr = ::getgrnam(arg->c_str())) {
            n->number = gr->gr_gid;
            return n;
        }
        auto parsed = parse_number(option, *arg);
        // Any parse failure is reported as an unknown user or group, not as the numeric error.
        if (!parsed) return Error(with_option(option, *arg, kind == Kind::User ? "no such user" : "no such group"));
        n->compare = parsed->first;
        n->number = parsed->second;
        return n;
    }

    std::expected<std::unique_ptr<Node>, std::string> counted(const std::string& option, Kind kind) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        auto parsed = parse_number(option, *arg);
        if (!parsed) return Error(parsed.error());
        auto n = make(kind);
        n->compare = parsed->first;
        n->number = parsed->second;
        return n;
    }

    // The reference itself, not what a link names: links are never followed.
    std::expected<std::unique_ptr<Node>, std::string> same_file(const std::string& option) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        struct stat st {};
        // lstat matches what the walk sees, since links are not followed. The pair of device and
        // inode identifies the file.
        if (::lstat(arg->c_str(), &st) != 0) return Error(*arg + ": " + std::strerror(errno));
        auto n = make(Kind::SameFile);
        n->device = st.st_dev;
        n->inode = st.st_ino;
        return n;
    }

    // chflags(1) names, comma-separated; "no" before a name asks for it clear.
    std::expected<std::unique_ptr<Node>, std::string> flags(const std::string& option) {
        auto arg = next_arg(option);
        if (!arg) return Error(arg.error());
        namespace f = file_flag;
        static const struct {
            std::string_view name;
            unsigned bit;
        } names[] = {
            {"arch", f::arch},       {"archived", f::arch},    {"nodump", f::nodump},     {"opaque", f::opaque},
            {"sappnd", f::sappnd},   {"sappend", f::sappnd},   {"schg", f::schg},         {"schange", f::schg},
            {"simmutable", f::schg}, {"snapshot", f::snapshot}, {"sunlnk", f::sunlnk},     {"sunlink", f::sunlnk},
            {"uappnd", f::uappnd},   {"uappend", f::uappnd},   {"uarch", f::uarch},       {"uarchive", f::uarch},
            {"uchg", f::uchg},       {"uchange", f::uchg},     {"uimmutable", f::uchg},   {"hidden", f::hidden},
            {"uhidden", f::hidden},  {"offline", f::offline},  {"uoffline", f::offline},  {"rdonly", f::rdonly},
            {"readonly", f::rdonly}, {"urdonly", f::rdonly},   {"sparse", f::usparse},    {"usparse", f::usparse},
            {"system", f::system},   {"usystem", f::system},   {"reparse", f::reparse},   {"ureparse", f::reparse},
            {"uunlnk", f::uunlnk},   {"uunlink", f::uunlnk},
        };
        auto bit_of = [&](std::string_view name) -> unsigned {
            for (const auto& entry : names) {
                if (entry.name == name) return entry.bit;
            }
            return 0;
        };
        std::string_view text = *arg;
        auto n = make(Kind::Flags);
        // '-' asks for every listed condition and '+' for any of them. With no prefix, bit_match
        // keeps its default.
        if (text.starts_with('-')) {
            n->bit_match = BitMatch::AtLeast;
            text.remove_prefix(1);
        } else if (text.starts_with('+')) {
            n->bit_match = BitMatch::Any;
            text.remove_prefix(1);
        }
        for (;;) {
            std::size_t comma = text.find(',');
            std::string_view token = text.substr(0, comma);
            // "dump" has no table entry, so it is special-cased as clearing nodump.
            if (token == "dump") {
                n->flags_clear |= f::nodump;
            } else if (unsigned bit = bit_of(token)) {
                n->flags_set |= bit;
            } else if (unsigned negated = token.starts_with("no") ? bit_of(token.substr(2)) : 0) {
                n->flags_clear |= negated;
            } else {
                // An empty token from "a,,b", a trailing comma or an empty operand ends up here.
                // The message quotes the text still unparsed, not the whole operand.
                return Error(with_option(option, std::string(text), "illegal flags string"));
            }
            if (comma == std::string_view::npos) break;
            text.remove_prefix(comma + 1);
        }
        return n;
    }

    static std::optional<Clock> clock_of(char c) {
        switch (c) {
        case 'a': return Clock::Access;
        case 'B': return Clock::Birth;
        case 'c': return Clock::Change;
        case 'm': return Clock::Modify;
        }
        return std::nullopt;
    }

    // The tests run in order and the first match wins. Each branch returns, so the consumed word
    // decides how many operands follow.
    std::expected<std::unique_ptr<Node>, std::string> primary(const std::string& word) {
        if (word == "-name") return pattern(word, Kind::Name, false);
        if (word == "-iname") return pattern(word, Kind::Name, true);
        if (word == "-path") return pattern(word, Kind::Path, false);
        if (word == "-ipath") return pattern(word, Kind::Path, true);
        if (word == "-type") return type(word);
        if (word == "-print") return make(Kind::Print);
        if (word == "-print0") return make(Kind::Print0);
        if (word == "-prune") return make(Kind::Prune);
        if (word == "-empty") return make(Kind::Empty);
        if (word == "-depth" || word == "-d") return depth(word);
        // These settings return True so that they never change which files match.
        if (word == "-maxdepth" || word == "-mindepth") {
            auto limit = depth_limit(word);
            if (!limit) return Error(limit.error());
            (word == "-maxdepth" ? plan.max_depth : plan.min_depth) = *limit;
            return make(Kind::True);
        }
        // -atime -Btime -ctime -mtime, -amin -Bmin -cmin -mmin
        if (word.size() == 6 && word[0] == '-' && word.compare(2, 4, "time") == 0) {
            if (auto c = clock_of(word[1])) return age_days(word, *c);
        }
        if (word.size() == 5 && word[0] == '-' && word.compare(2, 3, "min") == 0) {
            if (auto c = clock_of(word[1])) return age_minutes(word, *c);
        }
        if (word == "-newer") return newer(word, Clock::Modify, 'm');
        // -anewer -Bnewer -cnewer -mnewer: the file's time against the reference's mtime
        if (word.size() == 7 && word[0] == '-' && word.compare(2, 5, "newer") == 0) {
            if (auto c = clock_of(word[1])) return newer(word, *c, 'm');
        }
        // For example, "-newermt" compares each file's mtime with a date, and "-newerBa" compares
        // a file's birth time with the reference's access time.
        if (word.size() == 8 && word.compare(0, 6, "-newer") == 0) {
            auto mine = clock_of(word[6]);
            char theirs = word[7];
            if (mine && (theirs == 't' || clock_of(theirs))) return newer(word, *mine, theirs);
        }
        if (word == "-size") return size(word);
        if (word == "-wholename") return pattern(word, Kind::Path, false);
        if (word == "-iwholename") return pattern(word, Kind::Path, true);
        if (word == "-lname") return pattern(word, Kind::LinkName, false);
        if (word == "-ilname") return pattern(word, Kind::LinkName, true);
        if (word == "-regex") return regex(word, false);
        if (word == "-iregex") return regex(word, true);
        if (word == "-perm") return perm(word);
        if (word == "-user" || word == "-uid") return owner(word, Kind::User);
        if (word == "-group" || word == "-gid") return owner(word, Kind::Group);
        if (word == "-links") return counted(word, Kind::Links);
        if (word == "-inum") return counted(word, Kind::Inode);
        if (word == "-samefile") return same_file(word);
        if (word == "-fstype" || word == "-xattrname") {
            auto arg = next_arg(word);
            if (!arg) return Error(arg.error());
            auto n = make(word == "-fstype" ? Kind::FsType : Kind::XattrName);
            n->text = *arg;
            return n;
        }
        if (word == "-flags") return flags(word);
        if (word == "-nouser") return make(Kind::NoUser);
        if (word == "-nogroup") return make(Kind::NoGroup);
        if (word == "-sparse") return make(Kind::Sparse);
        if (word == "-acl") return make(Kind::Acl);
        if (word == "-xattr") return make(Kind::Xattr);
        if (word == "-ls") return make(Kind::Ls);
        if (word == "-quit") return make(Kind::Quit);
        if (word == "-true") return make(Kind::True);
        if (word == "-false") return make(Kind::False);
        if (word == "-xdev" || word == "-mount") {
            plan.same_device = true;
            return make(Kind::True);
        }
        if (word == "-ignore_readdir_race" || word == "-noignore_readdir_race") {
            // The last of these words given wins, since each one overwrites the setting.
            plan.ignore_vanished = word == "-ignore_readdir_race";
            return make(Kind::True);
        }
        if (word == "-noleaf") return make(Kind::True);  // a hint for other finds; nothing to do here
        return Error(word + ": unknown primary or operator");
    }
};

// This is a recursive descent over the items. -o binds loosest, then -a or plain adjacency, then !
// and parentheses, and binary operators group to the left. Primary nodes are moved out of items,
// so the list can be built only once.
struct TreeBuilder {
    std::vector<Item>& items;
    std::size_t pos = 0;

    bool at(ItemKind k) const { return pos < items.size() && items[pos].kind == k; }
    bool at_end() const { return pos >= items.size(); }

    std::expected<std::unique_ptr<Node>, std::string> parse_or() {
        auto left = parse_and();
        if (!left) return left;
        while (at(ItemKind::Or)) {
            ++pos;
            // "a -o" and "( a -o )" fail here before parse_and would report a less specific error.
            if (at_end() || at(ItemKind::Close)) return Error("-o: no expression after -o");
            auto right = parse_and();
            if (!right) return right;
            left = make(Kind::Or, std::move(*left), std::move(*right));
        }
        return left;
    }

    std::expected<std::unique_ptr<Node>, std::string> parse_and() {
        auto left = parse_unary();
        if (!left) return left;
        for (;;) {
            if (at(ItemKind::And)) {
                ++pos;
                if (at_end() || at(ItemKind::Close) || at(ItemKind::Or) || at(ItemKind::And)) {
                    return Error("-a: no expression after -a");
                }
            } else if (!(at(ItemKind::Not) || at(ItemKind::Open) || at(ItemKind::Primary))) {
                return left;
            }
            auto right = parse_unary();
            if (!right) return right;
            left = make(Kind::And, std::move(*left), std::move(*right));
        }
    }

    std::expected<std::unique_ptr<Node>, std::string> parse_unary() {
        if (at_end()) return Error("expression ends too early");
        Item& item = items[pos];
        switch (item.kind) {
        case ItemKind::Not: {
            ++pos;
            if (at_end() || at(ItemKind::Close) || at(ItemKind::Or) || at(ItemKind::And)) {
                return Error("!: no following expression");
            }
            // ! takes one unary operand, so "! a b" is And(Not a, b).
            auto inner = parse_unary();
            if (!inner) return inner;
            return make(Kind::Not, std::move(*inner), nullptr);
        }
        case ItemKind::Open: {
            ++pos;
            // Checking ')' before the end of the list makes "( )" report an empty expression and
            // not a missing ')'.
            if (at(ItemKind::Close)) return Error("(): empty inner expression");
            if (at_end()) return Error("(: missing closing ')'");
            auto inner = parse_or();
            if (!inner) return inner;
            if (!at(ItemKind::Close)) return Error("(: missing closing ')'");
            ++pos;
            return inner;
        }
        case ItemKind::Close: return Error("): no beginning '('");
        case ItemKind::Or: return Error("-o: no expression before -o");
        case ItemKind::And: return Error("-a: no expression before -a");
        // The node is moved out, leaving a null in the item.
        case ItemKind::Primary: ++pos; return std::move(item.node);
        }
        return Error("expression ends too early");
    }
};

// Only print, print0 and ls count as actions. With just -prune or -quit, a Print is still added.
bool has_action(const Node* n) {
    if (!n) return false;
    if (n->kind == Kind::Print || n->kind == Kind::Print0 || n->kind == Kind::Ls) return true;
    return has_action(n->left.get()) || has_action(n->right.get());
}

// Only Age and Newer nodes read the file's birth time. A birth-time reference for -newerXB was
// read at parse time, so it does not count here.
bool needs_birth(const Node* n) {
    if (!n) return false;
    if ((n->kind == Kind::Age || n->kind == Kind::Newer) && n->clock == Clock::Birth) return true;
    return needs_birth(n->left.get()) || needs_birth(n->right.get());
}

}  // namespace

std::expected<Plan, std::string> parse_command_line(const std::vector<std::string>& args, std::time_t now) {
    Plan plan;
    plan.now = now;
    std::size_t pos = 0;

    // Options before the paths, getopt style. -H and -L, which follow links,
    // are not offered: a walk never leaves the tree it was given.
    while (pos < args.size() && args[pos].size() > 1 && args[pos][0] == '-') {
        const std::string& arg = args[pos++];
        if (arg == "--") break;
        for (std::size_t i = 1; i < arg.size(); ++i) {
            switch (arg[i]) {
            case 'P': continue;
            case 'd': plan.post_order = true; continue;
            case 'E': plan.extended_regex = true; continue;
            case 'X': plan.xargs_safe = true; continue;
            case 's': plan.sorted = true; continue;
            case 'x': plan.same_device = true; continue;
            case 'f':
                // -f path: a start path that may look like an option.
                if (i + 1 < arg.size()) {
                    plan.paths.push_back(arg.substr(i + 1));
                } else if (pos < args.size()) {
                    plan.paths.push_back(args[pos++]);
                } else {
                    return Error("option requires an argument -- f");
                }
                i = arg.size();
                continue;
            }
            return Error(std::string("illegal option -- ") + arg[i]);
        }
    }

    // Paths run up to the first word that starts the expression.
    while (pos < args.size()) {
        const std::string& arg = args[pos];
        // A word starting with '-', "!" or "(" begins the expression. The '-' test also stops at a
        // lone "-".
        if (!arg.empty() && arg[0] == '-') break;
        if (arg == "!" || arg == "(") break;
        plan.paths.push_back(arg);
        ++pos;
    }
    // Paths given with -f count, so "find -f -x" has a path.
    if (plan.paths.empty()) return Error(usage_line);

    Parser parser{args, pos, now, plan};
    std::vector<Item> items;
    while (parser.pos < args.size()) {
        const std::string& word = args[parser.pos++];
        // Operators are recognised only as whole words seen here. An operand consumed by a
        // primary, as in "-name (", never reaches this loop.
        if (word == "(") items.push_back({ItemKind::Open, nullptr});
        else if (word == ")") items.push_back({ItemKind::Close, nullptr});
        else if (word == "!" || word == "-not") items.push_back({ItemKind::Not, nullptr});
        else if (word == "-a" || word == "-and") items.push_back({ItemKind::And, nullptr});
        else if (word == "-o" || word == "-or") items.push_back({ItemKind::Or, nullptr});
        else {
            auto node = parser.primary(word);
            if (!node) return Error(node.error());
            items.push_back({ItemKind::Primary, std::move(*node)});
        }
    }

    std::unique_ptr<Node> root;
    if (!items.empty()) {
        TreeBuilder builder{items};
        auto tree = builder.parse_or();
        if (!tree) return Error(tree.error());
        // parse_or stops only at the end of the list or at a ')' it cannot match, so leftover
        // items mean a ')' with no matching '('.
        if (!builder.at_end()) return Error("): no beginning '('");
        root = std::move(*tree);
    }
    // An empty expression prints everything. Otherwise the tree is joined to a Print by And, so
    // only matching files are printed.
    if (!root) {
        root = make(Kind::Print);
    } else if (!has_action(root.get())) {
        root = make(Kind::And, std::move(root), make(Kind::Print));
    }
    plan.needs_birth_time = needs_birth(root.get());
    // -newer?B reads the reference's birth time, already taken at parse time.
    plan.root = std::move(root);
    return plan;
}

}  // namespace kavri::find_expression
