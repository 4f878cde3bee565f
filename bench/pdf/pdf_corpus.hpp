// Generated PDF corpus for the PDF benchmark: text pages in Helvetica with
// a realistic line count, written by hand with a correct cross-reference
// table so every reader parses them without repair.
#pragma once

#include <cstdint>
#include <string>

namespace kavri::bench {

// A PDF of `pages` pages of `lines` lines each; `seed` varies the words.
std::string make_corpus_pdf(int pages, int lines, std::uint32_t seed);

}  // namespace kavri::bench
