// Read-only ZIP archives through libzip, for Office packages. An archive is
// opened over bytes in memory (workbooks, Word packages) or over a seekable
// source such as a file seen through a byte budget (presentations). Entry
// facts come from the central directory; entry bytes are streamed in 16 KiB
// chunks so callers charge budgets on the bytes actually inflated, never on
// the sizes an archive declares (those can lie).
//
//   auto archive = zip_archive::Archive::open_memory(bytes);
//   if (!archive) return archive.error();                  // "corrupt_archive"
//   zip_archive::ExpansionBudget budget(32 << 20);
//   auto part = archive->read_entry(i, 16 << 20, [&](std::size_t n) { return budget.charge(n); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kavri::zip_archive {

inline constexpr std::size_t chunk_size = 16 * 1024;

// What the central directory says of one entry.
struct Entry {
    std::string name;  // raw bytes as stored
    std::uint64_t declared_size = 0;
    std::uint64_t compressed_size = 0;
    bool encrypted = false;
    std::uint8_t opsys = 0;
    std::uint32_t external_attributes = 0;
    // The Unix mode when the entry was made on Unix (upper half of the
    // external attributes), else nullopt.
    std::optional<std::uint32_t> unix_mode() const;
    bool is_symlink() const;  // by the Unix mode
};

// Not absolute, no NUL, and never climbing above the archive root with "..".
bool is_safe_relative_name(std::string_view name);

// A seekable byte source for archives read from files.
class SeekableSource {
public:
    virtual ~SeekableSource() = default;
    virtual Result<std::size_t> read(char* buffer, std::size_t length) = 0;  // 0 at the end
    virtual Result<std::uint64_t> seek(std::int64_t offset, int whence) = 0;  // SEEK_SET/CUR/END
    virtual Result<std::uint64_t> tell() = 0;
    virtual Result<std::uint64_t> size() = 0;
};

// Counts inflated bytes against a fixed allowance.
class ExpansionBudget {
public:
    explicit ExpansionBudget(std::uint64_t allowance) : left_(allowance) {}
    // "archive_expansion_limit" once more than the allowance has been charged.
    Status charge(std::uint64_t bytes);
    std::uint64_t left() const { return left_; }

private:
    std::uint64_t left_;
};

class Archive {
public:
    // The bytes must outlive the archive. "corrupt_archive" when they are
    // not a ZIP archive.
    static Result<Archive> open_memory(std::string_view bytes);
    // Opens through `source`, which the archive keeps. "corrupt_archive" when
    // opening fails (the caller may look at its source to tell why).
    static Result<Archive> open_source(std::shared_ptr<SeekableSource> source);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    std::uint64_t entry_count() const;
    // "entry_unreadable" when the directory record cannot be read.
    Result<Entry> entry(std::uint64_t index) const;
    // The first entry with exactly this name.
    std::optional<std::uint64_t> find(std::string_view name) const;

    // Called with each inflated chunk's size before the chunk is used; a
    // slug it returns ends the read with that slug.
    using ChunkCheck = std::function<Status(std::size_t chunk_bytes)>;
    // Streams an entry's inflated bytes to `sink` in chunks of at most 16 KiB.
    // "encrypted_archive" for an entry that needs a password, "corrupt_archive"
    // when it cannot be opened, "unreadable_or_corrupt" when its data cannot
    // be read or inflated.
    Status stream_entry(std::uint64_t index, const std::function<Status(std::string_view chunk)>& sink) const;
    // The whole entry, at most `limit` bytes ("archive_expansion_limit" past
    // it); `check` sees every chunk first.
    Result<std::string> read_entry(std::uint64_t index, std::uint64_t limit, const ChunkCheck& check = {}) const;

private:
    struct Handle;
    explicit Archive(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace kavri::zip_archive
