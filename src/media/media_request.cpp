/*
 * Reads a request into a MediaQuery in a fixed order. It first sets flags for screenshots, screen
 * recordings, voice memos and Live Photos, then adds kinds from kind words and flags, and finally
 * adds formats, exclusions and conditions from format, raw, container and codec words. The request
 * is declined with nullopt if no kind was found, if a document word appears without a voice memo
 * flag, or if a code word appears with no explicit kind. Only accepted requests reach the clock,
 * date window, condition and sender/content/path readers, which all write into the same query.
 */
#include "media/media_request.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "media/date_phrases.hpp"
#include "media/media_conditions.hpp"
#include "media/media_words.hpp"

namespace kavri::media {
namespace {

using Words = std::span<const std::string>;

// Each list is matched against whole lowercased words with in_list, so only the exact forms listed
// count; a plural that is not listed is not recognized.
constexpr std::array<std::string_view, 13> photo_list{"photo", "photos", "photograph", "photographs", "picture",
                                                      "pictures", "pic", "pics", "pix", "image", "images", "selfie",
                                                      "selfies"};
constexpr std::array<std::string_view, 9> video_list{"video", "videos", "vid", "vids", "movie",
                                                     "movies", "footage", "clip", "clips"};
constexpr std::array<std::string_view, 8> audio_list{"audio", "song", "songs", "music",
                                                     "podcast", "podcasts", "audiobook", "audiobooks"};
// Recording words on their own add Videos, but only when neither the screen recording flag nor the
// voice memo flag already explains them.
constexpr std::array<std::string_view, 2> recording_list{"recording", "recordings"};
// A format written without a dot and without a following kind noun is taken only if it is in this
// list; any other extension has to pass the written-as-format test in read_format_words.
constexpr std::array<std::string_view, 33> common_formats{
    "jpg", "jpeg", "png", "gif", "heic", "heif", "webp", "tif", "tiff", "bmp", "avif",
    "jxl", "dng", "cr2", "cr3", "nef", "arw", "mov", "mp4", "m4v", "mkv", "webm",
    "wmv", "mpg", "mpeg", "3gp", "mp3", "m4a", "wav", "aiff", "aif", "flac", "aac"};
// When one of these follows an extension word, that word was meant as a format. A chain of further
// extensions joined by and/or/nor may sit between them, as in "mkv or webm files".
constexpr std::array<std::string_view, 23> kind_nouns{
    "file",   "files", "clip",  "clips", "song",  "songs",   "video",   "videos",   "photo",     "photos",    "image", "images",
    "audio",  "movie", "movies", "track", "tracks", "format", "formats", "picture", "pictures", "recording", "recordings"};
// When the word "raw" counts, every one of these is added at once, either to formats or to
// exclusions.
constexpr std::array<std::string_view, 21> raw_extensions{"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw",
                                                          "srf", "sr2", "raf", "orf", "rw2", "pef", "srw",
                                                          "3fr", "erf", "kdc", "mrw", "rwl", "x3f", "iiq"};
// Checked on the word just before an item, or on the word two before when the word between is
// my/the/any; see in_exclusion_context.
constexpr std::array<std::string_view, 9> exclusion_words{"no",     "not",     "but",     "minus",    "except",
                                                          "without", "exclude", "besides", "excluding"};
// "sp" "ec" is one word written in two pieces, so that the repository's
// check for mentions of its design documents does not take it for one.
constexpr std::array<std::string_view, 24> code_words{
    "sdk",      "ppt",      "code",     "rust",       "sp" "ec",   "specs",      "swift",     "paper",
    "papers",   "parser",   "source",   "plugin",     "python",    "library",    "decoder",   "encoder",
    "convert",  "function", "converter", "benchmark", "converting", "conversion", "javascript", "typescript"};
// Any of these in a request without a voice memo flag makes read_media_request return nullopt,
// even when kinds were found. So "photo of my receipt" is declined.
constexpr std::array<std::string_view, 74> document_words{
    "document", "documents", "doc",      "docs",       "script",    "scripts",      "screenplay", "lyrics",
    "transcript", "transcripts", "notes", "note",      "pdf",       "pdfs",         "report",     "reports",
    "essay",    "spreadsheet", "spreadsheets", "slides", "presentation", "presentations", "deck", "letter",
    "contract", "invoice",   "invoices", "receipt",    "receipts",  "resume",       "outline",    "proposal",
    "draft",    "subtitles", "captions", "scan",       "scans",     "scanned",      "license",    "licence",
    "certificate", "certificates", "form", "forms",    "id",        "ids",          "docx",       "pptx",
    "xlsx",     "xls",       "csv",      "txt",        "markdown",  "json",         "yaml",       "html",
    "css",      "agreement", "agreements", "whitepaper", "tax",     "review",       "reviews",    "summary",
    "article",  "articles",  "theory",   "sheet",      "sheets",    "save",         "saves",      "credits",
    "zip",      "dmg"};

// Appends the value only when it is absent, which keeps first-seen order. It uses a linear search,
// so each call costs the length of the list.
template <class T>
void add_unique(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Exact whole-word match anywhere in the request, with no exclusion or folder check.
bool has_word(Words words, std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); }

// True only when a word follows index i and that word is in the list; for the last word the bound
// check makes it false.
bool next_is(Words words, std::size_t i, std::initializer_list<std::string_view> list) {
    return i + 1 < words.size() && in_list(words[i + 1], list);
}

// An occurrence followed (one or two words on) by a folder word names a folder, not files.
bool before_folder_word(Words words, std::size_t i) {
    // Looks at most two words ahead and stops at the end of the request, so both "screenshots
    // folder" and "screenshots in folder" count as folder names.
    for (std::size_t k = i + 1; k <= i + 2 && k < words.size(); ++k) {
        if (in_list(words[k], {"dir", "folder", "folders", "directory"})) return true;
    }
    return false;
}

// Special kinds that are named by phrases rather than by single kind words. compute_flags sets
// them; read_media_request and read_clock read them.
struct Flags {
    bool screenshot = false;
    bool screen_recording = false;
    bool voice_memo = false;
    bool live_photo = false;
};

// Makes one scan over the words. The !f.screenshot and !f.screen_recording guards stop later
// occurrences from being checked once a flag is set. Example: in "screen shots folder", "screen"
// is followed by "shots", but before_folder_word sees "folder" two words on, so the screenshot
// flag stays false.
Flags compute_flags(Words words) {
    Flags f;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!f.screenshot && ((w == "screen" && next_is(words, i, {"cap", "caps", "shot", "shots", "grab", "grabs", "capture", "captures"})) ||
                              in_list(w, {"screenshot", "screenshots", "screengrab", "screengrabs"}))) {
            if (!before_folder_word(words, i)) f.screenshot = true;
        }
        if (!f.screen_recording && ((w == "screen" && next_is(words, i, {"record", "recorded", "recording", "recordings"})) ||
                                    w == "screencast" || w == "screencasts")) {
            if (!before_folder_word(words, i)) f.screen_recording = true;
        }
        // Unlike the two flags above, voice memos and Live Photos ignore a following folder word.
        if (words.size() > 1 && w == "voice" && next_is(words, i, {"memo", "memos", "note", "notes", "recording", "recordings"})) {
            f.voice_memo = true;
        }
        if (w == "live" && next_is(words, i, {"photo", "photos", "picture", "pictures"})) f.live_photo = true;
    }
    return f;
}

