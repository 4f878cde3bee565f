/*
 * Makes small preview pictures for C callers. Image bytes are decoded by the format their first
 * bytes show, and audio or video files read through a descriptor yield a poster frame. Each
 * decoder hands rows to a Shrinker, or scales itself, so the result fits 512 on its longer side.
 * EXIF, TIFF or stream rotation then turns the picture upright, and copy_out writes premultiplied
 * RGBA into the caller's buffer. Process-wide atomic budgets, changed through set_preview_budget,
 * bound source pixels, file bytes, bytes read for a poster and a deadline that each call takes
 * once when it starts. The C entry points return 1 only from copy_out and 0 on any failure.
 */
#include "platform/preview_bridge.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace kavri::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest side of any picture handed out; fit, the JPEG scale choice and copy_out all rely on
// it.
constexpr int kSide = 512;

// Largest width times height a source may have before decoding is refused, checked in
// too_many_pixels.
std::atomic<std::uint64_t> g_pixels{200'000'000};
// Largest image file read_whole will load into memory (256 MiB).
std::atomic<std::uint64_t> g_image_bytes{256u << 20};
// Total bytes poster_read may deliver for one poster, re-reads of the same bytes counted again
// (512 MiB).
std::atomic<std::uint64_t> g_poster_total{512u << 20};
// Bytes of distinct 64 KiB blocks the poster reader may touch (160 MiB), which bounds jumping
// about a large file.
std::atomic<std::uint64_t> g_poster_distinct{160u << 20};
// Milliseconds one decode may take from the moment deadline_from_now is called. These are atomics
// so set_preview_budget can run while other threads decode.
std::atomic<std::uint32_t> g_deadline_ms{5000};

// Each call takes its deadline once, so header parsing, row decoding and frame reading all share
// one time limit.
SteadyClock::time_point deadline_from_now() {
    return SteadyClock::now() + std::chrono::milliseconds(g_deadline_ms.load());
}

// The size a source of w x h is drawn at: the longer side 512 at most, proportions kept.
void fit(std::uint64_t w, std::uint64_t h, int* tw, int* th) {
    // A source already within 512 on both sides keeps its size: pictures are never scaled up.
    if (w <= kSide && h <= kSide) {
        *tw = static_cast<int>(w);
        *th = static_cast<int>(h);
        return;
    }
    // Both sides scale by the same factor, rounded. 4000 x 3000 gives a factor of 0.128 and so 512
    // x 384. The clamp keeps a very thin source at least 1 pixel: 10000 x 10 gives 512 x 1.
    const double scale = static_cast<double>(kSide) / static_cast<double>(std::max(w, h));
    *tw = std::clamp(static_cast<int>(static_cast<double>(w) * scale + 0.5), 1, kSide);
    *th = std::clamp(static_cast<int>(static_cast<double>(h) * scale + 0.5), 1, kSide);
}

// Straight RGBA, top to bottom, at most 512 x 512.
struct Picture {
    int width = 0;
    int height = 0;
    // Holds width times height times 4 bytes, colours not yet multiplied by alpha.
    std::vector<std::uint8_t> rgba;
};

// Takes source rows one at a time and averages them down to the target
// size, so a large source never needs a full-size buffer.
class Shrinker {
public:
    // Each target pixel sums every source pixel that falls in it. With a source width of 1000 and
    // a target width of 512, source columns 0 and 1 both land in target column 0 and column 2
    // lands in column 1.
    Shrinker(std::uint32_t source_w, std::uint32_t source_h)
        : sw_(source_w), sh_(source_h) {
        fit(source_w, source_h, &tw_, &th_);
        // Four running sums (red, green and blue weighted by alpha, then alpha) per target pixel,
        // and a count of source pixels added.
        sums_.assign(static_cast<std::size_t>(tw_) * th_ * 4, 0);
        counts_.assign(static_cast<std::size_t>(tw_) * th_, 0);
        column_.resize(sw_);
        for (std::uint32_t x = 0; x < sw_; ++x) {
            // The product is taken in 64 bits so that x times the target width cannot overflow for
            // very wide sources.
            column_[x] = static_cast<int>(static_cast<std::uint64_t>(x) * tw_ / sw_);
        }
    }
    // One row of straight RGBA, `sw` pixels, rows in order from the top.
    void add_row(std::uint32_t y, const std::uint8_t* row) {
        // Rows map to target rows the same way columns do; y must be below the source height given
        // to the constructor.
        const std::size_t ty = static_cast<std::size_t>(static_cast<std::uint64_t>(y) * th_ / sh_);
        std::uint32_t* sums = sums_.data() + ty * tw_ * 4;
        std::uint32_t* counts = counts_.data() + ty * tw_;
        for (std::uint32_t x = 0; x < sw_; ++x) {
            const int tx = column_[x];
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            // Colours weighted by alpha so transparent pixels do not darken edges.
            const std::uint32_t a = p[3];
            sums[tx * 4 + 0] += p[0] * a;
            sums[tx * 4 + 1] += p[1] * a;
            sums[tx * 4 + 2] += p[2] * a;
            sums[tx * 4 + 3] += a;
            counts[tx] += 1;
        }
    }
    // Colour is the alpha-weighted mean and alpha is the plain mean. An opaque red pixel
    // (255,0,0,255) averaged with a transparent one gives alpha_sum 255, so red is (65025+127)/255
    // = 255 and alpha is (255+1)/2 = 128: red stays full and only the coverage halves.
    Picture finish() const {
        Picture out{tw_, th_, std::vector<std::uint8_t>(static_cast<std::size_t>(tw_) * th_ * 4)};
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            const std::uint32_t n = counts_[i];
            const std::uint32_t alpha_sum = sums_[i * 4 + 3];
            // A target pixel with no source pixels, or only fully transparent ones, keeps the
            // zeroes the vector started with.
            if (n == 0 || alpha_sum == 0) continue;
            for (int c = 0; c < 3; ++c) {
                out.rgba[i * 4 + c] = static_cast<std::uint8_t>((sums_[i * 4 + c] + alpha_sum / 2) / alpha_sum);
            }
            out.rgba[i * 4 + 3] = static_cast<std::uint8_t>((alpha_sum + n / 2) / n);
        }
        return out;
    }

