/*
 * Reads the store's side records block by block and gathers them in StoreRecords. walk_block
 * treats a block as a person list or a record directory and files the person versions and
 * recipient collections it yields into the recipient index; when neither walk succeeds, it only
 * counts collection roots. find_folders and find_account_names scan raw bytes for folder records
 * and UTF-16 account names, skipping any match that overlaps the candidates' text spans. Each
 * gatherer has a store-wide cap. finish runs after the last block: it moves the recipient index
 * out and keeps only accounts whose names and keys are unambiguous.
 */
#include "mail/block_records.hpp"

#include <algorithm>
#include <cstring>

namespace kavri::hxstore {

namespace {

constexpr std::array<std::uint8_t, 6> PERSON_LIST_HEAD = {0x01, 0x00, 0x00, 0x00, 0xF0, 0x01};

// The three accepted collection kinds, the same values as RECIPIENT_KINDS.
bool recipient_kind(std::uint16_t kind) { return kind == 0xCC || kind == 0xCD || kind == 0xCE; }

// The 30-byte collection header at x carries the tags that make it a root
// (the tag word itself is checked by the caller).
bool collection_root_tags(Bytes block, std::size_t x) {
    // Reads offsets 4 to 29, so the caller must guarantee 30 bytes from x. The id at +4 must
    // repeat at +20, and the kind at +12 must be a recipient kind.
    const std::uint8_t* p = block.data() + x;
    return recipient_kind(load_u16(p + 12)) && load_u16(p + 18) == 0x01F0 && load_u64(p + 20) == load_u64(p + 4) &&
           load_u16(p + 28) == 0x00CA;
}

// Spans are half-open [start, end). Example: for spans {10,20} and {30,40} and query [18,31),
// lower_bound stops past both (neither start is at least 31), and {10,20} ends after 18, so the
// result is true.
bool overlaps_spans(const std::vector<OwnedSpan>& spans, std::size_t start, std::size_t end) {
    // Spans are sorted by start; only those starting before `end` can overlap.
    auto last = std::lower_bound(spans.begin(), spans.end(), end,
                                 [](const OwnedSpan& s, std::size_t v) { return s.start < v; });
    return std::any_of(spans.begin(), last, [&](const OwnedSpan& s) { return start < s.end; });
}

// An unreadable collection counts zero toward the recipient budget; the others count the list
// their status names.
std::uint64_t entries_of(const RecipientCollection& c) {
    return c.status == RecipientCollection::Status::persons ? c.persons.size()
           : c.status == RecipientCollection::Status::references ? c.references.size()
                                                                 : 0;
}

}  // namespace

// Mixes the id's eight bytes in two multiply-add passes, then builds the upper and lower 16 bits
// of the key from two separate multiply-add steps. All arithmetic wraps modulo 2^32, so distinct
// ids can share a key; finish passes such clashes to keep_unique_values.
std::uint32_t account_key(std::uint64_t object_id) {
    std::uint8_t b[8];
    // Byte k holds bits 8k to 8k+7, so b[0] is the lowest byte whatever the host byte order.
    for (int k = 0; k < 8; ++k) b[k] = static_cast<std::uint8_t>(object_id >> (8 * k));
    std::uint32_t h = b[0];
    for (int k = 1; k < 8; ++k) h = h * 101u + b[k];
    h = h * 0x7871D675u + b[0];
    for (int k = 1; k < 8; ++k) h = h * 101u + b[k];
    h = h * 0x3CD0ECE1u + 0x07FDA8D5u;
    const std::uint32_t high = (h * 69069u + 1u) & 0xFFFF0000u;
    const std::uint32_t low = (h * 1103515245u + 12345u) >> 16;
    return high | low;
}

// After a root, the search resumes past its 30-byte header, so roots never overlap. After a
// rejected tag it moves on one byte, so a tag starting inside the rejected one is still found.
std::uint64_t count_collection_roots(Bytes block) {
    std::uint64_t count = 0;
    for (std::size_t i = 0;;) {
        auto tag = find_pattern(block, i, COLLECTION_TAG_BYTES, 3);
        if (!tag) break;
        i = *tag;
        // A tag closer than 30 bytes to the end cannot hold a header, and every later tag is
        // closer still, so the search stops.
        if (block.size() - i < 30) break;
        if (collection_root_tags(block, i)) {
            ++count;
            i += 30;
        } else {
            ++i;
        }
    }
    return count;
}

// Reads the record count at offset 16, finds the first record-type marker, then reads count
// records back to back. Non-person records are stepped over but still count. The version is
// readable only for a zero count or when the last record ends exactly at the block's end.
// Otherwise its entries are cleared, so a partial walk never contributes persons. walk_block
// guarantees at least 20 bytes.
PersonVersion StoreRecords::walk_person_list(Bytes block) const {
    PersonVersion version;
    const std::uint32_t count = load_u32(block.data() + 16);
    if (count == 0) {
        version.readable = true;
        return version;
    }
    std::optional<std::size_t> first;
    for (std::size_t at = 20; at <= 77 && fits(block, at, RECORD_TYPE.size()); ++at) {
        if (bytes_equal(block, at, RECORD_TYPE)) {
            first = at;
            break;
        }
    }
    // Without a marker the version stays unreadable and empty.
    if (!first) return version;
    std::size_t at = *first;
    for (std::uint32_t k = 0; k < count; ++k) {
        auto header = read_record_header(block, at, block.size());
        if (!header) {
            version.entries.clear();
            return version;
        }
        if (header->kind == PERSON_KIND) {
            // A person record that fails to parse is dropped, but the walk continues from its end.
            if (auto person = read_person_record(block, *header)) {
                version.entries.push_back({header->record_id, static_cast<std::uint16_t>(header->parent_slot),
                                           header->parent_object, std::move(*person)});
            }
        }
        at = header->end;
    }
    // For example, in a 200-byte block, a last record ending at 196 leaves the version unreadable;
    // one ending at 200 makes it readable.
    version.readable = at == block.size();
    if (!version.readable) version.entries.clear();
    return version;
}

// Layout read here: the record count at 0, the directory offset at 4, and records from 8 up to
// directory+8. At the directory come the collection count (directory+8) and the area size
// (directory+12), then the collections from directory+16 to the block's end. Any failure returns
// false, and walk_block discards whatever was already pushed.
bool StoreRecords::walk_directory(Bytes block,
                                  std::vector<std::pair<std::uint64_t, KindedCollection>>& collections) const {
    const std::uint32_t records = load_u32(block.data());
    const std::size_t directory = load_u32(block.data() + 4);
    // Written as a subtraction so that directory + 16 cannot overflow.
    if (directory > block.size() || block.size() - directory < 16) return false;
    const std::size_t directory_end = directory + 8;
    std::size_t at = 8;
    for (std::uint32_t k = 0; k < records; ++k) {
        if (auto header = read_record_header(block, at, directory_end)) {
            at = header->end;
        } else if (auto pair_end = check_record_header_pair(block, at, directory_end)) {
            at = *pair_end;
        } else {
            return false;
        }
    }
    // The records must end exactly where the directory's counts begin.
    if (at != directory_end) return false;
    const std::uint32_t count = load_u32(block.data() + directory + 8);
    const std::size_t area = load_u32(block.data() + directory + 12);
    // For example, directory 100 with area 60 requires a block of exactly 176 bytes.
    if (directory + 16 + area != block.size()) return false;
    std::size_t x = directory + 16;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (!fits(block, x, 30) || load_u32(block.data() + x) != COLLECTION_TAG) return false;
        const std::size_t size = load_u32(block.data() + x + 14);
        // A size under 30 would not cover the header, and a size of 0 would never advance x.
        if (size < 30 || !fits(block, x, size)) return false;
        // Non-root collections are still checked and stepped over by their size, but they are not
        // kept.
        if (collection_root_tags(block, x)) {
            const std::uint64_t id = load_u64(block.data() + x + 4);
            const std::uint16_t kind = load_u16(block.data() + x + 12);
            collections.push_back({id, {kind, read_recipient_collection(block, x, x + size, id, kind)}});
        }
        x += size;
    }
    // The collections must fill the area exactly: anything else means the
    // layout is not what we think it is.
    return x == block.size();
}

