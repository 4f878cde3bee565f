// The workbook path of spreadsheet text extraction: the archive checks that
// run before anything is trusted, then our XLSX cell reader (relationships,
// workbook, shared strings, styles, sheets) over the checked archive.
#include <charconv>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>

#include "common/text.hpp"
#include "docs/spreadsheet.hpp"
#include "docs/xml_pull.hpp"
#include "docs/zip_archive.hpp"

namespace kavri::spreadsheet {
namespace {

using xml_pull::EventKind;
using xml_pull::Fault;

// A file starting with these eight bytes is refused before any zip parsing, with
// "encrypted_or_legacy_office".
constexpr std::string_view kCompoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// This bounds both the number of si elements in any XML part and any uniqueCount value; passing
// either makes the scan fail with "spreadsheet_cell_limit".
constexpr std::uint64_t kMaxSharedStrings = 500'000;

// Workbook, sheet, shared-string and style elements are accepted in either main namespace, and
// sheet ids in either relationships namespace; relationship parts use the single package
// namespace.
constexpr std::string_view kMainTransitional = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kMainStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kRelationshipsTransitional =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kRelationshipsStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";

// Same rule as the CSV side: reaching the deadline exactly already counts as past.
bool past(Deadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

// An element with the right local name in any other namespace does not match.
bool is_main(const xml_pull::Element& e, std::string_view local) {
    return e.local == local && (e.ns == kMainTransitional || e.ns == kMainStrict);
}

// A decimal count as "uniqueCount" holds it: optional "+", digits only.
bool is_small_count(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    return ec == std::errc{} && end == value.data() + value.size() && n <= kMaxSharedStrings;
}

// The structural scan of one XML part before any cell is read.
Status scan_part(std::string_view part, Deadline deadline) {
    xml_pull::Reader reader(part, {.max_depth = max_xml_depth, .deadline = deadline});
    std::uint64_t items = 0;
    for (;;) {
        auto kind = reader.next();
        if (!kind) {
            switch (kind.error()) {
            case Fault::depth_limit: return fail("xml_depth_limit");
            case Fault::doctype: return fail("unsupported_xml_doctype");
            case Fault::timeout: return fail("spreadsheet_timeout");
            default: return fail("malformed_xml");
            }
        }
        if (*kind == EventKind::end_of_input) return {};
        if (*kind != EventKind::start && *kind != EventKind::empty) continue;
        const auto& e = reader.element();
        if (e.local == "si" && ++items > kMaxSharedStrings) return fail("spreadsheet_cell_limit");
        for (const auto& a : e.attributes) {
            if (a.name == "uniqueCount" && !is_small_count(a.value)) return fail("spreadsheet_cell_limit");
        }
    }
}

// ---- the XLSX cell reader ----

enum class SheetKind { worksheet, chart, dialog, other };

// One sheet as the workbook lists it: its display name, its kind from the relationship type, and
// its part name resolved against the workbook's folder.
struct Sheet {
    std::string name;
    SheetKind kind = SheetKind::other;
    std::string part;
};

// One Relationship element. external is set only for TargetMode "External", and open skips such
// targets for the main part, shared strings and styles.
struct Relationship {
    std::string type;  // last segment of the type name
    std::string target;
    bool external = false;
};

// One c element as read. value and inline_text stay empty unless a v or is element appeared, which
// tells a formula with no cached result apart from one whose result is empty text.
struct Cell {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    std::string type;  // the "t" attribute
    std::optional<std::uint32_t> style;
    bool has_formula = false;
    std::optional<std::string> value;   // <v>
    std::optional<std::string> inline_text;  // <is>
};

// Reads an XML part under the common guards; `on_event` sees each event.
template <class OnEvent>
Status walk_xml(std::string_view part, Deadline deadline, OnEvent&& on_event) {
    // Unlike scan_part, every reader fault except a timeout becomes "spreadsheet_unreadable". A
    // failing Status from on_event ends the walk and is returned unchanged.
    xml_pull::Reader reader(part, {.max_depth = max_xml_depth, .deadline = deadline});
    for (;;) {
        auto kind = reader.next();
        if (!kind) return fail(kind.error() == Fault::timeout ? "spreadsheet_timeout" : "spreadsheet_unreadable");
        if (*kind == EventKind::end_of_input) return {};
        if (auto ok = on_event(*kind, reader); !ok) return ok;
    }
}

// Keeps the trailing slash so a relative target can be appended: "xl/workbook.xml" gives "xl/",
// and a name with no slash gives "".
std::string folder_of(std::string_view part) {
    auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// A relationship target as a part name, seen from the folder of its source.
Result<std::string> resolve(std::string_view folder, std::string_view target) {
    // A leading slash starts from the package root; otherwise the target is appended to the
    // folder. Empty and "." pieces drop out, and ".." removes the last piece. Folder "xl/" with
    // target "../docProps/a.xml" gives "docProps/a.xml"; a ".." with nothing left to remove fails.
    std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : std::string(folder) + std::string(target);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The test uses <= so the piece after the final slash is read too, even when it is empty.
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string piece = joined.substr(start, end - start);
        if (piece == "..") {
            if (parts.empty()) return fail("spreadsheet_unreadable");
            parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(std::move(piece));
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// The relationships part sits in a _rels folder beside its source. "xl/workbook.xml" maps to
// "xl/_rels/workbook.xml.rels", and the empty name that open passes maps to "_rels/.rels".
std::string relationships_part(std::string_view part) {
    auto slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// Reads an A1-style reference into a zero-based row and column. Letters in either case form a
// base-26 number with A as 1, so "AA10" gives column 26 and row 9. At least one letter and a row
// of 1 or more are required, and nothing may follow the digits. A column past 32 bits fails as
// soon as it grows too large.
bool parse_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
    std::uint64_t col = 0;
    std::size_t i = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        col = col * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
        if (col > 0xFFFF'FFFFull) return false;
        ++i;
    }
    std::uint64_t r = 0;
    auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
    if (i == 0 || ec != std::errc{} || end != ref.data() + ref.size() || r == 0 || r > 0xFFFF'FFFFull) return false;
    row = static_cast<std::uint32_t>(r - 1);
    column = static_cast<std::uint32_t>(col - 1);
    return true;
}

// The whole text must be a decimal that fits 32 bits; a sign, a space or trailing text fails.
bool parse_u32(std::string_view s, std::uint32_t& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size();
}

// open reads the workbook part, its sheet list, the shared strings and the styles. It must run
// before read_cells or cell_text, since both use what it stores. The Workbook keeps a reference to
// the archive, so the archive has to outlive it.
class Workbook {
public:
    Workbook(const zip_archive::Archive& archive, Deadline deadline) : archive_(archive), deadline_(deadline) {}

    Status open();
    const std::vector<Sheet>& sheets() const { return sheets_; }
    // Each cell of a worksheet, in document order.
    Status read_cells(const Sheet& sheet, const std::function<Status(const Cell&)>& on_cell);
    // The cell's value as text; "spreadsheet_unreadable" for a broken one.
    Result<std::string> cell_text(const Cell& cell) const;

private:
    // An absent part gives an empty optional, not an error; only a failed read fails.
    Result<std::optional<std::string>> read_part(std::string_view name);
    Result<std::unordered_map<std::string, Relationship>> read_relationships(std::string_view part);
    Status read_shared_strings(std::string_view text);
    Status read_styles(std::string_view text);
    bool is_date_style(std::optional<std::uint32_t> style) const;

    const zip_archive::Archive& archive_;
    Deadline deadline_;
    std::vector<Sheet> sheets_;
    std::vector<std::string> shared_strings_;
    // cell_formats_ is indexed by a cell's s attribute, in the order xf elements appear inside
    // cellXfs; format_codes_ holds only custom numFmt codes.
    std::vector<std::uint32_t> cell_formats_;  // cellXfs: numFmtId per style index
    std::unordered_map<std::uint32_t, std::string> format_codes_;
    bool date1904_ = false;
};

Result<std::optional<std::string>> Workbook::read_part(std::string_view name) {
    // Tries an exact lookup first. Failing that, a linear scan takes the first entry whose
    // lowercased name matches.
    auto index = archive_.find(name);
    if (!index) {
        // Part names compare without regard to ASCII case.
        std::string wanted = text::ascii_lower(name);
        for (std::uint64_t i = 0; i < archive_.entry_count() && !index; ++i) {
            auto entry = archive_.entry(i);
            if (entry && text::ascii_lower(entry->name) == wanted) index = i;
        }
        if (!index) return std::optional<std::string>{};
    }
    // The archive has already been inflated once under the expansion budget,
    // so this second read cannot exceed it either.
    auto bytes = archive_.read_entry(*index, max_expansion);
    if (!bytes) return fail("spreadsheet_unreadable");
    return std::optional<std::string>(std::move(*bytes));
}

// Maps each relationship Id to the last segment of its type, its target and its mode; keeping only
// the last segment lets transitional and strict type names compare alike. A source with no
// relationships part gives an empty map. A Relationship missing Id, Type or Target fails, and a
// repeated Id keeps the first one.
Result<std::unordered_map<std::string, Relationship>> Workbook::read_relationships(std::string_view part) {
    std::unordered_map<std::string, Relationship> out;
    auto text = read_part(relationships_part(part));
    if (!text) return std::unexpected(text.error());
    if (!*text) return out;
    auto walked = walk_xml(**text, deadline_, [&](EventKind kind, const xml_pull::Reader& reader) -> Status {
        if (kind != EventKind::start && kind != EventKind::empty) return {};
        const auto& e = reader.element();
        if (e.local != "Relationship" || e.ns != kPackageRelationships) return {};
        const auto* id = e.attribute("Id");
        const auto* type = e.attribute("Type");
        const auto* target = e.attribute("Target");
        if (!id || !type || !target) return fail("spreadsheet_unreadable");
        Relationship r;
        auto slash = type->value.rfind('/');
        r.type = slash == std::string::npos ? type->value : type->value.substr(slash + 1);
        r.target = target->value;
        const auto* mode = e.attribute("TargetMode");
        r.external = mode && mode->value == "External";
        out.try_emplace(id->value, std::move(r));
        return {};
    });
    if (!walked) return std::unexpected(walked.error());
    return out;
}

// Appends one string per si element, so a cell's shared index is its position in the part. Text is
// taken only from t elements inside an si and outside any rPh, so rich-text runs join: runs "ab"
// and "c" give "abc". An empty <si/> adds an empty string.
Status Workbook::read_shared_strings(std::string_view text) {
    bool in_item = false;
    std::size_t phonetic = 0;  // inside <rPh>: reading aids, not cell text
    bool in_text = false;
    std::string item;
    return walk_xml(text, deadline_, [&](EventKind kind, const xml_pull::Reader& reader) -> Status {
        const auto& e = reader.element();
        switch (kind) {
        case EventKind::start:
            if (is_main(e, "si")) {
                in_item = true;
                item.clear();
            } else if (is_main(e, "rPh")) {
                ++phonetic;
            } else if (is_main(e, "t")) {
                // A t outside an si, or inside phonetic text, captures nothing.
                in_text = in_item && phonetic == 0;
            }
            break;
        case EventKind::empty:
            if (is_main(e, "si")) shared_strings_.emplace_back();
            break;
        case EventKind::end:
            if (is_main(e, "si")) {
                in_item = false;
                shared_strings_.push_back(std::move(item));
                item.clear();
            } else if (is_main(e, "rPh")) {
                if (phonetic) --phonetic;
            } else if (is_main(e, "t")) {
                in_text = false;
            }
            break;
        case EventKind::text:
            if (in_text) item += reader.text();
            break;
        default: break;
        }
        return {};
    });
}

// numFmt elements supply custom codes by id. Each xf inside cellXfs adds one entry, so style index
// n maps to the n-th xf's numFmtId. xf elements elsewhere, such as under cellStyleXfs, are skipped
// because in_cell_formats is false there.
Status Workbook::read_styles(std::string_view text) {
    bool in_cell_formats = false;
    return walk_xml(text, deadline_, [&](EventKind kind, const xml_pull::Reader& reader) -> Status {
        const auto& e = reader.element();
        // This is tested before the start filter below, which would otherwise drop the end event.
        if (kind == EventKind::end && is_main(e, "cellXfs")) in_cell_formats = false;
        if (kind != EventKind::start && kind != EventKind::empty) return {};
        if (is_main(e, "cellXfs")) {
            in_cell_formats = kind == EventKind::start;
        } else if (is_main(e, "numFmt")) {
            const auto* id = e.attribute("numFmtId");
            const auto* code = e.attribute("formatCode");
            std::uint32_t n = 0;
            if (id && code && parse_u32(id->value, n)) format_codes_[n] = code->value;
        } else if (in_cell_formats && is_main(e, "xf")) {
            const auto* id = e.attribute("numFmtId");
            std::uint32_t n = 0;
            // A missing or unreadable numFmtId counts as 0, which is not among the built-in date
            // ids.
            if (id && !parse_u32(id->value, n)) n = 0;
            cell_formats_.push_back(n);
        }
        return {};
    });
}

// A cell with no style, or with a style past the cellXfs list, is never a date. A custom code for
// the id, if there is one, decides instead of the built-in id.
bool Workbook::is_date_style(std::optional<std::uint32_t> style) const {
    if (!style || *style >= cell_formats_.size()) return false;
    std::uint32_t id = cell_formats_[*style];
    auto code = format_codes_.find(id);
    return is_date_format(id, code == format_codes_.end() ? std::string_view() : std::string_view(code->second));
}

// Finds the workbook part through the package relationships, falling back to "xl/workbook.xml". It
// then lists the sheets, maps them to parts through the workbook's relationships, and loads shared
// strings and styles. A missing workbook part, or a sheet with no matching relationship, fails.
Status Workbook::open() {
    std::string workbook_part = "xl/workbook.xml";
    auto package = read_relationships("");
    if (!package) return std::unexpected(package.error());
    for (const auto& [id, r] : *package) {
        // Only a non-external officeDocument relationship is followed, and the first one the map
        // yields is used.
        if (r.type == "officeDocument" && !r.external) {
            auto resolved = resolve("", r.target);
            if (!resolved) return std::unexpected(resolved.error());
            workbook_part = *resolved;
            break;
        }
    }
    auto text = read_part(workbook_part);
    if (!text) return std::unexpected(text.error());
    if (!*text) return fail("spreadsheet_unreadable");
    struct Listed {
        std::string name, id;
    };
    std::vector<Listed> listed;
    auto walked = walk_xml(**text, deadline_, [&](EventKind kind, const xml_pull::Reader& reader) -> Status {
        if (kind != EventKind::start && kind != EventKind::empty) return {};
        const auto& e = reader.element();
        if (is_main(e, "workbookPr")) {
            if (const auto* a = e.attribute("date1904")) date1904_ = a->value == "1" || a->value == "true";
        } else if (is_main(e, "sheet")) {
            // The 257th sheet fails here; extract_workbook passes this slug through rather than
            // folding it into "spreadsheet_unreadable".
            if (listed.size() == max_sheets) return fail("spreadsheet_sheet_limit");
            Listed l;
            for (const auto& a : e.attributes) {
                if (a.name == "name") l.name = a.value;
                // name is matched by its full attribute name, while the id is matched by local
                // name and either relationships namespace, so any prefix works.
                if (a.local == "id" && (a.ns == kRelationshipsTransitional || a.ns == kRelationshipsStrict)) {
                    l.id = a.value;
                }
            }
            listed.push_back(std::move(l));
        }
        return {};
    });
    if (!walked) return walked;

    auto relationships = read_relationships(workbook_part);
    if (!relationships) return std::unexpected(relationships.error());
    std::string folder = folder_of(workbook_part);
    // Sheets keep the workbook's listing order. A type other than the three known kinds stays
    // SheetKind::other and is skipped when text is written.
    for (const auto& l : listed) {
        Sheet sheet;
        sheet.name = l.name;
        auto r = relationships->find(l.id);
        if (r == relationships->end()) return fail("spreadsheet_unreadable");
        if (r->second.type == "worksheet") {
            sheet.kind = SheetKind::worksheet;
        } else if (r->second.type == "chartsheet") {
            sheet.kind = SheetKind::chart;
        } else if (r->second.type == "dialogsheet") {
            sheet.kind = SheetKind::dialog;
        }
        auto part = resolve(folder, r->second.target);
        if (!part) return std::unexpected(part.error());
        sheet.part = std::move(*part);
        sheets_.push_back(std::move(sheet));
    }
    // Only shared strings and styles are read here. An absent part is skipped, which leaves no
    // shared strings or no styles, so later "s" cells fail and no number is shown as a date.
    for (const auto& [id, r] : *relationships) {
        if (r.external || (r.type != "sharedStrings" && r.type != "styles")) continue;
        auto part_name = resolve(folder, r.target);
        if (!part_name) return std::unexpected(part_name.error());
        auto part = read_part(*part_name);
        if (!part) return std::unexpected(part.error());
        if (!*part) continue;
        auto ok = r.type == "sharedStrings" ? read_shared_strings(**part) : read_styles(**part);
        if (!ok) return ok;
    }
    return {};
}

// Walks a worksheet part and hands each c element to on_cell when it closes, or at once for an
// empty <c/>. A row's number comes from its 1-based r, or is one past the previous row. row starts
// at -1, so the first unnumbered row is 0.
Status Workbook::read_cells(const Sheet& sheet, const std::function<Status(const Cell&)>& on_cell) {
    auto text = read_part(sheet.part);
    if (!text) return std::unexpected(text.error());
    if (!*text) return fail("spreadsheet_unreadable");
    std::optional<Cell> cell;
    enum class Capture { none, value, inline_text } capture = Capture::none;
    std::size_t phonetic = 0;
    bool in_inline = false;
    std::int64_t row = -1;
    std::uint32_t next_column = 0;
    return walk_xml(**text, deadline_, [&](EventKind kind, const xml_pull::Reader& reader) -> Status {
        const auto& e = reader.element();
        if (kind == EventKind::start || kind == EventKind::empty) {
            if (is_main(e, "row")) {
                const auto* r = e.attribute("r");
                std::uint32_t n = 0;
                if (r) {
                    if (!parse_u32(r->value, n) || n == 0) return fail("spreadsheet_unreadable");
                    row = static_cast<std::int64_t>(n) - 1;
                } else {
                    ++row;
                }
                next_column = 0;
            } else if (is_main(e, "c")) {
                Cell c;
                // A cell's own reference wins and moves the current row to it. Without one, the
                // cell takes the current row and the column after the previous cell, so <c
                // r="B2"/><c/> puts the second cell at C2.
                if (const auto* r = e.attribute("r")) {
                    if (!parse_reference(r->value, c.row, c.column)) return fail("spreadsheet_unreadable");
                    row = c.row;
                } else {
                    // A cell before any row element is placed on row 0.
                    if (row < 0) row = 0;
                    c.row = static_cast<std::uint32_t>(row);
                    c.column = next_column;
                }
                next_column = c.column + 1;
                if (const auto* t = e.attribute("t")) c.type = t->value;
                if (const auto* s = e.attribute("s")) {
                    std::uint32_t n = 0;
                    if (parse_u32(s->value, n)) c.style = n;
                }
                if (kind == EventKind::empty) return on_cell(c);
                cell = std::move(c);
            } else if (cell && is_main(e, "f")) {
                cell->has_formula = true;
            } else if (cell && is_main(e, "v")) {
                // The value is set even when empty, so <v/> marks a cached empty result rather
                // than no result.
                if (!cell->value) cell->value.emplace();
                if (kind == EventKind::start) capture = Capture::value;
            } else if (cell && is_main(e, "is")) {
                if (!cell->inline_text) cell->inline_text.emplace();
                in_inline = kind == EventKind::start;
            } else if (cell && is_main(e, "rPh")) {
                if (kind == EventKind::start) ++phonetic;
            } else if (cell && in_inline && is_main(e, "t") && kind == EventKind::start && phonetic == 0) {
                capture = Capture::inline_text;
            }
        } else if (kind == EventKind::end) {
            // Closing a cell clears all per-cell state, so nothing captured for one cell carries
            // into the next.
            if (is_main(e, "c") && cell) {
                Cell done = std::move(*cell);
                cell.reset();
                capture = Capture::none;
                in_inline = false;
                phonetic = 0;
                return on_cell(done);
            }
            if (is_main(e, "v") || is_main(e, "t")) capture = Capture::none;
            if (is_main(e, "is")) in_inline = false;
            if (is_main(e, "rPh") && phonetic) --phonetic;
        } else if (kind == EventKind::text && cell) {
            if (capture == Capture::value) *cell->value += reader.text();
            if (capture == Capture::inline_text) *cell->inline_text += reader.text();
        }
        return {};
    });
}

// Turns a cell into text according to its t attribute: inline strings, shared-string indexes, raw
// formula strings, errors and dates written as text, booleans, and numbers. It fails on a shared
// index past the list, a boolean other than 1, 0, true or false, an unknown type, or a number that
// does not fully parse as a finite double.
Result<std::string> Workbook::cell_text(const Cell& cell) const {
    const std::string& type = cell.type;
    // An inline string falls back to v's text, then to an empty string.
    if (type == "inlineStr") return cell.inline_text.value_or(cell.value.value_or(""));
    if (!cell.value) return std::string();
    const std::string& v = *cell.value;
    if (type == "s") {
        std::uint32_t index = 0;
        if (!parse_u32(v, index) || index >= shared_strings_.size()) return fail("spreadsheet_unreadable");
        return shared_strings_[index];
    }
    if (type == "str" || type == "e" || type == "d") return v;
    if (type == "b") {
        if (v == "1" || v == "true") return std::string("true");
        if (v == "0" || v == "false") return std::string("false");
        return fail("spreadsheet_unreadable");
    }
    if (!type.empty() && type != "n") return fail("spreadsheet_unreadable");
    if (v.empty()) return std::string();
    double number = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
    if (ec != std::errc{} || end != v.data() + v.size() || !std::isfinite(number)) {
        return fail("spreadsheet_unreadable");
    }
    // A date style turns the serial into date text. A serial that names no date falls back to the
    // number, so 60 in the 1900 system prints "60".
    if (is_date_style(cell.style)) {
        if (auto date = format_date_serial(number, date1904_)) return *date;
    }
    return format_number(number);
}

}  // namespace

// Checks the whole archive before any cell is read, then writes each worksheet. Every entry is
// inflated once under a shared 32 MiB budget, its name is checked and its XML structure scanned.
// Only after that does the Workbook read parts a second time to fill state.
Status extract_workbook(std::string_view bytes, SpreadsheetText& state) {
    if (bytes.starts_with(kCompoundFileMagic)) return fail("encrypted_or_legacy_office");
    auto archive = zip_archive::Archive::open_memory(bytes);
    if (!archive) return fail("corrupt_archive");
    std::uint64_t count = archive->entry_count();
    if (count > max_entries) return fail("archive_entry_limit");

    zip_archive::ExpansionBudget budget(max_expansion);
    std::set<std::string> names;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (past(state.deadline)) return fail("spreadsheet_timeout");
        auto entry = archive->entry(i);
        if (!entry) return fail("encrypted_or_corrupt_spreadsheet");
        // A name must pass the archive's relative-name test, must not be a link, and must be
        // unique by exact bytes; any failure gives "archive_path_invalid".
        if (!zip_archive::is_safe_relative_name(entry->name) || entry->is_symlink() ||
            !names.insert(entry->name).second) {
            return fail("archive_path_invalid");
        }
        if (entry->encrypted) return fail("encrypted_archive");
        // The declared size is tested before inflating, and the bytes actually produced are
        // charged as they stream, so a wrong declared size is still caught. With 10 MiB already
        // charged, a 23 MiB entry fails here.
        if (entry->declared_size > budget.left()) return fail("archive_expansion_limit");
        bool is_xml = text::ascii_lower(entry->name).ends_with(".xml");
        std::string part;
        Status own;  // a slug of ours, as opposed to the archive's read errors
        // The callback's slug is kept in own and checked first, so a budget or deadline failure
        // keeps its slug while other stream failures become "corrupt_archive". Non-XML entries are
        // inflated and charged but not kept.
        auto streamed = archive->stream_entry(i, [&](std::string_view chunk) -> Status {
            own = budget.charge(chunk.size());
            if (own && past(state.deadline)) own = fail("spreadsheet_timeout");
            if (!own) return own;
            if (is_xml) part.append(chunk);
            return {};
        });
        if (!own) return own;
        if (!streamed) return fail("corrupt_archive");
        if (is_xml) {
            if (auto ok = scan_part(part, state.deadline); !ok) return ok;
        }
    }

    Workbook workbook(*archive, state.deadline);
    // Only the sheet limit and the timeout keep their slugs; every other failure in open becomes
    // "spreadsheet_unreadable".
    if (auto ok = workbook.open(); !ok) {
        if (ok.error() == "spreadsheet_sheet_limit" || ok.error() == "spreadsheet_timeout") return ok;
        return fail("spreadsheet_unreadable");
    }
    // Only worksheets produce text. Each one opens with its name on its own line. has_previous and
    // headings are reset, so the first cell needs no separator and a heading from one sheet never
    // prefixes cells of another.
    for (const auto& sheet : workbook.sheets()) {
        if (sheet.kind != SheetKind::worksheet) continue;
        state.text += sheet.name;
        state.text += '\n';
        state.has_previous = false;
        state.headings.clear();
        if (auto ok = charge_budget(state); !ok) return ok;
        auto read = workbook.read_cells(sheet, [&](const Cell& cell) -> Status {
            // A formula cell with neither v nor is has no cached result to show, and it fails the
            // whole file.
            if (cell.has_formula && !cell.value && !cell.inline_text) {
                return fail("spreadsheet_formula_without_cached_value");
            }
            auto text = workbook.cell_text(cell);
            if (!text) return std::unexpected(text.error());
            return add_cell(state, cell.row, cell.column, *text);
        });
        if (!read) return read;
        // Ends the sheet's last row so the next sheet's name starts on its own line.
        state.text += '\n';
    }
    // A final test, so time spent after the last cell still counts.
    return charge_budget(state);
}

}  // namespace kavri::spreadsheet
