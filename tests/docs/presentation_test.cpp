// The presentation reader over packages built here with libzip: exact text
// of slides, notes, charts and diagrams, the unread count, and each refusal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.hpp"
#include "docs/presentation.hpp"
#include "fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kavri::presentation {
namespace {

using namespace std::chrono_literals;

// relationships() puts this prefix before any type written without "://", so "slide" becomes the
// full transitional slide type.
constexpr const char* rel_types = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Declares the a, p and r prefixes used by every slide, notes and presentation part built here.
const std::string ns_decls =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// 30 s is long enough that only tests with their own past deadline see a timeout.
Deadline later() { return std::chrono::steady_clock::now() + 30s; }

// symlink marks the member as a Unix symbolic link; encrypted adds AES-256 with password "pw".
struct ZipEntry {
    std::string name;
    std::string data;
    bool symlink = false;
    bool encrypted = false;
};

// The bytes of a ZIP archive holding `entries`, written by libzip.
std::string make_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    // The archive is written into an empty in-memory buffer source, not a file.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close releases the sources the archive holds. This extra reference keeps buffer alive so
    // its bytes can be read back afterwards, and zip_source_free below drops it.
    zip_source_keep(buffer);
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    for (const auto& e : entries) {
        // With freep 0 the source borrows e.data and never frees it. entries must therefore stay
        // alive until zip_close, which is when libzip reads the data.
        zip_source_t* s = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        zip_int64_t index = zip_file_add(zip, e.name.c_str(), s, ZIP_FL_ENC_RAW);
        EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(zip);
        // The upper 16 bits of the external attributes hold the Unix mode: here, a symlink with
        // permissions 0777.
        if (e.symlink) zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
        if (e.encrypted) {
            EXPECT_EQ(zip_file_set_encryption(zip, index, ZIP_EM_AES_256, "pw"), 0);
        }
    }
    // Closing writes the finished archive into buffer. Failures are reported, but the function
    // goes on.
    EXPECT_EQ(zip_close(zip), 0);
    zip_stat_t st;
    // The size from stat sets the length of the string, and one read from the start of the buffer
    // fills it.
    zip_source_stat(buffer, &st);
    std::string bytes(st.size, '\0');
    zip_source_open(buffer);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// Each row is {Id, Type, Target} with an optional fourth TargetMode, and needs at least three
// strings. For example, {"r1", "chart", "../charts/chart1.xml"} becomes a Relationship whose Type
// is rel_types + "chart".
std::string relationships(const std::vector<std::vector<std::string>>& rels) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& r : rels) {
        std::string type = r[1].find("://") == std::string::npos ? rel_types + r[1] : r[1];
        xml += "<Relationship Id=\"" + r[0] + "\" Type=\"" + type + "\" Target=\"" + r[2] + "\"";
        if (r.size() > 3) xml += " TargetMode=\"" + r[3] + "\"";
        xml += "/>";
    }
    return xml + "</Relationships>";
}

// Numeric ids start at 256, so the third entry gets 258. The r:id order is the slide order the
// reader follows, whatever the part names.
std::string presentation_part(const std::vector<std::string>& ids) {
    std::string xml = "<p:presentation" + ns_decls + "><p:sldIdLst>";
    for (std::size_t i = 0; i < ids.size(); ++i)
        xml += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + ids[i] + "\"/>";
    return xml + "</p:sldIdLst></p:presentation>";
}

