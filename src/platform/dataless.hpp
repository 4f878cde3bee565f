// Online-only (dataless) files: on the target system a read of such a file
// downloads it, so the process turns that off at start and again in every
// sandboxed child. Linux has no online-only files: the call succeeds and
// changes nothing, and no file is ever reported as dataless.
#pragma once

#include <sys/stat.h>

namespace kavri::dataless {

// Returns 0, or an errno value when the system refuses. Async-signal-safe,
// so it may run in a forked child before exec.
int no_dataless_download() noexcept;

// The file-flag bit that marks a dataless file on the target system.
inline constexpr unsigned kDatalessFlag = 0x40000000;

// Whether a file's status says it is online-only. Always false here.
bool is_dataless(const struct stat& st) noexcept;

}  // namespace kavri::dataless
