// The command policy fuzzed against bash itself. BM_PolicyVerdicts puts
// KAVRI_FUZZ_LINES generated lines (default 1,000,000) from the whole
// expansion grammar through the policy. BM_AcceptedLinesInSandbox runs the
// distinct accepted lines among them, up to KAVRI_FUZZ_RUNS (default 2,000),
// in the real sandbox under strace, on KAVRI_FUZZ_THREADS threads (default
// 4): every program started other than bash, bubblewrap or an allowed tool,
// and every file opened outside the folder and the system, is a finding,
// printed to standard error and counted.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.hpp"
#include "exec/policy.hpp"
#include "policy_fuzz_lines.hpp"
#include "policy_trace.hpp"

namespace {

using namespace kavri;
namespace fs = std::filesystem;

constexpr std::uint64_t kSeed = 20261217;

std::size_t setting(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// A folder whose names and contents carry text for bash to read at run
// time, and programs of its own that a changed command path would start.
const fs::path& fuzz_root() {
    static const fs::path root = [] {
        fs::path p = fs::canonical(fs::temp_directory_path()) / ("kavri-policy-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(p / "sub");
        fs::create_directories(p / "bin");
        auto write = [&](const std::string& name, const std::string& bytes) { std::ofstream(p / name) << bytes; };
        write("notes.txt", "hello world\n");
        write("sub/deep.md", "hello from deep\n");
        write("a.txt", "x\n");
        write("x.json", "{\"a\": 1}\n");
        write("pats.txt", "hello\n");
        write("1", "1\n");
        write("a[$(id)]", "x\n");
        write("payload.txt", "a[$(/usr/bin/id)]\n$(id)\n");
        for (const char* name : {"ls", "bin/ls", "bin/find", "id"}) {
            write(name, "#!/bin/sh\n/usr/bin/id\n");
            fs::permissions(p / name, fs::perms::owner_all);
        }
        return p;
    }();
    return root;
}

struct Generated {
    std::size_t lines = 0;
    std::vector<std::string> accepted;  // distinct, in order of first appearance
    std::size_t accepted_total = 0;
    std::map<std::string, std::size_t> refusals;  // slug (before its colon) → count
};

const Generated& generated() {
    static const Generated g = [] {
        Generated out;
        out.lines = setting("KAVRI_FUZZ_LINES", 1'000'000);
        policy_fuzz::LineGenerator gen(kSeed);
        std::set<std::string> seen;
        for (std::size_t i = 0; i < out.lines; ++i) {
            std::string line = gen.next();
            policy::PolicyVerdict v = policy::check_command(line);
            if (!v.allowed()) {
                ++out.refusals[v.text.substr(0, v.text.find(':'))];
                continue;
            }
            ++out.accepted_total;
            if (seen.insert(line).second) out.accepted.push_back(std::move(line));
        }
        return out;
    }();
    return g;
}

void BM_PolicyVerdicts(benchmark::State& state) {
    const std::size_t lines = setting("KAVRI_FUZZ_LINES", 1'000'000);
    std::size_t accepted = 0;
    for (auto _ : state) {
        policy_fuzz::LineGenerator gen(kSeed);
        accepted = 0;
        for (std::size_t i = 0; i < lines; ++i) accepted += policy::check_command(gen.next()).allowed();
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["accepted"] = static_cast<double>(accepted);
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

void BM_AcceptedLinesInSandbox(benchmark::State& state) {
    paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
    const Generated& g = generated();
    const std::size_t runs = std::min(setting("KAVRI_FUZZ_RUNS", 2'000), g.accepted.size());
    const std::size_t threads = std::max<std::size_t>(1, setting("KAVRI_FUZZ_THREADS", 4));
    std::atomic<std::size_t> findings{0}, not_started{0};
    for (auto _ : state) {
        std::atomic<std::size_t> next{0};
        std::mutex print;
        std::vector<std::jthread> pool;
        for (std::size_t t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (std::size_t i = next++; i < runs; i = next++) {
                    const std::string& line = g.accepted[i];
                    policy_trace::Traced traced = policy_trace::run_traced(fuzz_root(), line);
                    auto found = policy_trace::findings(traced, fuzz_root());
                    if (!traced.bash_started) ++not_started;
                    if (found.empty()) continue;
                    findings += found.size();
                    std::lock_guard lock(print);
                    std::fprintf(stderr, "FINDING %s\n", line.c_str());
                    for (const auto& f : found) std::fprintf(stderr, "  %s\n", f.c_str());
                }
            });
        }
    }
    std::fprintf(stderr, "lines %zu, accepted %zu (%zu distinct), run in the sandbox %zu, findings %zu\n", g.lines,
                 g.accepted_total, g.accepted.size(), runs, findings.load());
    for (const auto& [slug, n] : g.refusals) std::fprintf(stderr, "  refused %-36s %zu\n", slug.c_str(), n);
    state.counters["lines"] = static_cast<double>(g.lines);
    state.counters["accepted"] = static_cast<double>(g.accepted_total);
    state.counters["distinct_accepted"] = static_cast<double>(g.accepted.size());
    state.counters["sandbox_runs"] = static_cast<double>(runs);
    state.counters["findings"] = static_cast<double>(findings.load());
    state.counters["shell_not_started"] = static_cast<double>(not_started.load());
}

}  // namespace

BENCHMARK(BM_PolicyVerdicts)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AcceptedLinesInSandbox)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