// One paragraph with a single run. The tests expect it back as its text plus a line feed.
std::string paragraph(const std::string& text) { return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>"; }

std::string shape(const std::string& body) {
    return "<p:sp><p:txBody><a:bodyPr/>" + body + "</p:txBody></p:sp>";
}

// Passing "p:notes" as root gives a notes part with the same tree.
std::string slide(const std::string& shapes, const std::string& root = "p:sld") {
    return "<" + root + ns_decls + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></" + root + ">";
}

// A package whose slides are listed in order; each slide gets the given
// relationships part when one is set.
struct Deck {
    // Members written as given, starting with the package relationships part.
    std::vector<ZipEntry> entries;
    // Relationship ids in slide-list order. Tests set this and main_rels directly to build lists
    // that add_slide cannot.
    std::vector<std::string> slide_ids;
    // Rows for ppt/_rels/presentation.xml.rels; their targets are relative to ppt/.
    std::vector<std::vector<std::string>> main_rels;

    // The package relationship points to ppt/presentation.xml. Tests that want no main part
    // replace entries[0] or all of entries.
    Deck() { entries.push_back({"_rels/.rels", relationships({{"rId1", "officeDocument", "ppt/presentation.xml"}})}); }

    // Slide n gets the id rIdS<n>, a slide relationship to slides/slide<n>.xml and the part
    // itself. Its own relationships part is added only when rels is not empty.
    void add_slide(int n, const std::string& xml, const std::string& rels = "") {
        std::string id = "rIdS" + std::to_string(n);
        slide_ids.push_back(id);
        main_rels.push_back({id, "slide", "slides/slide" + std::to_string(n) + ".xml"});
        entries.push_back({"ppt/slides/slide" + std::to_string(n) + ".xml", xml});
        if (!rels.empty()) entries.push_back({"ppt/slides/_rels/slide" + std::to_string(n) + ".xml.rels", rels});
    }
    // Adds a member that is not on the slide list.
    void add(std::string name, std::string data) { entries.push_back({std::move(name), std::move(data)}); }

    // The presentation part and its relationships are built here from slide_ids and main_rels, so
    // edits made before this call take effect. entries is copied, so the deck can be built again.
    std::string bytes() const {
        auto all = entries;
        all.push_back({"ppt/presentation.xml", presentation_part(slide_ids)});
        all.push_back({"ppt/_rels/presentation.xml.rels", relationships(main_rels)});
        return make_zip(all);
    }
};

// Writes bytes to deck.pptx in a temporary directory and runs the reader on a read-only descriptor
// for that file.
class PresentationFile : public ::testing::Test {
protected:
    testing::TempDir dir;
    Result<PresentationText> extract(const std::string& bytes, Deadline deadline = later()) {
        auto path = dir.write("deck.pptx", bytes);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd);
        return extract_text(fd.get(), deadline);
    }
    // The message reads got->text only when the check fails, that is, when an unexpected success
    // put text there.
    void expect_slug(const std::string& bytes, const std::string& slug) {
        auto got = extract(bytes);
        ASSERT_FALSE(got) << "text: " << got->text;
        EXPECT_EQ(got.error(), slug);
    }
};

TEST_F(PresentationFile, TitleAndTwoLineTextBox) {
    Deck deck;
    deck.add_slide(1, slide(shape(paragraph("Quarterly plan")) + shape(paragraph("first line") + paragraph("second"))));
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    // Each paragraph ends in a line feed and the slide adds one more: "Quarterly plan\n" + "first
    // line\n" + "second\n" + "\n".
    EXPECT_EQ(got->text, "Quarterly plan\nfirst line\nsecond\n\n");
    EXPECT_EQ(got->unread, 0u);
}

TEST_F(PresentationFile, SlidesFollowTheSlideListNotTheirNames) {
    Deck deck;
    deck.entries.push_back({"ppt/slides/slide1.xml", slide(shape(paragraph("one")))});
    deck.entries.push_back({"ppt/slides/slide3.xml", slide(shape(paragraph("three")))});
    // A target starting with "/" is resolved from the package root, so rB still names
    // ppt/slides/slide3.xml.
    deck.main_rels = {{"rA", "slide", "slides/slide1.xml"}, {"rB", "slide", "/ppt/slides/slide3.xml"}};
    // The list puts rB first, so slide3's text comes before slide1's.
    deck.slide_ids = {"rB", "rA"};
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text, "three\n\none\n\n");
}

TEST_F(PresentationFile, UnusableSlideReferencesAreCountedAndOthersRead) {
    Deck deck;
    deck.add_slide(1, slide(shape(paragraph("kept"))));
    deck.slide_ids.push_back("rNone");  // no relationship with this id
    deck.main_rels.push_back({"rMaster", "slideMaster", "slideMasters/slideMaster1.xml"});
    deck.slide_ids.push_back("rMaster");  // a relationship of another type
    deck.main_rels.push_back({"rGone", "slide", "slides/slide9.xml"});
    deck.slide_ids.push_back("rGone");  // the slide list names a missing part
    deck.main_rels.push_back({"rNotes", "slide", "notesSlides/notesSlide1.xml"});
    // The part exists and is reached through a slide-type relationship, but its root is p:notes.
    deck.add("ppt/notesSlides/notesSlide1.xml", slide(shape(paragraph("not a slide")), "p:notes"));
    deck.slide_ids.push_back("rNotes");  // a part that is not a slide
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text, "kept\n\n");
    // Each of the four unusable entries adds one to unread, and none of them stops the read.
    EXPECT_EQ(got->unread, 4u);
}

