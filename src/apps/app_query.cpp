/*
 * Turns a typed request into an AppQuery in fixed passes. It first flags slashes and file-like
 * runs on the raw text, folds "'s" into "s" and splits the text into words. It then peels off
 * politeness words, a trailing "for me", leading fillers, and an opening verb with its fillers.
 * The last application word is then dropped, left beside a linked name, or kept, and trailing
 * words are cleared last. Each early return keeps the flags set so far and an empty word list.
 */
#include "apps/app_query.hpp"

#include <algorithm>
#include <initializer_list>

#include "apps/app_index.hpp"
#include "common/text.hpp"

namespace kavri::apps {

namespace {

using Words = std::initializer_list<std::string_view>;

const Words politeness{"now", "please", "thanks"};
const Words leading_fillers{"a", "i", "can", "you", "the", "could", "would", "to", "my", "an", "want", "need"};
const Words launch_verbs{"go", "run", "open", "fire", "start", "bring", "launch", "switch"};
const Words find_verbs{"get", "find", "show", "list", "give", "where", "wheres", "locate", "search"};
const Words verb_fillers{"a",  "i",   "to",  "up",  "is",  "me",   "of",   "my",    "an",   "for",
                             "are", "all", "can", "you", "the", "want", "need", "could", "would"};
const Words launch_articles{"a", "my", "an", "the"};
const Words linking_before{"to", "of", "in", "by", "at", "for", "that", "with", "like", "from", "into", "about"};
const Words linking_after{"to", "for", "that", "with", "like"};
const Words trailing{"on", "this", "have", "installed", "mac", "do",   "what", "which",
                         "all", "my",  "the",  "i",         "are", "every", "there"};

// Linear, exact and case-sensitive comparison against a short fixed list.
bool in(Words list, std::string_view w) { return std::find(list.begin(), list.end(), w) != list.end(); }

}  // namespace

bool is_app_word(std::string_view word) { return in({"app", "apps", "programs", "applications"}, word); }

AppQuery parse_app_request(std::string_view original) {
    AppQuery q;
    q.has_path = original.find('/') != std::string_view::npos;
    // A run of the request that looks like a file name or a path.
    for (std::size_t i = 0; i < original.size();) {
        const text::Decoded d = text::decode_at(original, i);
        // A decode length of zero is raised to one byte so the scan always advances.
        const std::size_t len = std::max<std::size_t>(d.len, 1);
        if (text::is_white_space(d.cp)) {
            i += len;
            continue;
        }
        std::size_t end = i;
        while (end < original.size()) {
            const text::Decoded e = text::decode_at(original, end);
            if (text::is_white_space(e.cp)) break;
            end += std::max<std::size_t>(e.len, 1);
        }
        std::string_view run = original.substr(i, end - i);
        // Strip what is not alphanumeric from both ends.
        std::size_t a = 0, b = run.size();
        while (a < b) {
            const text::Decoded c = text::decode_at(run, a);
            if (text::is_alphanumeric(c.cp)) break;
            a += std::max<std::size_t>(c.len, 1);
        }
        while (b > a) {
            std::size_t start = b - 1;
            while (start > a && (static_cast<unsigned char>(run[start]) & 0xC0) == 0x80) --start;
            if (text::is_alphanumeric(text::decode_at(run, start).cp)) break;
            b = start;
        }
        // Only inner punctuation counts: "report.pdf," trims to "report.pdf" and sets file_like,
        // while "hello." trims to "hello" and does not.
        if (run.substr(a, b - a).find_first_of("./_-") != std::string_view::npos) q.file_like = true;
        i = end;
    }

    std::string replaced;
    for (std::size_t i = 0; i < original.size(); ++i) {
        // An ASCII "'s" becomes a bare "s" before splitting, so "Slack's" reaches name_words as
        // "Slacks".
        if (original.substr(i, 2) == "'s") {
            replaced += 's';
            ++i;
        } else {
            replaced += original[i];
        }
    }
    std::vector<std::string> words = name_words(replaced);
    // Politeness words are removed anywhere, before the "for me" check, so "open notes for me
    // please" still loses its tail.
    std::erase_if(words, [](const std::string& w) { return in(politeness, w); });
    if (words.size() >= 2 && words[words.size() - 2] == "for" && words.back() == "me") words.resize(words.size() - 2);
    std::size_t first = 0;
    while (first < words.size() && in(leading_fillers, words[first])) ++first;
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
    if (words.empty()) return q;

    if (in(launch_verbs, words.front()) || in(find_verbs, words.front())) {
        // The two verb lists share no word, so a leading verb is either a launch verb or a find
        // verb.
        q.launch_verb = in(launch_verbs, words.front());
        std::size_t k = 1;
        while (k < words.size() && in(verb_fillers, words[k])) {
            // Articles count only after a launch verb; "show me the" sets nothing.
            if (q.launch_verb && in(launch_articles, words[k])) q.launch_article = true;
            ++k;
        }
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(k));
        // Only after a launch verb is a trailing singular "program" or "application" turned into
        // "app", so it then counts as an application word and sets says_app below.
        if (q.launch_verb && !words.empty() && (words.back() == "program" || words.back() == "application")) {
            words.back() = "app";
        }
    }
    if (words.empty()) return q;

    q.names_apps = std::any_of(words.begin(), words.end(), [](const std::string& w) { return is_app_word(w); });
    const auto last = std::find_if(words.rbegin(), words.rend(), [](const std::string& w) { return is_app_word(w); });
    if (last != words.rend()) {
        // Converts the reverse iterator to the forward index of the last application word.
        const std::size_t at = static_cast<std::size_t>(words.rend() - last) - 1;
        q.says_app = words[at] == "app";
        // File-like requests keep their application word; search_records strips it itself.
        if (!q.file_like) {
            const std::vector<std::string> before(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
            const std::vector<std::string> after(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
            const bool linked =
                std::any_of(before.begin(), before.end(), [](const std::string& w) { return in(linking_before, w); });
            const bool plain_tail =
                std::all_of(after.begin(), after.end(), [](const std::string& w) { return in(trailing, w); });
            // With no linking word before it, the application word is dropped when everything
            // after it is trailing noise or nothing, or when two or more words follow and the
            // first links them, as in "apps for editing video". "show all my apps" skips "all" and
            // "my" as verb fillers, leaves {apps} with nothing around it, and so drops it and ends
            // with no words.
            if (!linked) {
                if (plain_tail || (after.size() >= 2 && in(linking_after, after.front()))) {
                    words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
                    q.app_word_dropped = true;
                }
            } else if (plain_tail) {
                q.name = before;
            }
        }
    }
    // Trailing words are erased wherever they stand, and only after the application-word decision,
    // so they still count there as a plain tail.
    std::erase_if(words, [](const std::string& w) { return in(trailing, w); });
    q.words = std::move(words);
    return q;
}

}  // namespace kavri::apps
