/*
 * Finds message records in one decompressed block by taking each message-class text and scanning
 * back from it for an 8-byte slot whose length word equals the text's length with the top bit set;
 * that slot is the anchor, and its offset word gives the base that all slot offsets count from.
 * read_candidate reads texts, dates, numbers and entry ids at fixed distances from the anchor and
 * collects the byte spans its texts occupy. extract_block_candidates then runs containment over
 * those spans and keeps the records not lying inside another kept record's texts.
 * attach_block_body runs afterwards on the same block and result, and charges every kept body
 * against a store-wide total.
 */
#include "mail/message_candidates.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "common/text.hpp"
#include "mail/body_text.hpp"

namespace kavri::hxstore {

namespace {

// Top bit of a slot's second word: set means the text is present, and the low 31 bits are its
// length in bytes.
constexpr std::uint32_t PRESENT_BIT = 0x80000000u;

// The seven text slots, by distance from the anchor, and where each goes.
enum Slot { parent_key, own_key, subject_fallback, preview, sender_name, sender_address, subject, slot_count };
// Where a slot lies: `before` puts it `distance` bytes below the anchor, otherwise that far above
// it.
struct SlotPlace {
    bool before;
    std::size_t distance;
};
// Indexed by Slot, so the order must match the enum and the `fields` array in read_candidate; for
// anchor 1000 the preview slot is at 1068.
constexpr std::array<SlotPlace, slot_count> SLOT_PLACES = {{
    {true, 24},    // parent_key
    {true, 8},     // own_key
    {false, 24},   // subject_fallback
    {false, 68},   // preview
    {false, 152},  // sender_name
    {false, 160},  // sender_address
    {false, 196},  // subject
}};
// Tried in this order after the anchor; the first distance where an entry id reads wins.
constexpr std::array<std::size_t, 8> ENTRY_ID_DISTANCES = {315, 319, 359, 296, 284, 276, 272, 268};
// The second entry id is looked for this far past wherever the first one was found.
constexpr std::size_t SECOND_ENTRY_ID_DISTANCE = 150;

// Subtraction cannot wrap because extraction reads only anchors at or past FIXED_AREA_BEFORE; for
// anchor 1000, parent_key sits at 976.
std::size_t slot_pos(std::size_t anchor, SlotPlace place) {
    return place.before ? anchor - place.distance : anchor + place.distance;  // anchor >= 964
}

// None when no 8-byte value is read or the ticks fall outside the range ticks_to_unix accepts.
std::optional<std::int64_t> date_at(Bytes block, std::size_t pos) {
    auto ticks = u64_at(block, pos);
    if (!ticks) return std::nullopt;
    return ticks_to_unix(*ticks);
}

// `spans` are half-open block ranges, one per present text slot plus the class text itself;
// `text_bytes` is the decoded text size charged to BLOCK_TEXT_BUDGET.
struct Reading {
    MessageCandidate candidate;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::uint64_t text_bytes = 0;
};

// Reads the record whose anchor is P and whose base is B; none abandons
// the anchor (a malformed property or an overflowing span).
std::optional<Reading> read_candidate(Bytes block, std::size_t anchor, std::size_t base, ClassHit hit) {
    Reading r;
    auto& c = r.candidate;
    std::array<std::string*, slot_count> fields = {&c.parent_key,  &c.own_key,        &c.subject_fallback, &c.preview,
                                                   &c.sender_name, &c.sender_address, &c.subject};
    // Any invalid slot abandons the whole anchor, so no partial candidate is ever returned.
    for (int s = 0; s < slot_count; ++s) {
        Property p = read_utf16_property(block, slot_pos(anchor, SLOT_PLACES[s]), base);
        if (p.state == PropertyState::invalid) return std::nullopt;
        *fields[s] = std::move(p.text);
    }
    // All backward distances here stay under FIXED_AREA_BEFORE, the largest being 948, so they
    // stay inside the block.
    c.sent = date_at(block, anchor - 508);
    c.second_date = date_at(block, anchor - 948);
    // A missing revision or folder number reads as 0 instead of abandoning the record.
    c.revision = u64_at(block, anchor - 860).value_or(0);
    c.folder_ref = u64_at(block, anchor - 328).value_or(0);
    // The anchor slot is itself the class text; when it does not decode as text, classification
    // gets none.
    Property cls = read_utf16_property(block, anchor, base);
    c.kind = classify_message_class(cls.state == PropertyState::text ? std::optional<std::string_view>(cls.text)
                                                                      : std::nullopt);

    for (std::size_t distance : ENTRY_ID_DISTANCES) {
        std::size_t pos = anchor + distance;
        c.entry_id = read_entry_id(block, pos);
        if (!c.entry_id) continue;
        c.second_entry_id = read_entry_id(block, pos + SECOND_ENTRY_ID_DISTANCE);
        // The owner object is read only at the distance where the entry id was found; without a
        // hit the owner fields keep their defaults.
        if (auto owner = read_owner_object(block, pos)) {
            c.owner_object = owner->id;
            c.owner_offset = owner->header_pos;
        }
        break;
    }
    c.own_object = read_own_object(block, anchor);

    // Second pass over the raw slot words: e.g. offset 40 and word 0x80000010 with base 500 give
    // the span [540, 556).
    for (int s = 0; s < slot_count; ++s) {
        std::size_t pos = slot_pos(anchor, SLOT_PLACES[s]);
        std::uint32_t offset = load_u32(block.data() + pos);
        std::uint32_t word = load_u32(block.data() + pos + 4);
        if ((word & PRESENT_BIT) == 0) continue;
        std::size_t length = word & ~PRESENT_BIT;
        // Guards both additions; a span that would overflow abandons the reading.
        if (base > SIZE_MAX - offset || base + offset > SIZE_MAX - length) return std::nullopt;
        r.spans.emplace_back(base + offset, base + offset + length);
    }
    // The class text's own span is included, so a record whose class text sits inside another
    // record's texts is caught by containment.
    r.spans.emplace_back(hit.pos, hit.pos + hit.length);
    for (std::string* f : fields) r.text_bytes += f->size();
    return r;
}

// Keeps the candidates that are not found inside another one's texts.
std::vector<bool> containment(const std::vector<CandidateRange>& ranges, std::vector<OwnedSpan> spans) {
    // Spans are handed to candidate_offsets_before sorted by start.
    std::sort(spans.begin(), spans.end(), [](const OwnedSpan& a, const OwnedSpan& b) { return a.start < b.start; });
    // containers[k] is used as the list of candidates whose texts hold candidate k.
    auto containers = candidate_offsets_before(ranges, 0, spans);
    enum class State { kept, undecided, dropped };
    std::vector<State> state(ranges.size());
    // A candidate inside nobody's texts is kept outright.
    for (std::size_t k = 0; k < ranges.size(); ++k) state[k] = containers[k].empty() ? State::kept : State::undecided;
    // Repeats until a pass changes nothing: an undecided candidate is dropped once any container
    // is kept and kept once all its containers are dropped. With A holding B and B holding C, A is
    // kept, so B is dropped, so C is kept.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            if (state[k] != State::undecided) continue;
            bool any_kept = false;
            bool all_dropped = true;
            for (std::size_t o : containers[k]) {
                any_kept = any_kept || state[o] == State::kept;
                all_dropped = all_dropped && state[o] == State::dropped;
            }
            if (any_kept) {
                state[k] = State::dropped;
                changed = true;
            } else if (all_dropped) {
                state[k] = State::kept;
                changed = true;
            }
        }
    }
    std::vector<bool> keep(ranges.size());
    for (std::size_t k = 0; k < ranges.size(); ++k) keep[k] = state[k] == State::kept;  // cycles are dropped
    return keep;
}

