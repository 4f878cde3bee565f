/*
 * Turns a media request and its words into a MediaWindow with the phrase to show. The window can
 * be a dated range, an open start, a relative span in days or minutes, or an older-than age.
 * read_date_phrase starts read, which tries its cases in a fixed order and returns the first one
 * that matches, so an earlier case shadows a later one. upper_bound is tried only at the top
 * level. It re-cuts the words after a bound keyword, and any since/after clause before it, and
 * reads them with bounds turned off, so the recursion is one level deep. Each date end is the
 * first day after its period.
 */
#include "media/date_phrases.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <fmt/format.h>

#include "common/text.hpp"
#include "media/media_request.hpp"
#include "words/rewrite.hpp"

namespace kavri::media {
namespace {

using Words = std::span<const std::string>;

// Capitalized month names for the shown phrase, indexed by month number minus one.
constexpr std::array<std::string_view, 12> month_names{"January", "February", "March",     "April",   "May",      "June",
                                                        "July",    "August",   "September", "October", "November", "December"};

// Words that, right after a four-digit number, mark it as a quantity such as a size, duration or
// resolution rather than a year, e.g. "2000 px".
constexpr std::array<std::string_view, 30> unit_words{
    "seconds", "second", "secs",   "sec",  "s",  "minutes", "minute", "mins", "min",   "hours",
    "hour",    "hrs",    "hr",     "kb",   "mb", "gb",      "k",      "m",    "g",     "px",
    "pixels",  "pixel",  "p",      "frames", "fps", "x",    "by",     "kilobytes", "megabytes", "gigabytes"};

// Words that may stand right before a year in year_word, as in "from 2019", "summer 2021" or
// "wedding 2018".
constexpr std::array<std::string_view, 59> year_context_words{
    "in",     "from",  "during", "of",    "since",  "after",  "before",  "between",  "and",   "to",
    "until",  "till",  "through", "thru", "year",   "christmas", "xmas", "taken",   "shot",  "made",
    "created", "recorded", "filmed", "back", "the", "my",    "our",     "his",      "her",   "their",
    "early",  "late",  "around", "circa", "dated",  "for",    "a",       "summer",   "winter", "spring",
    "fall",   "autumn", "or",    "thanksgiving", "halloween", "easter", "birthday", "graduation", "wedding", "vacation",
    "holiday", "holidays", "trip", "party", "eve",  "break",  "festival", "reunion", "anniversary"};

// Media nouns and month words that may also stand right before a year, as in "photos 2020" or "jan
// 2021".
constexpr std::array<std::string_view, 56> year_nouns{
    "pic", "pix", "vid", "pics", "vids", "clip", "song", "photo", "image", "video", "movie", "clips", "audio", "songs",
    "music", "photos", "images", "selfie", "videos", "movies", "picture", "selfies", "footage", "podcast", "pictures",
    "podcasts", "audiobook", "audiobooks", "photograph", "photographs", "screenshot", "screenshots", "screengrab",
    "screengrabs", "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "oct", "nov", "dec", "may", "june", "july",
    "march", "april", "august", "january", "october", "february", "november", "december"};
// "september" completes the month words after the nouns.

constexpr std::array<std::string_view, 18> period_words{
    "may",    "june",   "july",   "fall",    "xmas",     "march",    "april",    "august",   "summer",
    "winter", "spring", "autumn", "january", "october",  "february", "november", "december", "september"};

bool is_unit_word(std::string_view w) { return in_list(w, unit_words); }

// True only for exactly four ASCII digits; the 1990 to current-year check is left to year_word and
// read, and is_date_head does not make it.
bool four_digits(std::string_view w) {
    return w.size() == 4 && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Maps a full or three-letter lowercase month name to 1 to 12; both lists must stay in month order
// because the index gives the number, and "may" appears in both.
std::optional<std::uint32_t> month_of(std::string_view w) {
    static constexpr std::array<std::string_view, 12> full{"january", "february", "march",     "april",   "may",      "june",
                                                           "july",    "august",   "september", "october", "november", "december"};
    static constexpr std::array<std::string_view, 12> abbr{"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t i = 0; i < 12; ++i) {
        if (w == full[i] || w == abbr[i]) return static_cast<std::uint32_t>(i + 1);
    }
    return std::nullopt;
}

// Start month of a season; winter starts in December, so its period crosses into the next year.
std::optional<std::uint32_t> season_start(std::string_view w) {
    if (w == "spring") return 3;
    if (w == "summer") return 6;
    if (w == "fall" || w == "autumn") return 9;
    if (w == "winter") return 12;
    return std::nullopt;
}

// The first day after a season that starts in `start_month` of `year`.
CivilDate season_end(std::int32_t year, std::uint32_t start_month) {
    // Winter 2023 (start 12) ends on 2024-03-01; summer 2023 (start 6) ends on 2023-09-01.
    if (start_month == 12) return {year + 1, 3, 1};
    return {year, start_month + 3, 1};
}

// Exclusive end of a month, its next first day: December 2023 ends on 2024-01-01.
CivilDate month_end(std::int32_t year, std::uint32_t month) {
    if (month == 12) return {year + 1, 1, 1};
    return {year, month + 1, 1};
}

// Compares by day number, so ends built by month_end or season_end compare correctly across year
// changes.
bool before_or_on(CivilDate a, CivilDate b) { return days_from_civil(a) <= days_from_civil(b); }

// Joins the words from index from up to but not including to, clamped to the word count, with
// single spaces; empty when from reaches either limit.
std::string join_words(Words words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

// Wraps a start, an optional exclusive end and the phrase into a Bounded window.
MediaWindow bounded(StartBound start, std::optional<CivilDate> end, std::string phrase) {
    MediaWindow w;
    w.kind = WindowKind::Bounded;
    w.start = start;
    w.end = end;
    w.phrase = std::move(phrase);
    return w;
}

// A start bound on a calendar day, with a zero count.
StartBound from_date(CivilDate d) { return {StartBound::Kind::Date, 0, d}; }

// Arguments of one read call: the raw request for substring checks, its cut words, the Unix time
// taken as now, and whether bound keywords are looked for.
struct Reading {
    std::string_view request;
    Words words;
    std::int64_t now;
    bool upper_bounds;  // nested readings of a bound's own words do not look for further bounds
};

// Declared ahead because upper_bound and read call each other.
MediaWindow read(const Reading& r);

// Minutes in an age unit. All trailing 's' are dropped first, so "hrs", "days" and "mins" match. A
// month counts as 31 days (44640) and a year as 365 days (525600).
std::optional<std::uint64_t> age_unit_minutes(std::string unit) {
    while (!unit.empty() && unit.back() == 's') unit.pop_back();
    if (unit == "hr" || unit == "hour") return 60;
    if (unit == "min" || unit == "minute") return 1;
    if (unit == "day") return 1440;
    if (unit == "wk" || unit == "week") return 10080;
    if (unit == "mo" || unit == "month") return 44640;
    if (unit == "yr" || unit == "year") return 525600;
    return std::nullopt;
}

// Finds the first bound keyword (till, until, before, prior to, older than, earlier than) that
// leads to a readable date and turns it into a window; returns nothing when none does.
std::optional<MediaWindow> upper_bound(const Reading& r) {
    const Words words = r.words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        std::size_t begin = 0;
        bool older_than = false;
        if (w == "till" || w == "until" || w == "before") {
            begin = i + 1;
        } else if (w == "prior" && i + 1 < words.size() && words[i + 1] == "to") {
            begin = i + 2;
        } else if ((w == "older" || w == "earlier") && i + 1 < words.size() && words[i + 1] == "than") {
            begin = i + 2;
            older_than = w == "older";
        } else {
            continue;
        }
        // Only "older than" takes an age, and it needs two words after "than". An amount of 3 days
        // gives 3 × 1440 = 4320 minutes. "older than last week" gives one week with the phrase
        // "older than a week". Anything else falls through to the date reading.
        if (older_than && begin + 1 < words.size()) {
            const std::string& amount_word = words[begin];
            auto number = whole_number(amount_word);
            if (amount_word == "last" || number) {
                if (auto unit = age_unit_minutes(words[begin + 1])) {
                    // "older than 0 days" still means at least a day: an age of zero
                    // would be a test every file passes.
                    const std::uint64_t amount = amount_word == "last" || *number < 2 ? 1 : *number;
                    MediaWindow out;
                    out.kind = WindowKind::OlderThan;
                    out.older_than_minutes = amount * *unit;
                    out.phrase = fmt::format("older than {} {}", amount_word == "last" ? "a" : amount_word, words[begin + 1]);
                    return out;
                }
            }
        }
        // Leading "the", "our" and "my" are skipped only to find the head word; the bound text
        // still starts at begin and keeps them.
        std::size_t j = begin;
        while (j < words.size() && (words[j] == "the" || words[j] == "our" || words[j] == "my")) ++j;
        if (j >= words.size() || !is_date_head(words[j])) continue;
        // "day before", "week before" and similar name a span around a date rather than a cutoff,
        // so that keyword is passed over.
        if (i > 0 && in_list(words[i - 1], {"day", "week", "night", "weekend", "morning"})) continue;
        const std::string bound_text = join_words(words, begin, words.size());
        const auto bound_words = cut_request_words(bound_text);
        // Reads the bound on its own words with bounds off, so "before march 2023" reads "march
        // 2023" and cannot recurse further.
        const MediaWindow bound = read({bound_text, bound_words, r.now, false});
        // A bound that reads as no start is skipped, and the scan goes on to a later keyword.
        if (bound.start.kind == StartBound::Kind::None) continue;

        std::optional<CivilDate> lower;
        std::string lower_phrase;
        // Only the first since or after before the keyword is used. Its clause runs up to the
        // keyword, minus a trailing "and", as in "since 2020 and before 2023".
        for (std::size_t k = 0; k < i; ++k) {
            if (words[k] != "since" && words[k] != "after") continue;
            std::size_t stop = i;
            if (stop > k + 1 && words[stop - 1] == "and") --stop;
            const std::string lower_text = join_words(words, k + 1, stop);
            if (!lower_text.empty()) {
                const auto lower_words = cut_request_words(lower_text);
                const MediaWindow lw = read({lower_text, lower_words, r.now, false});
                // An after clause starts on the period's exclusive end, so "after march 2022"
                // starts on 2022-04-01. Otherwise the clause's start date is used.
                if (words[k] == "after" && lw.end) {
                    lower = lw.end;
                    lower_phrase = fmt::format("after {}", lower_text);
                } else if (lw.start.kind == StartBound::Kind::Date) {
                    lower = lw.start.date;
                    lower_phrase = fmt::format("since {}", lower_text);
                }
            }
            // Stops at the first since or after, whether or not its clause gave a date.
            break;
        }
        // "before march 2023" ends on 2023-03-01, with a default start unless a clause gave a
        // lower end.
        if (bound.start.kind == StartBound::Kind::Date) {
            std::string phrase = lower ? fmt::format("{} and before {}", lower_phrase, bound_text)
                                       : fmt::format("before {}", bound_text);
            return bounded(lower ? from_date(*lower) : StartBound{}, bound.start.date, std::move(phrase));
        }
        // A bound read as a relative span becomes an age. A start counted in days is taken at 1440
        // minutes a day, so 3 days give 4320; any other count is used as minutes.
        MediaWindow out;
        out.kind = WindowKind::OlderThan;
        out.older_than_minutes =
            bound.start.kind == StartBound::Kind::Days ? bound.start.count * 1440 : bound.start.count;
        out.phrase = fmt::format("before {}", bound_text);
        return out;
    }
    return std::nullopt;
}

// Tries each numbered case in order and returns at the first match, so a year range beats a month
// in the same request. Returns a default-built window when nothing matches.
MediaWindow read(const Reading& r) {
    const Words words = r.words;
    // Every calendar choice below uses the local day of now.
    const CivilDate today = local_today(r.now);
    // The lowercased full request serves phrases matched as substrings rather than word by word.
    const std::string lower = text::lower_full(r.request);
    const CivilDate yesterday = previous_day(today);
    const CivilDate day_before = previous_day(yesterday);
    auto has_word = [&](std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); };

    // 1. The day before yesterday.
    if (lower.find("day before yesterday") != std::string::npos) {
        // This runs before upper bounds so the "before" inside the phrase is not taken as a
        // cutoff. With since or after in front, optionally followed by "the", the window stays
        // open. Otherwise it is that single day: today 2024-03-10 gives 2024-03-08 up to
        // 2024-03-09.
        bool open = false;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] != "since" && words[i] != "after") continue;
            std::size_t j = i + 1;
            if (j < words.size() && words[j] == "the") ++j;
            if (j + 2 < words.size() && words[j] == "day" && words[j + 1] == "before" && words[j + 2] == "yesterday") open = true;
        }
        if (open) return bounded(from_date(day_before), std::nullopt, "since the day before yesterday");
        return bounded(from_date(day_before), yesterday, "the day before yesterday");
    }

    // 2. Upper bounds.
    if (r.upper_bounds) {
        // Only the top-level call looks for bounds; nested reads of a bound's own words skip this
        // step.
        if (auto w = upper_bound(r)) return *w;
    }

    // 3. Since and after.
    bool since_flag = false, after_flag = false;
    // A since or after counts only when is_date_anchor accepts it. The flags change how a later
    // calendar period, last year or yesterday becomes a window.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "since" && is_date_anchor(words, i)) since_flag = true;
        if (words[i] == "after" && is_date_anchor(words, i)) after_flag = true;
    }

    // 4. Years.
    std::vector<std::int32_t> years;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Collects every word that year_word accepts; the same year may appear twice.
        if (auto y = year_word(words, i, today)) years.push_back(*y);
    }
    // Two or more years give a range from the earliest to the latest inclusive. "from 2019 to
    // 2021" gives 2019-01-01 up to 2022-01-01, and since/after are ignored.
    if (years.size() >= 2) {
        auto [lo, hi] = std::minmax_element(years.begin(), years.end());
        return bounded(from_date({*lo, 1, 1}), CivilDate{*hi + 1, 1, 1}, fmt::format("from {} to {}", *lo, *hi));
    }
    std::optional<std::int32_t> known_year;
    if (years.size() == 1) {
        known_year = years[0];
    } else if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return in_list(w, period_words) || w == "christmas"; })) {
        // With no year in context but a month, season or Christmas word present, the first
        // four-digit word in range is taken without a context word, as in "march beach 2021". It
        // still may not be followed by a unit or file extension. It may not follow a file-name
        // prefix such as img or dsc, or a word such as than, over or named.
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (!four_digits(words[i])) continue;
            const int y = std::stoi(words[i]);
            if (y < 1990 || y > today.year) continue;
            if (i + 1 < words.size() && (is_unit_word(words[i + 1]) || kind_of_extension(words[i + 1]))) continue;
            if (i > 0 && in_list(words[i - 1], {"img", "dsc", "pxl", "mvi", "vid", "dscn", "dscf", "than", "over", "named", "under", "called"})) continue;
            known_year = y;
            break;
        }
    }

    // 5-8. A calendar period.
    std::optional<CivilDate> period_start, period_end;
    std::string period_phrase;
    // Months come first: the first month word ends this loop, and seasons and Christmas are read
    // only when no month was found.
    for (std::size_t i = 0; i < words.size() && !period_start; ++i) {
        auto month = month_of(words[i]);
        if (!month) continue;
        const std::string_view prev = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
        // "may" counts as the month only with a known year or a leading word such as "in", "last"
        // or "during".
        if (words[i] == "may" && !known_year && !in_list(prev, {"in", "from", "last", "this", "since", "after", "during"})) continue;
        std::int32_t year;
        if (known_year) {
            year = *known_year;
        } else if (prev == "last") {
            // "last march" is the latest March that has fully ended. With today 2024-03-10, March
            // 2024 ends on 2024-04-01, later than today, so 2023 is used.
            year = latest_ended_month_year(today, *month).value_or(today.year - 1);
        } else if (prev == "this") {
            year = today.year;
        } else {
            // A bare month means its latest start: with today 2024-03-10, "march" is March 2024
            // and "june" is June 2023.
            year = *month <= today.month ? today.year : today.year - 1;
        }
        period_start = CivilDate{year, *month, 1};
        period_end = month_end(year, *month);
        period_phrase = fmt::format("{} {}", month_names[*month - 1], year);
    }
    for (std::size_t i = 0; i < words.size() && !period_start; ++i) {
        auto start = season_start(words[i]);
        if (!start) continue;
        const std::string_view prev = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
        std::int32_t year;
        if (known_year) {
            year = *known_year;
        } else if (prev == "last") {
            // Same rule as "last" with a month; for winter it can reach two years back.
            year = latest_ended_season_year(today, *start).value_or(today.year - 1);
        } else if (prev == "this") {
            // "this winter" outside December means the winter that began the December before; in
            // February 2024 it runs from 2023-12-01 up to 2024-03-01.
            year = (*start == 12 && today.month != 12) ? today.year - 1 : today.year;
        } else {
            year = *start <= today.month ? today.year : today.year - 1;
        }
        period_start = CivilDate{year, *start, 1};
        period_end = season_end(year, *start);
        // Season phrases keep the word as typed, so "fall" and "autumn" read back differently.
        period_phrase = fmt::format("{} {}", words[i], year);
    }
    if (!period_start && (has_word("christmas") || has_word("xmas"))) {
        std::int32_t year;
        if (known_year) {
            year = *known_year;
        } else if (says_last_christmas(words)) {
            year = today.year - 1;
        } else {
            // Without a year, the current Christmas is used from December 20 on, otherwise the
            // previous year's.
            year = (today.month == 12 && today.day >= 20) ? today.year : today.year - 1;
        }
        // Christmas runs from December 20 up to New Year's Day.
        period_start = CivilDate{year, 12, 20};
        period_end = CivilDate{year + 1, 1, 1};
        period_phrase = fmt::format("Christmas {}", year);
    }
    // A year with no month, season or Christmas word is the whole year.
    if (!period_start && known_year) {
        period_start = CivilDate{*known_year, 1, 1};
        period_end = CivilDate{*known_year + 1, 1, 1};
        period_phrase = fmt::format("{}", *known_year);
    }
    // 9. Ending a period.
    if (period_start) {
        // Since wins over after when both appear. Since opens at the period's start. After opens
        // at its exclusive end, so "after june 2023" starts 2023-07-01.
        if (since_flag) return bounded(from_date(*period_start), std::nullopt, fmt::format("since {}", period_phrase));
        if (after_flag) return bounded(from_date(*period_end), std::nullopt, fmt::format("after {}", period_phrase));
        // Only the Christmas phrase begins with "Christmas"; months use month_names and seasons
        // stay lowercase.
        const bool christmas = period_phrase.starts_with("Christmas");
        return bounded(from_date(*period_start), period_end,
                       fmt::format("{} {}", christmas ? "around" : "in", period_phrase));
    }

    // 10. Twelve months.
    for (std::string_view p : {"past year", "the last year", "this past year", "last 12 months", "past 12 months",
                               "last twelve months", "past twelve months"}) {
        // Matched as substrings of the whole request, so "in the last year" means 365 days while
        // plain "last year" reaches the calendar-year case further down.
        if (lower.find(p) != std::string::npos) {
            return bounded({StartBound::Kind::Days, 365, {}}, std::nullopt, "in the last 12 months");
        }
    }
    // 11. Several years or months.
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
        if (words[i] != "last" && words[i] != "past") continue;
        auto n = whole_number(words[i + 1]);
        if (!n) continue;
        // A count of zero or one is read as one. Months count as 31 days, so an amount of 6 months
        // gives 186 days.
        const std::uint64_t count = *n < 2 ? 1 : *n;
        const std::string& unit = words[i + 2];
        if (unit == "year" || unit == "years") {
            return bounded({StartBound::Kind::Days, 365 * count, {}}, std::nullopt, fmt::format("in the last {} years", count));
        }
        if (unit == "month" || unit == "months") {
            return bounded({StartBound::Kind::Days, 31 * count, {}}, std::nullopt, fmt::format("in the last {} months", count));
        }
    }
    // 12. Last year.
    if (lower.find("last year") != std::string::npos) {
        // "last year" is the previous calendar year; with since it stays open from January 1.
        const std::int32_t year = today.year - 1;
        if (since_flag) return bounded(from_date({year, 1, 1}), std::nullopt, fmt::format("since {}", year));
        return bounded(from_date({year, 1, 1}), CivilDate{year + 1, 1, 1}, fmt::format("in {}", year));
    }
    // 13. This year, this month.
    if (lower.find("this year") != std::string::npos) {
        // This year and this month have no end date; they start on January 1 and on the first of
        // the month.
        return bounded(from_date({today.year, 1, 1}), std::nullopt, "this year");
    }
    if (lower.find("this month") != std::string::npos) {
        return bounded(from_date({today.year, today.month, 1}), std::nullopt, "this month");
    }
    // 14. Yesterday.
    if (has_word("yesterday")) {
        // "since yesterday" and "after yesterday" both open at yesterday; plain yesterday is the
        // single day up to today.
        if (since_flag || after_flag) return bounded(from_date(yesterday), std::nullopt, "since yesterday");
        return bounded(from_date(yesterday), today, "yesterday");
    }
    // 15. Today by its parts.
    if (has_word("tonight") || mentions_part_of_today(words)) {
        // Tonight or "this morning/afternoon/evening" opens at today with no end.
        return bounded(from_date(today), std::nullopt, "today");
    }
    // 16. Relative spans.
    if (auto span = rewrite::time_window_from_request(r.request)) {
        // The span's amount is used as given: in minutes, or in days for any other unit.
        const std::uint64_t n = span->amount;
        if (span->unit == rewrite::TimeUnit::Minutes) {
            // Whole hours of two or more are shown as hours. 180 gives "in the last 3 hours", 90
            // stays "in the last 90 minutes", and 60 gives "in the last hour".
            std::string phrase = (n >= 120 && n % 60 == 0) ? fmt::format("in the last {} hours", n / 60)
                                 : n == 60                 ? std::string("in the last hour")
                                                           : fmt::format("in the last {} minutes", n);
            return bounded({StartBound::Kind::Minutes, n, {}}, std::nullopt, std::move(phrase));
        }
        // A one-day span is shown as the last 24 hours.
        return bounded({StartBound::Kind::Days, n, {}}, std::nullopt,
                       n == 1 ? std::string("in the last 24 hours") : fmt::format("in the last {} days", n));
    }
    if (has_word("recent") || has_word("recently") || has_word("lately")) {
        // "recent", "recently" and "lately" mean the last 7 days.
        return bounded({StartBound::Kind::Days, 7, {}}, std::nullopt, "in the last 7 days");
    }
    return {};
}

}  // namespace

