// Text extraction by format: one candidate file's bytes become the forms
// the document search needs — the lowered text that terms are searched in,
// a short preview with secrets shown as bullets, the lines that hold
// credentials, optionally the normalised words — or one issue slug saying
// why no text could be had. Plain text, Markdown and env files are decoded
// here; PDF goes through MuPDF (pdf_text), Word packages are opened here and
// their parts read by read_word_body, spreadsheets and presentations go to
// their own readers. The caller hands over an open descriptor of a regular
// file whose identity it has checked; the identity is checked again after
// reading, so a file that changed underneath gives a bare slug.
//
//   auto got = document::extract_text(fd.get(), candidate, has_concepts, search_deadline);
//   if (!got) count(got.error());                       // "changed_during_read", "search_timeout"
//   else if (got->issue) count(*got->issue);            // "pdf_encrypted", ...
//   else match(got->lowered_text);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "docs/pdf_text.hpp"
#include "docs/safe_open.hpp"

namespace kavri::document {

using Deadline = std::chrono::steady_clock::time_point;

// One file's text or issue.
struct ExtractionOutcome {
    std::string lowered_text;
    std::string preview;
    std::vector<std::string> credential_lines;
    std::optional<std::string> normalised_words;  // only when the plan holds concept groups
    FileIdentity identity;
    std::optional<std::string> issue;  // set: every text above is empty
    bool is_presentation = false;
    bool partly_read = false;
};

inline constexpr std::chrono::seconds file_time_limit{5};
inline constexpr std::size_t preview_characters = 320;
inline constexpr std::size_t max_gathered_text = 4 * 1024 * 1024;
inline constexpr std::size_t word_max_entries = 1024;
inline constexpr std::uint64_t word_max_part = 4 * 1024 * 1024;
inline constexpr std::uint64_t word_max_parts_total = 8 * 1024 * 1024;
inline constexpr std::uint64_t word_max_ratio = 200;

// The whole operation. Errors are the two bare slugs "changed_during_read"
// and "search_timeout"; every other failure is an outcome with `issue` set.
Result<ExtractionOutcome> extract_text(int fd, const CandidateFile& file, bool has_concepts,
                                       Deadline search_deadline);

// "pdf_encrypted" for a document that needs a password, else "pdf_unreadable".
std::string map_pdf_error(pdf_text::PdfError error);
// The slug of a file whose extraction unwound instead of returning.
std::string extractor_panic_issue(std::string_view format);

// The paths on their own.
Result<std::string> extract_pdf_text(std::string_view bytes, Deadline deadline);
Result<std::string> extract_word_text(std::string_view bytes);

// Lines at line feeds, a carriage return before each removed, no last empty line.
std::vector<std::string_view> split_lines(std::string_view text);
// For each line holding a credential (strict test): the line before, a line
// feed and the line, lowered.
std::vector<std::string> find_credential_lines(std::string_view text);
// At most 320 characters plus "…"; secret lines and private-key blocks as bullets.
std::string build_preview(std::string_view text);

}  // namespace kavri::document
