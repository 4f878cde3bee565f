/*
 * Turns the scan's message candidates into one `MailMessage` per stored message.
 * `assemble_messages` does this in six numbered steps. It builds the entry-id and owner tables,
 * groups candidates by key, and merges keyless groups into the message that claims their own key.
 * It then counts shared own objects, builds each message from its versions ordered by revision,
 * and finally links replies. `pick_owner_mailboxes` runs between the merge and the message step
 * and fills the mailbox table that `link_check` reads. `count_assembly` copies the resulting
 * counts into `ScanStatistics`.
 */
#include "mail/message_assembly.hpp"

#include <algorithm>
#include <set>

namespace kavri::hxstore {

namespace {

DatabaseId database_of(const EntryId& id) {
    DatabaseId db;
    std::copy_n(id.begin() + ENTRY_ID_DATABASE_OFFSET, db.size(), db.begin());
    return db;
}

using Group = std::vector<const MessageCandidate*>;

// The newest candidate (scanning from the last) whose field is non-empty.
template <class Get>
std::string newest_text(const Group& group, Get get) {
    // Assumes the group is ordered oldest first. It returns a copy, and an empty string when no
    // version has the field.
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
        const std::string& value = get(**it);
        if (!value.empty()) return value;
    }
    return {};
}

// `texts_of_id` holds every own key seen with an entry id, and may hold none. `mailbox_of_owner`
// holds the owners chosen by `pick_owner_mailboxes`.
struct LinkTables {
    std::map<EntryId, std::set<std::string>> texts_of_id;
    std::map<std::uint64_t, DatabaseId> mailbox_of_owner;
};

std::optional<LinkRefusal> link_check(const std::string& key, const Group& group, MailFolder folder,
                                      const LinkTables& tables, const AccountList& accounts, std::uint32_t& account) {
    std::optional<EntryId> id;
    // Only an "i:" key with two characters per entry-id byte that parses back gives an id. Keys
    // beginning "m:" are refused here.
    if (key.size() == 2 + 2 * ENTRY_ID_SIZE && key.starts_with("i:")) id = parse_entry_id_text(key);
    // The checks run in a fixed order, and only the first refusal met is returned and counted.
    if (!id) return LinkRefusal::no_own_id;
    for (const MessageCandidate* c : group) {
        if (static_cast<std::uint8_t>(c->kind) > 3) return LinkRefusal::not_note;
    }
    if (folder == MailFolder::Drafts) return LinkRefusal::draft;
    for (const MessageCandidate* c : group) {
        if (!c->owner_object) return LinkRefusal::no_account;
    }
    const std::uint64_t owner = *group.front()->owner_object;
    for (const MessageCandidate* c : group) {
        if (*c->owner_object != owner) return LinkRefusal::accounts_differ;
    }
    auto named = accounts.key_of_object.find(owner);
    if (named == accounts.key_of_object.end()) return LinkRefusal::account_unnamed;
    auto mailbox = tables.mailbox_of_owner.find(owner);
    if (mailbox == tables.mailbox_of_owner.end() || mailbox->second != database_of(*id)) {
        return LinkRefusal::other_mailbox;
    }
    auto texts = tables.texts_of_id.find(*id);
    // Exactly one own key must be known for the entry id: none and several are both refused.
    if (texts == tables.texts_of_id.end() || texts->second.size() != 1) return LinkRefusal::message_ids;
    for (const MessageCandidate* c : group) {
        if (!c->second_entry_id || c->parent_key.empty()) continue;
        auto parent = tables.texts_of_id.find(*c->second_entry_id);
        // A parent entry id with no known own keys is not held against the message.
        if (parent != tables.texts_of_id.end() && !parent->second.empty() && !parent->second.contains(c->parent_key)) {
            return LinkRefusal::parent_differs;
        }
    }
    // `account` is written only when every check passed.
    account = named->second;
    return std::nullopt;
}

}  // namespace

std::map<std::uint64_t, DatabaseId> pick_owner_mailboxes(
    const std::map<std::uint64_t, std::map<DatabaseId, std::uint64_t>>& counts,
    const std::map<DatabaseId, std::set<std::uint64_t>>& owners_of_database) {
    std::map<std::uint64_t, DatabaseId> out;
    for (const auto& [owner, per_database] : counts) {
        std::uint64_t sum = 0;
        std::uint64_t best = 0;
        const DatabaseId* best_id = nullptr;
        for (const auto& [db, n] : per_database) {
            sum += n;
            // The strict comparison keeps the first database, in map order, among equal counts.
            if (n > best) {
                best = n;
                best_id = &db;
            }
        }
        // Integer form of the 90 % rule: with a sum of 20, a best of 18 passes (1800 is not below
        // 1800) and a best of 17 fails. An owner whose counts are all zero has no best and is
        // skipped.
        if (!best_id || best * 100 < sum * 90) continue;
        auto users = owners_of_database.find(*best_id);
        // A database used by more than one owner gives no mailbox to any of them.
        if (users == owners_of_database.end() || users->second.size() != 1) continue;
        out.emplace(owner, *best_id);
    }
    return out;
}