private:
    std::uint32_t sw_, sh_;
    // Overwritten by fit in the constructor; the target is always at least 1 x 1.
    int tw_ = 1, th_ = 1;
    std::vector<std::uint32_t> sums_;
    std::vector<std::uint32_t> counts_;
    std::vector<int> column_;
};

// A zero side counts as too many so every decoder also refuses empty images; the product is taken
// in 64 bits.
bool too_many_pixels(std::uint64_t w, std::uint64_t h) {
    return w == 0 || h == 0 || w * h > g_pixels.load();
}

// EXIF orientation 1..8 applied to a small picture.
Picture oriented(Picture in, int orientation) {
    // Orientation 1 and any value outside 2..8 leave the picture as it is.
    if (orientation <= 1 || orientation > 8) return in;
    // Orientations 5 to 8 transpose the picture, so width and height swap.
    const bool swap = orientation >= 5;
    Picture out{swap ? in.height : in.width, swap ? in.width : in.height, {}};
    out.rgba.resize(in.rgba.size());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = 0, sy = 0;
            switch (orientation) {
                case 2: sx = in.width - 1 - x; sy = y; break;
                case 3: sx = in.width - 1 - x; sy = in.height - 1 - y; break;
                case 4: sx = x; sy = in.height - 1 - y; break;
                case 5: sx = y; sy = x; break;
                // Each output pixel reads its source pixel. For orientation 6 with a 3 x 2 input
                // the output is 2 x 3, and output (0,0) reads input (0,1), the bottom-left corner,
                // which turns the picture a quarter clockwise.
                case 6: sx = y; sy = in.height - 1 - x; break;
                case 7: sx = in.width - 1 - y; sy = in.height - 1 - x; break;
                case 8: sx = in.width - 1 - y; sy = x; break;
                default: break;
            }
            std::memcpy(&out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4],
                        &in.rgba[(static_cast<std::size_t>(sy) * in.width + sx) * 4], 4);
        }
    }
    return out;
}

int exif_orientation(const std::uint8_t* data, std::size_t size) {
    // libexif parses at most 1 MiB of the marker.
    ExifData* ed = exif_data_new_from_data(data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20)));
    // 1 when libexif finds nothing, or when the tag is missing or not a SHORT. The value read is
    // not range-checked here; oriented ignores values outside 2..8.
    if (!ed) return 1;
    int value = 1;
    if (ExifEntry* e = exif_data_get_entry(ed, EXIF_TAG_ORIENTATION); e && e->format == EXIF_FORMAT_SHORT && e->components >= 1) {
        value = exif_get_short(e->data, exif_data_get_byte_order(ed));
    }
    exif_data_unref(ed);
    return value;
}

bool starts_with(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t n, std::size_t at = 0) {
    // False whenever the buffer is shorter than the offset plus the signature length, so short
    // inputs never read past their end.
    return size >= at + n && std::memcmp(data + at, magic, n) == 0;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegError {
    // The first member: jpeg_fail and jpeg_note cast the library's error pointer back to the whole
    // struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    // Set by jpeg_note when the data ran out before the image did.
    bool truncated = false;
    SteadyClock::time_point deadline;
};

// Replaces the library's default of ending the process on a fatal error; it jumps back to the
// setjmp in decode_jpeg instead.
void jpeg_fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Negative levels are warnings; every other message is dropped here, so the library prints
// nothing.
void jpeg_note(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    // A file that ends early would be drawn half grey: refuse it instead.
    if (level < 0 && err->mgr.msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

std::optional<Picture> decode_jpeg(const std::uint8_t* data, std::size_t size, SteadyClock::time_point deadline) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    err.deadline = deadline;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_note;
    std::vector<std::uint8_t> row;
    std::optional<Shrinker> shrink;
    std::optional<Picture> result;
    int orientation = 1;
    // Every fatal library error lands here through jpeg_fail: the decompressor is destroyed and no
    // picture is returned.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    // APP1 markers of up to 0xFFFF bytes are kept, so the EXIF orientation can be read once the
    // header is in.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    // The size check uses the header alone, before any pixel is decoded.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || too_many_pixels(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        // Only APP1 markers that start with the Exif prefix count; when there are several, the
        // last one wins.
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            orientation = exif_orientation(m->data, m->data_length);
        }
    }
    // The decoder scales by n/8 while it decodes: pick the smallest scale
    // that still leaves at least 512 pixels on the longer side.
    const std::uint32_t longer = std::max(cinfo.image_width, cinfo.image_height);
    unsigned num = 8;
    while (num > 1 && static_cast<std::uint64_t>(longer) * (num - 1) / 8 >= kSide) --num;
    cinfo.scale_num = num;
    cinfo.scale_denom = 8;
    // Four bytes per pixel, which is the row layout the Shrinker expects.
    cinfo.out_color_space = JCS_EXT_RGBA;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    shrink.emplace(cinfo.output_width, cinfo.output_height);
    row.resize(static_cast<std::size_t>(cinfo.output_width) * 4);
    // Rows are decoded one at a time into a single reused buffer, so memory stays at one output
    // row plus the target sums.
    while (cinfo.output_scanline < cinfo.output_height) {
        // Truncation and the deadline are checked before every row, so a truncated or slow file
        // stops early.
        if (err.truncated || SteadyClock::now() >= deadline) {
            jpeg_destroy_decompress(&cinfo);
            return std::nullopt;
        }
        JSAMPROW rows[1] = {row.data()};
        const std::uint32_t y = cinfo.output_scanline;
        // With an in-memory source, 0 rows means the data has run out; the check on completeness
        // below then refuses the picture.
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        shrink->add_row(y, row.data());
    }
    // jpeg_finish_decompress runs only after every row has been read, because libjpeg treats an
    // early finish as an error.
    const bool complete = cinfo.output_scanline == cinfo.output_height && !err.truncated;
    if (complete) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (!complete || err.truncated) return std::nullopt;
    // The orientation is applied after shrinking, so turning the picture touches at most 512 x 512
    // pixels.
    return oriented(shrink->finish(), orientation);
}

// ---- PNG -------------------------------------------------------------------

struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// Feeds libpng from memory. A read past the end raises png_error, which jumps back to decode_png's
// setjmp. pos never exceeds size, so the subtraction cannot wrap.
void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// Warnings are ignored.
void png_quiet(png_structp, png_const_charp) {}
// Errors jump to png_jmpbuf; libpng requires that this handler never returns.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

