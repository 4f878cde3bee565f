// Prints what the Word and presentation readers make of a fixed set of
// inputs, so that a change meant only to make them faster can be shown to
// leave every text and every slug as it was: run it before and after and
// compare the outputs byte for byte.
//
//   office_extract corpus /tmp/office-corpus > before.txt   # docsearch corpus' .docx/.pptx
//   office_extract random 20000 > before-random.txt          # seeded random parts, faults too
//
// Each input gives one record: its name, then "text <bytes>" and the text
// itself, or "slug <slug>".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "docs/extraction.hpp"
#include "docs/presentation.hpp"
#include "docs/word.hpp"
#include "docsearch/docsearch_corpus.hpp"
#include "fixtures.hpp"

namespace {

using namespace kavri;
namespace fs = std::filesystem;

// Writes the name, then either "text N unread M" and the exact bytes, or "slug" and the error.
// Each record ends with "\n----\n". fwrite keeps any NUL bytes in the text.
void print_record(const std::string& name, const Result<std::string>& got, std::size_t unread = 0) {
    std::fputs(name.c_str(), stdout);
    if (got) {
        std::printf("\ntext %zu unread %zu\n", got->size(), unread);
        std::fwrite(got->data(), 1, got->size(), stdout);
    } else {
        std::printf("\nslug %s", got.error().c_str());
    }
    std::fputs("\n----\n", stdout);
}

// A file that cannot be opened yields an empty string.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run_corpus(const fs::path& folder) {
    // The corpus is generated with 2000 documents only when the folder is absent; an existing
    // folder is read as it is.
    if (!fs::exists(folder)) bench::make_corpus(folder, {.documents = 2000});
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        auto ext = entry.path().extension();
        if (ext == ".docx" || ext == ".pptx") files.push_back(entry.path());
    }
    // Sorting makes the output order independent of directory iteration, which the byte-for-byte
    // comparison needs.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        // Relative names keep the output the same wherever the folder lives.
        std::string name = fs::relative(path, folder).string();
        if (path.extension() == ".docx") {
            print_record(name, document::extract_word_text(file_bytes(path)));
        } else {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            auto got = presentation::extract_text(fd, std::chrono::steady_clock::now() + std::chrono::seconds(60));
            ::close(fd);
            // The error is rewrapped as an unexpected string so that print_record can print it.
            if (got)
                print_record(name, got->text, got->unread);
            else
                print_record(name, std::unexpected(got.error()));
        }
    }
    return 0;
}

// ---- random parts ----------------------------------------------------------

const char* const word_ns[] = {"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
                               "http://purl.oclc.org/ooxml/wordprocessingml/main", "urn:other"};
// "t" appears three times in 25 names, so it is drawn 3 in 25 times.
const char* const word_names[] = {"document", "footnotes", "hdr", "comments", "body", "p", "r", "t", "t", "t",
                                  "tc", "tr", "tbl", "del", "moveFrom", "ins", "vanish", "webHidden", "tab",
                                  "br", "cr", "delText", "instrText", "rPr", "x"};
const char* const drawing_names[] = {"t", "t", "p", "r", "br", "tc", "tr", "tbl", "fld", "txBody", "x"};
const char* const chart_names[] = {"chartSpace", "v", "v", "tx", "strCache", "multiLvlStrCache", "strLit",
                                   "numCache", "pt", "ser"};
const char* const mc_names[] = {"AlternateContent", "Choice", "Fallback", "Other"};
const char* const texts[] = {"budget plan", " spaced  text ", "caf\xC3\xA9", "a&amp;b", "&#233;&#xE9;",
                             "&lt;tag&gt;", "&quot;&apos;", "line\r\nbreak\rhere\n", "<![CDATA[raw <x> & ]]>",
                             "\t", "&#x10FFFF;", "\xE2\x82\xAC", "", "x", "<!-- note -->", "<?pi data?>",
                             "\r", "a]]b", "&#13;&#10;", "&#x85;&#x7F;", "\xC2\x9F", "&#x2028;"};
// Drawn only through Gen::text in faulty parts.
const char* const bad_texts[] = {"&nbsp;", "&#0;", "\xFF", "&#xD800;", "<", "&", "\x01"};

