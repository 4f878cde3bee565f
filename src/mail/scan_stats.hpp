// What one scan of the mail store read and lost, and the trust gate that
// decides whether a scan is good enough to answer searches from. Reading
// the store is heuristic (blocks can be damaged, records found inside other
// records, dates missing), so every scan keeps these counters; the mail
// worker answers only from a scan the gate accepts, and the health report
// prints them.
//
//   auto scan = hxstore::scan_trusted_store(fd, [] { return false; });
//   if (!scan) return scan.error();                  // "outlook_store_untrusted", ...
//   std::string line = json::compact(hxstore::write_scan_statistics(scan->statistics));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace kavri::hxstore {

struct ScanStatistics {
    std::optional<std::int64_t> oldest_sent;
    std::optional<std::int64_t> newest_sent;
    std::uint64_t store_bytes = 0;
    std::uint64_t blocks = 0;
    std::uint64_t blocks_failed = 0;
    std::uint64_t records = 0;
    std::uint64_t records_rejected = 0;
    std::uint64_t blocks_damaged = 0;
    std::uint64_t blocks_unverified = 0;
    std::uint64_t records_unidentified = 0;
    std::uint64_t records_contained = 0;
    std::uint64_t messages = 0;
    std::uint64_t folders = 0;
    std::uint64_t messages_folder_unknown = 0;
    std::uint64_t messages_undated = 0;
    std::uint64_t messages_without_sender = 0;
    std::uint64_t messages_extended_text = 0;
    std::uint64_t replies_linked = 0;
    std::uint64_t replies_after_parent = 0;
    std::uint64_t duplicate_message_ids = 0;
    std::uint64_t accounts_named = 0;
    std::uint64_t account_names_over_budget = 0;
    std::uint64_t messages_linkable = 0;
    std::uint64_t link_no_own_id = 0;
    std::uint64_t link_not_note = 0;
    std::uint64_t link_draft = 0;
    std::uint64_t link_no_account = 0;
    std::uint64_t link_accounts_differ = 0;
    std::uint64_t link_account_unnamed = 0;
    std::uint64_t link_other_mailbox = 0;
    std::uint64_t link_message_ids = 0;
    std::uint64_t link_parent_differs = 0;
    std::uint64_t messages_with_recipients = 0;
    std::uint64_t recipient_collections = 0;
    std::uint64_t recipient_collections_unreadable = 0;
    std::uint64_t recipients_over_budget = 0;
    std::uint64_t recipient_roots_unread = 0;
    std::map<std::string, std::uint64_t> recipients_unknown;  // reason text -> messages
};

// The reason texts of `recipients_unknown`, by reason number 0..9.
std::optional<std::string> recipient_gap_text(std::uint8_t reason);

// What the per-message counters need to know of one assembled message.
struct MessageFacts {
    std::optional<std::int64_t> sent = std::nullopt;
    bool folder_unknown = false;
    bool without_sender = false;  // sender name and address both empty
    bool recipients_known = false;
};
// Counts one assembled message: the four per-message counters and the
// oldest and newest sent dates.
void count_message(ScanStatistics& stats, const MessageFacts& message);

// The 38 fields as one JSON object (keys in byte order when printed).
Json write_scan_statistics(const ScanStatistics& stats);

// The six conditions a scan must meet before searches are answered from it.
bool passes_trust_gate(const ScanStatistics& stats);

}  // namespace kavri::hxstore
