/*
 * Builds the one-paragraph summary of a search from a MediaQuery. It starts with a lead noun,
 * taken from a special condition or from the joined kind names. Then come the date window with a
 * verb taken from the clock, the described conditions, the order suffix and a period. Sentences
 * from the optional filter report follow, and last the note about senders. describe_condition
 * returns nullopt for conditions that add no phrase, and for Downloaded/AirDropped when a window
 * exists, because the window verb then carries that word.
 */
#include "media/media_wording.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace kavri::media {
namespace {

using Tag = MediaCondition::Tag;

// True if any condition has the tag; the condition's values are ignored.
bool holds(const MediaQuery& q, Tag tag) {
    return std::any_of(q.conditions.begin(), q.conditions.end(), [&](const MediaCondition& c) { return c.tag == tag; });
}

// Requires exactly one kind, so a query for both Photos and Videos never gets the Screenshots or
// Screen recordings lead.
bool kinds_are(const MediaQuery& q, MediaKind only) { return q.kinds.size() == 1 && q.kinds[0] == only; }

// Unstated yields "from", so a window reads as, for example, "... from last week".
std::string_view clock_verb(MediaClock c) {
    switch (c) {
        case MediaClock::Arrived: return "that arrived";
        case MediaClock::Taken: return "taken";
        case MediaClock::Created: return "created";
        case MediaClock::Edited: return "edited";
        case MediaClock::Opened: return "opened";
        case MediaClock::Unstated: return "from";
    }
    return "from";
}

// Maps known maker keys to display names; any other key only has its first ASCII letter
// capitalized.
std::string maker_name(std::string_view key) {
    if (key == "iphone") return "iPhone";
    if (key == "ipad") return "iPad";
    if (key == "gopro") return "GoPro";
    if (key == "fujifilm") return "Fujifilm";
    if (key == "dji") return "DJI drone";
    return capitalize_first(key);
}

// Returns "an" for names that start with an uppercase vowel or a lowercase i, as in "an iPhone" or
// "an iPad". Any other first character, including other lowercase vowels, gets "a".
std::string_view article_for(std::string_view name) {
    if (name.empty()) return "a";
    const char c = name.front();
    return (c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U' || c == 'i') ? "an" : "a";
}

std::string_view order_suffix(MediaOrder o) {
    switch (o) {
        case MediaOrder::NewestFirst: return ", newest first";
        case MediaOrder::OldestFirst: return ", oldest first";
        case MediaOrder::LargestFirst: return ", largest first";
        case MediaOrder::SmallestFirst: return ", smallest first";
        case MediaOrder::LongestFirst: return ", longest first";
        case MediaOrder::ShortestFirst: return ", shortest first";
        case MediaOrder::Unordered: return "";
    }
    return "";
}

}  // namespace

// Changes only an ASCII a–z first byte. Any other first byte, including the lead byte of a
// multi-byte character, is left as it is.
std::string capitalize_first(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// Rounds to whole seconds and picks the largest unit that divides evenly. NaN, zero and negative
// values become 0, which divides by 3600 and gives "0 hours". Example: 600 gives "10 minutes",
// 3600 gives "1 hour", and 90 gives "90 seconds".
std::string duration_words(double seconds) {
    std::uint64_t n = 0;
    if (!std::isnan(seconds) && seconds > 0) n = static_cast<std::uint64_t>(std::llround(seconds));
    if (n % 3600 == 0) return fmt::format("{} hour{}", n / 3600, n == 3600 ? "" : "s");
    if (n % 60 == 0) return fmt::format("{} minute{}", n / 60, n == 60 ? "" : "s");
    if (n == 1) return "1 second";
    return fmt::format("{} seconds", n);
}

std::optional<std::string> describe_condition(const MediaQuery& q, const MediaCondition& c) {
    switch (c.tag) {
        case Tag::LongerThan: return fmt::format("longer than {}", duration_words(c.seconds));
        case Tag::ShorterThan: return fmt::format("shorter than {}", duration_words(c.seconds));
        case Tag::Portrait: return "in portrait";
        case Tag::Landscape: return "in landscape";
        case Tag::Panorama: return "as wide as a panorama";
        case Tag::MinWidth:
            // Widths 3840 and 7680 get the 4K and 8K names; any other width is spelled out in
            // pixels.
            if (c.pixels == 3840) return "4K or sharper";
            if (c.pixels == 7680) return "8K";
            return fmt::format("at least {} pixels wide", c.pixels);
        case Tag::CameraMaker: {
            if (c.text == "phone") return "from a phone";
            const std::string name = maker_name(c.text);
            return fmt::format("from {} {}", article_for(name), name);
        }
        case Tag::Codec: return fmt::format("in {}", c.text);
        case Tag::DownloadedWith: return fmt::format("downloaded with {}", capitalize_first(c.text));
        // With a window, the window verb already says "downloaded" or "AirDropped", so the
        // condition does not repeat it.
        case Tag::Downloaded:
            if (q.window.kind == WindowKind::None) return "downloaded";
            return std::nullopt;
        case Tag::AirDropped:
            if (q.window.kind == WindowKind::None) return "AirDropped";
            return std::nullopt;
        // These add no phrase here; the only place they can show up is the lead noun.
        case Tag::Screenshot:
        case Tag::ScreenRecording:
        case Tag::LivePhoto: return std::nullopt;
    }
    return std::nullopt;
}

// The lead is chosen in priority order: Screenshot with only Photos, then ScreenRecording with
// only Videos, then any LivePhoto condition. Otherwise the kind display names are joined with "
// and " and only the first letter is capitalized.
std::string summarize_media_results(const MediaQuery& q, const std::optional<MediaFilterReport>& report) {
    std::string out;
    if (holds(q, Tag::Screenshot) && kinds_are(q, MediaKind::Photos)) {
        out = "Screenshots";
    } else if (kinds_are(q, MediaKind::Videos) && holds(q, Tag::ScreenRecording)) {
        out = "Screen recordings";
    } else if (holds(q, Tag::LivePhoto)) {
        out = "Live Photos";
    } else {
        std::string names;
        for (auto k : q.kinds) {
            if (!names.empty()) names += " and ";
            names += kind_display_name(k);
        }
        out = capitalize_first(names);
    }

    if (q.window.kind != WindowKind::None) {
        // A Download or AirDrop condition takes the verb over the clock, with AirDropped checked
        // first.
        const std::string_view verb = holds(q, Tag::AirDropped)   ? "AirDropped"
                                      : holds(q, Tag::Downloaded) ? "downloaded"
                                                                  : clock_verb(q.clock);
        std::string_view phrase = q.window.phrase;
        // An anchored phrase carries its own preposition. With an unstated clock it is added
        // without a verb; otherwise the verb goes first, as in "taken since March".
        const bool anchored = phrase.starts_with("since ") || phrase.starts_with("after ") ||
                              phrase.starts_with("before ") || phrase.starts_with("older ");
        if (!anchored) {
            // With no clock the verb is "from", so any leading "in " is stripped, repeatedly, to
            // avoid "from in June".
            if (q.clock == MediaClock::Unstated) {
                while (phrase.starts_with("in ")) phrase.remove_prefix(3);
            }
            // "from 2019 to 2021" already starts with the verb "from".
            if (phrase.starts_with(verb) && phrase.substr(verb.size()).starts_with(' ')) {
                out += fmt::format(" {}", phrase);
            } else {
                out += fmt::format(" {} {}", verb, phrase);
            }
        } else if (q.clock == MediaClock::Unstated) {
            out += fmt::format(" {}", phrase);
        } else {
            out += fmt::format(" {} {}", verb, phrase);
        }
    }

    // Conditions keep their query order and are joined with commas after one leading space.
    std::string conditions;
    for (const auto& c : q.conditions) {
        auto phrase = describe_condition(q, c);
        if (!phrase) continue;
        if (!conditions.empty()) conditions += ", ";
        conditions += *phrase;
    }
    if (!conditions.empty()) out += " " + conditions;
    out += order_suffix(q.order);
    out += ".";

    // Report sentences follow the period in a fixed order. Each is added only when its count or
    // flag says something was limited or left out.
    if (report) {
        if (report->over_limit) {
            out += " The search listed more files than Kavri can take in, so only part of them were checked and ordered. "
                   "Choose a smaller folder or add words.";
        }
        // Example: kept 12 and found 40 adds " Kept 12 of 40 found.".
        if (report->kept != report->found) out += fmt::format(" Kept {} of {} found.", report->kept, report->found);
        if (report->without_details != 0) {
            out += fmt::format(" Spotlight had no details for {}, so they are left out.", report->without_details);
        }
        if (report->left_out != 0) {
            out += fmt::format(" Kavri checked {} with Spotlight; {} more are left out.", report->checked, report->left_out);
        }
        // Several unrecorded properties are joined with " or " into one sentence that quotes the
        // checked count.
        if (!report->unrecorded.empty()) {
            std::string joined;
            for (const auto& u : report->unrecorded) {
                if (!joined.empty()) joined += " or ";
                joined += u;
            }
            out += fmt::format(" Spotlight records {} for none of the {} it was asked about, so that was not checked.", joined,
                               report->checked);
        }
        if (report->no_download_record) {
            out += " None of them carry a download record, so they are listed by when they arrived.";
        }
    }
    // Added with or without a report, since asks_sender depends only on the request.
    if (q.asks_sender) out += " Files do not record who sent them.";
    return out;
}

}  // namespace kavri::media
