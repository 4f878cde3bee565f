// Mail plan lines read per second (goal: at least 100,000), over a mix of
// the lines a model writes: small and full plans, calendar forms, escapes,
// non-ASCII terms and a few refused lines. Also the canonical line written
// back per second.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>
#include <vector>

#include "mail/mail_plan.hpp"
#include "mail/mail_plan_writer.hpp"

namespace {

using namespace kavri::mailplan;

// Ten fixed lines, built once. At least one must read as a search, or BM_ReadPlanLines reports an
// error, and BM_RenderPlanLines renders only the ones that do.
const std::vector<std::string>& lines() {
    static const std::vector<std::string> all = {
        R"(mailsearch {"v":1,"from":["Orla"],"concepts":[["invoice","receipt","bill"]]})",
        R"(mailsearch {"v":2,"from":["Orla Byrne "],"concepts":[["budget","forecast"],["q3","third quarter"]],"time":{"period":"last_week"}})",
        R"(mailsearch {"v":2,"to":["ben@example.com"],"subject":["Lease renewal"],"exclude":["newsletter"],"attachments":[".PDF","docx"],"folder":"sent","time":{"after":"2024-03-01","before":"2024-04-01"},"order":"oldest","limit":20})",
        R"(mailsearch {"v":1,"time":{"within_days":7},"attachments":true,"limit":10})",
        R"(  mailsearch {"v":2, "concepts": [["caf\u00e9", "Kaffee"], ["r\u00e9union"]], "time": {"month": 5}}  )",
        R"(mailsearch {"v":2,"subject":["\"Quarterly\" report"],"time":{"year":2023},"folder":"archive"})",
        R"(mailsearch {"v":2,"from":["HR"],"concepts":[["holiday","vacation","leave","time off"]],"time":{"period":"this_month"},"order":"newest"})",
        R"(mailsearch {"v":1,"limit":0})",
        R"(mailsearch {"v":2,"time":{"period":"today"},"colour":"red"})",
        "unsupported:needs-email-access",
    };
    return all;
}

void BM_ReadPlanLines(benchmark::State& state) {
    const auto& input = lines();
    std::size_t plans = 0;
    for (auto _ : state) {
        for (const auto& line : input) {
            MailAnswer answer = parse_answer_line(line);
            // Adds 1 for each line read as a search and 0 for any other answer.
            plans += std::holds_alternative<MailAnswer::Search>(answer.kind);
            benchmark::DoNotOptimize(answer);
        }
    }
    // Catches a run in which every line was refused, which would time only the refusal path.
    if (plans == 0) state.SkipWithError("no line read as a plan");
    // Items count every line, read as a plan or not, so items/s is lines read per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReadPlanLines);

// Parsing happens once, before the loop, so only render_plan_line is timed.
void BM_RenderPlanLines(benchmark::State& state) {
    std::vector<MailPlan> plans;
    for (const auto& line : lines()) {
        MailAnswer answer = parse_answer_line(line);
        // Only lines read as a search give a plan, so plans can hold fewer than ten, and the items
        // below count rendered plans.
        if (auto* search = std::get_if<MailAnswer::Search>(&answer.kind)) plans.push_back(search->plan);
    }
    for (auto _ : state) {
        for (const auto& plan : plans) {
            std::string line = render_plan_line(plan);
            benchmark::DoNotOptimize(line);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * plans.size()));
}
BENCHMARK(BM_RenderPlanLines);

}  // namespace

BENCHMARK_MAIN();
