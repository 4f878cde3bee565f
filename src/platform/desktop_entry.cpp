// XDG desktop entries, read as the application bundles of Linux: only the
// [Desktop Entry] group, with localized keys chosen as the XDG rules say.
// Nothing of an entry's Exec line is ever read: entries start through
// "gio launch".
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

#include "common/text.hpp"
#include "platform/app_bridge.hpp"

namespace fs = std::filesystem;

namespace kavri::platform {

namespace {

std::string unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 >= v.size()) {
            out.push_back(v[i]);
            continue;
        }
        const char e = v[++i];
        switch (e) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            default: out.push_back(e); break;
        }
    }
    return out;
}

// Splits a semicolon-separated list value. \; is kept as a literal semicolon before the item is
// unescaped, and empty items are dropped. Example: A;B\;C;; gives {"A", "B;C"}.
std::vector<std::string> split_list(std::string_view v) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == ';') {
            cur.push_back(';');
            ++i;
        } else if (v[i] == ';') {
            if (!cur.empty()) out.push_back(unescape(cur));
            cur.clear();
        } else {
            cur.push_back(v[i]);
        }
    }
    if (!cur.empty()) out.push_back(unescape(cur));
    return out;
}

// The locale's lookup keys, best first: lang_COUNTRY@MODIFIER, lang_COUNTRY,
// lang@MODIFIER, lang.
std::vector<std::string> locale_keys() {
    // The first of these variables that is set and non-empty decides. The modifier is cut off
    // before the codeset after '.' is dropped. Example: LANG=sr_RS.UTF-8@latin gives sr_RS@latin,
    // sr_RS, sr@latin, sr. With none set, no localized key is tried.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v == nullptr || *v == '\0') continue;
        std::string locale(v);
        std::string modifier;
        if (std::size_t at = locale.find('@'); at != std::string::npos) {
            modifier = locale.substr(at);
            locale.erase(at);
        }
        locale = locale.substr(0, locale.find('.'));
        const std::string lang = locale.substr(0, locale.find('_'));
        std::vector<std::string> keys;
        if (!modifier.empty()) keys.push_back(locale + modifier);
        keys.push_back(locale);
        if (!modifier.empty()) keys.push_back(lang + modifier);
        // A locale without a country, such as "de", would otherwise be listed twice.
        if (lang != locale) keys.push_back(lang);
        return keys;
    }
    return {};
}

// Only the exact lower-case word counts, so "True" or "1" read as false.
bool is_true(const std::string& v) { return v == "true"; }

}  // namespace

