// Fuzzes the mail store reader: the input as a whole store file (the store
// signature is put in front when missing), and as one inflated block
// handed straight to the block stages. The scan's counters must agree
// with each other whatever the bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "mail/block_records.hpp"
#include "mail/message_assembly.hpp"
#include "mail/message_candidates.hpp"
#include "mail/store_file.hpp"

namespace {

using namespace kavri;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void scan_file(const std::uint8_t* data, std::size_t size) {
    int fd = memfd_create("store", MFD_CLOEXEC);
    if (fd < 0) return;
    if (size < 9 || std::memcmp(data, "Nostromoi", 9) != 0) {
        if (write(fd, "Nostromoi", 9) != 9) {
            close(fd);
            return;
        }
    }
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    auto scan = hxstore::scan_store(fd, [] { return false; });
    close(fd);
    check(scan.has_value());  // a readable file with the signature always scans
    const auto& s = scan->statistics;
    check(s.blocks_failed == s.blocks_damaged + s.blocks_unverified);
    check(s.blocks_failed <= s.blocks);
    std::uint64_t copies = 0;
    for (const auto& c : scan->candidates) {
        check(c.block >= 1 && c.block <= s.blocks && c.copies >= 1);
        for (std::uint64_t b : c.more_blocks) check(b >= c.block && b <= s.blocks);
        copies += c.copies;
    }
    check(copies == s.records);
    // Every assembled message either has its recipients or one gap reason.
    std::uint64_t gaps = 0;
    for (const auto& [reason, n] : s.recipients_unknown) gaps += n;
    check(s.messages == scan->messages.size() && s.messages <= s.records);
    check(s.messages_with_recipients + gaps == s.messages && s.messages_linkable <= s.messages);
}

void block_stages(const std::uint8_t* data, std::size_t size) {
    hxstore::Bytes block(data, size);
    auto found = hxstore::extract_block_candidates(block, 1);
    if (found.failed) {
        check(found.kept.empty() && found.records == 0);
        return;
    }
    check(found.kept.size() == found.records && found.anchors.size() == found.kept.size());
    for (std::size_t anchor : found.anchors) check(anchor >= hxstore::FIXED_AREA_BEFORE && anchor < size);
    for (const auto& span : found.spans) check(span.start <= span.end && span.end <= size && span.owner < found.kept.size());
    std::uint64_t total = 0;
    hxstore::attach_block_body(block, found, total);
    std::uint64_t bodies = 0;
    for (const auto& c : found.kept) bodies += c.body.size();
    check(bodies == total);

    // The record stages and assembly over the same block.
    hxstore::StoreRecords records;
    hxstore::ScanStatistics stats;
    records.walk_block(block, 1, stats);
    check(records.find_folders(block, found.spans));
    records.find_account_names(block, found.spans);
    check(stats.recipient_collections_unreadable <= stats.recipient_collections);
    auto done = records.finish(stats);
    auto assembly = hxstore::assemble_messages(found.kept, done);
    check(assembly.messages.size() + assembly.records_unidentified <= found.kept.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scan_file(data, size);
    block_stages(data, size);
    return 0;
}
