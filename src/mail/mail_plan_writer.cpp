/*
 * Writes a MailPlan as the fixed "mailsearch {...}" text in one pass. Each present field is
 * appended through write_key, which chooses the comma by looking at the last character written, so
 * every object must be opened with "{" just before its first key. Fields go out in the order they
 * are listed in render_plan_line, which is alphabetical with "v" last. String lists are
 * lower-cased and trimmed term by term.
 */
#include "mail/mail_plan_writer.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace kavri::mailplan {
namespace {

bool is_plain_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Reads out.back(), so out must already hold text, and every caller starts from "{". No comma
// follows "{", so writing "from" and then "v" gives {"from":…,"v":….
void write_key(std::string& out, std::string_view key) {
    if (out.back() != '{') out += ',';
    write_json_string(out, key);
    out += ':';
}

}  // namespace

// Only ASCII bytes go through json::append_escaped_ascii. Bytes from 0x80 up are copied as they
// are, which keeps multi-byte UTF-8 sequences whole.
void write_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) json::append_escaped_ascii(out, byte);
        else out += c;
    }
    out += '"';
}

void write_json_string_list(std::string& out, const std::vector<std::string>& terms) {
    out += '[';
    bool first = true;
    for (const auto& term : terms) {
        if (!first) out += ',';
        first = false;
        // A term of only white space is still written, as "". Duplicates and the list order are
        // kept.
        if (is_plain_ascii(term)) {
            // The common case, without a trip through ICU.
            std::string lower = text::ascii_lower(term);
            write_json_string(out, trim_white_space(lower));
        } else {
            std::string lower = text::lower_full(term);
            write_json_string(out, trim_white_space(lower));
        }
    }
    out += ']';
}

// Each field is zero-padded, so year 987, month 5, day 7 gives "0987-05-07".
std::string format_date(const MailDate& date) {
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

// A Month without a year gives {"month":3}. A Range with neither bound, or any other kind, gives
// {}.
std::string write_time_spec(const MailTimeSpec& timing) {
    std::string out = "{";
    if (const auto* period = std::get_if<MailTimeSpec::Period>(&timing.kind)) {
        write_key(out, "period");
        write_json_string(out, period_slug(period->period));
    } else if (const auto* year = std::get_if<MailTimeSpec::Year>(&timing.kind)) {
        write_key(out, "year");
        out += std::to_string(year->year);
    } else if (const auto* month = std::get_if<MailTimeSpec::Month>(&timing.kind)) {
        write_key(out, "month");
        out += std::to_string(month->month);
        if (month->year) {
            write_key(out, "year");
            out += std::to_string(*month->year);
        }
    } else if (const auto* range = std::get_if<MailTimeSpec::Range>(&timing.kind)) {
        if (range->after) {
            write_key(out, "after");
            write_json_string(out, format_date(*range->after));
        }
        if (range->before) {
            write_key(out, "before");
            write_json_string(out, format_date(*range->before));
        }
    }
    out += '}';
    return out;
}

std::string render_plan_line(const MailPlan& plan) {
    std::string out = "mailsearch {";
    // Extension lists are written as given, not lower-cased or trimmed. Any other attachment
    // filter is written as true.
    if (plan.attachments) {
        write_key(out, "attachments");
        if (const auto* extensions = std::get_if<AttachmentFilter::Extensions>(&plan.attachments->kind)) {
            out += '[';
            for (std::size_t i = 0; i < extensions->list.size(); ++i) {
                if (i) out += ',';
                write_json_string(out, extensions->list[i]);
            }
            out += ']';
        } else {
            out += "true";
        }
    }
    if (!plan.concepts.empty()) {
        write_key(out, "concepts");
        out += '[';
        for (std::size_t i = 0; i < plan.concepts.size(); ++i) {
            if (i) out += ',';
            write_json_string_list(out, plan.concepts[i]);
        }
        out += ']';
    }
    if (!plan.exclude.empty()) {
        write_key(out, "exclude");
        write_json_string_list(out, plan.exclude);
    }
    if (plan.folder) {
        if (auto name = folder_name(*plan.folder); !name.empty()) {
            write_key(out, "folder");
            write_json_string(out, name);
        }
    }
    if (!plan.from.empty()) {
        write_key(out, "from");
        write_json_string_list(out, plan.from);
    }
    // The default limit is left out of the line.
    if (plan.limit != default_limit) {
        write_key(out, "limit");
        out += std::to_string(plan.limit);
    }
    if (plan.order == MailOrder::Oldest) {
        write_key(out, "order");
        write_json_string(out, "oldest");
    }
    if (!plan.subject.empty()) {
        write_key(out, "subject");
        write_json_string_list(out, plan.subject);
    }
    // within_days wins over calendar when both are set, and the calendar is then not written.
    if (plan.within_days) {
        write_key(out, "time");
        out += "{\"within_days\":" + std::to_string(*plan.within_days) + "}";
    } else if (plan.calendar) {
        write_key(out, "time");
        out += write_time_spec(*plan.calendar);
    }
    if (!plan.to.empty()) {
        write_key(out, "to");
        write_json_string_list(out, plan.to);
    }
    write_key(out, "v");
    out += std::to_string(plan.version);
    out += '}';
    return out;
}

}  // namespace kavri::mailplan