Assembly assemble_messages(const std::vector<MessageCandidate>& candidates, const RecordsForAssembly& records) {
    Assembly out;

    // 1. Entry-id tables.
    LinkTables tables;
    std::map<std::uint64_t, std::map<DatabaseId, std::uint64_t>> owner_counts;
    std::map<DatabaseId, std::set<std::uint64_t>> owners_of_database;
    for (const MessageCandidate& c : candidates) {
        if (!c.entry_id) continue;
        // The entry is created even without an own key, which is why an id seen only without keys
        // is later refused as `message_ids`.
        auto& texts = tables.texts_of_id[*c.entry_id];
        if (!c.own_key.empty()) texts.insert(c.own_key);
        if (c.owner_object) {
            const DatabaseId db = database_of(*c.entry_id);
            // Counts are weighted by `copies`, so a version stored several times counts that many
            // times.
            owner_counts[*c.owner_object][db] += c.copies;
            owners_of_database[db].insert(*c.owner_object);
        }
    }

    // 2. Grouping, keys in byte order.
    std::map<std::string, Group> groups;
    std::set<std::uint64_t> unidentified;
    for (const MessageCandidate& c : candidates) {
        std::string key;
        if (c.entry_id) {
            key = entry_id_text(*c.entry_id);
        } else if (!c.own_key.empty()) {
            key = "m:" + c.own_key;
        } else {
            // Candidates with neither an entry id nor an own key are counted by copies and left
            // out of every message. Their own objects are kept for recipient resolution.
            out.records_unidentified += c.copies;
            if (c.own_object) unidentified.insert(*c.own_object);
            continue;
        }
        groups[key].push_back(&c);
    }
    // A version kept once for several copies stands where its latest copy was.
    for (auto& [key, group] : groups) {
        std::stable_sort(group.begin(), group.end(),
                         [](const MessageCandidate* a, const MessageCandidate* b) { return a->last_seen < b->last_seen; });
    }

    // 3. Versions without an entry id join the message whose versions
    // carry their own key.
    std::map<std::string, std::string> claims;
    // Each own key is claimed by the first "i:" group in byte order that carries it, since
    // `emplace` keeps the first claim.
    for (const auto& [key, group] : groups) {
        if (!key.starts_with("i:")) continue;
        for (const MessageCandidate* c : group) {
            if (!c->own_key.empty()) claims.emplace(c->own_key, key);
        }
    }
    // "m:" keys sort after every "i:" key, so this walks only the keyless groups. `erase` returns
    // the next group to visit.
    for (auto it = groups.lower_bound("m:"); it != groups.end() && it->first.starts_with("m:");) {
        auto claim = claims.find(it->first.substr(2));
        if (claim == claims.end()) {
            ++it;
            continue;
        }
        Group& target = groups[claim->second];
        target.insert(target.end(), it->second.begin(), it->second.end());
        it = groups.erase(it);
    }
    // The mailboxes are picked from step 1's counts, which take in only candidates with entry ids.
    tables.mailbox_of_owner = pick_owner_mailboxes(owner_counts, owners_of_database);

    // 4. Own objects shared between messages.
    std::map<std::uint64_t, std::size_t> groups_of_object;
    for (const auto& [key, group] : groups) {
        std::set<std::uint64_t> objects;
        for (const MessageCandidate* c : group) {
            if (c->own_object) objects.insert(*c->own_object);
        }
        // The set makes each group count at most once per object, however many of its versions
        // share the object.
        for (std::uint64_t o : objects) ++groups_of_object[o];
    }

    // 5. One message per group.
    std::vector<ReplyLink> links;
    out.messages.reserve(groups.size());
    for (auto& [key, group] : groups) {
        // Being stable, this sort keeps the last_seen order among versions of equal revision, and
        // merged "m:" versions are placed by revision too.
        std::stable_sort(group.begin(), group.end(),
                         [](const MessageCandidate* a, const MessageCandidate* b) { return a->revision < b->revision; });
        const MessageCandidate& newest = *group.back();
        MailMessage m;
        m.id = key;
        m.sender_name = newest_text(group, [](const MessageCandidate& c) -> const std::string& { return c.sender_name; });
        m.sender = newest_text(group, [](const MessageCandidate& c) -> const std::string& { return c.sender_address; });
        m.subject = newest_text(group, [](const MessageCandidate& c) -> const std::string& { return c.subject; });
        // The fallback subject is used only when no version has a subject.
        if (m.subject.empty()) {
            m.subject = newest_text(group, [](const MessageCandidate& c) -> const std::string& { return c.subject_fallback; });
        }
        if (newest.sent) {
            m.sent = newest.sent;
        } else {
            // If the newest version has no sent date, the latest version that has one is used, and
            // otherwise the newest version's second date.
            for (auto it = group.rbegin(); it != group.rend() && !m.sent; ++it) m.sent = (*it)->sent;
            if (!m.sent) m.sent = newest.second_date;
        }

        const std::string preview = newest_text(group, [](const MessageCandidate& c) -> const std::string& { return c.preview; });
        const std::string wanted = normalise_name(preview);
        m.text = preview;
        for (auto it = group.rbegin(); it != group.rend(); ++it) {
            const std::string& body = (*it)->body;
            // The latest body that contains the normalised preview replaces it. An empty preview
            // matches any non-empty body.
            if (!body.empty() && normalise_name(body).find(wanted) != std::string::npos) {
                m.text = body;
                break;
            }
        }
        // Counted only when the chosen text, once normalised, differs from the preview.
        if (normalise_name(m.text) != wanted) ++out.messages_extended_text;

        // The folder comes from the newest version alone.
        auto folder = records.folders.find(newest.folder_ref);
        m.folder = folder == records.folders.end() ? MailFolder::NotKnown : folder->second;

        std::uint32_t account = 0;
        if (auto refusal = link_check(key, group, m.folder, tables, records.accounts, account)) {
            // The refusal's enum value is the counter index, which is why LinkRefusal is numbered
            // from 0.
            ++out.link_refusals[static_cast<std::size_t>(*refusal)];
        } else {
            out.account_of_message.emplace(key, account);
        }

        auto recipients = resolve_recipients(group, groups_of_object, unidentified, records.recipients);
        if (auto* list = std::get_if<std::vector<MailRecipient>>(&recipients)) {
            m.recipients = std::move(*list);
        } else {
            ++out.recipient_gaps[static_cast<std::size_t>(std::get<RecipientGap>(recipients))];
        }

        // The reply keys come from the newest version that has each key, and they are not
        // necessarily the same version.
        links.push_back({newest_text(group, [](const MessageCandidate& c) -> const std::string& { return c.own_key; }),
                         newest_text(group, [](const MessageCandidate& c) -> const std::string& { return c.parent_key; }),
                         m.sent});
        out.messages.push_back(std::move(m));
    }

    // 6. Reply counts; a key met twice keeps the later message's date.
    std::map<std::string_view, std::optional<std::int64_t>> sent_of_key;
    for (const ReplyLink& link : links) {
        if (link.own_key.empty()) continue;
        // The map holds views into `links`, which outlives it. A repeated key takes the date of
        // the later message in key order, and each repeat is counted.
        auto [it, fresh] = sent_of_key.emplace(link.own_key, link.sent);
        if (!fresh) {
            it->second = link.sent;
            ++out.duplicate_message_ids;
        }
    }
    for (const ReplyLink& link : links) {
        if (link.parent_key.empty()) continue;
        auto parent = sent_of_key.find(link.parent_key);
        if (parent == sent_of_key.end()) continue;
        ++out.replies_linked;
        // Counted only when both dates are known and the parent's date is not after the reply's.
        if (link.sent && parent->second && *parent->second <= *link.sent) ++out.replies_after_parent;
    }
    return out;
}

