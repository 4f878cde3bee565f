// The store's LZ4 block decoder: its exact acceptance rules, and agreement
// with liblz4 on what liblz4 writes.

#include <gtest/gtest.h>

#include <random>

#include "mail/lz4_block.hpp"
#include "support/store_writer.hpp"

namespace kavri::hxstore {
namespace {

namespace mailstore = kavri::testing::mailstore;

using mailstore::Bytes;

// One decoder call: the block bytes, the exact output length demanded, and the text expected.
struct Case {
    const char* what;
    Bytes input;
    std::size_t expected;
    std::optional<std::string> output;  // none: must fail
};

// In each token the high nibble counts literals and the low nibble plus 4 gives the match length,
// with a two-byte little-endian offset between; so 0x11, 'a', offset 1, then 0x10, 'b' writes a,
// five more a, then b.
TEST(Lz4Block, RulesOfTheBlockFormat) {
    const Case cases[] = {
        {"literals only", {0x30, 'a', 'b', 'c'}, 3, "abc"},
        {"empty input fails even for length 0", {}, 0, std::nullopt},
        {"a lone zero token gives zero bytes", {0x00}, 0, ""},
        {"literals then a match then closing literals", {0x11, 'a', 0x01, 0x00, 0x10, 'b'}, 7, "aaaaaab"},
        {"overlapping match repeats the pattern", {0x25, 'a', 'b', 0x02, 0x00, 0x00}, 11, "abababababa"},
        {"input ending with a match fails even when full", {0x11, 'a', 0x01, 0x00}, 6, std::nullopt},
        {"full output with trailing input succeeds", {0x30, 'a', 'b', 'c', 0xFF, 0xFF}, 3, "abc"},
        {"output short of the expected length fails", {0x30, 'a', 'b', 'c'}, 4, std::nullopt},
        {"literals past the expected length fail", {0x30, 'a', 'b', 'c'}, 2, std::nullopt},
        {"literals past the input fail", {0x40, 'a', 'b', 'c'}, 4, std::nullopt},
        {"match offset 0 fails", {0x10, 'a', 0x00, 0x00, 0x10, 'b'}, 6, std::nullopt},
        {"match offset beyond the output fails", {0x10, 'a', 0x02, 0x00, 0x10, 'b'}, 6, std::nullopt},
        {"match past the expected length fails", {0x10, 'a', 0x01, 0x00, 0x10, 'b'}, 4, std::nullopt},
        {"offset cut short fails", {0x10, 'a', 0x01}, 5, std::nullopt},
        {"literal extension cut short fails", {0xF0, 0xFF}, 300, std::nullopt},
        {"match extension cut short fails", {0x1F, 'a', 0x01, 0x00, 0xFF}, 400, std::nullopt},
        {"match extension: 15 + 4 + 1", {0x1F, 'a', 0x01, 0x00, 0x01, 0x10, 'b'}, 22,
         std::string(21, 'a') + "b"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out;
        // Success is reported as a bool; out is compared only when the call succeeded and success
        // was expected.
        bool ok = lz4_decompress_block(c.input, c.expected, out);
        EXPECT_EQ(ok, c.output.has_value()) << c.what;
        if (ok && c.output) {
            EXPECT_EQ(std::string(out.begin(), out.end()), *c.output) << c.what;
        }
    }
}

TEST(Lz4Block, LiteralExtensionsAddUp) {
    // A nibble of 15 calls for extension bytes, and an extension byte of 255 calls for another, so
    // 14 fits the token, 15 adds a 0 byte, 269 ends at 254, and 270 needs 255 then 0.
    for (std::size_t n : {14u, 15u, 269u, 270u, 271u, 600u}) {
        Bytes data(n);
        for (std::size_t k = 0; k < n; ++k) data[k] = static_cast<std::uint8_t>(k * 7);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(lz4_decompress_block(mailstore::lz4_literal_only(data), n, out)) << n;
        EXPECT_EQ(out, data) << n;
        // The same block with one more expected byte must fail, since the output stops short.
        EXPECT_FALSE(lz4_decompress_block(mailstore::lz4_literal_only(data), n + 1, out)) << n;
    }
}

TEST(Lz4Block, InflatesWhatLiblz4Writes) {
    // A fixed seed makes every round the same on each run.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        // Mixed runs: repeats with short and long offsets, and noise.
        Bytes data;
        // Each round builds between 1 and 200,000 bytes from three kinds of run.
        std::size_t target = 1 + rng() % 200'000;
        while (data.size() < target) {
            switch (rng() % 3) {
                case 0: data.insert(data.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng())); break;
                // k counts down to 0 inclusive, giving 1 to 64 random bytes.
                case 1: for (int k = rng() % 64; k >= 0; --k) data.push_back(static_cast<std::uint8_t>(rng())); break;
                default:
                    if (!data.empty()) {
                        std::size_t from = rng() % data.size();
                        // The slice length is capped so it never reaches past the end of data.
                        std::size_t len = std::min<std::size_t>(1 + rng() % 500, data.size() - from);
                        // The slice is copied first because inserting a vector's own range into
                        // itself is not allowed.
                        Bytes copy(data.begin() + from, data.begin() + from + len);
                        data.insert(data.end(), copy.begin(), copy.end());
                    }
            }
        }
        std::vector<std::uint8_t> out;
        // The compressed block must inflate back to exactly the original bytes at exactly their
        // length.
        ASSERT_TRUE(lz4_decompress_block(mailstore::lz4_compress(data), data.size(), out)) << round;
        EXPECT_EQ(out, data) << round;
    }
}

}  // namespace
}  // namespace kavri::hxstore
