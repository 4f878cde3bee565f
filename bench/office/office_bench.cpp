// Throughput of the Word part reader and the presentation reader in MB/s of
// XML, on a generated corpus, beside a plain expat parse of the same XML
// (empty handlers) as the yardstick. At the end each reader's speed is
// printed as a share of the yardstick's, from the best of runs that take
// turns with it, so that a busy machine slows both sides alike.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "docs/extraction.hpp"
#include "docs/presentation.hpp"
#include "docs/word.hpp"
#include "fixtures.hpp"

namespace {

using namespace kavri;

// Namespace declaration spliced into the w:document root.
const std::string W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
// Declares the a, p and r prefixes on the slide, notes and presentation roots.
const std::string NS = " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
                       " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
                       " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
// Base that rels() prefixes to each relationship type name.
const std::string T = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Nine words picked by (i*7 + k*3) % 14. For i = 0 the indexes are 0, 3, 6, 9, 12, 1, 4, 7, 10,
// giving "budget review plan summary deadline invoice meeting customer notes".
std::string sentence(unsigned i) {
    static const char* words[] = {"budget", "invoice", "quarterly", "review", "meeting", "draft", "plan",
                                  "customer", "report", "summary", "notes", "project", "deadline", "team"};
    std::string s;
    for (unsigned k = 0; k < 9; ++k) {
        if (k) s += ' ';
        s += words[(i * 7 + k * 3) % 14];
    }
    return s;
}

// A Word body of about `target` bytes: formatted runs, tabs, tracked
// changes, hidden runs, fields and tables, as word processors write them.
std::string word_corpus(std::size_t target) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document " + W + "><w:body>";
    // Appends whole paragraphs until the size reaches the target, so the result passes the target
    // by up to one paragraph and its table, plus the closing tags.
    for (unsigned i = 0; x.size() < target; ++i) {
        x += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:spacing w:after=\"120\"/></w:pPr>";
        x += "<w:r><w:rPr><w:b/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">" + sentence(i) +
             " </w:t></w:r><w:r><w:tab/><w:t>" + sentence(i + 1) + "</w:t></w:r>";
        // Paragraph i gets a tracked change when i % 5 == 0, a hidden run when i % 7 == 0, a field
        // when i % 11 == 0, and a following 4-cell table when i % 13 == 0; i = 0 gets all four.
        if (i % 5 == 0)
            x += "<w:del w:id=\"" + std::to_string(i) + "\"><w:r><w:delText>" + sentence(i + 2) +
                 "</w:delText></w:r></w:del><w:ins><w:r><w:t>added</w:t></w:r></w:ins>";
        if (i % 7 == 0) x += "<w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t></w:r>";
        if (i % 11 == 0)
            x += "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
                 "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
        x += "</w:p>";
        if (i % 13 == 0) {
            x += "<w:tbl><w:tr>";
            for (int c = 0; c < 4; ++c)
                x += "<w:tc><w:tcPr><w:tcW w:w=\"2000\"/></w:tcPr><w:p><w:r><w:t>cell &amp; " + std::to_string(c) +
                     "</w:t></w:r></w:p></w:tc>";
            x += "</w:tr></w:tbl>";
        }
    }
    return x + "</w:body></w:document>";
}

// Six shapes with ids 2 to 7, each holding four paragraphs of two runs split by a line break: 24
// paragraphs per slide.
std::string slide_xml(unsigned n) {
    std::string x = "<p:sld" + NS + "><p:cSld><p:spTree>";
    for (unsigned s = 0; s < 6; ++s) {
        x += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(s + 2) +
             "\" name=\"Box\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"1\" y=\"2\"/>"
             "<a:ext cx=\"3\" cy=\"4\"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>";
        for (unsigned p = 0; p < 4; ++p)
            x += "<a:p><a:r><a:rPr lang=\"en-GB\" dirty=\"0\"/><a:t>" + sentence(n + s + p) +
                 "</a:t></a:r><a:br/><a:r><a:rPr lang=\"en-GB\"/><a:t>more</a:t></a:r></a:p>";
        x += "</p:txBody></p:sp>";
    }
    return x + "</p:spTree></p:cSld></p:sld>";
}

