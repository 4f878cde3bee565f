// The Word document reader: one WordprocessingML part (document body,
// footnotes, endnotes, a header or a footer) to the plain text a person
// reads in it. Runs, tabs and breaks are kept, paragraphs end in line feeds
// (a space inside a table cell), cells end in tabs and rows in line feeds;
// deleted and moved-away text, hidden runs and field codes are left out.
// Parts with a DOCTYPE, unknown entities, an altChunk or nesting past 128
// levels are refused with a slug.
//
//   auto text = document::read_word_body(part_bytes);
//   if (!text) return text.error();   // "xml_dtd_forbidden", "malformed_xml", ...
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "docs/xml_pull.hpp"

namespace kavri::document {

// The text of one Word part (at most 4 MiB of bytes), or a slug.
Result<std::string> read_word_body(std::string_view bytes);

// A `vanish` or `webHidden` element's toggle: off for a "val" of "false",
// "off" or "0", on for any other value or none.
Result<bool> read_toggle(const xml_pull::Element& element);

}  // namespace kavri::document