std::optional<Picture> decode_png(const std::uint8_t* data, std::size_t size, SteadyClock::time_point deadline) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    PngSource src{data, size, 0};
    // Held outside the jump so it is freed on every path.
    auto shrink = std::make_unique<std::optional<Shrinker>>();
    auto row = std::make_unique<std::vector<std::uint8_t>>();
    // Every png_error lands here, including those from png_read_bytes, the user limits and the
    // deadline check.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &src, png_read_bytes);
    // Sides above 16,777,216 are refused while the header is read, and no single chunk may
    // allocate more than 8 MiB.
    png_set_user_limits(png, 1u << 24, 1u << 24);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // An interlaced picture needs all of it in memory at once: only small ones.
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // An interlaced picture is limited to 16 million pixels, so its whole-image buffer stays under
    // 64 MB.
    if (too_many_pixels(w, h) || (interlaced && static_cast<std::uint64_t>(w) * h > 16'000'000)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    // These four transforms turn every colour type and bit depth into 8-bit RGBA: palettes and low
    // bit depths are expanded, 16-bit samples are cut to 8, grey becomes RGB, and an opaque alpha
    // is added where there is none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // More than one pass means the image is interlaced and libpng will combine the passes itself.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    shrink->emplace(w, h);
    if (passes > 1) {
        // Only the interlaced case, already held to 16 million pixels above, allocates the full
        // image.
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(w) * h * 4);
        std::vector<png_bytep> rows(h);
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = whole.data() + static_cast<std::size_t>(y) * w * 4;
        png_read_image(png, rows.data());
        for (png_uint_32 y = 0; y < h; ++y) (*shrink)->add_row(y, rows[y]);
    } else {
        row->resize(static_cast<std::size_t>(w) * 4);
        for (png_uint_32 y = 0; y < h; ++y) {
            // The deadline is raised as a png_error, so the same jump frees everything.
            if (SteadyClock::now() >= deadline) png_error(png, "deadline");
            png_read_row(png, row->data(), nullptr);
            (*shrink)->add_row(y, row->data());
        }
    }
    // Reads the chunks after the image data, so a file damaged after its pixels still fails
    // through the jump.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return (*shrink)->finish();
}

// ---- TIFF ------------------------------------------------------------------

struct TiffSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// Copies what remains and returns fewer bytes near the end. A seek may leave pos past size, which
// is why the remainder is computed with a guard and comes out as 0.
tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    const std::size_t left = s->pos < s->size ? s->size - s->pos : 0;
    const std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(n));
    std::memcpy(buf, s->data + s->pos, take);
    s->pos += take;
    return static_cast<tsize_t>(take);
}
// Writing is refused: the image is opened read-only.
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return -1; }
// Any position is accepted; tiff_read returns 0 bytes beyond the end.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
    s->pos = static_cast<std::size_t>(base + off);
    return s->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
// Returning 0 makes libtiff read through tiff_read instead of mapping.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}
// Used for both libtiff errors and warnings, so nothing is printed.
void tiff_quiet(const char*, const char*, va_list) {}

std::optional<Picture> decode_tiff(const std::uint8_t* data, std::size_t size, SteadyClock::time_point deadline) {
    // The handlers are global to libtiff, so they are set once per process.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        TIFFSetErrorHandler(tiff_quiet);
        TIFFSetWarningHandler(tiff_quiet);
    });
    TiffSource src{data, size, 0};
    // Mode "r" opens read-only, and "m" tells libtiff not to map the data into memory.
    TIFF* tif = TIFFClientOpen("image", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                               tiff_map, tiff_unmap);
    if (!tif) return std::nullopt;
    std::optional<Picture> result;
    std::uint32_t w = 0, h = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted lookup yields top-left when the file has no orientation tag.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    char message[1024] = {};
    TIFFRGBAImage img{};
    // TIFFRGBAImageOK checks that libtiff can convert this layout to RGBA. Its reason goes into
    // message, which is not used further.
    if (!too_many_pixels(w, h) && TIFFRGBAImageOK(tif, message) && TIFFRGBAImageBegin(&img, tif, 0, message)) {
        // Rows are requested top first, the order the Shrinker expects.
        img.req_orientation = ORIENTATION_TOPLEFT;
        Shrinker shrink(w, h);
        // Bands of rows keep memory small whatever the picture's size.
        const std::uint32_t band = std::max<std::uint32_t>(1, std::min<std::uint32_t>(h, (4u << 20) / (w * 4u) + 1));
        std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * band);
        bool ok = true;
        for (std::uint32_t y = 0; y < h && ok; y += band) {
            const std::uint32_t rows = std::min(band, h - y);
            img.row_offset = static_cast<int>(y);
            img.col_offset = 0;
            // The deadline is checked once per band; TIFFRGBAImageGet returns 1 on success.
            ok = SteadyClock::now() < deadline && TIFFRGBAImageGet(&img, raster.data(), w, rows) == 1;
            for (std::uint32_t r = 0; r < rows && ok; ++r) {
                // TIFFRGBA packs A B G R from the high byte: on a little-endian
                // machine that is R G B A in memory.
                shrink.add_row(y + r, reinterpret_cast<const std::uint8_t*>(raster.data() + static_cast<std::size_t>(r) * w));
            }
        }
        TIFFRGBAImageEnd(&img);
        // Orientation values above 8 are treated as upright.
        if (ok) result = oriented(shrink.finish(), orientation <= 8 ? static_cast<int>(orientation) : 1);
    }
    TIFFClose(tif);
    return result;
}

// ---- WebP ------------------------------------------------------------------

std::optional<Picture> decode_webp(const std::uint8_t* data, std::size_t size) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::nullopt;
    // Reads only the header, to get the size before anything is decoded.
    if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) return std::nullopt;
    const int w = config.input.width, h = config.input.height;
    if (w <= 0 || h <= 0 || too_many_pixels(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) {
        return std::nullopt;
    }
    int tw = 0, th = 0;
    fit(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), &tw, &th);
    Picture out{tw, th, std::vector<std::uint8_t>(static_cast<std::size_t>(tw) * th * 4)};
    // The WebP decoder scales straight to the fitted size itself, so no Shrinker is used; scaling
    // is switched on only when the size changes.
    config.options.use_scaling = (tw != w || th != h) ? 1 : 0;
    config.options.scaled_width = tw;
    config.options.scaled_height = th;
    config.output.colorspace = MODE_RGBA;
    // The decoder writes into out.rgba; WebPFreeDecBuffer then frees only what the library
    // allocated itself, never this vector. No deadline is checked during WebP decoding.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.rgba.data();
    config.output.u.RGBA.stride = tw * 4;
    config.output.u.RGBA.size = out.rgba.size();
    const bool ok = WebPDecode(data, size, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    if (!ok) return std::nullopt;
    return out;
}

