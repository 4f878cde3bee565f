#include "mail/lz4_block.hpp"

#include <cstring>

namespace kavri::hxstore {

namespace {

// Adds extension bytes (each 255 continues, the first below 255 ends) to
// `length`. False when the input ends inside them or the sum overflows.
bool read_extension(const std::uint8_t*& ip, const std::uint8_t* end, std::size_t& length) {
    for (;;) {
        if (ip == end) return false;
        std::uint8_t b = *ip++;
        if (length > SIZE_MAX - b) return false;
        length += b;
        if (b != 255) return true;
    }
}

// Room written past the output's end by the fixed-size copies below; the
// output is cut back to its length at the end.
constexpr std::size_t SLACK = 32;

// Copies a match of `length` bytes from `offset` bytes back, with the same
// bytes a byte-by-byte copy gives (an overlapping match repeats its
// pattern). Copies go in 16-byte steps that may run up to 15 bytes past
// the match into the slack; each step reads only bytes already final,
// because its source lies at least 16 bytes behind it.
void copy_match(std::uint8_t* op, std::size_t offset, std::size_t length) {
    const std::uint8_t* from = op - offset;
    std::size_t period = offset;
    std::size_t i = 0;
    if (offset < 16) {
        // A short pattern: lay down the first whole multiple of it that is
        // at least 16 bytes long, then repeat with that period.
        period = (16 + offset - 1) / offset * offset;
        for (; i < period && i < length; ++i) op[i] = from[i];
    }
    for (; i < length; i += 16) std::memcpy(op + i, op + i - period, 16);
}

bool finish(std::vector<std::uint8_t>& out, bool ok, std::size_t expected) {
    out.resize(expected);
    return ok;
}

}  // namespace

bool lz4_decompress_block(std::span<const std::uint8_t> input, std::size_t expected,
                          std::vector<std::uint8_t>& out) {
    if (input.empty()) return false;
    out.resize(expected + SLACK);
    const std::uint8_t* ip = input.data();
    const std::uint8_t* const in_end = ip + input.size();
    std::uint8_t* const out_start = out.data();
    std::size_t produced = 0;

    for (;;) {
        std::uint8_t token = *ip++;
        std::size_t literals = token >> 4;
        if (literals == 15 && !read_extension(ip, in_end, literals)) return false;
        if (literals > static_cast<std::size_t>(in_end - ip)) return false;
        if (literals > expected - produced) return false;
        if (literals <= 16 && in_end - ip >= 16) {
            std::memcpy(out_start + produced, ip, 16);  // within the slack
        } else if (literals > 0) {
            std::memcpy(out_start + produced, ip, literals);
        }
        ip += literals;
        produced += literals;

        if (ip == in_end) return finish(out, produced == expected, expected);
        // A full output ends the block; whatever input is left is ignored.
        if (produced == expected) return finish(out, true, expected);

        if (in_end - ip < 2) return false;
        std::size_t offset = static_cast<std::size_t>(ip[0]) | (static_cast<std::size_t>(ip[1]) << 8);
        ip += 2;
        if (offset == 0 || offset > produced) return false;
        std::size_t match = (token & 15u) + 4;
        if ((token & 15u) == 15 && !read_extension(ip, in_end, match)) return false;
        if (match > expected - produced) return false;
        copy_match(out_start + produced, offset, match);
        produced += match;

        // A block ends with literals (or a full output), never with a match.
        if (ip == in_end) return false;
    }
}

}  // namespace kavri::hxstore
