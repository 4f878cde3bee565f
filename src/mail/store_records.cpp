/*
 * Layout readers for one inflated store block, shared by the per-block stages. They check record
 * headers and header pairs, object headers and the owner and own objects near an entry id. They
 * read UTF-16 properties and record fields, person records and the recipient collections that hold
 * them. Other readers find and classify message class strings, and convert entry ids to and from
 * their "i:" text. Helpers then normalise names, relate candidates to owned spans, map account
 * keys to names and turn folder codes into folder kinds. Every read is tested against the block,
 * and a reader returns none or an unreadable result instead of failing.
 */
#include "mail/store_records.hpp"

#include <algorithm>
#include <cstring>

#include "common/text.hpp"

namespace kavri::hxstore {

namespace {

// The top bit of a length word marks a value as present. The other 31 bits give the byte length,
// including the two-byte terminator.
constexpr std::uint32_t PRESENT_BIT = 0x80000000u;

std::optional<std::string> decode_utf16le(Bytes bytes) {
    return text::utf16_to_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Removes White_Space characters from both ends.
std::string_view trim_white_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        auto d = text::decode_at(s, start);
        if (!text::is_white_space(d.cp)) break;
        start += d.len;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < s.size();) {
        auto d = text::decode_at(s, i);
        i += d.len;
        if (!text::is_white_space(d.cp)) end = i;
    }
    return s.substr(start, end - start);
}

bool ascii_iequals(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

// A name counts as a real name only when it passes every test: it is not empty, it is not the
// address or the address's local part (ASCII case ignored), it is not a single word with an '@',
// it is all ASCII, and it has at least one letter or digit. For example, "Sales" with the address
// "sales@x" is not named.
bool is_named(std::string_view name, std::string_view address) {
    if (name.empty()) return false;
    if (ascii_iequals(name, address)) return false;
    // With no '@', find gives npos and the whole address is taken as the local part.
    std::string_view local = address.substr(0, address.find('@'));
    if (ascii_iequals(name, local)) return false;
    bool has_space = std::any_of(name.begin(), name.end(), is_ascii_space);
    if (name.find('@') != std::string_view::npos && !has_space) return false;
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return false;
    return std::any_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// "IPM." and "REPORT." as UTF-16LE bytes, each ASCII letter followed by a zero byte.
constexpr std::array<std::uint8_t, 8> IPM_DOT = {'I', 0, 'P', 0, 'M', 0, '.', 0};
constexpr std::array<std::uint8_t, 14> REPORT_DOT = {'R', 0, 'E', 0, 'P', 0, 'O', 0, 'R', 0, 'T', 0, '.', 0};

bool class_character(char c) {
    return c == '-' || c == '_' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
}

// A class is accepted only when it is made of letters, digits and "-_.", starts with one of the
// three known prefixes, and is neither an out-of-office template nor a rules note.
bool accepted_class(std::string_view t) {
    if (!std::all_of(t.begin(), t.end(), class_character)) return false;
    bool known = t.starts_with("IPM.Note") || t.starts_with("IPM.Schedule.Meeting") || t.starts_with("REPORT.IPM.Note");
    return known && t.find("OofTemplate") == std::string_view::npos && !t.starts_with("IPM.Note.Rules");
}

}  // namespace

// The 8 bytes at pos hold an offset from base and a length word. When both are zero the property
// is absent (no_value), which is different from invalid. Otherwise the length must be even and
// between 2 and 65536, and the text must end with a UTF-16 NUL that is dropped before decoding.
// For example, the word 0x8000000A gives n = 10: four characters and the terminator.
Property read_utf16_property(Bytes block, std::size_t pos, std::size_t base) {
    Property invalid;
    auto offset = u32_at(block, pos);
    auto word = u32_at(block, pos + 4);
    if (!offset || !word || !fits(block, pos, 8)) return invalid;
    if (*offset == 0 && *word == 0) return {PropertyState::no_value, {}};
    if ((*word & PRESENT_BIT) == 0) return invalid;
    std::size_t n = *word & ~PRESENT_BIT;
    if (n % 2 != 0 || n < 2 || n > 65536) return invalid;
    // This rejects a base plus offset that would wrap around size_t.
    if (base > SIZE_MAX - *offset) return invalid;
    std::size_t start = base + *offset;
    if (!fits(block, start, n)) return invalid;
    if (block[start + n - 2] != 0 || block[start + n - 1] != 0) return invalid;
    auto decoded = decode_utf16le(block.subspan(start, n - 2));
    if (!decoded) return invalid;
    return {PropertyState::text, std::move(*decoded)};
}

// A trailing odd byte is dropped, so 5 bytes give 2 units.
std::vector<char16_t> utf16_units(Bytes bytes) {
    std::vector<char16_t> units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(static_cast<char16_t>(load_u16(&bytes[i])));
    return units;
}

namespace {

// The checks a record header and the first header of a pair share.
bool common_header_fields(Bytes block, std::size_t pos, std::uint32_t& size, std::uint16_t& header_length) {
    const std::uint8_t* p = block.data() + pos;
    size = load_u32(p + 7);
    header_length = load_u16(p + 13);
    return load_u16(p + 11) == 5 && load_u32(p + 15) == size && header_length >= 48 && header_length <= size &&
           load_u16(p + 19) == 0 && load_u64(p + 23) == 0 && load_u64(p + 31) == load_u64(p + 51);
}

}  // namespace

std::optional<RecordHeader> read_record_header(Bytes block, std::size_t pos, std::size_t limit) {
    if (!fits(block, pos, RECORD_HEADER_SIZE)) return std::nullopt;
    if (!bytes_equal(block, pos, RECORD_TYPE)) return std::nullopt;
    std::uint32_t size = 0;
    std::uint16_t header_length = 0;
    if (!common_header_fields(block, pos, size, header_length)) return std::nullopt;
    // A record covers size + 15 bytes from its start, so size 100 at pos 200 ends at 315. It must
    // end within both the caller's limit and the block.
    std::size_t end = pos + std::size_t{size} + 15;  // pos fits the block, so no overflow
    if (end > limit || end > block.size()) return std::nullopt;
    const std::uint8_t* p = block.data() + pos;
    RecordHeader h;
    h.pos = pos;
    h.body_pos = pos + RECORD_BODY_OFFSET;
    h.end = end;
    h.header_length = header_length;
    h.kind = load_u16(p + 21);
    h.record_id = load_u64(p + 31);
    h.parent_slot = load_u32(p + 39);
    h.parent_object = load_u64(p + 43);
    return h;
}

// The second header starts where the first record ends, at pos + size + 15, and 57 of its bytes
// must fit. Its bytes 9..56 must equal bytes 19..66 of the first header. The pair ends at that
// second start + size2 + 5, and that end is returned.
std::optional<std::size_t> check_record_header_pair(Bytes block, std::size_t pos, std::size_t limit) {
    if (!fits(block, pos, RECORD_HEADER_SIZE)) return std::nullopt;
    if (!bytes_equal(block, pos, RECORD_PAIR_TYPE)) return std::nullopt;
    std::uint32_t size = 0;
    std::uint16_t header_length = 0;
    if (!common_header_fields(block, pos, size, header_length) || size < 52) return std::nullopt;
    std::size_t q = pos + std::size_t{size} + 15;
    if (!fits(block, q, 57)) return std::nullopt;  // pos + size + 72
    const std::uint8_t* s = block.data() + q;
    std::uint32_t size2 = load_u32(s + 5);
    if (s[0] != 0 || load_u16(s + 1) != 5 || load_u16(s + 3) != header_length) return std::nullopt;
    if (size2 < 52 || size2 < header_length) return std::nullopt;
    if (std::memcmp(s + 9, block.data() + pos + 19, 48) != 0) return std::nullopt;
    std::size_t end = q + std::size_t{size2} + 5;
    if (end > limit || end > block.size()) return std::nullopt;
    return end;
}

// The object id sits at +12 and must be nonzero and repeated at +32. The fixed head, middle and
// tail patterns sit at +0, +20 and +40.
std::optional<std::uint64_t> check_object_header(Bytes block, std::size_t pos) {
    static constexpr std::array<std::uint8_t, 12> head = {0x00, 0x00, 0x49, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr std::array<std::uint8_t, 12> middle = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr std::array<std::uint8_t, 8> tail = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (!fits(block, pos, OBJECT_HEADER_SIZE)) return std::nullopt;
    const std::uint8_t* p = block.data() + pos;
    std::uint64_t id = load_u64(p + 12);
    if (id == 0 || load_u64(p + 32) != id) return std::nullopt;
    if (std::memcmp(p, head.data(), head.size()) != 0 || std::memcmp(p + 20, middle.data(), middle.size()) != 0 ||
        std::memcmp(p + 40, tail.data(), tail.size()) != 0) {
        return std::nullopt;
    }
    return id;
}

std::optional<OwnerObject> read_owner_object(Bytes block, std::size_t entry_id_pos) {
    if (!fits(block, entry_id_pos, 55)) return std::nullopt;
    // The 4 bytes right after the entry id must be 0 or 1 followed by 04 24 00. Only then is the
    // owner's object header looked for OWNER_OBJECT_DISTANCE bytes earlier.
    const std::uint8_t* gate = block.data() + entry_id_pos + ENTRY_ID_SIZE;
    if (gate[0] > 1 || gate[1] != 0x04 || gate[2] != 0x24 || gate[3] != 0x00) return std::nullopt;
    auto header_pos = back(entry_id_pos, OWNER_OBJECT_DISTANCE);
    if (!header_pos) return std::nullopt;
    auto id = check_object_header(block, *header_pos);
    if (!id) return std::nullopt;
    return OwnerObject{*id, *header_pos};
}

std::optional<std::uint64_t> read_own_object(Bytes block, std::size_t anchor) {
    auto pos = back(anchor, OWN_OBJECT_DISTANCE);
    if (!pos || anchor - 1180 > block.size()) return std::nullopt;
    const std::uint8_t* p = block.data() + *pos;
    std::uint64_t id = load_u64(p + 12);
    // The own object starts with the word 0x00C90000 and eight zero bytes, and carries a nonzero
    // id at +12 that is repeated at +32.
    if (load_u32(p) != 0x00C90000u || load_u64(p + 4) != 0 || id == 0 || load_u64(p + 32) != id) return std::nullopt;
    return id;
}

std::optional<EntryId> read_entry_id(Bytes block, std::size_t pos) {
    if (!fits(block, pos, ENTRY_ID_SIZE)) return std::nullopt;
    const std::uint8_t* p = block.data() + pos;
    // An entry id must begin with ENTRY_ID_PREFIX and have zero bytes at 49 and 50.
    if (std::memcmp(p, ENTRY_ID_PREFIX.data(), ENTRY_ID_PREFIX.size()) != 0 || p[49] != 0 || p[50] != 0) {
        return std::nullopt;
    }
    EntryId id;
    std::memcpy(id.data(), p, ENTRY_ID_SIZE);
    return id;
}

// This writes "i:" and two lower-case hex digits per byte, so the byte 0x3A becomes "3a".
// parse_entry_id_text reverses it.
std::string entry_id_text(const EntryId& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "i:";
    out.reserve(2 + 2 * ENTRY_ID_SIZE);
    for (std::uint8_t b : id) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Upper-case hex digits are rejected. The final read_entry_id applies the same prefix and
// zero-byte checks, so hex text of arbitrary bytes still gives none.
std::optional<EntryId> parse_entry_id_text(std::string_view text) {
    if (text.size() != 2 + 2 * ENTRY_ID_SIZE || !text.starts_with("i:")) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    EntryId id;
    for (std::size_t i = 0; i < ENTRY_ID_SIZE; ++i) {
        int hi = nibble(text[2 + 2 * i]);
        int lo = nibble(text[3 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return read_entry_id(Bytes(id), 0);
}

// The offset and length pair lies RECORD_FIELD_BASE + field_offset bytes into the record. The text
// starts header_length + 11 bytes after the record start, plus the offset, and must end within the
// record. At most 2048 bytes are read, which is 1023 characters plus the terminator. Decoded text
// containing a NUL is refused.
std::optional<std::string> read_utf16_field(Bytes block, const RecordHeader& header, std::size_t field_offset) {
    std::size_t pair = header.pos + RECORD_FIELD_BASE + field_offset;
    if (pair < header.pos || !fits(block, pair, 8)) return std::nullopt;
    std::uint32_t offset = load_u32(block.data() + pair);
    std::uint32_t word = load_u32(block.data() + pair + 4);
    if ((word & PRESENT_BIT) == 0) return std::nullopt;
    std::size_t n = word & ~PRESENT_BIT;
    if (n % 2 != 0 || n < 2 || n > 2048) return std::nullopt;
    std::size_t start = header.pos + header.header_length + 11 + std::size_t{offset};
    if (start > header.end || n > header.end - start || !fits(block, start, n)) return std::nullopt;
    if (block[start + n - 2] != 0 || block[start + n - 1] != 0) return std::nullopt;
    auto decoded = decode_utf16le(block.subspan(start, n - 2));
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

std::optional<Person> read_person_record(Bytes block, const RecordHeader& header) {
    if (header.kind != PERSON_KIND || header.header_length != PERSON_HEADER_LENGTH) return std::nullopt;
    std::size_t pos = header.pos;
    if (!fits(block, pos, 87)) return std::nullopt;
    const std::uint8_t* p = block.data() + pos;
    // The object at +59 must be the record's parent object and appear again at +79, and the 16-bit
    // value at +69 must equal the parent slot.
    std::uint64_t object = load_u64(p + 59);
    if (object != header.parent_object || load_u16(p + 67) != 0 || load_u16(p + 69) != header.parent_slot ||
        load_u64(p + 71) != 0 || load_u64(p + 79) != object) {
        return std::nullopt;
    }
    auto address = read_utf16_field(block, header, PERSON_ADDRESS_FIELD);
    if (!address) return std::nullopt;
    std::string name;
    auto name_pair = u64_at(block, pos + RECORD_FIELD_BASE + PERSON_NAME_FIELD);
    if (!name_pair) return std::nullopt;
    // An all-zero name pair means there is no name, which is allowed. A pair that is set but
    // unreadable rejects the whole person.
    if (*name_pair != 0) {
        auto read = read_utf16_field(block, header, PERSON_NAME_FIELD);
        if (!read) return std::nullopt;
        name = std::move(*read);
    }
    std::string_view trimmed_address = trim_white_space(*address);
    if (trimmed_address.empty()) return std::nullopt;
    Person person;
    // named is judged on the trimmed values, while name and address are stored untrimmed.
    person.named = is_named(trim_white_space(name), trimmed_address);
    person.name = std::move(name);
    person.address = std::move(*address);
    return person;
}

// The head of a collection is looked for within 126 bytes of pos, starting 30 bytes in. It is the
// tag 0x0570, then the message's object, then the collection kind, followed by a count at +12 and
// a word f at +16. Inline persons, references and an empty list are the three accepted layouts.
// Anything else keeps the default, unreadable status.
RecipientCollection read_recipient_collection(Bytes block, std::size_t pos, std::size_t limit,
                                              std::uint64_t message_object, std::uint16_t collection_kind) {
    using Status = RecipientCollection::Status;
    RecipientCollection unreadable;
    if (pos > SIZE_MAX - 126 || limit < pos + 30) return unreadable;
    std::size_t w = std::min(pos + 126, limit);
    // This rejects a window that ends before pos + 42, whether it is cut by the limit or by the
    // block.
    if (w > block.size() || w < pos + 42) return unreadable;

    std::optional<std::size_t> head;
    for (std::size_t h = pos + 30; h + 12 <= w; ++h) {
        const std::uint8_t* p = block.data() + h;
        if (load_u16(p) == 0x0570 && load_u64(p + 2) == message_object && load_u16(p + 10) == collection_kind) {
            head = h;
            break;
        }
    }
    if (!head) return unreadable;
    auto count = u32_at(block, *head + 12);
    auto f = u32_at(block, *head + 16);
    if (!count || !f) return unreadable;
    std::size_t items = *head + 20;

    // The count's person records must follow back to back, each parented to this message and kind
    // and with distinct record ids. A further record or pair right after the last one makes the
    // collection unreadable.
    if (*count > 0 && *f == 0 && bytes_equal(block, items, RECORD_TYPE)) {
        RecipientCollection result;
        result.status = Status::persons;
        std::set<std::uint64_t> seen;
        std::size_t at = items;
        for (std::uint32_t k = 0; k < *count; ++k) {
            auto header = read_record_header(block, at, limit);
            if (!header || header->parent_slot != collection_kind || header->parent_object != message_object ||
                !seen.insert(header->record_id).second) {
                return unreadable;
            }
            auto person = read_person_record(block, *header);
            if (!person) return unreadable;
            result.persons.emplace_back(header->record_id, std::move(*person));
            at = header->end;
        }
        if (read_record_header(block, at, limit) || check_record_header_pair(block, at, limit)) return unreadable;
        return result;
    }
    if (*count > 0 && (*f & 0xFFFFFFu) == 0x01F000u) {
        RecipientCollection result;
        result.status = Status::references;
        // Entries are 20 bytes long. Each has the tag 0x01F0 at +0 and 0x0037 at +10, the object
        // at +2 and a 32-bit value at +12. The first entry starts at head + 17, so its tag is the
        // upper bytes of f. With a count of 3, entries sit at +17, +37 and +57, and +77 must not
        // be tagged.
        auto tagged = [&](std::size_t at) {
            return at + 20 <= limit && fits(block, at, 20) && load_u16(block.data() + at) == 0x01F0 &&
                   load_u16(block.data() + at + 10) == 0x0037;
        };
        std::size_t at = *head + 17;
        for (std::uint32_t k = 0; k < *count; ++k, at += 20) {
            if (!tagged(at)) return unreadable;
            result.references.emplace_back(load_u64(block.data() + at + 2), load_u32(block.data() + at + 12));
        }
        if (tagged(at)) return unreadable;
        return result;
    }
    // The list counts as empty only when no record or pair follows the head.
    if (*count == 0 && *f == 0) {
        if (bytes_equal(block, items, RECORD_TYPE) || bytes_equal(block, items, RECORD_PAIR_TYPE)) return unreadable;
        RecipientCollection empty;
        empty.status = Status::persons;
        return empty;
    }
    return unreadable;
}

// This finds UTF-16LE "IPM." and widens the match to "REPORT.IPM." when that precedes it. It then
// takes the text up to the first UTF-16 NUL within 256 bytes. An accepted class is kept as its
// start and its length including the terminator, so "IPM.Note" gives length 18.
std::vector<ClassHit> find_message_classes(Bytes block) {
    std::vector<ClassHit> hits;
    const std::uint8_t* data = block.data();
    std::size_t size = block.size();
    std::size_t i = 0;
    while (size >= 8 && i <= size - 8) {
        // memchr on the rare 'I' outruns a general substring search.
        const void* found = std::memchr(data + i, 'I', size - 7 - i);
        if (!found) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        if (std::memcmp(data + i, IPM_DOT.data(), IPM_DOT.size()) != 0) {
            ++i;
            continue;
        }
        std::size_t a = i;
        if (i >= 14 && std::memcmp(data + i - 14, REPORT_DOT.data(), REPORT_DOT.size()) == 0) a = i - 14;
        // Keeping j below size - 1 lets data[j + 1] be read.
        std::size_t stop = std::min(size - 1, a + 256);
        for (std::size_t j = a; j < stop; j += 2) {
            if (data[j] != 0 || data[j + 1] != 0) continue;
            auto decoded = decode_utf16le(block.subspan(a, j - a));
            if (decoded && accepted_class(*decoded)) hits.push_back({a, j - a + 2});
            break;
        }
        i += 2;
    }
    return hits;
}

MessageKind classify_message_class(std::optional<std::string_view> text) {
    // Classes shorter than 8 bytes are "other". "REPORT.IPM.Note" is also "other", and meeting
    // responses must continue with a dot after "Resp".
    if (!text || text->size() < 8) return MessageKind::other;
    if (text->starts_with("IPM.Schedule.Meeting.Request")) return MessageKind::meeting_request;
    if (text->starts_with("IPM.Schedule.Meeting.Resp.")) return MessageKind::meeting_response;
    if (text->starts_with("IPM.Schedule.Meeting.Canceled")) return MessageKind::meeting_cancelled;
    if (text->starts_with("IPM.Note")) return MessageKind::note;
    return MessageKind::other;
}

// Each run of White_Space becomes one space, and leading and trailing space is dropped before full
// lower-casing. For example, "  Sales\t Team " becomes "sales team".
std::string normalise_name(std::string_view s) {
    std::string joined;
    joined.reserve(s.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < s.size();) {
        auto d = text::decode_at(s, i);
        if (text::is_white_space(d.cp)) {
            pending_space = !joined.empty();
        } else {
            if (pending_space) joined += ' ';
            pending_space = false;
            joined.append(s.substr(i, d.len));
        }
        i += d.len;
    }
    return text::lower_full(joined);
}

// header_positions must be sorted. The result counts the headers at or before pos -
// OBJECT_HEADER_SIZE, and any pos closer to the start than that gives 0.
std::size_t find_span_at(const std::vector<std::size_t>& header_positions, std::size_t pos) {
    if (pos < OBJECT_HEADER_SIZE) return 0;
    auto it = std::upper_bound(header_positions.begin(), header_positions.end(), pos - OBJECT_HEADER_SIZE);
    return static_cast<std::size_t>(it - header_positions.begin());
}

// Candidate k is numbered first_number + k. Its result lists the owners of other spans that hold
// its anchor or overlap [start, end), sorted and without duplicates. spans must be sorted by
// start. Only spans starting from 64 KiB below the lower of anchor and start, and before the
// larger of end and anchor + 1, are examined.
std::vector<std::vector<std::size_t>> candidate_offsets_before(const std::vector<CandidateRange>& candidates,
                                                               std::size_t first_number,
                                                               const std::vector<OwnedSpan>& spans) {
    std::vector<std::vector<std::size_t>> result(candidates.size());
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const auto& c = candidates[k];
        std::size_t number = first_number + k;
        std::size_t low_edge = std::min(c.anchor, c.start);
        std::size_t from = low_edge > 65536 ? low_edge - 65536 : 0;
        std::size_t until = std::max(c.end, c.anchor + 1);
        auto it = std::lower_bound(spans.begin(), spans.end(), from,
                                   [](const OwnedSpan& s, std::size_t v) { return s.start < v; });
        auto& owners = result[k];
        for (; it != spans.end() && it->start < until; ++it) {
            if (it->owner == number) continue;
            bool holds_anchor = it->start <= c.anchor && c.anchor < it->end;
            bool overlaps = it->start < c.end && c.start < it->end;
            if (holds_anchor || overlaps) owners.push_back(it->owner);
        }
        std::sort(owners.begin(), owners.end());
        owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    }
    return result;
}

// Only keys in the set are mapped, and keys whose object has no names are left out. A later pair
// with the same key replaces the earlier names.
std::map<std::uint32_t, std::vector<std::string>> map_ids_through_keys(
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& pairs, const std::set<std::uint32_t>& keys,
    const std::map<std::uint64_t, std::vector<std::string>>& objects) {
    std::map<std::uint32_t, std::vector<std::string>> out;
    for (const auto& [key, object] : pairs) {
        if (!keys.contains(key)) continue;
        auto found = objects.find(object);
        if (found != objects.end()) out[key] = found->second;
    }
    return out;
}

// A folder whose codes all agree maps through the table: 0 Inbox, 3 Archive, 4 Drafts, 5 Sent, 6
// Deleted, 7 Junk, while 1, 2 and any code of 8 or more give Other. Disagreeing or empty lists
// give NotKnown, so {5, 5} is Sent and {5, 0} is NotKnown.
std::map<std::uint64_t, MailFolder> folder_kind_of_codes(const std::map<std::uint64_t, std::vector<std::uint32_t>>& codes) {
    static constexpr MailFolder by_code[8] = {MailFolder::Inbox,   MailFolder::Other,  MailFolder::Other,
                                              MailFolder::Archive, MailFolder::Drafts, MailFolder::Sent,
                                              MailFolder::Deleted, MailFolder::Junk};
    std::map<std::uint64_t, MailFolder> out;
    for (const auto& entry : codes) {
        const auto& list = entry.second;
        const std::uint64_t folder = entry.first;
        bool all_equal = !list.empty() && std::all_of(list.begin(), list.end(), [&](auto c) { return c == list.front(); });
        if (!all_equal) {
            out[folder] = MailFolder::NotKnown;
        } else {
            out[folder] = list.front() < 8 ? by_code[list.front()] : MailFolder::Other;
        }
    }
    return out;
}

}  // namespace kavri::hxstore
