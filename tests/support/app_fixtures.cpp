/*
 * Builds fake application and settings-extension folders on disk for tests: Info.plist files,
 * strings tables, search terms and icon files under a given root. Property lists go through
 * libplist in XML or binary form, or are written straight from text when the form is XML. Strings
 * tables are written as quoted text, as UTF-16 text, or as a binary plist. PNG images come from
 * stb_image_write and are packed into an icns container. make_fixture_root uses these helpers to
 * lay out one fixed tree that has many different bundle shapes.
 */
#include "support/app_fixtures.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace fs = std::filesystem;

namespace kavri::testing {

namespace {

// libplist fills out and length with the encoded document; write_bytes copies those bytes into the
// file before the buffer is released with free.
void write_node(const fs::path& path, plist_t root, PlistForm form) {
    char* out = nullptr;
    std::uint32_t length = 0;
    if (form == PlistForm::Binary) {
        plist_to_bin(root, &out, &length);
    } else {
        plist_to_xml(root, &out, &length);
    }
    // A null buffer means the library could not encode the tree.
    if (out == nullptr) throw std::runtime_error("plist write failed");
    write_bytes(path, std::string_view(out, length));
    std::free(out);
}

// Every value becomes a plist string node. The caller owns the returned dict and must free it, as
// write_plist does.
plist_t dict_of(const PlistStrings& values) {
    plist_t dict = plist_new_dict();
    for (const auto& [k, v] : values) plist_dict_set_item(dict, k.c_str(), plist_new_string(v.c_str()));
    return dict;
}

// Puts a backslash before each quote or backslash, so a"b is written as a\"b and stays inside its
// quoted field.
std::string escape_strings(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Starts with the little-endian byte-order mark and writes each code point as two bytes, low byte
// first.
std::string utf16le(std::string_view ascii_or_utf8) {
    // Fixture texts are ASCII or two-byte UTF-8 letters; enough for the tests.
    std::string out("\xff\xfe", 2);
    for (std::size_t i = 0; i < ascii_or_utf8.size(); ++i) {
        unsigned cp = static_cast<unsigned char>(ascii_or_utf8[i]);
        // Joins a two-byte sequence into one code point: C3 A9 gives ((0x03 << 6) | 0x29) = 0xE9,
        // written as E9 00. Lead bytes of longer sequences fail this mask test, so each of their
        // bytes is written as a unit of its own.
        if ((cp & 0xE0) == 0xC0 && i + 1 < ascii_or_utf8.size()) {
            cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(ascii_or_utf8[++i]) & 0x3F);
        }
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
}

// Builds the XML by joining strings; id and display are inserted as they are, so they must not
// contain XML markup characters. settings_xml goes inside SettingsExtensionAttributes and must be
// key/value pairs; an empty string leaves that dict empty.
std::string pane_info(std::string_view id, std::string_view display, std::string_view settings_xml) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)") +
           std::string(id) + "</string>\n<key>CFBundleDisplayName</key><string>" + std::string(display) +
           R"(</string>
<key>EXAppExtensionAttributes</key><dict>
<key>EXExtensionPointIdentifier</key><string>com.apple.Settings.extension.ui</string>
<key>SettingsExtensionAttributes</key><dict>)" +
           std::string(settings_xml) + "</dict></dict></dict></plist>\n";
}

}  // namespace

void write_bytes(const fs::path& path, std::string_view bytes) {
    // Creates any missing parent folders, so callers can name files deep inside a bundle that does
    // not exist yet.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checks the stream only after the write, so an open failure or a write failure both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_plist(const fs::path& path, const PlistStrings& values, PlistForm form) {
    plist_t dict = dict_of(values);
    write_node(path, dict, form);
    plist_free(dict);
}

void write_plist_xml(const fs::path& path, std::string_view xml, PlistForm form) {
    // The XML form writes the fixture text unchanged instead of parsing and re-encoding it, so its
    // exact layout reaches the file.
    if (form == PlistForm::Xml) {
        write_bytes(path, xml);
        return;
    }
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    // Text that libplist cannot parse leaves root null.
    if (root == nullptr) throw std::runtime_error("bad fixture plist");
    write_node(path, root, form);
    plist_free(root);
}

void write_strings(const fs::path& path, const PlistStrings& values, StringsForm form) {
    if (form == StringsForm::BinaryPlist) {
        write_plist(path, values, PlistForm::Binary);
        return;
    }
    std::string text = "/* Localized strings */\n";
    // Each pair becomes a line like "A" = "B"; after a leading comment, with quotes and
    // backslashes escaped.
    for (const auto& [k, v] : values) text += "\"" + escape_strings(k) + "\" = \"" + escape_strings(v) + "\";\n";
    // The UTF-16 form converts the whole text at once, including the header comment.
    write_bytes(path, form == StringsForm::Utf16 ? utf16le(text) : text);
}

// Writes only Contents/Info.plist and returns the bundle path, so callers can add resources under
// it.
fs::path make_bundle(const fs::path& folder, std::string_view name, const PlistStrings& info, PlistForm form) {
    const fs::path bundle = folder / name;
    write_plist(bundle / "Contents/Info.plist", info, form);
    return bundle;
}

std::string png_bytes(int edge, std::uint32_t rgba) {
    // edge × edge pixels of four bytes each; the colour is packed with red in the top byte, so
    // 0x0000ffff fills every pixel with 00 00 FF FF.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(edge) * edge * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<unsigned char>(rgba >> 24);
        pixels[i + 1] = static_cast<unsigned char>(rgba >> 16);
        pixels[i + 2] = static_cast<unsigned char>(rgba >> 8);
        pixels[i + 3] = static_cast<unsigned char>(rgba);
    }
    std::string out;
    // The callback may be called several times and appends each piece to out; the row stride is
    // edge * 4 bytes.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        },
        &out, edge, edge, 4, pixels.data(), edge * 4);
    return out;
}

