// Thumbnails and posters from fixtures the test writes with the same
// libraries, and hostile files refused within their budgets.
#include "platform/preview_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A left-to-right red ramp, blue rising top to bottom, opaque.
Bytes ramp(int w, int h) {
    // RGBA pixels: red = x*255/(w-1), green fixed at 40, blue = y*255/(h-1). For w = 600, x = 300
    // gives 127 and x = 599 gives 255. The max(1, ...) avoids division by zero when w or h is 1.
    Bytes px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = 40;
            p[2] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            p[3] = 255;
        }
    }
    return px;
}

Bytes jpeg_of(int w, int h, int orientation = 0) {
    Bytes px = ramp(w, h);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 4;
    // JCS_EXT_RGBA is a libjpeg-turbo extension that lets the RGBA ramp be fed directly, with
    // alpha dropped.
    c.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    // In libjpeg, markers must be written after jpeg_start_compress and before the first scanline.
    if (orientation) {
        // A minimal little-endian EXIF block holding only the orientation.
        const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                     0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation), 0, 0, 0,
                                     0, 0, 0, 0};
        // Written as an APP1 marker.
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &px[static_cast<std::size_t>(c.next_scanline) * w * 4];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // libjpeg allocated the memory buffer, so it is copied into the vector and then released with
    // free.
    Bytes bytes(out, out + size);
    free(out);
    return bytes;
}

// libpng write callback that appends each chunk to the Bytes registered as the I/O pointer.
void png_append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