TEST_F(PresentationFile, NotesLeaveOutTheSlideNumberAndKeepOtherFields) {
    Deck deck;
    // The first paragraph holds only a slide-number field; the second holds a date field followed
    // by a run.
    std::string notes = slide(shape("<a:p><a:fld id=\"{1}\" type=\"slidenum\"><a:t>4</a:t></a:fld></a:p>") +
                                  shape("<a:p><a:fld id=\"{2}\" type=\"datetime1\"><a:t>May 2</a:t></a:fld>"
                                        "<a:r><a:t> speaker</a:t></a:r></a:p>"),
                              "p:notes");
    deck.add_slide(1, slide(shape(paragraph("Body"))),
                   relationships({{"r1", "notesSlide", "../notesSlides/notesSlide1.xml"},
                                  {"r2", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                  {"r3", "hyperlink", "https://example.com/", "External"}}));
    deck.add("ppt/notesSlides/notesSlide1.xml", notes);
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    // The slide gives "Body\n\n". In the notes, the slide-number paragraph keeps only its line
    // feed, the date paragraph gives "May 2 speaker\n", and one more line feed ends the notes.
    EXPECT_EQ(got->text, "Body\n\n\nMay 2 speaker\n\n");
    // The layout and external hyperlink relationships are neither read nor counted.
    EXPECT_EQ(got->unread, 0u);
}

TEST_F(PresentationFile, MissingNotesAreCountedAndTheSlideKept) {
    Deck deck;
    deck.add_slide(1, slide(shape(paragraph("Body"))),
                   relationships({{"r1", "notesSlide", "../notesSlides/notesSlide1.xml"}}));
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    // The text has one line feed more than a slide with no notes relationship ("kept\n\n" above),
    // and the missing part adds one to unread.
    EXPECT_EQ(got->text, "Body\n\n\n");
    EXPECT_EQ(got->unread, 1u);
}

TEST_F(PresentationFile, ChartCachesDiagramsAndEmbeddedObjects) {
    const std::string c = "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"";
    std::string chart =
        "<c:chartSpace " + c + " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart>"
        "<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title>"
        "<c:plotArea><c:barChart><c:ser>"
        "<c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:pt idx=\"0\"><c:v>Revenue</c:v></c:pt>"
        "</c:strCache></c:strRef></c:tx>"
        "<c:cat><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>North</c:v></c:pt><c:pt idx=\"1\"><c:v>South</c:v>"
        "</c:pt></c:strCache></c:strRef></c:cat>"
        "<c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>42</c:v></c:pt></c:numCache></c:numRef></c:val>"
        "</c:ser><c:ser><c:tx><c:v>Direct</c:v></c:tx></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
    std::string diagram =
        "<dgm:dataModel xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><dgm:ptLst><dgm:pt><dgm:t>" +
        paragraph("Step one") + "</dgm:t></dgm:pt></dgm:ptLst></dgm:dataModel>";
    Deck deck;
    // r6 climbs three levels from ppt/slides, past the package root. Here it is counted as unread,
    // whereas a slide-list target that climbs out refuses the whole file.
    deck.add_slide(1, slide(""),
                   relationships({{"r1", "chart", "../charts/chart1.xml"},
                                  {"r2", "oleObject", "../embeddings/sheet.bin"},
                                  {"r3", "package", "../embeddings/book.xlsx"},
                                  {"r4", "http://schemas.microsoft.com/office/2014/relationships/chartEx",
                                   "../charts/chartEx1.xml"},
                                  {"r5", "diagramData", "../diagrams/data1.xml"},
                                  {"r6", "chart", "../../../outside.xml"}}));
    deck.add("ppt/charts/chart1.xml", chart);
    deck.add("ppt/diagrams/data1.xml", diagram);
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    // Only the chart title, the string caches and the literal series name appear; the formula
    // Sheet1!$B$1 and the cached number 42 do not. The diagram data model gives "Step one".
    EXPECT_EQ(got->text, "\nSales\nRevenue\nNorth\nSouth\nDirect\n\nStep one\n\n\n");
    EXPECT_EQ(got->unread, 4u);  // oleObject, package, chartEx, the target that climbs out
}

TEST_F(PresentationFile, TablesAlternateContentAndLineBreaks) {
    const std::string mc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
    // A table cell holds a text body of paragraphs inside a:tc.
    auto cell = [](const std::string& t) { return "<a:tc><a:txBody>" + paragraph(t) + "</a:txBody></a:tc>"; };
    std::string table = "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr>" + cell("a") + cell("b") +
                        "</a:tr><a:tr>" + cell("c") + cell("d") +
                        "</a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
    // Fallback comes before Choice here. The expected text shows the fallback read and the choice
    // skipped.
    std::string alternate = "<mc:AlternateContent " + mc + "><mc:Fallback>" + shape(paragraph("fallback first")) +
                            "</mc:Fallback><mc:Choice Requires=\"x\">" + shape(paragraph("choice")) +
                            "</mc:Choice></mc:AlternateContent>";
    // The a:br between runs becomes a line feed, giving "up\ndown\n".
    std::string breaks = shape("<a:p><a:r><a:t>up</a:t></a:r><a:br/><a:r><a:t>down</a:t></a:r></a:p>");
    Deck deck;
    deck.add_slide(1, slide(table + alternate + breaks));
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    // In a table, each cell's text is followed by " \t" and each row by a line feed: "a \tb \t\n".
    EXPECT_EQ(got->text, "a \tb \t\nc \td \t\nfallback first\nup\ndown\n\n");
}

TEST_F(PresentationFile, StrictNamesAndUtf16Parts) {
    // Uses the strict namespaces for the p and a prefixes.
    std::string strict =
        "<p:sld xmlns:p=\"http://purl.oclc.org/ooxml/presentationml/main\" "
        "xmlns:a=\"http://purl.oclc.org/ooxml/drawingml/main\"><p:cSld><p:spTree>" +
        shape(paragraph("Strict caf\xC3\xA9")) + "</p:spTree></p:cSld></p:sld>";
    std::string utf16 = "\xFE\xFF";  // big-endian with a mark
    // A zero byte goes before each byte, which gives big-endian UTF-16 for this ASCII-only slide.
    for (char ch : slide(shape(paragraph("Wide")))) {
        utf16 += '\0';
        utf16 += ch;
    }
    const std::string strict_types = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
    Deck deck;
    // The package relationship uses the strict officeDocument type as well.
    deck.entries[0] = {"_rels/.rels", relationships({{"r", strict_types + "officeDocument", "ppt/presentation.xml"}})};
    deck.add_slide(1, strict);
    // Replaces the transitional type that add_slide wrote for slide 1 with the strict one.
    deck.main_rels.back()[1] = strict_types + "slide";
    deck.add_slide(2, utf16);
    // Converted to UTF-8 before parsing, so its declaration no longer holds.
    std::string declaring = "\xFF\xFE";
    // Little-endian this time, with a zero after each byte, covering the declaration too.
    for (char ch : "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + slide(shape(paragraph("Declared")))) {
        declaring += ch;
        declaring += '\0';
    }
    deck.add_slide(3, declaring);
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text, "Strict caf\xC3\xA9\n\nWide\n\nDeclared\n\n");
}

