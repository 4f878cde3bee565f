// The mail answer and the mail plan. For a mail request the model answers
// one line, "mailsearch " and a JSON plan or "unsupported:" and a refusal
// slug; parse_answer_line turns it into a MailAnswer. The App reads the
// model's line with it, and the mail worker reads the canonical line again
// (mail_plan_writer.hpp), so both sides hold the same checked plan. The
// check is strict: one unknown key or one out-of-range value rejects the
// whole plan with one short message, never a silent default.
//
// This module also holds the word rule shared by plan checks and message
// matching (split_words) and the calendar date check (make_date).
//
//   auto answer = mailplan::parse_answer_line(model_line);
//   if (auto* search = std::get_if<mailplan::MailAnswer::Search>(&answer.kind)) use(search->plan);
//   else if (auto* bad = std::get_if<mailplan::MailAnswer::Invalid>(&answer.kind)) log(bad->message);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mail/mail_message.hpp"
#include "mail/mail_plan_json.hpp"

namespace kavri::mailplan {

inline constexpr std::array<std::string_view, 6> UNSUPPORTED_SLUGS = {
    "not-a-file-search",     "needs-email-access",    "needs-image-content",
    "needs-clarification",   "needs-document-format", "needs-provenance-metadata"};

inline constexpr std::array<std::string_view, 6> FOLDER_NAMES = {"inbox", "sent", "drafts", "archive", "deleted", "junk"};

enum class MailPeriod : std::uint8_t {
    Today = 0,
    Yesterday = 1,
    ThisWeek = 2,
    LastWeek = 3,
    ThisMonth = 4,
    LastMonth = 5,
    ThisYear = 6,
    LastYear = 7,
};
inline constexpr std::array<std::string_view, 8> PERIOD_SLUGS = {
    "today", "yesterday", "this_week", "last_week", "this_month", "last_month", "this_year", "last_year"};

enum class MailOrder : std::uint8_t { Newest, Oldest };

// Always a real Gregorian date with year 1900 to 2199 (see make_date).
struct MailDate {
    std::int32_t year = 1900;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
    auto operator<=>(const MailDate&) const = default;
};

struct MailTimeSpec {
    struct Range {
        std::optional<MailDate> after;   // at least one side is set;
        std::optional<MailDate> before;  // after < before when both are
        bool operator==(const Range&) const = default;
    };
    struct Month {
        std::uint32_t month = 1;            // 1 to 12
        std::optional<std::int32_t> year;   // 1900 to 2198
        bool operator==(const Month&) const = default;
    };
    struct Year {
        std::int32_t year = 1900;  // 1900 to 2198
        bool operator==(const Year&) const = default;
    };
    struct Period {
        MailPeriod period = MailPeriod::Today;
        bool operator==(const Period&) const = default;
    };
    std::variant<Range, Month, Year, Period> kind;
    bool operator==(const MailTimeSpec&) const = default;
};

struct AttachmentFilter {
    struct Any {
        bool operator==(const Any&) const = default;
    };
    struct Extensions {
        std::vector<std::string> list;  // 1 to 8 of [a-z0-9] each, model's order
        bool operator==(const Extensions&) const = default;
    };
    std::variant<Any, Extensions> kind;
    bool operator==(const AttachmentFilter&) const = default;
};

// Terms keep the model's spelling; the canonical line lower-cases them.
struct MailPlan {
    std::uint8_t version = 1;
    std::vector<std::string> from;
    std::vector<std::string> to;
    std::vector<std::string> subject;
    std::vector<std::string> exclude;
    std::vector<std::vector<std::string>> concepts;
    std::optional<AttachmentFilter> attachments;
    std::optional<MailFolder> folder;
    std::optional<std::uint64_t> within_days;  // at most one of these two
    std::optional<MailTimeSpec> calendar;
    MailOrder order = MailOrder::Newest;
    std::uint64_t limit = 50;
    bool operator==(const MailPlan&) const = default;
};

inline constexpr std::uint64_t default_limit = 50;
inline constexpr std::uint64_t max_limit = 500;
inline constexpr std::size_t max_concept_groups = 8;
inline constexpr std::size_t max_group_terms = 8;

struct MailAnswer {
    struct Search {
        MailPlan plan;
    };
    struct Unsupported {
        std::string slug;  // one of UNSUPPORTED_SLUGS
    };
    struct NotMail {};
    struct Invalid {
        std::string message;
    };
    std::variant<Search, Unsupported, NotMail, Invalid> kind;
};

// Reads the model's (or the App's canonical) line. Never fails: every
// problem is an Invalid answer with one of the fixed messages or a
// "json: " reader message.
MailAnswer parse_answer_line(std::string_view answer);

// Lower-case ASCII letter-and-digit words of a text, each plural-folded,
// in text order with repeats kept.
std::vector<std::string> split_words(std::string_view text);
std::string fold_plural(std::string_view word);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

std::optional<MailFolder> folder_from_name(std::string_view name);
std::optional<MailPeriod> period_from_slug(std::string_view slug);
std::string_view folder_name(MailFolder folder);  // "" for Other and NotKnown
std::string_view period_slug(MailPeriod period);

// The members of a version 2 time object; "time" when they form no timing.
std::expected<MailTimeSpec, std::string> parse_time_spec(const JsonValue::Object& members);

// Absent (nullptr) is an empty list; the messages are those of the plan check.
std::expected<std::vector<std::string>, std::string> parse_term_list(const JsonValue* value);
std::expected<std::vector<std::string>, std::string> parse_concept_group(const JsonValue& value);
std::expected<std::string, std::string> term_from_value(const JsonValue& value);

// ".PDF" -> "pdf"; none for "tar.gz", "", "p f", or anything with a
// control character.
std::optional<std::string> normalise_attachment_extension(std::string_view value);

// "YYYY-MM-DD", exactly ten bytes.
std::optional<MailDate> parse_iso_date(std::string_view text);
std::optional<MailDate> make_date(std::int64_t year, std::int64_t month, std::int64_t day);
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

}  // namespace kavri::mailplan
