// File facts read per second over 4,000 mixed media files (JPEGs with EXIF,
// PNGs, WAVs and MP4s the benchmark makes itself); goal: at least 800 files
// a second, so the media filter's 5-second facts phase is never the limit.
// Timed twice: the reader alone, file by file, and the whole media listing
// filter with a condition every file must be read for. Beside them, when
// installed, exiftool and ffprobe on the same files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/media_facts.hpp"
#include "support/media_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavri;

constexpr int kFiles = 4000;

struct MediaFolder {
    fs::path root;
    std::vector<std::string> listing;  // "./name", as find prints it
    std::vector<std::string> videos;   // absolute paths of the MP4s

    MediaFolder() {
        char pattern[] = "/tmp/kavri-facts-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        // A few distinct files of each kind, copied to fill the folder: each
        // copy is still opened and parsed on its own.
        const std::vector<std::pair<std::string, std::string>> kinds = {
            {"jpg", fixtures::jpeg(640, 480, "Apple", "iPhone 15 Pro", "2023:07:14 18:30:05", 6)},
            {"jpg", fixtures::jpeg(320, 240, "Canon", "EOS R6", "2021:01:02 09:00:00")},
            {"png", fixtures::png(800, 600, "gnome-screenshot")},
            {"wav", fixtures::wav(3.0)},
            {"mp4", fixtures::mp4(4, 160, 120, "2023-05-01T10:00:00.000000Z", "Apple", "iPhone 14")},
        };
        for (int i = 0; i < kFiles; ++i) {
            const auto& [extension, bytes] = kinds[static_cast<std::size_t>(i) % kinds.size()];
            const std::string name = "file" + std::to_string(i) + "." + extension;
            std::ofstream(root / name, std::ios::binary) << bytes;
            listing.push_back("./" + name);
            if (extension == "mp4") videos.push_back((root / name).string());
        }
    }
    ~MediaFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const MediaFolder& folder() {
    static const MediaFolder made;
    return made;
}

void BM_FactsPerFile(benchmark::State& state) {
    const MediaFolder& f = folder();
    std::int64_t read = 0, known = 0;
    for (auto _ : state) {
        for (const std::string& listed : f.listing) {
            auto facts = media_facts::read_spotlight_facts((f.root / listed.substr(2)).string());
            known += facts.has_value();
            ++read;
        }
    }
    if (known != read) state.SkipWithError("some files gave no facts");
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FactsPerFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The filter as a search job runs it: every listed file is read for its width.
void BM_FilterListing(benchmark::State& state) {
    const MediaFolder& f = folder();
    media::MediaQuery query;
    query.conditions.push_back(media::MediaCondition::min_width(100));
    media_facts::FilterLimits limits;
    limits.max_checked = kFiles;
    limits.phase_time = std::chrono::minutes(10);
    std::int64_t checked = 0;
    for (auto _ : state) {
        auto out = media_facts::filter_media_listing(f.listing, f.root, query, "find . -type f", {}, system_clock(), limits);
        checked += static_cast<std::int64_t>(out.report.checked);
        benchmark::DoNotOptimize(out);
    }
    if (checked != kFiles * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("not every file was read");
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(checked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilterListing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

bool installed(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The peers on the same folder: one exiftool run over it, one ffprobe per video.
void BM_ExiftoolFolder(benchmark::State& state) {
    if (!installed("exiftool")) {
        state.SkipWithError("exiftool is not installed");
        return;
    }
    const MediaFolder& f = folder();
    const std::string command = "exiftool -q -q -fast -j '" + f.root.string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("exiftool failed");
    }
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(kFiles) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExiftoolFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FfprobeVideos(benchmark::State& state) {
    if (!installed("ffprobe")) {
        state.SkipWithError("ffprobe is not installed");
        return;
    }
    const MediaFolder& f = folder();
    std::int64_t probed = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < f.videos.size() && i < 200; ++i) {
            const std::string command =
                "ffprobe -v quiet -show_entries format=duration -of csv=p=0 '" + f.videos[i] + "' >/dev/null";
            if (std::system(command.c_str()) != 0) state.SkipWithError("ffprobe failed");
            ++probed;
        }
    }
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(probed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfprobeVideos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
