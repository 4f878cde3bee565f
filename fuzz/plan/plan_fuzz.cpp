// Fuzzes the plan reader: the input as a whole line, and as the JSON after
// "docsearch ". A plan that parses must hold what the checks promise.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "plan/document_plan.hpp"

namespace {

using namespace kavri;

// Traps instead of returning, so every broken promise shows to the fuzzer as a crash in any build
// mode.
void check(bool holds) {
    if (!holds) __builtin_trap();
}

// A failed parse must carry an error whose text starts with "document_"; a parsed plan must keep
// every bound checked below.
void parse(std::string_view line) {
    auto plan = document_plan::parse_plan(line);
    if (!plan) {
        check(plan.error().starts_with("document_"));
        return;
    }
    check(line.size() <= document_plan::max_plan_line);
    check(plan->v >= 1 && plan->v <= 3);
    check(plan->limit >= 1 && plan->limit <= 500);
    check(document_plan::is_plain_relative_path(plan->scope));
    check(plan->types.size() <= document_plan::KNOWN_FORMATS.size());
    for (const auto& t : plan->types) {
        check(std::find(document_plan::KNOWN_FORMATS.begin(), document_plan::KNOWN_FORMATS.end(), t) !=
              document_plan::KNOWN_FORMATS.end());
    }
    // A plan may list no known types only when it holds unread ones.
    check(!plan->types.empty() || !plan->unread_types.empty());
    check(plan->all.size() <= 12 && plan->any.size() <= 12 && plan->concepts.size() <= 12);
    for (const auto& part : plan->parts) {
        // Every index in every part must point into `concepts`.
        for (auto index : part) check(index < plan->concepts.size());
    }
    if (plan->time) {
        // A time window must come out in days only, from one minute (60/86400 of a day) up to
        // 36,500 days.
        check(plan->time->within_days && !plan->time->within_hours && !plan->time->within_ms);
        check(*plan->time->within_days >= 60.0 / 86400.0 && *plan->time->within_days <= 36'500.0);
    }
    check(!plan->best_fit);
    check(document_plan::is_document_command(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    parse(input);
    // The prefix lets bare JSON bodies reach the reader as a command line, which raw bytes seldom
    // start with.
    parse("docsearch " + std::string(input));
    return 0;
}
