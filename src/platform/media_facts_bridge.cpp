/*
 * Fills a KavriSpotlightFacts record for one file by reading the file directly. Picture headers
 * (JPEG, PNG, GIF, BMP, WebP) are parsed by hand, with EXIF blocks handed to libexif; a file with
 * no known picture signature goes to libavformat through custom I/O callbacks. Every read runs
 * against a byte budget, and the libavformat path also runs against a wall-clock deadline; both
 * come from the process-wide atomics that set_facts_budget changes. kavri_spotlight_facts opens
 * the file once, tries the picture reader and then the media reader on the same descriptor, and
 * copies the record back only when one of them succeeded.
 */
#include "platform/media_facts_bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libexif/exif-data.h>
}

namespace kavri::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Defaults come from FactsBudget's member initialisers. They are atomics so set_facts_budget may
// run on another thread than the readers, which load a value once when a file's read begins.
std::atomic<std::size_t> g_image_bytes{FactsBudget{}.image_bytes};
std::atomic<std::size_t> g_media_bytes{FactsBudget{}.media_bytes};
std::atomic<std::uint32_t> g_deadline_ms{FactsBudget{}.deadline_ms};

// Larger sides than this are a lying header, not a picture.
constexpr double kMaxSide = 1'000'000;

// Positional reads of one source with a byte budget: a file or memory.
class Source {
public:
    using Reader = std::function<std::size_t(std::uint8_t*, std::size_t, std::uint64_t)>;
    // budget_ counts down over every read of this one source, so it caps the total bytes taken
    // from one file or buffer, not the size of each read.
    Source(Reader read, std::uint64_t size, std::size_t budget) : read_(std::move(read)), size_(size), budget_(budget) {}

    // Exactly `n` bytes at `offset`, or false (short, past the end, over budget).
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
        // The offset test runs first so size_ - offset cannot wrap. For example, size 100, offset
        // 96 and n 8 fails because only 4 bytes remain. A refused read spends no budget.
        if (n > budget_ || offset > size_ || size_ - offset < n) return false;
        // The budget is spent before reading, so a short read still uses it up.
        budget_ -= n;
        return read_(out, n, offset) == n;
    }
    std::uint64_t size() const { return size_; }

private:
    Reader read_;
    std::uint64_t size_;
    std::size_t budget_;
};

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return (std::uint32_t(p[1]) << 8) | p[0]; }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | (std::uint32_t(p[2]) << 16); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

// capacity includes the terminating NUL: in make[64] a 63-character name fits, and a 64-character
// one leaves the field empty.
void copy_text(char* field, std::size_t capacity, std::string_view text) {
    field[0] = '\0';
    // Text is never cut: what does not fit stays out.
    if (text.size() + 1 > capacity) return;
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

// Drops trailing spaces, NULs and newlines, as left in fixed-size EXIF text, but only leading
// spaces.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == '\n')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return std::string(s);
}

// Compares byte by byte with tolower; the unsigned char casts keep bytes above 127 from reaching
// tolower as negative values.
bool contains_ci(std::string_view hay, std::string_view needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != hay.end();
}

// Both sides must lie in (0, kMaxSide] or nothing is written, so a bad value never replaces an
// earlier good size or the NaN mark.
void set_size(KavriSpotlightFacts* f, double w, double h) {
    if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) {
        f->pixel_width = w;
        f->pixel_height = h;
    }
}

// "YYYY:MM:DD HH:MM:SS" of a camera's clock, read as local time.
std::optional<double> exif_local_time(std::string_view s) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // Only the first 19 characters are parsed, so anything after the seconds is ignored.
    std::string text(s.substr(0, 19));
    if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se) != 6) return std::nullopt;
    // Seconds up to 60 let a leap second through. Day 31 is accepted in any month, and mktime
    // rolls it into the following month.
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    // -1 lets mktime decide for itself whether daylight saving time applied at that local time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(t);
}

std::string exif_text(ExifData* data, ExifIfd ifd, ExifTag tag) {
    ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
    if (!e) return {};
    // libexif writes the entry as text into this buffer, at most 255 characters plus the NUL.
    char buf[256] = {};
    exif_entry_get_value(e, buf, sizeof buf);
    return trimmed(buf);
}

