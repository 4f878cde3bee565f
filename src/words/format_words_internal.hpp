// The inside of the format-words reading, shared by the files of this
// library and by its tests: the word-by-word reading of a request, the
// formats it names or excludes, and the steps that turn it into a listing
// or a plan and settle the model's plans. Callers outside use
// format_words.hpp.
//
//   auto reading = format_words::scan_request("find pdfs and word documents");
//   format_words::listing_command(reading);
//   // "find . -type f \( -iname '*.docx' -o -iname '*.pdf' \) -print | sort"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "plan/document_plan.hpp"
#include "words/format_words.hpp"

namespace kavri::format_words {

// ---- The reading of a request ----
enum class MarkKind { plain, format, taken };

struct FormatMark {
    MarkKind kind = MarkKind::plain;
    bool plural = false;
    bool negated = false;
    bool takes_next = false;
    std::string family;  // for kind format: txt, docx, ppt, md, pdf, csv, tsv, xlsx, xlsm, pptx, excel, spreadsheet
    bool operator==(const FormatMark&) const = default;
};

// One entry per word of the request, in order.
struct FormatWordReading {
    std::vector<std::string> raw_words;  // as typed
    std::vector<std::string> words;      // normalise_word of each
    std::vector<FormatMark> marks;
    std::vector<std::size_t> positions;  // character index of each raw word in the request
};

FormatWordReading scan_request(std::string_view request);
// Leading characters up to a letter, digit, '*' or '.' and trailing ones that
// are not letters or digits dropped, then fully lower-cased ("*.PDF," -> "*.pdf").
std::string normalise_word(std::string_view word);
// The fixed stop-word text: 191 words separated by single spaces.
std::string_view stop_word_text();

bool is_negated_at(const FormatWordReading& reading, std::size_t index);
std::optional<std::size_t> first_negation(const FormatWordReading& reading);
bool names_presentations(const FormatWordReading& reading);
bool names_format_word(const FormatWordReading& reading, std::size_t index, const std::vector<std::string_view>& own,
                       std::size_t count);
bool type_named_by_request(const FormatWordReading& reading, const std::vector<std::string>& named,
                           const document_plan::Plan* plan, std::string_view type);

struct TopicWord {
    std::size_t index = 0;
    std::string word;
    bool operator==(const TopicWord&) const = default;
};
// The topic words before the first negation; `extra` texts (split at single
// spaces) are left out.
std::vector<TopicWord> topic_words(const FormatWordReading& reading, const std::vector<std::string>& extra);

// Read formats (fixed order, env never) named, or excluded, by format marks.
std::vector<std::string> named_formats(const FormatWordReading& reading);
std::vector<std::string> excluded_formats(const FormatWordReading& reading);
std::vector<std::string> ppt_named(const FormatWordReading& reading);  // {"ppt"} or empty

// The first run of four digits starting 19 or 20 among ASCII letter-digit runs.
// Paths compared by name components, ignoring ".", "..", a root "/" and a trailing "/".
bool path_in_list(const std::vector<std::string>& paths, std::string_view path);

// ---- Plan lines as JSON ----
// Exactly the nine read formats a plan may list (env aside), in any order.
bool is_all_read_formats(const std::vector<std::string>& types);
// The plan's types name ppt or pptx without simply being every read format.
bool types_name_presentations(const document_plan::Plan& plan);

// ---- Listings and plans from the request's words ----

std::optional<std::string> listing_command(const FormatWordReading& reading);
std::vector<std::string> types_asked_for(const FormatWordReading& reading, const document_plan::Plan* plan);
// A plan line ("best-fit docsearch …" with concepts, "docsearch …" without)
// built on the `base` object, or none when the words give no valid plan.
std::optional<std::string> plan_from_words(const FormatWordReading& reading, std::string_view request,
                                           const Json& base, const document_plan::Plan* plan);
std::vector<std::string> split_command_words(std::string_view command);

std::vector<std::string> formats_without_env(const std::vector<std::string>& formats);
// The trailing run of "!,.:;?" characters of a raw word.
std::string take_trailing_punctuation(std::string_view raw);

// ---- Settling the model's plan ----
std::optional<document_plan::Plan> read_plan_leniently(std::string_view line);
// Removes every key that is not a known plan key; returns how many went.
std::size_t set_aside_unknown_keys(Json& object);
bool plan_has_own_terms(const document_plan::Plan& plan, const FolderTest& folder);

}  // namespace kavri::format_words
