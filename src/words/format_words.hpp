// Format and scope words: how a request names document formats ("pdfs",
// "*.md", "Word documents", "slide decks", "excel") and excludes them ("not
// pdfs", "without spreadsheets"), and what is left of it as a topic. From
// that reading the program builds what the user asked for without the
// model: a sorted listing of the named formats, or a document plan made of
// the request's own words. The same code settles every document plan the
// model writes against the user's words, and replays recorded cases (the
// `--format-words` tool). The reading itself and the steps that build on it
// are in format_words_internal.hpp, for this library and its tests.
//
//   auto planned = format_words::plan_from_request("find pdfs and word documents");
//   // planned.kind == RequestPlan::Kind::line, planned.text: the listing to run
//   auto settled = format_words::settle_model_plan(model_line, request, folder_test);
//   // settled.command: the line to run; settled.notes: for rules_fired
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "words/repaired_command.hpp"

namespace kavri::format_words {

// One of the fixed stop words ("the", "about", "my" ...), compared as given
// or after plural folding; the word is expected lower-cased.
bool is_stop_word(std::string_view word);

// "doc(s)"/"document(s)" said without "word", "msword", "docx" or ".doc".
bool wants_documents(std::string_view request, const std::vector<std::string>& words);

// ---- Plan lines as JSON ----
// The JSON object after "docsearch ", or none.
std::optional<Json> plan_object(std::string_view line);
// "docsearch " + the object as compact JSON, keys sorted.
std::string plan_line(const Json& object);

// ---- Listings and plans from the request's words ----
// Whether a relative path names an existing folder under the search folder.
using FolderTest = std::function<bool(std::string_view)>;
// The replay tools' folder test: the path is made of plain folder names only
// (no root, ".", ".." or empty component) and is one of `folders`.
FolderTest folder_test_from_list(std::vector<std::string> folders);

struct RequestPlan {
    enum class Kind { nothing, rewritten, line };
    Kind kind = Kind::nothing;
    std::string text;  // the rewritten request, or the line
    std::string note;  // for a line
};

std::optional<std::string> words_plan_line(std::string_view request);
RequestPlan plan_from_request(std::string_view request);

struct NotedLine {
    std::string line;
    std::string note;
    bool operator==(const NotedLine&) const = default;
};

// The calendar year the request names, as written ("2021").
std::optional<std::string> year_in_request(std::string_view request);
// The plan for the answer to a format-word re-ask, with its note.
std::optional<NotedLine> retry_plan(std::string_view answer, std::string_view request, const FolderTest& folder);
// The plan's types that the request's negated format words exclude.
std::vector<std::string> excluded_plan_types(std::string_view request, std::string_view answer);

// The plan of the request's words after a listing found nothing by name.
std::optional<std::string> plan_from_failed_listing(std::string_view command, std::string_view request,
                                                    const FolderTest& folder);
// The document types split into office-like formats the search does not read and the rest.
struct UnreadSplit {
    std::vector<std::string> office;  // office-like words the document search does not read
    std::vector<std::string> rest;
};
UnreadSplit split_unread_formats(const std::vector<std::string>& types);

// ---- Settling the model's plan ----
rewrite::RepairedCommand settle_model_plan(std::string_view line, std::string_view request,
                                           const FolderTest& folder);

// ---- The `--format-words` replay tool ----
// The format-word listing the request's words ask for (a find line over the
// formats they name), or none when they name no format to list.
std::optional<std::string> listing_command_for_request(std::string_view request);

// JSON lines {query, folders, ran or raw, second} in, one decision line out.
// 0 at the end of input, 2 at the first bad line or failed write.
int run_replay_tool();

}  // namespace kavri::format_words
