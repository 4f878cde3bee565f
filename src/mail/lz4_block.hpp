// The store's own LZ4 block decoder (block format, no frame). The store
// is untrusted input, so decoding follows one fixed, strict rule set: the
// output capacity is exactly the length the block header announces, every
// literal run and match is checked against input and output before it is
// copied, and the only trailing data tolerated is input left over once the
// output is complete.
//
//   std::vector<std::uint8_t> out;
//   if (!hxstore::lz4_decompress_block(payload, header.uncompressed, out)) bad_block();
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kavri::hxstore {

// Inflates `input` into `out`, which ends up exactly `expected` bytes long.
// Returns false (with `out` in an unspecified state) when the input is
// empty, malformed, or does not inflate to exactly `expected` bytes. `out`
// is a parameter so that a scan can reuse one buffer for every block.
bool lz4_decompress_block(std::span<const std::uint8_t> input, std::size_t expected,
                          std::vector<std::uint8_t>& out);

}  // namespace kavri::hxstore
