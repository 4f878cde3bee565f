/*
 * Turns one line of model output into a MailAnswer and holds the checks a mail plan must pass.
 * parse_answer_line trims the line and picks the refusal or search form by its prefix. For a
 * search it reads the JSON with parse_json and hands the top-level object to check_plan, which
 * reads each known key through the term, concept, attachment and time helpers below. The first
 * failing check returns at once with one short message, so a plan is either fully built or
 * rejected. split_words and fold_plural give the word rule the term checks use, and
 * parse_iso_date, make_date and days_in_month give the calendar checks.
 */
#include "mail/mail_plan.hpp"

#include <algorithm>
#include <limits>

#include "common/text.hpp"

namespace kavri::mailplan {
namespace {

using Failure = std::unexpected<std::string>;

// Wraps a fixed message as an error, so each check can return it straight from a function that
// returns std::expected.
Failure failure(std::string_view message) { return Failure(std::string(message)); }

// Every key a plan may hold; check_plan refuses the whole plan when any member's key is outside
// this list, before it looks at any value.
constexpr std::array<std::string_view, 11> PLAN_KEYS = {"v",      "to",      "from",    "time",     "order",      "limit",
                                                        "folder", "subject", "exclude", "concepts", "attachments"};

// A non-negative integer literal that fits, or none.
std::optional<std::uint64_t> plain_integer(const JsonValue& value) {
    // A negative literal gives none. So does one whose magnitude overflowed 64 bits while reading
    // (fits false, magnitude 0), rather than a wrapped value.
    const auto* integer = value.as_integer();
    if (!integer || integer->negative || !integer->fits) return std::nullopt;
    return integer->magnitude;
}

// Both bounds are inclusive: with low 1 and high 500, the values 1 and 500 pass, while 0 and 501
// give none.
std::optional<std::uint64_t> integer_within(const JsonValue& value, std::uint64_t low, std::uint64_t high) {
    auto n = plain_integer(value);
    if (!n || *n < low || *n > high) return std::nullopt;
    return n;
}

// Checks keys in a fixed order: unknown keys first, then v, folder, the term lists, concepts,
// attachments, time, order and limit. The first failure returns its message, and keys not given
// keep MailPlan's defaults.
std::expected<MailPlan, std::string> check_plan(const JsonValue::Object& object) {
    for (const auto& member : object.members) {
        if (std::find(PLAN_KEYS.begin(), PLAN_KEYS.end(), member.key) == PLAN_KEYS.end()) {
            return failure("unknown fields");
        }
    }
    MailPlan plan;

    // v is required. An integer 1 or 2 sets the version, and a float literal equal to 1.0 also
    // gives version 1, but 2.0 does not.
    const JsonValue* v = object.find("v");
    if (!v) return failure("v must be 1 or 2");
    if (auto n = plain_integer(*v); n && (*n == 1 || *n == 2)) {
        plan.version = static_cast<std::uint8_t>(*n);
    } else if (const double* f = v->as_float(); f && *f == 1.0) {
        plan.version = 1;
    } else {
        return failure("v must be 1 or 2");
    }

    // A null folder counts as absent. Otherwise it must be a string naming one of FOLDER_NAMES, so
    // a plan can never carry Other or NotKnown.
    if (const JsonValue* folder = object.find("folder"); folder && !folder->is_null()) {
        const std::string* name = folder->as_string();
        if (!name) return failure("folder");
        plan.folder = folder_from_name(*name);
        if (!plan.folder) return failure("folder");
    }

    // All four term lists are read the same way. An absent key gives an empty list through
    // parse_term_list, and the first bad term rejects the plan.
    for (auto [key, list] : {std::pair{"from", &plan.from}, std::pair{"to", &plan.to},
                             std::pair{"subject", &plan.subject}, std::pair{"exclude", &plan.exclude}}) {
        auto terms = parse_term_list(object.find(key));
        if (!terms) return Failure(terms.error());
        *list = std::move(*terms);
    }

    // Concepts must be an array of at most max_concept_groups groups, and a non-array gets the
    // same message as too many groups. Unlike folder, attachments and time, a null here is not
    // treated as absent, so it fails.
    if (const JsonValue* concepts = object.find("concepts")) {
        const auto* groups = concepts->as_array();
        if (!groups || groups->items.size() > max_concept_groups) return failure("concepts must be at most 8 groups");
        for (const auto& item : groups->items) {
            auto group = parse_concept_group(item);
            if (!group) return Failure(group.error());
            plan.concepts.push_back(std::move(*group));
        }
    }

    // true means any attachment. A non-empty array means only those extensions, each normalised
    // first (".PDF" gives "pdf"). false, an empty array or any other value rejects the plan.
    if (const JsonValue* attachments = object.find("attachments"); attachments && !attachments->is_null()) {
        if (const bool* flag = attachments->as_bool(); flag && *flag) {
            plan.attachments = AttachmentFilter{AttachmentFilter::Any{}};
        } else if (const auto* list = attachments->as_array(); list && !list->items.empty()) {
            AttachmentFilter::Extensions extensions;
            for (const auto& item : list->items) {
                const std::string* text = item.as_string();
                if (!text) return failure("attachments");
                auto extension = normalise_attachment_extension(*text);
                if (!extension) return failure("attachments");
                extensions.list.push_back(std::move(*extension));
            }
            plan.attachments = AttachmentFilter{std::move(extensions)};
        } else {
            return failure("attachments");
        }
    }

    // Time has two forms. An object whose only member is within_days holding a non-negative
    // integer sets within_days. Anything else is read as a calendar spec, which only version 2
    // allows.
    if (const JsonValue* time = object.find("time"); time && !time->is_null()) {
        const auto* members = time->as_object();
        if (!members) return failure("time");
        const JsonValue::Integer* days = nullptr;
        if (members->members.size() == 1 && members->members[0].key == "within_days") {
            days = members->members[0].value.as_integer();
            // A negative day count is dropped here, so it falls to the calendar branch and fails
            // there, because parse_time_spec knows no within_days key.
            if (days && days->negative) days = nullptr;
        }
        if (days) {
            // An integer too large for 64 bits saturates to the largest value instead of failing,
            // while zero days is refused.
            if (!days->fits) {
                plan.within_days = std::numeric_limits<std::uint64_t>::max();
            } else if (days->magnitude == 0) {
                return failure("time");
            } else {
                plan.within_days = days->magnitude;
            }
        } else {
            if (plan.version != 2) return failure("time");
            auto timing = parse_time_spec(*members);
            if (!timing) return Failure(timing.error());
            plan.calendar = std::move(*timing);
        }
    }

    // A present order must be exactly "newest" or "oldest". Any other value, null included, fails,
    // and an absent key keeps Newest.
    if (const JsonValue* order = object.find("order")) {
        const std::string* word = order->as_string();
        if (word && *word == "newest") {
            plan.order = MailOrder::Newest;
        } else if (word && *word == "oldest") {
            plan.order = MailOrder::Oldest;
        } else {
            return failure("order");
        }
    }

    // limit must be an integer literal from 1 to max_limit, so a float such as 10.0 fails. An
    // absent key keeps the default of 50.
    if (const JsonValue* limit = object.find("limit")) {
        auto n = integer_within(*limit, 1, max_limit);
        if (!n) return failure("limit");
        plan.limit = *n;
    }
    return plan;
}

// Only lower-case ASCII letters and digits count, so callers must map upper-case letters before
// this test.
bool is_word_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// Skips leading white space code point by code point, then keeps the end of the last non-white
// code point, so inner white space stays. A byte that decodes with length zero is stepped over as
// one byte, so both loops always advance. An all-white text gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto d = text::decode_at(text, start);
        if (!text::is_white_space(d.cp)) break;
        start += d.len ? d.len : 1;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        auto d = text::decode_at(text, i);
        i += d.len ? d.len : 1;
        if (!text::is_white_space(d.cp)) end = i;
    }
    return text.substr(start, end - start);
}

