// Document search over generated corpora of mixed documents (PDF, Word,
// workbook, presentation, CSV, Markdown, text) with planted words of known
// truth (docsearch_corpus.hpp). Our search runs through the real client
// and the sandboxed worker (the built program):
// - cold: a fresh worker with an empty cache, worker start included
//   (20,000 documents);
// - warm: the same worker again, every text from its cache, for a rare
//   word at 2,000, 20,000 and 60,000 documents (the slope per 1,000
//   documents is printed), and at 20,000 for a common word, a three-group
//   best-fit plan and a plan restricted to one type.
// Every run checks its results against the planted truth (recall 100 %),
// and the worker's peak resident memory (VmHWM) is compared with the
// cache's own cap plus 64 MiB. The peer is a single-pass shell pipeline
// over the 2,000-document corpus, one file after another: pdftotext for
// PDF, unzip -p for Office packages, cat for the rest, each piped into
// rg -il; it is skipped when a tool is missing.
//
//   build/bench/docsearch/docsearch_bench
//   build/bench/docsearch/docsearch_bench --make-corpus=/tmp/c --documents=20000   # corpus only
//   build/bench/docsearch/docsearch_bench --program=/tmp/kavri-before               # another build
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/child_process.hpp"
#include "docs/document_client.hpp"
#include "docs/extraction_pool.hpp"
#include "docsearch/docsearch_corpus.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavri;

// The built program; --program=PATH runs another build (an earlier one, to compare).
fs::path program = KAVRI_BINARY_DIR "/kavri";
constexpr const char* all_types = R"("types":["txt","md","docx","pdf","xlsx","csv","pptx"])";
constexpr int words_per_document = 400;

std::string rare_plan() { return std::string(R"(docsearch {"any":[")") + bench::rare_word + R"("],)" + all_types + R"(,"limit":500})"; }
std::string common_plan() {
    return std::string(R"(docsearch {"any":[")") + bench::common_word + R"("],)" + all_types + R"(,"limit":500})";
}
std::string concept_plan() {
    return std::string(R"(best-fit docsearch {"v":2,"concepts":[[")") + bench::concept_words[0] + R"("],[")" +
           bench::concept_words[1] + R"("],[")" + bench::concept_words[2] + R"("]],)" + all_types + R"(,"limit":500})";
}
std::string one_type_plan() {
    return std::string(R"(docsearch {"any":[")") + bench::rare_word + R"("],"types":["docx"],"limit":500})";
}

struct OwnedCorpus {
    bench::Corpus corpus;
    ~OwnedCorpus() {
        std::error_code ignored;
        fs::remove_all(corpus.folder, ignored);
    }
};

bench::Corpus& corpus(int documents) {
    static std::map<int, std::unique_ptr<OwnedCorpus>> made;
    auto& slot = made[documents];
    if (!slot) {
        fs::path folder = fs::temp_directory_path() /
                          ("kavri-docsearch-bench-" + std::to_string(::getpid()) + "-" + std::to_string(documents));
        slot = std::make_unique<OwnedCorpus>();
        slot->corpus = bench::make_corpus(folder, {.documents = documents, .words_per_document = words_per_document});
    }
    return slot->corpus;
}

std::uint64_t peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    return 0;
}

// What a plan must find in a corpus; empty when the result is right.
using Check = std::string (*)(const bench::Corpus&, const document::SearchResult&);

std::string exact(const std::set<std::string>& truth, const document::SearchResult& got) {
    if (got.matched != truth.size()) {
        return "matched " + std::to_string(got.matched) + " of " + std::to_string(truth.size()) + " planted documents";
    }
    for (const auto& path : got.paths) {
        if (!truth.contains(path)) return "found an unplanted document: " + path;
    }
    if (got.paths.size() != std::min<std::size_t>(truth.size(), 500)) return "the result list is short";
    return {};
}

