// Fuzzes the store's LZ4 block decoder against liblz4. The first two bytes
// choose the expected length, the rest is a compressed block: whenever
// liblz4 inflates it to exactly that length, the store's decoder must give
// the same bytes (the store's rules accept a superset: trailing input after
// a full output, matches into the last bytes). Whatever the store's decoder
// accepts is exactly the expected length. And the input itself, compressed
// by liblz4, must inflate back to itself.
//
// liblz4 differs in one known way: it accepts a match offset of 0 (copying
// from the output position itself, bytes it has not written), which the
// store's rules refuse. Such blocks are excused from the comparison.
#include <lz4.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "mail/lz4_block.hpp"

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

// True when one of the block's sequences carries a match offset of 0
// before the input ends (the sequences read as the LZ4 block format lays
// them out, without any output checks).
bool has_zero_offset(std::span<const std::uint8_t> in) {
    std::size_t i = 0;
    auto extension = [&](std::size_t& length) {
        while (i < in.size()) {
            std::uint8_t b = in[i++];
            length += b;
            if (b != 255) return true;
        }
        return false;
    };
    while (i < in.size()) {
        std::uint8_t token = in[i++];
        std::size_t literals = token >> 4;
        if (literals == 15 && !extension(literals)) return false;
        if (literals > in.size() - i) return false;
        i += literals;
        if (in.size() - i < 2) return false;
        if (in[i] == 0 && in[i + 1] == 0) return true;
        i += 2;
        std::size_t match = token & 15;
        if (match == 15 && !extension(match)) return false;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> ours;
    if (size >= 2) {
        const std::size_t expected = static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1]) << 8);
        std::span<const std::uint8_t> block(data + 2, size - 2);
        const bool ok = kavri::hxstore::lz4_decompress_block(block, expected, ours);
        if (ok) check(ours.size() == expected);
        if (!block.empty()) {
            std::vector<char> theirs(expected + 1);
            // One byte of spare room, so that liblz4 reports longer outputs.
            int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), theirs.data(),
                                        static_cast<int>(block.size()), static_cast<int>(theirs.size()));
            if (n >= 0 && static_cast<std::size_t>(n) == expected && !has_zero_offset(block)) {
                check(ok);
                check(expected == 0 || std::memcmp(ours.data(), theirs.data(), expected) == 0);
            }
        }
    }
    if (size > 0) {
        std::vector<char> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
        int n = LZ4_compress_default(reinterpret_cast<const char*>(data), packed.data(), static_cast<int>(size),
                                     static_cast<int>(packed.size()));
        check(n > 0);
        std::span<const std::uint8_t> block(reinterpret_cast<const std::uint8_t*>(packed.data()), static_cast<std::size_t>(n));
        check(kavri::hxstore::lz4_decompress_block(block, size, ours));
        check(std::memcmp(ours.data(), data, size) == 0);  // size > 0 here
    }
    return 0;
}
