// Who a message went to. Outlook files recipient lists under the message's
// own object, once per stored version and possibly in several blocks, and
// some lists only point at person records kept elsewhere. A list is given
// only when every copy that belongs to the message agrees; otherwise the
// reason it stays unknown is returned, so matching can call the message
// undetermined instead of ruling it out.
//
//   auto got = hxstore::resolve_recipients(group, group_counts, unidentified, index);
//   if (auto* list = std::get_if<std::vector<MailRecipient>>(&got)) message.recipients = *list;
//   else ++gaps[static_cast<int>(std::get<RecipientGap>(got))];
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include "mail/block_records.hpp"
#include "mail/mail_message.hpp"
#include "mail/message_candidates.hpp"

namespace kavri::hxstore {

// Why a message's recipients are unknown; the numbers index the reason
// texts of the statistics.
enum class RecipientGap : std::uint8_t {
    no_object_number = 0,
    object_number_shared = 1,
    over_budget = 2,
    own_block_not_read = 3,
    no_lists_in_own_blocks = 4,
    lists_unreadable = 5,
    lists_say_none = 6,
    copies_differ = 7,
    not_from_newest_revision = 8,
    different_list_elsewhere = 9,
};

using RecipientsOrGap = std::variant<std::vector<MailRecipient>, RecipientGap>;

// `group` is one message's candidates sorted by revision (oldest first);
// `groups_of_object` counts, per own object, the messages it occurs in;
// `unidentified` holds the own objects of dropped candidates.
RecipientsOrGap resolve_recipients(const std::vector<const MessageCandidate*>& group,
                                   const std::map<std::uint64_t, std::size_t>& groups_of_object,
                                   const std::set<std::uint64_t>& unidentified, const RecipientIndex& index);

}  // namespace kavri::hxstore