// Half-open overlap test: [10, 20) and [20, 30) do not overlap.
bool overlaps_any(const std::vector<OwnedSpan>& spans, std::size_t start, std::size_t end) {
    return std::any_of(spans.begin(), spans.end(), [&](const OwnedSpan& s) { return s.start < end && start < s.end; });
}

}  // namespace

// Ticks are 100-nanosecond units; both bounds are inclusive. The lower bound gives
// (630822816000000000 − 621355968000000000) / 10000000 = 946684800.
std::optional<std::int64_t> ticks_to_unix(std::uint64_t ticks) {
    constexpr std::uint64_t first = 630'822'816'000'000'000ull;  // 2000-01-01
    constexpr std::uint64_t last = 662'380'416'000'000'000ull;   // 2100-01-01
    constexpr std::uint64_t epoch = 621'355'968'000'000'000ull;  // 1970-01-01
    if (ticks < first || ticks > last) return std::nullopt;
    return static_cast<std::int64_t>((ticks - epoch) / 10'000'000ull);
}

// Compared as tuples; block, copies, last_seen and more_blocks are left out.
bool same_version(const MessageCandidate& a, const MessageCandidate& b) {
    auto fields = [](const MessageCandidate& c) {
        return std::tie(c.sent, c.second_date, c.owner_object, c.owner_offset, c.own_object, c.own_key, c.parent_key,
                        c.subject, c.subject_fallback, c.preview, c.body, c.sender_name, c.sender_address, c.revision,
                        c.folder_ref, c.entry_id, c.second_entry_id, c.kind);
    };
    return fields(a) == fields(b);
}

