// Message assembly: the scan finds every stored version of a message as a
// separate candidate; this groups the candidates of one message (by entry
// id, else by own key), takes each field from the newest version that has
// it, decides the folder, whether the message can be opened in Outlook and
// under which account, resolves its recipients and links replies to their
// parents. Runs once per scan, after the last block.
//
//   auto done = hxstore::assemble_messages(scan.candidates, records);
//   for (const MailMessage& m : done.messages) ...
//   done.account_of_message["i:0009..."]  // account key, for linkable messages
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mail/block_records.hpp"
#include "mail/mail_message.hpp"
#include "mail/message_candidates.hpp"
#include "mail/message_recipients.hpp"

namespace kavri::hxstore {

// Why a message cannot be opened in Outlook; numbers index the link counters.
enum class LinkRefusal : std::uint8_t {
    no_own_id = 0,
    not_note = 1,
    draft = 2,
    no_account = 3,
    accounts_differ = 4,
    account_unnamed = 5,
    other_mailbox = 6,
    message_ids = 7,
    parent_differs = 8,
};

struct ReplyLink {
    std::string own_key;
    std::string parent_key;
    std::optional<std::int64_t> sent;
};

using DatabaseId = std::array<std::uint8_t, ENTRY_ID_DATABASE_SIZE>;

struct Assembly {
    std::vector<MailMessage> messages;
    std::map<std::string, std::uint32_t> account_of_message;  // message id -> account key
    std::uint64_t records_unidentified = 0;
    std::uint64_t messages_extended_text = 0;
    std::uint64_t replies_linked = 0;
    std::uint64_t replies_after_parent = 0;
    std::uint64_t duplicate_message_ids = 0;
    std::array<std::uint64_t, 9> link_refusals{};
    std::array<std::uint64_t, 10> recipient_gaps{};
};

Assembly assemble_messages(const std::vector<MessageCandidate>& candidates, const RecordsForAssembly& records);

// Each owner object's mailbox: its most used database identifier, when it
// carries at least 90 % of the owner's entry ids and no other owner used it.
std::map<std::uint64_t, DatabaseId> pick_owner_mailboxes(
    const std::map<std::uint64_t, std::map<DatabaseId, std::uint64_t>>& counts,
    const std::map<DatabaseId, std::set<std::uint64_t>>& owners_of_database);

// Copies the assembly's counts into the statistics and counts each message.
void count_assembly(const Assembly& assembly, ScanStatistics& stats);

}  // namespace kavri::hxstore