// ---- BMP and ICO -----------------------------------------------------------

std::uint32_t le32(const std::uint8_t* p) {
    // Reads 32 bits little-endian.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Where a bit-field mask's channel sits and how wide it is.
struct Field {
    int shift = 0;
    int bits = 0;
};
// Finds where a mask starts and how many 1 bits it holds. For 0x03E0 that is shift 5, 5 bits. Mask
// 0 gives 0 bits, which field_value reads as 255.
Field field_of(std::uint32_t mask) {
    Field f;
    if (mask == 0) return f;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++f.shift;
    }
    while ((mask & 1u) != 0 && f.bits < 32) {
        mask >>= 1;
        ++f.bits;
    }
    return f;
}
std::uint8_t field_value(std::uint32_t pixel, Field f) {
    if (f.bits == 0) return 255;
    // A 32-bit field uses the full mask, because shifting 1 left by 32 is undefined.
    const std::uint32_t v = (pixel >> f.shift) & ((f.bits >= 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1));
    const std::uint32_t max = f.bits >= 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1;
    // Scales the field to 0..255 with rounding. For 5 bits, 31 gives (7905+15)/31 = 255, and 16
    // gives (4080+15)/31 = 132.
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + max / 2) / max);
}

// A device-independent bitmap: its header at `data`, pixels at `pixels`
// (0: right after the header and palette). In an icon the height counts
// the picture and its 1-bit transparency mask, and `max_side` bounds it.
std::optional<Picture> decode_dib(const std::uint8_t* data, std::size_t size, std::size_t pixels, bool icon,
                                  std::uint32_t max_side, SteadyClock::time_point deadline) {
    // At least 16 bytes are needed to read the header size, the sizes and the bit depth.
    if (size < 16) return std::nullopt;
    const std::uint32_t header = le32(data);
    std::int64_t w = 0, h = 0;
    std::uint32_t bpp = 0, compression = 0, colours = 0;
    // A 12-byte header holds 16-bit sizes and has no compression or colour count.
    if (header == 12) {
        w = le16(data + 4);
        h = le16(data + 6);
        bpp = le16(data + 10);
    } else if (header >= 40 && header <= 124 && size >= header) {
        w = static_cast<std::int32_t>(le32(data + 4));
        h = static_cast<std::int32_t>(le32(data + 8));
        bpp = le16(data + 14);
        compression = le32(data + 16);
        colours = le32(data + 32);
    } else {
        return std::nullopt;
    }
    // A negative height means rows are stored top first.
    const bool top_down = h < 0;
    if (h < 0) h = -h;
    // An icon's stored height covers the picture and its mask, so only half of it is the picture.
    if (icon) h /= 2;
    if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) > max_side || static_cast<std::uint64_t>(h) > max_side ||
        too_many_pixels(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) {
        return std::nullopt;
    }
    // Uncompressed and bit-field pictures only; run-length ones are rare today.
    std::uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    if (bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
    if (bpp == 24) masks[3] = 0;
    std::size_t palette_at = header;
    // Compression 3 and 6 read masks from the file: three masks, or four with a header of 56 bytes
    // or more, and four when compression is 6. Only 16- and 32-bit pixels may use them.
    if (compression == 3 || compression == 6) {
        if (bpp != 16 && bpp != 32) return std::nullopt;
        const std::size_t at = header >= 52 ? 40 : header;  // masks inside a V2+ header, else after it
        const std::size_t count = compression == 6 || header >= 56 ? 4 : 3;
        if (size < at + count * 4) return std::nullopt;
        for (std::size_t i = 0; i < count; ++i) masks[i] = le32(data + at + i * 4);
        if (count == 3) masks[3] = 0;
        // With a plain 40-byte header the masks follow the header, so the palette and the default
        // pixel start move past them.
        if (header == 40) palette_at += count * 4;
    } else if (compression != 0) {
        return std::nullopt;
    }
    // Any other bit depth is refused.
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
    std::vector<std::array<std::uint8_t, 4>> palette;
    if (bpp <= 8) {
        // A colour count of 0, or one larger than the depth allows, means a full table of 2^bpp
        // entries.
        const std::uint32_t entries = colours == 0 || colours > (1u << bpp) ? (1u << bpp) : colours;
        // Palette entries are 3 bytes (blue, green, red) after a 12-byte header and 4 bytes after
        // the others.
        const std::size_t entry = header == 12 ? 3 : 4;
        if (size < palette_at + entries * entry) return std::nullopt;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint8_t* p = data + palette_at + i * entry;
            // Stored blue first; made opaque RGBA here.
            palette.push_back({p[2], p[1], p[0], 255});
        }
        // Padded to 2^bpp entries so any index in the pixel data is in range.
        palette.resize(1u << bpp, {0, 0, 0, 255});
        // pixels is 0 for icons, where the pixels follow the palette; decode_bmp passes the file's
        // own pixel offset instead.
        if (pixels == 0) pixels = palette_at + entries * entry;
    } else if (pixels == 0) {
        pixels = palette_at;
    }
    // Rows are padded to whole 4-byte words. For a width of 3 at 24 bits that is (72+31)/32*4 = 12
    // bytes, 9 of them used.
    const std::uint64_t stride = (static_cast<std::uint64_t>(w) * bpp + 31) / 32 * 4;
    // The mask has 1 bit per pixel, padded the same way: a width of 3 still takes 4 bytes.
    const std::uint64_t mask_stride = (static_cast<std::uint64_t>(w) + 31) / 32 * 4;
    const std::uint64_t need = stride * static_cast<std::uint64_t>(h);
    if (pixels > size || need > size - pixels) return std::nullopt;  // truncated or lying about its size
    // The mask is used only when all of its rows are present; otherwise the icon keeps the alpha
    // it has.
    const bool has_mask = icon && pixels + need + mask_stride * h <= size;
    const Field fields[4] = {field_of(masks[0]), field_of(masks[1]), field_of(masks[2]), field_of(masks[3])};
    // A 32-bit icon whose alpha is all zero relies on its mask instead.
    bool alpha_used = bpp == 32 && masks[3] != 0;
    // For a 32-bit icon, each pixel's alpha byte is scanned until a nonzero one is found.
    if (icon && bpp == 32) {
        alpha_used = false;
        for (std::uint64_t i = 0; i < need && !alpha_used; i += 4) alpha_used = data[pixels + i + 3] != 0;
    }
    Shrinker shrink(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
    for (std::int64_t y = 0; y < h; ++y) {
        if (SteadyClock::now() >= deadline) return std::nullopt;
        // Rows stored bottom first are read in reverse, so rows always reach the Shrinker top
        // first.
        const std::int64_t stored = top_down ? y : h - 1 - y;
        const std::uint8_t* src = data + pixels + static_cast<std::uint64_t>(stored) * stride;
        const std::uint8_t* mask = has_mask ? data + pixels + need + static_cast<std::uint64_t>(stored) * mask_stride
                                            : nullptr;
        for (std::int64_t x = 0; x < w; ++x) {
            std::uint8_t* out = &row[static_cast<std::size_t>(x) * 4];
            if (bpp <= 8) {
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * bpp;
                // Indices are packed high bits first. At 4 bits, x = 0 shifts right by 4 (the high
                // nibble) and x = 1 shifts by 0 (the low nibble).
                const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                std::memcpy(out, palette[index].data(), 4);
            } else if (bpp == 24 && compression == 0) {
                const std::uint8_t* p = src + x * 3;
                out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
            } else {
                const std::uint32_t v = bpp == 16 ? le16(src + x * 2) : bpp == 24 ? (le32(src + x * 3) & 0xFFFFFF)
                                                                                 : le32(src + x * 4);
                for (int c = 0; c < 3; ++c) out[c] = field_value(v, fields[c]);
                out[3] = alpha_used ? field_value(v, fields[3]) : 255;
            }
            // A set mask bit, read high bit first, makes the pixel transparent, but only when the
            // pixels carry no alpha of their own.
            if (mask && !alpha_used && ((mask[x / 8] >> (7 - x % 8)) & 1) != 0) out[3] = 0;
        }
        shrink.add_row(static_cast<std::uint32_t>(y), row.data());
    }
    return shrink.finish();
}

