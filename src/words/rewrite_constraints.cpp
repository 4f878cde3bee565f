// Request constraints: what a request's words require of a plain find
// listing, and the hint sentences sent to the model with it.

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "common/text.hpp"
#include "words/rewrite.hpp"
#include "words/word_split.hpp"

namespace kavri::rewrite {

namespace {

// Reads a free-text file request into a RequestConstraints value: whether it is about videos, one
// required extension (pdf or md) or a list of extensions (named image types, every image type, or
// ppt/pptx), a filename fragment, a time window, newest-first ordering, a maximum duration and
// metadata terms. derive_constraints fills these fields from word lists and a lowercased copy of
// the request. It then builds the hint sentence in c.sent from those fields in a fixed order,
// adding a short note to c.notes for each constraint it applied. The helpers defined here keep no
// state between calls.
constexpr std::string_view kImageExtensions[] = {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif",
                                                 "tif", "tiff", "bmp", "svg",  "ico",  "avif"};

// Compares ASCII case-insensitively, so "JPG" and "Jpeg" both match. name_fragment uses it so that
// an image extension standing before "files" is never taken as a filename fragment.
bool is_image_extension(std::string_view word) {
    return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                       [&](std::string_view e) { return text::ascii_iequals(e, word); });
}

// Whole words only: "removal", "remove" and "moved" are not about videos.
bool is_about_video(std::string_view request) {
    static constexpr std::string_view kVideoWords[] = {"video",     "videos",     "movie", "movies", "mp4",
                                                       "mp4s",      "mov",        "movs",  "recording",
                                                       "recordings"};
    // Only whole words from word_split::alnum_words are compared with the list, never substrings
    // of the request text.
    for (const std::string& w : word_split::alnum_words(request)) {
        if (word_split::listed(kVideoWords, w)) return true;
    }
    return false;
}

// Returns the first word directly before a file word (doc, docs, document, documents, file, files)
// that can serve as a filename fragment. For example, "budget files" gives "budget" and "hand off
// docs" gives "handoff". It passes over type, age and quantity words, image extensions, and a
// leading request verb. Returns nullopt when no file word has a usable word before it.
std::optional<std::string> name_fragment(const std::vector<std::string>& words) {
    static constexpr std::string_view kFileWords[] = {"doc", "docs", "document", "documents", "file", "files"};
    static constexpr std::string_view kPassOver[] = {
        "a",        "my",       "md",         "all",        "any",         "the",          "new",
        "old",      "ppt",      "pdf",        "each",       "some",        "pptx",         "text",
        "json",     "every",    "older",      "image",      "photo",       "video",        "movie",
        "audio",    "music",    "newest",     "latest",     "recent",      "images",       "photos",
        "videos",   "movies",   "created",    "changed",    "regular",     "picture",      "modified",
        "download", "markdown", "pictures",   "downloaded", "powerpoint",  "powerpoints",  "presentation",
        "presentations"};
    // The scan starts at 1 because a file word needs a word before it; a file word at index 0 is
    // never examined.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!word_split::listed(kFileWords, words[i])) continue;
        // "hand off" is joined into one fragment, so "hand off files" yields "handoff" rather than
        // "off". This check runs before any of the candidate filters.
        if (i >= 2 && words[i - 2] == "hand" && words[i - 1] == "off") return "handoff";
        const std::string& candidate = words[i - 1];
        // An empty candidate (a chunk made only of punctuation) names nothing.
        if (candidate.empty()) continue;
        if (is_image_extension(candidate) || word_split::listed(kPassOver, candidate)) continue;
        // "Find files from today": the request's own verb names no file.
        static constexpr std::string_view kRequestVerbs[] = {"find", "show", "list", "get", "search", "locate"};
        // A verb is skipped only as the request's first word (file word at index 1); at any later
        // position such a word can still be a fragment.
        if (i == 1 && word_split::listed(kRequestVerbs, candidate)) continue;
        const bool allowed = std::all_of(candidate.begin(), candidate.end(), [](char c) {
            return word_split::is_ascii_alnum(c) || c == '_' || c == '-';
        });
        // A candidate containing any other character, such as a dot or a non-ASCII letter, skips
        // only this file word; the scan goes on to later file words.
        if (!allowed) continue;
        return candidate;
    }
    return std::nullopt;
}

