// The document search plan: one line "docsearch " + a JSON object that the
// model writes, the word rules repair and the document worker runs. Every
// component that accepts a plan calls parse_plan and gets either a checked
// Plan (formats normalised and widened, the time window in days) or exactly
// one "document_…" slug. The JSON is read strictly: unknown or repeated
// keys, a fraction where an integer belongs, or null outside the few keys
// that allow it all refuse the plan.
//
//   auto plan = document_plan::parse_plan(R"(docsearch {"any":["invoice"]})");
//   if (!plan) return plan.error();          // "document_plan_schema", ...
//   for (const auto& format : plan->types) ...
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kavri::document_plan {

// Formats whose text is read, in this order.
inline constexpr std::array<std::string_view, 10> KNOWN_FORMATS = {"txt",  "md",   "docx", "env", "pdf",
                                                                   "xlsx", "xlsm", "csv",  "tsv", "pptx"};
// Every format read without being named alone ("env" is read only when asked for).
inline constexpr std::array<std::string_view, 9> ALL_DOCUMENT_FORMATS = {"txt",  "md",  "docx", "pdf", "xlsx",
                                                                         "xlsm", "csv", "tsv",  "pptx"};
inline constexpr std::array<std::string_view, 3> DEFAULT_FORMATS = {"txt", "md", "docx"};
// Office and publishing formats matched by name only.
inline constexpr std::array<std::string_view, 14> NAME_ONLY_FORMAT_WORDS = {
    "doc", "ppt", "pps", "key", "odp", "odt", "ods", "odf", "rtf", "xls", "ppsx", "epub", "pages", "numbers"};

inline constexpr std::size_t max_plan_line = 4096;

enum class PlanOrder { relevance, newest };
enum class TimeField { modified, created };

struct TimeFilter {
    TimeField field = TimeField::modified;
    std::optional<double> within_days;
    std::optional<double> within_hours;
    std::optional<double> within_ms;
};

struct Also {
    std::vector<std::uint64_t> for_;  // "for": concept indexes
    std::vector<std::string> ways;
};

struct Written {
    std::vector<std::string> all;
    std::vector<std::string> any;
    std::vector<std::vector<std::string>> concepts;
};

struct Plan {
    std::uint8_t v = 1;
    std::string scope = ".";
    std::vector<std::string> types{DEFAULT_FORMATS.begin(), DEFAULT_FORMATS.end()};
    std::vector<std::string> all;
    std::vector<std::string> any;
    std::vector<std::vector<std::string>> concepts;
    std::vector<std::vector<std::uint64_t>> parts;
    std::vector<Also> also;
    std::vector<std::string> exclude;
    std::vector<std::string> exclude_paths;
    bool credential = false;
    std::optional<Written> written;
    PlanOrder order = PlanOrder::relevance;
    std::uint64_t limit = 50;
    std::optional<TimeFilter> time;

    // In memory only, never on a line.
    std::vector<std::string> unread_types;  // format words that name no read format
    bool best_fit = false;                  // set by the worker for a "best-fit " request
};

// The whole plan line (without "best-fit ") to a checked plan or one of
// "document_plan_format", "document_plan_schema", "document_plan_bounds",
// "document_format_unsupported", "document_exclusion_invalid",
// "document_terms_invalid", "document_concepts_invalid",
// "document_content_required", "document_time_invalid".
Result<Plan> parse_plan(std::string_view line);

// The strict JSON reader alone; its error texts stay inside parse_plan.
Result<Plan> read_plan(std::string_view json_text);
std::optional<PlanOrder> read_plan_order(std::string_view word);
std::optional<TimeField> read_time_field(std::string_view word);

// The one line grammar, case-sensitive: a plan line is "docsearch " and a
// JSON object; a document line is a plan line, or one marked "best-fit ".
inline constexpr std::string_view PLAN_WORD = "docsearch";
inline constexpr std::string_view BEST_FIT_MARK = "best-fit ";

// Begins with the plan word (a plan line, or one that was meant to be).
constexpr bool starts_plan(std::string_view text) { return text.starts_with(PLAN_WORD); }
constexpr bool is_best_fit(std::string_view text) { return text.starts_with(BEST_FIT_MARK); }
// The line without its "best-fit " mark, when it has one.
constexpr std::string_view without_best_fit(std::string_view text) {
    return is_best_fit(text) ? text.substr(BEST_FIT_MARK.size()) : text;
}
// "docsearch…" or "best-fit docsearch…".
constexpr bool is_document_command(std::string_view text) { return starts_plan(without_best_fit(text)); }
// The JSON text after "docsearch ", or none when the line is no plan line.
std::optional<std::string_view> plan_json(std::string_view line);
// "docsearch " and the JSON text.
std::string plan_line(std::string_view json_text);

// {"field":…, then whichever of "within_days", "within_hours", "within_ms" are present}.
OrderedJson write_time_filter(const TimeFilter& filter);

// The checks parse_plan runs; each is true when the value passes.
std::optional<std::uint64_t> check_time_filter(const TimeFilter& filter);  // the window in whole seconds
bool is_plain_relative_path(std::string_view path);
bool check_terms(const std::vector<std::string>& terms);
bool check_concept_groups(const std::vector<std::vector<std::string>>& groups);
bool check_also(const std::vector<Also>& also, std::size_t concept_count);
bool check_types(const std::vector<std::string>& types);
bool check_exclude_paths(const std::vector<std::string>& paths);

struct FormatSplit {
    std::vector<std::string> read;   // KNOWN_FORMATS words
    std::vector<std::string> other;  // everything else, in order
};
FormatSplit split_known_formats(const std::vector<std::string>& types);

}  // namespace kavri::document_plan