// Camera facts and orientation from an EXIF block; true when it read one.
bool read_exif(const std::uint8_t* bytes, std::size_t n, KavriSpotlightFacts* f, int* orientation) {
    // Returns false only when libexif cannot build data from the bytes; missing tags just leave
    // the fields as they were.
    ExifData* data = exif_data_new_from_data(bytes, static_cast<unsigned int>(n));
    if (!data) return false;
    const std::string taken = exif_text(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    const std::string digitized = exif_text(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED);
    // The original capture time is preferred, and the digitized time is used only when that one is
    // missing or unparsable; when neither parses, content_created is left unchanged.
    if (auto t = exif_local_time(taken)) f->content_created = *t;
    else if (auto t2 = exif_local_time(digitized)) f->content_created = *t2;
    copy_text(f->make, sizeof f->make, exif_text(data, EXIF_IFD_0, EXIF_TAG_MAKE));
    copy_text(f->model, sizeof f->model, exif_text(data, EXIF_IFD_0, EXIF_TAG_MODEL));
    // Orientation is taken only when it is stored as a SHORT; otherwise the caller's default of 1
    // stays.
    if (ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data) {
        *orientation = exif_get_short(e->data, exif_data_get_byte_order(data));
    }
    // The Mac's screenshots carry "Screenshot" as their user comment.
    if (contains_ci(exif_text(data, EXIF_IFD_EXIF, EXIF_TAG_USER_COMMENT), "screenshot")) f->is_screen_capture = 1;
    // NaN is the only value unequal to itself, so the EXIF pixel dimensions are used only while no
    // size has been set. In a JPEG, a later frame marker still overwrites them through set_size.
    if (f->pixel_width != f->pixel_width) {
        auto dim = [&](ExifTag tag) -> double {
            ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], tag);
            // Entries of any other format count as 0, which set_size refuses.
            if (!e || !e->data || e->components < 1) return 0;
            ExifByteOrder order = exif_data_get_byte_order(data);
            if (e->format == EXIF_FORMAT_SHORT) return exif_get_short(e->data, order);
            if (e->format == EXIF_FORMAT_LONG) return exif_get_long(e->data, order);
            return 0;
        };
        set_size(f, dim(EXIF_TAG_PIXEL_X_DIMENSION), dim(EXIF_TAG_PIXEL_Y_DIMENSION));
    }
    // Releases the data made by exif_data_new_from_data.
    exif_data_unref(data);
    return true;
}

// Walks marker segments from offset 2, just past the start marker. It stops at end of image, start
// of scan, a non-marker byte, a failed read or 512 markers. It always returns true; its results
// are only what it writes into f and orientation.
bool read_jpeg(Source& src, KavriSpotlightFacts* f, int* orientation) {
    std::uint64_t at = 2;
    std::uint8_t head[4];
    for (int markers = 0; markers < 512; ++markers) {
        if (!src.read(at, head, 4)) break;
        if (head[0] != 0xFF) break;
        const std::uint8_t marker = head[1];
        if (marker == 0xFF) {  // fill byte
            at += 1;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan
        // The length counts its own two bytes but not the marker's, so a segment at offset 2 with
        // length 16 puts the next marker at offset 20.
        const std::uint32_t length = be16(head + 2);
        if (length < 2) break;
        // Frame markers C0 to CF, except C4, C8 and CC. In their body, bytes 1–2 are the height
        // and bytes 3–4 the width.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && length >= 7) {
            std::uint8_t sofb[5];
            if (src.read(at + 4, sofb, 5)) set_size(f, be16(sofb + 3), be16(sofb + 1));
        } else if (marker == 0xE1 && length > 8) {
            // The APP1 body without its length field. It is used only when it opens with the EXIF
            // header, the same prefixed form read_png builds for libexif.
            std::vector<std::uint8_t> app(length - 2);
            if (src.read(at + 4, app.data(), app.size()) && std::memcmp(app.data(), "Exif\0\0", 6) == 0) {
                read_exif(app.data(), app.size(), f, orientation);
            }
        }
        at += 2 + length;
    }
    return true;
}