// Accepts one optional leading '+' and then digits only: "+30" gives 30. "3.5", "-5" and a lone
// "+" all give nullopt. A number above the uint64 maximum also gives nullopt, because from_chars
// reports it as out of range.
std::optional<std::uint64_t> parse_u64(std::string_view word) {
    if (word.starts_with('+')) word.remove_prefix(1);
    if (!word_split::all_ascii_digits(word)) return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || ptr != word.data() + word.size()) return std::nullopt;
    return value;
}

// Returns the uint64 maximum instead of wrapping on overflow. The test b > max / a is exact under
// unsigned division, and a == 0 skips the division and yields 0.
std::uint64_t saturating_mul64(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// Reads an upper bound in seconds from "shorter than", "under" or "less than" followed by a number
// and a unit. For example, "under 5 minutes" gives 300 and "less than 2 hours" gives 7200. Units
// match by prefix, so "minute", "minutes" and "minutes," all count. The phrases are tried in
// order, each only at its first occurrence.
std::optional<std::uint64_t> max_duration(std::string_view lower) {
    for (std::string_view phrase : {std::string_view("shorter than "), std::string_view("under "),
                                    std::string_view("less than ")}) {
        const std::size_t at = lower.find(phrase);
        if (at == std::string_view::npos) continue;
        const auto after = word_split::split_whitespace(lower.substr(at + phrase.size()));
        // Returning here instead of continuing means that once a phrase is followed by nothing or
        // by a non-number, later phrases are never tried. A number with a missing or unknown unit
        // falls through to the next phrase instead.
        if (after.empty()) return std::nullopt;
        const auto n = parse_u64(after[0]);
        if (!n) return std::nullopt;
        if (after.size() < 2) continue;
        const std::string_view unit = after[1];
        if (unit.starts_with("minute")) return saturating_mul64(*n, 60);
        if (unit.starts_with("second")) return *n;
        if (unit.starts_with("hour")) return saturating_mul64(*n, 3600);
    }
    return std::nullopt;
}

// Words that never become metadata terms: fillers, request verbs, time words, and file, folder and
// document-type words. derive_constraints asserts the list has 76 entries, so any edit here must
// also change that assertion.
constexpr std::string_view kMetadataStopWords[] = {
    "a",         "an",        "in",         "is",         "me",          "of",           "on",
    "to",        "all",       "any",        "are",        "day",         "doc",          "for",
    "get",       "pdf",       "ppt",        "the",        "was",         "days",         "docs",
    "file",      "find",      "from",       "give",       "hour",        "last",         "look",
    "most",      "past",      "pptx",       "show",       "that",        "week",         "were",
    "with",      "about",     "files",      "hours",      "month",       "named",        "paper",
    "today",     "under",     "weeks",      "called",     "create",      "folder",       "latest",
    "locate",    "minute",    "months",     "newest",     "papers",      "recent",       "search",
    "within",    "created",   "minutes",    "related",    "creation",    "document",     "download",
    "modified",  "recently",  "retrieve",   "directory",  "documents",   "regarding",    "yesterday",
    "containing", "downloaded", "powerpoint", "powerpoints", "presentation", "presentations"};

// Puts sep between items and prefix before each one. For example, {"jpg", "png"} with ", " and "."
// gives ".jpg, .png". Empty input gives an empty string.
std::string join(std::span<const std::string> items, std::string_view sep, std::string_view prefix = {}) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += prefix;
        out += items[i];
    }
    return out;
}

