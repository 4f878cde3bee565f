// The search harness: `kavri --document-search FOLDER` and
// `--evaluate-search FOLDER` read request lines on standard input and print
// one JSON line each, running plans through the document client and (in
// the evaluate mode) other lines through the sandboxed command runner, as
// the window's search thread would.
//
//   search_harness::HarnessSettings settings{.mode = search_harness::HarnessMode::evaluate_search};
//   return search_harness::run_search_harness(root, settings);
#pragma once

#include <cstddef>
#include <filesystem>

#include "docs/document_client.hpp"

namespace kavri::search_harness {

inline constexpr std::size_t harness_line_limit = 4106;  // line feed included

enum class HarnessMode { document_search, evaluate_search };

// What the process entry reads from its settings for the harness.
struct HarnessSettings {
    HarnessMode mode = HarnessMode::document_search;
    bool include_ai_artefacts = false;  // KAVRI_INCLUDE_AI_ARTEFACTS is set
    bool include_hidden_files = false;  // KAVRI_INCLUDE_HIDDEN_FILES is set
    bool reader_diagnostics = false;    // KAVRI_READER_DIAGNOSTICS is set
};

// Reads request lines on standard input and prints one JSON line each.
// 0 at the end of input, 2 on an over-long or unterminated line or an
// output failure.
int run_search_harness(const std::filesystem::path& root, const HarnessSettings& settings);
// The same over given descriptors (the options' diagnostics choice applies,
// not the settings').
int run_search_harness_on(int input_fd, int output_fd, const std::filesystem::path& root,
                          const HarnessSettings& settings, const document_client::ClientOptions& options = {});

}  // namespace kavri::search_harness
