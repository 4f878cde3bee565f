// Topic and number words of a request. For now this holds the quoted-phrase
// reader: quoted stretches of a request are titles or exact words, never
// time phrases or format words, so several readers blank or read them.
//
//   auto phrases = topic_number::quoted_phrases("notes 'budget' and \u201cQ3 plan\u201d");
//   // {start 6, end 13, "budget"}, {start 19, end 27, "q3 plan"}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::topic_number {

struct QuotedPhrase {
    std::size_t start = 0;  // character index (not byte) of the opening mark
    std::size_t end = 0;    // character index of the closing mark
    std::string text;       // inner words joined by single spaces, fully lower-cased
    bool operator==(const QuotedPhrase&) const = default;
};

// Quoted stretches in order of position. Marks: "…", `…`, “…”, ‘…’ and
// '…' (an apostrophe opens only before a letter or digit and not after
// one, and closes only after one and not before one, so "don't" is no quote).
std::vector<QuotedPhrase> quoted_phrases(std::string_view text);

}  // namespace kavri::topic_number
