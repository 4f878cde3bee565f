// The application description bridge: what the system knows about an
// application bundle or a settings pane, read here from the bundle's own
// files (Contents/Info.plist in XML or binary form, the .lproj strings in
// UTF-8, UTF-16 or binary-plist form) and from XDG desktop entries, which
// stand in for bundles on Linux. `kavri_` functions: C ABI, the path in as
// NUL-terminated UTF-8, the answer out as NUL-terminated UTF-8 in the
// caller's buffer, fields joined by U+001F and list items by U+001E; 1 on
// success, 0 otherwise (the buffer is then left as it was).
//
//   char buf[4096] = {};
//   if (kavri_app_describe("/Applications/Calculator.app", buf, sizeof buf)) {
//       // "Calculator\x1f\x1fCalculator\x1fcom.apple.calculator\x1fpublic.app-category.utilities"
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {

// Display name, CFBundleDisplayName, CFBundleName, CFBundleIdentifier and
// LSApplicationCategoryType of an application bundle or desktop entry.
int kavri_app_describe(const char* path, char* buffer, std::size_t capacity);

// Pane name, identifier, URL flag ("1"/"0"), search terms and sidebar names
// of a settings extension (or of a desktop entry that is a settings panel);
// 0 when it is none or is hidden on this machine.
int kavri_settings_pane(const char* path, char* buffer, std::size_t capacity);

// The icon of a bundle or desktop entry drawn at edge x edge pixels into the
// buffer: RGBA, alpha premultiplied, rows top to bottom. Edge 1..512 and a
// capacity of at least edge * edge * 4 bytes.
int kavri_app_icon(const char* path, int edge, std::uint8_t* buffer, std::size_t capacity);

}  // extern "C"

namespace kavri::platform {

// Largest property list, strings file, desktop entry or icon file read.
inline constexpr std::uintmax_t max_plist_bytes = 1u << 20;
inline constexpr std::uintmax_t max_desktop_entry_bytes = 256u << 10;
inline constexpr std::uintmax_t max_icon_file_bytes = 8u << 20;

// A regular file's bytes when it holds at most `limit` bytes.
std::optional<std::string> read_bounded_file(const std::filesystem::path& path, std::uintmax_t limit);

// The bundle's CFBundleIconFile, when its Info.plist names one.
std::optional<std::string> bundle_icon_name(const std::filesystem::path& bundle);

// A .strings file (old-style text in UTF-8 or UTF-16, or a property list)
// as key → value; none when it cannot be read as one.
std::optional<std::map<std::string, std::string>> parse_strings(std::string_view bytes);

// The value of a representation's visibility predicate in the keyword
// grammar System Settings uses ("powersource.battery == NO AND NOT
// user.isguest"): identifiers look up numbers (true/false are 1/0) in the
// context. None when the text does not parse or names an unknown identifier.
std::optional<bool> evaluate_predicate(std::string_view predicate, const std::map<std::string, double>& context);

// 1 shown, 0 hidden, -1 undecidable: the predicate checked against the
// context with "device.cddvd", "user.isguest" and "powersource.battery" plus
// `extra` known names, after the rest of the text is proved to be keywords.
int predicate_visibility(std::string_view predicate, bool battery, const std::map<std::string, double>& extra = {});

// Whether one of the power supplies in the folder is the machine's own
// battery (type "Battery", scope not "Device").
bool has_internal_battery(const std::filesystem::path& folder = "/sys/class/power_supply");

// One desktop entry's [Desktop Entry] group, localized for the locale in
// LC_ALL, LC_MESSAGES or LANG.
struct DesktopEntry {
    std::string id;  // the desktop file id: file name, one parent folder joined with "-"
    std::string type;
    std::string name;        // localized where the entry has it
    std::string plain_name;  // Name as written
    std::string icon;
    std::vector<std::string> categories;
    std::vector<std::string> keywords;
    std::vector<std::string> only_show_in;
    std::vector<std::string> not_show_in;
    bool no_display = false;
    bool hidden = false;
    std::optional<std::string> settings_panel;  // X-GNOME-Settings-Panel
};

// None when the file is missing, too large or has no [Desktop Entry] group.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& path);

// Whether the entry is an application to list on this desktop
// (XDG_CURRENT_DESKTOP): Type=Application, not Hidden, not NoDisplay
// (settings panels are listed although menus hide them), and OnlyShowIn /
// NotShowIn fit.
bool desktop_entry_listed(const DesktopEntry& entry, std::string_view current_desktops);

// The category name of an entry's first main category
// ("public.app-category.developer-tools"), or empty.
std::string desktop_category(const std::vector<std::string>& categories);

// The icon files an entry's Icon value names, best first: an absolute path
// as it is, else theme icons (hicolor, then the others present) under each
// data folder's icons/, nearest to 128 pixels first, then pixmaps.
std::vector<std::filesystem::path> icon_theme_candidates(std::string_view icon);

}  // namespace kavri::platform
