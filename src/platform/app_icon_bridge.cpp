// Application icons: a bundle's .icns (its PNG and JPEG 2000 members) or a
// desktop entry's icon from the icon theme (PNG; SVG icons are not drawn
// here, so such an entry keeps the row's placeholder), drawn centred at the
// asked edge length, RGBA premultiplied.
#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/text.hpp"
#include "platform/app_bridge.hpp"
#include "platform/preview_bridge.hpp"

namespace fs = std::filesystem;

namespace kavri::platform {

namespace {

// A decoded picture, RGBA premultiplied.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Largest width or height accepted for a JPEG 2000 member; it is checked against the header's
// bounds before opj_decode runs, so an oversized declared image is refused before its sample
// planes are decoded.
constexpr int max_member_edge = 1024;

// Hands the bytes to kavri_image_thumbnail with room for a 512 x 512 RGBA picture; only a result
// of exactly 1 counts, and the vector is then cut to the width and height that call reports.
std::optional<Picture> decode_raster(std::string_view bytes) {
    Picture p;
    p.rgba.resize(512 * 512 * 4);
    if (kavri_image_thumbnail(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), p.rgba.data(),
                              p.rgba.size(), &p.width, &p.height) != 1) {
        return std::nullopt;
    }
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    return p;
}

// The read position that the three OpenJPEG callbacks share through the stream's user data; each
// callback keeps pos within 0..bytes.size().
struct MemoryStream {
    std::string_view bytes;
    std::size_t pos = 0;
};

// Returns (OPJ_SIZE_T)-1 once pos reaches the end, which OpenJPEG reads as end of stream;
// otherwise copies what is left up to n, e.g. 10 bytes at pos 8 with n 4 gives 2.
OPJ_SIZE_T stream_read(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->pos >= s->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t take = std::min<std::size_t>(n, s->bytes.size() - s->pos);
    std::memcpy(buffer, s->bytes.data() + s->pos, take);
    s->pos += take;
    return take;
}
// A negative skip or one past the end gives -1 and leaves pos unchanged; skipping exactly to the
// end is allowed.
OPJ_OFF_T stream_skip(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0 || static_cast<std::size_t>(n) > s->bytes.size() - s->pos) return -1;
    s->pos += static_cast<std::size_t>(n);
    return n;
}
// Absolute seek; n equal to the size is accepted and leaves the stream at its end.
OPJ_BOOL stream_seek(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0 || static_cast<std::size_t>(n) > s->bytes.size()) return OPJ_FALSE;
    s->pos = static_cast<std::size_t>(n);
    return OPJ_TRUE;
}
// Message sink for the error, warning and info handlers, so decoding prints nothing.
void quiet(const char*, void*) {}

