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
std::size_t count_namespace_declarations(const xml_pull::Element& element);

// The value of the attribute with exactly this qualified name, after
// attribute-value normalisation (entities are resolved by the reader).
std::optional<std::string_view> read_attribute(const xml_pull::Element& element, std::string_view name);

enum class PartKind { slide, notes, chart, diagram_data };
enum class Walk { recognised, not_recognised };

inline constexpr std::size_t max_text_bytes = 4 * 1024 * 1024;

// The common guards every presentation part is read under: depth 128, 64
// namespace declarations per element, the deadline before every 1,024th
// event, no DOCTYPE, only predefined entities and character references.
// `next` gives the next event or the guard's slug.
class GuardedReader {
public:
    GuardedReader(std::string_view text, Deadline deadline);
    Result<xml_pull::EventKind> next();
    const xml_pull::Element& element() const { return reader_.element(); }
    const std::string& text() const { return reader_.text(); }
    std::size_t depth() const { return reader_.depth(); }

private:
    xml_pull::Reader reader_;
};

// Appends the visible text of one part to `buffer`.
Result<Walk> walk_part_text(std::string_view text, PartKind kind, std::string& buffer, Deadline deadline);

// ---- the package -----------------------------------------------------------

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
    bool external = false;
};

// The ZIP archive and the budgets of one presentation; lives for one call.
struct PresentationPackage {
    int fd = -1;
    std::shared_ptr<document::BudgetedFile> file;  // the archive reads through it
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
