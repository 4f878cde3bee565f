// Making a kept find line agree with the query (extension group, place,
// path tests, time letters and window) and the four fine repairs the
// merivant planner's lines need.
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "media/media_repairs.hpp"
#include "media/media_repairs_internal.hpp"
#include "media/media_request.hpp"

namespace kavri::media {

namespace {

// The letter a kept line's time tests take for the clock; none for Unstated.
std::optional<char> rebuild_letter(MediaClock clock) {
    // Access time 'a' never comes out of this mapping; Taken and Created share the birth-time
    // letter, Arrived and Opened the change-time letter.
    switch (clock) {
        case MediaClock::Arrived: return 'c';
        case MediaClock::Taken: return 'B';
        case MediaClock::Created: return 'B';
        case MediaClock::Edited: return 'm';
        case MediaClock::Opened: return 'c';
        case MediaClock::Unstated: return std::nullopt;
    }
    return std::nullopt;
}

// The letter a written window takes ("from" reads as creation time).
char insert_letter(MediaClock clock) { return rebuild_letter(clock).value_or('B'); }

// "-Xmin" / "-Xtime" with X one of B, m, c, a: the letter and whether it counts days.
struct RelativeTest {
    // One of B, m, c or a, as written in the predicate.
    char letter = 0;
    // True for "-Xtime", which counts days; false for "-Xmin", which counts minutes.
    bool days = false;
};
// Five bytes is the shortest match, "-Bmin"; anything other than exactly "min" or "time" after the
// letter, such as "-Bminutes", is not a relative test.
std::optional<RelativeTest> relative_test(std::string_view w) {
    if (w.size() < 5 || w[0] != '-') return std::nullopt;
    const char x = w[1];
    if (x != 'B' && x != 'm' && x != 'c' && x != 'a') return std::nullopt;
    const std::string_view rest = w.substr(2);
    if (rest == "min") return RelativeTest{x, false};
    if (rest == "time") return RelativeTest{x, true};
    return std::nullopt;
}

// Covers every "-newer…" form and every relative test, so a line with any of these counts as
// already carrying a time test.
bool is_time_word(std::string_view w) { return (w.size() >= 6 && w.starts_with("-newer")) || relative_test(w); }

// The whole text must be digits that fit in 64 bits; an overflowing count gives none, as does
// empty text.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

bool all_ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Used below to leave out the inserted window when a name or path test holds a number such as
// "1234".
bool four_digits_in_a_row(std::string_view s) {
    int run = 0;
    for (char c : s) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run >= 4) return true;
    }
    return false;
}

bool is_name_word(std::string_view w) { return w == "-name" || w == "-path" || w == "-iname" || w == "-ipath"; }

// Keeps each note once, in the order it was first added.
void add_note(std::vector<std::string>& notes, std::string_view note) {
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.emplace_back(note);
}

}  // namespace

