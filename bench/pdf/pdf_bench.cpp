// PDF text extraction throughput in pages per second: our MuPDF path
// (document::extract_pdf_text, reading each file into memory first) beside
// two peers run on the same files, one process per file as a user would
// run them: poppler's pdftotext and MuPDF's own mutool draw -F txt. All
// are single-threaded. After the runs the ratios (ours / peer) are
// printed; a peer that is not installed (poppler-utils, mupdf-tools) is
// skipped and its ratio is not shown.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "docs/extraction.hpp"
#include "pdf/pdf_corpus.hpp"

// Declared so that run_tool can pass this process's own environment, including PATH, to each
// spawned peer unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kavri::bench::make_corpus_pdf;

// These three constants shape the corpus and are printed by main. Pages are counted from
// pages_per_file rather than from any tool's output, so each iteration counts 8 × 40 = 320 pages.
constexpr int files = 8;
constexpr int pages_per_file = 40;
constexpr int lines_per_page = 45;

struct Corpus {
    fs::path folder;
    std::vector<fs::path> paths;
    Corpus() {
        // The process id in the folder name keeps two benchmark processes from writing into the
        // same folder.
        folder = fs::temp_directory_path() / ("kavri-pdf-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i) {
            fs::path path = folder / ("doc" + std::to_string(i) + ".pdf");
            // The stream is a temporary, so the file is flushed and closed before the next file is
            // built. Seeds start at 1, so every file gets different words.
            std::ofstream(path, std::ios::binary) << make_corpus_pdf(pages_per_file, lines_per_page, i + 1);
            paths.push_back(path);
        }
    }
    ~Corpus() {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of a destructor, which
        // runs at static destruction after main returns.
        fs::remove_all(folder, ignored);
    }
};

Corpus& corpus() {
    // The corpus is built once, on the first call, and all three benchmarks share it. Each
    // benchmark calls corpus() before reading its start time, so building the files stays out of
    // every measurement.
    static Corpus c;
    return c;
}

// Each benchmark overwrites its rate on every call, so main prints the rate from the last call. A
// rate stays 0 when its run was skipped or failed, and main reads 0 as not available.
double ours_rate = 0;
double peer_rate = 0;
double mutool_rate = 0;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Looked up on PATH, so a run with PATH cleared shows the skip.
std::string find_tool(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    std::size_t start = 0;
    // The test is `<=` so the last entry, which has no colon after it, is still read. For PATH
    // "/a:/b" the loop reads "/a" (0..2), then "/b" (3..5), then stops at start 6. An unset PATH
    // gives no candidates and an empty result.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry, from "::" or a colon at either end, is skipped rather than taken as the
        // current folder.
        if (end > start) {
            fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
        start = end + 1;
    }
    return {};
}

bool run_tool(const std::string& tool, std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdout and stderr of the child go to /dev/null, so the text written with pdftotext's "-" is
    // produced but never shown.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The args vector is taken by value, so its buffers stay alive and writable for posix_spawn's
    // char* argv until the spawn returns.
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so `tool` must already be the full path returned by
    // find_tool.
    int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit with status 0 counts as success; death by a signal or any nonzero status
    // is a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_KavriPdfText(benchmark::State& state) {
    auto& c = corpus();
    std::int64_t pages = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& path : c.paths) {
            std::string bytes = read_file(path);
            // The 30-second deadline is taken afresh for each file. Reading the file stays inside
            // the measured time, as the peers also read their files themselves.
            auto text = kavri::document::extract_pdf_text(
                bytes, std::chrono::steady_clock::now() + std::chrono::seconds(30));
            if (!text) {
                state.SkipWithError(("extraction failed: " + text.error()).c_str());
                // Returning early leaves ours_rate at 0, so main reports both ratios as not
                // available.
                return;
            }
            benchmark::DoNotOptimize(text->data());
            pages += pages_per_file;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ours_rate = static_cast<double>(pages) / seconds;
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
// Real time is needed because the peers' work happens in child processes and is missing from this
// process's CPU time. Applying it here too keeps the three benchmarks comparable.
BENCHMARK(BM_KavriPdfText)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a peer tool once per file of the corpus, its arguments made by
// `arguments`, and records its pages per second in `rate`.
void run_peer(benchmark::State& state, const char* name, const char* package,
              std::vector<std::string> (*arguments)(const std::string& path), double& rate) {
    std::string tool = find_tool(name);
    if (tool.empty()) {
        state.SkipWithError(fmt::format("{} is not installed ({}); peer skipped", name, package).c_str());
        // Enters the state loop once the skip is recorded, so it ends without running an
        // iteration.
        for (auto _ : state) {
        }
        return;
    }
    auto& c = corpus();
    std::int64_t pages = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& path : c.paths) {
            // One failed file stops the whole run and leaves `rate` at 0, which hides that peer's
            // ratio.
            if (!run_tool(tool, arguments(path.string()))) {
                state.SkipWithError(fmt::format("{} failed", name).c_str());
                return;
            }
            pages += pages_per_file;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rate = static_cast<double>(pages) / seconds;
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

void BM_PdftotextPeer(benchmark::State& state) {
    run_peer(state, "pdftotext", "poppler-utils",
             [](const std::string& path) { return std::vector<std::string>{"-q", path, "-"}; }, peer_rate);
}
BENCHMARK(BM_PdftotextPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// MuPDF's own text device, all pages, output to /dev/null.
void BM_MutoolPeer(benchmark::State& state) {
    run_peer(state, "mutool", "mupdf-tools",
             [](const std::string& path) {
                 return std::vector<std::string>{"draw", "-q", "-F", "txt", "-o", "/dev/null", path};
             },
             mutool_rate);
}
BENCHMARK(BM_MutoolPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The summary goes out after Shutdown, so it follows the benchmark table.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("corpus: %d files x %d pages, %d lines a page\n", files, pages_per_file, lines_per_page);
    if (ours_rate > 0) std::printf("kavri (MuPDF): %.0f pages/s\n", ours_rate);
    if (peer_rate > 0) std::printf("pdftotext:     %.0f pages/s\n", peer_rate);
    if (mutool_rate > 0) std::printf("mutool draw:   %.0f pages/s\n", mutool_rate);
    // A ratio above 1 means our path is faster: at 3000 against 2000 pages/s it prints 1.50.
    if (ours_rate > 0 && peer_rate > 0) {
        std::printf("ratio kavri/pdftotext: %.2f\n", ours_rate / peer_rate);
    } else {
        std::printf("ratio kavri/pdftotext: not available (a run was skipped)\n");
    }
    if (ours_rate > 0 && mutool_rate > 0) {
        std::printf("ratio kavri/mutool: %.2f (goal: at least 1)\n", ours_rate / mutool_rate);
    } else {
        std::printf("ratio kavri/mutool: not available (a run was skipped)\n");
    }
    return 0;
}
