/*
 * Builds ZIP archives byte by byte, and simple spreadsheet packages, for tests. For each ZipEntry,
 * make_zip writes a local header and its data, and collects the matching central directory record
 * in a second buffer. It appends that directory and its end record only after all entries, so each
 * recorded offset points at a header already written. workbook_entries turns a WorkbookParts into
 * the workbook's XML parts and relationship files, and make_xlsx feeds them to make_zip.
 * break_first_chunk edits a finished archive to corrupt one entry's compressed data.
 */
#include "fixtures.hpp"

#include <zlib.h>

#include <stdexcept>

namespace kavri::testing {
namespace {

// Writes the low 16 bits little-endian, low byte first; higher bits are dropped, so a length or
// count above 65535 wraps. E.g. 0x1234 appends 0x34, then 0x12.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// Writes a 32-bit value as two 16-bit halves, low half first.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Compresses at level 9 as raw deflate: a window-bits value of -15 leaves out the zlib header and
// checksum, and ZIP method 8 stores no such header.
std::string raw_deflate(const std::string& data) {
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // The buffer is deflateBound plus slack so that Z_FINISH completes in one call; if it could
    // not, deflate would not return Z_STREAM_END and this throws.
    std::string out(deflateBound(&s, data.size()) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Namespace URIs pasted into every generated workbook part.
const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* kPkg = "http://schemas.openxmlformats.org/package/2006/relationships";

}  // namespace

std::string break_first_chunk(std::string zip, std::string_view name) {
    // Tries each local header signature in turn; central records carry another signature, so only
    // local headers are compared. If no entry has the name, the archive comes back unchanged.
    for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) {
        auto field = [&](std::size_t offset) {
            return static_cast<std::size_t>(static_cast<unsigned char>(zip[at + offset]) |
                                            static_cast<unsigned char>(zip[at + offset + 1]) << 8);
        };
        // Offset 26 holds the name length and 28 the extra field length; the name starts at 30, so
        // the data starts at 30 + name length + extra length.
        std::size_t name_length = field(26);
        if (std::string_view(zip).substr(at + 30, name_length) == name) {
            // In deflate data, bit 0 of the first byte is the final-block flag and bits 1–2 the
            // block type; 0xFF makes the type 3, which is reserved, so inflating fails at once.
            // Only the first entry with the name is changed.
            zip[at + 30 + name_length + field(28)] = '\xFF';
            return zip;
        }
    }
    return zip;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    for (const auto& e : entries) {
        // The body is stored compressed or raw, but the CRC below is always taken over the
        // uncompressed data.
        std::string body = e.deflate ? raw_deflate(e.data) : e.data;
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        // The uncompressed size field takes declared_size when set, so it can disagree with the
        // data; the compressed size written is always the true body length.
        std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
        std::uint32_t method = e.deflate ? 8 : 0;
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        // Local header: signature, version needed 20, flags, method, fixed time and date fields,
        // CRC, both sizes, name length, no extra field, then the name and body.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(body.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += body;

        put32(central, 0x02014b50);
        // Version made by puts opsys in the high byte: with the default 3 and version 20 it is
        // 0x0314.
        put16(central, (std::uint32_t(e.opsys) << 8) | 20);
        put16(central, 20);
        put16(central, e.flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(body.size()));
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.external);
        put32(central, offset);
        central += e.name;
    }
    std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    // End record for a single disk: the entry count twice, directory size and offset, empty
    // comment. No ZIP64 fields, so sizes and offsets must fit in 32 bits and the count in 16.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

std::vector<ZipEntry> workbook_entries(const WorkbookParts& book) {
    std::vector<ZipEntry> entries;
    entries.push_back({"_rels/.rels", std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + kPkg +
                                          "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
                                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    std::string workbook = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                           "\"><workbookPr" + (book.date1904 ? " date1904=\"1\"" : "") + "/><sheets>";
    std::string rels = std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + kPkg + "\">";
    // Sheet i becomes rId(i+1), sheetId i+1 and part sheet(i+1).xml; e.g. a second sheet of kind
    // chartsheet gives rId2 and xl/chartsheets/sheet2.xml. Any kind other than worksheet gets the
    // chartsheets folder, while the relationship type uses kind as given.
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const auto& s = book.sheets[i];
        std::string id = "rId" + std::to_string(i + 1);
        std::string folder = s.kind == "worksheet" ? "worksheets" : "chartsheets";
        std::string part = folder + "/sheet" + std::to_string(i + 1) + ".xml";
        // Names, sheet data, shared strings and styles are pasted in unescaped, so they must
        // already be valid XML text.
        workbook += "<sheet name=\"" + s.name + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + s.kind + "\" Target=\"" + part + "\"/>";
        if (s.kind == "worksheet") {
            entries.push_back({"xl/" + part, std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kMain +
                                                 "\"><sheetData>" + s.sheet_data + "</sheetData></worksheet>"});
        } else {
            entries.push_back({"xl/" + part, std::string("<?xml version=\"1.0\"?><chartsheet xmlns=\"") + kMain +
                                                 "\"><drawing/></chartsheet>"});
        }
    }
    workbook += "</sheets></workbook>";
    // Shared strings and styles, with their relationships, appear only when given; count and
    // uniqueCount both equal the list length, duplicates included.
    if (!book.shared_strings.empty()) {
        std::string sst = std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMain + "\" count=\"" +
                          std::to_string(book.shared_strings.size()) + "\" uniqueCount=\"" +
                          std::to_string(book.shared_strings.size()) + "\">";
        for (const auto& s : book.shared_strings) sst += "<si><t>" + s + "</t></si>";
        sst += "</sst>";
        entries.push_back({"xl/sharedStrings.xml", sst});
        rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRel +
                "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    }
    if (!book.styles.empty()) {
        entries.push_back({"xl/styles.xml", std::string("<?xml version=\"1.0\"?><styleSheet xmlns=\"") + kMain +
                                                "\">" + book.styles + "</styleSheet>"});
        rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRel + "/styles\" Target=\"styles.xml\"/>";
    }
    rels += "</Relationships>";
    entries.push_back({"xl/workbook.xml", workbook});
    entries.push_back({"xl/_rels/workbook.xml.rels", rels});
    // Extras come last and are not checked, so they can repeat a name already written.
    for (const auto& e : book.extra) entries.push_back(e);
    return entries;
}

std::string make_xlsx(const WorkbookParts& book) { return make_zip(workbook_entries(book)); }

}  // namespace kavri::testing
