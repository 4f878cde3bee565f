// Ranking per keystroke over 2,000 applications and their panes (goal:
// under 2 ms a keystroke, so suggestions never lag typing), and a cold scan
// of 2,000 bundles plus 500 desktop entries (goal: under 1 s).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/app_index.hpp"
#include "apps/app_ranking.hpp"
#include "support/app_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavri::apps;

const char* const words[] = {"Photo", "Studio", "Calc", "Note", "Code", "Mail", "Pixel", "Sound", "Chat", "Map",
                             "Task", "Word", "Sheet", "Slide", "Book", "Film", "Music", "Zoom", "Disk", "Text"};

std::string app_name(int i) {
    return std::string(words[i % 20]) + " " + words[(i / 20) % 20] + (i >= 400 ? " " + std::to_string(i) : "");
}

// A folder with 2,000 bundles (Info.plist each) and 500 desktop entries.
struct Fixture {
    fs::path root = fs::temp_directory_path() / ("kavri-apps-bench-" + std::to_string(::getpid()));
    Fixture() {
        for (int i = 0; i < 2000; ++i) {
            kavri::testing::make_bundle(root / "Applications", app_name(i) + ".app",
                                        {{"CFBundleIdentifier", "com.example.app" + std::to_string(i)},
                                         {"LSApplicationCategoryType", "public.app-category.productivity"}},
                                        i % 2 ? kavri::testing::PlistForm::Binary : kavri::testing::PlistForm::Xml);
        }
        for (int i = 0; i < 500; ++i) {
            kavri::testing::write_bytes(root / "share/applications" / ("org.example.E" + std::to_string(i) + ".desktop"),
                                        "[Desktop Entry]\nType=Application\nName=" + app_name(i + 7) +
                                            " Entry\nCategories=Utility;\n");
        }
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    ScanOptions options() const {
        ScanOptions o;
        o.system_root = root;
        o.desktop_folders = {root / "share/applications"};
        return o;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_RankPerKeystroke(benchmark::State& state) {
    const ScanResult scan = scan_applications(fixture().options());
    const std::string typed = "open photo studio";
    for (auto _ : state) {
        for (std::size_t n = 1; n <= typed.size(); ++n) {
            benchmark::DoNotOptimize(suggest_records(*scan.records, typed.substr(0, n)));
            benchmark::DoNotOptimize(search_records(*scan.records, typed.substr(0, n)));
        }
    }
    state.counters["records"] = static_cast<double>(scan.records->size());
    // Seconds per keystroke: a suggestion and a whole search each time.
    state.counters["per_keystroke"] = benchmark::Counter(
        static_cast<double>(typed.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RankPerKeystroke)->Unit(benchmark::kMillisecond);

void BM_ColdScan(benchmark::State& state) {
    const ScanOptions options = fixture().options();
    std::size_t records = 0;
    for (auto _ : state) {
        const ScanResult scan = scan_applications(options);
        records = scan.records->size();
        benchmark::DoNotOptimize(scan);
    }
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ColdScan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