// Keeps unread_root_blocks and over_budget, so block_bears_on still answers for unread blocks
// after the budget is hit.
void StoreRecords::clear_recipients() {
    index_.sets.clear();
    index_.persons.clear();
}

void StoreRecords::walk_block(Bytes block, std::uint64_t ordinal, ScanStatistics& stats) {
    // The size test guarantees the count at offset 16 can be read by walk_person_list.
    const bool person_list =
        block.size() > 19 && bytes_equal(block, 0, PERSON_LIST_HEAD) && load_u16(block.data() + 14) == 55;
    std::vector<std::pair<std::uint64_t, KindedCollection>> collections;
    std::optional<std::pair<std::uint64_t, PersonVersion>> persons;
    bool walked = false;
    if (person_list) {
        // A person list is always taken as walked: an unreadable one is
        // kept as such, so references to it say "unusable", not "absent".
        persons.emplace(load_u64(block.data() + 6), walk_person_list(block));
        walked = true;
    } else if (block.size() >= 8) {
        walked = walk_directory(block, collections);
        if (!walked) collections.clear();
    }
    if (!walked) {
        const std::uint64_t roots = count_collection_roots(block);
        stats.recipient_roots_unread += roots;
        // Only blocks where roots were seen can hide a message's lists.
        if (roots > 0) index_.unread_root_blocks.insert(ordinal);
        return;
    }

    // Past the budget, a block still adds to the collection statistic but files nothing; unread
    // roots, handled above, are still recorded.
    if (index_.over_budget) {
        stats.recipient_collections += collections.size();
        return;
    }
    if (persons) {
        recipient_entries_ += persons->second.entries.size();
        index_.persons[persons->first].push_back(std::move(persons->second));
    }
    // One set per message object and block.
    std::map<std::uint64_t, std::size_t> set_of_object;
    // set_of_object maps an id to the index of this block's set in sets[id]. For example, ids 7,
    // 7, 9 give sets[7] one new set with two collections and sets[9] one new set with one
    // collection.
    for (auto& [id, kinded] : collections) {
        ++stats.recipient_collections;
        if (kinded.collection.status == RecipientCollection::Status::unreadable) {
            ++stats.recipient_collections_unreadable;
        }
        recipient_entries_ += entries_of(kinded.collection);
        auto& sets = index_.sets[id];
        auto [it, fresh] = set_of_object.emplace(id, sets.size());
        if (fresh) sets.push_back({ordinal, {}});
        sets[it->second].collections.push_back(std::move(kinded));
    }
    // The check runs after filing, so one block's entries may pass the budget before everything is
    // cleared; later blocks then stop at the over_budget test.
    if (recipient_entries_ > MAX_RECIPIENT_ENTRIES) {
        index_.over_budget = true;
        clear_recipients();
    }
}

