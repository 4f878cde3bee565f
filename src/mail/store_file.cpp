#include "mail/store_file.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "mail/block_records.hpp"
#include "mail/lz4_block.hpp"
#include "mail/message_assembly.hpp"

namespace kavri::hxstore {

namespace {

std::uint64_t file_size(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool block_length_ok(std::uint32_t n) { return n >= 1 && n <= MAX_BLOCK_LENGTH; }

std::size_t header_length_of(std::uint32_t kind) {
    if (kind == 8) return 40;
    if (kind == 16) return 48;
    return 0;
}

// One scan's working state: buffers reused for every block, the store-wide
// totals and what the scan hands back.
class Scanner {
public:
    Scanner(int fd, const CancelTest& cancelled, const ScanLimits& limits)
        : fd_(fd), cancelled_(cancelled), limits_(limits), records_(limits.folder_entries) {}

    Result<StoreScan> run();

private:
    Status window_loop(std::uint64_t size);
    Status handle_block(std::uint64_t h);
    Status overwritten_signature(std::uint64_t h, std::size_t i);
    Status block_stages(Bytes block);
    void keep_version(MessageCandidate c);
    void bad_block(bool header_valid) {
        ++out_.statistics.blocks_failed;
        ++(header_valid ? out_.statistics.blocks_damaged : out_.statistics.blocks_unverified);
    }

    int fd_;
    const CancelTest& cancelled_;
    const ScanLimits limits_;
    StoreScan out_;
    std::uint64_t resume_ = 0;  // no block may start before this offset
    // calloc: large zero-filled blocks come straight from fresh pages.
    std::unique_ptr<std::uint8_t, decltype(&std::free)> window_{nullptr, &std::free};
    std::vector<std::uint8_t> payload_;
    std::vector<std::uint8_t> inflated_;
    std::uint64_t body_total_ = 0;
    std::uint64_t candidate_text_ = 0;
    std::uint64_t candidates_read_ = 0;  // copies included: the limit is on what was read
    StoreRecords records_;
    // Kept versions by message key (entry id, else own key), to find a
    // version stored again unchanged.
    std::unordered_map<std::string, std::vector<std::size_t>> versions_of_key_;
};

Result<StoreScan> Scanner::run() {
    const std::uint64_t size = file_size(fd_);
    out_.statistics.store_bytes = size;
    std::array<std::uint8_t, STORE_SIGNATURE.size()> signature{};
    auto got = read_exact_at(fd_, 0, signature.data(), signature.size());
    if (!got) return std::unexpected(got.error());
    if (*got < signature.size() || signature != STORE_SIGNATURE) return fail(STORE_LAYOUT_UNSUPPORTED);
    window_.reset(static_cast<std::uint8_t*>(std::calloc(WINDOW_BYTES, 1)));
    if (!window_) return fail(STORE_TOO_LARGE);  // no room for even one window
    if (auto done = window_loop(size); !done) return std::unexpected(done.error());
    window_.reset();
    versions_of_key_ = {};
    RecordsForAssembly records = records_.finish(out_.statistics);
    Assembly assembly = assemble_messages(out_.candidates, records);
    count_assembly(assembly, out_.statistics);
    out_.messages = std::move(assembly.messages);
    out_.account_of_message = std::move(assembly.account_of_message);
    out_.account_names = std::move(records.accounts.names);
    return std::move(out_);
}

Status Scanner::window_loop(std::uint64_t size) {
    std::uint64_t w = 0;
    while (w < size) {
        if (cancelled_()) return fail(SCAN_CANCELLED);
        // Bytes of the window that only hold headers starting before the
        // resume point (inside a good block just read) are not read again.
        const std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW_BYTES, size - w));
        std::size_t lead = 0;
        if (resume_ + 8 > w) lead = static_cast<std::size_t>(std::min<std::uint64_t>(resume_ + 8 - w, WINDOW_BYTES));
        std::size_t n = 0;
        if (expected < 16 || lead + 16 >= expected) {
            n = expected;  // no index of this window can be tested
        } else {
            auto got = read_exact_at(fd_, w + lead, window_.get() + lead, WINDOW_BYTES - lead);
            if (!got) return std::unexpected(got.error());
            n = lead + *got;
        }
        if (n < 16) break;
        const std::size_t span = std::min(n - 16, WINDOW_SPAN);
        // Indices below `lead` only hold headers starting before the resume point.
        std::size_t i = static_cast<std::size_t>((8 - (w + lead) % 8) % 8) + lead;
        for (; i < span; i += 8) {
            const std::uint64_t at = w + i;
            if (at < 8 || at - 8 < resume_) continue;
            const std::uint64_t h = at - 8;
            Status step = load_u64(window_.get() + i) == BLOCK_SIGNATURE ? handle_block(h) : overwritten_signature(h, i);
            if (!step) return step;
        }
        if (n - 16 == 0) break;
        w += span;
    }
    return {};
}

Status Scanner::handle_block(std::uint64_t h) {
    auto& stats = out_.statistics;
    ++stats.blocks;
    std::array<std::uint8_t, 40> header{};
    auto got = read_exact_at(fd_, h, header.data(), header.size());
    if (!got) return std::unexpected(got.error());
    if (*got < header.size()) {
        bad_block(false);
        return {};
    }
    // A header whose own checksum is wrong cannot be trusted to say where
    // the block ends: the block is bad (unverified) without further reads.
    if (crc32(Bytes(header).subspan(4, 28)) != load_u32(header.data())) {
        bad_block(false);
        return {};
    }
    const std::size_t header_length = header_length_of(load_u32(header.data() + 16));
    const std::uint32_t compressed = load_u32(header.data() + 20);
    const std::uint32_t uncompressed = load_u32(header.data() + 24);
    if (header_length == 0 || !block_length_ok(compressed) || !block_length_ok(uncompressed)) {
        bad_block(true);
        return {};
    }
    const std::uint64_t end = h + header_length + compressed;  // h < 2^63, lengths < 2^26: no overflow
    if (end < h || end > file_size(fd_)) {
        bad_block(true);
        return {};
    }
    const std::size_t covered = header_length - 8 + compressed;
    payload_.resize(covered);
    got = read_exact_at(fd_, h + 8, payload_.data(), covered);
    if (!got) return std::unexpected(got.error());
    if (*got < covered || crc32(Bytes(payload_)) != load_u32(header.data() + 4) ||
        !lz4_decompress_block(Bytes(payload_).subspan(header_length - 8), uncompressed, inflated_)) {
        bad_block(true);
        return {};
    }
    resume_ = end;
    if (cancelled_()) return fail(SCAN_CANCELLED);
    return block_stages(Bytes(inflated_));
}

Status Scanner::overwritten_signature(std::uint64_t h, std::size_t i) {
    const std::size_t header_length = header_length_of(load_u32(window_.get() + i + 8));
    const std::uint32_t compressed = load_u32(window_.get() + i + 12);
    if (header_length == 0 || !block_length_ok(compressed)) return {};
    std::array<std::uint8_t, 32> header{};
    auto got = read_exact_at(fd_, h, header.data(), header.size());
    if (!got) return std::unexpected(got.error());
    if (*got < header.size() || !block_length_ok(load_u32(header.data() + 24))) return {};
    std::memcpy(header.data() + 8, &BLOCK_SIGNATURE, 8);
    if (crc32(Bytes(header).subspan(4, 28)) != load_u32(header.data())) return {};
    const std::uint64_t end = h + header_length + compressed;
    if (end < h || end > file_size(fd_)) return {};
    auto& stats = out_.statistics;
    ++stats.blocks;
    ++stats.blocks_failed;
    ++stats.blocks_damaged;
    resume_ = end;
    return {};
}

Status Scanner::block_stages(Bytes block) {
    auto& stats = out_.statistics;
    const std::uint64_t ordinal = stats.blocks;
    BlockCandidates found = extract_block_candidates(block, ordinal);
    if (found.failed) {
        ++stats.blocks_failed;
        ++stats.blocks_damaged;
        return {};
    }
    records_.walk_block(block, ordinal, stats);
    attach_block_body(block, found, body_total_);
    stats.records += found.records;
    stats.records_rejected += found.records_rejected;
    stats.records_contained += found.records_contained;
    const bool folders_fit = records_.find_folders(block, found.spans);
    records_.find_account_names(block, found.spans);
    for (auto& c : found.kept) {
        candidate_text_ += c.own_key.size() + c.parent_key.size() + c.subject.size() + c.subject_fallback.size() +
                           c.preview.size() + c.sender_name.size() + c.sender_address.size();
        ++candidates_read_;
        keep_version(std::move(c));
    }
    if (!folders_fit || candidates_read_ > limits_.candidates || candidate_text_ > limits_.candidate_text) {
        return fail(STORE_TOO_LARGE);
    }
    return {};
}

// Stores rewrite blocks and keep old copies, so the same version of a
// message often turns up many times; keeping it once keeps the scan's
// memory to the versions there are, not the copies read.
void Scanner::keep_version(MessageCandidate c) {
    c.last_seen = candidates_read_;
    std::string key;
    if (c.entry_id) {
        key.assign("i").append(reinterpret_cast<const char*>(c.entry_id->data()), c.entry_id->size());
    } else if (!c.own_key.empty()) {
        key = "m" + c.own_key;
    } else {
        out_.candidates.push_back(std::move(c));  // no key: assembly only counts it
        return;
    }
    std::vector<std::size_t>& kept = versions_of_key_[key];
    for (std::size_t k : kept) {
        MessageCandidate& same = out_.candidates[k];
        if (!same_version(same, c)) continue;
        ++same.copies;
        same.last_seen = c.last_seen;
        if (records_.block_bears_on(c.block, c.own_object)) same.more_blocks.push_back(c.block);
        return;
    }
    kept.push_back(out_.candidates.size());
    out_.candidates.push_back(std::move(c));
}

}  // namespace

Result<std::size_t> read_exact_at(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        if (offset + done > static_cast<std::uint64_t>(LLONG_MAX)) break;  // beyond any file
        ssize_t n = pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(STORE_UNREADABLE);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::uint32_t crc32(Bytes bytes) {
    // zlib's table-driven CRC-32 is the standard one; it is fed in pieces
    // because its length parameter is 32-bit.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        crc = ::crc32(crc, bytes.data() + at, static_cast<uInt>(piece));
        at += piece;
    }
    return static_cast<std::uint32_t>(crc);
}

Result<StoreScan> scan_store(int fd, const CancelTest& cancelled, const ScanLimits& limits) {
    Scanner scanner(fd, cancelled, limits);
    return scanner.run();
}

Result<StoreScan> scan_trusted_store(int fd, const CancelTest& cancelled) {
    auto scan = scan_store(fd, cancelled);
    if (!scan) return scan;
    if (!passes_trust_gate(scan->statistics)) return fail(STORE_UNTRUSTED);
    return scan;
}

}  // namespace kavri::hxstore
