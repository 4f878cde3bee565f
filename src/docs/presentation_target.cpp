// Relationship target resolution and the end-of-central-directory reading
// of a presentation package: plain byte work, no XML and no archive library.
#include <algorithm>
#include <cstring>

#include "common/text.hpp"
#include "docs/presentation.hpp"

namespace kavri::presentation {
namespace {

// Gives the value 0 to 15 of one hexadecimal digit of either case, or -1 for any other character,
// which percent_byte turns into a failed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters after "%" read as one byte; a leading "+" is tolerated the
// way a lenient number parser tolerates it ("%+f" is byte 15).
std::optional<unsigned char> percent_byte(std::string_view two) {
    // After a skipped "+" only one digit is left, so "%+f" gives 15 and "%+g" fails;
    // resolve_target always hands over exactly two characters.
    std::size_t i = 0;
    if (two[0] == '+') i = 1;
    if (i == two.size()) return std::nullopt;
    unsigned value = 0;
    for (; i < two.size(); ++i) {
        int h = hex_value(two[i]);
        if (h < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(h);
    }
    return static_cast<unsigned char>(value);
}

// Little-endian readers for the ZIP records; none checks the size, so callers keep at plus the
// width within s.
std::uint16_t le16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t le32(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>(le16(s, at)) | (static_cast<std::uint32_t>(le16(s, at + 2)) << 16);
}
std::uint64_t le64(std::string_view s, std::size_t at) {
    return static_cast<std::uint64_t>(le32(s, at)) | (static_cast<std::uint64_t>(le32(s, at + 4)) << 32);
}

}  // namespace

// Percent-decodes the target, cuts any query or fragment, then resolves it against the source
// part's folder into a name without a leading slash. For example, source "ppt/slides/slide1.xml"
// and target "../media/image%201.png" start from ppt, slides; ".." drops slides; the result is
// "ppt/media/image 1.png".
Result<std::string> resolve_target(std::string_view source, std::string_view target) {
    std::string decoded;
    decoded.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            decoded += target[i];
            continue;
        }
        // An escape needs two characters after "%": in "a%4" with i = 1, i + 2 = 3 is not below
        // the size 3, so the target fails.
        if (i + 2 >= target.size()) return fail("presentation_target_invalid");
        auto byte = percent_byte(target.substr(i + 1, 2));
        if (!byte) return fail("presentation_target_invalid");
        decoded += static_cast<char>(*byte);
        i += 2;
    }
    // Checked after decoding, so an escape such as "%FF" that forms invalid UTF-8 is refused.
    if (!text::is_valid_utf8(decoded)) return fail("presentation_target_invalid");
    std::string_view path = decoded;
    // Decoding comes first, so an escaped "%3F" or "%2F" acts here and below as a real "?" or "/".
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return fail("presentation_target_invalid");

    std::vector<std::string_view> segments;
    auto split_into = [&](std::string_view s) {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (true) {
            auto slash = s.find('/', start);
            parts.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        return parts;
    };
    // A leading slash starts at the package root; any other target starts in the source's folder,
    // and an empty source or one without a slash also gives the root.
    if (path.empty() || path.front() != '/') {
        // The source part's folder: every segment but the last.
        if (!source.empty()) {
            auto parts = split_into(source);
            parts.pop_back();
            segments = std::move(parts);
        }
    }
    for (std::string_view segment : split_into(path)) {
        // Empty segments from doubled or trailing slashes are dropped along with "."; a ".." may
        // not climb above the root.
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (segments.empty()) return fail("presentation_target_invalid");
            segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    // A target that resolves to the root itself, such as "/" or "." with an empty source, names no
    // part.
    if (segments.empty()) return fail("presentation_target_invalid");
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) joined += '/';
        joined += segments[i];
    }
    return joined;
}

// Finds the last end-of-central-directory record in the file's tail and gives the entry count and
// directory size it declares. When any field is saturated, it reads the ZIP64 end record through
// read_at instead.
Result<DirectorySummary> read_directory_summary(std::string_view tail, const ReadAt& read_at) {
    static constexpr std::size_t end_record_size = 22;
    static constexpr std::size_t locator_size = 20;
    if (tail.size() < end_record_size) return fail("corrupt_archive");
    // The last end record counts: scan backwards from the last place one fits.
    std::size_t at = tail.size() - end_record_size;
    while (true) {
        // With a 22-byte tail only offset 0 is tried; the loop stops at 0 rather than wrapping the
        // unsigned index.
        if (std::memcmp(tail.data() + at, "PK\x05\x06", 4) == 0) break;
        if (at == 0) return fail("corrupt_archive");
        --at;
    }
    std::uint16_t disk_entries = le16(tail, at + 8);
    std::uint16_t total_entries = le16(tail, at + 10);
    std::uint32_t size = le32(tail, at + 12);
    std::uint32_t offset = le32(tail, at + 16);
    // The larger of the two entry counts is reported, so the entry limit in open_package sees the
    // higher claim.
    if (disk_entries != 0xFFFF && total_entries != 0xFFFF && size != 0xFFFFFFFF && offset != 0xFFFFFFFF)
        return DirectorySummary{std::max(disk_entries, total_entries), size};

    // The ZIP64 locator must sit directly before the end record. Its bytes 8 to 15 give the file
    // offset of the 56-byte ZIP64 end record, whose counts at 24 and 32 and directory size at 40
    // are read as in the 32-bit case.
    if (at < locator_size) return fail("corrupt_archive");
    std::string_view locator = tail.substr(at - locator_size, locator_size);
    if (std::memcmp(locator.data(), "PK\x06\x07", 4) != 0) return fail("corrupt_archive");
    auto record = read_at(le64(locator, 8), 56);
    if (!record || record->size() != 56 || std::memcmp(record->data(), "PK\x06\x06", 4) != 0)
        return fail("corrupt_archive");
    return DirectorySummary{std::max(le64(*record, 24), le64(*record, 32)), le64(*record, 40)};
}

}  // namespace kavri::presentation
