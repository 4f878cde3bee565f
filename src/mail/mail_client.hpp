// The records one mail search sends across the worker boundary: the
// application writes a Request line to the sandboxed mail worker, which
// answers one Answer line holding a Found (the hits, counts, coverage,
// possible matches and sender alternatives) or an error slug. Writers give
// compact JSON (the Request in its fixed key order, everything in an
// Answer with keys in byte order); readers are strict: a repeated field,
// a wrong type, a number out of range, nesting past 128 levels or text
// after the record fails the read with a message naming the record, which
// callers never show (they answer with their own slug).
//
//   std::string line = mail_client::write_request({.line = plan_line, .now = now});
//   auto answer = mail_client::read_answer(stdout_text);          // strict
//   auto found = answer ? mail_client::accept_answer(*answer, plan.limit)
//                       : Result<Found>(fail("mail_reader_failed"));
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "mail/mail_matching.hpp"
#include "mail/mail_message.hpp"
#include "mail/scan_stats.hpp"

namespace kavri::mail_client {

using hxstore::MailMessage;

struct Request {
    std::string line;  // the canonical "mailsearch {...}" line
    std::int64_t now = 0;
    // [start, end) in Unix seconds; an end is absent when open.
    std::optional<std::array<std::optional<std::int64_t>, 2>> calendar_bounds;
    bool operator==(const Request&) const = default;
};

struct Hit {
    std::string id;
    std::string subject;
    std::string sender_name;
    std::string sender;
    std::optional<std::int64_t> sent_unix;
    std::string folder;  // "Inbox" ... "Folder not known"
    std::optional<std::uint32_t> account;
    bool operator==(const Hit&) const = default;
};

struct RelatedHit {
    Hit hit;
    bool mention = false;
    bool recipient = false;
    bool operator==(const RelatedHit&) const = default;
};

struct PossibleMatches {
    std::vector<Hit> hits;
    std::uint64_t total = 0;
    std::uint64_t newer_than_confirmed = 0;
    bool operator==(const PossibleMatches&) const = default;
};

struct SenderAlternatives {
    std::vector<RelatedHit> hits;
    std::uint64_t total = 0;
    bool incomplete = false;
    bool operator==(const SenderAlternatives&) const = default;
};

struct Coverage {
    std::uint64_t messages = 0;
    std::uint64_t messages_extended_text = 0;
    std::optional<std::int64_t> oldest_sent;
    std::optional<std::int64_t> newest_sent;
    std::uint64_t folders_unknown = 0;
    std::uint64_t blocks_damaged = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t recipient_roots_unread = 0;
    std::optional<std::int64_t> store_modified;
    bool operator==(const Coverage&) const = default;
};

struct Found {
    std::vector<Hit> hits;
    std::uint64_t matched = 0;
    std::uint64_t undetermined = 0;
    std::vector<std::string> unavailable;
    Coverage coverage;
    std::map<std::uint32_t, std::vector<std::string>> accounts;
    PossibleMatches possible;
    SenderAlternatives alternatives;
    bool operator==(const Found&) const = default;
};

struct Answer {
    std::optional<Found> ok = std::nullopt;
    std::optional<std::string> error = std::nullopt;
    bool operator==(const Answer&) const = default;
};

inline constexpr int MAX_WIRE_DEPTH = 128;

// ---- writing ------------------------------------------------------------

// {"line":...,"now":...,"calendar_bounds":...}, no spaces, no line feed.
std::string write_request(const Request& request);
// Value trees with keys in byte order; `account`, `accounts` left out
// when empty, undated times written as null.
Json hit_to_json(const Hit& hit);
Json found_to_json(const Found& found);
Json answer_to_json(const Answer& answer);
// The compact Answer text, without the final line feed.
std::string write_answer(const Answer& answer);

// ---- reading ------------------------------------------------------------

// Error texts name the record and field ("struct Hit: duplicate field `id`").
std::expected<Request, std::string> read_request(std::string_view text);
std::expected<Answer, std::string> read_answer(std::string_view text);
std::expected<Found, std::string> read_found(std::string_view text);
std::expected<Hit, std::string> read_hit(std::string_view text);

// The error slugs a worker may send; any other text is "mail_reader_failed".
std::string known_error_code(std::string_view text);

// The client's checks on a read Answer: one of `ok` and `error`, no more
// hits than the plan's limit or than `matched`, and accounts kept only on
// hits whose id is an entry-id text.
Result<Found> accept_answer(Answer answer, std::uint64_t limit);

// ---- hits from messages -------------------------------------------------

using MessageTable = std::unordered_map<std::string_view, const MailMessage*>;
using AccountOfMessage = std::map<std::string, std::uint32_t>;
using AccountNames = std::map<std::uint32_t, std::vector<std::string>>;

// Message id -> message; the messages must outlive the table.
MessageTable index_messages(std::span<const MailMessage> messages);
Hit hit_from_message(const MailMessage& message, const AccountOfMessage& accounts);
std::optional<Hit> hit_for_id(std::string_view id, const MessageTable& table, const AccountOfMessage& accounts);
std::optional<RelatedHit> related_hit_for_id(const mailplan::AlternativeHit& related, const MessageTable& table,
                                             const AccountOfMessage& accounts);
// A copy of the names held for an account index.
std::optional<std::vector<std::string>> account_name_for_index(const AccountNames& names, std::uint32_t index);
// Hits for ids, in their order; ids without a message are skipped.
std::vector<Hit> hits_for_ids(const std::vector<std::string>& ids, const MessageTable& table,
                              const AccountOfMessage& accounts);
// Fills `found.accounts` from every account its hits, possible hits and
// related hits carry.
void collect_account_names(Found& found, const AccountNames& names);

}  // namespace kavri::mail_client