TEST_F(PresentationFile, NoLettersOrDigitsGivesEmptyTextAndAnUnreadPart) {
    Deck deck;
    // Text with no letter or digit counts as unread, and the whole result is empty, without even
    // the slide's line feeds.
    deck.add_slide(1, slide(shape(paragraph("- * -"))));
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text, "");
    EXPECT_EQ(got->unread, 1u);
}

TEST_F(PresentationFile, ControlCharactersAreBlanked) {
    Deck deck;
    // Each of the two C1 controls becomes one space, giving "a b c".
    deck.add_slide(1, slide(shape(paragraph("a\xC2\x80" "b\xC2\x9F" "c"))));  // U+0080, U+009F
    auto got = extract(deck.bytes());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text, "a b c\n\n");
}

// ---- refusals ---------------------------------------------------------------

// An end record alone, declaring `entries`.
std::string end_record(std::uint16_t entries, std::uint32_t size = 0, std::uint32_t offset = 0) {
    std::string r("PK\x05\x06\0\0\0\0", 8);
    auto put16 = [&](std::uint16_t v) { r += char(v & 0xFF), r += char(v >> 8); };
    auto put32 = [&](std::uint32_t v) { put16(std::uint16_t(v & 0xFFFF)), put16(std::uint16_t(v >> 16)); };
    put16(entries);
    put16(entries);
    put32(size);
    put32(offset);
    put16(0);
    return r;
}

std::string zip64_end(std::uint64_t entries, std::uint64_t size) {
    // ZIP64 end record at offset 8, its locator, then a saturated end record.
    std::string bytes = "PK\x03\x04junk";
    auto put = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes += char((v >> (8 * i)) & 0xFF);
    };
    bytes += "PK\x06\x06";
    // The size of the record after its first 12 bytes: 2+2+4+4+8+8+8+8 = 44.
    put(44, 8);
    put(45, 2);
    put(45, 2);
    put(0, 4);
    put(0, 4);
    put(entries, 8);
    put(entries, 8);
    put(size, 8);
    put(0, 8);
    bytes += "PK\x06\x07";
    put(0, 4);
    // The locator points back to offset 8, where the ZIP64 record starts after the 8 bytes
    // "PK\x03\x04junk".
    put(8, 8);
    put(1, 4);
    // All-ones fields in the plain record send the reader on to the ZIP64 record.
    bytes += end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    return bytes;
}