Bytes png_of(int w, int h) {
    Bytes px = ramp(w, h);
    // The right half half-transparent, to see premultiplication.
    for (int y = 0; y < h; ++y) {
        for (int x = w / 2; x < w; ++x) px[(static_cast<std::size_t>(y) * w + x) * 4 + 3] = 128;
    }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No flush callback is given because the output goes to memory.
    png_set_write_fn(png, &out, png_append, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, &px[static_cast<std::size_t>(y) * w * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes tiff_of(const fs::path& where, int w, int h) {
    Bytes px = ramp(w, h);
    // libtiff writes through a path, so the file is written first and its bytes read back.
    TIFF* t = TIFFOpen(where.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // The alpha is declared unassociated, that is, not premultiplied.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    for (int y = 0; y < h; ++y) TIFFWriteScanline(t, &px[static_cast<std::size_t>(y) * w * 4], static_cast<std::uint32_t>(y), 0);
    TIFFClose(t);
    return file_bytes(where);
}

Bytes webp_of(int w, int h) {
    Bytes px = ramp(w, h);
    std::uint8_t* out = nullptr;
    // Lossy WebP at quality 80, with a row stride of w*4. The encoder's buffer is released with
    // WebPFree.
    const std::size_t size = WebPEncodeRGBA(px.data(), w, h, w * 4, 80, &out);
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

// A short MPEG-4 part 2 video in Matroska: `frames` frames at 10 per second.
void write_video(const fs::path& where, int w, int h, int frames) {
    // The ASSERTs in this void function return early on failure, and the calling test then fails.
    AVFormatContext* oc = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "matroska", where.c_str()), 0);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    ASSERT_NE(codec, nullptr);
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // With a time base of 1/10 and pts equal to the frame index, 30 frames last 3 seconds.
    enc->time_base = {1, 10};
    enc->framerate = {10, 1};
    enc->gop_size = 5;
    // Some containers want codec headers stored once, outside the packets, and this flag tells the
    // encoder to do that.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_GE(avcodec_open2(enc, codec, nullptr), 0);
    avcodec_parameters_from_context(st->codecpar, enc);
    st->time_base = enc->time_base;
    ASSERT_GE(avio_open(&oc->pb, where.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(oc, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->format = enc->pix_fmt;
    frame->width = w;
    frame->height = h;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    // Sends every packet the encoder has ready to the container, converting timestamps from the
    // encoder's time base to the stream's.
    auto drain = [&] {
        while (avcodec_receive_packet(enc, pkt) >= 0) {
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(oc, pkt);
        }
    };
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(frame);
        for (int y = 0; y < h; ++y) {
            // The luma ramp shifts by 3 per frame, so consecutive frames differ.
            for (int x = 0; x < w; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + i * 3);
        }
        for (int y = 0; y < h / 2; ++y) {
            for (int x = 0; x < w / 2; ++x) {
                // The chroma planes are half width and half height in 4:2:0, so only w/2 by h/2
                // samples are filled.
                frame->data[1][y * frame->linesize[1] + x] = 128;
                frame->data[2][y * frame->linesize[2] + x] = 200;
            }
        }
        frame->pts = i;
        avcodec_send_frame(enc, frame);
        drain();
    }
    // A null frame flushes the encoder, and the final drain collects the delayed packets before
    // the trailer is written.
    avcodec_send_frame(enc, nullptr);
    drain();
    av_write_trailer(oc);
    avio_closep(&oc->pb);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avformat_free_context(oc);
}

struct Shot {
    int ok = 0;
    int w = 0;
    int h = 0;
    // 1 << 20 bytes hold exactly one 512 x 512 RGBA picture (512*512*4 = 1048576), the largest
    // these tests expect.
    Bytes px = Bytes(1 << 20);
};

Shot from_bytes(const Bytes& b) {
    Shot s;
    // ok receives the bridge's return value, 1 on success and 0 on refusal. w and h are written
    // back through pointers.
    s.ok = kavri_image_thumbnail(b.data(), b.size(), s.px.data(), s.px.size(), &s.w, &s.h);
    return s;
}

class PreviewBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder named after the process id keeps concurrent test processes apart.
        dir_ = fs::temp_directory_path() / ("kavri-preview-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // The budget is saved and restored in TearDown, so a test that tightens it does not affect
        // the tests after it.
        saved_ = kavri::platform::preview_budget();
    }
    void TearDown() override {
        kavri::platform::set_preview_budget(saved_);
        fs::remove_all(dir_);
    }
    int open_file(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }
    fs::path dir_;
    kavri::platform::PreviewBudget saved_;
};

double elapsed_s(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST_F(PreviewBridge, EachFormatGivesAPictureOfTheRightSize) {
    struct Case {
        const char* name;
        Bytes bytes;
        int w, h;
    };
    // The long side is scaled to 512 with truncation: 600x400 gives 512x341 (400*512/600 = 341.3),
    // 300x700 gives 219x512, and 100x60 is not enlarged. Orientation 6 swaps the sides before
    // scaling, so 600x400 gives 341x512.
    const Case cases[] = {
        {"jpeg 600x400", jpeg_of(600, 400), 512, 341},
        {"jpeg 4000x3000 (scaled decoding)", jpeg_of(4000, 3000), 512, 384},
        {"jpeg turned by EXIF", jpeg_of(600, 400, 6), 341, 512},
        {"small jpeg kept as is", jpeg_of(100, 60), 100, 60},
        {"png 600x400", png_of(600, 400), 512, 341},
        {"tiff 300x700", tiff_of(dir_ / "a.tif", 300, 700), 219, 512},
        {"webp 1024x512", webp_of(1024, 512), 512, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shot s = from_bytes(c.bytes);
        ASSERT_EQ(s.ok, 1);
        EXPECT_EQ(s.w, c.w);
        EXPECT_EQ(s.h, c.h);
        // The ramp survives: red rises left to right, blue top to bottom (or
        // across, for the turned one).
        auto at = [&](int x, int y, int ch) { return s.px[(static_cast<std::size_t>(y) * s.w + x) * 4 + ch]; };
        EXPECT_EQ(at(0, 0, 3), 255);
        if (std::string(c.name) == "jpeg turned by EXIF") {
            // Turned clockwise: the original left column is now the top row.
            EXPECT_LT(at(0, 0, 0), 40);
            EXPECT_GT(at(0, s.h - 1, 0), 200);
            EXPECT_GT(at(0, 0, 2), 200);
        } else {
            EXPECT_LT(at(0, s.h / 4, 0), 30);
            // A quarter of the way across, red is about 255/4 = 63, clear of the 40 threshold even
            // after JPEG loss.
            EXPECT_GT(at(s.w / 4, s.h / 2, 0), 40);
            EXPECT_GT(at(0, s.h - 1, 2), 200);
        }
    }
}

TEST_F(PreviewBridge, AlphaComesBackPremultiplied) {
    Shot s = from_bytes(png_of(64, 64));
    ASSERT_EQ(s.ok, 1);
    // Premultiplied red is 255*128/255 = 128. The tolerance of 1 allows for rounding.
    const std::uint8_t* right = &s.px[(static_cast<std::size_t>(10) * 64 + 63) * 4];  // red 255, alpha 128
    EXPECT_EQ(right[3], 128);
    EXPECT_NEAR(right[0], 128, 1);
}

TEST_F(PreviewBridge, DescriptorPathAndItsRefusals) {
    write_file(dir_ / "p.jpg", jpeg_of(800, 600));
    write_file(dir_ / "empty.jpg", {});
    write_file(dir_ / "notes.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
    Shot s;
    int fd = open_file(dir_ / "p.jpg");
    // The second argument 0 asks for the full image rather than an embedded thumbnail. 800x600
    // scales to 512x384.
    EXPECT_EQ(kavri_image_thumbnail_descriptor(fd, 0, s.px.data(), s.px.size(), &s.w, &s.h), 1);
    EXPECT_EQ(s.w, 512);
    EXPECT_EQ(s.h, 384);
    // The caller's descriptor stays open and the caller's.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    // A buffer smaller than the picture.
    EXPECT_EQ(kavri_image_thumbnail_descriptor(fd, 0, s.px.data(), 512 * 384 * 4 - 1, &s.w, &s.h), 0);
    ::close(fd);
    // An empty file, a file with a GIF name and a short header, and a folder are each refused with
    // 0.
    for (const char* name : {"empty.jpg", "notes.gif", "."}) {
        SCOPED_TRACE(name);
        fd = open_file(dir_ / name);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(kavri_image_thumbnail_descriptor(fd, 0, s.px.data(), s.px.size(), &s.w, &s.h), 0);
        ::close(fd);
    }
}

TEST_F(PreviewBridge, EmbeddedThumbnailIsUsedWhenAsked) {
    // A "raw" photo: a large JPEG whose EXIF block carries a small JPEG thumbnail.
    const Bytes thumb = jpeg_of(160, 120);
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                  0, 0,  // IFD0: no entries
                  14, 0, 0, 0,  // next IFD (IFD1) at 14
                  2, 0,  // IFD1: two entries
                  0x01, 0x02, 4, 0, 1, 0, 0, 0, 44, 0, 0, 0,  // JPEGInterchangeFormat = 44
                  0x02, 0x02, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // length, set below
                  0, 0, 0, 0};
    // The thumbnail starts 44 bytes after "Exif\0\0": the block is 50 bytes before the thumbnail
    // is appended, less the 6-byte prefix.
    const auto len = static_cast<std::uint32_t>(thumb.size());
    // Writes the thumbnail's size into the value field of the length entry.
    std::memcpy(&exif[6 + 28 + 8], &len, 4);
    exif.insert(exif.end(), thumb.begin(), thumb.end());
    Bytes big = jpeg_of(1200, 900);
    // APP1 right after SOI.
    Bytes photo = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>((exif.size() + 2) >> 8),
                   static_cast<std::uint8_t>((exif.size() + 2) & 0xFF)};
    photo.insert(photo.end(), exif.begin(), exif.end());
    // The big JPEG's first two bytes (its start marker) are skipped because photo already begins
    // with one.
    photo.insert(photo.end(), big.begin() + 2, big.end());
    write_file(dir_ / "raw.dng", photo);
    int fd = open_file(dir_ / "raw.dng");
    Shot s;
    // With the flag set, the 160x120 embedded thumbnail is returned. Without it, the full image is
    // scaled to 512 wide.
    EXPECT_EQ(kavri_image_thumbnail_descriptor(fd, 1, s.px.data(), s.px.size(), &s.w, &s.h), 1);
    EXPECT_EQ(s.w, 160);
    EXPECT_EQ(s.h, 120);
    EXPECT_EQ(kavri_image_thumbnail_descriptor(fd, 0, s.px.data(), s.px.size(), &s.w, &s.h), 1);
    EXPECT_EQ(s.w, 512);
    ::close(fd);
}

TEST_F(PreviewBridge, HostileImagesAreRefusedQuickly) {
    // A PNG header for 20000 x 20000 (400 megapixels) and nothing behind it.
    Bytes bomb = png_of(8, 8);
    auto set_be = [](Bytes& b, std::size_t at, std::uint32_t v) {
        b[at] = v >> 24; b[at + 1] = (v >> 16) & 0xFF; b[at + 2] = (v >> 8) & 0xFF; b[at + 3] = v & 0xFF;
    };
    // The IHDR CRC covers its type and 13 data bytes (17 bytes from offset 12) and is stored at
    // offset 29. Without fixing it, the file would be rejected as corrupt rather than by its size.
    auto fix_ihdr_crc = [&](Bytes& b) { set_be(b, 29, static_cast<std::uint32_t>(crc32(0, &b[12], 17))); };
    // Width at offset 16 and height at offset 20, both big-endian.
    set_be(bomb, 16, 20000);
    set_be(bomb, 20, 20000);
    fix_ihdr_crc(bomb);
    // A header that says 3000 x 3000 over the data of 8 x 8.
    Bytes liar = png_of(8, 8);
    set_be(liar, 16, 3000);
    set_be(liar, 20, 3000);
    fix_ihdr_crc(liar);
    // A JPEG whose frame header claims 30000 x 30000.
    Bytes jbomb = jpeg_of(16, 16);
    // Patches the size fields that follow the first 0xFF 0xC0 marker.
    for (std::size_t i = 2; i + 8 < jbomb.size(); ++i) {
        if (jbomb[i] == 0xFF && jbomb[i + 1] == 0xC0) {
            jbomb[i + 5] = 30000 >> 8; jbomb[i + 6] = 30000 & 0xFF;
            jbomb[i + 7] = 30000 >> 8; jbomb[i + 8] = 30000 & 0xFF;
            break;
        }
    }
    Bytes cut_jpeg = jpeg_of(900, 700);
    // Halving cuts the entropy-coded data or the IDAT mid-stream.
    cut_jpeg.resize(cut_jpeg.size() / 2);
    Bytes cut_png = png_of(300, 300);
    cut_png.resize(cut_png.size() / 2);
    Bytes webp_bomb = webp_of(16, 16);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"png bomb", bomb}, {"png lying header", liar}, {"jpeg bomb", jbomb},
                 {"truncated jpeg", cut_jpeg}, {"truncated png", cut_png},
                 {"webp cut short", Bytes(webp_bomb.begin(), webp_bomb.begin() + 30)},
                 {"garbage", Bytes(4096, 0xAB)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(from_bytes(c.bytes).ok, 0);
        // Each refusal must take under a second, so a hostile header cannot make the bridge
        // allocate or decode for long.
        EXPECT_LT(elapsed_s(t0), 1.0);
    }
}

TEST_F(PreviewBridge, VideoPosterAndLength) {
    struct Case {
        const char* file;
        int frames;
        double length;
    };
    for (const Case c : {Case{"long.mkv", 30, 3.0}, Case{"short.mkv", 15, 1.5}}) {
        SCOPED_TRACE(c.file);
        write_video(dir_ / c.file, 320, 240, c.frames);
        int fd = open_file(dir_ / c.file);
        Shot s;
        double seconds = 0;
        // The poster keeps the 320x240 size. The length is read within 0.15 s of frames divided by
        // 10.
        EXPECT_EQ(kavri_video_poster(fd, "mkv", s.px.data(), s.px.size(), &s.w, &s.h, &seconds), 1);
        EXPECT_EQ(s.w, 320);
        EXPECT_EQ(s.h, 240);
        EXPECT_NEAR(seconds, c.length, 0.15);
        EXPECT_EQ(s.px[3], 255);
        // Not audio or video by its extension: no poster, no length.
        EXPECT_EQ(kavri_video_poster(fd, "txt", s.px.data(), s.px.size(), &s.w, &s.h, &seconds), 0);
        EXPECT_EQ(seconds, -1);
        ::close(fd);
    }
}

TEST_F(PreviewBridge, EndlessVideoStopsWithinItsBudgets) {
    write_video(dir_ / "v.mkv", 160, 120, 20);
    Bytes head = file_bytes(dir_ / "v.mkv");
    // The header up to its first cluster of frames, then nothing but zeros.
    const std::uint8_t cluster[] = {0x1F, 0x43, 0xB6, 0x75};
    auto at = std::search(head.begin(), head.end(), std::begin(cluster), std::end(cluster));
    ASSERT_NE(at, head.end());
    // Cuts the file just before the first cluster, leaving only the header.
    head.erase(at, head.end());
    write_file(dir_ / "endless.mkv", head);
    // truncate grows the file to 1 GiB, and the added part reads as zeros without taking disk
    // space.
    ASSERT_EQ(truncate((dir_ / "endless.mkv").c_str(), 1ll << 30), 0);  // sparse: 1 GiB of zeros
    auto budget = saved_;
    budget.deadline_ms = 1500;
    // Deadline of 1.5 s and 24 MiB of distinct bytes read. TearDown restores the saved budget.
    budget.poster_distinct_bytes = 24u << 20;
    kavri::platform::set_preview_budget(budget);
    int fd = open_file(dir_ / "endless.mkv");
    Shot s;
    double seconds = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kavri_video_poster(fd, "mkv", s.px.data(), s.px.size(), &s.w, &s.h, &seconds), 0);
    // 2.5 s leaves a margin over the 1.5 s deadline.
    EXPECT_LT(elapsed_s(t0), 2.5);
    EXPECT_EQ(seconds, -1);
    ::close(fd);
}
