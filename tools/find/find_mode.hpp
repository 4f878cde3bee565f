// File modes as BSD find reads and prints them: the mode operand of -perm
// (an octal number, or a chmod(1) symbolic mode applied to an empty mode)
// and the ten-letter mode column of -ls.
//
//   auto bits = find_mode::parse_mode("u=rw,go=r");   // 0644, or nullopt
//   std::string column = find_mode::mode_text(S_IFDIR | 0755);   // "drwxr-xr-x"
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kavri::find_mode {

// Bits 07777 of the mode the text stands for. A symbolic mode starts from
// no bits and ignores the umask, so "+w" means 0222. Nullopt: not a mode.
std::optional<mode_t> parse_mode(std::string_view text);

// The mode as ls -l shows it: type letter and nine permission letters, with
// s/S, t/T for the set-id and sticky bits.
std::string mode_text(mode_t mode);

}  // namespace kavri::find_mode