MailAnswer parse_answer_line(std::string_view answer) {
    const std::string_view line = trim_white_space(answer);
    if (line.empty()) return {MailAnswer::NotMail{}};
    // Trimming first means a line feed at either end is dropped, but one inside the line makes the
    // whole answer Invalid.
    if (line.find('\n') != std::string_view::npos) return {MailAnswer::Invalid{"more than one line"}};
    // Eleven bytes is the length of "mailsearch ", so a shorter line cannot hold either form and
    // counts as not mail.
    if (line.size() < 11) return {MailAnswer::NotMail{}};
    constexpr std::string_view unsupported = "unsupported:";
    constexpr std::string_view mailsearch = "mailsearch ";
    if (line.starts_with(unsupported)) {
        const std::string_view slug = line.substr(unsupported.size());
        // The slug is the rest of the line as it stands and must match a listed slug exactly, so
        // "unsupported: needs-clarification" with a space fails.
        if (std::find(UNSUPPORTED_SLUGS.begin(), UNSUPPORTED_SLUGS.end(), slug) == UNSUPPORTED_SLUGS.end()) {
            return {MailAnswer::Invalid{"unknown slug"}};
        }
        return {MailAnswer::Unsupported{std::string(slug)}};
    }
    if (!line.starts_with(mailsearch)) return {MailAnswer::NotMail{}};
    // JSON reader errors pass through unchanged as the Invalid message, with their "json: "
    // prefix.
    auto value = parse_json(line.substr(mailsearch.size()));
    if (!value) return {MailAnswer::Invalid{std::move(value.error())}};
    const auto* object = value->as_object();
    if (!object) return {MailAnswer::Invalid{"plan is not an object"}};
    auto plan = check_plan(*object);
    if (!plan) return {MailAnswer::Invalid{std::move(plan.error())}};
    return {MailAnswer::Search{std::move(*plan)}};
}