std::optional<Picture> decode_jpeg2000(std::string_view bytes) {
    // A raw codestream begins with the SOC and SIZ markers; anything else reaching here is opened
    // as a JP2 container.
    const bool codestream = bytes.starts_with("\xff\x4f\xff\x51");
    // The codec, stream and image are held by unique_ptr so every early return below frees what
    // was made.
    std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(
        opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2), &opj_destroy_codec);
    if (!codec) return std::nullopt;
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) return std::nullopt;
    MemoryStream mem{bytes};
    std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(opj_stream_create(1 << 16, OPJ_TRUE),
                                                                        &opj_stream_destroy);
    if (!stream) return std::nullopt;
    opj_stream_set_user_data(stream.get(), &mem, nullptr);
    // The length lets OpenJPEG know where the in-memory data ends, matching what stream_seek and
    // stream_skip accept.
    opj_stream_set_user_data_length(stream.get(), bytes.size());
    opj_stream_set_read_function(stream.get(), stream_read);
    opj_stream_set_skip_function(stream.get(), stream_skip);
    opj_stream_set_seek_function(stream.get(), stream_seek);
    opj_image_t* raw = nullptr;
    // Only the header is read first, so the size check below runs before any pixel data is
    // decoded.
    if (!opj_read_header(stream.get(), codec.get(), &raw)) return std::nullopt;
    std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(raw, &opj_image_destroy);
    const OPJ_UINT32 w = image->x1 - image->x0, h = image->y1 - image->y0;
    // Icon members are at most 1024 pixels square; anything larger is hostile.
    if (w == 0 || h == 0 || w > max_member_edge || h > max_member_edge) return std::nullopt;
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        return std::nullopt;
    }
    // One component is gray, two gray plus alpha, three RGB, four RGBA; other counts are refused.
    const OPJ_UINT32 n = image->numcomps;
    if (n == 0 || n > 4) return std::nullopt;
    for (OPJ_UINT32 c = 0; c < n; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        // Every component must cover the full image, since the loop below indexes them all with
        // the same i, and a precision of 1..16 keeps the shifts in sample within a long.
        if (comp.data == nullptr || comp.w != w || comp.h != h || comp.prec == 0 || comp.prec > 16) return std::nullopt;
    }
    Picture p{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    // Signed samples are shifted up by half their range, clamped, then scaled to 0..255 with
    // rounding: at 16 bits, 32768 gives (32768 * 255 + 32767) / 65535 = 128.
    auto sample = [&](OPJ_UINT32 c, std::size_t i) {
        const opj_image_comp_t& comp = image->comps[c];
        long v = comp.data[i];
        if (comp.sgnd) v += 1L << (comp.prec - 1);
        const long max = (1L << comp.prec) - 1;
        v = std::clamp(v, 0L, max);
        return static_cast<std::uint32_t>((v * 255 + max / 2) / max);
    };
    // Colour is premultiplied by alpha with rounding: r 200 and a 128 give (25600 + 127) / 255 =
    // 100.
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const bool gray = n <= 2;
        const std::uint32_t r = sample(0, i);
        const std::uint32_t g = gray ? r : sample(1, i);
        const std::uint32_t b = gray ? r : sample(2, i);
        const std::uint32_t a = n == 2 ? sample(1, i) : n == 4 ? sample(3, i) : 255;
        std::uint8_t* out = p.rgba.data() + i * 4;
        out[0] = static_cast<std::uint8_t>((r * a + 127) / 255);
        out[1] = static_cast<std::uint8_t>((g * a + 127) / 255);
        out[2] = static_cast<std::uint8_t>((b * a + 127) / 255);
        out[3] = static_cast<std::uint8_t>(a);
    }
    return p;
}

// Chooses the decoder by signature: the PNG signature, the 12-byte JP2 signature box, or a J2K
// codestream; any other member gives none.
std::optional<Picture> decode_member(std::string_view data) {
    if (data.starts_with("\x89PNG")) return decode_raster(data);
    if (data.starts_with(std::string_view("\0\0\0\x0cjP  ", 8)) || data.starts_with("\xff\x4f\xff\x51")) {
        return decode_jpeg2000(data);
    }
    return std::nullopt;  // the old packed formats are not read
}

// The members of an .icns file worth drawing, nearest to 128 pixels first
// (larger before smaller).
std::optional<Picture> decode_icns(std::string_view bytes) {
    // The file starts with "icns" and a big-endian total length that is clamped to the bytes
    // present; each member is a 4-byte type, a 4-byte length that counts those 8 header bytes, and
    // the data.
    if (bytes.size() < 8 || !bytes.starts_with("icns")) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
               (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
               (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
               std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
    };
    const std::size_t total = std::min<std::size_t>(be32(4), bytes.size());
    static constexpr std::array<std::pair<std::string_view, int>, 11> sizes{{{"ic07", 128},
                                                                             {"ic08", 256},
                                                                             {"ic09", 512},
                                                                             {"ic10", 1024},
                                                                             {"ic13", 256},
                                                                             {"ic14", 512},
                                                                             {"ic12", 64},
                                                                             {"icp6", 64},
                                                                             {"ic11", 32},
                                                                             {"icp5", 32},
                                                                             {"icp4", 16}}};
    std::vector<std::pair<int, std::string_view>> members;  // (rank, data)
    // Stops at a length under 8, which would otherwise never advance, or at one running past the
    // total; at most 64 known members are kept.
    for (std::size_t at = 8; at + 8 <= total && members.size() < 64;) {
        const std::uint32_t length = be32(at + 4);
        if (length < 8 || length > total - at) break;
        const std::string_view type = bytes.substr(at, 4);
        for (const auto& [name, edge] : sizes) {
            if (type != name) continue;
            // Sizes of 128 and up rank by how far above 128 they are, smaller ones after all of
            // them: ic07 0, ic08 and ic13 128, ic10 896, ic12 100064, icp4 100112.
            const int rank = edge >= 128 ? edge - 128 : 100000 + (128 - edge);
            members.emplace_back(rank, bytes.substr(at + 8, length - 8));
        }
        at += length;
    }
    // stable_sort keeps file order among equal ranks, so of ic08 and ic13 the one stored first is
    // tried first; the first member that decodes wins.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rank, data] : members) {
        if (std::optional<Picture> p = decode_member(data)) return p;
    }
    return std::nullopt;
}

