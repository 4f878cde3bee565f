/*
 * Builds small media files in memory for tests. It makes a flat mid-grey JPEG with an optional
 * Exif segment built by libexif, a greyscale PNG written chunk by chunk with zlib, a silent 8-bit
 * PCM WAV, and a three-frame MPEG-4 video muxed by FFmpeg into the container named in the spec.
 * Each function returns the file's bytes as a string. jpeg calls exif_block only when some
 * metadata field is set, and exif_block uses set_ascii for its text tags. mp4 goes through a
 * temporary file and returns an empty string when any step fails.
 */
#include "support/media_fixtures.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libexif/exif-data.h>
}

namespace kavri::fixtures {
namespace {

// exif_entry_initialize sets up the tag's default data, which is freed here and replaced so that a
// string of any length fits. Components and size both count the trailing NUL, so "abc" gives 4.
// The IFD holds its own reference, so dropping ours at the end leaves the entry in place.
void set_ascii(ExifData* data, ExifIfd ifd, ExifTag tag, const std::string& value) {
    ExifEntry* e = exif_entry_new();
    exif_content_add_entry(data->ifd[ifd], e);
    exif_entry_initialize(e, tag);
    // A fresh buffer of the exact length (with its NUL), owned by the entry.
    ExifMem* mem = exif_mem_new_default();
    e->format = EXIF_FORMAT_ASCII;
    e->components = value.size() + 1;
    e->size = static_cast<unsigned int>(value.size() + 1);
    exif_mem_free(mem, e->data);
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, e->size));
    std::memcpy(e->data, value.c_str(), value.size() + 1);
    exif_mem_unref(mem);
    exif_entry_unref(e);
}

std::string exif_block(const JpegSpec& s) {
    ExifData* data = exif_data_new();
    // Intel order makes every stored value little-endian; the orientation short below is written
    // in the same order.
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(data, EXIF_DATA_TYPE_COMPRESSED);
    if (!s.make.empty()) set_ascii(data, EXIF_IFD_0, EXIF_TAG_MAKE, s.make);
    if (!s.model.empty()) set_ascii(data, EXIF_IFD_0, EXIF_TAG_MODEL, s.model);
    if (!s.taken.empty()) set_ascii(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, s.taken);
    if (s.orientation) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(data->ifd[EXIF_IFD_0], e);
        exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
        exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(s.orientation));
        exif_entry_unref(e);
    }
    if (!s.comment.empty()) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(data->ifd[EXIF_IFD_EXIF], e);
        ExifMem* mem = exif_mem_new_default();
        e->tag = EXIF_TAG_USER_COMMENT;
        e->format = EXIF_FORMAT_UNDEFINED;
        // UserComment starts with an 8-byte character-code field, here ASCII padded with NULs,
        // followed by the unpadded text.
        const std::string value = std::string("ASCII\0\0\0", 8) + s.comment;
        e->components = value.size();
        e->size = static_cast<unsigned int>(value.size());
        e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, e->size));
        std::memcpy(e->data, value.data(), value.size());
        exif_mem_unref(mem);
        exif_entry_unref(e);
    }
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    // The saved block is copied into a string before its buffer is freed.
    exif_data_save_data(data, &bytes, &size);
    std::string out(reinterpret_cast<char*>(bytes), size);
    std::free(bytes);
    exif_data_unref(data);
    return out;
}

}  // namespace

std::string jpeg(const JpegSpec& s) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The library grows buffer as needed and sets size when compression finishes; the buffer is
    // freed after it is copied.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(s.width);
    c.image_height = static_cast<JDIMENSION>(s.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 60, TRUE);
    jpeg_start_compress(&c, TRUE);
    // Every scanline is the same mid-grey RGB row, 0x80 in each channel, compressed at quality 60.
    std::vector<unsigned char> row(static_cast<std::size_t>(s.width) * 3, 0x80);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    // A spec with no metadata gives a plain JPEG with no Exif segment.
    if (!s.make.empty() || !s.model.empty() || !s.taken.empty() || s.orientation || !s.comment.empty()) {
        const std::string exif = exif_block(s);
        // The two-byte big-endian length counts itself but not the two marker bytes, so a 100-byte
        // Exif block gives 102, written as 0x00 0x66.
        const std::size_t length = exif.size() + 2;
        std::string app1 = "\xFF\xE1";
        app1 += static_cast<char>(length >> 8);
        app1 += static_cast<char>(length & 0xFF);
        app1 += exif;
        // Offset 2 is right after the start-of-image marker, ahead of everything the encoder
        // wrote.
        out.insert(2, app1);
    }
    return out;
}