// Candidates x are found where the length word sits at x+4 and the code at x+96. The id 1056 bytes
// before x must repeat at fixed distances in one of two layouts. The length must have its top bit
// set and an even count from 4 to 1024, and the code must be under 64. A match is dropped when its
// bytes overlap a candidate span. Matches reach folder_codes_ only after the whole scan.
bool StoreRecords::find_folders(Bytes block, const std::vector<OwnedSpan>& spans) {
    static constexpr std::size_t first_copies[] = {800, 368, 292};
    static constexpr std::size_t second_copies[] = {1076, 820, 792, 764, 736, 380, 352, 332, 304};
    // A match needs 1056 bytes before x and 105 from x on, so no block of 1160 bytes or fewer can
    // hold one.
    if (block.size() <= 1160) return true;
    const std::uint8_t* data = block.data();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> found;
    // A folder record's text length word (at x + 4) is at most 1024 with
    // its top bit set, so its last byte is exactly 0x80: memchr for that
    // byte finds every place worth the full test.
    const std::size_t last = block.size() - 105;
    for (std::size_t x = 1056; x <= last; ++x) {
        // Searches bytes x+7 through last+7, the length word's top byte for every x up to last,
        // then jumps x to the first hit.
        const void* hint = std::memchr(data + x + 7, 0x80, last - x + 1);
        if (!hint) break;
        x = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hint) - data) - 7;
        const std::uint64_t id = load_u64(data + x - 1056);
        if (id == 0 || id > 0xFFFFFFFFull) continue;
        auto copies_equal = [&](const auto& distances) {
            for (std::size_t d : distances) {
                // The second layout reaches 20 bytes further back than the
                // search start: never read before the block.
                auto at = back(x, d);
                if (!at || load_u64(data + *at) != id) return false;
            }
            return true;
        };
        std::size_t span_start = 0;
        if (copies_equal(first_copies)) {
            // For example, x = 2000 gives a span start of 944 in the first layout and 924 in the
            // second.
            span_start = x - 1056;
        } else if (copies_equal(second_copies)) {
            span_start = x - 1076;
        } else {
            continue;
        }
        const std::uint32_t length = load_u32(data + x + 4);
        const std::uint32_t n = length & 0x7FFFFFFFu;
        if ((length & 0x80000000u) == 0 || n % 2 != 0 || n < 4 || n > 1024) continue;
        const std::uint32_t code = load_u32(data + x + 96);
        if (code >= 64) continue;
        if (overlaps_spans(spans, span_start, x + 104)) continue;
        found.emplace_back(id, code);
    }
    for (auto [id, code] : found) folder_codes_[id].push_back(code);
    folder_entries_ += found.size();
    return folder_entries_ <= max_folder_entries_;
}

