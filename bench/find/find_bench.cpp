// Listing a large tree with -type f -name '*.h': our find against GNU find.
// The "gnu_over_ours" counter is GNU's time divided by ours (above 1: ours
// is faster). Both write to /dev/null; the tree is read warm after the
// first run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "common/child_process.hpp"

namespace {

using namespace kavri;

std::string tree() {
    const char* root = std::getenv("KAVRI_FIND_BENCH_ROOT");
    return root && *root ? root : "/usr";
}

double run_seconds(const std::string& program) {
    child::SpawnOptions opts;
    opts.argv = {program, tree(), "-type", "f", "-name", "*.h"};
    opts.out = child::Stdio::Null;
    opts.err = child::Stdio::Null;
    auto start = std::chrono::steady_clock::now();
    auto proc = child::ChildProcess::spawn(opts);
    if (!proc) return -1;
    proc->wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const std::string ours = std::string(KAVRI_TOOLS_DIR) + "/find";
const std::string gnu = "/usr/bin/find";

void BM_OurFind(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(run_seconds(ours));
}

void BM_GnuFind(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(run_seconds(gnu));
}

// Both in each iteration, so the ratio sees the same cache state.
void BM_Ratio(benchmark::State& state) {
    double ours_total = 0, gnu_total = 0;
    for (auto _ : state) {
        ours_total += run_seconds(ours);
        gnu_total += run_seconds(gnu);
    }
    state.counters["ours_s"] = ours_total / state.iterations();
    state.counters["gnu_s"] = gnu_total / state.iterations();
    state.counters["gnu_over_ours"] = ours_total > 0 ? gnu_total / ours_total : 0;
}

BENCHMARK(BM_OurFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GnuFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
