/*
 * Rewrites the time tests of a model's find line using only the words of the user's request. The
 * request is split once into lower-case ASCII words, and two flags come from it: arrival wording
 * with no editing wording, and any counting word or digit. Each time test followed by a
 * minus-prefixed count is then checked against those flags. Changes are gathered as ranges and
 * spliced into a copy of the command afterwards, with one note per change.
 */
#include "words/unaided.hpp"

#include <algorithm>
#include <charconv>

#include "words/app_words.hpp"
#include "words/word_split.hpp"

namespace kavri::unaided {

namespace {

bool any_in(const std::vector<std::string>& words, std::initializer_list<std::string_view> list) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
        return std::find(list.begin(), list.end(), w) != list.end();
    });
}

// "-Bmin", "-atime", …: minus, one of B a c m, then "min" or "time".
bool split_time_test(std::string_view word, char& letter, std::string& rest) {
    if (word.size() != 5 && word.size() != 6) return false;
    if (word[0] != '-' || std::string_view("Bacm").find(word[1]) == std::string_view::npos) return false;
    const std::string_view tail = word.substr(2);
    if (tail != "min" && tail != "time") return false;
    letter = word[1];
    rest = tail;
    return true;
}

// Accepts only a minus followed by digits, such as "-7". "+7", "7" and "-7d" give no value, so
// their tests are left alone, and from_chars fails on a count too large for 64 bits.
std::optional<std::uint64_t> time_value(std::string_view word) {
    if (word.size() < 2 || word[0] != '-' || !word_split::all_ascii_digits(word.substr(1))) return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(word.data() + 1, word.data() + word.size(), v);
    if (ec != std::errc() || ptr != word.data() + word.size()) return std::nullopt;
    return v;
}

}  // namespace

rewrite::RepairedCommand correct_time_predicates(std::string_view command, std::string_view request) {
    auto words = rewrite::split_shell_words(command);
    if (!words || words->empty() || (*words)[0].text != "find") return rewrite::RepairedCommand{std::string(command), {}};

    const std::vector<std::string> req = word_split::alnum_words(request);
    const bool arrival = any_in(req, {"airdrop", "airdropped", "airdropping", "download", "downloads", "downloaded",
                                      "downloading", "received"}) &&
                         !any_in(req, {"edit", "edited", "shot", "made", "taken", "opened", "viewed", "changed",
                                       "updated", "created", "modified", "creation"});
    // A digit anywhere in the request, or a counting word, means the user gave a number, so a
    // large day count is then kept as days.
    const bool counted = any_in(req, {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                                      "eleven", "twelve", "twenty", "thirty", "forty", "fifty", "hundred", "thousand",
                                      "year", "years", "decade", "decades"}) ||
                         std::any_of(request.begin(), request.end(), [](char c) { return c >= '0' && c <= '9'; });

    struct Replacement {
        std::size_t start, end;
        std::string with;
    };
    std::vector<Replacement> replacements;
    std::vector<std::string> notes;
    for (std::size_t k = 0; k + 1 < words->size(); ++k) {
        char letter = 0;
        std::string rest;
        if (!split_time_test((*words)[k].text, letter, rest)) continue;
        auto value = time_value((*words)[k + 1].text);
        if (!value) continue;
        const char old_letter = letter;
        const std::string old_rest = rest;
        if (rest == "time" && *value > 1439 && !counted) {
            rest = "min";
            notes.emplace_back("window_in_minutes");
        }
        // Only modification and birth tests move to the status-change letter; a and c tests stay.
        // Both changes can hit one test: "-mtime -5000" for "downloaded lately" becomes "-cmin
        // -5000".
        if (arrival && (letter == 'm' || letter == 'B')) {
            letter = 'c';
            notes.emplace_back("arrival_time");
        }
        if (letter != old_letter || rest != old_rest) {
            replacements.push_back(Replacement{(*words)[k].start, (*words)[k].end, std::string("-") + letter + rest});
        }
    }
    std::vector<std::string> seen;
    app_words::remove_matching_words(notes, seen);

    std::string out(command);
    // Applied last to first: "-mtime" becoming "-mmin" is one byte shorter, and working backwards
    // keeps the offsets of the earlier tests valid.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        out.replace(it->start, it->end - it->start, it->with);
    }
    return rewrite::RepairedCommand{std::move(out), std::move(notes)};
}

}  // namespace kavri::unaided