BlockCandidates extract_block_candidates(Bytes block, std::uint64_t ordinal) {
    BlockCandidates out;
    // One look-back budget is shared by every class hit of the block.
    std::uint64_t budget = LOOK_BACK_BUDGET;
    std::uint64_t text_total = 0;
    std::uint64_t rejected = 0;
    // Anchor position to the base it was read with, so one slot yields at most one candidate.
    std::unordered_map<std::size_t, std::size_t> anchor_base;
    std::vector<Reading> readings;
    std::vector<std::size_t> reading_anchor;

    for (ClassHit hit : find_message_classes(block)) {
        const std::size_t c = hit.pos;
        // Fewer than 8 bytes before the text leaves no room for a slot.
        if (c < 8) continue;
        const std::size_t s = c >= LOOK_BACK_SPAN ? c - LOOK_BACK_SPAN : 0;
        // Positions scanned, c−8 down to s inclusive: for c = 100 and s = 0 that is 93.
        const std::uint64_t cost = c - s - 7;
        // An exhausted budget discards everything found so far.
        if (budget < cost) {
            out = BlockCandidates{};
            out.failed = true;
            return out;
        }
        budget -= cost;
        // The length word a slot pointing at this text must carry: length 24 gives 0x80000018.
        const std::uint32_t wanted = static_cast<std::uint32_t>(hit.length) | PRESENT_BIT;
        bool anchor_seen = false;
        bool finished = false;
        // Scans downward, so the nearest matching slot is tried first.
        for (std::size_t q = c - 8;; --q) {
            const std::uint8_t* p = block.data() + q;
            if (load_u32(p + 4) == wanted) {
                std::uint32_t r = load_u32(p);
                // r <= c keeps the base from wrapping, and the slot must lie before the base its
                // offset counts from.
                if (r <= c && q < c - r) {
                    anchor_seen = true;
                    std::size_t base = c - r;
                    auto used = anchor_base.find(q);
                    if (used != anchor_base.end()) {
                        // The same anchor with the same base was already read for an earlier hit,
                        // so this hit ends here; a different base keeps scanning further back.
                        if (used->second == base) {
                            finished = true;
                            break;
                        }
                    } else if (q >= FIXED_AREA_BEFORE) {
                        // A failed reading lets the scan continue to earlier positions.
                        if (auto reading = read_candidate(block, q, base, hit)) {
                            text_total += reading->text_bytes;
                            if (text_total > BLOCK_TEXT_BUDGET) {
                                out = BlockCandidates{};
                                out.failed = true;
                                return out;
                            }
                            anchor_base.emplace(q, base);
                            readings.push_back(std::move(*reading));
                            reading_anchor.push_back(q);
                            finished = true;
                            break;
                        }
                    }
                }
            }
            if (q == s) break;
        }
        // Counts hits where an anchor-shaped slot was seen but none produced a candidate.
        if (!finished && anchor_seen) ++rejected;
    }

    std::vector<CandidateRange> ranges;
    std::vector<OwnedSpan> spans;
    for (std::size_t k = 0; k < readings.size(); ++k) {
        std::size_t x = reading_anchor[k];
        // The record's fixed area, from 964 bytes before the anchor to 563 after, clipped to the
        // block end.
        ranges.push_back({x, x - FIXED_AREA_BEFORE, std::min(x + FIXED_AREA_AFTER, block.size())});
        // Span owners here are reading indices; they are renumbered to `kept` indices below.
        for (auto [start, end] : readings[k].spans) spans.push_back({start, end, k});
    }
    std::vector<bool> keep = containment(ranges, spans);

    for (std::size_t k = 0; k < readings.size(); ++k) {
        if (!keep[k]) {
            ++out.records_contained;
            continue;
        }
        std::size_t index = out.kept.size();
        readings[k].candidate.block = ordinal;
        // Owner becomes the candidate's index in `kept`, matching `anchors`.
        for (auto [start, end] : readings[k].spans) out.spans.push_back({start, end, index});
        out.kept.push_back(std::move(readings[k].candidate));
        out.anchors.push_back(reading_anchor[k]);
    }
    std::sort(out.spans.begin(), out.spans.end(), [](const OwnedSpan& a, const OwnedSpan& b) { return a.start < b.start; });
    out.records = out.kept.size();
    out.records_rejected = rejected;
    return out;
}

