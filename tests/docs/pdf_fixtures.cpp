/*
 * Builds small PDF files as strings for the tests. make_pdf numbers objects in a fixed order:
 * catalog 1, page tree 2, font 3, then a page and its content stream for each page, then any extra
 * objects. It writes them in that order, notes each one's byte offset, and ends with a
 * cross-reference table and trailer built from those offsets. The other makers only fill a
 * PdfLayout and pass it on. The encrypted and slow fixtures refer to their extra objects by
 * numbers that hold only for a single page.
 */
#include "pdf_fixtures.hpp"

#include <fmt/format.h>

namespace kavri::testing {

namespace {

// /Length counts only data's bytes, not the line feeds that frame it, so "abc" gets /Length 3.
std::string stream_object(const std::string& dictionary, const std::string& data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dictionary, data.size(), data);
}

}  // namespace

std::string make_pdf(const PdfLayout& layout) {
    // 1 catalog, 2 page tree, 3 font, then per page: page, contents.
    std::vector<std::string> objects;
    std::string kids;
    int first_page = 4;
    // Page i is object 4 + 2i and its contents 5 + 2i. Two pages give kids "4 0 R 6 0 R " with
    // contents 5 and 7, so extra objects start at 8. An empty layout gives an empty /Kids and
    // /Count 0.
    for (std::size_t i = 0; i < layout.pages.size(); ++i) kids += fmt::format("{} 0 R ", first_page + 2 * i);
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, layout.pages.size()));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < layout.pages.size(); ++i) {
        objects.push_back(fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> {} >> "
            "/Contents {} 0 R >>",
            layout.page_resources_extra, first_page + 2 * i + 1));
        objects.push_back(stream_object("", layout.pages[i]));
    }
    for (const auto& extra : layout.extra_objects) objects.push_back(extra);

    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at its "N 0 obj" line.
        // Object N sits at index N-1, so numbers and table rows stay aligned.
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    std::size_t xref = out.size();
    // The table starts with the free entry for object 0, so the count and /Size are one more than
    // the number of objects.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R {} >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1,
                       layout.trailer_extra, xref);
    return out;
}

std::string make_text_pdf(const std::vector<std::string>& page_texts) {
    PdfLayout layout;
    for (const auto& text : page_texts) {
        layout.pages.push_back(fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", text));
    }
    return make_pdf(layout);
}

std::string make_image_pdf() {
    PdfLayout layout;
    layout.pages.push_back("q 100 0 0 100 72 600 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x80\xC0\xF0\nEI Q");
    return make_pdf(layout);
}

std::string make_encrypted_pdf() {
    PdfLayout layout;
    layout.pages.push_back("BT /F1 12 Tf 72 720 Td (secret minutes) Tj ET");
    // Object 6: the encryption dictionary. Its /U entry is not the one the
    // empty password yields, so a reader must ask for the password.
    layout.extra_objects.push_back(
        "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -44 "
        "/O <8F1C6A2B3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8> "
        "/U <0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF> >>");
    // /Encrypt names object 6, the first extra object after page 4 and contents 5.
    layout.trailer_extra = "/Encrypt 6 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]";
    return make_pdf(layout);
}

std::string make_slow_pdf(int depth, int fan_out) {
    // Form n (n = 0 .. depth-1) draws form n+1 fan_out times; the last is empty.
    PdfLayout layout;
    std::string calls;
    for (int i = 0; i < fan_out; ++i) calls += "/X0 Do ";
    layout.pages.push_back(calls);
    int first = 6;  // after catalog, pages, font, page, contents
    std::string names;
    // Every form's resources list all the names /X0 to /X{depth-1}, so form n can find /X{n+1}.
    // With depth 3 these are objects 6, 7 and 8.
    for (int level = 0; level < depth; ++level) names += fmt::format("/X{} {} 0 R ", level, first + level);
    layout.page_resources_extra = fmt::format("/XObject << {} >>", names);
    for (int level = 0; level < depth; ++level) {
        std::string body;
        // The innermost form is drawn fan_out^depth times: depth 6 with fan_out 20 gives
        // 64,000,000.
        if (level + 1 < depth) {
            for (int i = 0; i < fan_out; ++i) body += fmt::format("/X{} Do ", level + 1);
        } else {
            body = "q Q";
        }
        layout.extra_objects.push_back(fmt::format(
            "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << {} >> >> /Length {} >>\n"
            "stream\n{}\nendstream",
            names, body.size(), body));
    }
    return make_pdf(layout);
}

}  // namespace kavri::testing
