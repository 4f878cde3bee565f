// Text of CSV, TSV, XLSX and XLSM files for the document search: one plain
// text of at most 4 MiB that keeps the table shape (cells of a row joined
// by a tab, rows by a line feed, each sheet of a workbook opened by its
// name), or one slug. A value below a credential column heading is written
// as "key = value" so credential detection sees it as an assignment.
// Workbooks are checked before their cells are read: entry count, names,
// encryption, bytes actually inflated, XML depth, DTDs and shared-string
// counts all have budgets, and the caller's deadline is tested throughout.
//
//   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
//   auto text = spreadsheet::extract_text(bytes, "xlsx", deadline);
//   if (!text) return text.error();     // "archive_expansion_limit", ...
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kavri::spreadsheet {

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr std::size_t max_text = 4 * 1024 * 1024;
inline constexpr std::uint64_t max_cells = 500'000;
inline constexpr std::size_t max_sheets = 256;
inline constexpr std::uint64_t max_entries = 4096;
inline constexpr std::uint64_t max_expansion = 32 * 1024 * 1024;
inline constexpr std::size_t max_xml_depth = 128;

// Column headings whose values are written as "key = value".
inline constexpr std::array<std::string_view, 10> CREDENTIAL_HEADINGS = {
    "token", "passwd", "secret", "api_key", "password", "secret_key", "access_key", "credential",
    "access_key_id", "secret_access_key"};

// The extraction state of one file.
struct SpreadsheetText {
    std::string text;
    std::uint64_t cells = 0;  // handed to add_cell so far, empty ones included
    bool has_previous = false;
    std::uint32_t previous_row = 0;
    Deadline deadline;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> headings;  // column -> (row, key)
};

// Writes one cell (row and column from 0) into the text, under every budget:
// "spreadsheet_timeout", "text_too_large" or "spreadsheet_cell_limit".
Status add_cell(SpreadsheetText& state, std::uint32_t row, std::uint32_t column, std::string_view cell);
// The budget test before a sheet and at the end of a file.
Status charge_budget(const SpreadsheetText& state);

// "csv" and "tsv" take the CSV path; any other format word the workbook path.
Result<std::string> extract_text(std::string_view bytes, std::string_view format, Deadline deadline);

// The workbook path of extract_text on its own.
Status extract_workbook(std::string_view bytes, SpreadsheetText& state);

// Our CSV reader over decoded text: double quotes with doubled quotes
// inside, records ending at CR, LF or CR LF, blank lines skipped, fields
// not trimmed, records of any length.
class CsvReader {
public:
    CsvReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}
    // The next record, or false at the end.
    bool next(std::vector<std::string>& record);

private:
    std::string_view text_;
    char delimiter_;
    std::size_t pos_ = 0;
};

// Cell values as text.
std::string format_number(double value);  // shortest round-trip form, no exponent
// "%Y-%m-%d %H:%M:%S %B %-d %Y", or nullopt for a serial that names no date.
std::optional<std::string> format_date_serial(double serial, bool date1904);
// Whether a number format (built-in id or custom format code) shows a date or time.
bool is_date_format(std::uint32_t format_id, std::string_view format_code);

}  // namespace kavri::spreadsheet