// Counts days by moving the year start to March 1, so the leap day falls last, then adds whole
// 400-year eras of 146097 days. For 2000-03-01: y 2000, era 5, yoe 0, doy 0, so 5 × 146097 −
// 719468 = 11017.
std::int64_t days_from_civil(CivilDate d) {
    // Howard Hinnant's days-from-civil.
    const std::int64_t y = static_cast<std::int64_t>(d.year) - (d.month <= 2 ? 1 : 0);
    // Rounds the era down for negative years so yoe stays in 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t m = d.month;
    // Day of the March-based year: (153 × months since March + 2) / 5 gives the days before that
    // month, so June (3 after March) gives 92.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the unshifted count for 1970-01-01, so subtracting it makes that day 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil: 11017 goes back to 2000-03-01 through era 5, doe 0, yoe 0 and mp 0.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    // Floor division for negative day counts keeps doe in 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Removes the era's leap days before dividing by 365, which gives the year within the era.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March; values 10 and 11 are January and February of the next calendar
    // year, hence the year bump below.
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int32_t>(y + (m <= 2 ? 1 : 0)), static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d)};
}

CivilDate local_today(std::int64_t now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    // Prefers the local calendar day from localtime_r.
    if (localtime_r(&t, &tm) != nullptr) {
        return {tm.tm_year + 1900, static_cast<std::uint32_t>(tm.tm_mon + 1), static_cast<std::uint32_t>(tm.tm_mday)};
    }
    // The fallback rounds the day down for negative times, so now = -1 gives day -1, which is
    // 1969-12-31.
    return civil_from_days(now >= 0 ? now / 86400 : -((-now + 86399) / 86400));
}