// Every pass (extension group, path tests, place, time tests, inserted window) records Edits
// against the received text and all are applied together at the end, so no pass sees another's
// output.
RebuiltCommand build_formats_command(std::string_view command, const MediaQuery& query, const PlaceCheck& place_exists,
                                     std::int64_t now) {
    RebuiltCommand out{std::string(command), {}};
    auto split = shell_words::split_shell_words(command);
    // A line that does not split into words, or whose first word is not exactly "find", comes back
    // unchanged with no notes.
    if (!split || split->empty() || (*split)[0].text != "find") return out;
    const std::vector<ShellWord>& words = *split;
    std::vector<Edit> edits;
    std::vector<std::string>& notes = out.notes;

    // The group is replaced with the query's extensions only when the query names no formats and
    // excludes none; an identical group is left alone and gives no note.
    if (query.formats.empty() && query.excluded.empty()) {
        if (auto span = media_extension_group(words)) {
            std::string group = join_alternatives(query_extensions(query));
            if (command.substr(span->first, span->second - span->first) != group) {
                edits.push_back({span->first, span->second, std::move(group)});
                add_note(notes, "media_formats");
            }
        }
    }

    // An "-iname" whose lowercased pattern is one of the query's path words wrapped in "*" becomes
    // "-ipath", which matches against the whole path rather than the file name alone; this rename
    // adds no note.
    if (words.size() >= 2 && !query.path_words.empty()) {
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i].text != "-iname") continue;
            const std::string arg = ascii_lower_copy(words[i + 1].text);
            if (arg.size() > 1 && arg.front() == '*' && arg.back() == '*') {
                const std::string_view inner = std::string_view(arg).substr(1, arg.size() - 2);
                if (std::find(query.path_words.begin(), query.path_words.end(), inner) != query.path_words.end()) {
                    edits.push_back({words[i].start, words[i].end, "-ipath"});
                }
            }
        }
    }

    // The start directory "." is swapped for the query's place, single-quoted, only when a place
    // check was given and reports that the place exists.
    if (words.size() >= 2 && words[1].text == "." && query.place && place_exists && place_exists(*query.place)) {
        edits.push_back({words[1].start, words[1].end, fmt::format("'{}'", *query.place)});
        add_note(notes, "media_place");
    }

    // Taken from the original words: a line that already has a time test of any kind never gets a
    // window inserted below.
    const bool had_time_test =
        std::any_of(words.begin(), words.end(), [](const ShellWord& w) { return is_time_word(w.text); });

    const std::optional<char> clock_letter = rebuild_letter(query.clock);
    const bool window_start = query.window.kind != WindowKind::None && query.window.start.kind != StartBound::Kind::None;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        auto test = relative_test(words[i].text);
        const std::string& arg = words[i + 1].text;
        // Only relative tests of the "-N" form, within the last N units, are checked; "+N", a
        // plain "N" and other arguments pass untouched.
        if (!test || arg.size() < 2 || arg[0] != '-' || !all_ascii_digits(std::string_view(arg).substr(1))) continue;
        // A count too large to read is longer than any window.
        const std::uint64_t n = parse_u64(std::string_view(arg).substr(1)).value_or(std::numeric_limits<std::uint64_t>::max());
        // The count in minutes, saturating on overflow. Example: "-mtime -7" gives n = 7 and m =
        // 10080.
        const std::uint64_t m = test->days ? (n > std::numeric_limits<std::uint64_t>::max() / 1440 ? std::numeric_limits<std::uint64_t>::max() : n * 1440) : n;
        char letter = test->letter;
        // The test takes the query's clock letter unless it already has it or tests access time,
        // which is kept.
        if (clock_letter && test->letter != *clock_letter && test->letter != 'a') {
            letter = *clock_letter;
            add_note(notes, "media_clock");
        }
        // expected is the window's start in minutes back from now: a minute count as given, a day
        // count times 1440 (both clamped), or for a date the time elapsed since it, at least 60,
        // divided by 60.
        if (window_start) {
            std::int64_t expected = 0;
            const StartBound& s = query.window.start;
            if (s.kind == StartBound::Kind::Minutes) {
                expected = static_cast<std::int64_t>(std::min<std::uint64_t>(s.count, std::numeric_limits<std::int64_t>::max()));
            } else if (s.kind == StartBound::Kind::Days) {
                expected = static_cast<std::int64_t>(std::min<std::uint64_t>(s.count, std::numeric_limits<std::int64_t>::max() / 1440)) * 1440;
            } else {
                expected = std::max<std::int64_t>(60, now - civil_to_epoch(s.date)) / 60;
            }
            const auto e = static_cast<std::uint64_t>(std::max<std::int64_t>(expected, 0));
            // A test reaching less than the window, or more than twice it, is replaced by the
            // query's own start flag written with the chosen letter. Example: a 7-day window gives
            // e = 10080; "-mtime -3" (4320) and "-mtime -30" (43200) are rewritten, while "-mtime
            // -10" (14400) is kept.
            if (m < e || (expected >= 0 && m > 2 * e)) {
                edits.push_back({words[i].start, words[i + 1].end, start_bound_flag(query, letter, now)});
                add_note(notes, "media_window");
                // The written flag already carries the letter, so the rename below must not add a
                // second edit over the same bytes.
                continue;
            }
        }
        // Only the predicate word is renamed; its argument stays.
        if (letter != test->letter) {
            edits.push_back({words[i].start, words[i].end, fmt::format("-{}{}", letter, test->days ? "time" : "min")});
        }
    }

    // A new window test is added only when the line has no time test and the query has a start
    // bound; the two checks below can still cancel it.
    bool skip_insert = had_time_test || !window_start;
    for (std::size_t i = 0; !skip_insert && i + 1 < words.size(); ++i) {
        // A name or path pattern with four digits in a row, such as "*1234*", cancels the
        // insertion.
        if (is_name_word(words[i].text) && four_digits_in_a_row(words[i + 1].text)) skip_insert = true;
    }
    if (!skip_insert) {
        // A "-o" outside every parenthesis cancels it too: find joins adjacent tests with an
        // implicit and that binds tighter than -o, so an appended test would restrict only the
        // last alternative.
        int depth = 0;
        for (const ShellWord& w : words) {
            if (w.text == "(") ++depth;
            else if (w.text == ")") --depth;
            else if (w.text == "-o" && depth <= 0) skip_insert = true;
        }
    }
    if (!skip_insert) {
        const std::string test = start_bound_flag(query, insert_letter(query.clock), now);
        // The test goes before the first "|" or "-print" so it stays ahead of the pipe or action;
        // with neither it is appended at the end.
        auto at = std::find_if(words.begin(), words.end(), [](const ShellWord& w) { return w.text == "|" || w.text == "-print"; });
        if (at != words.end()) {
            edits.push_back({at->start, at->start, test + " "});
        } else {
            edits.push_back({command.size(), command.size(), " " + test});
        }
        add_note(notes, "media_window");
    }

    // apply_edits works from the highest offset down, so each edit's byte positions still point at
    // the right text.
    out.command = apply_edits(command, std::move(edits));
    return out;
}

