// State files are replaced whole: the bytes go to a sibling "pending" file
// (mode 0600, never through a symbolic link), are flushed, renamed over the
// target, and the folder is flushed, so a crash leaves the old file or the
// new one, never a mix.
//
//   if (auto ok = atomic_file::write_atomically(dir / "active.json", text); !ok)
//       log(ok.error());   // "atomic_write_failed:open: Too many levels of symbolic links"
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace kavri::atomic_file {

// active.json -> active.pending; a name without an extension gets ".pending".
std::filesystem::path pending_path(const std::filesystem::path& target);

// Writes `bytes` to `target` through its pending twin.
Status write_atomically(const std::filesystem::path& target, std::string_view bytes);

// Creates (or takes over) a private folder: mode 0700, refused when the path
// is a symbolic link or not a folder. Returns the opened folder.
Result<UniqueFd> make_private_folder(const std::filesystem::path& folder);

}  // namespace kavri::atomic_file