// Reads width and height from offset 16, then walks chunks for EXIF and text until IEND, a failed
// read or 256 chunks.
bool read_png(Source& src, KavriSpotlightFacts* f, int* orientation) {
    std::uint8_t ihdr[8];
    if (!src.read(16, ihdr, 8)) return true;
    set_size(f, be32(ihdr), be32(ihdr + 4));
    // Offset 8 is just past the eight-byte signature.
    std::uint64_t at = 8;
    for (int chunks = 0; chunks < 256; ++chunks) {
        std::uint8_t head[8];
        if (!src.read(at, head, 8)) break;
        const std::uint32_t length = be32(head);
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "IEND") break;
        const bool text = type == "tEXt" || type == "iTXt";
        // Only eXIf and text chunks of at most 1 MiB have their bodies read. Every other chunk
        // costs only its eight-byte header against the budget.
        if ((type == "eXIf" || text) && length > 0 && length <= (1u << 20)) {
            std::vector<std::uint8_t> body(length);
            if (!src.read(at + 8, body.data(), length)) break;
            if (type == "eXIf") {
                // libexif gets the same "Exif\0\0"-prefixed form as a JPEG APP1 body.
                std::vector<std::uint8_t> exif{'E', 'x', 'i', 'f', 0, 0};
                exif.insert(exif.end(), body.begin(), body.end());
                read_exif(exif.data(), exif.size(), f, orientation);
            } else {
                const std::string_view all(reinterpret_cast<const char*>(body.data()), body.size());
                // The keyword runs to the first NUL, or over the whole body when there is none.
                const std::string_view key = all.substr(0, all.find('\0'));
                // A screenshot tool names itself as the software, or the Mac's
                // marker stands in the picture's XMP user comment.
                if ((key == "Software" && contains_ci(all, "screenshot")) ||
                    (contains_ci(key, "xmp") && contains_ci(all, "UserComment") && contains_ci(all, ">Screenshot<"))) {
                    f->is_screen_capture = 1;
                }
            }
        }
        // A chunk is length, type, body and a four-byte CRC, so an IHDR of length 13 at offset 8
        // puts the next chunk at offset 33. The 64-bit sum keeps a huge length from wrapping.
        at += 12ull + length;
    }
    return true;
}

// Takes the size from the first chunk, whose type sits at offset 12. A file under 30 bytes or
// another chunk type leaves the size unset but still counts as a WebP.
bool read_webp(Source& src, KavriSpotlightFacts* f) {
    std::uint8_t c[30];
    if (!src.read(0, c, 30)) return true;
    const std::string_view kind(reinterpret_cast<const char*>(c + 12), 4);
    // Sides are 14-bit fields. VP8L and VP8X store each side less one, hence the +1; VP8 stores it
    // as is.
    if (kind == "VP8 ") set_size(f, le16(c + 26) & 0x3fff, le16(c + 28) & 0x3fff);
    else if (kind == "VP8L" && c[20] == 0x2f) {
        const std::uint32_t bits = le32(c + 21);
        set_size(f, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    } else if (kind == "VP8X") {
        set_size(f, le24(c + 24) + 1, le24(c + 27) + 1);
    }
    return true;
}

// Picks the reader by signature and returns 1 for any recognised format, even when no fact could
// be read from it.
int read_image(Source& src, KavriSpotlightFacts* f) {
    std::uint8_t magic[16] = {};
    // Reads min(16, size) bytes, so a 10-byte file fills ten of them and the rest of magic stays
    // zero; each branch below also checks the size it needs.
    if (!src.read(0, magic, std::min<std::uint64_t>(16, src.size()))) return 0;
    int orientation = 1;
    bool known = true;
    if (src.size() >= 4 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        read_jpeg(src, f, &orientation);
    } else if (src.size() >= 24 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        read_png(src, f, &orientation);
    } else if (src.size() >= 10 && (std::memcmp(magic, "GIF87a", 6) == 0 || std::memcmp(magic, "GIF89a", 6) == 0)) {
        set_size(f, le16(magic + 6), le16(magic + 8));
    } else if (src.size() >= 26 && magic[0] == 'B' && magic[1] == 'M') {
        std::uint8_t dib[8];
        if (src.read(18, dib, 8)) {
            const auto h = static_cast<std::int32_t>(le32(dib + 4));
            // A negative height is taken by its magnitude. INT32_MIN, whose magnitude does not
            // fit, becomes 0, which set_size refuses along with any negative width.
            set_size(f, static_cast<std::int32_t>(le32(dib)), h == std::numeric_limits<std::int32_t>::min() ? 0 : std::abs(h));
        }
    } else if (src.size() >= 16 && std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WEBP", 4) == 0) {
        read_webp(src, f);
    } else {
        known = false;
    }
    // An unknown signature returns before f is touched, so the media reader starts from the
    // caller's values.
    if (!known) return 0;
    // Turned by a quarter: the picture is seen with its sides swapped.
    if (orientation >= 5 && orientation <= 8 && f->pixel_width == f->pixel_width) std::swap(f->pixel_width, f->pixel_height);
    // A recognised picture without the screenshot mark is reported as 0, not unknown. For an
    // orientation of 5 to 8, the swap above turns 4000 by 3000 into 3000 by 4000.
    if (f->is_screen_capture != 1) f->is_screen_capture = 0;
    return 1;
}

// ---- audio and video through libavformat ----

// Demuxers for the audio and video files people keep; nothing that opens
// other files or addresses (playlists, concat lists, network formats).
constexpr const char* kDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,wav,w64,mp3,flac,ogg,aac,mpeg,mpegts,asf,flv,aiff,caf,amr";

// pos is the offset libavformat believes it is at: reads use pread, never the descriptor's own
// offset. budget and deadline hold for one file.
struct AvState {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
    std::size_t budget = 0;
    SteadyClock::time_point deadline;
};

// Once the deadline passes or the budget is spent, reads end with AVERROR_EXIT. Each read is
// clamped to the remaining budget.
int av_read(void* opaque, std::uint8_t* buf, int n) {
    auto* s = static_cast<AvState*>(opaque);
    if (SteadyClock::now() >= s->deadline || s->budget == 0) return AVERROR_EXIT;
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(n), s->budget);
    const ssize_t got = ::pread(s->fd, buf, want, static_cast<off_t>(s->pos));
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    s->pos += static_cast<std::uint64_t>(got);
    s->budget -= static_cast<std::size_t>(got);
    return static_cast<int>(got);
}

