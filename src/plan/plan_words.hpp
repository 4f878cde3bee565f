// The one normalised word form in which plan words, concept words and
// document texts are compared, shared by the plan reader, the word rules
// and the document matcher.
//
//   plan_words::normalise_words("Invoices_2024, Q3-report!")  // "invoice 2024 q3 report"
//   plan_words::space_letter_digit_runs("Report2024")          // "Report 2024"
#pragma once

#include <string>
#include <string_view>

namespace kavri::plan_words {

// Words of letters and digits, each folded by fold_plural, joined by spaces.
std::string normalise_words(std::string_view text);
// Lower-cases one word and drops a regular English plural ending.
std::string fold_plural(std::string_view word);
// True for U+0000..U+001F and U+007F..U+009F.
constexpr bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }
// A space between each run of letters and the run of digits beside it.
std::string space_letter_digit_runs(std::string_view text);

}  // namespace kavri::plan_words
