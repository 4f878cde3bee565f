// Corrections the program makes to the model's find line from the user's
// own words alone, without asking the model again: a day test with a
// minute-sized count, and a modification-time test for files that arrived.
//
//   auto r = unaided::correct_time_predicates("find . -mtime -7", "PDFs I downloaded");
//   // r.command == "find . -ctime -7", r.notes == {"arrival_time"}
#pragma once

#include <string_view>

#include "words/rewrite.hpp"

namespace kavri::unaided {

// Notes "window_in_minutes" and "arrival_time", each at most once.
rewrite::RepairedCommand correct_time_predicates(std::string_view command, std::string_view request);

}  // namespace kavri::unaided
