// Find prune rewriting: a `find` started at the search root would otherwise
// walk every developer cache, AI-tool folder and the whole of ~/Library, only
// for the privacy test to throw those lines away afterwards. This rewrites
// such a command so that find itself prunes them, keeping the user's
// expression and the rest of the pipeline as written. Pure text work.
//
//   auto scope = executor::listing_scope(cmd, root, false, false);
//   if (auto pruned = executor::add_find_prunes(scope, cmd)) run(*pruned);
//   // find . -name '*.md' | sort
//   //   → find . -depth +0 -type d \( -iname '.git' -o … \) -prune -o \( -name '*.md' \) -print | sort
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/listing_scope.hpp"

namespace kavri::executor {

// The rewritten command, or none (not a find with exactly one start path,
// uses -d/-depth, cannot be spaced or split, or nothing to prune).
std::optional<std::string> add_find_prunes(const ListingScope& scope, std::string_view command);

// Any word is "-ls", "-ok", "-exec", "-print", "-okdir", "-print0",
// "-delete" or "-execdir".
bool expression_has_action(const std::vector<std::string>& words);

// One clause per folder name; "Library" under the start path "." gets the
// clause that enters ~/Library itself but keeps only CloudStorage inside it.
std::vector<std::string> find_prune_clauses(const std::vector<std::string>& names, bool start_is_dot);

}  // namespace kavri::executor
