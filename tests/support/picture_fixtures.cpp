/*
 * Builds picture files in memory for the preview tests, all drawn from one RGBA ramp so every
 * format shows the same image. The BMP and ICO bytes are laid out by hand with little-endian
 * helpers and a shared bitmap body. The JPEG, TIFF, WebP and HEIC files are encoded through
 * libjpeg, libtiff, libwebp and libheif. TIFF goes through a temporary file that is read back and
 * removed, and HEIC comes back empty when encoding fails.
 */
#include "support/media_fixtures.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>

namespace kavri::fixtures {
namespace {

// Writes the low byte first, so multi-byte fields come out little-endian whatever the host order
// is.
void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Red rising left to right, blue top to bottom, green fixed.
std::vector<std::uint8_t> ramp(int w, int h) {
    // Four bytes per pixel (RGBA), row after row from the top; a 0 by 0 size gives an empty
    // vector.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            // The guard keeps a one-pixel-wide ramp from dividing by zero; for w = 3 the reds are
            // 0, 127 and 255.
            p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = 90;
            p[2] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
            p[3] = 255;
        }
    }
    return px;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bitmap's header and its rows from the bottom up.
std::string dib(int w, int h, int bits, bool icon) {
    const auto px = ramp(w, h);
    // Each row is rounded up to a multiple of 4 bytes; 5 pixels at 24 bits is 15 bytes, which pads
    // to 16.
    const int stride = (w * bits / 8 + 3) / 4 * 4;
    std::string out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(w));
    // An icon's bitmap states twice its height, which counts the colour rows plus the mask rows
    // appended below.
    put32(out, static_cast<std::uint32_t>(icon ? h * 2 : h));
    put16(out, 1);
    put16(out, static_cast<unsigned>(bits));
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(stride * h));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            // Pixels are stored blue, green, red, with alpha after them only at 32 bits.
            row.push_back(static_cast<char>(p[2]));
            row.push_back(static_cast<char>(p[1]));
            row.push_back(static_cast<char>(p[0]));
            if (bits == 32) row.push_back(static_cast<char>(p[3]));
        }
        row.resize(static_cast<std::size_t>(stride), '\0');
        out += row;
    }
    // One bit per pixel, with each mask row padded to a 4-byte boundary.
    if (icon) out.append(static_cast<std::size_t>((w + 31) / 32 * 4 * h), '\0');  // the mask: all shown
    return out;
}

}  // namespace

// A fixed seed makes the grain, and with it the output bytes, the same on every run.
std::string photo_jpeg(int width, int height) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer itself, and the buffer is released with free once it has
    // been copied out.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 88, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    std::uint32_t seed = 12345;
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits of the generator, shifted down by 8, give grain from -8 to 7 that
            // the clamp keeps in 0..255.
            const int grain = static_cast<int>(seed >> 28) - 8;
            auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
            row[static_cast<std::size_t>(x) * 3 + 0] = clamp(x * 255 / std::max(1, width - 1) + grain);
            row[static_cast<std::size_t>(x) * 3 + 1] = clamp(90 + grain);
            row[static_cast<std::size_t>(x) * 3 + 2] = clamp(y * 255 / std::max(1, height - 1) + grain);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::string bmp(int width, int height) {
    // 24-bit with no alpha, so dib gives the rows in BGR order and no mask.
    const std::string body = dib(width, height, 24, false);
    std::string out = "BM";
    // The file header is 14 bytes, so the stated file size is the body plus 14, and the pixels
    // start at 14 + 40 = 54.
    put32(out, static_cast<std::uint32_t>(14 + body.size()));
    put32(out, 0);
    put32(out, 14 + 40);
    return out + body;
}

std::string ico(int width, int height, bool png_inside) {
    // With png_inside the entry holds a whole PNG from png(), with no bitmap header or mask.
    const std::string image = png_inside ? png(width, height) : dib(width, height, 32, true);
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    // A width or height of 256 or more is stored as 0, the only way one byte can express 256.
    out.push_back(static_cast<char>(width >= 256 ? 0 : width));
    out.push_back(static_cast<char>(height >= 256 ? 0 : height));
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(image.size()));
    // The entry begins after the 6-byte directory header and the single 16-byte directory entry.
    put32(out, 6 + 16);
    return out + image;
}

std::string tiff(int width, int height) {
    const auto px = ramp(width, height);
    const std::filesystem::path where =
        std::filesystem::temp_directory_path() / ("kavri-fixture-" + std::to_string(::getpid()) + ".tiff");
    TIFF* t = TIFFOpen(where.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    // The fourth sample of each pixel is declared as unassociated alpha, which matches the ramp's
    // RGBA bytes.
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row;
    for (int y = 0; y < height; ++y) {
        row.assign(px.begin() + static_cast<std::ptrdiff_t>(y) * width * 4,
                   px.begin() + static_cast<std::ptrdiff_t>(y + 1) * width * 4);
        TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(t);
    std::string bytes = file_text(where);
    // The temporary file is removed once its bytes have been read back; if TIFFOpen fails, an
    // empty string is returned before any file exists.
    std::filesystem::remove(where);
    return bytes;
}

std::string webp(int width, int height) {
    const auto px = ramp(width, height);
    std::uint8_t* out = nullptr;
    // The row stride is width * 4 because the ramp is tightly packed RGBA; 80 is the lossy
    // quality.
    const std::size_t size = WebPEncodeRGBA(px.data(), width, height, width * 4, 80, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

std::string heic(int width, int height) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    std::string bytes;
    // With no HEVC encoder everything is skipped and the empty string is returned.
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_image* image = nullptr;
        heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image);
        heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const auto px = ramp(width, height);
        // Rows are copied one at a time because the plane's stride may be wider than width * 4.
        for (int y = 0; y < height; ++y) std::memcpy(plane + y * stride, &px[static_cast<std::size_t>(y) * width * 4], width * 4);
        heif_encoder_set_lossy_quality(encoder, 80);
        if (heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
            heif_writer writer{};
            writer.writer_api_version = 1;
            // The callback appends each chunk to the string passed as userdata, which is `bytes`.
            writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
                static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
                return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
            };
            heif_context_write(ctx, &writer, &bytes);
        }
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(ctx);
    return bytes;
}

}  // namespace kavri::fixtures