std::string check_rare(const bench::Corpus& c, const document::SearchResult& got) {
    return exact(c.truth.at(bench::rare_word), got);
}
std::string check_common(const bench::Corpus& c, const document::SearchResult& got) {
    return exact(c.truth.at(bench::common_word), got);
}
std::string check_one_type(const bench::Corpus& c, const document::SearchResult& got) {
    std::set<std::string> truth;
    for (const auto& path : c.truth.at(bench::rare_word)) {
        if (c.formats.at(path) == "docx") truth.insert(path);
    }
    return exact(truth, got);
}
// Every document holding all three concepts is counted as holding them all,
// and the list opens with them.
std::string check_concepts(const bench::Corpus& c, const document::SearchResult& got) {
    if (!got.hold_all || *got.hold_all != c.all_concepts.size()) {
        return "hold_all " + std::to_string(got.hold_all.value_or(0)) + " of " + std::to_string(c.all_concepts.size());
    }
    std::size_t first = std::min(c.all_concepts.size(), got.paths.size());
    for (std::size_t i = 0; i < first; ++i) {
        if (!c.all_concepts.contains(got.paths[i])) return "a partial match ranks first: " + got.paths[i];
    }
    return {};
}

std::optional<document::SearchResult> search(benchmark::State& state,
                                             std::optional<document_client::DocumentReaderSession>& session,
                                             const bench::Corpus& c, const std::string& line) {
    child::CancelCells cancel;
    document_client::ClientOptions options;
    options.worker_program = program;
    auto got = document_client::search_documents(session, c.folder, line, {}, cancel, options);
    if (!got) {
        state.SkipWithError(("search failed: " + got.error()).c_str());
        return std::nullopt;
    }
    return std::move(*got);
}

// Searches until one search reads nothing (a corpus bigger than one
// search's 30 seconds is filled over several).
bool fill_cache(benchmark::State& state, std::optional<document_client::DocumentReaderSession>& session,
                const bench::Corpus& c, const std::string& line) {
    for (int round = 0; round < 8; ++round) {
        auto got = search(state, session, c, line);
        if (!got) return false;
        if (got->cache_hits == got->inspected) return true;
    }
    state.SkipWithError("the cache never held every text");
    return false;
}

std::map<std::string, double> warm_ms;  // by label
std::map<std::string, double> peak_mib;
double cold_seconds = 0;
double peer_seconds = 0;

void run_warm(benchmark::State& state, int documents, const std::string& line, Check check, const std::string& label) {
    if (!fs::exists(program)) return state.SkipWithError("the kavri program is not built");
    const bench::Corpus& c = corpus(documents);
    std::optional<document_client::DocumentReaderSession> session;
    if (!fill_cache(state, session, c, line)) return;
    std::optional<document::SearchResult> got;
    double total = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        got = search(state, session, c, line);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        if (!got) return;
        if (got->cache_hits != got->inspected) return state.SkipWithError("a warm search read files again");
        if (std::string wrong = check(c, *got); !wrong.empty()) return state.SkipWithError(wrong.c_str());
    }
    warm_ms[label] = total / static_cast<double>(state.iterations());
    double peak = static_cast<double>(peak_kib(session->child.pid())) / 1024.0;
    peak_mib[label] = peak;
    state.counters["files"] = static_cast<double>(got->inspected);
    state.counters["matched"] = static_cast<double>(got->matched);
    state.counters["worker_peak_MiB"] = peak;
    state.counters["search_ms"] = static_cast<double>(got->search_ms);
}

void BM_WarmRare(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    run_warm(state, n, rare_plan(), check_rare, "rare " + std::to_string(n));
}
void BM_WarmCommon(benchmark::State& state) { run_warm(state, 20000, common_plan(), check_common, "common"); }
void BM_WarmBestFit(benchmark::State& state) { run_warm(state, 20000, concept_plan(), check_concepts, "best-fit"); }
void BM_WarmOneType(benchmark::State& state) { run_warm(state, 20000, one_type_plan(), check_one_type, "one type"); }

void BM_ColdSearch(benchmark::State& state) {
    if (!fs::exists(program)) return state.SkipWithError("the kavri program is not built");
    const bench::Corpus& c = corpus(static_cast<int>(state.range(0)));
    std::uint64_t peak = 0, inspected = 0;
    double total = 0;
    for (auto _ : state) {
        std::optional<document_client::DocumentReaderSession> session;
        auto began = std::chrono::steady_clock::now();
        auto got = search(state, session, c, rare_plan());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!got) return;
        if (!got->complete) return state.SkipWithError("the cold search did not complete");
        if (std::string wrong = check_rare(c, *got); !wrong.empty()) return state.SkipWithError(wrong.c_str());
        state.PauseTiming();
        peak = std::max(peak, peak_kib(session->child.pid()));
        inspected = got->inspected;
        session.reset();
        state.ResumeTiming();
    }
    cold_seconds = total / static_cast<double>(state.iterations());
    peak_mib["cold"] = static_cast<double>(peak) / 1024.0;
    state.counters["files"] = static_cast<double>(inspected);
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(inspected) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["worker_peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
}