// Acts only when the query states no clock, has a window and has some kind other than audio files;
// it then switches modification-time tests before the first "|" to birth time: "-mtime" to
// "-Btime", "-mmin" to "-Bmin", "-newermt" to "-newerBt". changed is true only if at least one
// word was renamed.
FlagsFixed fix_time_flags(std::string_view command, const MediaQuery& query) {
    FlagsFixed out{std::string(command), false};
    const bool seen_kind =
        std::any_of(query.kinds.begin(), query.kinds.end(), [](MediaKind k) { return k != MediaKind::AudioFiles; });
    if (query.clock != MediaClock::Unstated || !seen_kind || query.window.kind == WindowKind::None) return out;
    auto split = shell_words::split_shell_words(command);
    if (!split) return out;
    std::vector<std::size_t> predicates;
    bool skip = false;
    for (std::size_t i = 0; i < split->size(); ++i) {
        const std::string& w = (*split)[i].text;
        if (w == "|") break;
        if (skip) {
            skip = false;
            continue;
        }
        // Argument-taking predicates are collected with their argument skipped, so an argument
        // that reads like "-mtime" is never renamed.
        if (takes_argument(w)) {
            predicates.push_back(i);
            skip = true;
        }
    }
    std::vector<Edit> edits;
    for (std::size_t i : predicates) {
        const ShellWord& w = (*split)[i];
        std::string_view to;
        if (w.text == "-mtime") to = "-Btime";
        else if (w.text == "-mmin") to = "-Bmin";
        else if (w.text == "-newermt") to = "-newerBt";
        else continue;
        edits.push_back({w.start, w.end, std::string(to)});
    }
    if (edits.empty()) return out;
    out.command = apply_edits(command, std::move(edits));
    out.changed = true;
    return out;
}