TEST_F(PresentationFile, RefusesBrokenOrHostilePackages) {
    Deck with_traversal;
    // A member name that climbs out of the package.
    with_traversal.add("../evil.xml", "x");
    Deck with_backslash;
    with_backslash.add("ppt\\slides\\slide1.xml", "x");
    Deck with_case_twins;
    with_case_twins.add_slide(1, slide(""));
    // Same path as slide 1 except for letter case.
    with_case_twins.add("PPT/slides/Slide1.xml", slide(""));
    Deck with_link;
    with_link.entries.push_back({"ppt/slides/slide1.xml", "target", true});
    with_link.slide_ids = {"rS"};
    // The slide list and its relationship are built by hand, since add_slide would also add a
    // normal member with the same name.
    with_link.main_rels = {{"rS", "slide", "slides/slide1.xml"}};
    Deck with_encrypted;
    with_encrypted.entries.push_back({"ppt/slides/slide1.xml", slide(shape(paragraph("x"))), false, true});
    with_encrypted.slide_ids = {"rS"};
    with_encrypted.main_rels = {{"rS", "slide", "slides/slide1.xml"}};
    Deck with_climbing_slide;
    with_climbing_slide.slide_ids = {"rS"};
    // From ppt/presentation.xml, this target climbs past the package root.
    with_climbing_slide.main_rels = {{"rS", "slide", "../../slide1.xml"}};
    Deck with_bad_percent;
    with_bad_percent.slide_ids = {"rS"};
    with_bad_percent.main_rels = {{"rS", "slide", "slides/slide%zz.xml"}};
    Deck without_main_part;
    // entries is replaced, so the package relationship names a part that is absent.
    without_main_part.entries = {{"_rels/.rels", relationships({{"rId1", "officeDocument", "ppt/missing.xml"}})}};
    Deck with_external_main;
    with_external_main.entries = {
        {"_rels/.rels", relationships({{"rId1", "officeDocument", "ppt/presentation.xml", "External"}})}};
    Deck with_foreign_main;
    // The main part exists, but its root element is a slide.
    with_foreign_main.entries[0] = {"_rels/.rels", relationships({{"r", "officeDocument", "ppt/main.xml"}})};
    with_foreign_main.add("ppt/main.xml", "<p:sld" + ns_decls + "/>");
    Deck with_bad_rels;
    with_bad_rels.add_slide(1, slide(""), "<Relationships xmlns=\"urn:not-opc\"/>");
    Deck with_rel_missing_target;
    with_rel_missing_target.add_slide(
        1, slide(""),
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"r1\" Type=\"x\"/></Relationships>");
    Deck with_doctype;
    with_doctype.add_slide(1, "<!DOCTYPE p:sld>" + slide(""));
    Deck with_entity;
    // &bogus; is not one of XML's predefined entities.
    with_entity.add_slide(1, slide(shape(paragraph("&bogus;"))));
    std::string deep;
    // 127 nested a:x elements: under p:sld that makes 128 levels, under p:sld and p:y it makes
    // 129.
    for (int i = 0; i < 127; ++i) deep += "<a:x>";
    for (int i = 0; i < 127; ++i) deep += "</a:x>";
    Deck deep_enough;  // 128 levels with the top element: read
    deep_enough.add_slide(1, "<p:sld" + ns_decls + ">" + deep + "</p:sld>");
    Deck too_deep;
    too_deep.add_slide(1, "<p:sld" + ns_decls + "><p:y>" + deep + "</p:y></p:sld>");
    std::string declarations;
    // 62 declarations, n0 to n61, on top of the 3 from ns_decls.
    for (int i = 0; i < 62; ++i) declarations += " xmlns:n" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    Deck many_namespaces;  // 3 + 62 = 65 declarations on one element
    many_namespaces.add_slide(1, "<p:sld" + ns_decls + declarations + "/>");
    Deck enough_namespaces;
    // Starting at n1 drops n0, leaving 61 + 3 = 64 declarations, which is accepted.
    enough_namespaces.add_slide(1, "<p:sld" + ns_decls + declarations.substr(declarations.find(" xmlns:n1=")) + "/>");
    Deck unclosed;
    // Neither the root nor cSld is ever closed.
    unclosed.add_slide(1, "<p:sld" + ns_decls + "><p:cSld>");
    Deck too_big;
    // 16 MiB of padding plus the markup around it takes the slide over 16 MiB.
    too_big.add_slide(1, slide("<p:pad>" + std::string(16 * 1024 * 1024, ' ') + "</p:pad>"));
    Deck inflating;
    // A normal slide, damaged afterwards by testing::break_first_chunk in the case list.
    inflating.add_slide(1, slide(shape(paragraph("x"))));

    // A fixed eight-byte signature followed by 512 zero bytes; the case expects
    // encrypted_or_legacy_office.
    const std::string cfb = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0');
    // Limits set by these cases: 20001 declared entries, or a directory one byte over 4 MiB, are
    // refused, while 20000 real entries open (see TwentyThousandEntriesAreOpened). An end record
    // that claims 0xFFFF entries with no ZIP64 locator is corrupt.
    struct Case {
        const char* name;
        std::string bytes;
        const char* slug;
    } cases[] = {
        {"legacy_or_encrypted_office", cfb, "encrypted_or_legacy_office"},
        {"empty_file", "", "corrupt_archive"},
        {"short_file", "PK\x03\x04", "corrupt_archive"},
        {"no_end_record", std::string(100, 'x'), "corrupt_archive"},
        {"declares_20001_entries", std::string("PK\x03\x04....", 8) + end_record(20001),
         "archive_entry_limit"},
        {"declares_huge_directory", std::string("PK\x03\x04....", 8) + end_record(1, 4 * 1024 * 1024 + 1),
         "archive_entry_limit"},
        {"zip64_declares_20001_entries", zip64_end(20001, 100), "archive_entry_limit"},
        {"zip64_without_locator", std::string("PK\x03\x04....", 8) + end_record(0xFFFF), "corrupt_archive"},
        {"path_climbs_out", with_traversal.bytes(), "archive_path_invalid"},
        {"backslash_in_name", with_backslash.bytes(), "archive_path_invalid"},
        {"names_differ_only_in_case", with_case_twins.bytes(), "archive_path_invalid"},
        {"slide_is_a_link", with_link.bytes(), "archive_path_invalid"},
        {"encrypted_slide", with_encrypted.bytes(), "encrypted_archive"},
        {"slide_target_climbs_out", with_climbing_slide.bytes(), "presentation_target_invalid"},
        {"slide_target_bad_percent", with_bad_percent.bytes(), "presentation_target_invalid"},
        {"no_package_relationships", make_zip({{"ppt/presentation.xml", presentation_part({})}}),
         "missing_presentation"},
        {"main_part_missing", without_main_part.bytes(), "missing_presentation"},
        {"main_part_external", with_external_main.bytes(), "missing_presentation"},
        {"main_part_not_a_presentation", with_foreign_main.bytes(), "unsupported_presentation_structure"},
        {"relationships_in_wrong_namespace", with_bad_rels.bytes(), "unsupported_presentation_structure"},
        {"relationship_without_target", with_rel_missing_target.bytes(), "unsupported_presentation_structure"},
        {"doctype", with_doctype.bytes(), "xml_dtd_forbidden"},
        {"unknown_entity", with_entity.bytes(), "xml_entity_unsupported"},
        {"nesting_129", too_deep.bytes(), "xml_depth_limit"},
        {"namespace_declarations_65", many_namespaces.bytes(), "xml_namespace_limit"},
        {"unclosed_slide", unclosed.bytes(), "malformed_xml"},
        {"part_over_16_mib", too_big.bytes(), "archive_expansion_limit"},
        // Opened, but not one chunk inflates: a read failure.
        {"slide_fails_to_inflate_at_once", testing::break_first_chunk(inflating.bytes(), "ppt/slides/slide1.xml"),
         "unreadable_or_corrupt"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside expect_slug.
        SCOPED_TRACE(c.name);
        expect_slug(c.bytes, c.slug);
    }
    // These two sit just inside the depth and namespace limits. They parse, and count as unread
    // only because they hold no letters.
    for (const Deck* fine : {&deep_enough, &enough_namespaces}) {
        auto got = extract(fine->bytes());
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->unread, 1u);  // no letters at all
    }
}

