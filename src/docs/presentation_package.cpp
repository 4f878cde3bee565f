// Opening a presentation package from its descriptor under budgets, and
// reading its parts by name.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.hpp"
#include "docs/presentation.hpp"

namespace kavri::presentation {
namespace {

constexpr std::size_t tail_bytes = 22 + 65535 + 20;  // end record + longest comment + ZIP64 locator
constexpr std::uint64_t max_entries = 20000;
constexpr std::uint64_t max_directory_bytes = 4 * 1024 * 1024;
constexpr std::uint64_t opening_budget = 4 * 1024 * 1024 + 256 * 1024;
constexpr std::uint64_t max_part_bytes = 16 * 1024 * 1024;
constexpr std::uint64_t max_read_sum = 128 * 1024 * 1024;

// Reads exactly `length` bytes at `offset` (fewer only at the end of the file).
Result<std::string> pread_exact(int fd, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t have = 0;
    while (have < length) {
        ssize_t n = ::pread(fd, out.data() + have, length - have, static_cast<off_t>(offset + have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("unreadable_or_corrupt");
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return out;
}

bool is_compound_file(std::string_view head) {
    return head == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

bool has_dotdot_component(std::string_view name) {
    std::size_t start = 0;
    while (true) {
        auto slash = name.find('/', start);
        if (name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
            return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

Result<std::string> utf16_to_utf8(std::string_view bytes, bool little_endian) {
    auto converted = text::utf16_to_utf8(bytes, little_endian);
    if (!converted) return fail("invalid_encoding");
    return std::move(*converted);
}

}  // namespace

Result<std::size_t> PackageFile::read_direct(char* buffer, std::size_t length) {
    ssize_t n;
    do {
        n = ::pread(fd_, buffer, length, static_cast<off_t>(position_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail("unreadable_or_corrupt");
    position_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

// As read(2) on a regular file: all the bytes asked for unless the file ends first.
Result<std::size_t> PackageFile::read(char* buffer, std::size_t length) {
    std::size_t total = 0;
    while (total < length) {
        auto got = read_some(buffer + total, length - total);
        if (!got) return got;
        if (*got == 0) break;
        total += *got;
        if (remaining) break;  // the budgeted reads stay single reads
    }
    return total;
}

Result<std::size_t> PackageFile::read_some(char* buffer, std::size_t length) {
    if (remaining) {
        if (*remaining == 0) return fail("opening_budget");
        if (length > *remaining) length = static_cast<std::size_t>(*remaining);
        auto got = read_direct(buffer, length);
        if (got) *remaining -= *got;
        return got;
    }
    if (position_ < window_at_ || position_ >= window_at_ + window_size_) {
        if (length >= window_bytes) return read_direct(buffer, length);
        if (!window_) window_ = std::make_unique<char[]>(window_bytes);
        ssize_t n;
        do {
            n = ::pread(fd_, window_.get(), window_bytes, static_cast<off_t>(position_));
        } while (n < 0 && errno == EINTR);
        window_size_ = 0;
        // A failure past what was asked for is not this read's: ask for its bytes alone.
        if (n < 0) return read_direct(buffer, length);
        window_at_ = position_;
        window_size_ = static_cast<std::size_t>(n);
        if (n == 0) return std::size_t{0};
    }
    std::size_t offset = static_cast<std::size_t>(position_ - window_at_);
    std::size_t n = std::min(length, window_size_ - offset);
    std::memcpy(buffer, window_.get() + offset, n);
    position_ += n;
    return n;
}

Result<std::uint64_t> PackageFile::seek(std::int64_t offset, int whence) {
    std::int64_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<std::int64_t>(position_); break;
    case SEEK_END: base = static_cast<std::int64_t>(size_); break;
    default: return fail("unreadable_or_corrupt");
    }
    std::int64_t at;
    // As lseek: a position before the start, or one past what a file offset holds, is refused.
    if (__builtin_add_overflow(base, offset, &at) || at < 0) return fail("unreadable_or_corrupt");
    position_ = static_cast<std::uint64_t>(at);
    return position_;
}

Result<std::string> decode_part(std::string_view bytes) {
    if (bytes.size() >= 2 && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))) {
        if (bytes.size() % 2 != 0) return fail("invalid_encoding");
        return utf16_to_utf8(bytes.substr(2), bytes[0] == '\xFF');
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!text::is_valid_utf8(bytes)) return fail("invalid_encoding");
    return std::string(bytes);
}

namespace {

// decode_part for bytes of our own: UTF-8 keeps their buffer instead of a copy.
Result<std::string> decode_owned_part(std::string bytes) {
    if (bytes.size() >= 2 && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))) return decode_part(bytes);
    std::size_t mark = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // Parts are mostly ASCII: only what follows the first other byte needs the decoder.
    std::size_t plain = mark;
    while (plain + 8 <= bytes.size()) {  // eight bytes at a time while none has its top bit
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + plain, 8);
        if (word & 0x8080808080808080ull) break;
        plain += 8;
    }
    while (plain < bytes.size() && static_cast<unsigned char>(bytes[plain]) < 0x80) ++plain;
    if (!text::is_valid_utf8(std::string_view(bytes).substr(plain))) return fail("invalid_encoding");
    bytes.erase(0, mark);
    return bytes;
}

// Room for a part's declared size up front, within reason: the declaration
// is only a hint and is never trusted for more.
constexpr std::uint64_t max_part_reserve = 1024 * 1024;

}  // namespace

Result<PresentationPackage> open_package(int fd, Deadline deadline) {
    auto head = pread_exact(fd, 0, 8);
    if (!head || head->size() < 8) return fail("corrupt_archive");
    if (is_compound_file(*head)) return fail("encrypted_or_legacy_office");

    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return fail("unreadable_or_corrupt");
    auto size = static_cast<std::uint64_t>(end);
    std::size_t tail_length = static_cast<std::size_t>(std::min<std::uint64_t>(size, tail_bytes));
    auto tail = pread_exact(fd, size - tail_length, tail_length);
    if (!tail || tail->size() != tail_length) return fail("unreadable_or_corrupt");
    if (size < 22) return fail("corrupt_archive");

    auto summary = read_directory_summary(*tail, [fd](std::uint64_t offset, std::size_t length) {
        return pread_exact(fd, offset, length);
    });
    if (!summary) return std::unexpected(summary.error());
    if (summary->entries > max_entries || summary->directory_size > max_directory_bytes)
        return fail("archive_entry_limit");

    PresentationPackage package;
    package.fd = fd;
    package.deadline = deadline;
    package.file = std::make_shared<PackageFile>(fd, size);
    package.file->remaining = opening_budget;
    auto archive = zip_archive::Archive::open_source(package.file);
    bool budget_spent = package.file->remaining == 0;
    package.file->remaining.reset();
    if (!archive) return fail(budget_spent ? "archive_entry_limit" : "corrupt_archive");
    package.archive.emplace(std::move(*archive));

    std::uint64_t count = package.archive->entry_count();
    if (count > max_entries) return fail("archive_entry_limit");
    if (count != summary->entries) return fail("archive_path_invalid");
    package.entry_names.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = package.archive->entry(i);
        if (!entry) return fail("corrupt_archive");
        std::string_view name = entry->name;
        if (name.empty() || name.starts_with('/') || name.find('\0') != std::string_view::npos ||
            name.find('\\') != std::string_view::npos || has_dotdot_component(name))
            return fail("archive_path_invalid");
        if (!package.entry_names.try_emplace(text::ascii_lower(name), i).second) return fail("archive_path_invalid");
    }
    return package;
}

Result<std::optional<std::string>> read_part(PresentationPackage& package, std::string_view name) {
    if (std::chrono::steady_clock::now() >= package.deadline) return fail("presentation_timeout");
    auto found = package.entry_names.find(text::ascii_lower(name));
    if (found == package.entry_names.end()) return std::optional<std::string>();
    std::uint64_t index = found->second;
    auto entry = package.archive->entry(index);
    if (!entry) return fail("corrupt_archive");
    // A link made on Unix: the file type bits of the upper half say S_IFLNK.
    std::uint32_t mode = entry->external_attributes >> 16;
    if (mode != 0 && (mode & 0xA000) == 0xA000) return fail("archive_path_invalid");
    if (entry->name.ends_with('/') || entry->name.ends_with('\\')) return std::optional<std::string>();

    package.compressed_read = package.compressed_read + entry->compressed_size < package.compressed_read
                                  ? UINT64_MAX
                                  : package.compressed_read + entry->compressed_size;
    if (package.compressed_read > max_read_sum) return fail("archive_expansion_limit");

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::min(entry->declared_size, max_part_reserve)));
    auto streamed = package.archive->stream_entry(index, [&](std::string_view chunk) -> Status {
        if (bytes.size() + chunk.size() > max_part_bytes) return fail("archive_expansion_limit");
        bytes.append(chunk);
        return {};
    });
    // "corrupt_archive" when the part cannot be opened, "unreadable_or_corrupt"
    // when its data cannot be read, on the first chunk as on any other.
    if (!streamed) return std::unexpected(streamed.error());
    package.expanded_read += bytes.size();
    if (package.expanded_read > max_read_sum) return fail("archive_expansion_limit");
    auto text = decode_owned_part(std::move(bytes));
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

}  // namespace kavri::presentation
