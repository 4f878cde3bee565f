// The guards that throw a model's media line away, the time bounds of a
// line, and the media stage of command preparation that ties the repairs
// together in their fixed order.
#include "media/media_repairs.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <sstream>

#include "media/media_conditions.hpp"
#include "media/media_repairs_internal.hpp"
#include "media/media_request.hpp"
#include "media/media_wording.hpp"
#include "media/media_words.hpp"
#include "words/unaided.hpp"

namespace kavri::media {

namespace {

// Words that name a kind of media or a standard folder. A name pattern containing one of these
// words, when it is not a path word of the request, makes check_listed_command reject the line.
constexpr std::array<std::string_view, 33> kind_and_folder_words{
    "pic",     "pix",      "vid",      "pics",     "vids",      "clip",       "song",      "photo",     "image",
    "video",   "movie",    "clips",    "audio",    "songs",     "music",      "photos",    "images",    "selfie",
    "videos",  "movies",   "picture",  "selfies",  "footage",   "podcast",    "desktop",   "pictures",  "podcasts",
    "audiobook", "downloads", "documents", "photograph", "audiobooks", "photographs"};

// The only find options allowed in a model's line. Any other dash-letter word after find makes
// check_name_patterns reject the line. The list includes BSD find options such as -E, -x and
// -flags.
constexpr std::array<std::string_view, 44> known_options{
    "-type",    "-name",    "-iname",   "-path",    "-ipath",   "-size",    "-mtime",   "-mmin",    "-ctime",
    "-cmin",    "-atime",   "-amin",    "-Btime",   "-Bmin",    "-newer",   "-newermt", "-newerBt", "-newerct",
    "-newerat", "-print",   "-print0",  "-maxdepth", "-mindepth", "-depth", "-o",       "-or",      "-a",
    "-and",     "-not",     "-prune",   "-empty",   "-regex",   "-iregex",  "-E",       "-s",       "-x",
    "-perm",    "-user",    "-group",   "-links",   "-inum",    "-lname",   "-ilname",  "-flags"};

// Splits on ASCII whitespace only and ignores quoting, so a quoted argument keeps its quote
// characters inside the word.
std::vector<std::string_view> white_words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
        std::size_t j = i;
        while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r' || s[j] == '\v' || s[j] == '\f')) ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool exact_relative_test(std::string_view w) {
    // The length check rejects short words such as "-m". What passes is exactly the four -Xmin and
    // the four -Xtime words for B, m, c and a.
    if (w.size() < 5 || w[0] != '-') return false;
    const char x = w[1];
    if (x != 'B' && x != 'm' && x != 'c' && x != 'a') return false;
    return w.substr(2) == "min" || w.substr(2) == "time";
}

// "-type" directly followed by "d": a listing of folders, not of media files.
bool lists_directories(std::string_view command) {
    // Works on whitespace words, so a quoted 'd' after -type does not count.
    auto words = white_words(command);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "-type" && words[i + 1] == "d") return true;
    }
    return false;
}

bool is_pattern_word(std::string_view w) { return w == "-name" || w == "-path" || w == "-iname" || w == "-ipath"; }

bool holds(const std::vector<std::string>& notes, std::string_view note) {
    return std::find(notes.begin(), notes.end(), note) != notes.end();
}

}  // namespace

// True when some -name, -path, -iname or -ipath pattern holds a word that is a stop word, a kind
// or folder word, or a camera maker, and that word is not one of the query's own path words. A
// line that cannot be split into shell words is left alone.
bool check_listed_command(std::string_view command, const MediaQuery& query) {
    auto split = shell_words::split_shell_words(command);
    if (!split) return false;
    const std::vector<ShellWord>& words = *split;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (!is_pattern_word(words[i].text)) continue;
        const std::string pattern = ascii_lower_copy(words[i + 1].text);
        // The pattern is lowered, reduced to its stem, and then cut into words.
        for (const std::string& piece : cut_request_words(name_stem(pattern))) {
            if (std::find(query.path_words.begin(), query.path_words.end(), piece) != query.path_words.end()) continue;
            if (is_stop_word(piece) || in_list(piece, kind_and_folder_words) || camera_maker(piece)) return true;
        }
    }
    return false;
}

