/*
 * Turns CSV and TSV bytes into table-shaped text, and supplies the cell writer, budget test, CSV
 * reader and value formatters that the workbook path also uses. extract_text picks the path by
 * format word. The CSV path decodes the bytes, reads records with CsvReader and hands each field
 * to add_cell with its record index and column. add_cell keeps the running state in
 * SpreadsheetText: the text, the cell count, the row of the last written cell and, per column, the
 * latest credential heading seen. charge_budget runs before and after each cell and once more at
 * the end, so a file fails with one slug as soon as time, text size or cell count passes its
 * limit.
 */
#include "docs/spreadsheet.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"
#include "docs/document_text.hpp"

namespace kavri::spreadsheet {
namespace {

// A deadline equal to the current time already counts as passed.
bool past(Deadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

// Builds the comparison key. Unicode white space is cut from both ends, ASCII letters are lowered,
// and spaces and hyphens become underscores, so " Secret-Key " becomes "secret_key". Inner
// characters are otherwise kept as they are.
std::string heading_key(std::string_view cell) {
    std::size_t begin = 0, end = cell.size();
    while (begin < end) {
        auto [cp, len] = text::decode_at(cell, begin);
        if (!text::is_white_space(cp)) break;
        begin += len;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(cell[start]) & 0xC0) == 0x80) --start;
        auto [cp, len] = text::decode_at(cell, start);
        if (!text::is_white_space(cp)) break;
        end = start;
    }
    std::string key = text::ascii_lower(cell.substr(begin, end - begin));
    std::replace(key.begin(), key.end(), ' ', '_');
    std::replace(key.begin(), key.end(), '-', '_');
    return key;
}

// Trimming takes at most the white space of both ends; a cell longer than
// the longest heading plus that cannot be a heading, and most cells are, so
// they skip building the key.
bool could_be_heading(std::string_view cell) {
    // Computed from the list at compile time: 17 bytes, for "secret_access_key".
    constexpr std::size_t longest = std::max_element(CREDENTIAL_HEADINGS.begin(), CREDENTIAL_HEADINGS.end(),
                                                     [](auto a, auto b) { return a.size() < b.size(); })->size();
    if (cell.size() <= longest) return true;
    // A longer cell can still trim down to a heading only if it starts or ends with white space. A
    // last byte with the high bit set may end a multi-byte white space character that decoding
    // from that byte alone would miss, so such a cell also passes. A 30-byte cell of ASCII letters
    // skips the key.
    return text::is_white_space(text::decode_at(cell, 0).cp) ||
           text::is_white_space(text::decode_at(cell, cell.size() - 1).cp) ||
           (static_cast<unsigned char>(cell.back()) & 0x80) != 0;
}

// CSV and TSV differ only in delimiter. Rows are numbered by record, so skipped blank lines do not
// advance the row. A decode failure's slug is returned unchanged.
Result<std::string> extract_csv(std::string_view bytes, char delimiter, SpreadsheetText& state) {
    auto decoded = document::decode_text(bytes);
    if (!decoded) return decoded;
    CsvReader reader(*decoded, delimiter);
    std::vector<std::string> record;
    std::uint32_t row = 0;
    while (reader.next(record)) {
        for (std::size_t column = 0; column < record.size(); ++column) {
            if (auto ok = add_cell(state, row, static_cast<std::uint32_t>(column), record[column]); !ok) {
                return std::unexpected(ok.error());
            }
        }
        ++row;
    }
    // This last test also covers time spent after the last cell; input with no records reaches it
    // with an empty text.
    if (auto ok = charge_budget(state); !ok) return std::unexpected(ok.error());
    return std::move(state.text);
}

}  // namespace

// The limits are tested in order, and the first one exceeded names the slug. Text is measured in
// bytes and can pass max_text by the last write before this reports it.
Status charge_budget(const SpreadsheetText& state) {
    if (past(state.deadline)) return fail("spreadsheet_timeout");
    if (state.text.size() > max_text) return fail("text_too_large");
    if (state.cells > max_cells) return fail("spreadsheet_cell_limit");
    return {};
}

// The cell is counted before anything else, so empty cells use the cell budget too. They write
// nothing and leave previous_row alone, so a row whose cells are all empty adds no line.
Status add_cell(SpreadsheetText& state, std::uint32_t row, std::uint32_t column, std::string_view cell) {
    ++state.cells;
    if (auto ok = charge_budget(state); !ok) return ok;
    if (cell.empty()) return {};
    // A tab joins cells of the same row and a line feed starts a new row; the first written cell
    // of a file or sheet gets neither.
    if (state.has_previous) state.text += row == state.previous_row ? '\t' : '\n';
    state.has_previous = true;
    state.previous_row = row;
    // A heading cell records its column's key and is itself written as plain text. A later-row
    // cell in that column gets the prefix: with "Password" at row 0 column 2 and "abc" at row 3
    // column 2, the text holds "password = abc". Cells in the heading's own row get no prefix, and
    // a new heading in the column replaces the old one.
    std::string key = could_be_heading(cell) ? heading_key(cell) : std::string();
    if (std::find(CREDENTIAL_HEADINGS.begin(), CREDENTIAL_HEADINGS.end(), key) != CREDENTIAL_HEADINGS.end()) {
        state.headings[column] = {row, std::move(key)};
    } else if (auto it = state.headings.find(column); it != state.headings.end() && it->second.first < row) {
        state.text += it->second.second;
        state.text += " = ";
    }
    // Control characters are blanked only in the cell text, after the separator and prefix are in
    // place.
    state.text += document::blank_control_characters(cell);
    return charge_budget(state);
}

