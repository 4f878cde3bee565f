// Small PDF files written by hand for the PDF and extraction tests: one
// object per entry, a correct cross-reference table, Helvetica for text.
#pragma once

#include <string>
#include <vector>

namespace kavri::testing {

struct PdfLayout {
    std::vector<std::string> pages;          // one content stream per page
    std::vector<std::string> extra_objects;  // objects 3+2n onward, numbered after the pages
    std::string page_resources_extra;        // added inside each page's /Resources
    std::string trailer_extra;               // e.g. "/Encrypt 9 0 R /ID [...]"
};

std::string make_pdf(const PdfLayout& layout);
// One page per text, each drawn with Tj.
std::string make_text_pdf(const std::vector<std::string>& page_texts);
// A page that only paints a small grey image.
std::string make_image_pdf();
// Needs a password: RC4 40-bit standard security handler whose user
// password is not empty.
std::string make_encrypted_pdf();
// One page whose forms call one another `fan_out` times per level, `depth`
// levels deep: cheap to write, slow to run.
std::string make_slow_pdf(int depth, int fan_out);

}  // namespace kavri::testing