// A name without an extension gets ".icns", so "AppIcon" becomes Resources/AppIcon.icns; when the
// name is unusable or not a regular file, Resources/AppIcon.icns is tried instead.
std::optional<fs::path> bundle_icon_file(const fs::path& bundle) {
    const fs::path resources = bundle / "Contents" / "Resources";
    const std::optional<std::string> name = bundle_icon_name(bundle);
    std::error_code ec;
    // The name must stay a file of the bundle's resources.
    if (name && !name->empty() && name->find('/') == std::string::npos && *name != "." && *name != "..") {
        fs::path file = resources / *name;
        if (file.extension().empty()) file += ".icns";
        if (fs::is_regular_file(file, ec)) return file;
    }
    const fs::path fallback = resources / "AppIcon.icns";
    if (fs::is_regular_file(fallback, ec)) return fallback;
    return std::nullopt;
}

// A .desktop path, in any letter case, is drawn from the first theme candidate that reads within 8
// MiB and decodes, SVG files skipped and icns chosen by its magic; any other path must be a bundle
// folder.
std::optional<Picture> icon_picture(const fs::path& path) {
    std::error_code ec;
    if (text::ascii_iequals(path.extension().native(), ".desktop")) {
        std::optional<DesktopEntry> entry = read_desktop_entry(path);
        if (!entry || entry->icon.empty()) return std::nullopt;
        for (const fs::path& file : icon_theme_candidates(entry->icon)) {
            if (file.extension() == ".svg" || file.extension() == ".svgz") continue;
            std::optional<std::string> bytes = read_bounded_file(file, max_icon_file_bytes);
            if (!bytes) continue;
            std::optional<Picture> p = bytes->starts_with("icns") ? decode_icns(*bytes) : decode_raster(*bytes);
            if (p) return p;
        }
        return std::nullopt;
    }
    if (!fs::is_directory(path, ec)) return std::nullopt;
    std::optional<fs::path> file = bundle_icon_file(path);
    if (!file) return std::nullopt;
    std::optional<std::string> bytes = read_bounded_file(*file, max_icon_file_bytes);
    if (!bytes) return std::nullopt;
    return decode_icns(*bytes);
}

// Area-averages a premultiplied picture into an edge x edge square, centred
// with its proportions kept.
void draw_centred(const Picture& p, int edge, std::uint8_t* out) {
    // The whole square is cleared first so the margins around a non-square picture stay
    // transparent.
    std::memset(out, 0, static_cast<std::size_t>(edge) * edge * 4);
    // The smaller ratio fits the longer side: a 256 x 128 picture at edge 64 gives scale 0.25, a
    // 64 x 32 target and offsets 0 and 16.
    const double scale = std::min(static_cast<double>(edge) / p.width, static_cast<double>(edge) / p.height);
    const int tw = std::clamp(static_cast<int>(p.width * scale + 0.5), 1, edge);
    const int th = std::clamp(static_cast<int>(p.height * scale + 0.5), 1, edge);
    const int ox = (edge - tw) / 2, oy = (edge - th) / 2;
    for (int ty = 0; ty < th; ++ty) {
        const int y0 = ty * p.height / th;
        // Each target pixel averages source rows y0..y1; forcing y1 past y0 keeps at least one row
        // when enlarging, e.g. a 16-pixel picture drawn at 64 repeats each row four times.
        const int y1 = std::max(y0 + 1, (ty + 1) * p.height / th);
        for (int tx = 0; tx < tw; ++tx) {
            const int x0 = tx * p.width / tw;
            const int x1 = std::max(x0 + 1, (tx + 1) * p.width / tw);
            // The sum fits 32 bits: a 1024 x 1024 member at edge 1 adds at most 1024 * 1024 * 255.
            std::array<std::uint32_t, 4> sum{};
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* row = p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x0) * 4;
                for (int x = x0; x < x1; ++x, row += 4) {
                    for (int c = 0; c < 4; ++c) sum[c] += row[c];
                }
            }
            const std::uint32_t n = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
            std::uint8_t* dst = out + (static_cast<std::size_t>(oy + ty) * edge + ox + tx) * 4;
            for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
}