// Each call starts from fresh state, so headings and the cell count never carry between files.
Result<std::string> extract_text(std::string_view bytes, std::string_view format, Deadline deadline) {
    SpreadsheetText state;
    state.deadline = deadline;
    if (format == "csv") return extract_csv(bytes, ',', state);
    if (format == "tsv") return extract_csv(bytes, '\t', state);
    if (auto ok = extract_workbook(bytes, state); !ok) return std::unexpected(ok.error());
    return std::move(state.text);
}

// Fills record with the fields of one record and leaves pos_ after its line end. A field starting
// with a quote runs to the matching quote, and a doubled quote inside gives one quote. Text after
// the closing quote is appended, so "ab"cd reads as abcd. An unquoted field runs to the delimiter,
// a CR or an LF.
bool CsvReader::next(std::vector<std::string>& record) {
    record.clear();
    // Blank lines hold no record.
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
    if (pos_ >= text_.size()) return false;
    std::string field;
    for (;;) {
        if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            for (;;) {
                std::size_t quote = text_.find('"', pos_);
                if (quote == std::string_view::npos) {  // unterminated: the rest is the field
                    field.append(text_.substr(pos_));
                    pos_ = text_.size();
                    break;
                }
                field.append(text_.substr(pos_, quote - pos_));
                pos_ = quote + 1;
                if (pos_ < text_.size() && text_[pos_] == '"') {
                    field += '"';
                    ++pos_;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or what follows a closing quote, up to the field's end.
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] != delimiter_ && text_[end] != '\n' && text_[end] != '\r') ++end;
        field.append(text_.substr(pos_, end - pos_));
        pos_ = end;
        record.push_back(std::move(field));
        field.clear();
        // Input that ends right after a delimiter still yields a last empty field: "a," reads as
        // "a" and "".
        if (pos_ >= text_.size()) return true;
        char c = text_[pos_++];
        if (c == delimiter_) continue;
        // CR LF counts as one line end; a lone CR or LF also ends the record.
        if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        return true;
    }
}

// Zero, negative zero included, is written as "0". Other values use the shortest fixed form that
// reads back to the same double, so 1e20 becomes "100000000000000000000" and 0.1 stays "0.1". A
// to_chars failure falls back to fmt's default form.
std::string format_number(double value) {
    if (value == 0) return "0";
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc{}) return fmt::format("{}", value);
    return std::string(buffer, end);
}

// A serial counts days from the date system's base, and its fraction is the time of day. The
// serial is rounded to whole milliseconds and split into day and time, and the seconds are then
// truncated. For example, 0.75 gives 64,800,000 ms, day 0 and 18:00:00.
std::optional<std::string> format_date_serial(double serial, bool date1904) {
    using namespace std::chrono;
    // Past the last day of 9999 there is no date to show.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2'958'466.0) return std::nullopt;
    auto ms = static_cast<std::int64_t>(std::llround(serial * 86'400'000.0));
    std::int64_t day = ms / 86'400'000;
    std::int64_t in_day = ms % 86'400'000;
    sys_days base;
    if (date1904) {
        base = sys_days{year{1904} / January / 1};
    } else if (day < 60) {
        base = sys_days{year{1899} / December / 31};
    } else if (day == 60) {
        return std::nullopt;  // 29 February 1900, which the 1900 date system counts but never was
    } else {
        base = sys_days{year{1899} / December / 30};
    }
    year_month_day date{base + days{day}};
    // A 1904-system serial below the cap can still land past 9999; this check catches it.
    if (static_cast<int>(date.year()) > 9999) return std::nullopt;
    static constexpr std::array<std::string_view, 12> kMonths = {
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    std::int64_t seconds = in_day / 1000;
    unsigned month = static_cast<unsigned>(date.month());
    // The date is written twice, once numeric and once with the month's name, so the text holds
    // both forms.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {} {} {}", static_cast<int>(date.year()), month,
                       static_cast<unsigned>(date.day()), seconds / 3600, seconds / 60 % 60, seconds % 60,
                       kMonths[month - 1], static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
}

// With no custom code, only the listed built-in ids count as dates. A custom code is scanned for
// date or time letters, skipping quoted literals, escaped, padding and fill characters, and
// bracketed parts. So "yyyy-mm-dd" and "[h]:mm" are dates, while "0.00%" and "[Red]0" are not. An
// unterminated quote or bracket means not a date.
bool is_date_format(std::uint32_t format_id, std::string_view code) {
    if (code.empty()) {
        return (format_id >= 14 && format_id <= 22) || (format_id >= 27 && format_id <= 36) ||
               (format_id >= 45 && format_id <= 47) || (format_id >= 50 && format_id <= 58) ||
               (format_id >= 71 && format_id <= 81);
    }
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            std::size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // an escaped, padding or fill character
        } else if (c == '[') {
            std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) return false;
            std::string inside = text::ascii_lower(code.substr(i + 1, close - i - 1));
            // Elapsed-time brackets ([h], [mm], [ss]) are times; colours and locales are not.
            if (!inside.empty() && inside.find_first_not_of("hms") == std::string::npos) return true;
            i = close;
        } else {
            // Setting bit 0x20 lowers an ASCII capital, so "D" and "d" both match; only those two
            // bytes map to each letter tested.
            char lower = static_cast<char>(c | 0x20);
            if (lower == 'd' || lower == 'm' || lower == 'y' || lower == 'h' || lower == 's') return true;
        }
    }
    return false;
}

}  // namespace kavri::spreadsheet