// A word ending in "ies" with at least five bytes gets "y" in place of "ies" ("replies" gives
// "reply"). Otherwise a final single s is dropped from words of four or more bytes ("files" gives
// "file"), while "ss" endings ("class") and shorter words ("bus") stay.
std::string fold_plural(std::string_view word) {
    // A word ending in "ies" is handled by the "ies" rule alone, so short
    // words such as "ties" stay as they are.
    if (word.ends_with("ies")) {
        if (word.size() >= 5) return std::string(word.substr(0, word.size() - 3)) + "y";
        return std::string(word);
    }
    if (word.size() >= 4 && word.ends_with('s') && !word.ends_with("ss")) {
        return std::string(word.substr(0, word.size() - 1));
    }
    return std::string(word);
}

// Builds words byte by byte after lower-casing. Any byte that is not a word byte ends the current
// word, and each finished word is plural-folded before it is stored.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    auto finish = [&] {
        if (!current.empty()) {
            words.push_back(fold_plural(current));
            current.clear();
        }
    };
    auto take = [&](char c) {
        if (is_word_byte(c)) {
            current += c;
        } else {
            finish();
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            take(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
            ++i;
            continue;
        }
        // Non-ASCII: its full lower-case mapping, which is ASCII only for a
        // few characters (the Kelvin sign gives "k").
        auto d = text::decode_at(text, i);
        // An undecodable byte is taken as one byte on its own, so the loop always moves forward.
        const std::size_t len = d.len ? d.len : 1;
        const std::string lower = text::lower_full(text.substr(i, len));
        for (char c : lower) take(c);
        i += len;
    }
    // Flushes the last word, since the text may end inside one.
    finish();
    return words;
}

// The folder code is the index in FOLDER_NAMES, so the enum's first six values must keep that
// array's order. The match is case-sensitive, so "Inbox" gives none.
std::optional<MailFolder> folder_from_name(std::string_view name) {
    for (std::size_t i = 0; i < FOLDER_NAMES.size(); ++i) {
        if (FOLDER_NAMES[i] == name) return static_cast<MailFolder>(i);
    }
    return std::nullopt;
}

// As with folders, the period code is the index in PERIOD_SLUGS, matched case-sensitively.
std::optional<MailPeriod> period_from_slug(std::string_view slug) {
    for (std::size_t i = 0; i < PERIOD_SLUGS.size(); ++i) {
        if (PERIOD_SLUGS[i] == slug) return static_cast<MailPeriod>(i);
    }
    return std::nullopt;
}

std::string_view folder_name(MailFolder folder) {
    const auto code = static_cast<std::size_t>(folder);
    return code < FOLDER_NAMES.size() ? FOLDER_NAMES[code] : std::string_view{};
}

// Indexes PERIOD_SLUGS directly by the period code, with no range check.
std::string_view period_slug(MailPeriod period) { return PERIOD_SLUGS[static_cast<std::size_t>(period)]; }