// Takes top-level "-name" or "-iname" tests whose lowercased pattern has no "/", is not a "*.ext"
// pattern and cuts into exactly one request word, then turns to "-ipath" the tests whose pieces
// together cover a query path word.
std::optional<std::string> move_pieces_to_path(std::string_view command, const MediaQuery& query) {
    auto split = shell_words::split_shell_words(command);
    if (!split) return std::nullopt;
    const std::vector<ShellWord>& words = *split;
    struct Candidate {
        std::size_t index;
        std::string piece;
    };
    std::vector<Candidate> candidates;
    for (const FindPrimary& p : find_primaries(words)) {
        if (!p.top_level || p.index + 1 >= words.size()) continue;
        const std::string& w = words[p.index].text;
        if (w != "-name" && w != "-iname") continue;
        const std::string arg = ascii_lower_copy(words[p.index + 1].text);
        if (arg.find('/') != std::string::npos || (arg.starts_with("*.") && arg.size() > 1)) continue;
        std::vector<std::string> pieces = cut_request_words(arg);
        if (pieces.size() == 1) candidates.push_back({p.index, std::move(pieces[0])});
    }
    std::vector<std::size_t> collected;
    for (const std::string& word : query.path_words) {
        std::vector<const Candidate*> inside;
        for (const Candidate& c : candidates) {
            if (c.piece.size() < word.size() && word.find(c.piece) != std::string::npos) inside.push_back(&c);
        }
        // At least two pieces, each shorter than the word, must cover every byte of it by their
        // first occurrences. Example: "summer" and "camp" cover bytes 0–5 and 6–9 of "summercamp",
        // so both tests become "-ipath"; if any byte stays uncovered, none changes.
        if (inside.size() < 2) continue;
        std::vector<bool> marked(word.size(), false);
        for (const Candidate* c : inside) {
            const std::size_t at = word.find(c->piece);
            std::fill(marked.begin() + static_cast<std::ptrdiff_t>(at),
                      marked.begin() + static_cast<std::ptrdiff_t>(at + c->piece.size()), true);
        }
        if (std::all_of(marked.begin(), marked.end(), [](bool b) { return b; })) {
            for (const Candidate* c : inside) collected.push_back(c->index);
        }
    }
    // None when nothing qualifies; one test can serve several path words, so the indices are
    // sorted and deduplicated before editing.
    if (collected.empty()) return std::nullopt;
    std::sort(collected.begin(), collected.end());
    collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
    std::vector<Edit> edits;
    for (std::size_t i : collected) edits.push_back({words[i].start, words[i].end, "-ipath"});
    return apply_edits(command, std::move(edits));
}

// Maps alternative spellings to one name so "jpeg" and "jpg" count as the same format; the compare
// is exact, and any other name, uppercase spellings included, comes back unchanged.
std::string_view canonical_extension(std::string_view name) {
    if (name == "jpe" || name == "jpeg" || name == "jfif") return "jpg";
    if (name == "tif") return "tiff";
    if (name == "hif" || name == "heif") return "heic";
    if (name == "aif") return "aiff";
    if (name == "mpeg") return "mpg";
    return name;
}

// Needs named formats and a media extension group whose first word is a top-level primary. It
// keeps the group's extensions that the query names, compared by canonical spelling and in group
// order, then appends each named format not yet covered. Example: group jpg, png, gif with formats
// jpeg, heic gives jpg, heic, since jpg already stands for jpeg.
std::optional<std::string> add_named_formats(std::string_view command, const MediaQuery& query) {
    if (query.formats.empty()) return std::nullopt;
    auto split = shell_words::split_shell_words(command);
    if (!split) return std::nullopt;
    const std::vector<ShellWord>& words = *split;
    auto span = media_extension_group(words);
    if (!span) return std::nullopt;
    const std::vector<FindPrimary> primaries = find_primaries(words);
    const bool starts_top = std::any_of(primaries.begin(), primaries.end(), [&](const FindPrimary& p) {
        return p.top_level && words[p.index].start == span->first;
    });
    if (!starts_top) return std::nullopt;
    std::vector<std::string> group;
    for (const ShellWord& w : words) {
        if (w.start >= span->first && w.start < span->second && w.text.starts_with("*.")) {
            group.push_back(ascii_lower_copy(std::string_view(w.text).substr(2)));
        }
    }
    std::vector<std::string> chosen;
    auto has_canonical = [&](std::string_view name) {
        return std::any_of(chosen.begin(), chosen.end(),
                           [&](const std::string& c) { return canonical_extension(c) == canonical_extension(name); });
    };
    for (const std::string& g : group) {
        const bool named = std::any_of(query.formats.begin(), query.formats.end(), [&](std::string_view f) {
            return canonical_extension(f) == canonical_extension(g);
        });
        if (named) chosen.push_back(g);
    }
    for (std::string_view f : query.formats) {
        if (!has_canonical(f)) chosen.emplace_back(f);
    }
    // An unchanged list gives none, so the caller records no repair.
    if (chosen == group) return std::nullopt;
    std::vector<std::string_view> names(chosen.begin(), chosen.end());
    // The span's bytes, parentheses included when the group had them, are replaced by the joined
    // list.
    std::string out(command.substr(0, span->first));
    out += join_alternatives(names);
    out += command.substr(span->second);
    return out;
}

