/*
 * Fills the order, filter conditions, folder and size of a MediaQuery from a request's words.
 * read_conditions runs the readers in a fixed sequence, starting with the order. The order reads
 * q.window, so a window already set makes it newest first. Duration bounds are read only when
 * q.kinds holds videos or audio. Then come orientation, panorama and minimum width; camera makers
 * unless AirDrop is mentioned; download origin only for arrival requests; then the folder and the
 * size.
 */
#include "media/media_conditions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "common/text.hpp"
#include "media/media_request.hpp"

namespace kavri::media {
namespace {

using Words = std::span<const std::string>;
using Tag = MediaCondition::Tag;

// Comparatives before a duration; this list gives a minimum and the next a maximum, with "least"
// and "most" serving "at least" and "at most".
constexpr std::array<std::string_view, 5> longer_words{"longer", "over", "more", "least", "above"};
constexpr std::array<std::string_view, 5> shorter_words{"shorter", "under", "less", "below", "most"};
// Browser names read by read_download_origin and is_browser.
constexpr std::array<std::string_view, 8> browsers{"chrome", "safari", "firefox", "edge", "brave", "arc", "opera", "vivaldi"};

// One spelling of a camera and the maker key it adds; several words share a key, such as fuji and
// fujifilm.
struct Camera {
    std::string_view word;
    std::string_view key;
};
constexpr std::array<Camera, 27> cameras{{
    {"iphone", "iphone"},   {"iphones", "iphone"}, {"ipad", "ipad"},         {"phone", "phone"},
    {"phones", "phone"},    {"cellphone", "phone"}, {"smartphone", "phone"}, {"android", "android"},
    {"canon", "canon"},     {"nikon", "nikon"},     {"sony", "sony"},         {"fujifilm", "fujifilm"},
    {"fuji", "fujifilm"},   {"panasonic", "panasonic"}, {"lumix", "panasonic"}, {"olympus", "olympus"},
    {"leica", "leica"},     {"gopro", "gopro"},     {"dji", "dji"},           {"drone", "dji"},
    {"samsung", "samsung"}, {"galaxy", "samsung"},  {"pixel", "pixel"},       {"hasselblad", "hasselblad"},
    {"ricoh", "ricoh"},     {"pentax", "pentax"},   {"insta360", "insta360"},
}};

// A place word and the folder name stored in q.place.
struct Place {
    std::string_view word;
    std::string_view folder;
};
constexpr std::array<Place, 6> places{{{"desktop", "Desktop"},
                                       {"downloads", "Downloads"},
                                       {"documents", "Documents"},
                                       {"pictures", "Pictures"},
                                       {"movies", "Movies"},
                                       {"music", "Music"}}};

bool has_word(Words words, std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); }
bool any_in(Words words, std::initializer_list<std::string_view> list) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return in_list(w, list); });
}

// Words after "last" that make it a time span ("last week", "last march") rather than an order
// ("last photo").
bool is_time_word_after_last(std::string_view w) {
    if (whole_number(w)) return true;
    return in_list(w, {"hr", "min", "hrs", "day", "sec", "may", "mins", "hour", "days", "week", "year", "secs", "fall",
                       "june", "july", "xmas", "hours", "weeks", "month", "years", "march", "april", "night", "minute",
                       "months", "second", "summer", "winter", "spring", "autumn", "august", "minutes", "seconds",
                       "january", "october", "weekend", "september", "christmas", "february", "november", "december"});
}