// AVSEEK_FORCE is masked off because a seek here only sets pos, and AVSEEK_SIZE is answered with
// the fstat size. A target past the end is accepted and the next read reports end of file; only a
// negative target is refused.
std::int64_t av_seek(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<AvState*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(s->size);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(s->pos);
    else if (whence == SEEK_END) base = static_cast<std::int64_t>(s->size);
    else if (whence != SEEK_SET) return AVERROR(EINVAL);
    const std::int64_t to = base + offset;
    if (to < 0) return AVERROR(EINVAL);
    s->pos = static_cast<std::uint64_t>(to);
    return to;
}

// Lets libavformat stop between operations once the deadline has passed, including work on data it
// has already buffered.
int av_interrupt(void* opaque) {
    return SteadyClock::now() >= static_cast<AvState*>(opaque)->deadline ? 1 : 0;
}

// The names the Mac's index gives the codecs people ask about.
std::string codec_name(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_HEVC: return "HEVC";
        case AV_CODEC_ID_H264: return "H.264";
        case AV_CODEC_ID_PRORES: return "Apple ProRes";
        case AV_CODEC_ID_AAC: return "AAC";
        case AV_CODEC_ID_MP3: return "MP3";
        case AV_CODEC_ID_ALAC: return "Apple Lossless";
        case AV_CODEC_ID_FLAC: return "FLAC";
        case AV_CODEC_ID_AV1: return "AV1";
        case AV_CODEC_ID_VP9: return "VP9";
        case AV_CODEC_ID_MPEG4: return "MPEG-4 Video";
        default: break;
    }
    // Codecs outside the switch take libavcodec's own name; an empty result is left out of the
    // list by read_media.
    const char* name = avcodec_get_name(id);
    return name ? name : "";
}

std::optional<double> iso_utc_time(const char* text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // Only the first six numeric fields are parsed, so fractional seconds and a zone letter are
    // ignored, and timegm reads the time as UTC.
    if (!text || std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se) != 6) return std::nullopt;
    if (y < 1971 || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;  // 1970 and 1904 are "unset"
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    return static_cast<double>(timegm(&tm));
}

// Returns the value of the first key, in the given order, that has a non-empty value, so earlier
// keys take priority; nullptr when none has.
const char* meta(AVDictionary* dict, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0); e && e->value && *e->value) return e->value;
    }
    return nullptr;
}