// Goes through day numbers, so 2024-03-01 gives 2024-02-29.
CivilDate previous_day(CivilDate d) { return civil_from_days(days_from_civil(d) - 1); }

// Words that can start a date expression after a keyword such as since, before or until; any
// four-digit word counts, without a range check.
bool is_date_head(std::string_view w) {
    if (four_digits(w)) return true;
    return in_list(w, {"may", "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "oct", "nov", "dec", "june", "july",
                       "fall", "xmas", "last", "this", "past", "march", "april", "today", "august", "summer", "winter",
                       "spring", "autumn", "january", "october", "february", "november", "december", "september",
                       "christmas", "yesterday"});
}

// A since or after at index counts when the next word starts a date and the word before does not
// name a span, so "the day after christmas" is not an open period.
bool is_date_anchor(std::span<const std::string> words, std::size_t index) {
    if (index + 1 >= words.size() || !is_date_head(words[index + 1])) return false;
    if (index == 0) return true;
    return !in_list(words[index - 1], {"day", "days", "week", "night", "morning", "evening", "weekend", "afternoon"});
}

// True when "this" is directly followed by morning, afternoon or evening.
bool mentions_part_of_today(std::span<const std::string> words) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "this" && in_list(words[i + 1], {"morning", "afternoon", "evening"})) return true;
    }
    return false;
}

