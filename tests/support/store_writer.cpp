/*
 * Builds the bytes of synthetic mail store files. StoreWriter adds 8-byte-aligned blocks after the
 * signature: each gets a header with two CRC-32s and an LZ4 payload, and the options can damage
 * any part of it. BlockBuilder and the free builders lay out the inflated contents: message and
 * body records placed around fixed offsets, person records, recipient collections, directory
 * blocks, folder records and account areas. All of them write fields with put_u16/32/64, which
 * grow the buffer as needed, and texts with utf16le. Builders that write a size field covering the
 * whole record or collection do so last.
 */
#include "support/store_writer.hpp"

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/text.hpp"

namespace kavri::testing::mailstore {

namespace {

// The zlib CRC-32; passing an earlier result as the seed continues the checksum over several
// ranges.
std::uint32_t crc(const std::uint8_t* data, std::size_t n, std::uint32_t seed = 0) {
    return static_cast<std::uint32_t>(::crc32(seed, data, static_cast<uInt>(n)));
}

void put_pair(Bytes& b, std::size_t pos, std::uint32_t offset, std::uint32_t length) {
    put_u32(b, pos, offset);
    // The high bit of the length word is always set in a written pair; a missing value stays two
    // zero words.
    put_u32(b, pos + 4, length | 0x80000000u);
}

}  // namespace

EntryId make_entry_id(std::uint8_t database, std::uint64_t message) {
    static constexpr std::uint8_t prefix[27] = {0x00, 0x09, 0x00, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0x1D, 0x84, 0x03, 0x11, 0xAA, 0x66, 0x11, 0xCD, 0x9B,
                                                0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A, 0x0D, 0x00};
    EntryId id{};
    std::memcpy(id.data(), prefix, sizeof prefix);
    // The sum wraps modulo 256, so, for example, database 250 gives 21 at byte 27.
    for (int k = 27; k < 43; ++k) id[k] = static_cast<std::uint8_t>(database + k);
    // Only the low six bytes of `message` are kept, lowest byte first.
    for (int k = 0; k < 6; ++k) id[43 + k] = static_cast<std::uint8_t>(message >> (8 * k));
    return id;
}

std::uint64_t unix_to_ticks(std::int64_t seconds) {
    // Ticks are 100 ns, ten million per second, counted from the .NET epoch; the constant is the
    // tick count at 1970-01-01, so 0 seconds gives exactly that constant.
    return static_cast<std::uint64_t>(seconds) * 10'000'000ull + 621'355'968'000'000'000ull;
}

void put_u16(Bytes& b, std::size_t pos, std::uint16_t v) {
    // Writing past the end first zero-fills the gap; the value is copied in host byte order.
    if (b.size() < pos + 2) b.resize(pos + 2);
    std::memcpy(b.data() + pos, &v, 2);
}
void put_u32(Bytes& b, std::size_t pos, std::uint32_t v) {
    if (b.size() < pos + 4) b.resize(pos + 4);
    std::memcpy(b.data() + pos, &v, 4);
}
void put_u64(Bytes& b, std::size_t pos, std::uint64_t v) {
    if (b.size() < pos + 8) b.resize(pos + 8);
    std::memcpy(b.data() + pos, &v, 8);
}

Bytes utf16le(std::string_view s, bool with_nul) {
    Bytes out;
    auto unit = [&](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < s.size();) {
        auto d = text::decode_at(s, i);
        i += d.len;
        // Code points above the BMP become a surrogate pair; U+1F600 gives 0xD83D then 0xDE00.
        if (d.cp >= 0x10000) {
            unit(0xD800 + ((d.cp - 0x10000) >> 10));
            unit(0xDC00 + ((d.cp - 0x10000) & 0x3FF));
        } else {
            unit(d.cp);
        }
    }
    // With the default with_nul, every stated text length includes these two terminating bytes.
    if (with_nul) unit(0);
    return out;
}

// A single LZ4 sequence that holds only literals: a token whose high nibble is the length, with no
// match after it.
Bytes lz4_literal_only(const Bytes& data) {
    Bytes out;
    std::size_t n = data.size();
    if (n < 15) {
        out.push_back(static_cast<std::uint8_t>(n << 4));
    } else {
        out.push_back(0xF0);
        std::size_t rest = n - 15;
        // Lengths of 15 or more spill into extra bytes; 300 gives 0xF0, 255, 30, since 15 + 255 +
        // 30 = 300.
        while (rest >= 255) {
            out.push_back(255);
            rest -= 255;
        }
        out.push_back(static_cast<std::uint8_t>(rest));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes lz4_compress(const Bytes& data) {
    Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                                 static_cast<int>(data.size()), static_cast<int>(out.size()));
    // A zero result means the bound-sized buffer was too small or the input too large; either way
    // it throws.
    if (n <= 0) throw std::runtime_error("LZ4_compress_default failed");
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The signature is 9 bytes, so the first block's header is padded to offset 16.
StoreWriter::StoreWriter() : bytes_("Nostromoi") {}

void StoreWriter::pad(std::size_t zeros) { bytes_.append(zeros, '\0'); }
void StoreWriter::append(std::string_view raw) { bytes_.append(raw); }

std::size_t StoreWriter::add_block(const Bytes& inflated, const BlockOptions& options) {
    // `inflated.size()` is passed on as the uncompressed length, whichever encoding is chosen.
    Bytes compressed = options.payload == Payload::liblz4 ? lz4_compress(inflated) : lz4_literal_only(inflated);
    return add_raw_block(compressed, static_cast<std::uint32_t>(inflated.size()), options);
}

std::size_t StoreWriter::add_raw_block(const Bytes& compressed_in, std::uint32_t uncompressed_length,
                                       const BlockOptions& options) {
    while (bytes_.size() % 8 != 0) bytes_ += '\0';
    Bytes compressed = compressed_in;
    // The tail counts in the stated compressed length and in the payload CRC, so an appended tail
    // still passes both checks unless a length is overridden.
    compressed.insert(compressed.end(), options.payload_tail.begin(), options.payload_tail.end());
    // Only kind 16 gets the 48-byte header; any other kind gets 40 bytes.
    const std::size_t header_length = options.kind == 16 ? 48 : 40;
    Bytes header(header_length, 0);
    put_u64(header, 8, BLOCK_SIGNATURE);
    put_u32(header, 16, options.kind);
    put_u32(header, 20, options.compressed_length.value_or(static_cast<std::uint32_t>(compressed.size())));
    put_u32(header, 24, options.uncompressed_length.value_or(uncompressed_length));
    // Header bytes from 28 up are filled with a pattern rather than zeros; the checksums cover
    // them.
    for (std::size_t k = 28; k < header_length; ++k) header[k] = static_cast<std::uint8_t>(0xA0 + k);
    // The payload CRC covers header bytes 8 to the end and then the payload; it must be stored
    // before the header CRC is taken, because the header CRC covers byte 4.
    std::uint32_t payload_crc = crc(header.data() + 8, header_length - 8);
    payload_crc = crc(compressed.data(), compressed.size(), payload_crc);
    if (options.wrong_payload_crc) payload_crc += 1;
    put_u32(header, 4, payload_crc);
    // The header CRC spans bytes 4..31: the payload CRC, the signature, the kind, both lengths and
    // the first four pattern bytes.
    std::uint32_t header_crc = crc(header.data() + 4, 28);
    if (options.wrong_header_crc) header_crc += 1;
    put_u32(header, 0, header_crc);
    // Zeroing comes after both checksums, so a reader sees correct CRCs over a signature that no
    // longer matches.
    if (options.overwrite_signature) std::memset(header.data() + 8, 0, 8);
    std::size_t at = bytes_.size();
    bytes_.append(reinterpret_cast<const char*>(header.data()), header.size());
    bytes_.append(reinterpret_cast<const char*>(compressed.data()), compressed.size());
    return at;
}

std::size_t BlockBuilder::add_raw(const Bytes& raw) {
    std::size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return at;
}

std::size_t BlockBuilder::add_message(const MessageSpec& m) {
    const std::size_t start = bytes_.size();
    // The anchor follows the own-object area; the fixed fields are written at offsets from it,
    // from 1,228 before to 562 after.
    const std::size_t p = start + 1228;  // anchor
    const std::size_t base = p + 563;    // record base: texts follow the fixed area
    Bytes& b = bytes_;
    // Zero-filling up to the base keeps every slot without a value as zero words, and makes
    // b.end() the base where the texts go.
    b.resize(base, 0);

    if (m.own_object) {
        put_u32(b, p - 1228, 0x00C90000u);
        put_u64(b, p - 1228 + 12, *m.own_object);
        put_u64(b, p - 1228 + 32, *m.own_object);
    }
    put_u64(b, p - 948, m.second_date_ticks);
    put_u64(b, p - 860, m.revision);
    put_u64(b, p - 508, m.sent_ticks);
    put_u64(b, p - 328, m.folder_ref);

    // Texts: the class first, then the others in slot order.
    Bytes texts = utf16le(m.message_class);
    // Text offsets are relative to the record base, so the class text is always at offset 0.
    put_pair(b, p, 0, static_cast<std::uint32_t>(texts.size()));
    const std::pair<const std::optional<std::string>*, std::size_t> slots[] = {
        {&m.parent_key, p - 24},       {&m.own_key, p - 8},       {&m.subject_fallback, p + 24},
        {&m.preview, p + 68},          {&m.sender_name, p + 152}, {&m.sender_address, p + 160},
        {&m.subject, p + 196},
    };
    // Only texts that are present take space, each placed right after the previous one, so the
    // offsets depend on which slots are set.
    for (const auto& [text, pos] : slots) {
        if (!*text) continue;
        Bytes encoded = utf16le(**text);
        put_pair(b, pos, static_cast<std::uint32_t>(texts.size()), static_cast<std::uint32_t>(encoded.size()));
        texts.insert(texts.end(), encoded.begin(), encoded.end());
    }
    if (m.entry_id) {
        const std::size_t at = p + m.entry_id_distance;
        // With the default distance of 315, the id, the four marker bytes and a second id at +150
        // all end before the base at P + 563.
        std::memcpy(b.data() + at, m.entry_id->data(), 51);
        if (m.owner_object) {
            b[at + 51] = 0x01;
            b[at + 52] = 0x04;
            b[at + 53] = 0x24;
            b[at + 54] = 0x00;
            Bytes header = object_header(*m.owner_object);
            // The owner header goes 1,431 bytes before the entry id, which with the defaults is P
            // - 1116, inside this record's own-object area.
            std::memcpy(b.data() + at - 1431, header.data(), header.size());
        }
        if (m.second_entry_id) std::memcpy(b.data() + at + 150, m.second_entry_id->data(), 51);
    }
    b.insert(b.end(), texts.begin(), texts.end());
    return p;
}

std::size_t BlockBuilder::add_body(const BodySpec& body) {
    // The fixed fields take 220 bytes before the class text, and the returned position is the
    // start of that class text.
    const std::size_t c = bytes_.size() + 220;
    Bytes cls = utf16le(body.class_text);
    Bytes& b = bytes_;
    b.resize(c, 0);
    put_u32(b, c - 220, 65001);
    // The plain length is written twice, once as is and once with the high bit set, beside the
    // HTML length that also has the high bit set.
    put_u32(b, c - 208, static_cast<std::uint32_t>(body.plain.size()));
    put_u32(b, c - 204, static_cast<std::uint32_t>(body.html.size()) | 0x80000000u);
    put_u32(b, c - 200, 0);
    put_u32(b, c - 196, static_cast<std::uint32_t>(body.plain.size()) | 0x80000000u);
    put_u32(b, c - 192, 0);
    // The class length includes the UTF-16 terminator; the plain and HTML bytes follow it
    // unconverted.
    put_u32(b, c - 188, static_cast<std::uint32_t>(cls.size()));
    b.insert(b.end(), cls.begin(), cls.end());
    b.insert(b.end(), body.plain.begin(), body.plain.end());
    b.insert(b.end(), body.html.begin(), body.html.end());
    return c;
}

Bytes object_header(std::uint64_t id) {
    // 48 bytes with the id stored at both 12 and 32; the same layout is used for the own-object
    // and owner headers.
    Bytes h(48, 0);
    h[2] = 0x49;
    put_u64(h, 12, id);
    h[20] = 0x01;
    put_u64(h, 32, id);
    h[40] = 0xFE;
    for (int k = 41; k < 48; ++k) h[k] = 0xFF;
    return h;
}

namespace {

Bytes record_header(std::uint64_t record_id, std::uint16_t kind, std::uint16_t header_length, std::uint32_t size,
                    std::uint32_t parent_slot, std::uint64_t parent_object) {
    // 59 bytes; the size is written at both 7 and 15, and the record id at both 31 and 51.
    Bytes r(59, 0);
    const std::uint8_t type[7] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(r.data(), type, 7);
    put_u32(r, 7, size);
    put_u16(r, 11, 5);
    put_u16(r, 13, header_length);
    put_u32(r, 15, size);
    put_u16(r, 21, kind);
    put_u64(r, 31, record_id);
    put_u32(r, 39, parent_slot);
    put_u64(r, 43, parent_object);
    put_u64(r, 51, record_id);
    return r;
}

}  // namespace

Bytes person_record(const PersonSpec& person) {
    Bytes data;
    Bytes address = utf16le(person.address);
    // The 350-byte header area plus the 11 bytes up to 361, where the text data starts.
    const std::size_t data_area = 350 + 11;
    Bytes r(data_area, 0);
    Bytes head = record_header(person.record_id, 85, 350, 0, person.parent_slot, person.parent_object);
    std::memcpy(r.data(), head.data(), head.size());
    put_u64(r, 59, person.parent_object);
    put_u16(r, 69, person.parent_slot);
    put_u64(r, 79, person.parent_object);
    // Address and name pairs sit at 311 and 303; their offsets count from the data start, so the
    // address is always at 0 and the name follows it.
    put_pair(r, 19 + 292, 0, static_cast<std::uint32_t>(address.size()));
    data = address;
    if (person.name) {
        Bytes name = utf16le(*person.name);
        put_pair(r, 19 + 284, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(name.size()));
        data.insert(data.end(), name.begin(), name.end());
    }
    r.insert(r.end(), data.begin(), data.end());
    // The header was built with size 0; both size words are rewritten here as the total length
    // minus 15, once the texts are appended.
    put_u32(r, 7, static_cast<std::uint32_t>(r.size() - 15));
    put_u32(r, 15, static_cast<std::uint32_t>(r.size() - 15));
    return r;
}

Bytes plain_record(std::uint64_t record_id, std::uint16_t kind, std::size_t body) {
    // Uses the same size rule as person records: the total length 59 + body, minus 15.
    Bytes r = record_header(record_id, kind, 48, static_cast<std::uint32_t>(59 + body - 15), 0, 0);
    r.resize(59 + body, 0);
    return r;
}

void put_collection_root(Bytes& c, std::uint64_t id, std::uint16_t kind) {
    // Grows a shorter buffer to the 30-byte lead-in so the fields below fit.
    if (c.size() < 30) c.resize(30, 0);
    put_u32(c, 0, 0x05700006u);
    put_u64(c, 4, id);
    put_u16(c, 12, kind);
    // Stores the collection's full current size, so it must be called after every entry is
    // appended.
    put_u32(c, 14, static_cast<std::uint32_t>(c.size()));
    put_u16(c, 18, 0x01F0);
    put_u64(c, 20, id);
    put_u16(c, 28, 0x00CA);
}

Bytes collection_of_persons(std::uint64_t message_object, std::uint16_t kind, const std::vector<PersonSpec>& persons) {
    Bytes c(30, 0);
    std::size_t head = c.size();
    // The head starts right after the lead-in at 30: a tag, the message object, the kind, the
    // entry count and a zero word; the persons follow at 50.
    put_u16(c, head, 0x0570);
    put_u64(c, head + 2, message_object);
    put_u16(c, head + 10, kind);
    put_u32(c, head + 12, static_cast<std::uint32_t>(persons.size()));
    put_u32(c, head + 16, 0);
    for (const auto& p : persons) {
        Bytes r = person_record(p);
        c.insert(c.end(), r.begin(), r.end());
    }
    put_collection_root(c, message_object, kind);
    return c;
}

Bytes empty_collection(std::uint64_t message_object, std::uint16_t kind) {
    return collection_of_persons(message_object, kind, {});
}

Bytes directory_block(const Bytes& content, const std::vector<Bytes>& collections, std::size_t area_slack) {
    Bytes b(8, 0);
    if (!content.empty()) {
        // Content is wrapped in a record of kind 2 with id 1, with a body of at least 52 bytes;
        // shorter content is zero-padded.
        Bytes record = plain_record(1, 2, std::max<std::size_t>(content.size(), 52));
        std::memcpy(record.data() + 59, content.data(), content.size());
        b.insert(b.end(), record.begin(), record.end());
        put_u32(b, 0, 1);
    }
    // The directory length excludes the 8 leading bytes; with empty content both leading words
    // stay 0.
    const std::size_t directory = b.size() - 8;
    put_u32(b, 4, static_cast<std::uint32_t>(directory));
    std::size_t area = 0;
    for (const auto& c : collections) area += c.size();
    put_u32(b, b.size(), static_cast<std::uint32_t>(collections.size()));
    // Appended right after the collection count; the stated area is the sum of the collection
    // sizes, less the slack, so any slack makes the two disagree.
    put_u32(b, b.size(), static_cast<std::uint32_t>(area - area_slack));
    for (const auto& c : collections) b.insert(b.end(), c.begin(), c.end());
    return b;
}

Bytes person_list_block(std::uint64_t key, const std::vector<PersonSpec>& persons, std::size_t trailing) {
    // Six fixed lead bytes, then the key at 6, the word 55 at 14 and the count at 16; the person
    // records start at 20.
    Bytes b = {0x01, 0x00, 0x00, 0x00, 0xF0, 0x01};
    put_u64(b, 6, key);
    put_u16(b, 14, 55);
    put_u32(b, 16, static_cast<std::uint32_t>(persons.size()));
    for (const auto& p : persons) {
        Bytes r = person_record(p);
        b.insert(b.end(), r.begin(), r.end());
    }
    b.resize(b.size() + trailing, 0);
    return b;
}

Bytes folder_record(std::uint64_t folder_id, std::uint32_t code, FolderLayout layout) {
    // x is the name pair's lead; in the second layout 20 extra bytes come first, so x - 1056
    // places the id at offset 20 there.
    const std::size_t x = layout == FolderLayout::first ? 1056 : 1076;
    Bytes b(x + 104, 0);
    put_u64(b, x - 1056, folder_id);
    if (layout == FolderLayout::first) {
        for (std::size_t d : {800, 368, 292}) put_u64(b, x - d, folder_id);
    } else {
        // The second layout's list starts at 1,076, so it also writes a copy of the id at offset
        // 0.
        for (std::size_t d : {1076, 820, 792, 764, 736, 380, 352, 332, 304}) put_u64(b, x - d, folder_id);
    }
    // The name pair's offset word at x stays 0 and its length word states 10 with the high bit
    // set; the code goes 96 bytes past the pair, inside the 104-byte span.
    put_u32(b, x + 4, 0x80000000u | 10);
    put_u32(b, x + 96, code);
    return b;
}

Bytes account_area(std::uint64_t object_id, std::string_view name, std::size_t distance) {
    Bytes b = object_header(object_id);
    // Zero-filling to `distance` puts the text exactly `distance` bytes from the header's start.
    b.resize(distance, 0);
    Bytes text = utf16le(std::string(name) + "_HxS");
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes collection_of_references(std::uint64_t message_object, std::uint16_t kind,
                               const std::vector<std::pair<std::uint64_t, std::uint32_t>>& references,
                               std::uint32_t announced) {
    Bytes c(30, 0);
    std::size_t head = c.size();
    put_u16(c, head, 0x0570);
    put_u64(c, head + 2, message_object);
    put_u16(c, head + 10, kind);
    // `announced` is written as given, independent of how many references follow, so a count that
    // disagrees can be tested.
    put_u32(c, head + 12, announced);
    c.resize(head + 17, 0);  // byte head+16 is 0; the first entry's tag makes f's upper bytes
    // Each reference takes 20 bytes: the 0x01F0 tag, the person id, the word 0x0037, the expected
    // value and 4 zero bytes.
    for (const auto& [person, expected] : references) {
        std::size_t at = c.size();
        put_u16(c, at, 0x01F0);
        put_u64(c, at + 2, person);
        put_u16(c, at + 10, 0x0037);
        put_u32(c, at + 12, expected);
        c.resize(at + 20, 0);
    }
    // Twenty zero bytes follow the last entry; they count in the size put_collection_root records.
    c.resize(c.size() + 20, 0);
    put_collection_root(c, message_object, kind);
    return c;
}

}  // namespace kavri::testing::mailstore