void count_assembly(const Assembly& a, ScanStatistics& stats) {
    stats.messages = a.messages.size();
    stats.records_unidentified = a.records_unidentified;
    stats.replies_linked = a.replies_linked;
    stats.replies_after_parent = a.replies_after_parent;
    stats.duplicate_message_ids = a.duplicate_message_ids;
    stats.messages_extended_text = a.messages_extended_text;
    stats.messages_linkable = a.account_of_message.size();
    // The order must follow LinkRefusal's numbering, from 0 to 8, to match `link_refusals`.
    std::uint64_t* links[] = {&stats.link_no_own_id,       &stats.link_not_note,        &stats.link_draft,
                              &stats.link_no_account,      &stats.link_accounts_differ, &stats.link_account_unnamed,
                              &stats.link_other_mailbox,   &stats.link_message_ids,     &stats.link_parent_differs};
    for (std::size_t k = 0; k < a.link_refusals.size(); ++k) *links[k] = a.link_refusals[k];
    for (std::size_t k = 0; k < a.recipient_gaps.size(); ++k) {
        if (a.recipient_gaps[k] > 0) {
            // Only gaps that occurred get an entry, keyed by the gap's text.
            stats.recipients_unknown[*recipient_gap_text(static_cast<std::uint8_t>(k))] = a.recipient_gaps[k];
        }
    }
    for (const MailMessage& m : a.messages) {
        count_message(stats, {.sent = m.sent,
                              .folder_unknown = m.folder == MailFolder::NotKnown,
                              .without_sender = m.sender_name.empty() && m.sender.empty(),
                              .recipients_known = m.recipients.has_value()});
    }
}

}  // namespace kavri::hxstore
