/*
 * Decides a message's recipient list from a RecipientIndex, or names why it stays unknown.
 * resolve_recipients first requires the whole group to share one own object number used by no
 * other message, then reads every recipient set filed under that object and splits the sets into
 * those from the message's own blocks and those from elsewhere. read_set turns one set into a list
 * sorted by kind and record, and resolves reference collections through referenced_entries, which
 * needs all readable versions of the person to agree. The own list is returned only when all
 * non-empty own copies agree, one of them comes from a newest-revision block, and every non-empty
 * list elsewhere equals it.
 */
#include "mail/message_recipients.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

namespace kavri::hxstore {

namespace {

// The defaulted equality compares every field, so lists agree only when records, kinds, names and
// addresses match entry for entry.
struct Entry {
    std::uint64_t record_id = 0;
    std::uint16_t kind = 0;
    std::string name;
    std::string address;
    bool named = false;
    bool operator==(const Entry&) const = default;
};

using EntryList = std::vector<Entry>;

bool by_record(const Entry& a, const Entry& b) { return a.record_id < b.record_id; }

// The entries a reference stands for, or none when its person's versions
// cannot be trusted to say.
std::optional<EntryList> referenced_entries(const RecipientIndex& index, std::uint64_t person, std::uint32_t expected,
                                            std::uint64_t object, std::uint16_t kind) {
    // An unknown person makes the reference unusable.
    auto versions = index.persons.find(person);
    if (versions == index.persons.end()) return std::nullopt;
    std::optional<EntryList> agreed;
    for (const PersonVersion& version : versions->second) {
        // One unreadable version spoils the whole reference.
        if (!version.readable) return std::nullopt;
        EntryList entries;
        for (const PersonEntry& e : version.entries) {
            if (e.message_object == object && e.kind == kind) {
                entries.push_back({e.record_id, e.kind, e.person.name, e.person.address, e.person.named});
            }
        }
        // Versions whose matching-entry count differs from `expected` are skipped; if every
        // version is skipped, none is returned.
        if (entries.size() != expected) continue;
        // Sorted by record so versions compare regardless of stored order.
        std::stable_sort(entries.begin(), entries.end(), by_record);
        if (!agreed) {
            agreed = std::move(entries);
        } else if (*agreed != entries) {
            return std::nullopt;
        }
    }
    return agreed;
}

// A set's recipients sorted by kind and record, or none when unusable.
std::optional<EntryList> read_set(const RecipientSet& set, const RecipientIndex& index, std::uint64_t object) {
    EntryList list;
    // Each kind in RECIPIENT_KINDS needs exactly one collection; a missing or repeated kind makes
    // the set unusable.
    for (std::uint16_t kind : RECIPIENT_KINDS) {
        const KindedCollection* only = nullptr;
        for (const auto& c : set.collections) {
            if (c.kind != kind) continue;
            if (only) return std::nullopt;
            only = &c;
        }
        if (!only) return std::nullopt;
        const RecipientCollection& c = only->collection;
        switch (c.status) {
            case RecipientCollection::Status::unreadable:
                return std::nullopt;
            case RecipientCollection::Status::persons:
                for (const auto& [record, person] : c.persons) {
                    list.push_back({record, kind, person.name, person.address, person.named});
                }
                break;
            case RecipientCollection::Status::references:
                for (const auto& [person, expected] : c.references) {
                    auto entries = referenced_entries(index, person, expected, object, kind);
                    if (!entries) return std::nullopt;
                    list.insert(list.end(), entries->begin(), entries->end());
                }
                break;
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.kind, a.record_id) < std::tie(b.kind, b.record_id);
    });
    // A repeated kind and record, such as two references yielding the same record, makes the set
    // unusable.
    for (std::size_t k = 1; k < list.size(); ++k) {
        if (list[k].kind == list[k - 1].kind && list[k].record_id == list[k - 1].record_id) return std::nullopt;
    }
    return list;
}

}  // namespace

RecipientsOrGap resolve_recipients(const std::vector<const MessageCandidate*>& group,
                                   const std::map<std::uint64_t, std::size_t>& groups_of_object,
                                   const std::set<std::uint64_t>& unidentified, const RecipientIndex& index) {
    // Requires a non-empty group.
    const MessageCandidate& first = *group.front();
    if (!first.own_object) return RecipientGap::no_object_number;
    const std::uint64_t object = *first.own_object;
    for (const MessageCandidate* c : group) {
        if (c->own_object != object) return RecipientGap::no_object_number;
    }
    auto count = groups_of_object.find(object);
    // Shared when the object is counted other than once, or is also the own object of a dropped
    // candidate.
    if (count == groups_of_object.end() || count->second != 1 || unidentified.contains(object)) {
        return RecipientGap::object_number_shared;
    }
    if (index.over_budget) return RecipientGap::over_budget;

    // Own blocks cover every version's block and its recipient-list blocks; current blocks cover
    // only the versions at the newest revision, of which there may be several.
    std::set<std::uint64_t> own_blocks;
    std::set<std::uint64_t> current_blocks;
    const std::uint64_t newest = group.back()->revision;  // the group is sorted by revision
    for (const MessageCandidate* c : group) {
        own_blocks.insert(c->block);
        own_blocks.insert(c->more_blocks.begin(), c->more_blocks.end());
        if (c->revision == newest) {
            current_blocks.insert(c->block);
            current_blocks.insert(c->more_blocks.begin(), c->more_blocks.end());
        }
    }
    const bool roots_unread = std::any_of(own_blocks.begin(), own_blocks.end(),
                                          [&](std::uint64_t b) { return index.unread_root_blocks.contains(b); });

    auto sets = index.sets.find(object);
    if (sets == index.sets.end() || sets->second.empty()) {
        return roots_unread ? RecipientGap::own_block_not_read : RecipientGap::no_lists_in_own_blocks;
    }
    std::optional<EntryList> own_list;
    bool own_empty = false;
    bool current_gave = false;
    std::vector<EntryList> elsewhere;
    for (const RecipientSet& set : sets->second) {
        const bool own = own_blocks.contains(set.block);
        auto list = read_set(set, index, object);
        // An unreadable copy in an own block fails the message; one elsewhere is ignored.
        if (!list) {
            if (own) return RecipientGap::lists_unreadable;
            continue;
        }
        if (!own) {
            if (!list->empty()) elsewhere.push_back(std::move(*list));
            continue;
        }
        if (list->empty()) {
            own_empty = true;
            continue;
        }
        if (!own_list) {
            own_list = std::move(*list);
        } else if (*own_list != *list) {
            return RecipientGap::copies_differ;
        }
        // Only a non-empty own list can mark the newest revision as covered.
        current_gave = current_gave || current_blocks.contains(set.block);
    }
    // No non-empty own list: an unread root block takes precedence, then empty lists mean the
    // message went to nobody.
    if (!own_list) {
        if (roots_unread) return RecipientGap::own_block_not_read;
        return own_empty ? RecipientGap::lists_say_none : RecipientGap::no_lists_in_own_blocks;
    }
    if (!current_gave) return RecipientGap::not_from_newest_revision;
    for (const auto& other : elsewhere) {
        if (other != *own_list) return RecipientGap::different_list_elsewhere;
    }
    std::vector<MailRecipient> recipients;
    recipients.reserve(own_list->size());
    // Names and addresses are moved out, since the list is not used again.
    for (auto& e : *own_list) recipients.push_back({std::move(e.name), std::move(e.address), e.named});
    return recipients;
}

}  // namespace kavri::hxstore