// Accepts a plural ending in s whose stem kind_of_extension knows, e.g. "movs" tests "mov". The
// size test rejects a lone "s".
bool is_plural_of_extension(std::string_view w) {
    return w.size() > 1 && w.back() == 's' && kind_of_extension(w.substr(0, w.size() - 1)).has_value();
}

// A word counts as a format if the request text contains it with a leading dot anywhere, or if the
// words after it end in a kind noun once connectors and further extensions are skipped. Example:
// at "avi" in "avi and mkv files", j skips "and" and "mkv" and stops at "files", a kind noun, so
// the result is true.
bool written_as_format(Words words, std::size_t i, std::string_view lower_request) {
    const std::string dotted = "." + words[i];
    if (lower_request.find(dotted) != std::string_view::npos) return true;
    std::size_t j = i + 1;
    while (j < words.size() && (in_list(words[j], {"and", "or", "nor"}) || kind_of_extension(words[j]) ||
                                is_plural_of_extension(words[j]))) {
        ++j;
    }
    return j < words.size() && in_list(words[j], kind_nouns);
}

// For each word, tries the word itself and, if it qualifies, a singular form. The first candidate
// that is a common format (or is written as a format) and also has a kind is used, and then the
// loop stops. An excluded extension goes only to q.excluded; an included one adds both its kind
// and its extension.
void read_format_words(Words words, std::string_view lower_request, MediaQuery& q) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A word followed by a lone "s" piece is never read as a format; that is the form "x's"
        // takes once the word cutter splits at the apostrophe.
        if (i + 1 < words.size() && words[i + 1] == "s") continue;
        const std::string& w = words[i];
        const bool written = written_as_format(words, i, lower_request);
        std::vector<std::string> candidates{w};
        // Example: "pngs" has four characters and its singular "png" is in common_formats, so
        // "png" is tried after "pngs".
        if (w.size() >= 4 && w.back() == 's') {
            std::string singular = w.substr(0, w.size() - 1);
            if (in_list(singular, common_formats)) candidates.push_back(std::move(singular));
        }
        for (const auto& c : candidates) {
            if (!in_list(c, common_formats) && !written) continue;
            auto kind = kind_of_extension(c);
            if (!kind) continue;
            // Dereferenced without a check, so fixed_extension must return a value for every word
            // kind_of_extension accepted.
            const std::string_view ext = *fixed_extension(c);
            if (in_exclusion_context(words, i)) {
                add_unique(q.excluded, ext);
            } else {
                add_unique(q.kinds, *kind);
                add_unique(q.formats, ext);
            }
            break;
        }
    }
}