// Each member is its four-character type, a big-endian length that counts its own 8-byte header,
// then the data. A 100-byte PNG is stored with length 108, and the file header's length counts the
// whole file.
std::string icns_bytes(const std::vector<std::pair<std::string, std::string>>& members) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::string body;
    for (const auto& [type, data] : members) body += type + be32(static_cast<std::uint32_t>(data.size() + 8)) + data;
    return "icns" + be32(static_cast<std::uint32_t>(body.size() + 8)) + body;
}

// Varies bundle shapes on purpose: some lack a name or a category, one category is written in
// mixed case, one Info.plist is binary, and Terminal sits one folder deeper, under Utilities.
void make_fixture_root(const fs::path& root) {
    const fs::path apps = root / "Applications";
    const fs::path calc = make_bundle(apps, "Calculator.app",
                                      {{"CFBundleIdentifier", "com.apple.calculator"},
                                       {"CFBundleName", "Calculator"},
                                       {"LSApplicationCategoryType", "public.app-category.utilities"},
                                       {"CFBundleIconFile", "AppIcon"}});
    // The icon file holds two PNG members of different sizes.
    write_bytes(calc / "Contents/Resources/AppIcon.icns",
                icns_bytes({{"ic11", png_bytes(32, 0x0000ffff)}, {"ic07", png_bytes(128, 0xff8000ff)}}));
    make_bundle(apps, "Notebook.app",
                {{"CFBundleIdentifier", "com.example.notebook"},
                 {"LSApplicationCategoryType", "public.app-category.productivity"}});
    make_bundle(apps, "Chatter.app",
                {{"CFBundleIdentifier", "com.example.chatter"},
                 {"LSApplicationCategoryType", "public.app-category.social-networking"}});
    make_bundle(apps, "Xcode.app",
                {{"CFBundleIdentifier", "com.apple.dt.Xcode"},
                 {"CFBundleName", "Xcode"},
                 {"LSApplicationCategoryType", "Public.App-Category.Developer-Tools"}});
    make_bundle(apps, "Slack.app",
                {{"CFBundleIdentifier", "com.tinyspeck.slackmacgap"},
                 {"LSApplicationCategoryType", "public.app-category.business"}});
    make_bundle(apps, "Zoom.app", {{"CFBundleIdentifier", "us.zoom.xos"}});
    make_bundle(apps, "Visual Studio Code.app",
                {{"CFBundleIdentifier", "com.microsoft.VSCode"},
                 {"LSApplicationCategoryType", "public.app-category.developer-tools"}});
    const fs::path tabellen = make_bundle(apps, "Tabellen.app",
                                          {{"CFBundleIdentifier", "com.example.tabellen"},
                                           {"CFBundleDisplayName", "Tabellen"},
                                           {"LSApplicationCategoryType", "public.app-category.productivity"}},
                                          PlistForm::Binary);
    // The binary Info.plist's display name is paired with a UTF-16 strings table that gives a
    // different display name.
    write_strings(tabellen / "Contents/Resources/en.lproj/InfoPlist.strings",
                  {{"CFBundleDisplayName", "Spreadsheet Studio"}}, StringsForm::Utf16);

    const fs::path system = root / "System/Applications";
    make_bundle(system, "Notes.app",
                {{"CFBundleIdentifier", "com.apple.Notes"},
                 {"LSApplicationCategoryType", "public.app-category.productivity"}});
    make_bundle(system, "System Settings.app", {{"CFBundleIdentifier", "com.apple.systempreferences"}});
    make_bundle(system / "Utilities", "Terminal.app", {{"CFBundleIdentifier", "com.apple.Terminal"}});

    const fs::path ext = root / "System/Library/ExtensionKit/Extensions";
    const fs::path bt = ext / "Bluetooth.appex";
    // The sidebar name is a key looked up in the binary-plist Localizable.strings written next.
    write_bytes(bt / "Contents/Info.plist", pane_info("com.apple.BluetoothSettings", "BluetoothSettingsExtension", R"(
<key>allowsXAppleSystemPreferencesURLScheme</key><true/>
<key>representations</key><array><dict><key>sidebar-name</key><string>BLUETOOTH_SIDEBAR</string>
<key>predicate</key><string>device.cddvd == NO</string></dict></array>)"));
    write_strings(bt / "Contents/Resources/en.lproj/Localizable.strings", {{"BLUETOOTH_SIDEBAR", "Bluetooth"}},
                  StringsForm::BinaryPlist);
    const fs::path wifi = ext / "WiFi.appex";
    write_bytes(wifi / "Contents/Info.plist", pane_info("com.apple.wifi-settings-extension", "Wi-Fi", R"(
<key>allowsXAppleSystemPreferencesURLScheme</key><true/>)"));
    write_plist_xml(wifi / "Contents/Resources/WiFi.searchTerms", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>wifi</key><dict><key>localizableStrings</key><array>
<dict><key>title</key><string>Wireless Network</string><key>index</key><string>internet,hotspot</string></dict>
</array></dict></dict></plist>
)",
                    PlistForm::Xml);
    // A pane with an empty settings-attributes dict and no resources.
    write_bytes(ext / "Privacy.appex/Contents/Info.plist",
                pane_info("com.apple.settings.PrivacySecurity.extension", "PrivacySettingsExtension", ""));
}

}  // namespace kavri::testing
