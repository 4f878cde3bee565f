// Application bundles, settings extensions, desktop entries and icons made
// by the tests themselves: Info.plist in XML or binary form, .lproj strings
// in UTF-8, UTF-16 or binary-plist form, .icns files with PNG members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::testing {

enum class PlistForm { Xml, Binary };
enum class StringsForm { Utf8, Utf16, BinaryPlist };

using PlistStrings = std::map<std::string, std::string>;

// Writes a dictionary of string values as a property list.
void write_plist(const std::filesystem::path& path, const PlistStrings& values, PlistForm form);
// Writes a property list given as XML text, in the chosen form.
void write_plist_xml(const std::filesystem::path& path, std::string_view xml, PlistForm form);

void write_strings(const std::filesystem::path& path, const PlistStrings& values, StringsForm form);

// folder/name with Contents/Info.plist holding `info`; returns the bundle path.
std::filesystem::path make_bundle(const std::filesystem::path& folder, std::string_view name, const PlistStrings& info,
                                  PlistForm form = PlistForm::Xml);

// A square PNG of one colour (straight RGBA).
std::string png_bytes(int edge, std::uint32_t rgba);
// An .icns file of (type, data) members.
std::string icns_bytes(const std::vector<std::pair<std::string, std::string>>& members);

void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// The fixture root of the ranking tables: a calculator, a notebook, notes,
// a chat app, a developer-tools app, one with a binary Info.plist and
// UTF-16 strings, Slack, Zoom, VS Code, System Settings and panes
// (Bluetooth, Wi-Fi, Privacy, and Full Disk Access).
void make_fixture_root(const std::filesystem::path& root);

}  // namespace kavri::testing