std::string notes_xml(unsigned n) {
    // The offset of 100 gives the notes different sentences from slide n. The root is then renamed
    // by replacing the first "<p:sld" (6 characters) and the last "</p:sld>" (8 characters).
    std::string x = slide_xml(n + 100);
    x.replace(x.find("<p:sld"), 6, "<p:notes");
    x.replace(x.rfind("</p:sld>"), 8, "</p:notes>");
    return x;
}

// Ids run r0, r1, … in list order, which is what the presentation's r:id values rely on to point
// at slide i.
std::string rels(const std::vector<std::pair<std::string, std::string>>& list) {
    std::string x = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < list.size(); ++i)
        x += "<Relationship Id=\"r" + std::to_string(i) + "\" Type=\"" + T + list[i].first + "\" Target=\"" +
             list[i].second + "\"/>";
    return x + "</Relationships>";
}

// Owns the temporary file and unlinks it on destruction. Copying is deleted, so no second object
// can unlink the same path.
struct Deck {
    std::string path;
    std::vector<std::string> xml_parts;  // every part the reader parses
    // Sum of every part's size, used as the byte count for the deck benchmarks.
    std::size_t xml_bytes = 0;
    Deck() = default;
    Deck(const Deck&) = delete;
    ~Deck() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// Written to a temporary file as a deflated package; removed at exit.
void make_deck(Deck& deck, unsigned slides) {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back("_rels/.rels", rels({{"officeDocument", "ppt/presentation.xml"}}));
    std::string list = "<p:presentation" + NS + "><p:sldIdLst>";
    std::vector<std::pair<std::string, std::string>> main_rels;
    // Three entries per slide plus three others: 200 slides give 603 parts.
    for (unsigned i = 0; i < slides; ++i) {
        // Slide ids start at 256. r:id "r"+i matches index i of main_rels as rels() numbers it.
        list += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"r" + std::to_string(i) + "\"/>";
        main_rels.emplace_back("slide", "slides/slide" + std::to_string(i) + ".xml");
        entries.emplace_back("ppt/slides/slide" + std::to_string(i) + ".xml", slide_xml(i));
        entries.emplace_back("ppt/slides/_rels/slide" + std::to_string(i) + ".xml.rels",
                             rels({{"notesSlide", "../notesSlides/notes" + std::to_string(i) + ".xml"}}));
        entries.emplace_back("ppt/notesSlides/notes" + std::to_string(i) + ".xml", notes_xml(i));
    }
    entries.emplace_back("ppt/presentation.xml", list + "</p:sldIdLst></p:presentation>");
    entries.emplace_back("ppt/_rels/presentation.xml.rels", rels(main_rels));

    char path[] = "/tmp/office-bench-XXXXXX";
    // mkstemp creates the file and fills in the XXXXXX. The descriptor is closed at once and the
    // file is rewritten by path below.
    int fd = ::mkstemp(path);
    ::close(fd);
    deck.path = path;
    std::vector<testing::ZipEntry> zip_entries;
    for (const auto& [name, data] : entries) {
        zip_entries.emplace_back(name, data);
        // Relationship and presentation parts are kept too, so the yardstick parses them and
        // xml_bytes counts them.
        deck.xml_parts.push_back(data);
        deck.xml_bytes += data.size();
    }
    std::ofstream(path, std::ios::binary) << testing::make_zip(zip_entries);
}

// Empty handlers leave only the parse cost. The whole input goes in one final call, and any parse
// error aborts, since the generated XML is expected to be well formed.
void expat_parse(const std::string& xml) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) std::abort();
    XML_ParserFree(parser);
}

// Built once on first call, from a 3 MiB target.
const std::string& word_xml() {
    // Under the 4 MiB a Word part may inflate to.
    static const std::string xml = word_corpus(3 * 1024 * 1024);
    return xml;
}

const Deck& deck() {
    // The empty-path test makes make_deck run only on the first call.
    static Deck d;
    if (d.path.empty()) make_deck(d, 200);
    return d;
}