TEST_F(PresentationFile, PassedDeadlineIsATimeout) {
    Deck deck;
    deck.add_slide(1, slide(shape(paragraph("late"))));
    // A deadline 1 s in the past fails before any text comes back.
    auto got = extract(deck.bytes(), std::chrono::steady_clock::now() - 1s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "presentation_timeout");
}

TEST_F(PresentationFile, RelationshipAndSlideLimits) {
    std::vector<std::vector<std::string>> rels;
    // 10001 relationships in one slide's part are refused; after pop_back, 10000 are read.
    for (int i = 0; i < 10001; ++i) rels.push_back({"r" + std::to_string(i), "slideLayout", "x.xml"});
    Deck many_rels;
    many_rels.add_slide(1, slide(shape(paragraph("x"))), relationships(rels));
    expect_slug(many_rels.bytes(), "presentation_relationship_limit");

    rels.pop_back();
    Deck enough_rels;
    enough_rels.add_slide(1, slide(shape(paragraph("x"))), relationships(rels));
    EXPECT_TRUE(extract(enough_rels.bytes()));

    // 5001 copies of one id are refused. 5000 are accepted, and the duplicates are kept, giving
    // 5000 entries.
    std::vector<std::string> ids(5001, "rX");
    auto list = read_slide_list(presentation_part(ids), later());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "presentation_slide_limit");
    ids.pop_back();
    list = read_slide_list(presentation_part(ids), later());
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), 5000u);
}

TEST_F(PresentationFile, TwentyThousandEntriesAreOpened) {
    std::vector<ZipEntry> entries;
    // 20000 empty members named f/0 to f/19999: one fewer than the declared count refused above.
    for (int i = 0; i < 20000; ++i) entries.push_back({"f/" + std::to_string(i), ""});
    auto path = dir.write("many.pptx", make_zip(entries));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto package = open_package(fd.get(), later());
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->entry_names.size(), 20000u);
}

// ---- pure functions ------------------------------------------------------------

