#include "pdf/pdf_corpus.hpp"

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
    std::uint32_t state = seed * 2654435761u + 1;
    auto next_word = [&] {
        state = state * 1664525u + 1013904223u;
        return words[(state >> 16) % words.size()];
    };
    std::vector<std::string> objects;
    std::string kids;
    for (int p = 0; p < pages; ++p) kids += fmt::format("{} 0 R ", 4 + 2 * p);
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int p = 0; p < pages; ++p) {
        std::string content = "BT /F1 10 Tf 12 TL 56 760 Td\n";
        for (int l = 0; l < lines; ++l) {
            std::string line = fmt::format("{}.{} ", p + 1, l + 1);
            for (int w = 0; w < 11; ++w) {
                line += next_word();
                line += ' ';
            }
            content += fmt::format("({}) Tj T*\n", line);
        }
        content += "ET";
        objects.push_back(fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents {} 0 R >>",
            5 + 2 * p));
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    }
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return out;
}

}  // namespace kavri::bench