void attach_block_body(Bytes block, BlockCandidates& found, std::uint64_t& store_body_total) {
    // With the store budget used up, neither the body search nor the trimming runs.
    if (store_body_total >= STORE_BODY_BUDGET) return;
    // Only a block with one kept candidate that has a preview and an entry id is searched for a
    // body.
    if (found.kept.size() == 1) {
        MessageCandidate& message = found.kept.front();
        if (!message.preview.empty() && message.entry_id) {
            const EntryId& id = *message.entry_id;
            // The message's id must occur at least twice and no other id may
            // occur: a block about several messages carries no single body.
            std::size_t occurrences = 0;
            bool other_id = false;
            const std::uint8_t* data = block.data();
            // Walks every occurrence of the entry-id prefix; the first readable id that differs
            // from the message's stops the walk.
            for (std::size_t pos = 0;;) {
                auto hit = find_pattern(block, pos, ENTRY_ID_PREFIX, 10);  // 0x84
                if (!hit) break;
                pos = *hit;
                if (auto seen = read_entry_id(block, pos)) {
                    if (*seen != id) {
                        other_id = true;
                        break;
                    }
                    ++occurrences;
                }
                // Steps past this prefix so the next search starts after it.
                pos += ENTRY_ID_PREFIX.size();
            }
            if (!other_id && occurrences >= 2) {
                // A body is accepted only if its converted text contains the normalised preview.
                std::string needle = normalise_name(message.preview);
                std::optional<std::string> chosen;
                int qualifying = 0;
                for (ClassHit hit : find_message_classes(block)) {
                    const std::size_t c = hit.pos;
                    // The header checks below read up to 220 bytes before the class text.
                    if (c < 220) continue;
                    const std::uint8_t* p = data + c;
                    // The header words at fixed distances before the class text must match, the
                    // last one being the class text's length.
                    if (load_u32(p - 220) != 65001 || load_u32(p - 192) != 0 || load_u32(p - 188) != hit.length) continue;
                    // Accepts a present length from 1 to 1,048,576 bytes.
                    auto text_length = [](std::uint32_t word) -> std::optional<std::size_t> {
                        std::size_t n = word & ~PRESENT_BIT;
                        if ((word & PRESENT_BIT) == 0 || n < 1 || n > 1'048'576) return std::nullopt;
                        return n;
                    };
                    auto plain_len = text_length(load_u32(p - 196));
                    auto html_len = text_length(load_u32(p - 204));
                    if (load_u32(p - 200) != 0 || !plain_len || !html_len) continue;
                    const std::size_t e = c + hit.length;
                    if (load_u32(p - 208) != *plain_len) continue;  // the HTML starts where the plain text ends
                    // Plain text follows the class text, and HTML follows the plain text: c =
                    // 1000, class length 20 and plain length 50 give e = 1020 and html_start =
                    // 1070.
                    const std::size_t html_start = e + *plain_len;
                    if (!fits(block, e, *plain_len) || !fits(block, html_start, *html_len)) continue;
                    const std::size_t html_end = html_start + *html_len;
                    // The area from the header to the end of the HTML must stay clear of every
                    // kept candidate's text spans.
                    if (overlaps_any(found.spans, c - 220, html_end)) continue;
                    std::string_view plain(reinterpret_cast<const char*>(data + e), *plain_len);
                    std::string_view html(reinterpret_cast<const char*>(data + html_start), *html_len);
                    if (!text::is_valid_utf8(html) || !text::is_valid_utf8(plain) ||
                        plain.find('\0') != std::string_view::npos) {
                        continue;
                    }
                    auto converted = mailhtml::html_to_text(html);
                    if (!converted) continue;
                    if (normalise_name(*converted).find(needle) == std::string::npos) continue;
                    ++qualifying;
                    chosen = std::move(converted);
                }
                // Two or more qualifying pairs leave the body empty.
                if (qualifying == 1) message.body = std::move(*chosen);
            }
        }
    }
    // Bodies that do not fit in what remains are cleared: with 728 bytes left, a 1000-byte body is
    // dropped. The total never passes the budget, so the subtraction cannot wrap.
    for (MessageCandidate& c : found.kept) {
        if (c.body.empty()) continue;
        if (c.body.size() > STORE_BODY_BUDGET - store_body_total) {
            c.body.clear();
        } else {
            store_body_total += c.body.size();
        }
    }
}

}  // namespace kavri::hxstore