// Reads a bare count as 512-byte blocks and a c, k, M, G, T or P suffix as a byte unit; a leading
// "+" or "-" means more or less than. Unreadable text gives none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> size_range(std::string_view text) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    char sign = 0;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        sign = text.front();
        text.remove_prefix(1);
    }
    std::uint64_t unit = 0;  // 0: blocks of 512
    if (!text.empty() && !(text.back() >= '0' && text.back() <= '9')) {
        switch (text.back()) {
            case 'c': unit = 1; break;
            case 'k': unit = 1024; break;
            case 'M': unit = 1048576; break;
            case 'G': unit = 1073741824; break;
            case 'T': unit = 1099511627776ULL; break;
            case 'P': unit = 1125899906842624ULL; break;
            default: return std::nullopt;
        }
        text.remove_suffix(1);
    }
    if (!all_ascii_digits(text)) return std::nullopt;
    auto n = parse_u64(text);
    if (!n) return std::nullopt;
    const std::uint64_t N = *n;
    // For block counts, "+N" lies above N blocks, "-N" below N blocks, and a plain N covers the
    // 512 bytes ending at 512·N. Example: "4" gives (1537, 2048) and "-3" gives (0, 1024). Counts
    // from 2^55 up would overflow 512·N, and a zero count has no range when plain or "-".
    if (unit == 0) {
        if (sign == '+') {
            if (N >= (1ULL << 55)) return std::nullopt;
            return std::pair{512 * N + 1, top};
        }
        if (N == 0) return std::nullopt;
        if (N >= (1ULL << 55)) return std::nullopt;
        if (sign == '-') return std::pair<std::uint64_t, std::uint64_t>{0, 512 * (N - 1)};
        return std::pair{512 * N - 511, 512 * N};
    }
    // With a unit the count must still fit after multiplying; "+" at the top or "-" at zero would
    // select nothing and gives none. Example: "+10M" gives (10485761, max).
    if (N > top / unit) return std::nullopt;
    const std::uint64_t bytes = N * unit;
    if (sign == '+') {
        if (bytes == top) return std::nullopt;
        return std::pair{bytes + 1, top};
    }
    if (sign == '-') {
        if (bytes == 0) return std::nullopt;
        return std::pair<std::uint64_t, std::uint64_t>{0, bytes - 1};
    }
    return std::pair{bytes, bytes};
}

// Rewrites the argument of each top-level -size test whose sign matches the query's size but whose
// byte range differs, putting in the query's text. A test with the other sign is left alone, and
// one whose argument cannot be read counts as different. Example: query "+10M" keeps "-size
// +10240k", the same range, but rewrites "-size +5M".
std::optional<std::string> align_size_test(std::string_view command, const MediaQuery& query) {
    if (!query.size) return std::nullopt;
    const auto wanted = size_range(*query.size);
    if (!wanted) return std::nullopt;
    auto split = shell_words::split_shell_words(command);
    if (!split) return std::nullopt;
    const std::vector<ShellWord>& words = *split;
    auto direction = [](std::string_view s) -> char {
        return !s.empty() && (s.front() == '+' || s.front() == '-') ? s.front() : 0;
    };
    std::vector<Edit> edits;
    const std::vector<FindPrimary> primaries = find_primaries(words);
    for (auto p = primaries.rbegin(); p != primaries.rend(); ++p) {
        if (!p->top_level || words[p->index].text != "-size" || p->index + 1 >= words.size()) continue;
        const ShellWord& arg = words[p->index + 1];
        if (direction(arg.text) != direction(*query.size)) continue;
        if (size_range(arg.text) == wanted) continue;
        edits.push_back({arg.start, arg.end, *query.size});
    }
    if (edits.empty()) return std::nullopt;
    return apply_edits(command, std::move(edits));
}

}  // namespace kavri::media
