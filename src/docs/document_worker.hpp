// The document worker: a sandboxed copy of the program (started with the
// single argument --document-worker, its working folder the search root)
// that reads request lines on standard input and answers each with one
// SearchResult line, keeping its cache of extracted texts between requests.
// A request line is: optional "with-agent-files ", optional
// "with-hidden-files ", optional "best-fit ", the plan line, a line feed;
// at most 4141 bytes in all.
//
//   // process entry, after sandbox::sandbox_document_worker() succeeded:
//   return document::run_worker();
#pragma once

#include <cstddef>
#include <string>

#include "docs/document_engine.hpp"

namespace kavri::document {

inline constexpr std::size_t max_request_line = 4141;  // line feed included
inline constexpr std::size_t max_plan_part = 4096;

// The worker loop on standard input and output, the working folder as the
// root. 0 at the end of input, 2 on a protocol or output failure.
int run_worker();

// The loop itself on any pair of descriptors and a given root.
int serve_requests(int input_fd, int output_fd, const std::string& root, const EngineLimits& limits = {});

}  // namespace kavri::document
