// Helpers of the request road that the word rules and their replay tools
// need without an application around them: the folder test over a search
// folder, and the keep-first-occurrence filter used on repair notes.
//
//   if (app::folder_exists_under_root(root, "Finance/2024")) ...
//   std::vector<std::string> seen;
//   app::remove_matching_words(notes, seen);  // drops repeated notes
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::app {

// True when `name`, appended one component at a time to `root`, is a real
// directory at every step; a symbolic link counts as not a directory. An
// empty root (no search folder chosen), an absolute name, and a name with an
// empty, "." or ".." component are never folders under the root.
bool folder_exists_under_root(const std::filesystem::path& root, std::string_view name);

// Walks `words` in order: a word equal to any word of `seen` is removed
// from `words`; every word walked (removed or kept) is appended to `seen`.
void remove_matching_words(std::vector<std::string>& words, std::vector<std::string>& seen);

}  // namespace kavri::app
