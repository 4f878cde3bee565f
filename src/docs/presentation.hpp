// PowerPoint (PPTX) text extraction. A presentation is read straight from
// its file descriptor: only the tail of the file, the central directory
// (under an opening budget) and the parts on the way from the package to the
// slides, notes, charts and diagram data are read, each under byte and time
// budgets. Parts that cannot be read (embedded objects, missing or foreign
// parts) are counted, so the caller knows the document was only partly read.
//
//   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
//   auto got = presentation::extract_text(fd, deadline);
//   if (!got) return got.error();               // "corrupt_archive", ...
//   use(got->text, got->unread);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "docs/document_text.hpp"
#include "docs/xml_pull.hpp"
#include "docs/zip_archive.hpp"

namespace kavri::presentation {

using Deadline = std::chrono::steady_clock::time_point;

// ---- XML guards and the slide text walker ---------------------------------

enum class NamespaceKind {
    drawing,
    presentation,
    chart,
    diagram,
    office_relationships,
    package_relationships,
    markup_compatibility,
    other,
};

// Sorts a resolved namespace name (transitional or strict) into its kind.
NamespaceKind namespace_kind(std::string_view uri);

// Counts the "xmlns" and "xmlns:…" declarations among an element's
// attributes; more than 64 on one element is "xml_namespace_limit".
std::size_t count_namespace_declarations(const xml_pull::Tag& element);

// The value of the attribute with exactly this qualified name, after
// attribute-value normalisation (entities are resolved by the reader).
std::optional<std::string_view> read_attribute(const xml_pull::Tag& element, std::string_view name);

enum class PartKind { slide, notes, chart, diagram_data };
enum class Walk { recognised, not_recognised };

inline constexpr std::size_t max_text_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t max_namespace_declarations = 64;

// The common guards every presentation part is read under: depth 128, 64
// namespace declarations per element, the deadline before every 1,024th
// event, no DOCTYPE, only predefined entities and character references.
// A handler over them sorts namespaces into NamespaceKind, checks the
// declarations of every tag before `on_tag` sees it, and ends the scan
// with the slug it keeps in `error`.
class GuardedHandler : public xml_pull::Handler {
public:
    std::string_view error;  // the slug that ended the scan

    int namespace_kind(std::string_view uri) override { return static_cast<int>(presentation::namespace_kind(uri)); }
    bool on_start(const xml_pull::Tag& tag) override { return guarded(tag, false); }
    bool on_empty(const xml_pull::Tag& tag) override { return guarded(tag, true); }
    bool on_end(const xml_pull::Tag&) override { return true; }
    bool on_text(std::string_view) override { return true; }

protected:
    // A start or empty tag that passed the guards.
    virtual bool on_tag(const xml_pull::Tag& tag, bool empty) = 0;
    bool stop(std::string_view slug) {
        error = slug;
        return false;
    }

private:
    bool guarded(const xml_pull::Tag& tag, bool empty) {
        if (count_namespace_declarations(tag) > max_namespace_declarations) return stop("xml_namespace_limit");
        return on_tag(tag, empty);
    }
};

// Scans `text` under the guards. A handler that stops with a slug in
// `error` gives that slug; one that stops without gives ScanEnd::stopped.
Result<xml_pull::ScanEnd> scan_guarded(std::string_view text, Deadline deadline, GuardedHandler& handler);

// Appends the visible text of one part to `buffer`.
Result<Walk> walk_part_text(std::string_view text, PartKind kind, std::string& buffer, Deadline deadline);

// ---- the package -----------------------------------------------------------

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
    bool external = false;
};

// The presentation file as its archive reads it: positioned reads, with the
// position kept here and the size taken once when the package is opened, so
// a part costs the reads of its bytes and no seeks or stats besides. Small
// reads are served from a window read ahead, so a part's header and data,
// and the small parts stored beside it, come from one read. Reads may be
// held to a byte budget (for opening the archive); those are never read
// ahead.
class PackageFile final : public zip_archive::SeekableSource {
public:
    PackageFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    static constexpr std::size_t window_bytes = 64 * 1024;

    std::optional<std::uint64_t> remaining;  // absent: reads are not limited

    Result<std::size_t> read(char* buffer, std::size_t length) override;
    Result<std::uint64_t> seek(std::int64_t offset, int whence) override;
    Result<std::uint64_t> tell() override { return position_; }
    Result<std::uint64_t> size() override { return size_; }

private:
    // Up to `length` bytes at the position, as one pread would give them.
    Result<std::size_t> read_direct(char* buffer, std::size_t length);
    // Up to `length` bytes: from the window, or one read.
    Result<std::size_t> read_some(char* buffer, std::size_t length);

    int fd_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::unique_ptr<char[]> window_;
    std::uint64_t window_at_ = 0;
    std::size_t window_size_ = 0;
};

// The ZIP archive and the budgets of one presentation; lives for one call.
struct PresentationPackage {
    int fd = -1;
    std::shared_ptr<PackageFile> file;  // the archive reads through it
    std::optional<zip_archive::Archive> archive;
    std::unordered_map<std::string, std::uint64_t> entry_names;  // ASCII-lower name -> index
    std::uint64_t compressed_read = 0;
    std::uint64_t expanded_read = 0;
    Deadline deadline{};
};

// What the end-of-central-directory record (or its ZIP64 twin) declares.
struct DirectorySummary {
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
};
// Reads `length` bytes at an absolute file position.
using ReadAt = std::function<Result<std::string>(std::uint64_t offset, std::size_t length)>;
// Finds the last end record in the file's tail and reads its counts,
// following the ZIP64 locator when a field is saturated.
Result<DirectorySummary> read_directory_summary(std::string_view tail, const ReadAt& read_at);

Result<PresentationPackage> open_package(int fd, Deadline deadline);

// The decoded text of a part, or nullopt when the package has no such part.
Result<std::optional<std::string>> read_part(PresentationPackage& package, std::string_view name);

// UTF-8 (optional mark) or UTF-16 with a mark, to UTF-8.
Result<std::string> decode_part(std::string_view bytes);

// The relationships of a part (empty name: the package itself).
Result<std::vector<Relationship>> read_relationships(PresentationPackage& package, std::string_view part_name);

// The part name a relationship target points at, seen from `source`.
Result<std::string> resolve_target(std::string_view source, std::string_view target);

// The relationship ids of the presentation part's slide references.
Result<std::vector<std::string>> read_slide_list(std::string_view text, Deadline deadline);

struct PresentationText {
    std::string text;
    std::size_t unread = 0;  // parts that were left out
};

Result<PresentationText> extract_text(int fd, Deadline deadline);

}  // namespace kavri::presentation
