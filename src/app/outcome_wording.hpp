// What the window says when a search ends: the fixed sentences of file and
// document outcomes, the headline and notes of a document search, and the
// sentence for folders the system would not let a listing open. Standard
// error reaches the window and the history only through `shown_error_text`:
// capped, and with lines that hold a secret replaced by bullets.
//
//   app.display.status = app::document_headline(12, /*complete=*/true, /*limited=*/false);  // "Found 12 matching
//   documents." app.display.hint += app::describe_online_only(1, 0).value_or("");
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/executor.hpp"

namespace kavri::app {

inline constexpr std::string_view nothing_matched_text = "Nothing in the locked folder matched.";
inline constexpr std::string_view no_documents_text = "No matching documents.";
inline constexpr std::string_view refused_folder_text =
    "Kavri was not allowed to open this folder, so nothing was searched.";
inline constexpr std::string_view refused_some_text = "Nothing matched in the folders Kavri was allowed to open.";
inline constexpr std::string_view document_search_command_text = "Document content search";
std::string incomplete_documents_text(std::size_t n);  // "Found {}; some documents could not be searched."

// ---- document searches ----
std::string document_headline(std::size_t n, bool complete, bool limited);
std::optional<std::string> describe_online_only(std::uint64_t folders, std::uint64_t files);
// "I searched {what} for your own words: {words}." for a plan line; empty
// when the plan does not parse.
std::string describe_searched_words(std::string_view line);

// ---- file listings ----
// The error kind of a run: its slug, or "unsupported:<reason>" for a refusal answer.
std::optional<std::string> error_kind(const executor::CommandRun& run);
// The first non-blank line of standard error, whole; else the error kind; else empty.
std::string run_detail(const executor::CommandRun& run);
// "Kavri was not allowed to open Mail and Photos Library, so they were
// skipped."; none when no refused folder is worth naming (the root itself
// and HOME's Desktop, Documents and Downloads are spoken for elsewhere).
std::optional<std::string> refused_folders_sentence(const std::vector<std::filesystem::path>& blocked,
                                                    const std::filesystem::path& root,
                                                    const std::filesystem::path& home);

// Standard error as it may be kept and shown: at most `cap` bytes (cut at a
// character, "…" added), and every line that holds a credential replaced by
// bullets.
inline constexpr std::size_t shown_error_cap = 4096;
std::string shown_error_text(std::string_view stderr_text, std::size_t cap = shown_error_cap);

// Appends with one space between, none when the line was empty.
void append_sentence(std::string& line, std::string_view sentence);

}  // namespace kavri::app