// Picks one order by fixed priority: longest, shortest, size words, older words, newer words, an
// ordering "last", "most recent", and finally any date window, which sorts newest first.
MediaOrder read_order(Words words, std::string_view request, const MediaQuery& q) {
    // "last" is an order when it ends the request or precedes a word that is not a time word, as
    // in "last screenshot".
    bool last_is_order = !words.empty() && words.back() == "last";
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "last" && !is_time_word_after_last(words[i + 1])) last_is_order = true;
    }
    // With "than" anywhere, size words belong to a filter such as "larger than 5 mb" and set no
    // order.
    const bool than = has_word(words, "than");
    if (has_word(words, "longest")) return MediaOrder::LongestFirst;
    if (has_word(words, "shortest")) return MediaOrder::ShortestFirst;
    if (!than && any_in(words, {"big", "huge", "large", "bigger", "larger", "biggest", "largest", "heaviest"})) {
        return MediaOrder::LargestFirst;
    }
    if (!than && any_in(words, {"tiny", "small", "tiniest", "smaller", "smallest"})) return MediaOrder::SmallestFirst;
    // Older words are checked before newer ones, so a request with both sorts oldest first.
    if (any_in(words, {"older", "oldest", "earliest"})) return MediaOrder::OldestFirst;
    if (any_in(words, {"new", "just", "newer", "latest", "newest"})) return MediaOrder::NewestFirst;
    if (last_is_order) return MediaOrder::NewestFirst;
    if (text::ascii_lower(request).find("most recent") != std::string::npos) return MediaOrder::NewestFirst;
    if (q.window.kind != WindowKind::None) return MediaOrder::NewestFirst;
    return MediaOrder::Unordered;
}

// True when adjective directly precedes a clip noun, as in "long videos".
bool clip_noun_after(Words words, std::string_view adjective) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == adjective &&
            in_list(words[i + 1], {"vid", "vids", "clip", "ones", "video", "movie", "clips", "videos", "movies", "footage"})) {
            return true;
        }
    }
    return false;
}

// Seconds per duration unit. "m" means minutes here, and the sec, min and hour prefixes also match
// plurals such as "minutes" or "secs".
std::optional<double> unit_factor(std::string_view unit) {
    if (unit == "h") return 3600;
    if (unit == "m") return 60;
    if (unit == "s") return 1;
    if (unit == "hr") return 3600;
    if (unit.size() >= 3 && unit.starts_with("sec")) return 1;
    if (unit.size() >= 3 && unit.starts_with("min")) return 60;
    if (unit == "hrs") return 3600;
    if (unit.size() >= 4 && unit.starts_with("hour")) return 3600;
    return std::nullopt;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Adds a CameraMaker condition for each maker word, in word order. "galaxy" and "pixel" need
// context: a model number after ("pixel 7", "galaxy s23"), a model word, google or samsung before,
// or "my" before and a media noun after.
void read_cameras(Words words, MediaQuery& q) {
    static constexpr std::array<std::string_view, 22> media_nouns_after_my{
        "pic",    "pix",    "vid",    "pics",    "vids",    "clip",     "photo",      "image",
        "video",  "movie",  "clips",  "photos",  "images",  "selfie",   "videos",     "movies",
        "picture", "selfies", "footage", "pictures", "photograph", "photographs"};
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto key = camera_maker(words[i]);
        if (!key) continue;
        const std::string_view next = i + 1 < words.size() ? std::string_view(words[i + 1]) : std::string_view();
        const std::string_view prev = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
        bool context = false;
        if (!next.empty() && is_digit(next.front())) context = true;
        // "s" plus digits covers model names such as s23; a lone "s" does not count.
        if (next.size() > 1 && next.front() == 's' && std::all_of(next.begin() + 1, next.end(), is_digit)) context = true;
        if (in_list(next, {"pro", "phone", "phones", "camera", "ultra"})) context = true;
        if (prev == "google" || prev == "samsung") context = true;
        if (prev == "my" && in_list(next, media_nouns_after_my)) context = true;
        if ((words[i] == "galaxy" || words[i] == "pixel") && !context) continue;
        add_condition(q.conditions, MediaCondition::named(Tag::CameraMaker, *key));
    }
}

// The first browser, in table order, that follows a preposition such as "in" or "from" gives
// DownloadedWith and ends the reader, so no AirDropped or Downloaded condition is added then.
void read_download_origin(Words words, bool airdrop, MediaQuery& q) {
    for (auto browser : browsers) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i] == browser && in_list(words[i - 1], {"in", "on", "via", "from", "with", "using", "through"})) {
                add_condition(q.conditions, MediaCondition::named(Tag::DownloadedWith, browser));
                return;
            }
        }
    }
    // Without a browser, AirDrop wins over the download words.
    if (airdrop) {
        add_condition(q.conditions, MediaCondition::plain(Tag::AirDropped));
    } else if (any_in(words, {"downloading", "downloaded", "download", "received"})) {
        add_condition(q.conditions, MediaCondition::plain(Tag::Downloaded));
    }
}