TEST(ResolveTarget, FollowsThePackageRules) {
    // When expected is nullptr, the case must fail with presentation_target_invalid.
    struct Case {
        const char* source;
        const char* target;
        const char* expected;  // nullptr: presentation_target_invalid
    } cases[] = {
        {"ppt/slides/slide1.xml", "../slides/slide2.xml", "ppt/slides/slide2.xml"},
        {"ppt/slides/slide1.xml", "%2e%2e/x.xml", "ppt/x.xml"},
        {"ppt/slides/slide1.xml", "/ppt/x.xml", "ppt/x.xml"},
        {"ppt/slides/slide1.xml", "../../../x.xml", nullptr},
        {"ppt/slides/slide1.xml", "slide2.xml?x=1", "ppt/slides/slide2.xml"},
        {"ppt/slides/slide1.xml", "./a//b.xml#frag", "ppt/slides/a/b.xml"},
        {"ppt/presentation.xml", "slides/slide%201.xml", "ppt/slides/slide 1.xml"},
        {"", "ppt/presentation.xml", "ppt/presentation.xml"},
        {"", "/", nullptr},
        {"ppt/a.xml", "x%2", nullptr},
        {"ppt/a.xml", "x%zz", nullptr},
        {"ppt/a.xml", "x%ff.xml", nullptr},  // not UTF-8
        {"ppt/a.xml", "x%5cy.xml", nullptr},  // a backslash
        {"ppt/a.xml", "a\\b.xml", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        // The cases show that percent escapes are decoded before dot segments are applied (%2e%2e
        // acts as ..), query and fragment are dropped, empty segments collapse, and %20 stays a
        // space. A truncated or non-hex escape, bytes that are not UTF-8, and a backslash, literal
        // or escaped, are all refused.
        auto got = resolve_target(c.source, c.target);
        if (c.expected) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.expected);
        } else {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error(), "presentation_target_invalid");
        }
    }
}

TEST(DirectorySummary, ReadsPlainAndZip64Records) {
    // Fails if called: a plain end record must be found in the tail buffer alone.
    auto no_reads = [](std::uint64_t, std::size_t) -> Result<std::string> { return fail("unexpected"); };
    // The text before the record shows the record does not have to start the buffer.
    std::string plain = "comment before" + end_record(7, 300);
    auto got = read_directory_summary(plain, no_reads);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->entries, 7u);
    EXPECT_EQ(got->directory_size, 300u);

    std::string file = zip64_end(123456, 9999999);
    // The ZIP64 case needs a further read at the locator's offset, served here from the same
    // string.
    auto read_at = [&](std::uint64_t offset, std::size_t length) -> Result<std::string> {
        return file.substr(offset, length);
    };
    got = read_directory_summary(file, read_at);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->entries, 123456u);
    EXPECT_EQ(got->directory_size, 9999999u);

    std::string bad_record = file;
    bad_record[8 + 3] = 'X';  // the ZIP64 end record's signature
    got = read_directory_summary(bad_record, [&](std::uint64_t offset, std::size_t length) -> Result<std::string> {
        return bad_record.substr(offset, length);
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "corrupt_archive");
}