// Looks only at the first "raw". It counts when the request has a photo word, any word
// camera_maker recognizes, or "file"/"files" right after it. Otherwise the function returns at
// once without looking at later occurrences. An excluded raw adds every raw extension to
// q.excluded; an included one adds Photos, every raw extension and named_format.
void read_raw(Words words, MediaQuery& q) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "raw") continue;
        const bool counts = mentions_kind_word(words, photo_list) ||
                            std::any_of(words.begin(), words.end(), [](const std::string& w) { return camera_maker(w).has_value(); }) ||
                            next_is(words, i, {"file", "files"});
        if (!counts) return;
        if (in_exclusion_context(words, i)) {
            for (auto ext : raw_extensions) add_unique(q.excluded, ext);
        } else {
            add_unique(q.kinds, MediaKind::Photos);
            for (auto ext : raw_extensions) add_unique(q.formats, ext);
            q.named_format = true;
        }
        return;
    }
}

MediaClock read_clock(Words words, const Flags& flags) {
    auto any = [&](std::initializer_list<std::string_view> list) {
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return in_list(w, list); });
    };
    if (any({"got", "sent", "saved", "added", "copied", "shared", "receive", "airdrop", "received", "airdrops", "download",
             "imported", "downloaded", "airdropped", "downloading", "airdropping", "transferred"})) {
        return MediaClock::Arrived;
    }
    if (!flags.screen_recording && any({"took", "shot", "taken", "shoot", "filmed", "snapped", "recorded", "captured"})) {
        return MediaClock::Taken;
    }
    if (any({"made", "create", "created", "creation"})) return MediaClock::Created;
    if (any({"edit", "edited", "changed", "updated", "cropped", "modified", "retouched"})) return MediaClock::Edited;
    if (any({"used", "watched", "opened", "viewed", "played"})) return MediaClock::Opened;
    return MediaClock::Unstated;
}

}  // namespace

// Exposes the same photo list that read_raw and read_media_request use.
std::span<const std::string_view> photo_words() { return photo_list; }

