// Small ZIP and workbook builders for the document tests. The ZIP writer is
// our own so tests can write what libzip never would: declared sizes that
// lie, repeated names, encryption flags, symbolic links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavri::testing {

struct ZipEntry {
    ZipEntry(std::string name_, std::string data_, bool deflate_ = true)
        : name(std::move(name_)), data(std::move(data_)), deflate(deflate_) {}
    std::string name;
    std::string data;
    bool deflate = true;
    std::optional<std::uint32_t> declared_size;  // written instead of the true size
    std::uint16_t flags = 0;                      // bit 0: encrypted
    std::uint8_t opsys = 3;                       // Unix
    std::uint32_t external = 0100644u << 16;
};

std::string make_zip(const std::vector<ZipEntry>& entries);
// The archive with the deflated data of entry `name` broken at its very
// first byte (a reserved block type), so inflating fails on the first chunk.
std::string break_first_chunk(std::string zip, std::string_view name);

struct SheetPart {
    std::string name;
    std::string sheet_data;        // the inside of <sheetData>
    std::string kind = "worksheet";  // or "chartsheet"
};

struct WorkbookParts {
    std::vector<SheetPart> sheets;
    std::vector<std::string> shared_strings;
    std::string styles;  // the inside of <styleSheet>; empty: no styles part
    bool date1904 = false;
    std::vector<ZipEntry> extra;
};

std::vector<ZipEntry> workbook_entries(const WorkbookParts& book);
std::string make_xlsx(const WorkbookParts& book);

}  // namespace kavri::testing