// Latest year, from this year back two, whose month ended on or before today by its exclusive end.
std::optional<std::int32_t> latest_ended_month_year(CivilDate today, std::uint32_t month) {
    for (std::int32_t y = today.year; y >= today.year - 2; --y) {
        if (before_or_on(month_end(y, month), today)) return y;
    }
    return std::nullopt;
}

// On 2024-02-10 the winters ending 2025-03-01 and 2024-03-01 have not ended, so 2022 is returned.
std::optional<std::int32_t> latest_ended_season_year(CivilDate today, std::uint32_t start_month) {
    for (std::int32_t y = today.year; y >= today.year - 2; --y) {
        if (before_or_on(season_end(y, start_month), today)) return y;
    }
    return std::nullopt;
}

// True when "last" directly precedes christmas or xmas.
bool says_last_christmas(std::span<const std::string> words) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "last" && (words[i + 1] == "christmas" || words[i + 1] == "xmas")) return true;
    }
    return false;
}

// A four-digit word is a year when three things hold. It lies between 1990 and today's year. It is
// not followed by a unit or a word kind_of_extension accepts. It comes first, or follows a context
// word, a year noun, "september" or another four-digit word, so both words of "2019 2020" count.
std::optional<std::int32_t> year_word(std::span<const std::string> words, std::size_t index, CivilDate today) {
    if (index >= words.size() || !four_digits(words[index])) return std::nullopt;
    const int y = std::stoi(words[index]);
    if (y < 1990 || y > today.year) return std::nullopt;
    if (index + 1 < words.size() && (is_unit_word(words[index + 1]) || kind_of_extension(words[index + 1]))) {
        return std::nullopt;
    }
    if (index == 0) return y;
    const std::string& prev = words[index - 1];
    if (in_list(prev, year_context_words) || in_list(prev, year_nouns) || prev == "september" || four_digits(prev)) return y;
    return std::nullopt;
}

// Top-level read, with upper bounds looked for.
MediaWindow read_date_phrase(std::string_view request, std::span<const std::string> words, std::int64_t now) {
    return read({request, words, now, true});
}

}  // namespace kavri::media
