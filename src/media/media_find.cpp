/*
 * Builds the single find-and-sort shell line for a MediaQuery. build_find_command reads the clock
 * once and passes that same instant to start_bound_flag. It then assembles the pieces in a fixed
 * order: the root and -type f, the extension alternatives from query_extensions, the path-word
 * tests, the window's start and end tests, the excluded extensions, the size test, and last
 * "-print | sort". The clock letters B, m and c pick which file time the find tests read. The
 * helpers produce clause text in the same quoting that the full line uses.
 */
#include "media/media_find.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fmt/format.h>

#include "media/date_phrases.hpp"

namespace kavri::media {
namespace {

// Arrived and Opened both test the c time and Edited tests the m time. Taken, Created and Unstated
// fall through to the B (birth) time.
char clock_letter(MediaClock c) {
    switch (c) {
        case MediaClock::Arrived:
        case MediaClock::Opened: return 'c';
        case MediaClock::Edited: return 'm';
        default: return 'B';
    }
}

// Only these clocks have a file time that the upper end can be tested on.
std::optional<char> end_letter(MediaClock c) {
    switch (c) {
        case MediaClock::Created:
        case MediaClock::Unstated: return 'B';
        case MediaClock::Edited: return 'm';
        default: return std::nullopt;
    }
}

// Locale-free on purpose: every non-ASCII byte counts as a separator, whatever the system locale
// says.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Zero-padded to four year digits and two month and day digits, the shape that a -newer?t test
// reads.
std::string date_text(CivilDate d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

}  // namespace

std::int64_t unix_now(const Clock& clock) {
    // duration_cast truncates toward zero, and a reading before the epoch clamps to 0, so
    // subtractions from now never start below the epoch.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::int64_t civil_to_epoch(CivilDate d) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = static_cast<int>(d.month) - 1;
    tm.tm_mday = static_cast<int>(d.day);
    // tm_isdst of -1 lets mktime decide daylight saving for that day. tm_wday of -1 is a sentinel
    // that mktime overwrites only on success.
    tm.tm_isdst = -1;
    tm.tm_wday = -1;
    const std::time_t t = std::mktime(&tm);
    // -1 is also a real instant; mktime fills in the weekday only on success.
    if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return days_from_civil(d) * 86400;
    return static_cast<std::int64_t>(t);
}

std::vector<std::string> iname_extension_clauses(const std::vector<std::string_view>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    // The name is wrapped as '*.name' under -iname, so case is ignored; "avi" gives -iname
    // '*.avi'. The output keeps the input order.
    for (auto n : names) out.push_back(fmt::format("-iname '*.{}'", n));
    return out;
}

// ORs the clauses inside escaped parentheses, so jpg and png give \( -iname '*.jpg' -o -iname
// '*.png' \).
std::string join_alternatives(const std::vector<std::string_view>& names) {
    std::string inner;
    for (const auto& c : iname_extension_clauses(names)) {
        if (!inner.empty()) inner += " -o ";
        inner += c;
    }
    return fmt::format("\\( {} \\)", inner);
}

std::vector<std::string_view> query_extensions(const MediaQuery& q) {
    // Named formats take priority over kinds. Otherwise each kind's list is appended in kind
    // order, and an extension already seen is skipped.
    if (!q.formats.empty()) return q.formats;
    std::vector<std::string_view> out;
    for (auto kind : q.kinds) {
        for (auto ext : kind_extensions(kind)) {
            if (std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
        }
    }
    return out;
}

// A word made only of ASCII letters and digits becomes one substring test. Any other word is cut
// at its other characters, and only runs of three or more survive. So "new-york trip" gives tests
// for new, york and trip, while "a/b" gives none.
std::vector<std::string> path_word_tests(std::string_view word) {
    std::vector<std::string> out;
    // An empty word adds no test.
    if (word.empty()) return out;
    if (std::all_of(word.begin(), word.end(), ascii_alnum)) {
        out.push_back(fmt::format("-ipath '*{}*'", word));
        return out;
    }
    std::size_t i = 0;
    while (i < word.size()) {
        while (i < word.size() && !ascii_alnum(word[i])) ++i;
        std::size_t j = i;
        while (j < word.size() && ascii_alnum(word[j])) ++j;
        if (j - i >= 3) out.push_back(fmt::format("-ipath '*{}*'", word.substr(i, j - i)));
        i = j;
    }
    return out;
}

std::string start_bound_flag(const MediaQuery& q, char letter, std::int64_t now) {
    const StartBound& s = q.window.start;
    switch (s.kind) {
        // Minutes and days become -Xmin or -Xtime with a leading minus, meaning within that many.
        case StartBound::Kind::Minutes: return fmt::format("-{}min -{}", letter, s.count);
        case StartBound::Kind::Days: return fmt::format("-{}time -{}", letter, s.count);
        // A date within the last 604800 seconds (seven days) becomes minutes since its local
        // midnight. Older or future dates use -newerXt with the date text instead.
        case StartBound::Kind::Date: {
            const std::int64_t t = civil_to_epoch(s.date);
            // A start still ahead matches nothing: the date test says so, where a
            // minute count would have to round it to "the last minute".
            if (t < now - 604800 || t > now) return fmt::format("-newer{}t '{}'", letter, date_text(s.date));
            // For example, now 90 seconds after midnight gives ceil(1.5) = 2, so "-Bmin -2". The
            // max keeps the count at 1 when now equals t.
            const double minutes = std::ceil(static_cast<double>(now - t) / 60.0);
            return fmt::format("-{}min -{}", letter, std::max<std::int64_t>(1, static_cast<std::int64_t>(minutes)));
        }
        // An empty result tells build_find_command to write no start test.
        case StartBound::Kind::None: return {};
    }
    return {};
}

std::string build_find_command(const MediaQuery& q, const PlaceCheck& place_exists, const Clock& clock) {
    const std::int64_t now = unix_now(clock);
    std::string root = ".";
    // The folder is quoted and used only when the query names one and the check reports that it
    // exists. A missing or empty check falls back to the current folder.
    if (q.place && place_exists && place_exists(*q.place)) root = fmt::format("'{}'", *q.place);
    std::vector<std::string> pieces;
    pieces.push_back(fmt::format("find {} -type f", root));
    pieces.push_back(join_alternatives(query_extensions(q)));
    for (const auto& w : q.path_words) {
        for (auto& t : path_word_tests(w)) pieces.push_back(std::move(t));
    }
    // With no window, no time test is written at all.
    if (q.window.kind != WindowKind::None) {
        auto start = start_bound_flag(q, clock_letter(q.clock), now);
        if (!start.empty()) pieces.push_back(std::move(start));
        // End tests are written only for the Created, Unstated and Edited clocks. The other clocks
        // keep just their start test.
        if (auto letter = end_letter(q.clock)) {
            // A date end is written only when there is no start bound, so a window with both a
            // start and an end tests only its start.
            if (q.window.end && q.window.start.kind == StartBound::Kind::None) {
                pieces.push_back(fmt::format("-not -newer{}t '{}'", *letter, date_text(*q.window.end)));
            } else if (q.window.kind == WindowKind::OlderThan) {
                const std::uint64_t n = q.window.older_than_minutes;
                pieces.push_back(n % 1440 == 0 ? fmt::format("-{}time +{}", *letter, n / 1440)
                                               : fmt::format("-{}min +{}", *letter, n));
            }
        }
    }
    if (!q.excluded.empty()) pieces.push_back(fmt::format("-not {}", join_alternatives(q.excluded)));
    // The size text is passed to -size as it stands.
    if (q.size) pieces.push_back(fmt::format("-size {}", *q.size));
    // Sorting the printed paths gives the listing a stable order from run to run.
    pieces.push_back("-print | sort");
    std::string out;
    for (const auto& p : pieces) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

}  // namespace kavri::media
