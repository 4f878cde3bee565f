#include "docsearch/docsearch_corpus.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "document_fixtures.hpp"
#include "pdf_fixtures.hpp"

namespace kavri::bench {

namespace fs = std::filesystem;

namespace {

// Made-up words of two or three syllables, so the texts are not one word
// repeated, and a few real ones with plurals, capitals and accents.
std::vector<std::string> vocabulary() {
    const char* syllables[] = {"ba", "ker", "lo", "min", "tra", "vel", "dor", "sen", "pi", "qua",
                               "ret", "mon", "ska", "lu", "fen", "dri", "pol", "nat", "cor", "vis"};
    std::vector<std::string> words;
    for (const char* a : syllables)
        for (const char* b : syllables) {
            words.push_back(std::string(a) + b);
            words.push_back(std::string(a) + b + "ion");
        }
    for (const char* w : {"Budget", "meetings", "policies", "boxes", "Notes", "café", "Straße", "naïve", "Ölfarbe",
                          "invoice2024", "Q3-report", "status", "analysis", "news", "dresses", "ÉTUDE"}) {
        words.push_back(w);
    }
    return words;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string document_bytes(const std::string& kind, const std::vector<std::string>& lines) {
    if (kind == "pdf") {
        // Real pages: 50 lines each, 12 points apart, all on the page. PDF
        // strings are Latin-1 here, so accented words lose their accents.
        testing::PdfLayout layout;
        for (std::size_t l = 0; l < lines.size(); l += 50) {
            std::string page = "BT /F1 10 Tf 12 TL 40 760 Td";
            for (std::size_t k = l; k < std::min(lines.size(), l + 50); ++k) {
                std::string ascii;
                for (unsigned char c : lines[k]) ascii += c < 0x80 && c != '(' && c != ')' && c != '\\' ? char(c) : 'e';
                page += " (" + ascii + ") ' ";
            }
            page += " ET";
            layout.pages.push_back(page);
        }
        return testing::make_pdf(layout);
    }
    if (kind == "docx") return testing::make_docx(lines);
    if (kind == "xlsx") {
        std::vector<std::vector<std::string>> rows;
        for (const auto& l : lines) rows.push_back({l});
        return testing::make_text_xlsx("Sheet", rows);
    }
    if (kind == "pptx") {
        std::vector<std::string> slides;
        for (std::size_t l = 0; l < lines.size(); l += 8) {
            std::string slide;
            for (std::size_t k = l; k < std::min(lines.size(), l + 8); ++k) slide += lines[k] + " ";
            slides.push_back(slide);
        }
        return testing::make_pptx(slides);
    }
    std::string out;
    for (const auto& l : lines) out += kind == "csv" ? "\"" + l + "\",1\n" : l + "\n";
    return out;
}

}  // namespace

Corpus make_corpus(const fs::path& folder, const CorpusOptions& options) {
    Corpus corpus;
    corpus.folder = folder;
    corpus.documents = options.documents;
    const auto words = vocabulary();
    std::uint32_t state = options.seed;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const char* kinds[] = {"pdf", "pdf", "docx", "docx", "xlsx", "pptx", "pptx", "csv", "md", "txt"};
    const char* tops[] = {"Documents", "Desktop", "Work/Archive", "notes"};
    for (int i = 0; i < options.documents; ++i) {
        std::vector<std::string> planted_here;
        if (i % 49 == 0) planted_here.push_back(rare_word);
        if (i % 5 != 0) planted_here.push_back(common_word);
        bool all_three = i % 23 == 0;
        if (all_three) planted_here.insert(planted_here.end(), std::begin(concept_words), std::end(concept_words));
        else if (i % 7 == 0) planted_here.push_back(concept_words[0]);

        std::vector<int> at;  // word positions of the planted words
        for (std::size_t p = 0; p < planted_here.size(); ++p) at.push_back(static_cast<int>(next() % options.words_per_document));
        std::vector<std::string> lines;
        std::string line;
        for (int w = 0; w < options.words_per_document; ++w) {
            for (std::size_t p = 0; p < planted_here.size(); ++p) {
                if (at[p] == w) line += (line.empty() ? "" : " ") + planted_here[p];
            }
            if (!line.empty()) line += next() % 9 == 0 ? ", " : " ";
            line += words[next() % words.size()];
            if (line.size() > 70) lines.push_back(std::move(line)), line.clear();
        }
        if (!line.empty()) lines.push_back(line);

        std::string kind = kinds[i % 10];
        if ((kind == "txt" || kind == "md") && i % 97 == 9) {
            lines.insert(lines.begin() + 1, "api_key = sk_live_4f9a8b7c6d5e4f3a2b1c0d9e");
            lines.insert(lines.begin() + 3, "password: hunter2-correct-horse");
        }
        const char* names[] = {"doc", "MeetingNotes", "budget_report-"};
        std::string relative = std::string(tops[(i / 40) % 4]) + "/folder" + std::to_string(i % 40) + "/" +
                               names[i % 3] + std::to_string(i) + "." + kind;
        std::string bytes = document_bytes(kind, lines);
        write_file(folder / relative, bytes);
        corpus.bytes += bytes.size();
        corpus.formats[relative] = kind;
        for (const auto& word : planted_here) corpus.truth[word].insert(relative);
        if (all_three) corpus.all_concepts.insert(relative);
    }
    // Places the walk must pass over, each holding the planted words, and
    // credential files that only a credential search reads.
    std::string planted_text = std::string(rare_word) + " " + common_word + " taxes return receipts\n";
    write_file(folder / "node_modules/pkg/readme.md", planted_text);
    write_file(folder / ".git/notes.txt", planted_text);
    write_file(folder / "Library/Caches/cache.txt", planted_text);
    write_file(folder / "Documents/~$lock.docx", planted_text);
    write_file(folder / ".config/app/.env", "API_TOKEN=ghp_1234567890abcdefghijklmnopqrstuvwxyz12\n");
    write_file(folder / "Work/.env.local", "DB_PASSWORD=tax-return-hunter2\n");
    return corpus;
}

}  // namespace kavri::bench