// Runs two checks. First, any dash-letter word between find and the first pipe that is not in
// known_options rejects the line. Second, a positive name pattern rejects the line when it is not
// a plain "*.ext", has no slash, and holds a word longer than two characters.
bool check_name_patterns(std::string_view command, const MediaQuery& query) {
    auto split = shell_words::split_shell_words(command);
    if (!split) return false;
    const std::vector<ShellWord>& words = *split;
    auto find_at = std::find_if(words.begin(), words.end(), [](const ShellWord& w) { return w.text == "find"; });
    if (find_at != words.end()) {
        for (auto it = find_at + 1; it != words.end() && it->text != "|"; ++it) {
            const std::string& w = it->text;
            // A dash followed by a letter; numeric arguments such as -5 are not treated as
            // options.
            const bool option = w.size() >= 2 && w[0] == '-' &&
                                ((w[1] >= 'a' && w[1] <= 'z') || (w[1] >= 'A' && w[1] <= 'Z'));
            if (option && !in_list(w, known_options)) return true;
        }
    }
    const bool asks_more = !query.conditions.empty() || query.window.kind != WindowKind::None ||
                           query.order != MediaOrder::Unordered || !query.formats.empty() || query.size || query.place;
    // Name patterns are judged only when the query has no path words and asks for something beyond
    // kinds.
    if (!query.path_words.empty() || !asks_more) return false;
    for (const FindPrimary& p : find_primaries(words)) {
        // Negated patterns exclude files rather than select them, so they are skipped.
        if (p.negated || p.index + 1 >= words.size() || !is_pattern_word(words[p.index].text)) continue;
        const std::string pattern = ascii_lower_copy(words[p.index + 1].text);
        // A plain extension test such as "*.jpg" passes.
        if (pattern.size() > 2 && pattern.starts_with("*.") &&
            std::all_of(pattern.begin() + 2, pattern.end(), is_ascii_alnum)) {
            continue;
        }
        if (pattern.find('/') != std::string::npos) continue;
        for (const std::string& piece : cut_request_words(name_stem(pattern))) {
            if (piece.size() > 2) return true;
        }
    }
    return false;
}

bool has_time_test(std::string_view command) {
    for (std::string_view w : white_words(command)) {
        // A -newer word of six or more characters, or one of the exact relative tests, counts as a
        // time test.
        if ((w.size() >= 6 && w.starts_with("-newer")) || exact_relative_test(w)) return true;
    }
    return false;
}