int read_media(int fd, std::uint64_t size, KavriSpotlightFacts* f) {
    // Silences libav logging for the whole process, once, on the first media read.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    // The budget and deadline are read once here, so a change made through set_facts_budget
    // applies from the next file.
    AvState state{fd, size, 0, g_media_bytes.load(), SteadyClock::now() + std::chrono::milliseconds(g_deadline_ms.load())};
    constexpr int kBuffer = 32 * 1024;
    // The buffer passes to io only once avio_alloc_context succeeds; until then it is freed here.
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    if (!buffer) return 0;
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &state, av_read, nullptr, av_seek);
    if (!io) {
        av_free(buffer);
        return 0;
    }
    AVFormatContext* ctx = avformat_alloc_context();
    int result = 0;
    if (ctx) {
        ctx->pb = io;
        // With custom I/O, avformat_close_input leaves io to the caller, which frees it below in
        // both branches.
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        ctx->interrupt_callback = {av_interrupt, &state};
        // Format probing is limited to 2 MiB and stream analysis to two seconds of media, both
        // within the byte budget.
        ctx->probesize = 2 << 20;
        ctx->max_analyze_duration = 2 * AV_TIME_BASE;
        AVDictionary* options = nullptr;
        // No protocol at all: a file that points at other files or addresses opens nothing.
        av_dict_set(&options, "protocol_whitelist", "", 0);
        av_dict_set(&options, "format_whitelist", kDemuxers, 0);
        if (avformat_open_input(&ctx, nullptr, nullptr, &options) >= 0) {
            bool sizeless_video = false;
            for (unsigned i = 0; i < ctx->nb_streams; ++i) {
                const AVCodecParameters* par = ctx->streams[i]->codecpar;
                sizeless_video = sizeless_video || (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width <= 0);
            }
            // Some containers leave the length or the picture size to the streams' own headers.
            if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0 || sizeless_video) {
                // Stream analysis reads further into the file, spending budget and time, so it
                // runs only when the length or a video size is missing. Its result is ignored and
                // whatever is known is kept.
                avformat_find_stream_info(ctx, nullptr);
            }
            // The duration is in AV_TIME_BASE units: 90,000,000 becomes 90 seconds.
            if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
                f->duration_s = static_cast<double>(ctx->duration) / AV_TIME_BASE;
            }
            std::vector<std::string> codecs;
            bool video_size = false;
            for (unsigned i = 0; i < ctx->nb_streams; ++i) {
                AVStream* st = ctx->streams[i];
                // Attached pictures such as cover art add neither a codec nor a size.
                if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
                const AVCodecParameters* par = st->codecpar;
                if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
                std::string name = codec_name(par->codec_id);
                // Each name is kept once, in stream order: streams H.264, AAC, AAC give "H.264,
                // AAC".
                if (!name.empty() && std::find(codecs.begin(), codecs.end(), name) == codecs.end()) codecs.push_back(name);
                // Only the first video stream that has a size sets it.
                if (par->codec_type == AVMEDIA_TYPE_VIDEO && !video_size && par->width > 0 && par->height > 0) {
                    video_size = true;
                    double w = par->width, h = par->height;
                    std::size_t matrix_size = 0;
                    const std::uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
                    if (matrix && matrix_size >= 9 * sizeof(std::int32_t)) {
                        // A rotation within a degree of 90 or 270, in either direction, swaps the
                        // sides: 1920 by 1080 turned by -90 becomes 1080 by 1920.
                        const double turn = std::fabs(av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix)));
                        if (std::fabs(turn - 90) < 1 || std::fabs(turn - 270) < 1) std::swap(w, h);
                    }
                    set_size(f, w, h);
                }
            }
            std::string joined;
            for (const std::string& c : codecs) joined += (joined.empty() ? "" : ", ") + c;
            // A list longer than 255 characters leaves codecs empty rather than cut.
            copy_text(f->codecs, sizeof f->codecs, joined);
            // creation_time replaces content_created only when it parses.
            if (auto t = iso_utc_time(meta(ctx->metadata, {"creation_time"}))) f->content_created = *t;
            if (const char* make = meta(ctx->metadata, {"com.apple.quicktime.make", "make", "com.android.manufacturer"})) {
                copy_text(f->make, sizeof f->make, trimmed(make));
            }
            if (const char* model = meta(ctx->metadata, {"com.apple.quicktime.model", "model", "com.android.model"})) {
                copy_text(f->model, sizeof f->model, trimmed(model));
            }
            // Success once the container opened, whether or not any fact was found.
            result = 1;
            avformat_close_input(&ctx);
        } else {
            ctx = nullptr;  // freed by the failed open
        }
        av_dict_free(&options);
    }
    // Freed through io, because libavformat may have replaced the buffer allocated above.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return result;
}