// One generator stream feeds every choice, so each part depends on every draw made before it.
// Adding, removing or reordering a draw changes every later record, and two outputs then no longer
// compare.
struct Gen {
    std::mt19937 rng;
    // Set by each part generator before it draws content.
    bool faulty = false;  // this part may hold faults
    explicit Gen(std::uint32_t seed) : rng(seed) {}
    // Uniform over 0 to n−1. Callers guard a zero n, as the truncation steps do with !x.empty().
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
    // pick(100) < percent: chance(30) is true for 30 of the 100 values.
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
    // A chance that only a faulty part takes.
    bool fault(int percent) { return faulty && chance(percent); }
    const char* text() { return fault(8) ? of(bad_texts) : of(texts); }
    template <class T, std::size_t N>
    const char* of(const T (&list)[N]) {
        return list[pick(N)];
    }
};

// Four forms, equally likely: no attribute, w:val, unprefixed val, or q:val. The value list
// includes the empty string.
std::string toggle(Gen& g) {
    const char* values[] = {"false", "off", "0", "true", "1", "on", "False", ""};
    switch (g.pick(4)) {
    case 0: return "";
    case 1: return std::string(" w:val=\"") + g.of(values) + "\"";
    case 2: return std::string(" val=\"") + g.of(values) + "\"";
    default: return std::string(" q:val=\"") + g.of(values) + "\"";
    }
}

// Elements under `prefix` (bound to W unless rebound), with faults now and then.
void word_content(Gen& g, std::string& x, int depth, int budget) {
    // Up to five items per call. The budget falls by one per item and each child gets one less, so
    // it limits a single subtree, not the whole part.
    int n = static_cast<int>(g.pick(6));
    for (int i = 0; i < n && budget > 0; ++i, --budget) {
        if (g.chance(30)) {
            x += g.text();
            continue;
        }
        // 85 % "w:". Otherwise half are unprefixed; the rest are "o:", or in faulty parts 20 %
        // "zz:", a prefix the root never declares.
        std::string prefix = g.chance(85) ? "w:" : (g.chance(50) ? "" : (g.fault(20) ? "zz:" : "o:"));
        std::string name = prefix + (g.fault(3) ? "altChunk" : g.of(word_names));
        std::string attrs;
        if (g.chance(20)) attrs += toggle(g);
        // Rebinding w or the default namespace to one of three URIs, urn:other among them, puts
        // elements under a namespace other than the root's.
        if (g.chance(5)) attrs += " xmlns:w=\"" + std::string(g.of(word_ns)) + "\"";
        if (g.chance(5)) attrs += " xmlns=\"" + std::string(g.of(word_ns)) + "\"";
        if (g.fault(5)) attrs += " bad:attr=\"1\"";
        if (g.chance(3)) attrs += " w:a=\"&amp;\" w:b='x'";
        // Past depth 12, an element is always empty, which caps recursion. Empty elements end with
        // "/>" or " />".
        if (g.chance(35) || depth > 12) {
            x += "<" + name + attrs + (g.chance(10) ? " />" : "/>");
        } else {
            x += "<" + name + attrs + ">";
            word_content(g, x, depth + 1, budget - 1);
            // A faulty part sometimes gets a closing tag that matches no open element.
            if (g.fault(2)) x += "</w:mismatch>";
            x += "</" + name + ">";
        }
    }
}

std::string random_word_part(Gen& g) {
    // Decided before any content, so every fault() below follows it.
    g.faulty = g.chance(30);
    std::string x;
    if (g.chance(70)) x += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    if (g.chance(2)) x += "<!DOCTYPE w:document>";
    std::string root = g.chance(90) ? "w:document" : (g.chance(50) ? "w:comments" : "w:hdr");
    // A faulty part binds w to urn:other 30 % of the time; otherwise w gets one of the two Word
    // URIs.
    const char* root_ns = g.fault(30) ? word_ns[2] : word_ns[g.pick(2)];
    x += "<" + root + " xmlns:w=\"" + std::string(root_ns) + "\" xmlns:o=\"urn:o\"" +
         " xmlns:q=\"urn:q\"" + ">";
    word_content(g, x, 1, 60);
    // Leaves the root unclosed 3 % of the time; the next line sometimes adds a second root
    // element.
    if (g.chance(97)) x += "</" + root + ">";
    if (g.chance(3)) x += "<w:document/>";
    if (g.chance(2)) {  // nesting around the limit
        // Replaces the whole part with 120 to 131 nested w:x around one w:t. The content drawn
        // above has already used its draws.
        std::string deep;
        int levels = 120 + static_cast<int>(g.pick(12));
        for (int i = 0; i < levels; ++i) deep += "<w:x>";
        deep += "<w:t>deep</w:t>";
        for (int i = 0; i < levels; ++i) deep += "</w:x>";
        x = "<w:document xmlns:w=\"" + std::string(word_ns[0]) + "\">" + deep + "</w:document>";
    }
    // Cuts at a position from 0 to size − 1; the empty check avoids pick(0).
    if (g.chance(3) && !x.empty()) x.resize(g.pick(x.size()));  // cut short
    return x;
}

