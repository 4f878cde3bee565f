// Fuzzes spreadsheet text extraction. The first byte picks the path:
//   0: the rest is a whole workbook file
//   1: the rest is a CSV file, 2: a TSV file
//   3: the rest holds workbook parts separated by 0x01 bytes (sheet,
//      shared strings, styles, workbook), zipped here so the fuzzer works
//      on the XML and the cells rather than on deflate streams
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs/spreadsheet.hpp"
#include "fixtures.hpp"

namespace {

using namespace kavri;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void extract(std::string_view bytes, std::string_view format) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto text = spreadsheet::extract_text(bytes, format, deadline);
    if (text) check(text->size() <= spreadsheet::max_text);
}

std::string zipped_parts(std::string_view rest) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (pieces.size() < 4) {
        std::size_t end = rest.find('\x01', start);
        if (end == std::string_view::npos) end = rest.size();
        pieces.emplace_back(rest.substr(start, end - start));
        if (end == rest.size()) break;
        start = end + 1;
    }
    pieces.resize(4);
    testing::WorkbookParts book;
    book.sheets = {{"S", ""}};
    auto entries = testing::workbook_entries(book);
    const char* names[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml"};
    for (std::size_t i = 0; i < 4; ++i) {
        if (pieces[i].empty()) continue;
        bool replaced = false;
        for (auto& e : entries) {
            if (e.name == names[i]) {
                e.data = pieces[i];
                replaced = true;
            }
        }
        if (!replaced) entries.emplace_back(names[i], pieces[i]);
    }
    return testing::make_zip(entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: extract(rest, "xlsx"); break;
    case 1: extract(rest, "csv"); break;
    case 2: extract(rest, "tsv"); break;
    default: extract(zipped_parts(rest), "xlsm"); break;
    }
    return 0;
}
