#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <jpeglib.h>

#include "media/preview_decoder.hpp"
#include "media/previews.hpp"
#include "support/media_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kavri;

namespace {

// A 4000 x 3000 photo-like JPEG, written once.
const fs::path& photo() {
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / ("kavri-preview-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path p = dir / "IMG_0001.jpg";
        const std::string bytes = fixtures::photo_jpeg(4000, 3000);
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

void Thumbnail12MP(benchmark::State& state) {
    const int fd = ::open(photo().c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        auto picture = preview_decoder::thumbnail_from_descriptor(fd, false);
        if (!picture || picture->width != 512) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(picture);
    }
    ::close(fd);
    state.counters["thumbnails/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The confined decoder alone: the descriptor out, the picture back.
void DecoderRoundTrip12MP(benchmark::State& state) {
    auto source = preview_decoder::confined_source(fs::path(KAVRI_BINARY_DIR) / "kavri");
    const int fd = ::open(photo().c_str(), O_RDONLY | O_CLOEXEC);
    if (!source->thumbnail(fd, false)) state.SkipWithError("no decoder");  // starts it
    for (auto _ : state) {
        auto picture = source->thumbnail(fd, false);
        if (!picture || picture->width != 512) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(picture);
    }
    ::close(fd);
}

struct JpegFail {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The yardstick: the whole picture decoded at full size, then averaged down
// to 512 pixels on the longer side, with the same libjpeg-turbo.
void FullDecodeAndResize12MP(benchmark::State& state) {
    std::ifstream in(photo(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        JpegFail err{};
        cinfo.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFail*>(c->err)->jump, 1); };
        if (setjmp(err.jump)) {
            jpeg_destroy_decompress(&cinfo);
            state.SkipWithError("decode failed");
            break;
        }
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        const std::size_t w = cinfo.output_width, h = cinfo.output_height;
        std::vector<unsigned char> full(w * h * 4);
        while (cinfo.output_scanline < h) {
            JSAMPROW row = &full[cinfo.output_scanline * w * 4];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        const std::size_t tw = 512, th = h * 512 / w;
        std::vector<std::uint32_t> sums(tw * th * 4);
        std::vector<std::uint32_t> counts(tw * th);
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t ty = y * th / h;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t t = ty * tw + x * tw / w;
                for (int c = 0; c < 4; ++c) sums[t * 4 + c] += full[(y * w + x) * 4 + c];
                ++counts[t];
            }
        }
        std::vector<unsigned char> small(tw * th * 4);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            for (int c = 0; c < 4; ++c) small[i * 4 + c] = static_cast<unsigned char>(sums[i * 4 + c] / std::max(1u, counts[i]));
        }
        benchmark::DoNotOptimize(small);
    }
    state.counters["thumbnails/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Calls cached_preview once a frame (every 200 us here) until the picture
// of the photo is answered; true when it came with a texture.
bool wait_for_picture(previews::PreviewState& preview) {
    previews::TextureHooks hooks;
    std::uintptr_t uploaded = 0;
    hooks.upload = [&](const previews::Picture&) { return ++uploaded; };
    const fs::path root = photo().parent_path();
    for (;;) {
        const previews::PreviewEntry* e = previews::cached_preview(preview, hooks, root, photo(), true);
        if (e && e->answered) return e->texture != 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // the next frame
    }
}

previews::PreviewState started_worker(bool prepare = false) {
    return previews::start_preview_worker(preview_decoder::confined_source(fs::path(KAVRI_BINARY_DIR) / "kavri"),
                                          prepare);
}

// A tile's selection to its texture: the first cached_preview call to the
// frame that finds the picture answered, through the worker and the
// confined decoder (already started, as it is after the first file).
void SelectionToPicture12MP(benchmark::State& state) {
    previews::PreviewState preview = started_worker();
    wait_for_picture(preview);  // starts the decoder
    for (auto _ : state) {
        previews::clear(preview);
        if (!wait_for_picture(preview)) state.SkipWithError("no picture");
    }
}

// The first selection after the window opened. Argument 0: the worker
// starts its decoder at that selection; 1: it started it with the window
// (as the window does), and the selection comes a second later.
void FirstSelectionToPicture12MP(benchmark::State& state) {
    const bool prepare = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<previews::PreviewState> preview(started_worker(prepare));
        if (prepare) std::this_thread::sleep_for(std::chrono::seconds(1));
        state.ResumeTiming();
        if (!wait_for_picture(*preview)) state.SkipWithError("no picture");
        state.PauseTiming();
        preview.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(Thumbnail12MP)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(DecoderRoundTrip12MP)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(FullDecodeAndResize12MP)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(SelectionToPicture12MP)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(FirstSelectionToPicture12MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK_MAIN();