std::optional<Picture> decode_bmp(const std::uint8_t* data, std::size_t size, SteadyClock::time_point deadline) {
    // Needs the 14-byte file header and at least 16 bytes of the bitmap header.
    if (size < 14 + 16) return std::nullopt;
    const std::uint32_t offset = le32(data + 10);
    // The file offset must lie past the file header and the smallest 12-byte bitmap header, and
    // inside the file. It is made relative to the bitmap header by subtracting 14. The side limit
    // of 2^30 leaves too_many_pixels as the real bound.
    if (offset < 14 + 12 || offset >= size) return std::nullopt;
    return decode_dib(data + 14, size - 14, offset - 14, false, 1u << 30, deadline);
}

// The largest picture of an icon file; each is a PNG or a bitmap, at most
// 1024 pixels a side and 16 MiB decoded.
std::optional<Picture> decode_ico(const std::uint8_t* data, std::size_t size, SteadyClock::time_point deadline) {
    constexpr std::uint32_t max_side = 1024;
    // Both reserved fields must be 0 and the type must be 1.
    if (size < 6 || le16(data) != 0 || le16(data + 2) != 1) return std::nullopt;
    const std::size_t count = le16(data + 4);
    // The directory of 16-byte entries must fit in the file.
    if (count == 0 || size < 6 + count * 16) return std::nullopt;
    std::size_t best = count;
    std::uint64_t best_area = 0;
    unsigned best_depth = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = data + 6 + i * 16;
        // A size byte of 0 stands for 256.
        const std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        const unsigned depth = le16(e + 6);
        // The largest area wins and ties go to the greater bit depth; when both are equal, the
        // first entry is kept.
        if (w * h > best_area || (w * h == best_area && depth > best_depth)) {
            best = i, best_area = w * h, best_depth = depth;
        }
    }
    const std::uint8_t* e = data + 6 + best * 16;
    const std::uint32_t length = le32(e + 8), offset = le32(e + 12);
    // The entry must lie inside the file. Comparing against size minus offset avoids overflow.
    if (offset >= size || length > size - offset || length < 16) return std::nullopt;
    const std::uint8_t* image = data + offset;
    if (starts_with(image, length, "\x89PNG\r\n\x1A\n", 8)) {
        if (length < 24) return std::nullopt;
        // Width and height are read big-endian from the PNG header bytes, so an oversized PNG
        // inside an icon is refused before libpng decodes it.
        const std::uint32_t w = static_cast<std::uint32_t>(image[16]) << 24 | image[17] << 16 | image[18] << 8 | image[19];
        const std::uint32_t h = static_cast<std::uint32_t>(image[20]) << 24 | image[21] << 16 | image[22] << 8 | image[23];
        if (w == 0 || h == 0 || w > max_side || h > max_side) return std::nullopt;
        return decode_png(image, length, deadline);
    }
    // 1024 x 1024 x 4 bytes is the 16 MiB a decoded icon may take.
    return decode_dib(image, length, 0, true, max_side, deadline);
}

// ---- HEIF and AVIF -----------------------------------------------------------

std::optional<Picture> decode_heif(const std::uint8_t* data, std::size_t size, SteadyClock::time_point deadline) {
    // Inputs larger than INT32_MAX bytes are refused before the library sees them.
    if (size > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    heif_context* ctx = heif_context_alloc();
    if (!ctx) return std::nullopt;
    std::optional<Picture> out;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    heif_decoding_options* options = heif_decoding_options_alloc();
    // The context reads the caller's bytes in place; they outlive it, because the context is freed
    // before returning.
    if (options && heif_context_read_from_memory_without_copy(ctx, data, size, nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        const int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
        // The orientation (irot/imir) is applied by the decoder itself.
        if (w > 0 && h > 0 && !too_many_pixels(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)) &&
            SteadyClock::now() < deadline &&
            heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options).code ==
                heif_error_Ok) {
            int stride = 0;
            const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
            const int iw = heif_image_get_width(image, heif_channel_interleaved);
            const int ih = heif_image_get_height(image, heif_channel_interleaved);
            // The stride must hold at least iw RGBA pixels per row before rows are read from the
            // plane.
            if (plane && iw > 0 && ih > 0 && stride >= iw * 4 && SteadyClock::now() < deadline) {
                Shrinker shrink(static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih));
                // The full-size decoded image is already in memory here; the deadline is not
                // checked inside this loop.
                for (int y = 0; y < ih; ++y) shrink.add_row(static_cast<std::uint32_t>(y), plane + static_cast<std::size_t>(y) * stride);
                out = shrink.finish();
            }
        }
    }
    // Each handle is released only if it was obtained, so every early failure above ends here with
    // nothing leaked.
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    if (options) heif_decoding_options_free(options);
    heif_context_free(ctx);
    return out;
}

