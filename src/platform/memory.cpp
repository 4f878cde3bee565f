/*
 * Reports the machine's physical memory in bytes by multiplying the page count by the page size,
 * both read from sysconf.
 */
#include "platform/memory.hpp"

#include <unistd.h>

namespace kavri::memory {

std::uint64_t physical_memory_bytes() noexcept {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace kavri::memory