// Sets q.place from the first place word, in table order, used as a location. It counts when
// followed by folder(s), when after a place preposition, or when after the/my that follows one, as
// in "in my downloads". A one-word request never sets a place.
void read_place(Words words, MediaQuery& q) {
    if (words.size() < 2) return;
    for (const auto& place : places) {
        for (std::size_t k = 0; k < words.size(); ++k) {
            if (words[k] != place.word) continue;
            const bool counts = (k + 1 < words.size() && (words[k + 1] == "folder" || words[k + 1] == "folders")) ||
                                (k >= 1 && is_place_preposition(words[k - 1])) ||
                                (k >= 2 && (words[k - 1] == "the" || words[k - 1] == "my") && is_place_preposition(words[k - 2]));
            if (counts) {
                q.place = place.folder;
                return;
            }
        }
    }
}

// Builds a size filter from the words after the comparative at i. An optional "than" comes next,
// then a number with its unit fused ("500mb") or given as the next word ("5 gb"). "larger than
// 2gb" with sign '+' gives "+2G". Other units and numbers too large for 64 bits give nothing.
std::optional<std::string> size_from(Words words, std::size_t i, char sign) {
    std::size_t n = i + 1;
    if (n < words.size() && words[n] == "than") ++n;
    if (n >= words.size()) return std::nullopt;
    const std::string& number_word = words[n];
    // Trailing letters are split off as the unit.
    std::size_t letters = number_word.size();
    while (letters > 0 && is_ascii_letter(number_word[letters - 1])) --letters;
    std::string unit = number_word.substr(letters);
    std::string_view digits = std::string_view(number_word).substr(0, letters);
    // A leading '+' is allowed and dropped.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    if (unit.empty()) {
        if (n + 1 >= words.size()) return std::nullopt;
        unit = words[n + 1];
    }
    unit = text::ascii_lower(unit);
    // Units map to G, M or a lowercase k; any other unit rejects the size.
    char letter = 0;
    if (in_list(unit, {"g", "gb", "gigs", "gigabytes"})) letter = 'G';
    else if (in_list(unit, {"m", "mb", "megs", "megabytes"})) letter = 'M';
    else if (in_list(unit, {"k", "kb", "kilobytes"})) letter = 'k';
    else return std::nullopt;
    return fmt::format("{}{}{}", sign, value, letter);
}

// The larger words are tried over the whole request before the smaller ones, and only the first
// size found is kept. So "bigger than 1gb and smaller than 5gb" stores "+1G".
void read_size(Words words, MediaQuery& q) {
    static constexpr std::array<std::string_view, 7> larger{"larger", "bigger", "over", "above", "more", "greater", "least"};
    static constexpr std::array<std::string_view, 5> smaller{"smaller", "under", "below", "less", "most"};
    const std::pair<std::span<const std::string_view>, char> groups[] = {{larger, '+'}, {smaller, '-'}};
    for (const auto& [group, sign] : groups) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (!in_list(words[i], group)) continue;
            if (auto s = size_from(words, i, sign)) {
                q.size = std::move(*s);
                return;
            }
        }
    }
}

}  // namespace

// Exact-word lookup of the maker key; plurals and brand aliases map through the table.
std::optional<std::string_view> camera_maker(std::string_view word) {
    for (const auto& c : cameras) {
        if (c.word == word) return c.key;
    }
    return std::nullopt;
}

bool is_browser(std::string_view word) { return in_list(word, browsers); }

// Prepositions that mark a place word as a location in read_place.
bool is_place_preposition(std::string_view word) {
    return in_list(word, {"in", "on", "at", "from", "into", "under", "inside"});
}

