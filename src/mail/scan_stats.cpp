/*
 * Fills, prints and judges the counters of one store scan. The scanner calls count_message once
 * for each assembled message, which feeds the four per-message counters and the date range.
 * write_scan_statistics turns the finished counters into one JSON object for the health report.
 * passes_trust_gate decides from the same counters whether searches may be answered from the scan,
 * so it must run only after every block and message has been counted.
 */
#include "mail/scan_stats.hpp"

#include <array>

namespace kavri::hxstore {

// Reason numbers index this table directly, so reason 7 gives "copies differ". Any number of 10 or
// more has no text and returns none.
std::optional<std::string> recipient_gap_text(std::uint8_t reason) {
    static constexpr std::array<const char*, 10> texts = {
        "no object number",    "object number shared",        "over budget",   "own block not read",
        "no lists in its own blocks", "lists unreadable",     "lists say none", "copies differ",
        "not from the newest revision", "a different list elsewhere",
    };
    if (reason >= texts.size()) return std::nullopt;
    return std::string(texts[reason]);
}

void count_message(ScanStatistics& stats, const MessageFacts& message) {
    stats.messages_with_recipients += message.recipients_known ? 1 : 0;
    stats.messages_folder_unknown += message.folder_unknown ? 1 : 0;
    stats.messages_undated += message.sent ? 0 : 1;
    stats.messages_without_sender += message.without_sender ? 1 : 0;
    if (message.sent) {
        // The first dated message sets both ends of the range, and later ones only widen it.
        // Undated messages leave the range alone and are counted as undated above.
        if (!stats.oldest_sent || *message.sent < *stats.oldest_sent) stats.oldest_sent = message.sent;
        if (!stats.newest_sent || *message.sent > *stats.newest_sent) stats.newest_sent = message.sent;
    }
}

Json write_scan_statistics(const ScanStatistics& s) {
    // A missing date is written as JSON null, not as 0.
    auto date = [](const std::optional<std::int64_t>& d) { return d ? Json(*d) : Json(nullptr); };
    Json unknown = Json::object();
    // Each reason text becomes a key of a nested object. With no unknown recipients this writes
    // {}.
    for (const auto& [reason, count] : s.recipients_unknown) unknown[reason] = count;
    Json out = Json::object();
    out["oldest_sent"] = date(s.oldest_sent);
    out["newest_sent"] = date(s.newest_sent);
    out["store_bytes"] = s.store_bytes;
    out["blocks"] = s.blocks;
    out["blocks_failed"] = s.blocks_failed;
    out["records"] = s.records;
    out["records_rejected"] = s.records_rejected;
    out["blocks_damaged"] = s.blocks_damaged;
    out["blocks_unverified"] = s.blocks_unverified;
    out["records_unidentified"] = s.records_unidentified;
    out["records_contained"] = s.records_contained;
    out["messages"] = s.messages;
    out["folders"] = s.folders;
    out["messages_folder_unknown"] = s.messages_folder_unknown;
    out["messages_undated"] = s.messages_undated;
    out["messages_without_sender"] = s.messages_without_sender;
    out["messages_extended_text"] = s.messages_extended_text;
    out["replies_linked"] = s.replies_linked;
    out["replies_after_parent"] = s.replies_after_parent;
    out["duplicate_message_ids"] = s.duplicate_message_ids;
    out["accounts_named"] = s.accounts_named;
    out["account_names_over_budget"] = s.account_names_over_budget;
    out["messages_linkable"] = s.messages_linkable;
    out["link_no_own_id"] = s.link_no_own_id;
    out["link_not_note"] = s.link_not_note;
    out["link_draft"] = s.link_draft;
    out["link_no_account"] = s.link_no_account;
    out["link_accounts_differ"] = s.link_accounts_differ;
    out["link_account_unnamed"] = s.link_account_unnamed;
    out["link_other_mailbox"] = s.link_other_mailbox;
    out["link_message_ids"] = s.link_message_ids;
    out["link_parent_differs"] = s.link_parent_differs;
    out["messages_with_recipients"] = s.messages_with_recipients;
    out["recipient_collections"] = s.recipient_collections;
    out["recipient_collections_unreadable"] = s.recipient_collections_unreadable;
    out["recipients_over_budget"] = s.recipients_over_budget;
    out["recipient_roots_unread"] = s.recipient_roots_unread;
    out["recipients_unknown"] = std::move(unknown);
    return out;
}

// A scan with no blocks, records or messages always fails. Ratios are compared by
// cross-multiplying whole numbers, so 1000 blocks allow at most 100 failed ones (100 * 100 <= 1000
// * 10). Undated and senderless messages may each be at most 5%, and duplicate ids at most 2%. The
// reply rule applies only above 4 linked replies: then at least 90% must come after their parent,
// so 10 linked replies need 9.
bool passes_trust_gate(const ScanStatistics& s) {
    return s.blocks > 0 && s.records > 0 && s.messages > 0 &&
           s.blocks_failed * 100 <= s.blocks * 10 &&
           s.messages_undated * 100 <= s.messages * 5 &&
           s.messages_without_sender * 100 <= s.messages * 5 &&
           (s.replies_linked <= 4 || s.replies_after_parent * 100 >= s.replies_linked * 90) &&
           s.duplicate_message_ids * 100 <= s.messages * 2;
}

}  // namespace kavri::hxstore
