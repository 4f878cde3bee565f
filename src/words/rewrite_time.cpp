// Time phrases: the relative window a request names, read word by word.

#include <charconv>
#include <limits>

#include "common/text.hpp"
#include "words/rewrite.hpp"
#include "words/word_split.hpp"

namespace kavri::rewrite {

namespace {

// Ceiling for window amounts; the multiplications below clamp to it instead of wrapping.
constexpr std::uint32_t kMaxAmount = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
    // Two 32-bit factors always fit in 64 bits; e.g. 700000000 weeks times 7 is 4900000000, which
    // clamps to 4294967295.
    const std::uint64_t p = static_cast<std::uint64_t>(a) * b;
    return p > kMaxAmount ? kMaxAmount : static_cast<std::uint32_t>(p);
}

bool is_minute_word(std::string_view w) {
    // Callers pass lowered words; the prefix test takes "minute", "minutes" and any word beginning
    // with "minute".
    return w.starts_with("minute") || w == "mins" || w == "min" || w == "m";
}
bool is_hour_word(std::string_view w) {
    return w.starts_with("hour") || w == "hrs" || w == "hr" || w == "h";
}
bool is_day_word(std::string_view w) { return w.starts_with("day") || w == "d"; }
bool is_week_word(std::string_view w) {
    return w.starts_with("week") || w == "wks" || w == "wk" || w == "w";
}

// Returns on the first "last" or "past", count, unit triple: "past 48 hours" gives 2 days, "last 3
// hours" gives 180 minutes, "last 2 weeks" gives 14 days. A triple whose third word is no unit is
// skipped and scanning continues.
std::optional<TimeWindow> counted_phrase(const std::vector<std::string_view>& words) {
    // The bound keeps words[i + 2] in range, and with fewer than three words the loop does not
    // run.
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
        if (words[i] != "last" && words[i] != "past") continue;
        auto count = parse_count(words[i + 1]);
        if (!count) continue;
        // A count of zero is read as one, so a window is never empty.
        const std::uint32_t n = *count == 0 ? 1 : *count;
        const std::string_view unit = words[i + 2];
        if (is_minute_word(unit)) return TimeWindow{TimeUnit::Minutes, n, false};
        if (is_hour_word(unit)) {
            if (n % 24 == 0) return TimeWindow{TimeUnit::Days, n / 24, false};
            return TimeWindow{TimeUnit::Minutes, saturating_mul(n, 60), false};
        }
        if (is_day_word(unit)) return TimeWindow{TimeUnit::Days, n, false};
        if (is_week_word(unit)) return TimeWindow{TimeUnit::Days, saturating_mul(n, 7), false};
    }
    return std::nullopt;
}

// Matches substrings of the whole lowered text, not words, so "last weekend" also counts as a
// week; the week test runs before the day and month tests.
std::optional<TimeWindow> fixed_phrase(std::string_view lower) {
    auto has = [&](std::string_view p) { return lower.find(p) != std::string_view::npos; };
    if (has("last week") || has("past week") || has("this week")) return TimeWindow{TimeUnit::Days, 7, false};
    if (has("today") || has("yesterday") || has("last day")) return TimeWindow{TimeUnit::Days, 1, false};
    if (has("last month") || has("past month")) return TimeWindow{TimeUnit::Days, 31, false};
    return std::nullopt;
}

// Reads the blanked text, so creation words inside quotes do not set the flag.
bool speaks_of_creation(std::string_view blanked) {
    for (const std::string& w : word_split::request_words(blanked)) {
        if (w == "create" || w == "created" || w == "creation" || w == "download" || w == "downloaded") return true;
    }
    return false;
}

}  // namespace

// Plain digits may carry one leading '+'; values beyond the 32-bit range fail in from_chars and
// give nullopt. Number words match exactly, from "a" up to "twelve".
std::optional<std::uint32_t> parse_count(std::string_view word) {
    std::string_view digits = word;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (word_split::all_ascii_digits(digits)) {
        std::uint32_t value = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
        return value;
    }
    static constexpr std::pair<std::string_view, std::uint32_t> kWords[] = {
        {"a", 1},   {"an", 1},    {"one", 1},   {"two", 2},   {"three", 3},   {"four", 4},   {"five", 5},
        {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10},    {"eleven", 11}, {"twelve", 12},
    };
    for (const auto& [w, n] : kWords) {
        if (word == w) return n;
    }
    return std::nullopt;
}

std::string blank_quoted_phrases(std::string_view s, std::span<const topic_number::QuotedPhrase> phrases) {
    std::string out;
    out.reserve(s.size());
    std::size_t index = 0;
    // index counts code points, matching the code-point positions that quoted_phrases reports.
    for (std::size_t i = 0; i < s.size(); ++index) {
        text::Decoded d = text::decode_at(s, i);
        bool inside = false;
        for (const auto& p : phrases) {
            if (index >= p.start && index <= p.end) {
                inside = true;
                break;
            }
        }
        // Every code point of a phrase, its quote marks included, becomes one space, so words on
        // either side stay apart.
        if (inside) out += ' ';
        else out.append(s.substr(i, d.len));
        i += d.len;
    }
    return out;
}

std::optional<TimeWindow> time_window_from_request(std::string_view request) {
    // Quoted text is blanked first so a quoted title such as "last 3 days" never sets a window.
    const std::string blanked = blank_quoted_phrases(request, topic_number::quoted_phrases(request));
    const std::string lower = text::ascii_lower(blanked);
    const std::vector<std::string_view> words = word_split::split_whitespace(lower);

    std::optional<TimeWindow> window = counted_phrase(words);
    // A counted phrase takes precedence; the fixed phrases are tried only when none is found.
    if (!window) window = fixed_phrase(lower);
    if (window) window->creation = speaks_of_creation(blanked);
    return window;
}

}  // namespace kavri::rewrite
