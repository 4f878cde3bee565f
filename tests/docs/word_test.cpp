// The Word reader over hand-written WordprocessingML parts: exact text for
// tables, tracked changes, hidden runs and fields, and each refusal.
#include <gtest/gtest.h>

#include <string>

#include "docs/extraction.hpp"
#include "docs/word.hpp"
#include "fixtures.hpp"

namespace kavri::document {
namespace {

constexpr const char* W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A document part whose body holds `body`.
std::string doc(const std::string& body, const std::string& root = "w:document") {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<") + root +
           " xmlns:w=\"" + W + "\"><w:body>" + body + "</w:body></" + root + ">";
}

std::string para(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

std::string cell(const std::string& text) { return "<w:tc><w:tcPr/>" + para(run(text)) + "</w:tc>"; }

// An ASCII part as UTF-16 little-endian with its mark, declaring so.
std::string utf16_part(std::string xml) {
    xml.replace(xml.find("encoding=\"UTF-8\""), 16, "encoding=\"UTF-16\"");
    std::string out = "\xFF\xFE";
    for (char c : xml) {
        out += c;
        out += '\0';
    }
    return out;
}

struct TextCase {
    const char* name;
    std::string xml;
    std::string expected;
};

class WordText : public ::testing::TestWithParam<TextCase> {};

TEST_P(WordText, GivesTheVisibleText) {
    auto got = read_word_body(GetParam().xml);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordText,
    ::testing::Values(
        TextCase{"paragraphs_and_breaks",
                 doc(para(run("Dear") + "<w:r><w:tab/><w:t>Anna</w:t><w:br/><w:t>x</w:t><w:cr/></w:r>") +
                     para(run("Bye"))),
                 "Dear\tAnna\nx\n\nBye\n"},
        // Converted to UTF-8 before parsing, so its declaration no longer holds.
        TextCase{"utf16_part_declaring_utf16", utf16_part(doc(para(run("Wide")))), "Wide\n"},
        TextCase{"table_cells_and_rows",
                 doc("<w:tbl><w:tr>" + cell("a") + cell("b") + "</w:tr><w:tr>" + cell("c") + cell("d") +
                     "</w:tr></w:tbl>"),
                 "a \tb \t\nc \td \t\n"},
        TextCase{"tracked_deletion_and_insertion",
                 doc(para(run("kept ") + "<w:del w:id=\"1\"><w:r><w:delText>gone</w:delText></w:r>" + run("gone") +
                          "</w:del><w:ins w:id=\"2\">" + run("new") + "</w:ins>" + run(" after"))),
                 "kept new after\n"},
        TextCase{"nested_deletion_ends_at_the_outer_end",
                 doc(para("<w:del>" + run("a") + "<w:del>" + run("b") + "</w:del>" + run("c") + "</w:del>" +
                          run("d"))),
                 "d\n"},
        TextCase{"moved_away_text_is_left_out",
                 doc(para("<w:moveFrom>" + run("old place") + "</w:moveFrom><w:moveTo>" + run("new place") +
                          "</w:moveTo>")),
                 "new place\n"},
        TextCase{"hidden_run_then_visible_run",
                 doc(para("<w:r><w:rPr><w:vanish/></w:rPr><w:t>secret</w:t><w:tab/><w:br/></w:r>" + run("seen"))),
                 "seen\n"},
        TextCase{"toggle_values_that_mean_off",
                 doc(para("<w:r><w:rPr><w:vanish w:val=\"false\"/></w:rPr><w:t>1</w:t></w:r>"
                          "<w:r><w:rPr><w:vanish w:val=\"off\"/></w:rPr><w:t>2</w:t></w:r>"
                          "<w:r><w:rPr><w:webHidden w:val=\"0\"/></w:rPr><w:t>3</w:t></w:r>"
                          "<w:r><w:rPr><w:webHidden w:val=\"true\"/></w:rPr><w:t>4</w:t></w:r>"
                          "<w:r><w:rPr><w:vanish w:val=\"FALSE\"/></w:rPr><w:t>5</w:t></w:r>")),
                 "123\n"},
        TextCase{"field_code_left_out_result_kept",
                 doc(para("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText>"
                          "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
                          run("7") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>")),
                 "7\n"},
        TextCase{"deleted_tabs_and_breaks_add_nothing",
                 doc(para("<w:del><w:r><w:tab/><w:br/><w:cr/></w:r></w:del>" + run("x"))), "x\n"},
        TextCase{"entities_and_character_references",
                 doc(para(run("Fish &amp; chips &#233;&#xE9; &lt;3&gt; &quot;q&apos;"))),
                 "Fish & chips \xC3\xA9\xC3\xA9 <3> \"q'\n"},
        TextCase{"cdata_is_taken_as_it_stands", doc(para("<w:r><w:t><![CDATA[a<b]]></w:t></w:r>")), "a<b\n"},
        TextCase{"carriage_returns_become_line_feeds", doc(para(run("a\r\nb\rc"))), "a\nb\nc\n"},
        TextCase{"other_namespaces_only_count_for_depth",
                 doc(para("<mc:AlternateContent xmlns:mc=\"urn:x\"><mc:Choice>" + run("one") +
                          "</mc:Choice><mc:Fallback>" + run("two") + "</mc:Fallback></mc:AlternateContent>")),
                 "onetwo\n"},
        TextCase{"footnotes_root", doc(para(run("note")), "w:footnotes"), "note\n"},
        TextCase{"strict_namespace",
                 "<w:hdr xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:p><w:r><w:t>Head</w:t>"
                 "</w:r></w:p></w:hdr>",
                 "Head\n"},
        TextCase{"default_namespace",
                 std::string("<document xmlns=\"") + W + "\"><body><p><r><t>plain</t></r></p></body></document>",
                 "plain\n"},
        TextCase{"utf16_with_mark",
                 std::string("\xFF\xFE<\0w\0:\0f\0t\0r\0 \0x\0m\0l\0n\0s\0:\0w\0=\0\"\0", 34) + [] {
                     std::string s;
                     for (char c : std::string(W) + "\"><w:p><w:r><w:t>Foot</w:t></w:r></w:p></w:ftr>") {
                         s += c;
                         s += '\0';
                     }
                     return s;
                 }(),
                 "Foot\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string xml;
    const char* slug;
};

class WordRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WordRefusal, GivesTheSlug) {
    auto got = read_word_body(GetParam().xml);
    ASSERT_FALSE(got) << "text: " << *got;
    EXPECT_EQ(got.error(), GetParam().slug);
}

std::string nested(int levels) {
    std::string open, close;
    for (int i = 1; i < levels; ++i) {
        open += "<w:x>";
        close = "</w:x>" + close;
    }
    return std::string("<w:document xmlns:w=\"") + W + "\">" + open + close + "</w:document>";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordRefusal,
    ::testing::Values(
        RefusalCase{"comments_root", doc(para(run("c")), "w:comments"), "unsupported_word_structure"},
        RefusalCase{"foreign_root", "<x:document xmlns:x=\"urn:other\"><x:p/></x:document>",
                    "unsupported_word_structure"},
        RefusalCase{"unprefixed_root_without_namespace", "<document><p/></document>", "unsupported_word_structure"},
        RefusalCase{"unknown_entity", doc(para(run("a&nbsp;b"))), "xml_entity_unsupported"},
        RefusalCase{"doctype", "<!DOCTYPE w:document>" + doc(para(run("x"))), "xml_dtd_forbidden"},
        RefusalCase{"doctype_with_entity",
                    "<!DOCTYPE d [<!ENTITY e \"boom\">]>" + doc(para(run("&e;"))), "xml_dtd_forbidden"},
        RefusalCase{"too_deep", nested(129), "xml_depth_limit"},
        RefusalCase{"unclosed_top", std::string("<w:document xmlns:w=\"") + W + "\"><w:body>", "malformed_xml"},
        RefusalCase{"empty_top", std::string("<w:document xmlns:w=\"") + W + "\"/>", "malformed_xml"},
        RefusalCase{"mismatched_end", doc("<w:p></w:r>"), "malformed_xml"},
        RefusalCase{"nothing_but_a_declaration", "<?xml version=\"1.0\"?>", "malformed_xml"},
        RefusalCase{"alt_chunk", doc("<w:altChunk r:id=\"x\" xmlns:r=\"urn:r\"/>"), "unsupported_embedded_content"},
        RefusalCase{"alt_chunk_inside_deletion", doc("<w:del><w:altChunk></w:altChunk></w:del>"),
                    "unsupported_embedded_content"},
        RefusalCase{"control_character", doc(para(run(std::string("a\x01", 2)))), "binary_content"},
        RefusalCase{"not_utf8", doc(para(run("\xC3("))), "invalid_encoding"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WordDepth, OneHundredTwentyEightLevelsAreRead) {
    auto got = read_word_body(nested(128));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "");
}

TEST(WordToggle, ValAttributeUnderAnyPrefixDecides) {
    xml_pull::Element e;
    e.local = "vanish";
    EXPECT_EQ(read_toggle(e), true);
    e.attributes.push_back({.name = "x:val", .prefix = "x", .local = "val", .ns = "urn:x", .value = "off"});
    EXPECT_EQ(read_toggle(e), false);
    e.attributes[0].value = "no";
    EXPECT_EQ(read_toggle(e), true);
}

// ---- whole packages, through the Word path of extraction ---------------------------------------------------------

using testing::ZipEntry;

std::string part(const std::string& root, const std::string& text) {
    return "<w:" + root + " xmlns:w=\"" + W + "\"><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:" + root + ">";
}

TEST(WordPackage, PartsInArchiveOrderEachEndedByALineFeed) {
    std::vector<ZipEntry> entries{
        {"[Content_Types].xml", "<Types/>"},
        {"word/header1.xml", part("hdr", "Head")},
        {"word/document.xml", doc(para(run("Body")) + "<w:del>" + para(run("cut")) + "</w:del>")},
        {"word/comments.xml", part("comments", "not read")},
        {"word/footnotes.xml", part("footnotes", "Note")},
        {"word/footer2.xml", part("ftr", "Foot")},
        {"word/glossary/document.xml", part("document", "not read: not the body")},
        {"word/headers.txt", "not read: not XML"},
        {"word/media/image1.png", std::string("\x89PNG\0\0", 6)},
    };
    auto got = extract_word_text(testing::make_zip(entries));
    ASSERT_TRUE(got) << got.error();
    // The deleted paragraph loses its words but still ends a line.
    EXPECT_EQ(*got, "Head\n\nBody\n\n\nNote\n\nFoot\n\n");
}

TEST(WordPackage, RefusalsBeforeAnyPartIsRead) {
    auto body = [] { return ZipEntry("word/document.xml", doc(para(run("x")))); };
    ZipEntry link("word/header1.xml", "target");
    link.external = 0120777u << 16;
    ZipEntry encrypted("word/footer1.xml", "x");
    encrypted.flags = 1;
    ZipEntry lying("word/footnotes.xml", part("footnotes", "x"));
    lying.declared_size = 4 * 1024 * 1024 + 1;
    std::vector<ZipEntry> many{body()};
    for (int i = 0; i < 1024; ++i) many.emplace_back("customXml/item" + std::to_string(i) + ".xml", "");
    std::string doctype_body = "<!DOCTYPE x>" + doc(para(run("x")));

    struct Case {
        const char* name;
        std::string bytes;
        const char* slug;
    } cases[] = {
        {"compound_file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
         "encrypted_or_legacy_office"},
        {"not_a_zip", "PK\x03\x04 this is not an archive at all", "corrupt_archive"},
        {"no_body", testing::make_zip({{"word/header1.xml", part("hdr", "x")}}), "missing_word_body"},
        {"entries_1025", testing::make_zip(many), "archive_entry_limit"},
        {"repeated_name", testing::make_zip({body(), body()}), "archive_path_invalid"},
        {"climbs_out", testing::make_zip({body(), {"../evil.xml", "x"}}), "archive_path_invalid"},
        {"link", testing::make_zip({body(), link}), "archive_path_invalid"},
        {"encrypted_entry", testing::make_zip({body(), encrypted}), "encrypted_archive"},
        {"declared_over_4_mib", testing::make_zip({body(), lying}), "archive_expansion_limit"},
        {"ratio_over_200",
         testing::make_zip({{"word/document.xml", doc(para(run(std::string(300000, 'a'))))}}),
         "archive_expansion_limit"},
        {"part_refused_by_the_reader", testing::make_zip({{"word/document.xml", doctype_body}}),
         "xml_dtd_forbidden"},
        // Opened, but not one chunk inflates: a read failure, not an archive
        // that cannot be opened.
        {"body_fails_to_inflate_at_once",
         testing::break_first_chunk(testing::make_zip({body()}), "word/document.xml"), "unreadable_or_corrupt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = extract_word_text(c.bytes);
        ASSERT_FALSE(got) << "text: " << *got;
        EXPECT_EQ(got.error(), c.slug);
    }
    many.pop_back();
    EXPECT_TRUE(extract_word_text(testing::make_zip(many)));  // 1,024 entries are read
}

}  // namespace
}  // namespace kavri::document