void slide_content(Gen& g, std::string& x, int depth, int budget) {
    int n = static_cast<int>(g.pick(6));
    for (int i = 0; i < n && budget > 0; ++i, --budget) {
        if (g.chance(25)) {
            x += g.text();
            continue;
        }
        std::string name;
        std::string attrs;
        // Two in five names come from the drawing list, one each from chart and markup
        // compatibility, and the rest are p: or dgm: with sp or t.
        switch (g.pick(5)) {
        case 0:
        case 1: name = std::string("a:") + g.of(drawing_names); break;
        case 2: name = std::string("c:") + g.of(chart_names); break;
        case 3: name = std::string("mc:") + g.of(mc_names); break;
        default: name = std::string(g.chance(50) ? "p:" : "dgm:") + (g.chance(50) ? "sp" : "t"); break;
        }
        if (name == "a:fld") attrs = g.chance(60) ? " type=\"slidenum\"" : " type=\"datetime\"";
        // A faulty element sometimes carries 60 to 67 extra namespace declarations.
        if (g.fault(5)) {
            int count = 60 + static_cast<int>(g.pick(8));
            for (int k = 0; k < count; ++k) attrs += " xmlns:n" + std::to_string(k) + "=\"urn:n\"";
        }
        if (g.chance(3)) attrs += " xmlns:a=\"http://purl.oclc.org/ooxml/drawingml/main\"";
        if (g.fault(3)) attrs += " u:x=\"1\"";
        if (g.chance(30) || depth > 12) {
            x += "<" + name + attrs + "/>";
        } else {
            x += "<" + name + attrs + ">";
            slide_content(g, x, depth + 1, budget - 1);
            x += "</" + name + ">";
        }
    }
}

std::string random_slide_part(Gen& g, presentation::PartKind& kind) {
    static const char* ns =
        " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
        " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
        " xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\""
        " xmlns:dgm=\"http://purl.oclc.org/ooxml/drawingml/diagram\""
        " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
    const char* roots[] = {"p:sld", "p:notes", "c:chartSpace", "dgm:dataModel", "p:presentation", "a:sld"};
    std::string root = g.of(roots);
    const presentation::PartKind kinds[] = {presentation::PartKind::slide, presentation::PartKind::notes,
                                            presentation::PartKind::chart, presentation::PartKind::diagram_data};
    // In 70 % of parts the kind follows the root: notes 1, chart 2, diagram data 3, and p:sld,
    // p:presentation or a:sld 0. Otherwise any of the four kinds is picked, so the kind may not
    // match the root.
    kind = kinds[g.chance(70) ? (root == "p:notes" ? 1 : root == "c:chartSpace" ? 2 : root == "dgm:dataModel" ? 3 : 0)
                              : g.pick(4)];
    g.faulty = g.chance(30);
    std::string x;
    if (g.chance(50)) x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // A DOCTYPE that declares an internal entity.
    if (g.chance(2)) x += "<!DOCTYPE x [<!ENTITY e \"v\">]>";
    x += "<" + root + ns + ">";
    slide_content(g, x, 1, 60);
    if (g.chance(97)) x += "</" + root + ">";
    if (g.chance(2)) x += "<p:sld/>";
    if (g.chance(3) && !x.empty()) x.resize(g.pick(x.size()));
    return x;
}

// Prepends the little-endian byte order mark and adds a zero byte after each input byte. This is
// exact only for ASCII, which the caller checks.
std::string utf16le(const std::string& ascii_ish) {
    std::string out = "\xFF\xFE";
    for (unsigned char c : ascii_ish) {
        out += static_cast<char>(c);
        out += '\0';
    }
    return out;
}

const char* const rel_base[] = {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
                                 "http://purl.oclc.org/ooxml/officeDocument/relationships/"};