// The user data folder comes first, XDG_DATA_HOME when absolute, else HOME/.local/share; then
// XDG_DATA_DIRS, or /usr/local/share:/usr/share when unset or empty, with relative entries
// dropped.
std::vector<fs::path> data_folders() {
    std::vector<fs::path> out;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home != nullptr && *data_home == '/') {
        out.emplace_back(data_home);
    } else if (home != nullptr && *home == '/') {
        out.push_back(fs::path(home) / ".local" / "share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
    for (const std::string& d : text::split(list, ':')) {
        if (d.starts_with("/")) out.emplace_back(d);
    }
    return out;
}

// "48x48" gives 48, "48x48@2" gives 96, "scalable" gives 0, and a name without 'x' or with no
// positive number before it gives -1, which the caller skips.
int size_of_folder(const std::string& name) {
    if (name == "scalable") return 0;
    const std::size_t x = name.find('x');
    if (x == std::string::npos) return -1;
    int n = std::atoi(name.substr(0, x).c_str());
    if (const std::size_t at = name.find('@'); at != std::string::npos) n *= std::max(1, std::atoi(name.c_str() + at + 1));
    return n > 0 ? n : -1;
}

}  // namespace

// An absolute path is returned unchecked; names containing '/' or that are "." or ".." give
// nothing, and trailing .png, .svg or .xpm are stripped before the theme search.
std::vector<fs::path> icon_theme_candidates(std::string_view icon) {
    if (icon.empty()) return {};
    if (icon.front() == '/') return {fs::path(icon)};
    if (icon.find('/') != std::string_view::npos || icon == "." || icon == "..") return {};
    std::string name(icon);
    for (std::string_view ext : {".png", ".svg", ".xpm"}) {
        if (name.ends_with(ext)) name.resize(name.size() - ext.size());
    }
    struct Candidate {
        int rank;
        fs::path path;
    };
    std::vector<Candidate> found;
    std::error_code ec;
    int order = 0;
    const std::vector<fs::path> folders = data_folders();
    // Only hicolor and Adwaita are searched, each across every data folder in data_folders order.
    for (const char* theme : {"hicolor", "Adwaita"}) {
        for (const fs::path& data : folders) {
            const fs::path theme_dir = data / "icons" / theme;
            // A missing theme folder leaves ec set and ends this loop; it is cleared after each
            // folder so the next one is still searched.
            for (fs::directory_iterator sizes(theme_dir, ec), end; !ec && sizes != end; sizes.increment(ec)) {
                const int size = size_of_folder(sizes->path().filename().native());
                if (size < 0) continue;
                std::error_code inner;
                for (fs::directory_iterator ctx(sizes->path(), inner), e2; !inner && ctx != e2; ctx.increment(inner)) {
                    for (const char* ext : {".png", ".svg"}) {
                        fs::path file = ctx->path() / (name + ext);
                        std::error_code probe;
                        if (!fs::is_regular_file(file, probe)) continue;
                        // Bitmaps nearest to 128 (larger first), then scalable ones.
                        int rank = size == 0 ? 3'000'000 : size >= 128 ? size - 128 : 1'000'000 + (128 - size);
                        // Multiplying by 4 and adding the theme order ranks hicolor ahead of
                        // Adwaita only at the same size: hicolor 256 gets 512, Adwaita 128 gets 1,
                        // so Adwaita 128 comes first.
                        found.push_back({rank * 4 + order, std::move(file)});
                    }
                }
            }
            ec.clear();
        }
        ++order;
    }
    // stable_sort keeps directory order among equal ranks, so the user's data folder wins a tie.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    std::vector<fs::path> out;
    for (Candidate& c : found) out.push_back(std::move(c.path));
    // Pixmaps come after every theme icon, in data folder order, unranked by size.
    for (const fs::path& data : folders) {
        for (const char* ext : {".png", ".svg"}) {
            fs::path file = data / "pixmaps" / (name + ext);
            if (fs::is_regular_file(file, ec)) out.push_back(std::move(file));
        }
    }
    return out;
}

}  // namespace kavri::platform

// Edge and capacity are checked before anything is read; edge 512 needs 1,048,576 bytes, and on
// any failure the buffer is left untouched because draw_centred runs only after a picture is in
// hand.
extern "C" int kavri_app_icon(const char* path, int edge, std::uint8_t* buffer, std::size_t capacity) {
    if (path == nullptr || buffer == nullptr || edge < 1 || edge > 512) return 0;
    if (capacity < static_cast<std::size_t>(edge) * edge * 4) return 0;
    std::optional<kavri::platform::Picture> p = kavri::platform::icon_picture(path);
    // A picture with no width or height is refused, because draw_centred divides by both.
    if (!p || p->width <= 0 || p->height <= 0) return 0;
    kavri::platform::draw_centred(*p, edge, buffer);
    return 1;
}