// ---- shared ----------------------------------------------------------------


std::optional<Picture> decode_image(const std::uint8_t* data, std::size_t size) {
    // Null data or fewer than 8 bytes is refused before any signature is checked.
    if (!data || size < 8) return std::nullopt;
    const auto deadline = deadline_from_now();
    // The first bytes alone choose the decoder; the file name plays no part.
    if (starts_with(data, size, "\xFF\xD8\xFF", 3)) return decode_jpeg(data, size, deadline);
    if (starts_with(data, size, "\x89PNG\r\n\x1A\n", 8)) return decode_png(data, size, deadline);
    if (starts_with(data, size, "II*\0", 4) || starts_with(data, size, "MM\0*", 4)) return decode_tiff(data, size, deadline);
    // A WebP file needs both the RIFF tag at 0 and WEBP at offset 8.
    if (starts_with(data, size, "RIFF", 4) && starts_with(data, size, "WEBP", 4, 8)) return decode_webp(data, size);
    if (starts_with(data, size, "BM", 2)) return decode_bmp(data, size, deadline);
    if (starts_with(data, size, "\0\0\1\0", 4)) return decode_ico(data, size, deadline);
    // HEIF-family files need ftyp at offset 4 and libheif's own check over at most the first 1
    // MiB.
    if (starts_with(data, size, "ftyp", 4, 4) &&
        heif_check_filetype(data, static_cast<int>(std::min<std::size_t>(size, 1u << 20))) == heif_filetype_yes_supported) {
        return decode_heif(data, size, deadline);
    }
    return std::nullopt;  // no reader here for this kind
}

// The embedded EXIF thumbnail of a photo, when it carries one.
std::optional<Picture> embedded_thumbnail(const std::uint8_t* data, std::size_t size) {
    ExifData* ed = nullptr;
    if (starts_with(data, size, "II*\0", 4) || starts_with(data, size, "MM\0*", 4)) {
        // A TIFF-shaped raw file is an EXIF block without its "Exif" prefix.
        std::vector<std::uint8_t> block(6 + std::min<std::size_t>(size, 4u << 20));
        std::memcpy(block.data(), "Exif\0\0", 6);
        std::memcpy(block.data() + 6, data, block.size() - 6);
        ed = exif_data_new_from_data(block.data(), static_cast<unsigned>(block.size()));
    } else if (starts_with(data, size, "\xFF\xD8\xFF", 3)) {
        // For a JPEG, libexif finds the APP1 block itself within the first 4 MiB.
        ed = exif_data_new_from_data(data, static_cast<unsigned>(std::min<std::size_t>(size, 4u << 20)));
    }
    if (!ed) return std::nullopt;
    std::optional<Picture> out;
    // ed->data holds the thumbnail bytes; only a JPEG thumbnail (starting FF D8) is used.
    if (ed->data && ed->size > 3 && ed->data[0] == 0xFF && ed->data[1] == 0xD8) {
        std::vector<std::uint8_t> thumb(ed->data, ed->data + ed->size);
        int orientation = 1;
        if (ExifEntry* e = exif_data_get_entry(ed, EXIF_TAG_ORIENTATION); e && e->format == EXIF_FORMAT_SHORT) {
            orientation = exif_get_short(e->data, exif_data_get_byte_order(ed));
        }
        // The thumbnail gets its own deadline, separate from the one a later full decode takes.
        if (auto pic = decode_jpeg(thumb.data(), thumb.size(), deadline_from_now())) out = oriented(std::move(*pic), orientation);
    }
    exif_data_unref(ed);
    return out;
}

// Writes RGBA premultiplied by alpha. A pixel (200,100,0,128) becomes (200*128+127)/255 = 100 and
// (100*128+127)/255 = 50, so the result is (100,50,0,128).
int copy_out(const Picture& pic, std::uint8_t* buffer, std::size_t capacity, int* width, int* height) {
    if (!buffer || !width || !height) return 0;
    // Only pictures of 1 to 512 pixels a side are written, so at most 1 MiB is needed.
    if (pic.width < 1 || pic.width > kSide || pic.height < 1 || pic.height > kSide) return 0;
    const std::size_t need = static_cast<std::size_t>(pic.width) * pic.height * 4;
    // The caller's buffer must hold width times height times 4 bytes; a smaller one gets nothing.
    if (capacity < need || pic.rgba.size() < need) return 0;
    for (std::size_t i = 0; i < need; i += 4) {
        const std::uint32_t a = pic.rgba[i + 3];
        for (int c = 0; c < 3; ++c) buffer[i + c] = static_cast<std::uint8_t>((pic.rgba[i + c] * a + 127) / 255);
        buffer[i + 3] = static_cast<std::uint8_t>(a);
    }
    *width = pic.width;
    *height = pic.height;
    // width and height are set only on success.
    return 1;
}

// The whole file through pread, within the image byte budget.
bool read_whole(int fd, std::uint64_t size, std::vector<std::uint8_t>& out) {
    // Files over the byte budget are refused before anything is allocated.
    if (size > g_image_bytes.load()) return false;
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
        // pread reads from offset 0 whatever the descriptor's current position, and does not move
        // it.
        const ssize_t got = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    // A file that ends early yields just the bytes read; an empty read is a failure.
    return done > 0;
}