// A relationships part; `targets` are (type, target) pairs.
std::string random_rels(Gen& g, const std::vector<std::pair<std::string, std::string>>& targets) {
    // Does not set faulty, so these fault() calls follow whatever the last part generator left.
    const char* ns = g.fault(5) ? "urn:other" : "http://schemas.openxmlformats.org/package/2006/relationships";
    std::string x = std::string("<Relationships xmlns=\"") + ns + "\">";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::string attrs = " Id=\"r" + std::to_string(i) + "\"";
        // The Type is sometimes missing. Otherwise 90 % use the first base and the rest the
        // second.
        if (!g.fault(3)) attrs += std::string(" Type=\"") + rel_base[g.chance(90) ? 0 : 1] + targets[i].first + "\"";
        attrs += " Target=\"" + targets[i].second + "\"";
        if (g.chance(3)) attrs += " TargetMode=\"External\"";
        x += g.chance(80) ? "<Relationship" + attrs + "/>" : "<Relationship" + attrs + "></Relationship>";
        // An extra Other element repeats the same Id, Type and Target.
        if (g.chance(3)) x += "<Other" + attrs + "/>";
    }
    if (g.fault(5)) x += g.of(bad_texts);
    return x + "</Relationships>";
}

// The presentation part's slide list, with the r prefix now and then bound
// elsewhere or an id under another prefix.
std::string random_slide_list(Gen& g, std::size_t slides) {
    // Faulty lists may bind r to a non-relationship URI. s is always bound to the second base, for
    // the s:id case below.
    std::string r_ns = g.fault(20) ? "urn:not-r" : rel_base[g.pick(2)];
    std::string x = "<p:presentation xmlns:p=\"" +
                    std::string(g.fault(5) ? "urn:p" : "http://schemas.openxmlformats.org/presentationml/2006/main") +
                    "\" xmlns:r=\"" + r_ns + "\" xmlns:s=\"" + rel_base[1] + "\"><p:sldIdLst>";
    for (std::size_t i = 0; i < slides; ++i) {
        // 90 % of ids match the slide index; the rest pick from r0 up to r(slides+1), which can
        // name no relationship.
        std::string id = "r" + std::to_string(g.chance(90) ? i : g.pick(slides + 2));
        // Cases 0 to 2 each come up one time in eight: an id under s:, no r:id, or an extra r:id2
        // with an explicit close. The default form takes the other five in eight.
        switch (g.pick(8)) {
        case 0: x += "<p:sldId id=\"" + std::to_string(256 + i) + "\" s:id=\"" + id + "\"/>"; break;
        case 1: x += "<p:sldId id=\"" + id + "\"/>"; break;
        case 2: x += "<p:sldId r:id=\"" + id + "\" r:id2=\"x\"></p:sldId>"; break;
        default: x += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + id + "\"/>"; break;
        }
    }
    return x + "</p:sldIdLst></p:presentation>";
}

// A fixed chart whose second category value is one drawn text piece.
std::string chart_part(Gen& g) {
    std::string x = "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart>"
                    "<c:title><c:tx><c:rich><a:p xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
                    "<a:r><a:t>Chart title</a:t></a:r></a:p></c:rich></c:tx></c:title><c:ser><c:tx><c:v>Series</c:v>"
                    "</c:tx><c:cat><c:strRef><c:strCache><c:pt><c:v>north</c:v></c:pt><c:pt><c:v>";
    x += g.text();
    return x + "</c:v></c:pt></c:strCache></c:strRef></c:cat><c:val><c:numCache><c:pt><c:v>42</c:v></c:pt>"
               "</c:numCache></c:val></c:ser></c:chart></c:chartSpace>";
}