void BM_WordReadBody(benchmark::State& state) {
    const std::string& xml = word_xml();
    for (auto _ : state) {
        auto text = document::read_word_body(xml);
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
    // Counting the raw XML size makes the MB/s directly comparable with the expat yardstick.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

// The same body zipped as a .docx: inflating and the package checks added.
void BM_WordPackage(benchmark::State& state) {
    const std::string& xml = word_xml();
    // Zipped once. Throughput is still counted against the unzipped XML, so inflation cost shows
    // up as lower MB/s.
    static const std::string docx = testing::make_zip({{"word/document.xml", xml}});
    for (auto _ : state) {
        auto text = document::extract_word_text(docx);
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_WordExpatYardstick(benchmark::State& state) {
    const std::string& xml = word_xml();
    for (auto _ : state) expat_parse(xml);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_PresentationExtract(benchmark::State& state) {
    const Deck& d = deck();
    for (auto _ : state) {
        // The file is opened in each iteration, so opening and reading the package are timed too.
        // The deadline sits 60 seconds ahead.
        int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
        auto text = presentation::extract_text(fd, std::chrono::steady_clock::now() + std::chrono::seconds(60));
        ::close(fd);
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.xml_bytes));
}

void BM_PresentationWalkOnly(benchmark::State& state) {
    const Deck& d = deck();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // One buffer per iteration, shared by every part walked in it.
        std::string buffer;
        bytes = 0;
        for (const auto& part : d.xml_parts) {
            // Only slide and notes parts are walked; relationship parts and presentation.xml start
            // with neither prefix. With 200 slides that is 400 parts.
            bool notes = part.starts_with("<p:notes");
            if (!part.starts_with("<p:sld") && !notes) continue;
            bytes += part.size();
            auto walked = presentation::walk_part_text(part, notes ? presentation::PartKind::notes
                                                                   : presentation::PartKind::slide,
                                                       buffer, std::chrono::steady_clock::now() + std::chrono::seconds(60));
            benchmark::DoNotOptimize(walked);
        }
    }
    // bytes holds the total from the last iteration, which is the same every time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PresentationExpatYardstick(benchmark::State& state) {
    const Deck& d = deck();
    for (auto _ : state)
        for (const auto& part : d.xml_parts) expat_parse(part);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.xml_bytes));
}

BENCHMARK(BM_WordReadBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordExpatYardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentationExtract)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentationWalkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentationExpatYardstick)->Unit(benchmark::kMillisecond);

// The best time of `f` over `rounds` calls, in seconds.
template <class F>
double best_of(int rounds, F&& f) {
    // Starting at 1e9 seconds lets the first measurement become the best.
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto began = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    return best;
}

// Alternating runs of a reader and the yardstick; the share of the
// yardstick's speed the reader reaches.
template <class Reader, class Yardstick>
double share_of_expat(Reader&& reader, Yardstick&& yardstick) {
    double ours = 1e9, expat = 1e9;
    // Fifteen rounds, each timing one reader run then one yardstick run and keeping the minimum of
    // each. Expat at 10 ms against the reader at 20 ms gives 0.5, printed as 50 %.
    for (int round = 0; round < 15; ++round) {
        ours = std::min(ours, best_of(1, reader));
        expat = std::min(expat, best_of(1, yardstick));
    }
    return expat / ours;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Stops with status 1 on unknown flags, before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The shares are measured after the registered benchmarks, whatever filter was given.
    const std::string& xml = word_xml();
    double word = share_of_expat([&] { benchmark::DoNotOptimize(document::read_word_body(xml)); },
                                 [&] { expat_parse(xml); });
    const Deck& d = deck();
    // The reader side includes opening the file; the yardstick parses every part, relationship
    // parts included.
    double deck_share = share_of_expat(
        [&] {
            int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(
                presentation::extract_text(fd, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
            ::close(fd);
        },
        [&] {
            for (const auto& part : d.xml_parts) expat_parse(part);
        });
    std::printf("Word body reader: %.0f %% of expat's speed on the same XML (goal: 60 %%)\n", 100 * word);
    std::printf("presentation reader, package included: %.0f %% of expat's speed on its XML parts (goal: 60 %%)\n",
                100 * deck_share);
    return 0;
}