// Gives nothing when the bounded read gives nothing. Otherwise it repairs invalid UTF-8, collects
// the keys of the [Desktop Entry] group, and then fills the entry, picking localized values only
// for Name and Keywords.
std::optional<DesktopEntry> read_desktop_entry(const fs::path& path) {
    std::optional<std::string> read = read_bounded_file(path, max_desktop_entry_bytes);
    if (!read) return std::nullopt;
    std::string bytes = std::move(*read);
    bytes = text::to_valid_utf8(bytes);

    std::map<std::string, std::string> values;  // keys of the main group, locale suffixes kept
    bool in_group = false, seen_group = false;
    // Setting from = end + 1 steps past the line feed. For a last line without one, it ends the
    // loop.
    for (std::size_t from = 0; from < bytes.size();) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string::npos) end = bytes.size();
        std::string_view line = text::trim_white_space(std::string_view(bytes).substr(from, end - from));
        from = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Groups before [Desktop Entry] are skipped. The first header after it ends the scan,
            // so keys of later groups never mix in.
            if (in_group) break;  // only the first group counts
            in_group = line == "[Desktop Entry]";
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(text::trim_white_space(line.substr(0, eq)));
        std::string value(text::trim_white_space(line.substr(eq + 1)));
        values.emplace(std::move(key), std::move(value));  // the first of a repeated key wins
    }
    // Without a [Desktop Entry] header the file is not an entry, even if it has keys in other
    // groups.
    if (!seen_group) return std::nullopt;

    const std::vector<std::string> locales = locale_keys();
    // Tries Key[locale] for each locale key in order, then the bare key. Example: with keys de_DE
    // and de it looks up Name[de_DE], then Name[de], then Name.
    auto localized = [&](const std::string& key) -> std::string {
        for (const std::string& l : locales) {
            if (auto it = values.find(key + "[" + l + "]"); it != values.end()) return it->second;
        }
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    auto plain = [&](const std::string& key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };

    DesktopEntry entry;
    // The id is the file name, prefixed by its folder's name unless that folder is "applications".
    // Example: applications/kde/foo.desktop gives kde-foo.desktop.
    std::string id = path.filename().native();
    const std::string parent = path.parent_path().filename().native();
    if (!parent.empty() && parent != "applications") id = parent + "-" + id;
    entry.id = text::to_valid_utf8(id);
    entry.type = plain("Type");
    entry.plain_name = unescape(plain("Name"));
    entry.name = unescape(localized("Name"));
    entry.icon = unescape(plain("Icon"));
    entry.categories = split_list(plain("Categories"));
    entry.keywords = split_list(localized("Keywords"));
    entry.only_show_in = split_list(plain("OnlyShowIn"));
    entry.not_show_in = split_list(plain("NotShowIn"));
    entry.no_display = is_true(plain("NoDisplay"));
    entry.hidden = is_true(plain("Hidden"));
    // Set only when the key exists, so even an empty value marks the entry as a settings panel.
    if (values.contains("X-GNOME-Settings-Panel")) entry.settings_panel = plain("X-GNOME-Settings-Panel");
    return entry;
}

// Only Application entries that are not hidden are listed, and NoDisplay ones only when they are
// settings panels. OnlyShowIn must then name one of the colon-separated current desktops, and
// NotShowIn must name none. Example: OnlyShowIn=GNOME with "ubuntu:GNOME" passes.
bool desktop_entry_listed(const DesktopEntry& entry, std::string_view current_desktops) {
    if (entry.type != "Application" || entry.hidden) return false;
    if (entry.no_display && !entry.settings_panel) return false;
    std::vector<std::string> desktops = text::split(current_desktops, ':');
    auto current = [&](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& d) {
            return std::find(desktops.begin(), desktops.end(), d) != desktops.end();
        });
    };
    // An empty OnlyShowIn list means every desktop.
    if (!entry.only_show_in.empty() && !current(entry.only_show_in)) return false;
    return !current(entry.not_show_in);
}

std::string desktop_category(const std::vector<std::string>& categories) {
    auto has = [&](std::string_view c) { return std::find(categories.begin(), categories.end(), c) != categories.end(); };
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> main{{
        {"AudioVideo", "video"},
        {"Audio", "music"},
        {"Video", "video"},
        {"Development", "developer-tools"},
        {"Education", "education"},
        {"Game", "games"},
        {"Graphics", "graphics-design"},
        {"Network", ""},
        {"Office", "productivity"},
        {"Science", "education"},
        {"Settings", "utilities"},
        {"System", "utilities"},
        {"Utility", "utilities"},
    }};
    // The first listed category found in the table decides, even when it yields no category; later
    // ones are never tried. Example: GTK;Office; gives public.app-category.productivity, while
    // Network;Office; gives "".
    for (const std::string& c : categories) {
        for (const auto& [name, suffix] : main) {
            if (c != name) continue;
            std::string_view s = suffix;
            // A network entry is only a chat application when it says so.
            if (name == "Network") {
                if (!has("Chat") && !has("InstantMessaging") && !has("IRCClient")) return "";
                s = "social-networking";
            }
            // Audio and video players say AudioVideo first; Audio tells music.
            if (name == "AudioVideo" && has("Audio") && !has("Video")) s = "music";
            // Example: AudioVideo;Audio;Player gives public.app-category.music, and
            // AudioVideo;Audio;Video gives public.app-category.video.
            return "public.app-category." + std::string(s);
        }
    }
    return "";
}

}  // namespace kavri::platform