// Returns the first duration in seconds after any of the comparatives, with an optional "than". A
// word whole_number reads takes its unit from the next word, so 2 with "hours" gives 7200.
// Otherwise number and unit are fused with at most one decimal point: "1.5h" gives 5400 and "90s"
// gives 90.
std::optional<double> read_duration_bound(std::span<const std::string> words, std::span<const std::string_view> comparatives) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!in_list(words[i], comparatives)) continue;
        // A comparative or "than" as the last word ends the search with nothing; other misses move
        // on to the next comparative.
        if (i + 1 >= words.size()) return std::nullopt;
        std::size_t n = i + 1;
        if (words[n] == "than") {
            if (n + 1 >= words.size()) return std::nullopt;
            ++n;
        }
        const std::string& number_word = words[n];
        double amount = 0;
        std::string unit;
        if (auto whole = whole_number(number_word)) {
            if (n + 1 >= words.size()) continue;
            amount = *whole;
            unit = words[n + 1];
        } else {
            std::size_t letters = number_word.size();
            while (letters > 0 && is_ascii_letter(number_word[letters - 1])) --letters;
            // Needs both a number part and a letter part, so a bare "5" or "min" is skipped.
            if (letters == number_word.size() || letters == 0) continue;
            unit = number_word.substr(letters);
            const std::string number = number_word.substr(0, letters);
            const bool decimal = std::all_of(number.begin(), number.end(), [](char c) { return is_digit(c) || c == '.'; }) &&
                                 std::count(number.begin(), number.end(), '.') <= 1 && number != ".";
            if (!decimal) continue;
            auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), amount);
            if (ec != std::errc() || p != number.data() + number.size()) continue;
        }
        auto factor = unit_factor(unit);
        if (!factor) continue;
        return amount * *factor;
    }
    return std::nullopt;
}

void read_conditions(std::span<const std::string> words, std::string_view request, bool arrival, MediaQuery& q) {
    q.order = read_order(words, request, q);
    // Duration bounds apply only when the kinds include videos or audio files.
    const bool timed = std::any_of(q.kinds.begin(), q.kinds.end(),
                                   [](MediaKind k) { return k == MediaKind::Videos || k == MediaKind::AudioFiles; });
    if (timed) {
        auto longer = read_duration_bound(words, longer_words);
        // "long videos" without a number means longer than 600 seconds, and "short clips" means
        // shorter than 60.
        if (!longer && clip_noun_after(words, "long")) longer = 600;
        if (longer) add_condition(q.conditions, MediaCondition::duration(Tag::LongerThan, *longer));
        auto shorter = read_duration_bound(words, shorter_words);
        if (!shorter && clip_noun_after(words, "short")) shorter = 60;
        if (shorter) add_condition(q.conditions, MediaCondition::duration(Tag::ShorterThan, *shorter));
    }
    // Portrait wins when both orientations are named.
    if (any_in(words, {"portrait", "vertical"})) {
        add_condition(q.conditions, MediaCondition::plain(Tag::Portrait));
    } else if (any_in(words, {"horizontal", "widescreen", "landscape"})) {
        add_condition(q.conditions, MediaCondition::plain(Tag::Landscape));
    }
    if (any_in(words, {"pano", "panos", "panorama", "panoramas", "panoramic"})) {
        add_condition(q.conditions, MediaCondition::plain(Tag::Panorama));
    }
    // Only the first resolution in this list order is used, as a minimum width in pixels; "4k"
    // gives 3840.
    for (auto [word, px] : {std::pair<std::string_view, std::uint32_t>{"8k", 7680}, {"4k", 3840}, {"uhd", 3840},
                            {"1080p", 1920}, {"fullhd", 1920}, {"720p", 1280}}) {
        if (has_word(words, word)) {
            add_condition(q.conditions, MediaCondition::min_width(px));
            break;
        }
    }
    const bool airdrop = any_in(words, {"airdrop", "airdrops", "airdropped", "airdropping"});
    // Camera words are not read when the request mentions AirDrop.
    if (!airdrop) read_cameras(words, q);
    // Download origin is read only for arrival requests.
    if (arrival) read_download_origin(words, airdrop, q);
    read_place(words, q);
    read_size(words, q);
}

}  // namespace kavri::media
