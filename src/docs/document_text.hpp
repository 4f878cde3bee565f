// Small text operations every document reader shares: reading a file or an
// archive entry into memory under a byte limit, decoding file bytes to text
// (UTF-8 with an optional mark, UTF-16 with a mark), blanking control or
// non-alphanumeric characters, lower-casing, and the one normalised word
// form in which plan words, concept words and document texts are compared.
//
//   auto bytes = document::read_limited(fd, document::text_read_limit);
//   if (!bytes) return bytes.error();                  // "content_too_large"
//   auto text = document::decode_text(*bytes);          // or "binary_content"
//   document::normalise_words("Invoices_2024, Q3-report!")  // "invoice 2024 q3 report"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "docs/zip_archive.hpp"
#include "plan/plan_words.hpp"

namespace kavri::document {

inline constexpr std::size_t text_read_limit = 4 * 1024 * 1024;       // plain text formats
inline constexpr std::size_t binary_read_limit = 16 * 1024 * 1024;    // CSV, TSV, PDF, Word, workbooks
inline constexpr std::size_t entry_read_limit = 4 * 1024 * 1024;      // one archive entry
inline constexpr std::size_t max_decoded_text = 4 * 1024 * 1024;

// The whole file behind `fd` (read from its current position), at most
// `limit` bytes: "content_too_large" past it, "unreadable_or_corrupt" when a
// read fails. Reads at most limit + 1 bytes.
Result<std::string> read_limited(int fd, std::size_t limit);

// One archive entry, at most 4 MiB: "content_too_large" past it,
// "unreadable_or_corrupt" when the entry cannot be opened or inflated.
Result<std::string> read_entry_limited(const zip_archive::Archive& archive, std::uint64_t index);

// Bytes to UTF-8 text: "invalid_encoding", "text_too_large" or "binary_content".
Result<std::string> decode_text(std::string_view bytes);
// The same without a copy: the text is a view of `bytes` (after any UTF-8
// mark) unless it had to be converted from UTF-16 into `storage`.
Result<std::string_view> decode_text_view(std::string_view bytes, std::string& storage);

// White-space runs become one space (none at the ends), then full lower-casing.
std::string lower_text(std::string_view text);
// Controls other than tab, line feed and carriage return become spaces.
std::string blank_control_characters(std::string_view text);
// Everything but Unicode letters and digits becomes a space.
std::string blank_non_alphanumeric(std::string_view text);
// The shared word form of plans and texts.
using plan_words::fold_plural;
// plan_words::normalise_words, byte for byte, with ASCII words folded
// without a round trip through the Unicode library: document texts are
// long and nearly all their words are ASCII.
std::string normalise_words(std::string_view text);

using plan_words::is_control;

// A file read through an optional byte budget. The archive reader that owns
// it sets `remaining` while it opens an archive, so a hostile central
// directory cannot make it read the whole file; afterwards it clears it.
class BudgetedFile final : public zip_archive::SeekableSource {
public:
    explicit BudgetedFile(int fd) : fd_(fd) {}

    std::optional<std::uint64_t> remaining;  // absent: reads are not limited

    Result<std::size_t> read(char* buffer, std::size_t length) override;
    Result<std::uint64_t> seek(std::int64_t offset, int whence) override;
    Result<std::uint64_t> tell() override;
    Result<std::uint64_t> size() override;

private:
    int fd_;
};

}  // namespace kavri::document
