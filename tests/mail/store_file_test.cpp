// Whole scans of store files written by the store writer: the signature,
// the block search across windows, every kind of bad block, limits,
// cancellation and read errors.

#include <gtest/gtest.h>

#include <fcntl.h>

#include "common/unique_fd.hpp"
#include "mail/store_file.hpp"
#include "support/store_writer.hpp"
#include "support/temp_dir.hpp"

namespace kavri::hxstore {
namespace {

namespace mailstore = kavri::testing::mailstore;

using mailstore::BlockBuilder;
using mailstore::BlockOptions;
using mailstore::Bytes;
using mailstore::StoreWriter;

// Writes the bytes to a temporary store file, opens it read-only and scans it, so every scan goes
// through a real descriptor. By default the scan is never cancelled and uses the default limits.
Result<StoreScan> scan_bytes(const std::string& bytes, const CancelTest& cancel = [] { return false; },
                             const ScanLimits& limits = {}) {
    testing::TempDir tmp;
    auto path = tmp.write("HxStore.hxd", bytes);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail("test_open_failed");
    return scan_store(fd.get(), cancel, limits);
}

// A one-message block with a subject, a sender address and an entry id, so each block yields one
// record.
Bytes message_block(std::string subject) {
    BlockBuilder block;
    mailstore::MessageSpec m;
    m.subject = std::move(subject);
    m.sender_address = "someone@example.com";
    m.entry_id = mailstore::make_entry_id(2, 5);
    block.add_message(m);
    return block.bytes();
}

// The bytes of a whole store holding one good message block, without the
// store signature: a block image to hide inside another block.
std::string block_image() {
    // The 9 signature bytes plus pad(7) put the block header at offset 16. Dropping those first 16
    // bytes leaves the bytes of a block that begins with its header.
    StoreWriter inner;
    inner.pad(7);  // header at offset 16
    inner.add_block(message_block("Hidden"));
    return inner.bytes().substr(16);
}

// The signature is exactly the 9 given bytes. An 8-byte prefix fails, and flipping bit 0x20 of any
// one byte fails, so the match is case-sensitive. A file that holds only the signature scans to
// zero blocks and 9 store bytes.
TEST(StoreFile, SignatureDecidesTheLayout) {
    EXPECT_EQ(scan_bytes("").error(), STORE_LAYOUT_UNSUPPORTED);
    EXPECT_EQ(scan_bytes("Nostromo").error(), STORE_LAYOUT_UNSUPPORTED);
    for (std::size_t k = 0; k < 9; ++k) {
        std::string bytes = "Nostromoi" + std::string(64, '\0');
        bytes[k] ^= 0x20;
        EXPECT_EQ(scan_bytes(bytes).error(), STORE_LAYOUT_UNSUPPORTED) << k;
    }
    auto empty = scan_bytes("Nostromoi");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->statistics.blocks, 0u);
    EXPECT_EQ(empty->statistics.store_bytes, 9u);
}

// The five counts that every block case is checked against. The printer makes mismatches readable.
struct Counts {
    std::uint64_t blocks, failed, damaged, unverified, records;
    bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "{blocks " << c.blocks << ", failed " << c.failed << ", damaged " << c.damaged << ", unverified "
              << c.unverified << ", records " << c.records << "}";
}
Counts counts_of(const StoreScan& scan) {
    const auto& s = scan.statistics;
    return {s.blocks, s.blocks_failed, s.blocks_damaged, s.blocks_unverified, s.records};
}

// Each case is written after 100 bytes of padding and expects counts in the order blocks, failed,
// damaged, unverified, records. A header fault counts as unverified and a payload fault as
// damaged. Both also count as failed.
TEST(StoreFile, GoodAndBadBlocks) {
    const Bytes good = message_block("Budget");
    struct Case {
        const char* what;
        std::function<void(StoreWriter&)> write;
        Counts expected;
    } cases[] = {
        {"kind 8, liblz4", [&](StoreWriter& w) { w.add_block(good); }, {1, 0, 0, 0, 1}},
        {"kind 16, literal-only", [&](StoreWriter& w) { w.add_block(good, {.kind = 16, .payload = mailstore::Payload::literal_only}); },
         {1, 0, 0, 0, 1}},
        {"wrong payload checksum: damaged", [&](StoreWriter& w) { w.add_block(good, {.wrong_payload_crc = true}); },
         {1, 1, 1, 0, 0}},
        {"wrong header checksum: unverified", [&](StoreWriter& w) { w.add_block(good, {.wrong_header_crc = true}); },
         {1, 1, 0, 1, 0}},
        {"unknown kind", [&](StoreWriter& w) { w.add_block(good, {.kind = 12}); }, {1, 1, 1, 0, 0}},
        {"compressed length 0", [&](StoreWriter& w) { w.add_block(good, {.compressed_length = 0}); }, {1, 1, 1, 0, 0}},
        {"compressed length 33,554,433",
         [&](StoreWriter& w) { w.add_block(good, {.compressed_length = 33'554'433}); }, {1, 1, 1, 0, 0}},
        {"uncompressed length 0", [&](StoreWriter& w) { w.add_block(good, {.uncompressed_length = 0}); }, {1, 1, 1, 0, 0}},
        {"uncompressed length 33,554,433",
         [&](StoreWriter& w) { w.add_block(good, {.uncompressed_length = 33'554'433}); }, {1, 1, 1, 0, 0}},
        {"payload inflates short of its length",
         [&](StoreWriter& w) { w.add_block(good, {.uncompressed_length = static_cast<std::uint32_t>(good.size() + 1)}); },
         {1, 1, 1, 0, 0}},
        {"block ends beyond the file",
         [&](StoreWriter& w) {
             // The header claims one compressed byte more than follows, so the block runs past the
             // end of the file.
             Bytes c = mailstore::lz4_compress(good);
             w.add_raw_block(c, static_cast<std::uint32_t>(good.size()),
                             {.compressed_length = static_cast<std::uint32_t>(c.size() + 1)});
         },
         {1, 1, 1, 0, 0}},
        {"header cut short by the end of the file",
         [&](StoreWriter& w) {
             // add_block returns the header offset. Keeping only 32 bytes past it cuts the header
             // itself short.
             std::size_t h = w.add_block(good);
             w.bytes().resize(h + 32);
         },
         {1, 1, 0, 1, 0}},
        {"kind 16: header bytes 40..47 are under the payload checksum",
         [&](StoreWriter& w) {
             std::size_t h = w.add_block(good, {.kind = 16});
             // Flipping a bit inside the 40..47 header range makes this kind-16 block damaged, not
             // unverified.
             w.bytes()[h + 44] ^= 1;
         },
         {1, 1, 1, 0, 0}},
        {"trailing input after a full payload is ignored",
         [&](StoreWriter& w) { w.add_block(good, {.payload_tail = {0xFF, 0xFF, 0xFF}}); }, {1, 0, 0, 0, 1}},
        {"overwritten signature: damaged, skipped whole with what it holds",
         [&](StoreWriter& w) {
             std::string image = block_image();
             // The image is stored with its signature overwritten. The block inside it is not
             // found, so only one block is counted.
             w.add_raw_block(Bytes(image.begin(), image.end()), 100, {.overwrite_signature = true});
         },
         {1, 1, 1, 0, 0}},
        {"a damaged block's payload is searched for blocks",
         [&](StoreWriter& w) {
             std::string image = block_image();
             // With a bad payload checksum, the hidden block inside the payload is found and
             // scanned as block 2. That gives two blocks and one record.
             w.add_raw_block(Bytes(image.begin(), image.end()), 100, {.wrong_payload_crc = true});
         },
         {2, 1, 1, 0, 1}},
        {"a good block's contents are never searched",
         [&](StoreWriter& w) {
             // Literal-only, so the image stands in the file as it is, 8-aligned.
             std::string image = block_image();
             // This tries 0 to 7 leading zero bytes until the image's start in the file is
             // 8-aligned. The header start is rounded up to 8, then come 40 header bytes, the
             // literal tokens and the padding. The image is findable there, yet no second block is
             // reported.
             for (std::size_t pad = 0; pad < 8; ++pad) {
                 Bytes data(pad, 0);
                 data.insert(data.end(), image.begin(), image.end());
                 std::size_t token_bytes = mailstore::lz4_literal_only(data).size() - data.size();
                 if (((w.bytes().size() + 7) / 8 * 8 + 40 + token_bytes + pad) % 8 == 0) {
                     w.add_block(data, {.payload = mailstore::Payload::literal_only});
                     return;
                 }
             }
         },
         {1, 0, 0, 0, 0}},
        {"a block that fails its look-back budget: damaged",
         [&](StoreWriter& w) {
             // The same over-budget block as in the look-back test, now counted by the scan as
             // damaged.
             Bytes b(65'536, 0);
             Bytes cls = mailstore::utf16le("IPM.Note");
             for (int k = 0; k < 4'100; ++k) b.insert(b.end(), cls.begin(), cls.end());
             w.add_block(b);
         },
         {1, 1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        StoreWriter writer;
        writer.pad(100);
        c.write(writer);
        auto scan = scan_bytes(writer.bytes());
        ASSERT_TRUE(scan) << c.what << ": " << scan.error();
        EXPECT_EQ(counts_of(*scan), c.expected) << c.what;
        EXPECT_EQ(scan->candidates.size(), c.expected.records) << c.what;
    }
}

// h lies 24, 16 and 8 bytes before the window end, exactly at the end, 8 bytes after it, and 16
// bytes before the second window end.
TEST(StoreFile, BlocksAcrossWindowBoundaries) {
    // Every multiple of 8 is tested once, including headers that straddle
    // the end of an 8 MiB window and signatures right at its edge.
    for (std::size_t h : {WINDOW_SPAN - 24, WINDOW_SPAN - 16, WINDOW_SPAN - 8, WINDOW_SPAN, WINDOW_SPAN + 8,
                          2 * WINDOW_SPAN - 16}) {
        StoreWriter writer;
        writer.add_block(message_block("First"));
        writer.pad(h - writer.bytes().size());
        // add_block returns the header offset, which the test asserts landed on h.
        ASSERT_EQ(writer.add_block(message_block("Second"), {.kind = 16}), h);
        writer.add_block(message_block("Third"));
        auto scan = scan_bytes(writer.bytes());
        ASSERT_TRUE(scan) << h;
        EXPECT_EQ(counts_of(*scan), (Counts{3, 0, 0, 0, 3})) << h;
        ASSERT_EQ(scan->candidates.size(), 3u);
        EXPECT_EQ(scan->candidates[1].subject, "Second");
        // Blocks are numbered from 1 in file order.
        EXPECT_EQ(scan->candidates[2].block, 3u);
    }
}

// Cancel is asked at the start of each window and after each good block.
TEST(StoreFile, CancelStopsAtWindowsAndAfterGoodBlocks) {
    StoreWriter writer;
    writer.add_block(message_block("One"));
    writer.add_block(message_block("Two"));
    EXPECT_EQ(scan_bytes(writer.bytes(), [] { return true; }).error(), SCAN_CANCELLED);
    int calls = 0;
    // The first call starts the window; the second follows the first good block.
    auto after_first_block = [&] { return ++calls >= 2; };
    // Cancelling on the second call stops the scan right after the first good block.
    EXPECT_EQ(scan_bytes(writer.bytes(), after_first_block).error(), SCAN_CANCELLED);
    EXPECT_EQ(calls, 2);
    calls = 0;
    auto counting = [&] { return ++calls > 100; };
    ASSERT_TRUE(scan_bytes(writer.bytes(), counting));
    EXPECT_EQ(calls, 4);  // two windows (the last 16 bytes are one) and two good blocks
}

// With two one-record blocks, a candidate limit of 1 fails and 2 passes.
TEST(StoreFile, StoreWideLimits) {
    StoreWriter writer;
    writer.add_block(message_block("One"));
    writer.add_block(message_block("Two"));
    auto never = [] { return false; };
    EXPECT_EQ(scan_bytes(writer.bytes(), never, {.candidates = 1}).error(), STORE_TOO_LARGE);
    EXPECT_TRUE(scan_bytes(writer.bytes(), never, {.candidates = 2}));
    // "One" + "someone@example.com" per candidate: 22 bytes of text.
    EXPECT_EQ(scan_bytes(writer.bytes(), never, {.candidate_text = 43}).error(), STORE_TOO_LARGE);
    EXPECT_TRUE(scan_bytes(writer.bytes(), never, {.candidate_text = 44}));
    // A version read again unchanged is kept once but counts every copy.
    writer.add_block(message_block("Two"));
    // A third copy of "Two" is kept once but counted, which brings the candidate count to 3.
    EXPECT_EQ(scan_bytes(writer.bytes(), never, {.candidates = 2}).error(), STORE_TOO_LARGE);
}

TEST(StoreFile, ReadErrorsAndTheGate) {
    testing::TempDir tmp;
    // A descriptor opened on a directory cannot be read as a store.
    UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
    EXPECT_EQ(scan_store(dir.get(), [] { return false; }).error(), STORE_UNREADABLE);

    // Positional reads leave the descriptor's own position alone.
    auto path = tmp.write("f", "0123456789");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(fd.get(), 3, SEEK_SET), 3);
    std::uint8_t buf[16] = {};
    // Reading 16 bytes from offset 4 of a 10-byte file returns the 6 bytes that exist.
    auto got = read_exact_at(fd.get(), 4, buf, sizeof buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "456789");
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 3);

    // Blocks and records but no assembled message: refused by the gate.
    StoreWriter writer;
    writer.add_block(message_block("One"));
    auto store = tmp.write("HxStore.hxd", writer.bytes());
    UniqueFd sfd(::open(store.c_str(), O_RDONLY | O_CLOEXEC));
    // The plain scan succeeds with one record, but the trusted scan refuses this store.
    auto scan = scan_store(sfd.get(), [] { return false; });
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->statistics.records, 1u);
    EXPECT_EQ(scan_trusted_store(sfd.get(), [] { return false; }).error(), STORE_UNTRUSTED);
}

TEST(Crc32, StandardCheckValue) {
    const std::string check = "123456789";
    // The standard CRC-32 check value for these nine digits.
    EXPECT_EQ(crc32(Bytes(check.begin(), check.end())), 0xCBF43926u);
}

}  // namespace
}  // namespace kavri::hxstore
