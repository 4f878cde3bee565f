// Refused folders: when a listing tool could not enter some folders, its
// error lines name them, and the window says which places were skipped
// instead of calling the whole search failed. The lines come in the target
// system's wording ("find: ./Library/Mail: Operation not permitted") and in
// Linux's and rg's ("find: ./x: Permission denied", "./x: Permission denied
// (os error 13)"); all of them are read here.
//
//   auto blocked = app::blocked_paths(run.stderr_text, root);   // empty: not only refusals
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::app {

// Whether one error line reports a refused folder.
bool is_refusal_line(std::string_view line);

// The path of a "tool: path: message" line: the text between its first ": "
// and the last ": " after that. A line without a tool prefix in rg's form
// ("path: message (os error N)") gives the text before its last ": ", and
// rg's wrapped form ("path: IO error for operation on path: message (os
// error N)") the path after "IO error for operation on ".
std::optional<std::string> blocked_path_of_line(std::string_view line);

// The refused folders named by standard error, each joined to the root when
// relative, "." components removed; empty unless every non-blank line is a
// refusal (and there is at least one).
std::vector<std::filesystem::path> blocked_paths(std::string_view stderr_text, const std::filesystem::path& root);

}  // namespace kavri::app