bool regular_nonempty(int fd, std::uint64_t* size) {
    struct stat st{};
    // Only regular files of at least one byte pass; size is written only when they do.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// ---- video posters -----------------------------------------------------------

constexpr const char* kVideoDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,asf,flv,ogg,mp3,wav,aac,flac,aiff,caf,amr";

bool audiovisual_extension(const char* ext) {
    // Compared exactly and case-sensitively against these lowercase names, with no leading dot.
    static constexpr const char* kKnown[] = {
        "mov", "mp4", "m4v", "mkv", "avi", "webm", "wmv", "flv", "mpg", "mpeg", "3gp", "3g2", "mts", "m2ts",
        "ogv", "vob", "ts", "mp3", "m4a", "m4b", "aac", "wav", "aif", "aiff", "caf", "flac", "ogg", "oga",
        "opus", "wma", "amr"};
    for (const char* k : kKnown) {
        if (std::strcmp(k, ext) == 0) return true;
    }
    return false;
}

// State of the custom reader libavformat pulls the file through, counting bytes against the poster
// budgets.
struct PosterSource {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
    // Every byte delivered, re-reads included.
    std::uint64_t read_total = 0;
    // Counted in whole 64 KiB blocks, the first time each block is read.
    std::uint64_t distinct = 0;
    std::vector<bool> seen;  // one flag per 64 KiB block already read once
    // Set when a budget stopped reading; the length is then reported as unknown.
    bool cut = false;
    SteadyClock::time_point deadline;
};

constexpr std::uint64_t kBlock = 64 * 1024;

int poster_read(void* opaque, std::uint8_t* buf, int n) {
    auto* s = static_cast<PosterSource*>(opaque);
    // At the deadline the reader returns AVERROR_EXIT, which makes libavformat stop.
    if (SteadyClock::now() >= s->deadline) return AVERROR_EXIT;
    if (s->pos >= s->size) return AVERROR_EOF;
    const std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->pos);
    std::uint64_t fresh = 0;
    // New blocks are counted whole. With pos at 60 KiB and 8 KiB wanted, blocks 0 and 1 are
    // touched, and if only block 0 has been seen, 64 KiB counts as fresh.
    for (std::uint64_t b = s->pos / kBlock; b <= (s->pos + want - 1) / kBlock; ++b) {
        if (!s->seen[b]) fresh += kBlock;
    }
    // A file that makes the reader walk or jump about past its budgets is
    // given up on; whatever frame came before still counts.
    if (s->read_total + want > g_poster_total.load() || s->distinct + fresh > g_poster_distinct.load()) {
        s->cut = true;
        return AVERROR_EXIT;
    }
    ssize_t got = 0;
    do {
        got = pread(s->fd, buf, want, static_cast<off_t>(s->pos));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    // Blocks are marked from the bytes actually read, which may be fewer than wanted.
    for (std::uint64_t b = s->pos / kBlock; b <= (s->pos + static_cast<std::uint64_t>(got) - 1) / kBlock; ++b) {
        if (!s->seen[b]) {
            s->seen[b] = true;
            s->distinct += kBlock;
        }
    }
    s->pos += static_cast<std::uint64_t>(got);
    s->read_total += static_cast<std::uint64_t>(got);
    // got is at most n, so it fits in an int.
    return static_cast<int>(got);
}

std::int64_t poster_seek(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<PosterSource*>(opaque);
    // The force flag is ignored; seeks are always cheap here.
    whence &= ~AVSEEK_FORCE;
    // libavformat asks for the file size this way.
    if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(s->size);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(s->pos);
    else if (whence == SEEK_END) base = static_cast<std::int64_t>(s->size);
    else if (whence != SEEK_SET) return AVERROR(EINVAL);
    const std::int64_t to = base + offset;
    // Negative positions are refused; positions past the end are allowed, and reads there return
    // end of file.
    if (to < 0) return AVERROR(EINVAL);
    s->pos = static_cast<std::uint64_t>(to);
    return to;
}

// Lets libavformat abort blocking work once the deadline passes.
int poster_interrupt(void* opaque) {
    return SteadyClock::now() >= static_cast<PosterSource*>(opaque)->deadline ? 1 : 0;
}

// One decoded frame, turned upright and shrunk to fit 512 x 512.
std::optional<Picture> frame_picture(AVFrame* frame, double rotation) {
    if (frame->width <= 0 || frame->height <= 0) return std::nullopt;
    int tw = 0, th = 0;
    fit(static_cast<std::uint64_t>(frame->width), static_cast<std::uint64_t>(frame->height), &tw, &th);
    // One call converts any pixel format straight to the fitted size in RGBA, averaging over
    // areas.
    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), tw, th,
                                     AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr);
    if (!sws) return std::nullopt;
    Picture pic{tw, th, std::vector<std::uint8_t>(static_cast<std::size_t>(tw) * th * 4)};
    std::uint8_t* dst[4] = {pic.rgba.data(), nullptr, nullptr, nullptr};
    int stride[4] = {tw * 4, 0, 0, 0};
    const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
    sws_freeContext(sws);
    // Fewer rows than the target height means the conversion failed.
    if (rows != th) return std::nullopt;
    // The display matrix turns counter-clockwise; EXIF 6 is a clockwise turn.
    const int turn = static_cast<int>(std::lround(rotation)) % 360;
    const int normal = (turn + 360) % 360;
    if (normal == 90) return oriented(std::move(pic), 8);
    if (normal == 180) return oriented(std::move(pic), 3);
    if (normal == 270) return oriented(std::move(pic), 6);
    return pic;
}

