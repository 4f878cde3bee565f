// Alternative readings of a request's topic words. Before a best-fit plan
// runs, the model may be asked for other words people use for its topic
// (synonyms, other spellings); its answer, a JSON array of arrays of strings
// whose first string is a head word and the rest its readings, becomes the
// plan's "also" entries so the document search looks for them too. Two small
// readers of the finished plan serve the application finder (near spellings
// of the one topic word) and the document results ("Also looked for: …."),
// and `--with-meanings` replays the step on stored pairs.
//
//   std::string line = meanings::apply_meanings_answer(
//       R"(best-fit docsearch {"concepts":[["invoice"]],"v":2})", R"([["invoice","bill","invoise"]])");
//   // best-fit docsearch {"also":[{"for":[0],"ways":["bill","invoise"]}],"concepts":[["invoice"]],"v":2}
//   meanings::close_spellings(line);        // {"invoise"}
//   meanings::also_looked_for_text(line);   // "Also looked for: bill."
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::meanings {

// The plan line to run: a "best-fit " plan with the answer's readings added
// as "also" entries, or the given line when nothing applies. Never fails.
std::string apply_meanings_answer(std::string_view line, std::string_view answer);

// The readings of the plan's "also" entries that are near spellings of its
// one concept group's terms; empty unless the plan has exactly one group.
std::vector<std::string> close_spellings(std::string_view line);

// True when the reading is one word within a small edit distance of one of
// the (normalised, one-word) terms, but not equal to it.
bool word_distance(std::string_view reading, const std::vector<std::string>& terms);

// "Also looked for: {first reading of each entry, at most 6}.", or none.
std::optional<std::string> also_looked_for_text(std::string_view line);

// The `--with-meanings` mode: JSON lines {"line", "answer"} on standard
// input, {"line"} for each usable one on standard output. 0 at the end of
// input, 2 when standard input or output fails.
int run_meanings_tool();

}  // namespace kavri::meanings