// Tries the forms in turn: a lone period string, a lone year, a month with an optional year, then
// an after/before range. Members that fit none of these, or an empty object, give "time". A lone
// year is caught before the month form, which needs a month member.
std::expected<MailTimeSpec, std::string> parse_time_spec(const JsonValue::Object& object) {
    const auto& members = object.members;
    if (members.empty()) return failure("time");
    if (members.size() == 1 && members[0].key == "period" && members[0].value.as_string()) {
        auto period = period_from_slug(*members[0].value.as_string());
        if (!period) return failure("time");
        return MailTimeSpec{MailTimeSpec::Period{*period}};
    }
    if (members.size() == 1 && members[0].key == "year") {
        auto year = integer_within(members[0].value, 1900, 2198);
        if (!year) return failure("time");
        return MailTimeSpec{MailTimeSpec::Year{static_cast<std::int32_t>(*year)}};
    }
    // True when every member's key is one of the two. A key cannot appear twice, since the JSON
    // reader keeps one member per key.
    auto keys_within = [&](std::string_view a, std::string_view b) {
        return std::all_of(members.begin(), members.end(), [&](const auto& m) { return m.key == a || m.key == b; });
    };
    if (keys_within("year", "month")) {
        const JsonValue* month = object.find("month");
        if (!month) return failure("time");
        auto m = integer_within(*month, 1, 12);
        if (!m) return failure("time");
        MailTimeSpec::Month timing{static_cast<std::uint32_t>(*m), std::nullopt};
        if (const JsonValue* year = object.find("year")) {
            auto y = integer_within(*year, 1900, 2198);
            if (!y) return failure("time");
            timing.year = static_cast<std::int32_t>(*y);
        }
        return MailTimeSpec{timing};
    }
    // Either side may be left out, but an empty object was refused above, so at least one side is
    // set.
    if (keys_within("after", "before")) {
        MailTimeSpec::Range range;
        for (auto [key, side] : {std::pair{"after", &range.after}, std::pair{"before", &range.before}}) {
            const JsonValue* value = object.find(key);
            if (!value) continue;
            const std::string* text = value->as_string();
            if (!text) return failure("time");
            *side = parse_iso_date(*text);
            if (!*side) return failure("time");
        }
        // Zero-padded dates sort as their texts do.
        if (range.after && range.before && !(*range.after < *range.before)) return failure("time");
        return MailTimeSpec{range};
    }
    return failure("time");
}

// A present value must be an array, and each item a string with at least one word. An empty array
// gives an empty list, as an absent key does.
std::expected<std::vector<std::string>, std::string> parse_term_list(const JsonValue* value) {
    std::vector<std::string> terms;
    if (!value) return terms;
    const auto* array = value->as_array();
    if (!array) return failure("terms must be a non-empty list");
    for (const auto& item : array->items) {
        auto term = term_from_value(item);
        if (!term) return Failure(term.error());
        terms.push_back(std::move(*term));
    }
    return terms;
}

// A group must be an array of 1 to max_group_terms items, each a term with at least one word; the
// terms keep their spelling.
std::expected<std::vector<std::string>, std::string> parse_concept_group(const JsonValue& value) {
    const auto* array = value.as_array();
    if (!array || array->items.empty() || array->items.size() > max_group_terms) {
        return failure("each concepts group needs 1..8 alternatives");
    }
    std::vector<std::string> group;
    for (const auto& item : array->items) {
        auto term = term_from_value(item);
        if (!term) return Failure(term.error());
        group.push_back(std::move(*term));
    }
    return group;
}

// A term passes when split_words finds a word in it, so "--" fails while "Q3" passes. What is
// stored is the original text, not its words.
std::expected<std::string, std::string> term_from_value(const JsonValue& value) {
    const std::string* text = value.as_string();
    if (!text || split_words(*text).empty()) return failure("term has no words");
    return *text;
}

// Lower-cases the whole value, then strips every leading dot, so "..PDF" gives "pdf". The rest
// must be 1 to 8 word bytes, so an inner dot ("tar.gz") refuses the value.
std::optional<std::string> normalise_attachment_extension(std::string_view value) {
    std::string lower = text::lower_full(value);
    std::string_view rest = lower;
    while (rest.starts_with('.')) rest.remove_prefix(1);
    // Checked byte by byte, so a line feed or any other control character
    // (even a final one) refuses the value.
    if (rest.empty() || rest.size() > 8 || !std::all_of(rest.begin(), rest.end(), is_word_byte)) return std::nullopt;
    return std::string(rest);
}

// Fixed positions: four year digits, a dash, two month digits, a dash and two day digits. Any
// non-digit in a number slot gives none, and the range checks are left to make_date.
std::optional<MailDate> parse_iso_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t len) -> std::optional<std::int64_t> {
        std::int64_t n = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (!year || !month || !day) return std::nullopt;
    return make_date(*year, *month, *day);
}

// Gregorian leap rule: 2000 is a leap year, 1900 and 2100 are not, so February has 29 days in 2000
// and 28 in 1900. A month outside 1 to 12 gives 0.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Year and month are checked before days_in_month, so its month cast only ever sees 1 to 12.
// "2023-02-29" gives none and "2024-02-29" gives a date.
std::optional<MailDate> make_date(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (year < 1900 || year > 2199 || month < 1 || month > 12) return std::nullopt;
    if (day < 1 || day > days_in_month(year, static_cast<std::uint32_t>(month))) return std::nullopt;
    return MailDate{static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
}

}  // namespace kavri::mailplan
