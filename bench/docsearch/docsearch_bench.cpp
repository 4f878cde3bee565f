// Document search over a generated corpus of 2,000 mixed documents (PDF,
// Word, workbook, presentation, CSV, Markdown, text), one word planted in
// every seventh document. Our search runs through the real client and the
// sandboxed worker (the built program):
// - cold: a fresh worker with an empty cache, worker start included;
// - warm: the same worker again, every text from its cache.
// Each run checks that exactly the planted documents were found, and reports
// files per second and the worker's peak resident memory (VmHWM). The peer
// is a single-pass shell pipeline over the same files, one file after
// another: pdftotext for PDF, unzip -p for Office packages, cat for the
// rest, each piped into rg -il. It is skipped when a tool is missing. The
// cold / peer ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/child_process.hpp"
#include "docs/document_client.hpp"
#include "document_fixtures.hpp"
#include "pdf_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavri;

constexpr int document_count = 2000;
constexpr int planted_every = 7;
constexpr int words_per_document = 1600;
constexpr const char* planted = "quillberry";
const fs::path program = KAVRI_BINARY_DIR "/kavri";
const std::string plan_line =
    R"(docsearch {"any":["quillberry"],"types":["txt","md","docx","pdf","xlsx","csv","pptx"],"limit":500})";

// Made-up words of two or three syllables, so the texts are not one word repeated.
std::vector<std::string> vocabulary() {
    const char* syllables[] = {"ba", "ker", "lo", "min", "tra", "vel", "dor", "sen", "pi", "qua",
                               "ret", "mon", "ska", "lu", "fen", "dri", "pol", "nat", "cor", "vis"};
    std::vector<std::string> words;
    for (const char* a : syllables)
        for (const char* b : syllables) {
            words.push_back(std::string(a) + b);
            words.push_back(std::string(a) + b + "ion");
        }
    return words;
}

struct Corpus {
    fs::path folder;
    std::uint64_t bytes = 0;
    int planted_documents = 0;

    Corpus() {
        folder = fs::temp_directory_path() / ("kavri-docsearch-bench-" + std::to_string(::getpid()));
        const auto words = vocabulary();
        std::uint32_t state = 12345;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return state >> 8;
        };
        const char* kinds[] = {"pdf", "pdf", "docx", "docx", "xlsx", "pptx", "pptx", "csv", "md", "txt"};
        for (int i = 0; i < document_count; ++i) {
            bool plant = i % planted_every == 0;
            planted_documents += plant ? 1 : 0;
            std::vector<std::string> lines;
            std::string line;
            int plant_at = plant ? static_cast<int>(next() % words_per_document) : -1;
            for (int w = 0; w < words_per_document; ++w) {
                if (!line.empty()) line += ' ';
                line += w == plant_at ? planted : words[next() % words.size()];
                if (line.size() > 70) lines.push_back(std::move(line)), line.clear();
            }
            if (!line.empty()) lines.push_back(line);

            std::string kind = kinds[i % 10];
            std::string bytes_out;
            if (kind == "pdf") {
                // Real pages: 50 lines each, 12 points apart, all on the page.
                testing::PdfLayout layout;
                for (std::size_t l = 0; l < lines.size(); l += 50) {
                    std::string page = "BT /F1 10 Tf 12 TL 40 760 Td";
                    for (std::size_t k = l; k < std::min(lines.size(), l + 50); ++k) page += " (" + lines[k] + ") ' ";
                    page += " ET";
                    layout.pages.push_back(page);
                }
                bytes_out = testing::make_pdf(layout);
            } else if (kind == "docx") {
                bytes_out = testing::make_docx(lines);
            } else if (kind == "xlsx") {
                std::vector<std::vector<std::string>> rows;
                for (const auto& l : lines) rows.push_back({l});
                bytes_out = testing::make_text_xlsx("Sheet", rows);
            } else if (kind == "pptx") {
                std::vector<std::string> slides;
                for (std::size_t l = 0; l < lines.size(); l += 8) {
                    std::string slide;
                    for (std::size_t k = l; k < std::min(lines.size(), l + 8); ++k) slide += lines[k] + " ";
                    slides.push_back(slide);
                }
                bytes_out = testing::make_pptx(slides);
            } else {
                for (const auto& l : lines) bytes_out += (kind == "csv" ? l + ",1\n" : l + "\n");
            }
            fs::path path = folder / ("folder" + std::to_string(i % 40)) / ("doc" + std::to_string(i) + "." + kind);
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << bytes_out;
            bytes += bytes_out.size();
        }
    }
    ~Corpus() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

