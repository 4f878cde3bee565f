/*
 * Builds deterministic text-only PDFs for the benchmark. Each page is a content stream of numbered
 * lines of words drawn from a fixed list, and testing::make_pdf assembles the pages into a file.
 */
#include "pdf/pdf_corpus.hpp"

#include "docs/pdf_fixtures.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

namespace kavri::bench {

namespace {

constexpr std::array<std::string_view, 24> words = {
    "budget",  "invoice",  "quarter", "report",  "travel",  "meeting", "summary", "contract",
    "payment", "forecast", "revenue", "expense", "project", "schedule", "review", "account",
    "tax",     "return",   "notes",   "draft",   "final",   "client",  "office", "supplier"};

}  // namespace

std::string make_corpus_pdf(int pages, int lines, std::uint32_t seed) {
    // Multiplying by the odd constant spreads nearby seeds such as 1, 2 and 3 far apart. The +1
    // keeps seed 0 from starting at state 0.
    std::uint32_t state = seed * 2654435761u + 1;
    auto next_word = [&] {
        state = state * 1664525u + 1013904223u;
        // A linear congruential generator; the shift skips the low bits, whose periods are short.
        return words[(state >> 16) % words.size()];
    };
    testing::PdfLayout layout;
    for (int p = 0; p < pages; ++p) {
        // The font is 10 pt with 12 pt leading, starting at (56, 760). T* moves down 12 pt per
        // line, so 45 lines end near y = 220.
        std::string content = "BT /F1 10 Tf 12 TL 56 760 Td\n";
        for (int l = 0; l < lines; ++l) {
            std::string line = fmt::format("{}.{} ", p + 1, l + 1);
            for (int w = 0; w < 11; ++w) {
                line += next_word();
                line += ' ';
            }
            // Line numbers and list words hold no parentheses or backslashes, so the string goes
            // out unescaped.
            content += fmt::format("({}) Tj T*\n", line);
        }
        content += "ET";
        layout.pages.push_back(std::move(content));
    }
    return testing::make_pdf(layout);
}

}  // namespace kavri::bench
