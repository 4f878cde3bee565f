// Physical memory size, for the start-up memory check.
#pragma once

#include <cstdint>

namespace kavri::memory {

// Bytes of physical memory, or 0 when the system does not say.
std::uint64_t physical_memory_bytes() noexcept;

}  // namespace kavri::memory
