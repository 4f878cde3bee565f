// The stand-in model on everyday requests: how long it takes to answer each
// request of the everyday table (tests/app/everyday_requests.txt), and how
// long a person waits from Enter to the result tiles on a folder of 2,000
// files (and "find pdf files" on a folder of 2,000 PDFs), as the history
// records it (submit_to_result_ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>

#include "app_harness.hpp"
#include "common/child_process.hpp"
#include "exec/sandbox.hpp"

namespace {

using namespace kavri;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> table_requests() {
    std::ifstream in(fs::path(KAVRI_SOURCE_DIR) / "tests/app/everyday_requests.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        auto first = line.find(" | ");
        auto second = line.find(" | ", first + 3);
        if (first == std::string::npos || second == std::string::npos) continue;
        out.push_back(line.substr(first + 3, second - first - 3));
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

sidecar::Event wait_for(sidecar::SidecarSession& session, std::string_view want, std::string_view or_else) {
    while (true) {
        auto ev = session.events.recv_for(30s);
        if (!ev) throw std::runtime_error("no event from the stand-in");
        if (ev->ev == want || ev->ev == or_else) return *ev;
    }
}

// One pass over the table per iteration; the counters are per request.
void BM_StandInAnswerPerRequest(benchmark::State& state) {
    kavri::testing::TempDir dir;
    auto info = kavri::testing::make_developer_tree(dir);
    auto session = kavri::testing::start_stand_in(info);
    auto loaded = sidecar::send_load(session, info.model_dir, planner_identity::CONTRACT_PRISTINE.name,
                                     std::string(planner_identity::CONTRACT_MAIL_CALENDAR_V2.name), true);
    if (!loaded || wait_for(session, "ready", "error").ev != "ready") throw std::runtime_error("load failed");
    const std::vector<std::string> requests = table_requests();
    std::vector<double> ms;
    for (auto _ : state) {
        for (const std::string& request : requests) {
            auto started = std::chrono::steady_clock::now();
            if (!sidecar::send_gen(session, request, true)) throw std::runtime_error("gen not sent");
            if (wait_for(session, "gen_done", "error").ev != "gen_done") throw std::runtime_error(request);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        }
    }
    state.counters["requests"] = static_cast<double>(requests.size());
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p90_ms"] = percentile(ms, 0.9);
    state.counters["max_ms"] = percentile(ms, 1.0);
}
BENCHMARK(BM_StandInAnswerPerRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A home of 2,000 files: 40 folders of 50, mixed kinds.
void make_folder(const fs::path& root) {
    const char* kinds[] = {"pdf", "jpg", "md", "txt", "docx", "png", "csv", "mp3"};
    for (int folder = 0; folder < 40; ++folder) {
        fs::path dir = root / (folder == 0 ? std::string("Downloads") : "folder-" + std::to_string(folder));
        fs::create_directories(dir);
        for (int i = 0; i < 50; ++i) {
            std::ofstream(dir / ("file-" + std::to_string(i) + "." + kinds[(folder + i) % 8])) << "x";
        }
    }
}

// 2,000 PDFs: 20 folders of 100.
void make_pdf_folder(const fs::path& root) {
    for (int i = 0; i < 2000; ++i) {
        fs::path dir = root / ("reports-" + std::to_string(i % 20));
        fs::create_directories(dir);
        std::ofstream(dir / ("report-" + std::to_string(i) + ".pdf")) << "%PDF-1.4\n";
    }
}

// Enter to tiles for one request, from the history's result event.
void BM_EnterToTiles(benchmark::State& state, std::string request, void (*make)(const fs::path&)) {
    if (!sandbox::sandbox_available()) {
        state.SkipWithError("the command sandbox is not available");
        return;
    }
    kavri::testing::StandInHarness h;
    make(h.files.path());
    h.start_ready();
    std::vector<double> ms;
    for (auto _ : state) {
        h.type_and_submit(request);
        bool done = h.frames_until(
            [](const app::App& a) {
                return a.display.phase == app::AppPhase::Done || a.display.phase == app::AppPhase::Error ||
                       a.display.phase == app::AppPhase::Blocked || a.display.phase == app::AppPhase::AwaitingApproval;
            },
            30s);
        if (!done || h.app->display.result_paths.empty()) {
            state.SkipWithError(("no tiles: " + h.app->display.status.text()).c_str());
            return;
        }
        for (const Json& e : kavri::testing::events_of(h.support)) {
            if (e["event"] == "result" && e.contains("submit_to_result_ms")) {
                ms.push_back(e["submit_to_result_ms"].get<double>());
            }
        }
        state.counters["tiles"] = static_cast<double>(h.app->display.result_paths.size());
        h.app->display.phase = app::AppPhase::Idle;
        std::error_code ec;
        fs::remove(h.support / "chat_history.jsonl", ec);
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["max_ms"] = percentile(ms, 1.0);
}
BENCHMARK_CAPTURE(BM_EnterToTiles, pdfs_in_downloads, std::string("pdfs in my downloads folder"), make_folder)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_EnterToTiles, all_photos, std::string("show me all my photos"), make_folder)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_EnterToTiles, three_biggest, std::string("what are my 3 biggest files?"), make_folder)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
// Goal: under 150 ms.
BENCHMARK_CAPTURE(BM_EnterToTiles, find_pdf_files_2000_pdfs, std::string("find pdf files"), make_pdf_folder)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    kavri::child::ignore_sigpipe();  // as the program does at start
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