std::uint64_t peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    return 0;
}

double cold_seconds = 0;
double peer_seconds = 0;

bool search(benchmark::State& state, std::optional<document_client::DocumentReaderSession>& session,
            document::SearchResult& out) {
    child::CancelCells cancel;
    document_client::ClientOptions options;
    options.worker_program = program;
    auto got = document_client::search_documents(session, corpus().folder, plan_line, {}, cancel, options);
    if (!got) {
        state.SkipWithError(("search failed: " + got.error()).c_str());
        return false;
    }
    if (got->paths.size() != static_cast<std::size_t>(corpus().planted_documents) || !got->complete) {
        state.SkipWithError(("found " + std::to_string(got->paths.size()) + " of " +
                             std::to_string(corpus().planted_documents) + " planted documents")
                                .c_str());
        return false;
    }
    out = std::move(*got);
    return true;
}

void BM_ColdSearch(benchmark::State& state) {
    if (!fs::exists(program)) return state.SkipWithError("the kavri program is not built");
    corpus();
    std::uint64_t peak = 0, inspected = 0;
    double total = 0;
    for (auto _ : state) {
        std::optional<document_client::DocumentReaderSession> session;
        document::SearchResult result;
        auto began = std::chrono::steady_clock::now();
        if (!search(state, session, result)) break;
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.PauseTiming();
        peak = std::max(peak, peak_kib(session->child.pid()));
        inspected = result.inspected;
        session.reset();
        state.ResumeTiming();
    }
    if (state.iterations() == 0) return;
    cold_seconds = total / static_cast<double>(state.iterations());
    state.counters["files"] = static_cast<double>(inspected);
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(inspected) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["worker_peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["corpus_MB"] = static_cast<double>(corpus().bytes) / 1e6;
}

void BM_WarmSearch(benchmark::State& state) {
    if (!fs::exists(program)) return state.SkipWithError("the kavri program is not built");
    std::optional<document_client::DocumentReaderSession> session;
    document::SearchResult result;
    if (!search(state, session, result)) return;  // fills the cache
    for (auto _ : state) {
        if (!search(state, session, result)) break;
        if (result.cache_hits != result.inspected) {
            state.SkipWithError("a warm search read files again");
            break;
        }
    }
    state.counters["files_per_s"] = benchmark::Counter(
        static_cast<double>(result.inspected) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["worker_peak_MiB"] = static_cast<double>(peak_kib(session->child.pid())) / 1024.0;
}

bool have(const char* tool) {
    return fs::exists(fs::path("/usr/bin") / tool) || fs::exists(fs::path("/bin") / tool);
}

void BM_PeerPipeline(benchmark::State& state) {
    if (!have("pdftotext") || !have("unzip") || !have("rg")) {
        return state.SkipWithError("pdftotext, unzip or rg is not installed");
    }
    const std::string script = std::string(R"(find "$1" -type f | sort | while IFS= read -r f; do
  case "$f" in
    *.pdf) pdftotext -q "$f" - ;;
    *.docx|*.xlsx|*.pptx) unzip -p "$f" ;;
    *) cat "$f" ;;
  esac | rg -il --no-messages )") + planted + R"( >/dev/null && printf '%s\n' "$f"
done)";
    for (auto _ : state) {
        child::SpawnOptions o;
        o.argv = {"/bin/bash", "-c", script, "peer", corpus().folder.string()};
        o.out = child::Stdio::Pipe;
        o.err = child::Stdio::Null;
        auto began = std::chrono::steady_clock::now();
        auto proc = child::ChildProcess::spawn(o);
        if (!proc) return state.SkipWithError("the peer pipeline did not start");
        std::string out = child::read_all(proc->stdout_fd().get(), 16 << 20);
        proc->wait();
        peer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::size_t found = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
        if (found != static_cast<std::size_t>(corpus().planted_documents)) {
            state.SkipWithError(("the peer found " + std::to_string(found) + " documents").c_str());
            break;
        }
    }
    state.counters["files_per_s"] = benchmark::Counter(document_count, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ColdSearch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmSearch)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerPipeline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cold_seconds > 0 && peer_seconds > 0) {
        std::printf("peer pipeline / cold search: %.1fx (%.2f s / %.3f s) over %d documents, %.1f MB\n",
                    peer_seconds / cold_seconds, peer_seconds, cold_seconds, document_count,
                    static_cast<double>(corpus().bytes) / 1e6);
    }
    return 0;
}