// Parts as read from the package: a mark is dropped, text broken anywhere
// (after a long plain stretch too) is refused, and the text is blanked of
// control characters only where it holds some.
TEST_F(PresentationFile, PartsAreDecodedAndBlanked) {
    Deck marked;
    marked.add_slide(1, "\xEF\xBB\xBF" + slide(shape(paragraph("caf\xC3\xA9"))));
    auto got = extract(marked.bytes());
    // The UTF-8 mark before the slide is dropped, and the rest parses.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text, "caf\xC3\xA9\n\n");

    Deck broken;
    // 70,000 valid bytes come before the broken sequence, so the check must reach past a long
    // valid stretch.
    broken.add_slide(1, slide(shape(paragraph(std::string(70'000, 'a') + "\xC3("))));
    expect_slug(broken.bytes(), "invalid_encoding");

    Deck controls;
    // \x7F becomes a space, while the tab and the carriage return from &#13; are kept.
    controls.add_slide(1, slide(shape(paragraph("a\x7F" "b\tc&#13;d"))));
    got = extract(controls.bytes());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text, "a b\tc\rd\n\n");
}

// The archive's view of the file: every read gives the file's bytes at the
// position, across the read-ahead window's edges and past the end, and the
// opening budget caps what is read while it is set.
TEST(PackageFile, ReadsAsTheFileHolds) {
    testing::TempDir dir;
    std::string bytes(3 * PackageFile::window_bytes + 123, '\0');
    // Byte i is the low 8 bits of (i*131)>>3, so neighbouring bytes differ and a read from the
    // wrong place shows; for example, i = 8 gives 131.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
    auto path = dir.write("file.bin", bytes);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    PackageFile file(fd.get(), bytes.size());
    EXPECT_EQ(file.size(), bytes.size());

    struct Step {
        std::int64_t offset;
        int whence;
        std::size_t length;
    };
    const std::size_t w = PackageFile::window_bytes;
    const std::vector<Step> steps = {
        {0, SEEK_SET, 30},                                       // a local header
        {0, SEEK_CUR, 100},                                      // and what follows, from the window
        {static_cast<std::int64_t>(w) - 10, SEEK_SET, 50},       // across the window's edge
        {-22, SEEK_END, 22},                                     // the end record
        {-22, SEEK_END, 100},                                    // asking past the end
        {5, SEEK_SET, 2 * w + 7},                                // larger than a window
        {static_cast<std::int64_t>(w) + 1, SEEK_SET, w - 1},     // a window's worth, unaligned
        {10, SEEK_END, 5},                                       // beyond the end
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.offset) + "/" + std::to_string(step.whence) + "/" +
                     std::to_string(step.length));
        // seek returns the new position, and tell must agree with it before the read.
        auto at = file.seek(step.offset, step.whence);
        ASSERT_TRUE(at);
        ASSERT_EQ(file.tell(), *at);
        std::string got(step.length, '?');
        auto n = file.read(got.data(), got.size());
        ASSERT_TRUE(n);
        // A position at or past the end yields no bytes; otherwise up to length bytes, fewer near
        // the end.
        std::string want = *at < bytes.size() ? bytes.substr(*at, step.length) : "";
        EXPECT_TRUE(got.substr(0, *n) == want);
        EXPECT_EQ(*n, want.size());
        // tell moves by the bytes actually read, not by the length asked for.
        EXPECT_EQ(file.tell(), *at + want.size());
    }
    // Negative positions are refused, whether counted from the start or from the end.
    EXPECT_FALSE(file.seek(-1, SEEK_SET));
    EXPECT_FALSE(file.seek(-static_cast<std::int64_t>(bytes.size()) - 1, SEEK_END));

    PackageFile budgeted(fd.get(), bytes.size());
    // While set, remaining caps what all reads may take together: 30 bytes, then the last 10 of
    // 40, then an opening_budget failure.
    budgeted.remaining = 40;
    char buffer[64];
    EXPECT_EQ(budgeted.read(buffer, 30), std::size_t{30});
    EXPECT_EQ(budgeted.read(buffer, 30), std::size_t{10});
    EXPECT_EQ(budgeted.read(buffer, 30), fail("opening_budget"));
    // With the cap cleared, reading resumes at 40, which shows the failed read did not move the
    // position.
    budgeted.remaining.reset();
    EXPECT_EQ(budgeted.read(buffer, 30), std::size_t{30});
    EXPECT_EQ(std::string(buffer, 30), bytes.substr(40, 30));
}

TEST(DecodePart, MarksAndBrokenText) {
    EXPECT_EQ(decode_part("\xEF\xBB\xBFok"), "ok");
    // A mark with nothing after it gives empty text.
    EXPECT_EQ(decode_part("\xFF\xFE"), "");
    // "h\0i\0" after the little-endian mark decodes to "hi".
    EXPECT_EQ(decode_part(std::string("\xFF\xFEh\0i\0", 6)), "hi");
    // A single byte after the mark is half a code unit.
    EXPECT_EQ(decode_part("\xFF\xFEh"), fail("invalid_encoding"));
    // The unit 0xD800 is a lone surrogate.
    EXPECT_EQ(decode_part(std::string("\xFF\xFE\x00\xD8", 4)), fail("invalid_encoding"));
    // 0xC3 starts a two-byte sequence, but '(' cannot continue it.
    EXPECT_EQ(decode_part("\xC3("), fail("invalid_encoding"));
}

TEST(WalkPartText, ChoosesTheKindOfTopElement) {
    std::string buffer = "before|";
    auto notes = slide(shape(paragraph("n")), "p:notes");
    // A notes root asked for as a slide is not recognised, and buffer is left as it was.
    EXPECT_EQ(walk_part_text(notes, PartKind::slide, buffer, later()), Walk::not_recognised);
    EXPECT_EQ(buffer, "before|");
    // Recognised notes append "n\n" after the existing text, with no extra line feed for the part
    // itself.
    EXPECT_EQ(walk_part_text(notes, PartKind::notes, buffer, later()), Walk::recognised);
    EXPECT_EQ(buffer, "before|n\n");
    EXPECT_EQ(walk_part_text("<p:sld" + ns_decls + "/>", PartKind::slide, buffer, later()), Walk::recognised);
    // Empty input, and a mismatched closing tag under a known root, are malformed.
    EXPECT_EQ(walk_part_text("", PartKind::slide, buffer, later()), fail("malformed_xml"));
    EXPECT_EQ(walk_part_text("<p:sld" + ns_decls + "></p:x>", PartKind::slide, buffer, later()),
              fail("malformed_xml"));
    // Under an unknown root the result is not_recognised, even though the closing tag does not
    // match.
    EXPECT_EQ(walk_part_text("<a:t" + ns_decls + "></a:x>", PartKind::slide, buffer, later()),
              Walk::not_recognised);
}

}  // namespace
}  // namespace kavri::presentation
