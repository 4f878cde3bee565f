// A generated folder of mixed documents (PDF, Word, workbook, presentation,
// CSV, Markdown, text) with planted words of known truth, for the document
// search benchmark and for comparing search outputs before and after a
// change. Besides made-up filler words the texts hold plurals, capitals,
// accented letters, credential lines, camel-case file names, a hidden
// folder with .env files and a few folders the walk must skip, so every
// plan kind has something to find.
//
//   auto corpus = bench::make_corpus("/tmp/corpus", {.documents = 20000});
//   for (auto& [word, truth] : corpus.truth) ...   // paths holding `word`
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace kavri::bench {

struct CorpusOptions {
    int documents = 2000;
    int words_per_document = 400;
    std::uint32_t seed = 12345;
};

// The planted words; each is planted by the generator alone (the filler
// vocabulary never holds them).
inline constexpr const char* rare_word = "quillberry";    // every 49th document
inline constexpr const char* common_word = "orvellane";   // four documents in five
// The three concept groups: every 23rd document holds all three ("taxes",
// "return", "receipts"), every 7th only the first.
inline constexpr const char* concept_words[3] = {"taxes", "return", "receipts"};

struct Corpus {
    std::filesystem::path folder;
    std::uint64_t bytes = 0;
    int documents = 0;
    // Planted word -> relative paths of the documents holding it.
    std::map<std::string, std::set<std::string>> truth;
    // Relative paths of the documents holding all three concept words.
    std::set<std::string> all_concepts;
    // Relative path -> its format, for the one-type truth.
    std::map<std::string, std::string> formats;
};

// Writes the corpus into `folder` (created; must not hold another corpus).
Corpus make_corpus(const std::filesystem::path& folder, const CorpusOptions& options);

}  // namespace kavri::bench