// The file itself, never a link, and never a device or pipe that could block.
int open_regular(const char* path, struct stat* st) {
    // O_NOFOLLOW fails when the last path element is a link, and O_NONBLOCK keeps the open of a
    // FIFO from waiting for a writer. The type is then checked on the opened descriptor, so it is
    // the type of the file actually read.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Each field is stored on its own; readers pick the values up when they begin their next file.
void set_facts_budget(const FactsBudget& budget) {
    g_image_bytes = budget.image_bytes;
    g_media_bytes = budget.media_bytes;
    g_deadline_ms = budget.deadline_ms;
}

FactsBudget facts_budget() { return {g_image_bytes.load(), g_media_bytes.load(), g_deadline_ms.load()}; }

// The lambda copies without checks because Source::read has already confirmed that offset and
// length lie within the span.
int image_facts_from_bytes(std::span<const std::uint8_t> bytes, KavriSpotlightFacts* facts) {
    Source src(
        [bytes](std::uint8_t* out, std::size_t n, std::uint64_t offset) {
            std::memcpy(out, bytes.data() + offset, n);
            return n;
        },
        bytes.size(), g_image_bytes.load());
    return read_image(src, facts);
}

std::optional<std::string> read_user_attribute(const char* path, const char* name, std::size_t max) {
    // A value longer than max makes lgetxattr fail with ERANGE rather than return part of it.
    std::string value(max, '\0');
    const ssize_t n = ::lgetxattr(path, name, value.data(), value.size());
    if (n <= 0) return std::nullopt;  // absent, empty, longer than `max` (ERANGE) or unreadable
    value.resize(static_cast<std::size_t>(n));
    return value;
}

}  // namespace kavri::platform

extern "C" {

void kavri_facts_init(KavriSpotlightFacts* f) {
    // NaN marks a number not found; readers test for it by comparing the value with itself.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    f->content_created = f->last_used = f->duration_s = f->pixel_width = f->pixel_height = nan;
    f->is_screen_capture = -1;
    f->make[0] = f->model[0] = f->codecs[0] = '\0';
}

int kavri_spotlight_facts(const char* path, KavriSpotlightFacts* facts) {
    if (!path || !facts) return 0;
    struct stat st{};
    const int fd = kavri::platform::open_regular(path, &st);
    if (fd < 0) return 0;
    // Works on a copy that starts from the caller's values, so facts not found stay as given and a
    // failed read leaves the record untouched.
    KavriSpotlightFacts f = *facts;
    kavri::platform::Source src(
        [fd](std::uint8_t* out, std::size_t n, std::uint64_t offset) {
            std::size_t done = 0;
            while (done < n) {
                const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
                if (got <= 0) break;
                done += static_cast<std::size_t>(got);
            }
            return done;
        },
        static_cast<std::uint64_t>(st.st_size), kavri::platform::g_image_bytes.load());
    // Both readers use positional reads, so the descriptor needs no rewind between them. The
    // picture and media budgets are separate, so one file may cost both.
    int ok = kavri::platform::read_image(src, &f);
    if (!ok) ok = kavri::platform::read_media(fd, static_cast<std::uint64_t>(st.st_size), &f);
    ::close(fd);
    if (ok) *facts = f;
    return ok;
}

int kavri_added_time(const char* path, std::int64_t* seconds) {
    if (!path || !seconds) return 0;
    auto value = kavri::platform::read_user_attribute(path, "user.date_added", 32);
    if (!value) return 0;
    std::int64_t v = 0;
    std::size_t i = 0;
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
        // The guard keeps v * 10 + 9 within int64: "1700000000" passes, while a value of 20 digits
        // is refused.
        if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return 0;
        v = v * 10 + ((*value)[i] - '0');
    }
    // Refuses an empty digit run and any character other than digits, such as a sign, a space or a
    // trailing newline.
    if (i == 0 || i != value->size()) return 0;
    *seconds = v;
    return 1;
}

int kavri_birth_time(const char* path, std::int64_t* seconds) {
    if (!path || !seconds) return 0;
    struct statx sx{};
    // AT_SYMLINK_NOFOLLOW reports on a link itself, not on its target.
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return 0;
    // statx can succeed yet leave STATX_BTIME out of the mask when the file system keeps no birth
    // time. Only whole seconds are returned.
    if (!(sx.stx_mask & STATX_BTIME)) return 0;
    *seconds = sx.stx_btime.tv_sec;
    return 1;
}

}  // extern "C"
