// Synthetic HxStore.hxd files for the mail store tests, fuzz seeds and
// benchmarks (no real store is ever used). StoreWriter lays out the file:
// signature, padding, block headers of both kinds with both CRC-32s, LZ4
// payloads either literal-only or compressed with liblz4, and a knob for
// every kind of damage the reader counts. BlockBuilder lays out one
// inflated block: message records (slots around their anchor, property
// pairs, texts, entry ids, object headers), body records, person records
// and recipient collections.
//
// Layout choices the reader and this writer share: a message record starts
// with its own-object header, so its anchor P sits 1,228 bytes in; its
// record base (texts) starts right after the fixed area at P + 563, class
// text first; body records go before the message they belong to. Texts
// should not have the class text's byte length (an equal length word is
// a second anchor candidate, as it would be in a real store).
//
//   mailstore::BlockBuilder block;
//   block.add_message({.subject = "Budget", .preview = "see the numbers"});
//   mailstore::StoreWriter store;
//   store.add_block(block.bytes());
//   auto path = tmp.write("HxStore.hxd", store.bytes());
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::testing::mailstore {

using Bytes = std::vector<std::uint8_t>;
using EntryId = std::array<std::uint8_t, 51>;

// An entry id with valid fixed bytes; `database` fills bytes 27..42 and
// `message` bytes 43..48.
EntryId make_entry_id(std::uint8_t database, std::uint64_t message);

// .NET ticks of a Unix time.
std::uint64_t unix_to_ticks(std::int64_t seconds);

inline constexpr std::uint64_t BLOCK_SIGNATURE = 0x5D0245643B706A05ull;

enum class Payload { literal_only, liblz4 };

struct BlockOptions {
    std::uint32_t kind = 8;  // 8: 40-byte header; 16: 48-byte header
    Payload payload = Payload::liblz4;
    bool wrong_header_crc = false;   // header checksum off by one
    bool wrong_payload_crc = false;  // payload checksum off by one (header checksum right)
    bool overwrite_signature = false;  // signature bytes zeroed after both checksums were made
    // Stated lengths instead of the real ones (checksums still match them).
    std::optional<std::uint32_t> compressed_length = std::nullopt;
    std::optional<std::uint32_t> uncompressed_length = std::nullopt;
    // Bytes appended to the compressed payload (inside the checksum).
    Bytes payload_tail = {};
};

class StoreWriter {
public:
    StoreWriter();  // starts with the store signature

    // Pads with zeros to a multiple of 8, writes one block, and returns the
    // offset of its header.
    std::size_t add_block(const Bytes& inflated, const BlockOptions& options = {});
    // A block whose payload is given as is (already compressed).
    std::size_t add_raw_block(const Bytes& compressed, std::uint32_t uncompressed_length,
                              const BlockOptions& options = {});
    void pad(std::size_t zeros);
    void append(std::string_view raw);

    std::string& bytes() { return bytes_; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The payload encodings, also used by the LZ4 tests.
Bytes lz4_literal_only(const Bytes& data);
Bytes lz4_compress(const Bytes& data);

// One message record.
struct MessageSpec {
    std::string message_class = "IPM.Note";
    // nullopt: a pair of zero words (no value)
    std::optional<std::string> parent_key = std::nullopt;
    std::optional<std::string> own_key = std::nullopt;
    std::optional<std::string> subject_fallback = std::nullopt;
    std::optional<std::string> preview = std::nullopt;
    std::optional<std::string> sender_name = std::nullopt;
    std::optional<std::string> sender_address = std::nullopt;
    std::optional<std::string> subject = std::nullopt;
    std::uint64_t sent_ticks = 0;
    std::uint64_t second_date_ticks = 0;
    std::uint64_t revision = 0;
    std::uint64_t folder_ref = 0;
    std::optional<EntryId> entry_id = std::nullopt;
    std::size_t entry_id_distance = 315;  // from the anchor
    std::optional<EntryId> second_entry_id = std::nullopt;
    std::optional<std::uint64_t> owner_object = std::nullopt;  // object header 1,431 bytes before the entry id
    std::optional<std::uint64_t> own_object = std::nullopt;    // own-object header 1,228 bytes before the anchor
};

struct BodySpec {
    std::string plain;  // UTF-8 text before the HTML
    std::string html;
    std::string class_text = "IPM.Note";
};

struct PersonSpec {
    std::uint64_t record_id = 1;
    std::uint64_t parent_object = 0;
    std::uint16_t parent_slot = 0;
    std::string address;
    std::optional<std::string> name = std::nullopt;  // nullopt: zero name pair
};

class BlockBuilder {
public:
    // Appends a message record; returns its anchor position.
    std::size_t add_message(const MessageSpec& message);
    // Appends a body record; returns the position of its class text.
    std::size_t add_body(const BodySpec& body);
    // Appends raw bytes (an entry id copy, filler); returns their position.
    std::size_t add_raw(const Bytes& raw);
    std::size_t add_raw(const EntryId& id) { return add_raw(Bytes(id.begin(), id.end())); }
    void pad(std::size_t zeros) { bytes_.resize(bytes_.size() + zeros, 0); }

    Bytes& bytes() { return bytes_; }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Encodings the record tests build on.
Bytes utf16le(std::string_view ascii_or_utf8, bool with_nul = true);
void put_u16(Bytes& b, std::size_t pos, std::uint16_t v);
void put_u32(Bytes& b, std::size_t pos, std::uint32_t v);
void put_u64(Bytes& b, std::size_t pos, std::uint64_t v);
Bytes object_header(std::uint64_t id);
// A person record (kind 85, header length 350).
Bytes person_record(const PersonSpec& person);
// A record header of another kind with `body` bytes after it (size >= 52).
Bytes plain_record(std::uint64_t record_id, std::uint16_t kind, std::size_t body);
// A recipient collection: 30 bytes of lead-in, the head, then the persons
// (held directly) or the references.
Bytes collection_of_persons(std::uint64_t message_object, std::uint16_t kind, const std::vector<PersonSpec>& persons);
Bytes collection_of_references(std::uint64_t message_object, std::uint16_t kind,
                               const std::vector<std::pair<std::uint64_t, std::uint32_t>>& references,
                               std::uint32_t announced);

// Fills a collection's 30-byte lead-in with the root header the record
// directory walks (tag, id, kind, size, 0x01F0, id copy, 0x00CA); the
// collection builders above already do.
void put_collection_root(Bytes& collection, std::uint64_t id, std::uint16_t kind);
// An empty collection: count 0, no entries.
Bytes empty_collection(std::uint64_t message_object, std::uint16_t kind);
// A record-directory block: `content` (message records and anything else)
// wrapped in one record, then the collections filling the collection area
// exactly. `area_slack` shrinks the stated area size (a broken directory).
Bytes directory_block(const Bytes& content, const std::vector<Bytes>& collections, std::size_t area_slack = 0);
// A person-list block: its key and its person records (kind 85).
Bytes person_list_block(std::uint64_t key, const std::vector<PersonSpec>& persons, std::size_t trailing = 0);

// A folder record whose name pair sits `lead` bytes in (1,056 for the first
// layout, 1,076 for the second); its span ends 104 bytes after the pair.
enum class FolderLayout { first, second };
Bytes folder_record(std::uint64_t folder_id, std::uint32_t code, FolderLayout layout = FolderLayout::first);

// An object header followed, `distance` bytes after its start, by `name`
// and "_HxS" as UTF-16 with a NUL unit.
Bytes account_area(std::uint64_t object_id, std::string_view name, std::size_t distance = 9000);

}  // namespace kavri::testing::mailstore