// Reads the line's time tests into the tightest bounds. earliest is the maximum of the lower
// bounds and latest is the minimum of the upper bounds; each stays empty when no test sets it. A
// test preceded by ! or -not swaps sides.
TimeBounds command_time_bounds(std::string_view command, std::int64_t now) {
    std::vector<std::string_view> words = white_words(command);
    // Quotes are stripped so that quoted date arguments can be parsed.
    for (std::string_view& w : words) {
        while (!w.empty() && w.front() == '\'') w.remove_prefix(1);
        while (!w.empty() && w.back() == '\'') w.remove_suffix(1);
    }
    TimeBounds out;
    auto raise_earliest = [&](std::int64_t t) { out.earliest = out.earliest ? std::max(*out.earliest, t) : t; };
    auto lower_latest = [&](std::int64_t t) { out.latest = out.latest ? std::min(*out.latest, t) : t; };
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string_view w = words[i];
        const bool negated = i > 0 && (words[i - 1] == "!" || words[i - 1] == "-not");
        const std::string_view arg = words[i + 1];
        // A -newer…t argument must be exactly three all-digit pieces split at dashes. Signs, extra
        // pieces or non-digits make the test skipped.
        if (w.size() > 6 && w.starts_with("-newer") && w.back() == 't') {
            std::vector<std::int64_t> numbers;
            std::size_t start = 0;
            // The <= lets the loop run once more after the last dash, so the final piece is read.
            // Empty pieces are dropped.
            while (start <= arg.size()) {
                std::size_t dash = arg.find('-', start);
                if (dash == std::string_view::npos) dash = arg.size();
                const std::string_view piece = arg.substr(start, dash - start);
                std::int64_t v = 0;
                auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
                if (!piece.empty() && ec == std::errc() && p == piece.data() + piece.size() &&
                    std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    numbers.push_back(v);
                }
                start = dash + 1;
            }
            if (numbers.size() != 3 || numbers[0] < std::numeric_limits<std::int32_t>::min() ||
                numbers[0] > std::numeric_limits<std::int32_t>::max() || numbers[1] > 0xffffffffLL || numbers[2] > 0xffffffffLL) {
                continue;
            }
            const std::int64_t t = civil_to_epoch({static_cast<std::int32_t>(numbers[0]), static_cast<std::uint32_t>(numbers[1]),
                                                   static_cast<std::uint32_t>(numbers[2])});
            // A negated newer test means "not after that day", so it caps latest instead of
            // raising earliest.
            if (negated) lower_latest(t);
            else raise_earliest(t);
        } else if (exact_relative_test(w)) {
            // A relative test needs a sign, so a bare count such as -mtime 3 is ignored. -mtime -3
            // sets earliest to now minus 259200 seconds, and -mtime +3 sets latest there.
            if (arg.size() < 2 || (arg[0] != '+' && arg[0] != '-')) continue;
            const std::string_view digits = arg.substr(1);
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            std::int64_t n = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (ec != std::errc() || p != digits.data() + digits.size()) continue;
            const std::int64_t unit = w.ends_with("min") ? 60 : 86400;
            // Saturate: a count beyond the clock's range bounds nothing real.
            std::int64_t span = 0;
            if (__builtin_mul_overflow(n, unit, &span)) span = std::numeric_limits<std::int64_t>::max();
            std::int64_t t = 0;
            if (__builtin_sub_overflow(now, span, &t)) t = std::numeric_limits<std::int64_t>::min();
            const bool within = arg[0] == '-';
            // Negation flips the test, so "-not -mmin -5" sets latest rather than earliest.
            if (within != negated) raise_earliest(t);
            else lower_latest(t);
        }
    }
    return out;
}

