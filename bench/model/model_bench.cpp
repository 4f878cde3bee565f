// Spawn-to-ready and gen round trip through the stand-in model, started with
// the system Python 3 the way the program starts a developer sidecar.
#include <benchmark/benchmark.h>

#include <chrono>

#include "common/child_process.hpp"
#include "model/model_locations.hpp"
#include "model/planner_identity.hpp"
#include "model/sidecar.hpp"

namespace {

using namespace kavri;
namespace fs = std::filesystem;

// The sidecar folder in the source tree; the script path and the model directory are both resolved
// against it, and it is also passed as the first argument of spawn_sidecar.
const fs::path root = fs::path(KAVRI_SOURCE_DIR) / "sidecar";

// Runs the script under /usr/bin/python3. A failed spawn throws with its error text, which ends
// the run instead of timing a process that never started.
sidecar::SidecarSession start() {
    auto session = sidecar::spawn_sidecar(root, "/usr/bin/python3", root / model_locations::MLX_SCRIPT);
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
}

// Waits for one of the two kinds; anything else in between is skipped.
sidecar::Event wait_for(sidecar::SidecarSession& session, std::string_view want, std::string_view or_else) {
    // Each receive waits at most 30 seconds, and a timeout throws, so a silent sidecar ends the
    // run rather than blocking it forever.
    while (true) {
        auto ev = session.events.recv_for(std::chrono::seconds(30));
        if (!ev) throw std::runtime_error("no event from the sidecar");
        if (ev->ev == want || ev->ev == or_else) return *ev;
    }
}

// Sends the load, then waits for "ready" or "error". A failed send and an "error" reply both
// throw, so callers may assume a loaded session.
void load(sidecar::SidecarSession& session) {
    auto ok = sidecar::send_load(session, root / model_locations::DEVELOPER_MODEL_DIR, planner_identity::CONTRACT_PRISTINE.name,
                                 std::string(planner_identity::CONTRACT_MAIL_CALENDAR_V2.name), true);
    if (!ok) throw std::runtime_error(ok.error());
    if (wait_for(session, "ready", "error").ev != "ready") throw std::runtime_error("load failed");
}

// Each iteration times a fresh spawn plus load until "ready". Timing is paused around
// close_session, so shutdown cost is left out of the figure.
void BM_SpawnToReady(benchmark::State& state) {
    for (auto _ : state) {
        auto session = start();
        load(session);
        state.PauseTiming();
        sidecar::close_session(session);
        state.ResumeTiming();
    }
}
// Wall-clock time is used because the work runs in another process, where this thread's CPU time
// would not see it.
BENCHMARK(BM_SpawnToReady)->Unit(benchmark::kMillisecond)->UseRealTime();

// The session is spawned and loaded once, outside the loop, so only the send and the wait for the
// reply are timed.
void BM_GenRoundTrip(benchmark::State& state) {
    auto session = start();
    load(session);
    const char* requests[] = {"Find the 5 newest notes mentioning budget", "photos from yesterday",
                              "Find Word documents about invoices or receipts"};
    std::size_t i = 0;
    for (auto _ : state) {
        // i++ % 3 cycles through the three requests: iterations 0, 1, 2 and 3 send requests 0, 1,
        // 2 and 0.
        auto ok = sidecar::send_gen(session, requests[i++ % 3], true);
        if (!ok) throw std::runtime_error(ok.error());
        // The wait ends on "gen_done" or "error" alike; the kind of the returned event is not
        // inspected here.
        benchmark::DoNotOptimize(wait_for(session, "gen_done", "error"));
    }
}
BENCHMARK(BM_GenRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Same pattern as BM_GenRoundTrip, but through send_mail_gen with one fixed request.
void BM_MailGenRoundTrip(benchmark::State& state) {
    auto session = start();
    load(session);
    for (auto _ : state) {
        auto ok = sidecar::send_mail_gen(session, "Find emails from Orla about the budget");
        if (!ok) throw std::runtime_error(ok.error());
        benchmark::DoNotOptimize(wait_for(session, "gen_done", "error"));
    }
}
BENCHMARK(BM_MailGenRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    kavri::child::ignore_sigpipe();  // as the program does at start
    // Removes the library's own flags from argc/argv before the registered benchmarks run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
