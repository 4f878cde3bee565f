// What the command sandbox costs per command: the same short listing run by
// bare bash and through the runner (policy, parse check, sandbox, output
// filters). The difference of the two times is what confinement and the
// checks add to every generated command.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/child_process.hpp"
#include "common/paths.hpp"
#include "exec/executor.hpp"

namespace {

using namespace kavri;
namespace fs = std::filesystem;

const std::string kLine = "find . -name '*.txt' | head -n 5";

const fs::path& bench_root() {
    static const fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("kavri-sandbox-bench-" + std::to_string(::getpid()));
        fs::create_directories(p / "sub");
        for (int i = 0; i < 20; ++i) std::ofstream(p / "sub" / (std::to_string(i) + ".txt")) << "x\n";
        return p;
    }();
    return root;
}

void BM_BareBash(benchmark::State& state) {
    for (auto _ : state) {
        child::SpawnOptions o;
        o.argv = {"/bin/bash", "--noprofile", "--norc", "-o", "pipefail", "-c", kLine};
        o.cwd = bench_root().string();
        o.out = child::Stdio::Null;
        o.err = child::Stdio::Null;
        auto proc = child::ChildProcess::spawn(o);
        if (!proc) state.SkipWithError(proc.error().c_str());
        else proc->wait();
    }
}

void BM_SandboxedCommand(benchmark::State& state) {
    std::size_t listed = 0;
    for (auto _ : state) {
        executor::CancelCells cancel;
        executor::CommandRun run = executor::run_command(kLine, bench_root(), {}, cancel);
        if (run.error) {
            state.SkipWithError(run.error->c_str());
            break;
        }
        listed = run.paths.size();
    }
    state.counters["listed"] = static_cast<double>(listed);
}

// The sandbox alone: the same line through the supervised launch, without
// the runner's policy and parse checks.
void BM_SandboxOnly(benchmark::State& state) {
    for (auto _ : state) {
        executor::CancelCells cancel;
        executor::SupervisedCommand command;
        command.root = std::filesystem::canonical(bench_root());
        command.shell_command = kLine;
        executor::SupervisedRun run = executor::run_supervised(command, cancel);
        if (run.error) {
            state.SkipWithError(run.error->c_str());
            break;
        }
    }
}

// "find pdf files" over a folder of 2,000 PDFs: the command and its
// listing step, as the search thread runs them.
const fs::path& pdf_root() {
    static const fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("kavri-sandbox-bench-pdf-" + std::to_string(::getpid()));
        for (int i = 0; i < 2000; ++i) {
            fs::path folder = p / ("folder" + std::to_string(i % 20));
            fs::create_directories(folder);
            std::ofstream(folder / ("report-" + std::to_string(i) + ".pdf")) << "%PDF-1.4\n";
        }
        return p;
    }();
    return root;
}

void BM_FindPdfFiles(benchmark::State& state) {
    std::size_t listed = 0;
    for (auto _ : state) {
        executor::CancelCells cancel;
        executor::CommandRun run = executor::run_command("find . -type f -iname '*.pdf'", pdf_root(), {}, cancel);
        if (run.error) {
            state.SkipWithError(run.error->c_str());
            break;
        }
        listed = run.paths.size();
    }
    state.counters["listed"] = static_cast<double>(listed);
}

BENCHMARK(BM_BareBash)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FindPdfFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SandboxOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SandboxedCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    paths::set_tools_folder(KAVRI_TOOLS_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(bench_root());
    std::filesystem::remove_all(pdf_root());
}