// Applies the media stage of command preparation. Time predicates are first corrected against the
// request; with no parsed query, that is the whole result. A model's find line is replaced by the
// app's own line when the query names a format, has any condition besides the three download ones,
// or uses the Opened clock. It is also replaced when the line fails the listed check, or, under
// merivant, the name-pattern check. Otherwise the line is rebuilt for formats and repaired.
// Finally the window may be cleared, and a summary may be written.
MediaStage run_media_stage(const MediaStageInput& in) {
    const Clock& clock = in.clock ? *in.clock : system_clock();
    MediaStage out;
    // Computed from the line as it arrived, before correction. App-made lines, and lines with no
    // time test of their own, skip the overlap check below.
    const bool trusted = in.app_made || !has_time_test(in.command);
    rewrite::RepairedCommand corrected = unaided::correct_time_predicates(in.command, in.request);
    out.command = std::move(corrected.command);
    out.notes = std::move(corrected.notes);
    if (!in.query) return out;
    MediaQuery q = *in.query;
    // Content questions and folder listings return with only the time correction applied.
    if (q.asks_content || lists_directories(out.command)) return out;

    bool replace = false;
    // Only a model's find line can be replaced; app-made lines always go to the format rebuild.
    if (!in.app_made && out.command.starts_with("find ")) {
        const bool other_condition = std::any_of(q.conditions.begin(), q.conditions.end(), [](const MediaCondition& c) {
            using T = MediaCondition::Tag;
            return c.tag != T::DownloadedWith && c.tag != T::Downloaded && c.tag != T::AirDropped;
        });
        replace = q.named_format || other_condition || q.clock == MediaClock::Opened ||
                  check_listed_command(out.command, q) || (in.merivant && check_name_patterns(out.command, q));
    }
    const std::int64_t now = unix_now(clock);
    if (replace) {
        out.command = build_find_command(q, in.place_exists, clock);
        out.notes.emplace_back("media_listed");
    } else {
        // The line keeps its shape here. The rebuild's notes are appended after the correction
        // notes.
        RebuiltCommand rebuilt = build_formats_command(out.command, q, in.place_exists, now);
        out.command = std::move(rebuilt.command);
        out.notes.insert(out.notes.end(), rebuilt.notes.begin(), rebuilt.notes.end());
        // The fine repairs run only on merivant model lines, and only when the format rebuild did
        // not already produce a listed line.
        if (!in.app_made && in.merivant && !holds(out.notes, "media_listed")) {
            FlagsFixed fixed = fix_time_flags(out.command, q);
            if (fixed.changed) {
                out.command = std::move(fixed.command);
                out.notes.emplace_back("media_clock");
            }
            // The repairs are applied in this order, and each one sees the previous one's output.
            // A repair returns nothing when it has no change, and its note is added only when it
            // changes the line.
            const std::pair<std::optional<std::string> (*)(std::string_view, const MediaQuery&), std::string_view> fine[] = {
                {move_pieces_to_path, "media_pieces_on_path"},
                {add_named_formats, "media_named_formats"},
                {align_size_test, "media_request_size"}};
            for (const auto& [repair, note] : fine) {
                if (auto changed = repair(out.command, q)) {
                    out.command = std::move(*changed);
                    out.notes.emplace_back(note);
                }
            }
        }
    }

    if (q.window.kind != WindowKind::None) {
        constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
        // Returns now minus n units, or the lowest instant when n or the product overflows, so an
        // enormous count reaches back to the start of time. For example, 10 days gives now -
        // 864000.
        auto minutes_back = [&](std::uint64_t n, std::int64_t unit) {
            std::int64_t span = 0, t = 0;
            if (n > static_cast<std::uint64_t>(highest) || __builtin_mul_overflow(static_cast<std::int64_t>(n), unit, &span)) {
                return lowest;
            }
            return __builtin_sub_overflow(now, span, &t) ? lowest : t;
        };
        const StartBound& s = q.window.start;
        std::int64_t start = lowest;
        if (s.kind == StartBound::Kind::Minutes) start = minutes_back(s.count, 60);
        else if (s.kind == StartBound::Kind::Days) start = minutes_back(s.count, 86400);
        else if (s.kind == StartBound::Kind::Date) start = civil_to_epoch(s.date);
        std::int64_t end = q.window.end ? civil_to_epoch(*q.window.end) : highest;
        // An older-than window caps end at now minus its minutes, so 60 minutes gives now - 3600.
        if (q.window.kind == WindowKind::OlderThan) end = std::min(end, minutes_back(q.window.older_than_minutes, 60));
        const bool window_notes = holds(out.notes, "window_in_minutes") || holds(out.notes, "media_window") ||
                                  holds(out.notes, "media_listed") || holds(out.notes, "arrival_time") ||
                                  holds(out.notes, "media_clock");
        // The overlap check runs only for an untrusted line that carries none of these five notes.
        if (!trusted && !window_notes) {
            const TimeBounds bounds = command_time_bounds(out.command, now);
            const std::int64_t latest = bounds.latest.value_or(highest);
            const std::int64_t earliest = bounds.earliest.value_or(lowest);
            // The query's start and end must fall strictly inside the line's bounds on the right
            // sides. For example, a start of now - 86400 against a line whose latest is now -
            // 172800 fails. In that case only the query's window is cleared; the line itself is
            // kept.
            if (!(start < latest && earliest < end)) {
                q.window = MediaWindow{};
                out.window_cleared = true;
            }
        }
    }

    // Also true when there are no notes at all.
    const bool only_formats =
        std::all_of(out.notes.begin(), out.notes.end(), [](const std::string& n) { return n == "media_formats"; });
    // The request counts as a media search when the query has conditions, a window or an order, or
    // when any note other than media_formats was added.
    out.media_search = !q.conditions.empty() || q.window.kind != WindowKind::None || q.order != MediaOrder::Unordered ||
                       !only_formats;
    // The summary reads q after any window clearing, so a cleared window is not described.
    if (out.media_search || in.media_search_already) out.summary = summarize_media_results(q, std::nullopt);
    return out;
}

}  // namespace kavri::media
