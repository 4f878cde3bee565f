// Reading New Outlook's store file, HxStore.hxd, strictly read-only through
// one open descriptor: the file signature, the search for blocks in 8 MiB
// windows, each block's two CRC-32 checks and its LZ4 payload, the
// store-wide limits and cancellation. Every good block is handed, inflated,
// to the per-block stages (message candidates, records and recipient
// collections, body text, folders and account names); bad blocks are
// counted, never errors, and the trust gate weighs them. After the last
// block the candidates are assembled into messages. Only positional
// reads are used and no length is trusted before it is compared with the
// file.
//
//   auto scan = hxstore::scan_store(fd, [] { return false; });
//   if (!scan) return scan.error();   // "outlook_store_unreadable", ...
//   for (const MailMessage& m : scan->messages) ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "mail/mail_message.hpp"
#include "mail/message_candidates.hpp"
#include "mail/scan_stats.hpp"
#include "mail/store_bytes.hpp"

namespace kavri::hxstore {

// The bytes "Nostromoi" at file offset 0.
inline constexpr std::array<std::uint8_t, 9> STORE_SIGNATURE = {0x4E, 0x6F, 0x73, 0x74, 0x72, 0x6F, 0x6D, 0x6F, 0x69};
// A block header's signature word (header offset 8).
inline constexpr std::uint64_t BLOCK_SIGNATURE = 0x5D0245643B706A05ull;
inline constexpr std::size_t WINDOW_SPAN = 8'388'608;            // 8 MiB searched per window
inline constexpr std::size_t WINDOW_BYTES = WINDOW_SPAN + 16;   // plus the words behind a signature
inline constexpr std::uint32_t MAX_BLOCK_LENGTH = 33'554'432;  // 32 MiB, either length
inline constexpr std::uint64_t MAX_CANDIDATES = 1'000'000;
inline constexpr std::uint64_t MAX_CANDIDATE_TEXT = 268'435'456;

// Error slugs of a scan.
inline constexpr const char* STORE_UNREADABLE = "outlook_store_unreadable";
inline constexpr const char* STORE_LAYOUT_UNSUPPORTED = "outlook_store_layout_unsupported";
inline constexpr const char* STORE_TOO_LARGE = "outlook_store_too_large";
inline constexpr const char* STORE_UNTRUSTED = "outlook_store_untrusted";
inline constexpr const char* SCAN_CANCELLED = "cancelled";

// The result of one scan, owned by the caller.
struct StoreScan {
    // Kept message candidates of every good block, in block order, a
    // version read again unchanged counted on its first copy; message
    // assembly turned them into `messages`.
    std::vector<MessageCandidate> candidates;
    std::vector<MailMessage> messages;
    // Message id -> account key, for the messages Outlook can open.
    std::map<std::string, std::uint32_t> account_of_message;
    // Account key -> the names found for that account.
    std::map<std::uint32_t, std::vector<std::string>> account_names;
    ScanStatistics statistics;
};

// Answers true when the scan must stop.
using CancelTest = std::function<bool()>;

// The store-wide limits, tested after every good block; a scan over any
// of them ends with "outlook_store_too_large".
struct ScanLimits {
    std::uint64_t candidates = MAX_CANDIDATES;
    std::uint64_t candidate_text = MAX_CANDIDATE_TEXT;
    std::uint64_t folder_entries = 1'000'000;
};

Result<StoreScan> scan_store(int fd, const CancelTest& cancelled, const ScanLimits& limits = {});
// scan_store, then the trust gate: "outlook_store_untrusted" for a scan
// that fails it.
Result<StoreScan> scan_trusted_store(int fd, const CancelTest& cancelled);

// Fills `buffer` from `offset`, repeating short and interrupted reads;
// stops early only at the end of the file. The descriptor's own file
// position is neither used nor moved.
Result<std::size_t> read_exact_at(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t length);

// The standard CRC-32 (reflected 0xEDB88320, initial and final complement).
std::uint32_t crc32(Bytes bytes);

}  // namespace kavri::hxstore
