/*
 * Reads three things from the request words into a MediaQuery. A person word means the user may be
 * asking who sent a file. content_at decides whether the wording asks about what a file shows. The
 * leftover words that might name a folder or path are also collected. A word is a path word only
 * if it survives a chain of exclusions: stop words, words the other readers use, people, camera,
 * browser and content words, standard folder names, extensions and numbers. The word sets are
 * function-local statics built on first use.
 */
#include "media/media_words.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "media/media_conditions.hpp"
#include "media/media_request.hpp"

namespace kavri::media {
namespace {

using Words = std::span<const std::string>;

// Any one of these anywhere in the request sets asks_sender, and none of them is ever kept as a
// path word.
constexpr std::array<std::string_view, 37> people_words{
    "wife",   "husband", "mom",     "mum",       "mother",    "dad",   "father",    "parents", "son",    "daughter",
    "kids",   "kid",     "child",   "children",  "brother",   "sister", "friend",   "friends", "boss",   "coworker",
    "colleague", "girlfriend", "boyfriend", "partner", "family", "grandma", "grandpa", "aunt", "uncle", "cousin",
    "client", "he",      "she",     "him",       "her",       "they",  "them"};

// Words that ask what a file depicts or says, or ask for a judgment about it. content_at falls
// back to this list after its phrase rules.
constexpr std::array<std::string_view, 56> content_words{
    "show",      "shows",      "showing",    "shown",       "depict",    "depicts",   "depicting", "featuring",
    "contain",   "contains",   "containing", "read",        "reading",   "text",      "texts",     "say",
    "says",      "saying",     "said",       "pixels",      "handwritten", "handwriting", "written", "writing",
    "whose",     "face",       "faces",      "people",      "person",    "someone",   "somebody",  "anyone",
    "describe",  "describes",  "identify",   "recognize",   "recognise", "transcribe", "transcription", "translate",
    "caption",   "summarize",  "summarise",  "explain",     "ocr",       "duplicate", "duplicates", "similar",
    "blurry",    "blurred",    "best",       "worst",       "favorite",  "favorites", "favourite", "favourites"};

// An "of" right after one of these picks out a share of the files ("some of", "all of"), not
// content.
constexpr std::array<std::string_view, 15> quantity_words{"all",  "any", "one",  "few",  "some", "most",  "none", "list",
                                                          "copy", "size", "each", "both", "rest", "sizes", "copies"};

// A "with" after a capture verb names how something was taken, as in "taken with", not what it
// shows.
constexpr std::array<std::string_view, 9> capture_verbs{"took",   "shot",   "made",     "taken",   "shoot",
                                                        "filmed", "snapped", "recorded", "captured"};

// Built once, on the first call. The string_view elements point at string literals, which last for
// the whole program.
const std::unordered_set<std::string_view>& stop_words() {
    static const std::unordered_set<std::string_view> set{
        "a", "an", "the", "my", "me", "mine", "i", "im", "ive", "id", "our", "your", "all", "any", "every", "some",
        "find", "show", "get", "give", "list", "search", "look", "looking", "for", "with", "from", "on", "in", "at",
        "of", "to", "into", "by", "and", "or", "that", "which", "who", "this", "these", "those", "it", "its", "is",
        "are", "was", "were", "be", "been", "have", "has", "had", "do", "did", "does", "can", "could", "would",
        "should", "will", "please", "files", "file", "folder", "folders", "thing", "things", "stuff", "ones", "one",
        "item", "items", "kind", "type", "types", "format", "formats", "via", "using", "through", "off", "out",
        "where", "what", "when", "there", "here", "last", "past", "ago", "since", "before", "after", "during",
        "between", "today", "yesterday", "tonight", "morning", "afternoon", "evening", "night", "now", "earlier",
        "previous", "next", "around", "about", "over", "under", "above", "below", "than", "more", "less", "least",
        "most", "longer", "shorter", "long", "short", "up", "taken", "camera", "cameras", "mb", "gb", "kb", "k", "m",
        "g", "s", "christmas", "xmas", "mode", "orientation", "resolution", "res", "high", "low", "quality", "hd",
        "uhd", "full", "fullhd", "1080p", "720p", "4k", "8k", "vertical", "horizontal", "portrait", "landscape",
        "panorama", "panoramas", "pano", "panos", "panoramic", "widescreen", "live", "raw", "avchd", "quicktime",
        "prores", "hevc", "h265", "h264", "codec", "voice", "screen", "only", "just", "also", "too", "like", "want",
        "need", "see", "open", "lost", "missing", "somewhere", "back", "again", "onto", "per", "web", "internet",
        "online", "browser", "something", "anything", "everything", "whatever", "sometime", "maybe", "probably",
        "you", "yours", "locate", "help", "put", "named", "called", "titled", "pls", "plz", "we", "us", "hey", "hi",
        "ok", "okay", "thanks", "thank", "kindly", "bring", "pull", "fetch", "display", "go", "went", "gone", "keep",
        "kept", "store", "stored", "sitting", "lying", "anywhere", "everywhere", "drive", "disk", "mac", "computer",
        "laptop", "macbook", "imac", "within", "among", "across", "whole", "entire", "each", "both", "either",
        "other", "others", "else", "same", "such", "very", "really", "quickly", "quick", "fast", "trying", "try",
        "remember", "think", "forgot", "forget", "cant", "dont", "wont", "didnt", "isnt", "t", "re", "ve", "ll", "d",
        "whats", "wheres", "few", "lot", "lots", "bunch", "sort", "sorted", "order", "ordered", "first", "except",
        "not", "without", "excluding", "no", "until", "till", "prior", "older", "thru"};
    return set;
}

// Words that already mean something to the reader: kinds, capture and arrival verbs, months,
// seasons, time units, and size and recency words. They are never taken as path words.
const std::unordered_set<std::string_view>& reader_words() {
    static const std::unordered_set<std::string_view> set{
        "hr", "pic", "pix", "cap", "vid", "got", "new", "big", "min", "hrs", "day", "sec", "may", "jan", "feb",
        "mar", "apr", "jun", "jul", "aug", "sep", "oct", "nov", "dec", "pics", "shot", "grab", "caps", "vids",
        "clip", "song", "memo", "note", "sent", "took", "made", "edit", "used", "just", "huge", "tiny", "mins",
        "hour", "days", "week", "year", "secs", "june", "july", "fall", "photo", "image", "shots", "grabs", "video",
        "movie", "clips", "audio", "songs", "music", "memos", "notes", "saved", "added", "taken", "shoot", "newer",
        "older", "large", "small", "hours", "weeks", "month", "years", "march", "april", "photos", "images",
        "selfie", "record", "videos", "movies", "copied", "shared", "filmed", "create", "edited", "opened", "viewed",
        "played", "recent", "lately", "latest", "newest", "oldest", "bigger", "larger", "minute", "months", "second",
        "august", "summer", "winter", "spring", "autumn", "picture", "selfies", "capture", "footage", "podcast",
        "receive", "airdrop", "snapped", "created", "changed", "updated", "cropped", "watched", "biggest", "largest",
        "tiniest", "smaller", "longest", "minutes", "seconds", "january", "october", "pictures", "captures",
        "recorded", "podcasts", "download", "received", "airdrops", "imported", "captured", "creation", "modified",
        "recently", "earliest", "heaviest", "smallest", "shortest", "february", "november", "december", "recording",
        "audiobook", "retouched", "september", "photograph", "screenshot", "screengrab", "screencast", "recordings",
        "audiobooks", "downloaded", "airdropped", "photographs", "screenshots", "screengrabs", "screencasts",
        "downloading", "airdropping", "transferred",
        // Spelled-out size units belong to the size test ("videos over 2 gigabytes").
        "gigabytes", "gigs", "megabytes", "megs", "kilobytes"};
    return set;
}

// Lets a year after "of" read as a date, so "pics of 2019" is not a content question.
bool four_ascii_digits(std::string_view w) {
    return w.size() == 4 && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_camera_word(std::string_view w) { return camera_maker(w).has_value(); }

// Decides whether the word at i asks about content, looking one word back (p) and up to two words
// ahead (n, q). A missing neighbour is an empty view, which matches nothing in the lists. Words
// with a rule here either return its verdict or fall through to the content_words test.
bool content_at(Words words, std::size_t i) {
    const std::string& w = words[i];
    const std::string_view p = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
    const bool has_n = i + 1 < words.size();
    const std::string_view n = has_n ? std::string_view(words[i + 1]) : std::string_view();
    const std::string_view q = i + 2 < words.size() ? std::string_view(words[i + 2]) : std::string_view();
    if (w == "of") {
        // Example: "videos of last summer" and "pics of 2019" are read as time, not content, while
        // "photos of the beach" returns true.
        if (has_n && (in_list(n, {"last", "this", "today", "yesterday"}) || four_ascii_digits(n))) return false;
        if (i > 0 && in_list(p, quantity_words)) return false;
        return true;
    }
    if (w == "has" || w == "have") {
        if (in_list(p, {"who", "that", "which"})) return true;
    } else if (w == "who" || w == "what") {
        if (in_list(n, {"s", "is", "do", "are", "was", "does"})) return true;
    } else if (w == "like") {
        if (in_list(p, {"look", "looks", "looking"})) return true;
    } else if (w == "show") {
        // "show" returns here and never reaches content_words. A bare "show" at the start, or
        // after a word not listed here, is the command "show me"; only forms such as "that show"
        // count.
        return i > 0 && in_list(p, {"to", "who", "which", "that", "will"});
    } else if (w == "with") {
        // Example: "with a camera" and "taken with ..." name a device or method and return false,
        // while "videos with a dog" returns true.
        if (is_camera_word(n) || is_browser(n)) return false;
        if (in_list(n, {"a", "an", "my", "the"}) && (is_camera_word(q) || q == "camera")) return false;
        if (i > 0 && in_list(p, capture_verbs)) return false;
        return true;
    } else if (w == "where") {
        // A "where" as the first word, or right after a greeting, starts a "where are my..."
        // request; after any other word it counts as content.
        if (i > 0 && !in_list(p, {"okay", "hey", "so", "ok"})) return true;
    } else if (w == "about") {
        return false;
    }
    return in_list(w, content_words);
}

// Accepts words of two or more characters that no other rule claims. Example: "hawaii" survives,
// while "downloads", "20" and "4k" are dropped.
bool is_path_word(const std::string& w) {
    if (w.size() < 2) return false;
    if (stop_words().contains(w) || reader_words().contains(w)) return false;
    if (in_list(w, people_words) || is_camera_word(w) || is_browser(w) || in_list(w, content_words)) return false;
    if (in_list(w, {"desktop", "downloads", "documents", "pictures", "movies", "music"})) return false;
    if (kind_of_extension(w)) return false;
    if (w.back() == 's' && kind_of_extension(std::string_view(w).substr(0, w.size() - 1))) return false;
    if (whole_number(w) || is_number_with_unit(w)) return false;
    // Catches long digit strings, which whole_number rejects and which leave an empty unit in
    // is_number_with_unit.
    if (std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return true;
}

}  // namespace

bool is_stop_word(std::string_view word) { return stop_words().contains(word); }

// Skips leading digits and tests the rest as a unit, so "4k", "30s" and "2gb" match. With no
// digits the whole word is tested, so a bare "mb" also matches. An all-digit word leaves an empty
// unit, which does not match.
bool is_number_with_unit(std::string_view word) {
    std::size_t i = 0;
    while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
    const std::string_view unit = word.substr(i);
    return in_list(unit, {"g", "h", "k", "m", "p", "s", "kb", "mb", "gb", "min"});
}

// asks_sender is overwritten, asks_content is only ever set to true, and path_words is appended to
// in first-seen order, skipping duplicates, including any entries added before the call.
void read_sender_content_path(std::span<const std::string> words, MediaQuery& q) {
    q.asks_sender = std::any_of(words.begin(), words.end(), [](const std::string& w) { return in_list(w, people_words); });
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (content_at(words, i)) {
            q.asks_content = true;
            break;
        }
    }
    for (const auto& w : words) {
        if (!is_path_word(w)) continue;
        // The linear duplicate check keeps repeated words, such as "hawaii ... hawaii", to a
        // single entry.
        if (std::find(q.path_words.begin(), q.path_words.end(), w) == q.path_words.end()) q.path_words.push_back(w);
    }
}

}  // namespace kavri::media