std::optional<Picture> poster_frame(AVFormatContext* ctx, PosterSource& src, double length) {
    // The best video stream; audio-only files have none and yield no picture.
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return std::nullopt;
    AVStream* st = ctx->streams[index];
    // The size is checked from the stream's parameters before a decoder is opened.
    if (st->codecpar->width <= 0 || st->codecpar->height <= 0 ||
        too_many_pixels(static_cast<std::uint64_t>(st->codecpar->width), static_cast<std::uint64_t>(st->codecpar->height))) {
        return std::nullopt;
    }
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return std::nullopt;
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    if (!dec) return std::nullopt;
    std::optional<Picture> out;
    double rotation = 0;
    std::size_t matrix_size = 0;
    if (const std::uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
        matrix && matrix_size >= 9 * sizeof(std::int32_t)) {
        rotation = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        // A matrix with no defined angle counts as unturned.
        if (std::isnan(rotation)) rotation = 0;
    }
    // One decoding thread per poster.
    dec->thread_count = 1;
    if (avcodec_parameters_to_context(dec, st->codecpar) >= 0 && avcodec_open2(dec, codec, nullptr) >= 0) {
        // Files of two seconds or less, or of unknown length (-1), are decoded from the start.
        if (length > 2.0) {
            // Any nearby frame will do: the key frame at or before one second.
            const std::int64_t at = av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, st->time_base);
            // The seek result is not checked; when it fails, decoding continues from where the
            // reader is.
            av_seek_frame(ctx, index, at, AVSEEK_FLAG_BACKWARD);
        }
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool done = false;
        int packets = 0;
        // The loop also stops after 100,000 packets, whatever stream they belong to.
        while (pkt && frame && !done && SteadyClock::now() < src.deadline && ++packets < 100'000) {
            const int r = av_read_frame(ctx, pkt);
            if (r < 0) {
                avcodec_send_packet(dec, nullptr);  // drain what the decoder holds
            } else if (pkt->stream_index != index) {
                av_packet_unref(pkt);
                continue;
            } else {
                avcodec_send_packet(dec, pkt);
                av_packet_unref(pkt);
            }
            // The first frame the decoder gives ends the search, even when turning it into a
            // picture fails.
            while (!done && avcodec_receive_frame(dec, frame) >= 0) {
                out = frame_picture(frame, rotation);
                done = true;
            }
            // After end of input the decoder has been drained once, so the loop stops.
            if (r < 0) break;
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    return out;
}

}  // namespace

// Each value is its own atomic, so a decode that is already running may read some old and some new
// values; calls that start later see all of them.
void set_preview_budget(const PreviewBudget& budget) {
    g_pixels = budget.max_source_pixels;
    g_image_bytes = budget.image_file_bytes;
    g_poster_total = budget.poster_total_bytes;
    g_poster_distinct = budget.poster_distinct_bytes;
    g_deadline_ms = budget.deadline_ms;
}

// The current values, in the order of the struct's fields.
PreviewBudget preview_budget() {
    return {g_pixels.load(), g_image_bytes.load(), g_poster_total.load(), g_poster_distinct.load(), g_deadline_ms.load()};
}

}  // namespace kavri::platform

using namespace kavri::platform;

// Decodes bytes held in memory and writes premultiplied RGBA of at most 512 x 512. Returns 1 with
// width and height set, else 0; no EXIF thumbnail is tried.
extern "C" int kavri_image_thumbnail(const std::uint8_t* bytes, std::size_t length, std::uint8_t* picture,
                                     std::size_t capacity, int* width, int* height) {
    auto pic = decode_image(bytes, length);
    return pic ? copy_out(*pic, picture, capacity, width, height) : 0;
}

// Reads the whole file through fd without moving its position or closing it. When use_embedded is
// set, an EXIF thumbnail from a JPEG or TIFF-shaped file is tried first, then the full image.
extern "C" int kavri_image_thumbnail_descriptor(int fd, int use_embedded, std::uint8_t* picture, std::size_t capacity,
                                                int* width, int* height) {
    std::uint64_t size = 0;
    if (!regular_nonempty(fd, &size)) return 0;
    std::vector<std::uint8_t> bytes;
    if (!read_whole(fd, size, bytes)) return 0;
    if (use_embedded) {
        if (auto pic = embedded_thumbnail(bytes.data(), bytes.size())) return copy_out(*pic, picture, capacity, width, height);
    }
    auto pic = decode_image(bytes.data(), bytes.size());
    return pic ? copy_out(*pic, picture, capacity, width, height) : 0;
}

extern "C" int kavri_video_poster(int fd, const char* extension, std::uint8_t* picture, std::size_t capacity, int* width,
                                  int* height, double* seconds) {
    // Stays -1 unless a length is known and reading was not cut short.
    if (seconds) *seconds = -1;
    std::uint64_t size = 0;
    // The file type and extension are checked before any media library work starts.
    if (!regular_nonempty(fd, &size) || !extension || !audiovisual_extension(extension)) return 0;
    static std::once_flag quiet;
    // libav logging is silenced once per process.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    PosterSource src;
    src.fd = fd;
    src.size = size;
    // One flag per 64 KiB block, rounded up: a 100 KiB file gets two.
    src.seen.assign(static_cast<std::size_t>((size + kBlock - 1) / kBlock), false);
    // One deadline, shared by the reader, the interrupt callback and the frame loop.
    src.deadline = deadline_from_now();
    constexpr int kBuffer = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    if (!buffer) return 0;
    // A read-only context (write flag 0) with no write callback.
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &src, poster_read, nullptr, poster_seek);
    if (!io) {
        av_free(buffer);
        return 0;
    }
    int result = 0;
    double length = -1;
    if (AVFormatContext* ctx = avformat_alloc_context()) {
        ctx->pb = io;
        // Custom I/O means closing the input leaves io alone, so it is freed below on every path.
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        ctx->interrupt_callback = {poster_interrupt, &src};
        // Probing reads at most 4 MiB and stream analysis covers at most two seconds.
        ctx->probesize = 4 << 20;
        ctx->max_analyze_duration = 2 * AV_TIME_BASE;
        AVDictionary* options = nullptr;
        // No protocol at all: a playlist or reference inside the file opens nothing else.
        av_dict_set(&options, "protocol_whitelist", "", 0);
        // Only the listed demuxers may claim the file.
        av_dict_set(&options, "format_whitelist", kVideoDemuxers, 0);
        // No URL: the input comes only from pb. On failure, libavformat frees ctx itself.
        if (avformat_open_input(&ctx, nullptr, nullptr, &options) >= 0) {
            // A failed stream-info pass is tolerated as long as some stream was found.
            if (avformat_find_stream_info(ctx, nullptr) >= 0 || ctx->nb_streams > 0) {
                if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
                    // The duration is in AV_TIME_BASE units (microseconds): 90,500,000 gives 90.5
                    // seconds.
                    length = static_cast<double>(ctx->duration) / AV_TIME_BASE;
                }
                if (auto pic = poster_frame(ctx, src, length)) result = copy_out(*pic, picture, capacity, width, height);
            }
            avformat_close_input(&ctx);
        }
        av_dict_free(&options);
    }
    // Frees the context's current buffer, which libav may have replaced, then the context.
    av_freep(&io->buffer);
    avio_context_free(&io);
    // The length is reported only when the budgets did not cut reading short.
    if (seconds) *seconds = src.cut ? -1 : length;
    return result;
}
