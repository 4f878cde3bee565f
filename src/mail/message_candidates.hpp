// Message candidates of one decompressed store block. A message record is
// found from its class text ("IPM.Note...", a meeting class): looking back
// from the text for the slot pair that points at it (the anchor), the
// other slots are read at fixed distances from that anchor. Records found
// inside other records' texts are dropped by a containment test, and a
// block holding exactly one message may also yield that message's HTML
// body, turned into text. Hostile blocks fail quickly: look-back and text
// totals are budgeted per block, bodies per store.
//
//   auto found = hxstore::extract_block_candidates(block, ordinal);
//   if (found.failed) count_damaged_block();
//   hxstore::attach_block_body(block, found, body_total);
//   move(found.kept) into the store's candidate list
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/store_records.hpp"

namespace kavri::hxstore {

// One stored version of a message, as read around its anchor.
struct MessageCandidate {
    std::optional<std::int64_t> sent;         // Unix seconds
    std::optional<std::int64_t> second_date;  // Unix seconds
    std::optional<std::uint64_t> owner_object;
    std::uint64_t owner_offset = 0;  // block position of the owner's object header
    std::optional<std::uint64_t> own_object;
    std::string own_key;
    std::string parent_key;
    std::string subject;
    std::string subject_fallback;
    std::string preview;
    std::string body;
    std::string sender_name;
    std::string sender_address;
    std::uint64_t revision = 0;
    std::uint64_t folder_ref = 0;
    std::uint64_t block = 0;  // ordinal of the block it was read from
    // A scan keeps a version stored again unchanged in later blocks once:
    // `copies` counts them all, `last_seen` orders versions by their latest
    // copy (0 everywhere keeps the list's order), and `more_blocks` names
    // the later blocks that hold recipient lists for the message.
    std::uint64_t copies = 1;
    std::uint64_t last_seen = 0;
    std::vector<std::uint64_t> more_blocks;
    std::optional<EntryId> entry_id;
    std::optional<EntryId> second_entry_id;
    MessageKind kind = MessageKind::other;
};

// The two read the same stored version: every field alike but the blocks
// they came from and the copy counts.
bool same_version(const MessageCandidate& a, const MessageCandidate& b);

// What one block yields. `spans` are the text spans of the kept candidates
// (owner = index into `kept`), sorted by start; later block stages keep
// their finds clear of them.
struct BlockCandidates {
    std::vector<MessageCandidate> kept;
    std::vector<std::size_t> anchors;  // parallel to `kept`
    std::vector<OwnedSpan> spans;
    std::uint64_t records = 0;
    std::uint64_t records_rejected = 0;
    std::uint64_t records_contained = 0;
    // A work budget ran out: nothing is kept and the counters stay 0.
    bool failed = false;
};

// Slot distances from the anchor.
inline constexpr std::size_t FIXED_AREA_BEFORE = 964;
inline constexpr std::size_t FIXED_AREA_AFTER = 563;
inline constexpr std::uint64_t LOOK_BACK_BUDGET = 268'435'456;
inline constexpr std::size_t LOOK_BACK_SPAN = 65'536;
inline constexpr std::uint64_t BLOCK_TEXT_BUDGET = 67'108'864;
inline constexpr std::uint64_t STORE_BODY_BUDGET = 134'217'728;

// .NET ticks -> Unix seconds, for dates from 2000-01-01 to 2100-01-01 (UTC).
std::optional<std::int64_t> ticks_to_unix(std::uint64_t ticks);

// Candidate extraction and the containment test for one block.
BlockCandidates extract_block_candidates(Bytes block, std::uint64_t ordinal);

// The body search of a block with exactly one kept candidate; sets that
// candidate's `body`. `store_body_total` is the store-wide body total.
void attach_block_body(Bytes block, BlockCandidates& found, std::uint64_t& store_body_total);

}  // namespace kavri::hxstore
