/*
 * Builds the wire text the worker and the application exchange, and the search results that go
 * into it. Request is written with insertion-ordered keys, while Hit, Found and Answer become
 * value trees for compact output. accept_answer is the client's check on an Answer that has been
 * read. The lower half turns store messages into hits: index_messages builds an id table over a
 * span of messages, the hit lookups read it, and collect_account_names fills `Found::accounts`
 * from whatever account indices the finished hit lists carry.
 */
#include "mail/mail_client.hpp"

#include <algorithm>
#include <set>

#include "mail/store_records.hpp"

namespace kavri::mail_client {

namespace {

// An undated time becomes JSON null, which the reader's nullable time fields read back as absent.
Json optional_time(const std::optional<std::int64_t>& t) { return t ? Json(*t) : Json(nullptr); }

Json possible_to_json(const PossibleMatches& p) {
    Json hits = Json::array();
    for (const auto& h : p.hits) hits.push_back(hit_to_json(h));
    return Json{{"hits", std::move(hits)}, {"total", p.total}, {"newer_than_confirmed", p.newer_than_confirmed}};
}

Json alternatives_to_json(const SenderAlternatives& a) {
    Json hits = Json::array();
    for (const auto& r : a.hits) {
        hits.push_back(Json{{"hit", hit_to_json(r.hit)}, {"mention", r.mention}, {"recipient", r.recipient}});
    }
    return Json{{"hits", std::move(hits)}, {"total", a.total}, {"incomplete", a.incomplete}};
}

Json coverage_to_json(const Coverage& c) {
    return Json{{"messages", c.messages},
                {"messages_extended_text", c.messages_extended_text},
                {"oldest_sent", optional_time(c.oldest_sent)},
                {"newest_sent", optional_time(c.newest_sent)},
                {"folders_unknown", c.folders_unknown},
                {"blocks_damaged", c.blocks_damaged},
                {"unreadable", c.unreadable},
                {"recipient_roots_unread", c.recipient_roots_unread},
                {"store_modified", optional_time(c.store_modified)}};
}

}  // namespace

std::string write_request(const Request& request) {
    // OrderedJson keeps keys in insertion order, which gives the fixed line, now, calendar_bounds
    // order.
    OrderedJson out = OrderedJson::object();
    // The plan line is our own text, but it carries the user's words: a
    // stray invalid byte is replaced rather than failing the whole search.
    out["line"] = request.line;
    out["now"] = request.now;
    // Absent bounds are written as null rather than left out, and the reader treats both the same
    // way. Each open end is null, so bounds {100, open} become [100,null].
    if (request.calendar_bounds) {
        OrderedJson bounds = OrderedJson::array();
        for (const auto& end : *request.calendar_bounds) bounds.push_back(end ? OrderedJson(*end) : OrderedJson(nullptr));
        out["calendar_bounds"] = std::move(bounds);
    } else {
        out["calendar_bounds"] = nullptr;
    }
    return json::compact(out);
}

Json hit_to_json(const Hit& hit) {
    Json out = {{"id", hit.id},         {"subject", hit.subject},
                {"sender_name", hit.sender_name}, {"sender", hit.sender},
                {"sent_unix", optional_time(hit.sent_unix)}, {"folder", hit.folder}};
    // The key is omitted when there is no account, and the reader reads a missing or null
    // `account` as none.
    if (hit.account) out["account"] = *hit.account;
    return out;
}

Json found_to_json(const Found& found) {
    Json hits = Json::array();
    for (const auto& h : found.hits) hits.push_back(hit_to_json(h));
    Json out = {{"hits", std::move(hits)},
                {"matched", found.matched},
                {"undetermined", found.undetermined},
                {"unavailable", found.unavailable},
                {"coverage", coverage_to_json(found.coverage)},
                {"possible", possible_to_json(found.possible)},
                {"alternatives", alternatives_to_json(found.alternatives)}};
    // An empty map leaves the key out, and found_of then leaves `accounts` empty.
    if (!found.accounts.empty()) {
        Json accounts = Json::object();
        // JSON keys are text, so index 7 becomes "7". std::to_string never adds a sign or leading
        // zeros, which matches what accounts_of demands.
        for (const auto& [index, names] : found.accounts) accounts[std::to_string(index)] = names;
        out["accounts"] = std::move(accounts);
    }
    return out;
}

Json answer_to_json(const Answer& answer) {
    Json out = Json::object();
    if (answer.ok) out["ok"] = found_to_json(*answer.ok);
    if (answer.error) out["error"] = *answer.error;
    return out;
}

std::string write_answer(const Answer& answer) { return json::compact(answer_to_json(answer)); }

// Only an exact match counts, so "Cancelled" or "cancelled " both map to mail_reader_failed.
std::string known_error_code(std::string_view text) {
    static constexpr std::string_view known[] = {
        "cancelled",           "sandbox_unavailable",      "mail_request_invalid",
        "outlook_store_untrusted", "outlook_store_too_large", "outlook_store_unreadable",
        "outlook_store_layout_unsupported"};
    for (auto code : known) {
        if (text == code) return std::string(code);
    }
    return "mail_reader_failed";
}

Result<Found> accept_answer(Answer answer, std::uint64_t limit) {
    // An answer with both fields set, or with neither, is refused before either one is used.
    if (answer.ok.has_value() == answer.error.has_value()) return fail("mail_reader_failed");
    if (answer.error) return std::unexpected(known_error_code(*answer.error));
    Found found = std::move(*answer.ok);
    // With a limit of 20, a 21st hit fails the answer. So does an answer claiming matched 3 while
    // sending 4 hits.
    if (found.hits.size() > limit || found.hits.size() > found.matched) return fail("mail_reader_failed");
    // An account only means something for a message Outlook can look up.
    auto clear = [](Hit& hit) {
        // Only a hit that carries an account pays for the parse. The account is dropped whenever
        // the id does not parse as entry-id text.
        if (hit.account && !hxstore::parse_entry_id_text(hit.id)) hit.account.reset();
    };
    // All three lists that hold hits are cleaned the same way, so no account survives on any
    // unparseable id.
    for (auto& hit : found.hits) clear(hit);
    for (auto& hit : found.possible.hits) clear(hit);
    for (auto& related : found.alternatives.hits) clear(related.hit);
    return found;
}

MessageTable index_messages(std::span<const MailMessage> messages) {
    MessageTable table;
    table.reserve(messages.size());
    // Keys view each message's own id string. emplace keeps the first message when two share an
    // id.
    for (const auto& m : messages) table.emplace(m.id, &m);
    return table;
}

Hit hit_from_message(const MailMessage& m, const AccountOfMessage& accounts) {
    // The folder text is copied into an owned string. The account stays empty unless the id
    // appears in `accounts`.
    Hit hit{m.id, m.subject, m.sender_name, m.sender, m.sent, std::string(hxstore::folder_text(m.folder)), std::nullopt};
    if (auto found = accounts.find(m.id); found != accounts.end()) hit.account = found->second;
    return hit;
}

std::optional<Hit> hit_for_id(std::string_view id, const MessageTable& table, const AccountOfMessage& accounts) {
    auto found = table.find(id);
    // An id missing from the table yields no hit, so callers skip it instead of failing.
    if (found == table.end()) return std::nullopt;
    return hit_from_message(*found->second, accounts);
}

std::optional<RelatedHit> related_hit_for_id(const mailplan::AlternativeHit& related, const MessageTable& table,
                                             const AccountOfMessage& accounts) {
    auto hit = hit_for_id(related.id, table, accounts);
    if (!hit) return std::nullopt;
    return RelatedHit{std::move(*hit), related.mention, related.recipient};
}

std::optional<std::vector<std::string>> account_name_for_index(const AccountNames& names, std::uint32_t index) {
    auto found = names.find(index);
    if (found == names.end()) return std::nullopt;
    // Returns a copy, so the caller may move it without touching `names`.
    return found->second;
}

std::vector<Hit> hits_for_ids(const std::vector<std::string>& ids, const MessageTable& table,
                              const AccountOfMessage& accounts) {
    std::vector<Hit> hits;
    hits.reserve(ids.size());
    for (const auto& id : ids) {
        // Missing ids leave no gap: ids [a, x, b] with no message for x yield hits for a and b, in
        // that order.
        if (auto hit = hit_for_id(id, table, accounts)) hits.push_back(std::move(*hit));
    }
    return hits;
}

void collect_account_names(Found& found, const AccountNames& names) {
    // A set removes repeats, so many hits on one account cost one lookup, and it yields indices in
    // ascending order.
    std::set<std::uint32_t> indices;
    for (const auto& h : found.hits) {
        if (h.account) indices.insert(*h.account);
    }
    for (const auto& h : found.possible.hits) {
        if (h.account) indices.insert(*h.account);
    }
    for (const auto& r : found.alternatives.hits) {
        if (r.hit.account) indices.insert(*r.hit.account);
    }
    // Clearing first drops any entries that came in with the answer. An index with no names in
    // `names` leaves no entry at all.
    found.accounts.clear();
    for (std::uint32_t index : indices) {
        if (auto list = account_name_for_index(names, index)) found.accounts.emplace(index, std::move(*list));
    }
}

}  // namespace kavri::mail_client
