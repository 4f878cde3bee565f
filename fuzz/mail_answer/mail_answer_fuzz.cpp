// Fuzzes the mail answer reader: the input as a whole model line and as the
// JSON after "mailsearch ". A plan that reads must hold what the checks
// promise, its canonical line must read back as a plan with the same line,
// and its calendar bounds (in a zone with summer time) must be a real
// interval. Anything else must be one of the fixed answers.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "mail/calendar_periods.hpp"
#include "mail/mail_plan.hpp"
#include "mail/mail_plan_writer.hpp"

namespace {

using namespace kavri;
using namespace kavri::mailplan;

// Traps on a failed property, so the fuzzer reports the input as a crash at that point.
void check(bool holds) {
    if (!holds) __builtin_trap();
}

// The fixed Invalid messages of the plan checks; read accepts an Invalid answer only if its
// message is one of these or starts with "json: ".
constexpr std::array<std::string_view, 14> MESSAGES = {"more than one line",
                                                       "unknown slug",
                                                       "plan is not an object",
                                                       "unknown fields",
                                                       "v must be 1 or 2",
                                                       "folder",
                                                       "terms must be a non-empty list",
                                                       "term has no words",
                                                       "concepts must be at most 8 groups",
                                                       "each concepts group needs 1..8 alternatives",
                                                       "attachments",
                                                       "time",
                                                       "order",
                                                       "limit"};

// Each term must split into at least one word, so an accepted plan never holds an empty or
// word-less term.
void check_terms(const std::vector<std::string>& terms) {
    for (const auto& term : terms) check(!split_words(term).empty());
}

// Restates what an accepted plan promises, then checks that rendering is a fixed point: render,
// parse and render again must give the same line.
void check_plan(const MailPlan& plan) {
    check(plan.version == 1 || plan.version == 2);
    check(plan.limit >= 1 && plan.limit <= max_limit);
    // A window in days and a calendar period exclude each other, and a calendar period needs
    // version 2.
    check(!(plan.within_days && plan.calendar));
    check(!plan.within_days || *plan.within_days >= 1);
    check(!plan.calendar || plan.version == 2);
    check(!plan.folder || static_cast<int>(*plan.folder) <= 5);
    check_terms(plan.from);
    check_terms(plan.to);
    check_terms(plan.subject);
    check_terms(plan.exclude);
    check(plan.concepts.size() <= max_concept_groups);
    for (const auto& group : plan.concepts) {
        check(!group.empty() && group.size() <= max_group_terms);
        check_terms(group);
    }
    if (plan.attachments) {
        // An extension filter must list 1 or more entries, each 1 to 8 characters of lower-case
        // ASCII letters or digits; other attachment kinds are not checked here.
        if (const auto* ext = std::get_if<AttachmentFilter::Extensions>(&plan.attachments->kind)) {
            check(!ext->list.empty());
            for (const auto& e : ext->list) {
                check(!e.empty() && e.size() <= 8);
                check(std::all_of(e.begin(), e.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }));
            }
        }
    }
    if (plan.calendar) {
        if (const auto* range = std::get_if<MailTimeSpec::Range>(&plan.calendar->kind)) {
            // A range needs at least one side, and when both are set after must be strictly
            // earlier, so an empty or reversed range never reads.
            check(range->after || range->before);
            check(!(range->after && range->before) || *range->after < *range->before);
        }
        // Summer time begins and ends inside several of the periods.
        for (std::int64_t now : {std::int64_t{1'711'886'400}, std::int64_t{1'729'987'200}, std::int64_t{-2'208'945'600},
                                 std::int64_t{7'258'075'200}}) {
            // calendar_bounds may give nothing for an instant; when it gives bounds, at least one
            // end is set and start is strictly before end.
            if (auto bounds = calendar_bounds(*plan.calendar, now)) {
                check(bounds->start || bounds->end);
                check(!(bounds->start && bounds->end) || *bounds->start < *bounds->end);
            }
        }
    }

    const std::string line = render_plan_line(plan);
    check(line.starts_with("mailsearch {") && line.ends_with('}'));
    check(line.find('\n') == std::string::npos);
    // Parsing the rendered line must give a Search again, not Unsupported or Invalid.
    const MailAnswer again = parse_answer_line(line);
    const auto* search = std::get_if<MailAnswer::Search>(&again.kind);
    check(search != nullptr);
    check(render_plan_line(search->plan) == line);
    // Besides the rendered line, the scalar fields are compared directly; concepts and from are
    // compared by count.
    check(search->plan.version == plan.version && search->plan.limit == plan.limit &&
          search->plan.order == plan.order && search->plan.folder == plan.folder &&
          search->plan.within_days == plan.within_days && search->plan.calendar == plan.calendar &&
          search->plan.attachments == plan.attachments && search->plan.concepts.size() == plan.concepts.size() &&
          search->plan.from.size() == plan.from.size());
}

void read(std::string_view line) {
    const MailAnswer answer = parse_answer_line(line);
    if (const auto* search = std::get_if<MailAnswer::Search>(&answer.kind)) {
        check_plan(search->plan);
    } else if (const auto* unsupported = std::get_if<MailAnswer::Unsupported>(&answer.kind)) {
        // An Unsupported answer must name one of the listed slugs.
        check(std::find(UNSUPPORTED_SLUGS.begin(), UNSUPPORTED_SLUGS.end(), unsupported->slug) != UNSUPPORTED_SLUGS.end());
    } else if (const auto* invalid = std::get_if<MailAnswer::Invalid>(&answer.kind)) {
        check(invalid->message.starts_with("json: ") ||
              std::find(MESSAGES.begin(), MESSAGES.end(), invalid->message) != MESSAGES.end());
    }
}

}  // namespace

// Runs once before fuzzing: sets TZ to a POSIX rule with summer time and calls tzset, so every
// input is judged in the same process time zone.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Each input is read twice: as a whole line, which reaches the slug and line checks, and with
    // "mailsearch " already in front, so arbitrary bytes reach the JSON and plan checks without
    // the fuzzer having to find the prefix.
    read(input);
    read("mailsearch " + std::string(input));
    return 0;
}