std::string png(int width, int height, const std::string& software) {
    auto u32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& body) {
        std::string c = u32(static_cast<std::uint32_t>(body.size())) + type + body;
        // The CRC covers the type and the body but not the length, hence the 4-byte offset.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
        return c + u32(static_cast<std::uint32_t>(crc));
    };
    std::string raw;
    // Each row is a filter byte of 0 followed by one byte per pixel, so width 3 and height 2 give
    // 8 raw bytes before compression.
    for (int y = 0; y < height; ++y) raw += std::string(1, '\0') + std::string(static_cast<std::size_t>(width), '\x40');
    // compressBound gives a worst-case size; the string is then shrunk to what compress actually
    // wrote.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    std::string ihdr = u32(static_cast<std::uint32_t>(width)) + u32(static_cast<std::uint32_t>(height)) +
                       std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale
    std::string out = "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr);
    if (!software.empty()) out += chunk("tEXt", std::string("Software") + '\0' + software);
    return out + chunk("IDAT", packed) + chunk("IEND", "");
}

std::string wav(double seconds) {
    const std::uint32_t rate = 8000;
    // Mono 8-bit PCM at 8000 Hz, so the byte rate equals the sample rate and the block align is 1.
    // For example, 0.5 s gives 4000 samples, a RIFF size of 36 + 4000 = 4036 and a 4044-byte file.
    // Every sample is 0x80, the midpoint of unsigned 8-bit audio, which is silence.
    const auto samples = static_cast<std::uint32_t>(seconds * rate);
    auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string out = "RIFF" + u32(36 + samples) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate) +
                      u16(1) + u16(8) + "data" + u32(samples);
    out.append(samples, char(0x80));
    return out;
}

std::string mp4(const VideoSpec& s) {
    av_log_set_level(AV_LOG_QUIET);
    char path[] = "/tmp/kavri-video-XXXXXX";
    // The file is closed at once because the muxer reopens it by name. From here on, every path
    // unlinks it before returning.
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    ::close(fd);
    std::string out;
    AVFormatContext* fmt = nullptr;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // Each later step runs only while ok holds, so the first failure skips the rest while the
    // cleanup below still runs.
    bool ok = enc && frame && pkt && avformat_alloc_output_context2(&fmt, nullptr, s.muxer, path) >= 0;
    AVStream* st = ok ? avformat_new_stream(fmt, nullptr) : nullptr;
    ok = ok && st;
    if (ok) {
        enc->width = s.width;
        enc->height = s.height;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is a tenth of a second, the unit of the pts values below.
        enc->time_base = AVRational{1, 10};
        enc->gop_size = 1000;
        // A container that wants global headers has to tell the codec before it is opened.
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, enc) >= 0;
        st->time_base = enc->time_base;
    }
    AVDictionary* options = nullptr;
    if (ok) {
        if (!s.creation_time.empty()) av_dict_set(&fmt->metadata, "creation_time", s.creation_time.c_str(), 0);
        if (!s.make.empty()) av_dict_set(&fmt->metadata, "com.apple.quicktime.make", s.make.c_str(), 0);
        if (!s.model.empty()) av_dict_set(&fmt->metadata, "com.apple.quicktime.model", s.model.c_str(), 0);
        // use_metadata_tags lets the mov/mp4 muxer write arbitrary keys such as the make and model
        // set above.
        av_dict_set(&options, "movflags", "use_metadata_tags", 0);
        ok = avio_open(&fmt->pb, path, AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fmt, &options) >= 0;
    }
    if (ok) {
        frame->format = enc->pix_fmt;
        frame->width = enc->width;
        frame->height = enc->height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    // Three frames spread over the length: the last one ends it.
    const std::int64_t ticks = static_cast<std::int64_t>(s.seconds * 10);
    // For example, 3 s gives 30 ticks and pts values 0, 15 and 29. With each packet lasting one
    // tick, the last one ends at tick 30.
    const std::int64_t pts[] = {0, ticks / 2, ticks - 1};
    auto drain = [&] {
        while (avcodec_receive_packet(enc, pkt) >= 0) {
            // The duration is set in encoder ticks before rescaling to the stream time base, which
            // the muxer may have changed in write_header.
            pkt->duration = 1;
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(fmt, pkt);
        }
    };
    for (int i = 0; ok && i < 3; ++i) {
        // Copies the frame buffer if the encoder still holds a reference to the previous frame.
        av_frame_make_writable(frame);
        for (int p = 0; p < 3; ++p) {
            // The luma plane has full height and the two 4:2:0 chroma planes half height. Whole
            // linesize rows, padding included, get a shade that rises by 20 on each frame.
            const int rows = p == 0 ? s.height : s.height / 2;
            for (int y = 0; y < rows; ++y) std::memset(frame->data[p] + y * frame->linesize[p], 0x50 + 20 * i, static_cast<std::size_t>(frame->linesize[p]));
        }
        frame->pts = pts[i];
        ok = avcodec_send_frame(enc, frame) >= 0;
        drain();
    }
    if (ok) {
        // A null frame flushes the encoder so that buffered packets are written before the
        // trailer.
        avcodec_send_frame(enc, nullptr);
        drain();
        ok = av_write_trailer(fmt) >= 0;
    }
    av_dict_free(&options);
    if (fmt) {
        if (fmt->pb) avio_closep(&fmt->pb);
        avformat_free_context(fmt);
    }
    avcodec_free_context(&enc);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    // The file is read back only on success; after any failure the result stays empty.
    if (ok) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out = ss.str();
    }
    ::unlink(path);
    return out;
}

}  // namespace kavri::fixtures