// Minute windows use the -Bmin/-mmin forms and all other units the -Btime/-mtime forms. The B
// forms test inode creation time and the m forms test modification time. This is the same mapping
// as wanted_time_test.
std::string_view time_test(const TimeWindow& w) {
    if (w.unit == TimeUnit::Minutes) return w.creation ? "-Bmin" : "-mmin";
    return w.creation ? "-Btime" : "-mtime";
}

}  // namespace

namespace {

// The image extensions named among the request's words, in list order.
std::vector<std::string> named_image_extensions(std::string_view request) {
    const std::vector<std::string> words = word_split::request_words(request);
    std::vector<std::string> out;
    // Iterating the extension list rather than the words keeps the output in kImageExtensions
    // order with each extension at most once. For example, "png and jpg photos" gives {"jpg",
    // "png"}.
    for (std::string_view ext : kImageExtensions) {
        if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return text::ascii_iequals(w, ext); })) {
            out.emplace_back(ext);
        }
    }
    return out;
}

}  // namespace

// A word is a metadata term unless one of these holds: its position is in skip_positions, it is
// "research" before "paper(s)", it is all digits, or it is a stop word. So "research papers"
// contributes nothing, while "research notes" contributes both words.
bool is_metadata_term(std::string_view word, std::size_t position, std::optional<std::string_view> next,
                      std::span<const std::size_t> skip_positions) {
    if (std::find(skip_positions.begin(), skip_positions.end(), position) != skip_positions.end()) return false;
    if (word == "research" && next && (*next == "paper" || *next == "papers")) return false;
    if (word_split::all_ascii_digits(word)) return false;
    return !word_split::listed(kMetadataStopWords, word);
}

