// Fuzzes the Word part reader and the presentation reader. The first byte
// picks the path:
//   0: one Word part (read_word_body)
//   1: one presentation part through the slide walker (kind from byte 2)
//   2: the rest is a whole .pptx file, read from a memory file descriptor
//   3: the rest is a package described as entries ("\x01name\x02content"...),
//      zipped here so the fuzzer can work on the XML and the relationships
//      rather than on deflate streams
//   4: a relationship target resolved from a source part ("source\0target")
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs/presentation.hpp"
#include "docs/word.hpp"

namespace {

using namespace kavri;

presentation::Deadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(5); }

void read_file_bytes(std::string_view bytes) {
    int fd = ::memfd_create("office-fuzz", MFD_CLOEXEC);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    (void)presentation::extract_text(fd, soon());
    ::close(fd);
}

std::string zip_entries(std::string_view description) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t at = 0;
    while (at < description.size() && entries.size() < 64) {
        if (description[at] != '\x01') {
            ++at;
            continue;
        }
        std::size_t name_end = description.find('\x02', at + 1);
        if (name_end == std::string_view::npos) break;
        std::size_t next = description.find('\x01', name_end + 1);
        if (next == std::string_view::npos) next = description.size();
        entries.emplace_back(std::string(description.substr(at + 1, name_end - at - 1)),
                             std::string(description.substr(name_end + 1, next - name_end - 1)));
        at = next;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    std::string bytes;
    if (zip) {
        for (const auto& [name, data] : entries) {
            zip_source_t* s = zip_source_buffer(zip, data.data(), data.size(), 0);
            if (zip_file_add(zip, name.c_str(), s, ZIP_FL_ENC_RAW) < 0) zip_source_free(s);
        }
        if (zip_close(zip) == 0) {
            zip_stat_t st;
            if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
                bytes.resize(st.size);
                zip_int64_t n = zip_source_read(buffer, bytes.data(), bytes.size());
                bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
                zip_source_close(buffer);
            }
        } else {
            zip_discard(zip);
        }
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        (void)document::read_word_body(rest);
        break;
    case 1: {
        if (rest.empty()) break;
        auto kind = static_cast<presentation::PartKind>(static_cast<unsigned char>(rest[0]) % 4);
        std::string buffer;
        (void)presentation::walk_part_text(rest.substr(1), kind, buffer, soon());
        break;
    }
    case 2:
        read_file_bytes(rest);
        break;
    case 3:
        read_file_bytes(zip_entries(rest));
        break;
    case 4: {
        auto cut = rest.find('\0');
        if (cut == std::string_view::npos) break;
        // Sources are always part names the reader resolved itself.
        auto source = presentation::resolve_target("", rest.substr(0, cut));
        if (!source) break;
        auto resolved = presentation::resolve_target(*source, rest.substr(cut + 1));
        // A resolved name is never empty and never climbs with "..".
        if (resolved) {
            std::string_view name = *resolved;
            if (name.empty() || name == ".." || name.starts_with("../") || name.ends_with("/..") ||
                name.find("/../") != std::string_view::npos)
                __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