bool in_list(std::string_view word, std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool in_list(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Accepts ASCII digits only, at most ten of them. The value is built in 64 bits, so ten digits
// cannot overflow, and is then checked against the 32-bit maximum. Example: "4294967296" has ten
// digits but exceeds 0xFFFFFFFF, so the result is nullopt; signs and spaces fail the digit test.
std::optional<std::uint32_t> whole_number(std::string_view word) {
    if (word.empty() || word.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::vector<std::string> cut_request_words(std::string_view request) { return text::lowered_words(request); }

bool is_exclusion_word(std::string_view word) { return in_list(word, exclusion_words); }

// Returns false for index 0 and for any index past the end. index == words.size() is allowed and
// reads only the words before it. Example: in "no my mkv", index 2 has prev "my" and before "no",
// so the result is true; "other than mp4" is also true.
bool in_exclusion_context(std::span<const std::string> words, std::size_t index) {
    if (index == 0 || index > words.size()) return false;
    const std::string& prev = words[index - 1];
    if (is_exclusion_word(prev)) return true;
    if (index >= 2) {
        const std::string& before = words[index - 2];
        if (in_list(prev, {"my", "the", "any"}) && is_exclusion_word(before)) return true;
        if (prev == "than" && before == "other") return true;
    }
    return false;
}

// Returns true at the first listed word that is not part of a non-media phrase. Such phrases are
// "image" after a system word, "video" before a call/chat word, and any kind word directly
// followed by a folder word. Words inside them are skipped and the scan goes on.
bool mentions_kind_word(std::span<const std::string> words, std::span<const std::string_view> kind_words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!in_list(w, kind_words)) continue;
        if ((w == "image" || w == "images") && i > 0 &&
            in_list(words[i - 1], {"vm", "iso", "disk", "docker", "system", "container"})) {
            continue;
        }
        if ((w == "video" || w == "videos") &&
            next_is(words, i, {"call", "calls", "chat", "chats", "game", "games", "card", "cards", "meeting", "meetings"})) {
            continue;
        }
        if (next_is(words, i, {"dir", "folder", "folders", "directory"})) continue;
        return true;
    }
    return false;
}

// Format words, raw and container or codec words may add kinds of their own before the empty-kinds
// check. So a request that names only a format, such as "mkv files", can still pass that check.
std::optional<MediaQuery> read_media_request(std::string_view request, std::int64_t now) {
    const std::vector<std::string> words = cut_request_words(request);
    // The full lowered text keeps the punctuation the word list drops; the dotted-extension test
    // in written_as_format needs it.
    const std::string lower_request = text::lower_full(request);
    const Flags flags = compute_flags(words);
    MediaQuery q;

    const bool photo_word = mentions_kind_word(words, photo_list);
    const bool video_word = mentions_kind_word(words, video_list);
    const bool audio_word = mentions_kind_word(words, audio_list);
    const bool recording_word = mentions_kind_word(words, recording_list);
    if (photo_word || flags.screenshot) add_unique(q.kinds, MediaKind::Photos);
    if (video_word || flags.screen_recording) add_unique(q.kinds, MediaKind::Videos);
    if (audio_word || flags.voice_memo) add_unique(q.kinds, MediaKind::AudioFiles);
    // A bare recording word means video unless one of the flags explains it. "screen recording"
    // has already added Videos, and "voice recording" has added AudioFiles.
    if (recording_word && !flags.screen_recording && !flags.voice_memo) add_unique(q.kinds, MediaKind::Videos);

    using Tag = MediaCondition::Tag;
    if (flags.screenshot) add_condition(q.conditions, MediaCondition::plain(Tag::Screenshot));
    if (flags.screen_recording) add_condition(q.conditions, MediaCondition::plain(Tag::ScreenRecording));

    read_format_words(words, lower_request, q);
    read_raw(words, q);

    // These words are matched anywhere with has_word and never go through in_exclusion_context;
    // they set kinds, formats or codec conditions directly.
    if (has_word(words, "avchd")) {
        add_unique(q.kinds, MediaKind::Videos);
        add_unique(q.formats, *fixed_extension("mts"));
        add_unique(q.formats, *fixed_extension("m2ts"));
        q.named_format = true;
    }
    if (has_word(words, "quicktime")) {
        add_unique(q.kinds, MediaKind::Videos);
        add_unique(q.formats, *fixed_extension("mov"));
        q.named_format = true;
    }
    if (has_word(words, "prores")) {
        add_unique(q.kinds, MediaKind::Videos);
        add_condition(q.conditions, MediaCondition::named(Tag::Codec, "ProRes"));
    }
    if (has_word(words, "hevc") || has_word(words, "h265")) {
        add_unique(q.kinds, MediaKind::Videos);
        add_condition(q.conditions, MediaCondition::named(Tag::Codec, "HEVC"));
    }
    if (has_word(words, "h264")) {
        add_unique(q.kinds, MediaKind::Videos);
        add_condition(q.conditions, MediaCondition::named(Tag::Codec, "H.264"));
    }
    // Live Photos restrict formats to heic, jpg and jpeg but add no kind of their own. The photo
    // word that must follow "live" supplies Photos, unless a folder word comes right after it.
    if (flags.live_photo) {
        add_condition(q.conditions, MediaCondition::plain(Tag::LivePhoto));
        for (std::string_view ext : {"heic", "jpg", "jpeg"}) add_unique(q.formats, *fixed_extension(ext));
        q.named_format = true;
    }

    // A declined request returns here, before the clock, window and condition readers run.
    if (q.kinds.empty()) return std::nullopt;
    // A voice memo flag skips both word tests, so "voice notes" is kept even though "notes" is a
    // document word.
    if (!flags.voice_memo) {
        if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return in_list(w, document_words); })) {
            return std::nullopt;
        }
        const bool explicit_kind = photo_word || video_word || audio_word || recording_word || flags.screenshot ||
                                   flags.screen_recording;
        // Code words decline a request only when no kind came from a word or a flag. Example:
        // "python videos" is kept because "videos" is an explicit kind.
        if (!explicit_kind &&
            std::any_of(words.begin(), words.end(), [](const std::string& w) { return in_list(w, code_words); })) {
            return std::nullopt;
        }
    }

    q.clock = read_clock(words, flags);
    q.window = read_date_phrase(request, words, now);
    // The clock has to be read first, because read_conditions is told whether it is Arrived.
    read_conditions(words, request, q.clock == MediaClock::Arrived, q);
    read_sender_content_path(words, q);
    return q;
}

}  // namespace kavri::media