bool have(const char* tool) {
    return fs::exists(fs::path("/usr/bin") / tool) || fs::exists(fs::path("/bin") / tool);
}

void BM_PeerPipeline(benchmark::State& state) {
    if (!have("pdftotext") || !have("unzip") || !have("rg")) {
        return state.SkipWithError("pdftotext, unzip or rg is not installed");
    }
    const bench::Corpus& c = corpus(2000);
    const std::string script = std::string(R"(find "$1" -type f -path '*/folder*' | sort | while IFS= read -r f; do
  case "$f" in
    *.pdf) pdftotext -q "$f" - ;;
    *.docx|*.xlsx|*.pptx) unzip -p "$f" ;;
    *) cat "$f" ;;
  esac | rg -il --no-messages )") + bench::rare_word + R"( >/dev/null && printf '%s\n' "$f"
done)";
    for (auto _ : state) {
        child::SpawnOptions o;
        o.argv = {"/bin/bash", "-c", script, "peer", c.folder.string()};
        o.out = child::Stdio::Pipe;
        o.err = child::Stdio::Null;
        auto began = std::chrono::steady_clock::now();
        auto proc = child::ChildProcess::spawn(o);
        if (!proc) return state.SkipWithError("the peer pipeline did not start");
        std::string out = child::read_all(proc->stdout_fd().get(), 16 << 20);
        proc->wait();
        peer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::size_t found = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
        if (found != c.truth.at(bench::rare_word).size()) {
            state.SkipWithError(("the peer found " + std::to_string(found) + " documents").c_str());
            break;
        }
    }
    state.counters["files_per_s"] = benchmark::Counter(c.documents, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WarmRare)->Arg(2000)->Arg(20000)->Arg(60000)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmCommon)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmBestFit)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmOneType)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdSearch)->Arg(20000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerPipeline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --make-corpus=DIR [--documents=N]: writes a corpus and exits, for
// comparing search outputs before and after a change.
std::optional<int> make_corpus_only(int argc, char** argv) {
    std::optional<fs::path> folder;
    int documents = 2000;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--make-corpus=")) folder = fs::path(std::string(arg.substr(14)));
        if (arg.starts_with("--documents=")) documents = std::atoi(std::string(arg.substr(12)).c_str());
    }
    if (!folder) return std::nullopt;
    auto c = bench::make_corpus(*folder, {.documents = documents, .words_per_document = words_per_document});
    std::printf("%d documents, %.1f MB in %s\n", c.documents, static_cast<double>(c.bytes) / 1e6, folder->c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto made = make_corpus_only(argc, argv)) return *made;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--program=")) {
            program = argv[i] + 10;
            std::rotate(argv + i, argv + i + 1, argv + argc);
            --argc;
            break;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\ndocuments of %d words; goals: warm <= 100 ms at 20,000, <= 2 ms per 1,000 documents\n",
                words_per_document);
    for (const auto& [label, ms] : warm_ms) std::printf("warm %-12s %8.1f ms\n", label.c_str(), ms);
    if (warm_ms.contains("rare 2000") && warm_ms.contains("rare 60000")) {
        double slope = (warm_ms["rare 60000"] - warm_ms["rare 2000"]) / 58.0;
        std::printf("warm slope 2,000 -> 60,000: %.2f ms per 1,000 documents\n", slope);
    }
    if (cold_seconds > 0) std::printf("cold 20000: %.2f s\n", cold_seconds);
    double cap = static_cast<double>(document::cache_byte_budget) / (1024.0 * 1024.0) + 64.0;
    for (const auto& [label, mib] : peak_mib) {
        std::printf("worker peak (%s): %.0f MiB (goal <= %.0f MiB)\n", label.c_str(), mib, cap);
    }
    if (peer_seconds > 0) std::printf("peer pipeline over 2,000 documents: %.2f s\n", peer_seconds);
    return 0;
}
