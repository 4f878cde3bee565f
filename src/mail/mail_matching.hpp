// Matching assembled messages against a mail plan. Each message's texts are
// normalised once per search (words joined by single spaces, padded with a
// space at both ends), each plan term is prepared once, and every message
// test then walks only the plan's own terms. Matching is honest about what
// it cannot see: a message lacking a fact the plan needs (its folder,
// date, recipients, attachment names or full text) is undetermined, not a
// miss, and the missing fact is reported as an unavailable facet. The
// follow-up searches offer possible matches (topic unconfirmed) and sender
// alternatives (when a sender filter found nothing).
//
//   auto texts = mailplan::build_match_texts(messages);
//   auto result = mailplan::search_at(messages, texts, plan, now);
//   for (const auto& id : result.selected) show(id);
//   auto possible = mailplan::find_possible_matches(messages, texts, plan, now, bounds, result.selected);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/calendar_periods.hpp"
#include "mail/mail_message.hpp"
#include "mail/mail_plan.hpp"

namespace kavri::mailplan {

using hxstore::MailMessage;

struct RecipientText {
    std::string text;  // normalised name, a space, address
    bool named = false;
    bool has_address = false;  // the address holds "@"
};

struct MatchTexts {
    std::string sender;
    std::string subject;
    std::string body;
    std::optional<std::vector<RecipientText>> recipients;  // absent: not known
    std::optional<std::vector<std::string>> attachment_extensions;  // absent: not known
};

struct PreparedTerm {
    std::string padded;   // " e mail "
    std::string compact;  // "email"
};

struct PreparedTerms {
    std::vector<PreparedTerm> from;
    std::vector<PreparedTerm> to;
    std::vector<PreparedTerm> subject;
    std::vector<PreparedTerm> exclude;
    std::vector<std::vector<PreparedTerm>> concepts;
};

// Facet bits of a message test.
enum Facet : std::uint8_t {
    FACET_FOLDER = 0x01,
    FACET_DATE = 0x02,
    FACET_RECIPIENTS = 0x04,
    FACET_ATTACHMENTS = 0x08,
    FACET_FULL_TEXT = 0x10,
    FACET_RECIPIENT_DETAILS = 0x20,
};

struct MessageTest {
    bool matched = false;
    std::uint8_t blocking = 0;  // facets that make the match undetermined
    std::uint8_t noted = 0;     // facets reported but not blocking
};

struct MatchResult {
    std::vector<std::string> selected;  // ids of the first `limit` confirmed matches
    std::vector<std::string> unavailable;
    std::uint64_t matched = 0;
    std::uint64_t undetermined = 0;
};

struct PossibleMatchesContent {
    std::vector<std::string> hits;
    std::uint64_t total = 0;
    std::uint64_t newer_than_confirmed = 0;
};

struct AlternativeHit {
    std::string id;
    bool mention = false;
    bool recipient = false;
};

struct SenderAlternativesContent {
    std::vector<AlternativeHit> hits;
    std::uint64_t total = 0;
    bool incomplete = false;
};

// " re q3 invoice " for "Re: Q3 Invoices!"; "  " for an empty text.
std::string normalise_text(std::string_view text);
// Lower-cased text after the last "." of each name, sorted, unique.
std::vector<std::string> attachment_extensions(const std::vector<std::string>& names);
std::vector<MatchTexts> build_match_texts(std::span<const MailMessage> messages);

PreparedTerm prepare_term(std::string_view term);
PreparedTerms prepare_terms(const MailPlan& plan);
bool text_contains_term(std::string_view text, const PreparedTerm& term);
bool looks_like_address(std::string_view term);

// The earliest date `within_days` keeps (saturating: a huge N keeps all).
std::optional<std::int64_t> within_days_cutoff(const MailPlan& plan, std::int64_t now);

MessageTest test_message(const MailPlan& plan, const PreparedTerms& terms, std::optional<std::int64_t> cutoff,
                         const std::optional<Bounds>& bounds, std::int64_t now, const MailMessage& message,
                         const MatchTexts& texts);

// The plan has a calendar filter exactly when bounds are given, and given
// bounds form a non-empty interval.
bool bounds_agree(const MailPlan& plan, const std::optional<Bounds>& bounds);

MatchResult find_matches(std::span<const MailMessage> messages, std::span<const MatchTexts> texts, const MailPlan& plan,
                         std::int64_t now, const std::optional<Bounds>& bounds);
MatchResult search_at(std::span<const MailMessage> messages, std::span<const MatchTexts> texts, const MailPlan& plan,
                      std::int64_t now);
std::vector<std::string> take_hits(const std::vector<std::size_t>& sorted, std::size_t count,
                                   std::span<const MailMessage> messages);

PossibleMatchesContent find_possible_matches(std::span<const MailMessage> messages, std::span<const MatchTexts> texts,
                                             const MailPlan& plan, std::int64_t now,
                                             const std::optional<Bounds>& bounds,
                                             const std::vector<std::string>& selected);
SenderAlternativesContent find_sender_alternatives(std::span<const MailMessage> messages,
                                                   std::span<const MatchTexts> texts, const MailPlan& plan,
                                                   std::int64_t now, const std::optional<Bounds>& bounds,
                                                   const MatchResult& found);

}  // namespace kavri::mailplan