RequestConstraints derive_constraints(std::string_view request) {
    // Keeps the stop-word list and this count in step.
    static_assert(std::size(kMetadataStopWords) == 76);
    RequestConstraints c;
    const std::string lowered = text::ascii_lower(request);
    const std::vector<std::string> words_with_empty = word_split::request_words(request, true);
    const std::vector<std::string> words = word_split::request_words(request);

    // Video detection comes first because a video request takes no extension, extension list or
    // metadata terms, even if it also says "pdf".
    c.video = is_about_video(request);

    bool presentations = false;
    if (!c.video) {
        // The first "pdf", "md" or "markdown" word decides the extension, so "md export of the
        // pdf" requires .md.
        for (const std::string& w : words) {
            if (w == "pdf") {
                c.extension = "pdf";
                break;
            }
            if (w == "md" || w == "markdown") {
                c.extension = "md";
                break;
            }
        }
        if (!c.extension) {
            static constexpr std::string_view kPresentationWords[] = {
                "ppt", "pptx", "powerpoint", "powerpoints", "presentation", "presentations"};
            presentations = std::any_of(words.begin(), words.end(),
                                        [](const std::string& w) { return word_split::listed(kPresentationWords, w); });
        }
    }

    // Precedence: image extensions named in the request, then any image word (which selects all 13
    // image extensions), then presentation words (which select ppt and pptx). So "jpg photos"
    // keeps only jpg.
    if (!c.video && !c.extension) {
        static constexpr std::string_view kImageWords[] = {"image", "images", "photo", "photos", "picture", "pictures"};
        if (auto named = named_image_extensions(request); !named.empty()) {
            c.extensions = std::move(named);
        } else if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return word_split::listed(kImageWords, w); })) {
            c.extensions.assign(std::begin(kImageExtensions), std::end(kImageExtensions));
        } else if (presentations) {
            c.extensions = {"ppt", "pptx"};
        }
    }

    c.name_fragment = name_fragment(words_with_empty);
    c.time = time_window_from_request(request);
    // "recent" alone does not set newest-first; only the phrase "most recent" or the words newest
    // or latest do.
    c.newest_first = lowered.find("most recent") != std::string::npos ||
                     std::any_of(words.begin(), words.end(),
                                 [](const std::string& w) { return w == "newest" || w == "latest"; });
    c.max_duration_seconds = max_duration(lowered);

    // Metadata terms are collected only for presentation or pdf requests; md, image and video
    // requests get none.
    if (presentations || c.extension == "pdf") {
        std::vector<std::size_t> skip;
        // The word before "directory" or "folder" names a folder, not file content, so "reports
        // folder" does not require "reports" in filenames. The test i + 1 < size avoids the
        // underflow that size() - 1 would cause on an empty list.
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i + 1] == "directory" || words[i + 1] == "folder") skip.push_back(i);
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::optional<std::string_view> next;
            if (i + 1 < words.size()) next = words[i + 1];
            if (is_metadata_term(words[i], i, next, skip)) c.metadata_terms.push_back(words[i]);
        }
    }

    std::string& s = c.sent;
    // Every hint starts with the same rule that cwd is the root, whatever the request says.
    s = "The search root is already cwd. Use find . for the whole tree, or a real relative child named in the request. ";
    if (c.video) {
        // A video request replaces the request text with this fixed sentence. Its four globs
        // differ from the words used to detect videos.
        s += "List regular video files matching *.mp4 or *.mov or *.m4v or *.mkv";
        c.notes.emplace_back("video globs: mp4/mov/m4v/mkv");
    } else {
        // Trailing periods are removed because every clause added below begins with ". ", which
        // would otherwise produce "..".
        std::string_view trimmed = word_split::trim_whitespace(request);
        while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
        s += trimmed;
    }
    if (c.time) {
        const TimeWindow& w = *c.time;
        const std::string_view test = time_test(w);
        // For a 7-day modification window this appends ". Enforce modification time within the
        // last 7 days with -mtime -7".
        s += fmt::format(". Enforce {} time within the last {} {} with {} -{}",
                         w.creation ? "inode creation" : "modification", w.amount,
                         w.unit == TimeUnit::Minutes ? "minutes" : "days", test, w.amount);
        c.notes.push_back(fmt::format("time constraint: {} -{}", test, w.amount));
    }
    if (c.newest_first) {
        // The model is told to produce only an unsorted listing; the newest-first ordering is
        // applied to that listing afterwards.
        s += ". Return a plain find listing. Do not use find -exec, stat, timestamp sorting, head, or cut; the product "
             "will order the files by modification time";
        c.notes.emplace_back("order by modification time descending after listing");
    }
    if (c.extension) {
        s += fmt::format(". Only return regular files whose filename ends in .{} (case-insensitive)", *c.extension);
        c.notes.push_back(fmt::format("required extension: .{}", *c.extension));
    }
    if (!c.extensions.empty()) {
        const std::string listed = join(c.extensions, ", ", ".");
        s += fmt::format(". Only return regular files with one of these extensions: {}", listed);
        c.notes.push_back(fmt::format("required extensions: {}", listed));
    }
    if (c.name_fragment) {
        s += fmt::format(". Only return files whose filename contains {} (case-insensitive)", *c.name_fragment);
        c.notes.push_back(fmt::format("required filename fragment: {}", *c.name_fragment));
    }
    if (!c.metadata_terms.empty()) {
        s += fmt::format(". The product will require the filename or indexed content to contain all of these terms: {}",
                         join(c.metadata_terms, ", "));
        // The note joins terms with "," and no space, unlike the sentence above.
        c.notes.push_back(fmt::format("metadata terms: {}", join(c.metadata_terms, ",")));
    }
    // Sorted paths are requested only when no newest-first order will be applied.
    s += c.newest_first ? ". Print relative paths" : ". Print sorted relative paths";
    s += ". Use . unless the request names a real child folder of cwd; never use a time phrase or a generic word like "
         "videos as the find path.";
    // A duration bound only adds a note; nothing about it goes into the hint sentence.
    if (c.max_duration_seconds) c.notes.emplace_back("duration filter applied after listing (read-only Spotlight mdls)");
    return c;
}

}  // namespace kavri::rewrite
