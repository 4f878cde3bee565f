// The record layer inside one decompressed block of Outlook's HxStore.hxd:
// length-prefixed UTF-16 properties, record and object headers, message
// class texts, the 51-byte entry ids that identify messages, person records
// and recipient collections, plus the small index helpers the scan and
// message assembly share. Every routine takes a block and a position,
// checks every bound before reading and answers "no" instead of failing.
//
//   for (auto hit : hxstore::find_message_classes(block)) {
//       auto kind = hxstore::classify_message_class(text_of(hit));
//       ...
//   }
//   auto id = hxstore::read_entry_id(block, pos);       // std::optional<EntryId>
//   std::string text = hxstore::entry_id_text(*id);     // "i:0009002e..."
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/mail_message.hpp"
#include "mail/store_bytes.hpp"

namespace kavri::hxstore {

// What kind of message a class text names.
enum class MessageKind : std::uint8_t {
    note = 0,
    meeting_request = 1,
    meeting_response = 2,
    meeting_cancelled = 3,
    other = 4,
};

inline constexpr std::size_t ENTRY_ID_SIZE = 51;
using EntryId = std::array<std::uint8_t, ENTRY_ID_SIZE>;

// The fixed leading bytes of every entry id (its first 27 bytes).
inline constexpr std::array<std::uint8_t, 27> ENTRY_ID_PREFIX = {
    0x00, 0x09, 0x00, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00,                          // 0..8
    0x1D, 0x84, 0x03, 0x11, 0xAA, 0x66, 0x11, 0xCD,                                // 9..16
    0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A,                                // 17..24
    0x0D, 0x00,                                                                    // 25..26
};
// Bytes 27..42 of an entry id: the mailbox (database) it belongs to.
inline constexpr std::size_t ENTRY_ID_DATABASE_OFFSET = 27;
inline constexpr std::size_t ENTRY_ID_DATABASE_SIZE = 16;

// Record types at the start of a record header and of a header pair.
inline constexpr std::array<std::uint8_t, 7> RECORD_TYPE = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr std::array<std::uint8_t, 7> RECORD_PAIR_TYPE = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
// A record header is 67 bytes; its fixed fields end at 59, where the body
// starts, and bytes 59..66 are the body's first eight bytes (the header
// pair compares bytes 19..66). Field pairs of a record (person address and
// name) are counted from offset 19, the end of the size words.
inline constexpr std::size_t RECORD_HEADER_SIZE = 67;
inline constexpr std::size_t RECORD_BODY_OFFSET = 59;
inline constexpr std::size_t RECORD_FIELD_BASE = 19;
inline constexpr std::uint16_t PERSON_KIND = 85;
inline constexpr std::uint16_t PERSON_HEADER_LENGTH = 350;
inline constexpr std::size_t PERSON_ADDRESS_FIELD = 292;
inline constexpr std::size_t PERSON_NAME_FIELD = 284;

inline constexpr std::size_t OBJECT_HEADER_SIZE = 48;
// Distance from an entry id back to its owner's object header, and from a
// message's class anchor back to its own object header.
inline constexpr std::size_t OWNER_OBJECT_DISTANCE = 1431;
inline constexpr std::size_t OWN_OBJECT_DISTANCE = 1228;

// ---- properties --------------------------------------------------------

enum class PropertyState : std::uint8_t { text, no_value, invalid };

struct Property {
    PropertyState state = PropertyState::invalid;
    std::string text;  // UTF-8; set only for PropertyState::text
};

// The property pair at `pos`; its offset word is relative to `base`, the
// start of the record the pair belongs to.
Property read_utf16_property(Bytes block, std::size_t pos, std::size_t base);

// The little-endian UTF-16 code units of an even-length byte slice.
std::vector<char16_t> utf16_units(Bytes bytes);

// ---- record and object headers ----------------------------------------

struct RecordHeader {
    std::size_t pos = 0;
    std::size_t body_pos = 0;  // pos + 59
    std::size_t end = 0;       // pos + size + 15
    std::uint16_t header_length = 0;
    std::uint64_t record_id = 0;
    std::uint64_t parent_object = 0;
    std::uint32_t parent_slot = 0;
    std::uint16_t kind = 0;
};

// A record header at pos whose record ends within `limit` and the block.
std::optional<RecordHeader> read_record_header(Bytes block, std::size_t pos, std::size_t limit);
// The end of a record header pair starting at pos, when it ends within `limit`.
std::optional<std::size_t> check_record_header_pair(Bytes block, std::size_t pos, std::size_t limit);
// The object identifier of an object header at pos.
std::optional<std::uint64_t> check_object_header(Bytes block, std::size_t pos);

struct OwnerObject {
    std::uint64_t id = 0;
    std::size_t header_pos = 0;
};
// The object that owns the message whose entry id sits at `entry_id_pos`.
std::optional<OwnerObject> read_owner_object(Bytes block, std::size_t entry_id_pos);
// The message's own object, from its header 1,228 bytes before the anchor.
std::optional<std::uint64_t> read_own_object(Bytes block, std::size_t anchor);

// ---- entry ids ---------------------------------------------------------

std::optional<EntryId> read_entry_id(Bytes block, std::size_t pos);
// "i:" followed by 102 lower-case hexadecimal digits.
std::string entry_id_text(const EntryId& id);
std::optional<EntryId> parse_entry_id_text(std::string_view text);

// ---- persons and recipient collections --------------------------------

struct Person {
    std::string name;     // as stored, may be empty
    std::string address;  // as stored
    bool named = false;
};

// A UTF-16 field of a record: its pair sits at pos + 19 + field_offset.
std::optional<std::string> read_utf16_field(Bytes block, const RecordHeader& header, std::size_t field_offset);
std::optional<Person> read_person_record(Bytes block, const RecordHeader& header);

struct RecipientCollection {
    enum class Status : std::uint8_t { persons, references, unreadable };
    Status status = Status::unreadable;
    std::vector<std::pair<std::uint64_t, Person>> persons;            // (record id, person)
    std::vector<std::pair<std::uint64_t, std::uint32_t>> references;  // (person id, expected count)
};

RecipientCollection read_recipient_collection(Bytes block, std::size_t pos, std::size_t limit,
                                              std::uint64_t message_object, std::uint16_t collection_kind);

// ---- message classes ---------------------------------------------------

struct ClassHit {
    std::size_t pos = 0;     // start of the class text
    std::size_t length = 0;  // byte length including the NUL unit
};

std::vector<ClassHit> find_message_classes(Bytes block);
MessageKind classify_message_class(std::optional<std::string_view> text);

// Split at white space, joined with one space, lower-cased.
std::string normalise_name(std::string_view text);

// ---- index helpers -----------------------------------------------------

// How many object headers (positions sorted ascending) end at or before pos.
std::size_t find_span_at(const std::vector<std::size_t>& header_positions, std::size_t pos);

struct CandidateRange {
    std::size_t anchor = 0;  // x
    std::size_t start = 0;   // y = x - 964
    std::size_t end = 0;     // z = min(x + 563, block length)
};
struct OwnedSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t owner = 0;  // candidate number
};
// For every candidate (numbered from `first_number`), the sorted numbers of
// the other candidates owning a span that contains its anchor or overlaps
// its range. `spans` must be sorted by start.
std::vector<std::vector<std::size_t>> candidate_offsets_before(const std::vector<CandidateRange>& candidates,
                                                               std::size_t first_number,
                                                               const std::vector<OwnedSpan>& spans);

// Keeps key -> value for the keys with exactly one value recorded.
template <class K, class V>
std::map<K, V> keep_unique_values(const std::map<K, std::vector<V>>& recorded) {
    std::map<K, V> kept;
    for (const auto& [key, values] : recorded) {
        if (values.size() == 1) kept.emplace(key, values.front());
    }
    return kept;
}

// For each (key, object) pair whose key is in `keys`, the object's texts
// stored under the key.
std::map<std::uint32_t, std::vector<std::string>> map_ids_through_keys(
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& pairs, const std::set<std::uint32_t>& keys,
    const std::map<std::uint64_t, std::vector<std::string>>& objects);

// Folder object -> folder kind from the codes recorded for it.
std::map<std::uint64_t, MailFolder> folder_kind_of_codes(const std::map<std::uint64_t, std::vector<std::uint32_t>>& codes);

// Removes every entry whose text occurs other than exactly once in `counts`.
template <class K>
void drop_ambiguous_ids(std::map<K, std::string>& entries, const std::map<std::string, std::size_t>& counts) {
    for (auto it = entries.begin(); it != entries.end();) {
        auto found = counts.find(it->second);
        if (found == counts.end() || found->second != 1) {
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kavri::hxstore
