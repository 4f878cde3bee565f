// Bounds-checked little-endian reads over one decompressed store block.
// Every layout reader of the store goes through these, so a position or
// length taken from the block can never reach outside it (nor before its
// start: positions are unsigned and callers subtract only through `back`).
//
//   if (auto v = hxstore::u32_at(block, pos + 4)) ...
//   if (auto q = hxstore::back(anchor, 1228)) check_object_header(block, *q);
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace kavri::hxstore {

using Bytes = std::span<const std::uint8_t>;

// [pos, pos + len) lies inside the block, without overflow.
inline bool fits(Bytes block, std::size_t pos, std::size_t len) {
    return pos <= block.size() && len <= block.size() - pos;
}

// pos - distance, or none when that would lie before the block's start.
inline std::optional<std::size_t> back(std::size_t pos, std::size_t distance) {
    if (pos < distance) return std::nullopt;
    return pos - distance;
}

inline std::uint16_t load_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the program runs on little-endian machines only
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::optional<std::uint16_t> u16_at(Bytes block, std::size_t pos) {
    if (!fits(block, pos, 2)) return std::nullopt;
    return load_u16(block.data() + pos);
}
inline std::optional<std::uint32_t> u32_at(Bytes block, std::size_t pos) {
    if (!fits(block, pos, 4)) return std::nullopt;
    return load_u32(block.data() + pos);
}
inline std::optional<std::uint64_t> u64_at(Bytes block, std::size_t pos) {
    if (!fits(block, pos, 8)) return std::nullopt;
    return load_u64(block.data() + pos);
}

// The bytes at pos equal `pattern` (false when they do not fit).
inline bool bytes_equal(Bytes block, std::size_t pos, Bytes pattern) {
    return fits(block, pos, pattern.size()) &&
           std::memcmp(block.data() + pos, pattern.data(), pattern.size()) == 0;
}

// The first position at or after `from` where `pattern` lies whole inside
// the block, or none. The block is searched with memchr for pattern[key],
// a byte the caller knows to be rare there, and only those hits are
// compared whole: far quicker than a general substring search over
// megabytes of inflated text.
inline std::optional<std::size_t> find_pattern(Bytes block, std::size_t from, Bytes pattern, std::size_t key) {
    if (pattern.empty() || key >= pattern.size() || block.size() < pattern.size()) return std::nullopt;
    const std::size_t last = block.size() - pattern.size();  // last possible start
    const std::uint8_t* data = block.data();
    for (std::size_t at = from; at <= last;) {
        const void* hit = std::memchr(data + at + key, pattern[key], last - at + 1);
        if (!hit) return std::nullopt;
        const std::size_t pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) - key;
        if (std::memcmp(data + pos, pattern.data(), pattern.size()) == 0) return pos;
        at = pos + 1;
    }
    return std::nullopt;
}

static_assert(std::endian::native == std::endian::little);

}  // namespace kavri::hxstore
