// Steps of the listing scope that its tests reach directly: how a name
// pattern of the listing becomes a regex.
//
//   auto re = executor::glob_to_regex("report*");  // "(?i)^report.*$"
#pragma once

#include <optional>
#include <string_view>

#include "exec/listing_scope.hpp"

namespace kavri::executor {

// "(?i)^…$" with * → .* and ? → . (everything else literal); none when it
// does not compile.
std::optional<Regex> glob_to_regex(std::string_view glob);

}  // namespace kavri::executor
