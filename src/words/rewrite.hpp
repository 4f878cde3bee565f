// Word rules that read the user's own request and repair the model's find
// line against it: time phrases, the requirements a request puts on a plain
// listing (and the hint sentences sent with it), the find-line repairs, the
// hidden-file words and the literal "find NAME in FOLDER" command.
// Readers never fail: they return a value or nothing and the caller falls
// back. Every repair returns the line unchanged with no notes when it does
// not apply.
//
//   auto c = rewrite::derive_constraints("Find my tax files from the last 3 days");
//   auto r = rewrite::enforce_time_window("find . -type f -mtime -30", *c.time);
//   // r.command == "find . -type f -mtime -3", r.notes == {"enforced -mtime -3"}
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/shell_words.hpp"
#include "words/repaired_command.hpp"
#include "words/topic_number.hpp"

namespace kavri::rewrite {

// ---- Shell words (the shared splitter lives in common) ----
using shell_words::next_word_span;
using shell_words::ShellWord;
using shell_words::skip_spaces;
using shell_words::split_shell_words;
using shell_words::unquote_word;

// ---- Time phrases ----
enum class TimeUnit { Minutes, Days };

struct TimeWindow {
    TimeUnit unit = TimeUnit::Days;
    std::uint32_t amount = 1;  // at least 1; conversions saturate at 4294967295
    bool creation = false;     // the words speak of creating or downloading
    bool operator==(const TimeWindow&) const = default;
};

// "last 3 days", "past 2 hrs", "this week", "yesterday", … read from the
// request with quoted phrases blanked out; nothing when no phrase is found.
std::optional<TimeWindow> time_window_from_request(std::string_view request);
// Characters whose index lies within a phrase's marks (inclusive) become spaces.
std::string blank_quoted_phrases(std::string_view text, std::span<const topic_number::QuotedPhrase> phrases);
// Decimal count (optional '+') within 32 bits, or a number word "a" … "twelve".
std::optional<std::uint32_t> parse_count(std::string_view word);

// ---- Request constraints and prompt hints ----
struct RequestConstraints {
    std::string sent;                         // exactly what goes to the model
    std::vector<std::string> extensions;      // image extensions or ppt, pptx
    std::vector<std::string> metadata_terms;  // lower-case words the listing must contain
    std::vector<std::string> notes;           // one per hint given
    std::optional<std::string> extension;     // "pdf" or "md"
    std::optional<std::string> name_fragment;
    std::optional<std::uint64_t> max_duration_seconds;
    std::optional<TimeWindow> time;
    bool newest_first = false;
    bool video = false;
};

RequestConstraints derive_constraints(std::string_view request);
// Whether `word` (at `position`, followed by `next`) counts as a metadata term.
bool is_metadata_term(std::string_view word, std::size_t position, std::optional<std::string_view> next,
                      std::span<const std::size_t> skip_positions);

// ---- Find-line repairs ----

RepairedCommand repair_find_root(std::string_view command, const std::filesystem::path& search_root);
RepairedCommand enforce_time_window(std::string_view command, const TimeWindow& window);
RepairedCommand enforce_extension(std::string_view command, std::string_view extension);
RepairedCommand enforce_image_extensions(std::string_view command, std::span<const std::string> extensions);
RepairedCommand enforce_name_fragment(std::string_view command, std::string_view fragment);
RepairedCommand drop_mtime_ordering(std::string_view command);

std::optional<std::size_t> has_type_f(std::string_view text);
struct NameTests {
    std::string command;
    std::size_t changed = 0;
};
NameTests find_name_tests(std::string_view command, std::span<const std::string> patterns);
bool has_iname_pattern(std::string_view command, std::string_view pattern);
std::vector<std::string> iname_extension_clauses(std::span<const std::string> extensions);
bool is_extension_name_test(std::span<const ShellWord> words, std::size_t i);
std::string folder_display_name(const std::filesystem::path& path);
bool is_subfolder_path(const std::filesystem::path& root, std::string_view word);

// ---- Hidden-file words and literal file names ----
bool asks_for_hidden_files(std::string_view request);
std::optional<std::string> literal_filename_command(std::string_view request, const std::filesystem::path& search_root);
bool is_plain_name(std::string_view text);

}  // namespace kavri::rewrite