// First collects object headers (offset and id) clear of candidate spans, in ascending offset
// order. Then, for each name-end marker, it walks back over printable ASCII code units. A name of
// at least 5 units is kept when the nearest preceding header lies 8192 to 24576 bytes before it.
// Crossing MAX_ACCOUNT_NAMES stops this call and every later one.
void StoreRecords::find_account_names(Bytes block, const std::vector<OwnedSpan>& spans) {
    if (names_over_budget_) return;
    const std::uint8_t* data = block.data();

    std::vector<std::size_t> object_pos;
    std::vector<std::uint64_t> object_id;
    for (std::size_t at = 0;;) {
        auto hit = find_pattern(block, at, OBJECT_START_PATTERN, 2);
        if (!hit) break;
        const std::size_t pos = *hit;
        if (auto id = check_object_header(block, pos); id && !overlaps_spans(spans, pos, pos + OBJECT_HEADER_SIZE)) {
            object_pos.push_back(pos);
            object_id.push_back(*id);
        }
        // Moving on one byte also finds headers that overlap an earlier hit.
        at = pos + 1;
    }
    if (object_pos.empty()) return;

    for (std::size_t at = 0;;) {
        auto hit = find_pattern(block, at, NAME_END_PATTERN, 0);
        if (!hit) break;
        const std::size_t end = *hit;
        at = end + 1;
        std::size_t start = end;
        // Steps back two bytes at a time, at most 512 units. Each unit needs a zero high byte and
        // a low byte from 0x21 to 0x7E, so spaces end the name.
        for (std::size_t units = 0; units < 512 && start >= 2; ++units) {
            const std::uint8_t lo = data[start - 2];
            if (data[start - 1] != 0 || lo < 0x21 || lo > 0x7E) break;
            start -= 2;
        }
        // For example, four units "abcd" (8 bytes) are skipped, while "abcde" is kept.
        if ((end - start) / 2 < 5) continue;
        if (overlaps_spans(spans, start, end + 2)) continue;
        const std::size_t owners = find_span_at(object_pos, start);
        // Zero means no collected header precedes the name.
        if (owners == 0) continue;
        const std::size_t header = object_pos[owners - 1];
        const std::size_t distance = start - header;
        // For example, a header at 1000 and a name starting at 10000 give a distance of 9000,
        // which is inside the window.
        if (distance < 8192 || distance > 24576) continue;
        std::string name;
        for (std::size_t k = start; k < end; k += 2) name += static_cast<char>(data[k]);
        // insert reports false for a repeat, and the short-circuit then skips the counter, so only
        // new names count toward the cap.
        if (names_[object_id[owners - 1]].insert(std::move(name)).second && ++name_count_ > MAX_ACCOUNT_NAMES) {
            names_over_budget_ = true;
            return;
        }
    }
}

// A block with unread roots may hold any object's lists, so it bears on every object. Otherwise it
// bears only when the object's latest set came from this block.
bool StoreRecords::block_bears_on(std::uint64_t ordinal, std::optional<std::uint64_t> object) const {
    if (index_.unread_root_blocks.contains(ordinal)) return true;
    if (!object) return false;
    auto sets = index_.sets.find(*object);
    return sets != index_.sets.end() && !sets->second.empty() && sets->second.back().block == ordinal;
}

// When the name cap was crossed, all names are dropped rather than some. A name survives only when
// exactly one object holds it, and an object left with no names gets no key. Named objects are
// then grouped by account_key, and keep_unique_values decides which key and object pairs remain.
RecordsForAssembly StoreRecords::finish(ScanStatistics& stats) {
    RecordsForAssembly out;
    stats.recipients_over_budget = index_.over_budget ? 1 : 0;
    out.recipients = std::move(index_);
    out.folders = folder_kind_of_codes(folder_codes_);
    stats.folders = out.folders.size();

    if (names_over_budget_) {
        names_.clear();
        stats.account_names_over_budget = 1;
    }
    // A name found under two objects tells neither apart.
    std::map<std::string, std::size_t> holders;
    for (const auto& [object, names] : names_) {
        for (const auto& name : names) ++holders[name];
    }
    std::map<std::uint32_t, std::vector<std::uint64_t>> objects_of_key;
    std::map<std::uint64_t, std::vector<std::string>> names_of_object;
    for (auto& [object, names] : names_) {
        std::vector<std::string> kept;
        for (const auto& name : names) {
            if (holders[name] == 1) kept.push_back(name);
        }
        if (kept.empty()) continue;
        // Two named objects may share a key; both are handed to keep_unique_values under it.
        objects_of_key[account_key(object)].push_back(object);
        names_of_object.emplace(object, std::move(kept));
    }
    for (const auto& [key, object] : keep_unique_values(objects_of_key)) {
        out.accounts.key_of_object.emplace(object, key);
        out.accounts.names.emplace(key, names_of_object[object]);
    }
    stats.accounts_named = out.accounts.names.size();
    return out;
}

}  // namespace kavri::hxstore
