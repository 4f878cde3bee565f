// Whole documents for the engine, worker, client and harness tests and the
// search benchmark: a Word package, a workbook and a presentation holding
// given text, built with the small ZIP writer of fixtures.hpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavri::testing {

// A Word package with one paragraph per text.
std::string make_docx(const std::vector<std::string>& paragraphs);
// A workbook with one sheet; each row holds the given inline texts.
std::string make_text_xlsx(const std::string& sheet, const std::vector<std::vector<std::string>>& rows);
// A presentation with one slide per text.
std::string make_pptx(const std::vector<std::string>& slide_texts);

// A small home-like tree with one document of each kind mentioning
// "invoice", the same word inside .git, node_modules, a hidden folder,
// Library and an Office lock file, a model tokenizer folder, and links that
// lead out of the root (to `outside`, which must lie elsewhere).
void write_sample_tree(const std::filesystem::path& root, const std::filesystem::path& outside);

}  // namespace kavri::testing
