// Media requests read per second (goal: at least 20,000), over a mix of what
// people type: plain kinds, dates and bounds, conditions, places, sizes,
// people and content words, and requests that are no media request at all.
// Also the whole road from request to find line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "media/media_find.hpp"
#include "media/media_request.hpp"

namespace {

using namespace kavri::media;

const std::vector<std::string>& requests() {
    static const std::vector<std::string> all = {
        "photos",
        "avi files",
        "photos before march 2023",
        "photos after christmas 2022 and before march 2023",
        "videos i took last week longer than 2 minutes",
        "screenshots from yesterday in my downloads folder",
        "raw photos from my canon taken this summer",
        "4k vertical videos downloaded with chrome over 500 mb",
        "biggest videos from the last 3 hours",
        "photos of the beach from our 2019 and 2021 trips",
        "voice notes from the day before yesterday",
        "live photos my wife sent me older than 2 weeks",
        "find my tax documents from last year",
        "mp4 decoder source code",
        "IMG_2041.HEIC from june",
        "Fotos vom Strand, été 2023, ÉTÉ",
    };
    return all;
}

const std::int64_t now = 1710763200;  // 2024-03-18 12:00 UTC

void BM_ReadMediaRequests(benchmark::State& state) {
    const auto& input = requests();
    std::size_t queries = 0;
    for (auto _ : state) {
        for (const auto& r : input) {
            auto q = read_media_request(r, now);
            queries += q.has_value();
            benchmark::DoNotOptimize(q);
        }
    }
    if (queries == 0) state.SkipWithError("no request read as media");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReadMediaRequests);

void BM_RequestToFindLine(benchmark::State& state) {
    const auto& input = requests();
    const kavri::FixedClock clock{std::chrono::system_clock::time_point{std::chrono::seconds{now}}};
    const PlaceCheck no_folder = [](std::string_view) { return false; };
    for (auto _ : state) {
        for (const auto& r : input) {
            if (auto q = read_media_request(r, now)) {
                std::string line = build_find_command(*q, no_folder, clock);
                benchmark::DoNotOptimize(line);
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_RequestToFindLine);

}  // namespace

BENCHMARK_MAIN();