// A whole package: slides with notes, charts, diagram data, embedded
// objects and missing parts, read from a file as the search reads it.
std::string random_deck(Gen& g) {
    // One to six slides. A slide is listed as slideLayout 5 % of the time and left out of the zip
    // 5 % of the time.
    std::size_t slides = 1 + g.pick(6);
    std::vector<testing::ZipEntry> entries;
    entries.emplace_back("_rels/.rels", random_rels(g, {{"officeDocument", "ppt/presentation.xml"}}));
    entries.emplace_back("ppt/presentation.xml", random_slide_list(g, slides));
    std::vector<std::pair<std::string, std::string>> main_rels;
    for (std::size_t i = 0; i < slides; ++i) {
        std::string n = std::to_string(i);
        main_rels.emplace_back(g.chance(95) ? "slide" : "slideLayout", "slides/slide" + n + ".xml");
        // The kind is drawn but not used for package parts.
        presentation::PartKind kind{};
        std::string slide = random_slide_part(g, kind);
        if (g.chance(95)) entries.emplace_back("ppt/slides/slide" + n + ".xml", slide);
        std::vector<std::pair<std::string, std::string>> related;
        if (g.chance(70)) {
            related.emplace_back("notesSlide", "../notesSlides/notes" + n + ".xml");
            entries.emplace_back("ppt/notesSlides/notes" + n + ".xml", random_slide_part(g, kind));
        }
        if (g.chance(30)) {
            related.emplace_back("chart", "../charts/chart" + n + ".xml");
            entries.emplace_back("ppt/charts/chart" + n + ".xml", chart_part(g));
        }
        // Diagram data, embedded object, absent chart and image targets are listed without any
        // matching zip entry.
        if (g.chance(20)) related.emplace_back("diagramData", "../diagrams/data" + n + ".xml");
        if (g.chance(15)) related.emplace_back("oleObject", "../embeddings/x.bin");
        if (g.chance(10)) related.emplace_back("chart", "/ppt/charts/absent.xml");
        if (g.chance(10)) related.emplace_back("image", "../media/p.png");
        // A slide relationships part is written only when the slide has at least one relationship.
        if (!related.empty()) entries.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels", random_rels(g, related));
    }
    entries.emplace_back("ppt/_rels/presentation.xml.rels", random_rels(g, main_rels));
    return testing::make_zip(entries);
}

int run_random(int count) {
    // A fixed seed makes a given count produce the same inputs every run. Records come out in
    // sequence, so a smaller count gives a prefix of a larger one's output.
    Gen g(20261217);
    // One file per process, truncated and rewritten for each deck, and removed at the end.
    fs::path deck_path = fs::temp_directory_path() / ("office-extract-" + std::to_string(::getpid()) + ".pptx");
    // A deadline an hour ahead keeps time limits from changing the output.
    auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
    for (int i = 0; i < count; ++i) {
        std::string part = random_word_part(g);
        // A few parts as UTF-16 with their declaration kept (ASCII only, so
        // the widening is exact).
        if (g.chance(3) && std::all_of(part.begin(), part.end(), [](char c) { return (c & 0x80) == 0; }))
            part = utf16le(part);
        print_record("word " + std::to_string(i), document::read_word_body(part));

        presentation::PartKind kind{};
        std::string slide = random_slide_part(g, kind);
        // In 20 % of cases the buffer already holds text when the walk starts; the whole buffer is
        // printed afterwards.
        std::string buffer = g.chance(20) ? "earlier\n" : "";
        auto walked = presentation::walk_part_text(slide, kind, buffer, far);
        // The kind goes into the record name as its integer value.
        std::string name = "slide " + std::to_string(i) + " kind " + std::to_string(static_cast<int>(kind));
        if (!walked)
            print_record(name, std::unexpected(walked.error()));
        else
            print_record(name + (*walked == presentation::Walk::recognised ? " recognised" : " not_recognised"),
                         buffer);

        std::string list = random_slide_list(g, 1 + g.pick(5));
        auto ids = presentation::read_slide_list(list, far);
        std::string joined;
        if (ids)
            for (const auto& id : *ids) joined += id + ",";
        print_record("slide list " + std::to_string(i), ids ? Result<std::string>(joined) : std::unexpected(ids.error()));

        // Every fourth iteration (0, 4, 8, …) also builds and reads a deck, so 20000 iterations
        // give 5000 decks. Its draws happen only then.
        if (i % 4 == 0) {
            std::ofstream(deck_path, std::ios::binary | std::ios::trunc) << random_deck(g);
            int fd = ::open(deck_path.c_str(), O_RDONLY | O_CLOEXEC);
            auto got = presentation::extract_text(fd, far);
            ::close(fd);
            std::string deck = "deck " + std::to_string(i);
            if (got)
                print_record(deck, got->text, got->unread);
            else
                print_record(deck, std::unexpected(got.error()));
        }
    }
    fs::remove(deck_path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Exactly two arguments are accepted. std::stoi throws on a count that is not a number.
    if (args.size() == 2 && args[0] == "corpus") return run_corpus(args[1]);
    if (args.size() == 2 && args[0] == "random") return run_random(std::stoi(args[1]));
    // Any other arguments print the usage and exit with status 2.
    std::fprintf(stderr, "usage: office_extract corpus FOLDER | random COUNT\n");
    return 2;
}
