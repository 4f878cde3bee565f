/*
 * Linux stubs: turning downloads off always succeeds, and no file is ever dataless.
 */
#include "platform/dataless.hpp"

namespace kavri::dataless {

int no_dataless_download() noexcept { return 0; }

bool is_dataless(const struct stat&) noexcept { return false; }

}  // namespace kavri::dataless
