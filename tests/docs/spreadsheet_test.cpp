#include "docs/spreadsheet.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace kavri::spreadsheet {
namespace {

using testing::make_xlsx;
using testing::make_zip;
using testing::SheetPart;
using testing::WorkbookParts;
using testing::ZipEntry;

Deadline later() { return std::chrono::steady_clock::now() + std::chrono::minutes(5); }

std::string extract(std::string_view bytes, std::string_view format, Deadline deadline = later()) {
    auto text = extract_text(bytes, format, deadline);
    return text ? *text : "<" + text.error() + ">";
}

std::string row(int r, std::string cells) { return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>"; }

// ---- CSV ----

TEST(SpreadsheetCsv, ShapeOfTheText) {
    struct Case {
        std::string bytes, format, want;
    };
    std::vector<Case> cases = {
        {"a,b\nc,,d", "csv", "a\tb\nc\td"},
        {"a,b\r\nc,,d\r\n", "csv", "a\tb\nc\td"},
        {",,\n,\n", "csv", ""},
        {"a,b\tc\nd", "tsv", "a,b\tc\nd"},
        {"\"x, y\",\"say \"\"hi\"\"\"\n\"multi\nline\",z", "csv", "x, y\tsay \"hi\"\nmulti\nline\tz"},
        {"a\n\n\nb", "csv", "a\nb"},
        {"\xEF\xBB\xBF" "bom,x", "csv", "bom\tx"},
        {std::string("\xFF\xFE" "a\0,\0b\0", 8), "csv", "a\tb"},
        {std::string("a,\0b", 4), "csv", "<binary_content>"},
        {"caf\xC3,x", "csv", "<invalid_encoding>"},
        {"\"unterminated,x\ny", "csv", "unterminated,x\ny"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract(c.bytes, c.format), c.want) << c.bytes;
}

TEST(SpreadsheetCsv, CredentialHeadingsKeyTheValuesBelow) {
    EXPECT_EQ(extract("Password\nhunter2", "csv"), "Password\npassword = hunter2");
    EXPECT_EQ(extract("user, Secret-Access key ,note\nann,abc123,x", "csv"),
              "user\t Secret-Access key \tnote\nann\tsecret_access_key = abc123\tx");
    // Below the heading in its column only: not in its row, not in another column.
    EXPECT_EQ(extract("token,v1\nx,v2", "csv"), "token\tv1\ntoken = x\tv2");
    EXPECT_EQ(extract("v0,a\nv1,token\nv2,b", "csv"), "v0\ta\nv1\ttoken\nv2\ttoken = b");
    // A new heading in the column replaces the old one.
    EXPECT_EQ(extract("passwd\nsecret\nvalue", "csv"), "passwd\nsecret\nsecret = value");
    // Long cells whose white space trims down to a heading, at either end
    // and in several-byte forms, still key the values below.
    EXPECT_EQ(extract("\u3000\u3000\u3000\u3000\u3000\u3000Token\nx", "csv"),
              "\u3000\u3000\u3000\u3000\u3000\u3000Token\ntoken = x");
    EXPECT_EQ(extract("Api-Key\u00A0\u00A0\u00A0\u00A0\u00A0\u00A0\nx", "csv"),
              "Api-Key\u00A0\u00A0\u00A0\u00A0\u00A0\u00A0\napi_key = x");
    EXPECT_EQ(extract("secret_access_keys\nx", "csv"), "secret_access_keys\nx");
}

TEST(SpreadsheetCsv, LimitsOfTheText) {
    // One line of 10 MB: within the 16 MiB read, but far past 4 MiB of text.
    EXPECT_EQ(extract(std::string(10'000'000, 'a'), "csv"), "<text_too_large>");
    // A small file whose text grows past 4 MiB: every value gets its key.
    std::string keyed = "password";
    for (int i = 0; i < 400'000; ++i) keyed += "\nv";
    ASSERT_LT(keyed.size(), 1'000'000u);
    EXPECT_EQ(extract(keyed, "csv"), "<text_too_large>");
}

TEST(SpreadsheetCells, AddCellCountsAndLimits) {
    SpreadsheetText state;
    state.deadline = later();
    for (std::uint32_t i = 0; i < max_cells; ++i) ASSERT_TRUE(add_cell(state, i, 0, ""));
    EXPECT_EQ(state.cells, max_cells);
    EXPECT_TRUE(charge_budget(state));
    auto over = add_cell(state, 0, 0, "");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "spreadsheet_cell_limit");

    SpreadsheetText text;
    text.deadline = later();
    ASSERT_TRUE(add_cell(text, 0, 0, std::string(max_text - 1, 'x')));
    ASSERT_TRUE(add_cell(text, 0, 1, ""));
    auto grown = add_cell(text, 0, 1, "y");  // tab + y: one byte past
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error(), "text_too_large");

    SpreadsheetText late;
    late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(add_cell(late, 0, 0, "x").error(), "spreadsheet_timeout");
}

TEST(SpreadsheetCells, ControlCharactersBecomeSpaces) {
    SpreadsheetText state;
    state.deadline = later();
    ASSERT_TRUE(add_cell(state, 0, 0, "a\x01" "b\tc\nd"));
    EXPECT_EQ(state.text, "a b\tc\nd");
}

// ---- workbooks ----

TEST(SpreadsheetWorkbook, SheetsAndCells) {
    WorkbookParts book;
    book.shared_strings = {"x", "Password"};
    book.sheets = {
        {"Budget", row(1, "<c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>")},
        {"Chart", "", "chartsheet"},
        {"Empty", ""},
    };
    EXPECT_EQ(extract(make_xlsx(book), "xlsx"), "Budget\n1\tx\nEmpty\n\n");
}

TEST(SpreadsheetWorkbook, CellValues) {
    WorkbookParts book;
    book.styles =
        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm\"/></numFmts>"
        "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs>";
    book.shared_strings = {"shared"};
    book.sheets = {{"S", row(1, "<c r=\"A1\"><v>0.1</v></c>"
                                "<c r=\"B1\"><v>42.0</v></c>"
                                "<c r=\"C1\" t=\"b\"><v>1</v></c>"
                                "<c r=\"D1\" t=\"b\"><v>0</v></c>"
                                "<c r=\"E1\" s=\"2\"><v>45356.604166666664</v></c>"
                                "<c r=\"F1\" t=\"e\"><v>#DIV/0!</v></c>"
                                "<c r=\"G1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r>"
                                "<rPh><t>ignored</t></rPh></is></c>"
                                "<c r=\"H1\" t=\"str\"><f>A1&amp;\"\"</f><v>cached</v></c>"
                                "<c r=\"I1\"><v>-2.5</v></c>"
                                "<c r=\"J1\" s=\"1\"><v>60</v></c>"
                                "<c r=\"K1\"><v>1E+21</v></c>") +
                            row(3, "<c r=\"B3\" s=\"1\"><v>1</v></c><c t=\"s\"><v>0</v></c>")}};
    EXPECT_EQ(extract(make_xlsx(book), "xlsx"),
              "S\n0.1\t42\ttrue\tfalse\t2024-03-05 14:30:00 March 5 2024\t#DIV/0!\tinline\tcached\t-2.5\t60\t"
              "1000000000000000000000\n1900-01-01 00:00:00 January 1 1900\tshared\n");
}

TEST(SpreadsheetWorkbook, DateSystems) {
    EXPECT_EQ(format_date_serial(45356.604166666664, false), "2024-03-05 14:30:00 March 5 2024");
    EXPECT_EQ(format_date_serial(43894.604166666664, true), "2024-03-05 14:30:00 March 5 2024");
    EXPECT_EQ(format_date_serial(59, false), "1900-02-28 00:00:00 February 28 1900");
    EXPECT_EQ(format_date_serial(61, false), "1900-03-01 00:00:00 March 1 1900");
    EXPECT_EQ(format_date_serial(0, true), "1904-01-01 00:00:00 January 1 1904");
    EXPECT_FALSE(format_date_serial(60, false));
    EXPECT_FALSE(format_date_serial(-1, false));
    EXPECT_FALSE(format_date_serial(1e9, false));
    WorkbookParts book;
    book.date1904 = true;
    book.styles = "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/></cellXfs>";
    book.sheets = {{"D", row(1, "<c r=\"A1\" s=\"1\"><v>0.5</v></c>")}};
    EXPECT_EQ(extract(make_xlsx(book), "xlsm"), "D\n1904-01-01 12:00:00 January 1 1904\n");
}

TEST(SpreadsheetWorkbook, DateFormats) {
    EXPECT_TRUE(is_date_format(14, ""));
    EXPECT_FALSE(is_date_format(2, ""));
    EXPECT_TRUE(is_date_format(200, "[h]:mm:ss"));
    EXPECT_TRUE(is_date_format(200, "d/m/yyyy"));
    EXPECT_FALSE(is_date_format(200, "#,##0.00 \"days\""));
    EXPECT_FALSE(is_date_format(200, "[Red]0.00"));
    EXPECT_FALSE(is_date_format(200, "General"));
}

TEST(SpreadsheetWorkbook, Formulas) {
    WorkbookParts cached;
    cached.sheets = {{"F", row(1, "<c r=\"A1\"><f>1+1</f><v>2</v></c>")}};
    EXPECT_EQ(extract(make_xlsx(cached), "xlsx"), "F\n2\n");
    WorkbookParts missing;
    missing.sheets = {{"F", row(1, "<c r=\"A1\"><f>1+1</f></c>")}};
    EXPECT_EQ(extract(make_xlsx(missing), "xlsx"), "<spreadsheet_formula_without_cached_value>");
}

TEST(SpreadsheetWorkbook, CredentialHeadingsPerSheet) {
    WorkbookParts book;
    book.shared_strings = {"API key", "k-123456"};
    book.sheets = {{"One", row(1, "<c r=\"B1\" t=\"s\"><v>0</v></c>") + row(2, "<c r=\"B2\" t=\"s\"><v>1</v></c>")},
                   {"Two", row(5, "<c r=\"B5\" t=\"s\"><v>1</v></c>")}};
    EXPECT_EQ(extract(make_xlsx(book), "xlsx"), "One\nAPI key\napi_key = k-123456\nTwo\nk-123456\n");
}

std::string xml_part(std::string inside) { return "<?xml version=\"1.0\"?>" + inside; }

std::string with_extra(std::vector<ZipEntry> extra) {
    WorkbookParts book;
    book.sheets = {{"S", row(1, "<c r=\"A1\"><v>1</v></c>")}};
    book.extra = std::move(extra);
    return make_xlsx(book);
}

TEST(SpreadsheetWorkbook, HostileArchivesGetTheirSlug) {
    std::string nested129, nested128;
    for (int i = 0; i < 129; ++i) nested129 += "<a>";
    for (int i = 0; i < 129; ++i) nested129 += "</a>";
    for (int i = 0; i < 128; ++i) nested128 += "<a>";
    for (int i = 0; i < 128; ++i) nested128 += "</a>";
    ZipEntry bomb{"xl/media/image1.png", std::string(40u << 20, '\0')};
    bomb.declared_size = 1000;  // the declared size lies
    ZipEntry big_declared{"xl/media/big.bin", "small"};
    big_declared.declared_size = 33u << 20;
    ZipEntry link{"xl/link.xml", "<a/>"};
    link.external = 0120777u << 16;
    ZipEntry locked{"xl/locked.xml", "<a/>"};
    locked.flags = 1;
    std::vector<ZipEntry> many;
    for (int i = 0; i < 4097; ++i) many.push_back({"f" + std::to_string(i), "", false});
    std::string good = with_extra({});

    struct Case {
        std::string name, bytes, want;
    };
    std::vector<Case> cases = {
        {"compound file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
         "<encrypted_or_legacy_office>"},
        {"no archive", "PK but not really an archive, just some bytes", "<corrupt_archive>"},
        {"truncated", good.substr(0, good.size() / 2), "<corrupt_archive>"},
        {"4097 entries", make_zip(many), "<archive_entry_limit>"},
        {"climbing name", with_extra({{"../evil.xml", "<a/>"}}), "<archive_path_invalid>"},
        {"absolute name", with_extra({{"/evil.xml", "<a/>"}}), "<archive_path_invalid>"},
        {"repeated name", with_extra({{"xl/workbook.xml", "<a/>"}}), "<archive_path_invalid>"},
        {"symbolic link", with_extra({link}), "<archive_path_invalid>"},
        {"encrypted entry", with_extra({locked}), "<encrypted_archive>"},
        {"zip bomb", with_extra({bomb}), "<archive_expansion_limit>"},
        {"declared too large", with_extra({big_declared}), "<archive_expansion_limit>"},
        {"depth 129", with_extra({{"xl/deep.xml", nested129}}), "<xml_depth_limit>"},
        {"depth 128", with_extra({{"xl/deep.xml", nested128}}), "S\n1\n"},
        {"doctype", with_extra({{"xl/d.xml", xml_part("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>")}}),
         "<unsupported_xml_doctype>"},
        {"entity", with_extra({{"xl/e.xml", xml_part("<a>&bogus;</a>")}}), "<malformed_xml>"},
        {"unclosed", with_extra({{"xl/u.xml", "<a><b></a>"}}), "<malformed_xml>"},
        {"uniqueCount too high", with_extra({{"xl/s.xml", "<sst uniqueCount=\"500001\"/>"}}),
         "<spreadsheet_cell_limit>"},
        {"uniqueCount negative", with_extra({{"xl/s.xml", "<sst uniqueCount=\"-1\"/>"}}), "<spreadsheet_cell_limit>"},
        {"uniqueCount at limit", with_extra({{"xl/s.xml", "<sst uniqueCount=\"+500000\"/>"}}), "S\n1\n"},
        {"not xml is not scanned", with_extra({{"xl/bin.dat", "<a><b>"}}), "S\n1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract(c.bytes, "xlsx"), c.want) << c.name;
}

TEST(SpreadsheetWorkbook, TooManySharedStrings) {
    std::string sst = "<sst>";
    for (int i = 0; i < 500'001; ++i) sst += "<si/>";
    sst += "</sst>";
    EXPECT_EQ(extract(with_extra({{"xl/many.xml", sst}}), "xlsx"), "<spreadsheet_cell_limit>");
}

TEST(SpreadsheetWorkbook, SheetLimit) {
    auto with_sheets = [](int n) {
        WorkbookParts book;
        for (int i = 0; i < n; ++i) book.sheets.push_back({"s" + std::to_string(i), ""});
        return make_xlsx(book);
    };
    std::string ok = extract(with_sheets(256), "xlsx");
    EXPECT_TRUE(ok.starts_with("s0\n\ns1\n")) << ok.substr(0, 40);
    EXPECT_EQ(extract(with_sheets(257), "xlsx"), "<spreadsheet_sheet_limit>");
}

TEST(SpreadsheetWorkbook, CellLimitCountsEmptyCells) {
    auto with_cells = [](int n) {
        std::string cells;
        for (int i = 0; i < n; ++i) cells += "<c r=\"A" + std::to_string(i + 1) + "\"/>";
        WorkbookParts book;
        book.sheets = {{"S", "<row>" + cells + "</row>"}};
        return make_xlsx(book);
    };
    EXPECT_EQ(extract(with_cells(500'000), "xlsx"), "S\n\n");
    EXPECT_EQ(extract(with_cells(500'001), "xlsx"), "<spreadsheet_cell_limit>");
}

TEST(SpreadsheetWorkbook, DeadlineAndBrokenWorkbooks) {
    WorkbookParts book;
    book.sheets = {{"S", row(1, "<c r=\"A1\"><v>1</v></c>")}};
    EXPECT_EQ(extract(make_xlsx(book), "xlsx", std::chrono::steady_clock::now() - std::chrono::seconds(1)),
              "<spreadsheet_timeout>");
    EXPECT_EQ(extract(make_zip({{"hello.txt", "no workbook here"}}), "xlsx"), "<spreadsheet_unreadable>");
    WorkbookParts bad_index;
    bad_index.sheets = {{"S", row(1, "<c r=\"A1\" t=\"s\"><v>7</v></c>")}};
    EXPECT_EQ(extract(make_xlsx(bad_index), "xlsx"), "<spreadsheet_unreadable>");
    WorkbookParts bad_ref;
    bad_ref.sheets = {{"S", row(1, "<c r=\"1A\"><v>1</v></c>")}};
    EXPECT_EQ(extract(make_xlsx(bad_ref), "xlsx"), "<spreadsheet_unreadable>");
}

}  // namespace
}  // namespace kavri::spreadsheet
