// Steps of the command policy that its tests reach directly: the word split
// of a command line and the extension test on its words.
//
//   auto words = policy::lex_command("find . -name '*.md'");  // {"find", ".", "-name", "*.md"}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/policy.hpp"

namespace kavri::policy {

// space_operators, then the POSIX-quoting word split ("shell_lex_error").
Result<std::vector<std::string>> lex_command(std::string_view command);

// Whether any word ends with "." and the extension.
bool names_extension(const std::vector<std::string>& words, std::string_view extension);

}  // namespace kavri::policy
