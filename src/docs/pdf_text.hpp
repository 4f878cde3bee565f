// The PDF text extractor behind the document search: opens a PDF from bytes
// in memory with MuPDF, counts its pages and gives one page's text at a
// time. Each document gets a MuPDF context of its own (no locks shared with
// other documents), so extraction threads never wait on each other; a watchdog
// raises MuPDF's abort flag when the deadline comes, which stops even a
// single slow page; and every byte MuPDF allocates for the document is
// counted against a memory cap, past which allocations fail.
//
//   auto pdf = pdf_text::Document::open(bytes, deadline);
//   if (!pdf) return document::map_pdf_error(pdf.error());   // "pdf_encrypted", ...
//   auto pages = pdf->page_count();
//   for (int i = 0; i < *pages; ++i) if (auto ok = pdf->append_page_text(i, text); !ok) ...
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kavri::pdf_text {

using Deadline = std::chrono::steady_clock::time_point;

enum class PdfError {
    encrypted,   // a password is needed
    unreadable,  // not openable, damaged, or over the memory cap
    aborted,     // the deadline came while a page was being read
};

// Bytes MuPDF may hold for one document at a time.
inline constexpr std::size_t memory_cap = 256 * 1024 * 1024;

class Document {
public:
    // `bytes` must outlive the document. The deadline arms the watchdog.
    static std::expected<Document, PdfError> open(std::string_view bytes, Deadline deadline,
                                                  std::size_t memory_limit = memory_cap);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    std::expected<int, PdfError> page_count();
    // Appends the text of page `index` (from 0), lines ending in line feeds.
    std::expected<void, PdfError> append_page_text(int index, std::string& text);

    // The largest number of bytes MuPDF held at once for this document.
    std::size_t peak_bytes() const;

private:
    struct State;
    explicit Document(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kavri::pdf_text
