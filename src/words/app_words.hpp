// Helpers of the request road that the word rules and their replay tools
// need without an application around them: the folder test over a search
// folder, the keep-first-occurrence filter used on repair notes, and the
// reading of a model refusal against the user's own words (does the request
// back the refusal, or should the program build a line or ask again).
//
//   if (app_words::folder_exists_under_root(root, "Finance/2024")) ...
//   std::vector<std::string> seen;
//   app_words::remove_matching_words(notes, seen);  // drops repeated notes
//   auto r = app_words::check_refusal_relevance("unsupported:not-a-file-search", "files from last week");
//   // r.kind == RefusalRelevance::Kind::reask, r.text == "files"
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::app_words {

// True when `name`, appended one component at a time to `root`, is a real
// directory at every step; a symbolic link counts as not a directory. An
// empty root (no search folder chosen), an absolute name, and a name with an
// empty, "." or ".." component are never folders under the root.
bool folder_exists_under_root(const std::filesystem::path& root, std::string_view name);

// Walks `words` in order: a word equal to any word of `seen` is removed
// from `words`; every word walked (removed or kept) is appended to `seen`.
void remove_matching_words(std::vector<std::string>& words, std::vector<std::string>& seen);

// ---- Refusals and the user's words ----
// Letter, digit and apostrophe runs as written; apostrophes at the ends and
// a final "'s" dropped, empty runs skipped.
std::vector<std::string> split_request_words(std::string_view text);
// Fully lower-cased, U+2019 read as an apostrophe, then split_request_words.
std::vector<std::string> lowercase_words(std::string_view text);
// The white-space tokens of `request` without those made only of time words
// ("last", "week", "today", …); a token without any word is kept.
std::vector<std::string_view> drop_common_words(std::string_view request);
// One word, and one of in, of, on, at, for, the, and, from, since, within, during.
bool is_function_word(std::string_view token);
// Whether the request's own words back a refusal slug ("delete" backs
// not-a-file-search, "photos" needs-image-content, …).
bool refusal_backed_by_request(std::string_view slug, std::string_view request);

struct RefusalRelevance {
    enum class Kind { nothing, line, reask };
    Kind kind = Kind::nothing;
    std::string text;          // the line to run, or the prompt to ask again with
    std::string note;          // for a line
    bool format_word = false;  // the prompt is the request rewritten for its format words
};
RefusalRelevance check_refusal_relevance(std::string_view answer, std::string_view request);
// The answer when it may run as it is (a plan line, or a command the policy
// accepts that is no refusal); none otherwise.
std::optional<std::string> usable_command_from_answer(std::string_view answer);
// The second answer when it is a known refusal the request backs, else the first.
std::string pick_reasked_answer(std::string_view first, std::string_view second, std::string_view request);

}  // namespace kavri::app_words
