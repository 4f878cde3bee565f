// The description bridge over bundles, settings extensions, desktop entries
// and icons that the tests write themselves.
#include "platform/app_bridge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/app_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kavri;
using namespace kavri::testing;
using namespace std::string_literals;

namespace {

// The buffer is pre-filled with 'x', so text written without a terminating NUL would carry stray
// x's into the result. Only a return of 1 counts as an answer, and the string is read up to the
// first NUL.
std::optional<std::string> describe(const fs::path& path, std::size_t capacity = 4096) {
    std::vector<char> buf(capacity, 'x');
    if (kavri_app_describe(path.c_str(), buf.data(), buf.size()) != 1) return std::nullopt;
    return std::string(buf.data());
}

// The buffer is zero-filled and large, so a pane description never comes close to its limit.
std::optional<std::string> pane(const fs::path& path) {
    std::vector<char> buf(262144, '\0');
    if (kavri_settings_pane(path.c_str(), buf.data(), buf.size()) != 1) return std::nullopt;
    return std::string(buf.data());
}

// Keeps the locale and XDG folders of one test.
class ScopedEnv {
public:
    // Saves the variable's previous value, if it had one, before overriding it for the test.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Puts back the old value, or removes the variable if it was unset before, so later tests see
    // the environment they started with.
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char* name_;
    // Empty means the variable did not exist before, which tells the destructor to unset it.
    std::optional<std::string> old_;
};

}  // namespace

// A description has five fields split by the 0x1F separator. The first field is the bundle's
// folder name without ".app", and it is filled even when Info.plist cannot be read, as the Bare,
// Broken, Deep and Huge cases show. For Calculator the second field is empty and the third holds
// the name. For Tabellen the second field holds the localized display name and the third is empty.
TEST(AppDescribe, ReadsXmlBinaryAndLocalizedInfo) {
    TempDir dir;
    ScopedEnv lang("LANG", "en_GB.UTF-8");
    make_fixture_root(dir.path());
    EXPECT_EQ(describe(dir / "Applications/Calculator.app"),
              "Calculator\x1f\x1f" "Calculator\x1f" "com.apple.calculator\x1fpublic.app-category.utilities");
    // Binary Info.plist; the UTF-16 InfoPlist.strings wins over the plain name.
    EXPECT_EQ(describe(dir / "Applications/Tabellen.app"),
              "Tabellen\x1fSpreadsheet Studio\x1f\x1f" "com.example.tabellen\x1fpublic.app-category.productivity");
    // No keys at all, or a name that is a number: empty fields.
    write_plist_xml(dir / "Bare.app/Contents/Info.plist",
                    R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleName</key><integer>7</integer></dict></plist>)",
                    PlistForm::Xml);
    // CFBundleName is an integer here, so it is ignored rather than turned into text.
    EXPECT_EQ(describe(dir / "Bare.app"), "Bare\x1f\x1f\x1f\x1f");
    // A broken or hostile Info.plist reads as none, never a crash.
    write_bytes(dir / "Broken.app/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    EXPECT_EQ(describe(dir / "Broken.app"), "Broken\x1f\x1f\x1f\x1f");
    // 50,000 nested arrays test how the reader handles deep nesting. The result is expected to
    // read as a bundle with no info.
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 50000; ++i) deep += "<array>";
    write_bytes(dir / "Deep.app/Contents/Info.plist", deep);
    EXPECT_EQ(describe(dir / "Deep.app"), "Deep\x1f\x1f\x1f\x1f");
    // A file one byte over platform::max_plist_bytes is treated as if there were no Info.plist.
    write_bytes(dir / "Huge.app/Contents/Info.plist", std::string(platform::max_plist_bytes + 1, '<'));
    EXPECT_EQ(describe(dir / "Huge.app"), "Huge\x1f\x1f\x1f\x1f");
}

// A capacity of the answer's length plus one is enough. A capacity of exactly the length returns 0
// and leaves the buffer untouched, and zero capacity also returns 0.
TEST(AppDescribe, CapacityMustHoldTheAnswerAndItsNul) {
    TempDir dir;
    make_fixture_root(dir.path());
    const fs::path calc = dir / "Applications/Calculator.app";
    // Measured once with the helper's default 4096-byte buffer.
    const std::size_t length = describe(calc)->size();
    EXPECT_TRUE(describe(calc, length + 1));
    std::vector<char> buf(length, 'x');
    EXPECT_EQ(kavri_app_describe(calc.c_str(), buf.data(), buf.size()), 0);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(length, 'x'));  // left unchanged
    EXPECT_EQ(kavri_app_describe(calc.c_str(), buf.data(), 0), 0);
}

// parse_strings accepts text with C and line comments and backslash escapes, UTF-16 text marked by
// a byte-order mark, bare unquoted keys, and the binary plist form. It returns nullopt for an
// unterminated string or a pair without "=".
TEST(AppDescribe, ReadsStringsInEveryForm) {
    struct Case {
        std::string bytes;
        std::optional<std::map<std::string, std::string>> want;
    };
    const std::vector<Case> cases{
        {"/* c */ \"a\" = \"b\"; // x\n\"q\\\"t\" = \"line\\nnext\";", {{{"a", "b"}, {"q\"t", "line\nnext"}}}},
        {std::string("\xff\xfe\"\0k\0\"\0=\0\"\0\xe9\0\"\0;\0", 18), {{{"k", "\xc3\xa9"}}}},
        {"bare_key = \"v\";", {{{"bare_key", "v"}}}},
        {"\"unterminated = \"v\";", std::nullopt},
        {"\"a\" \"b\";", std::nullopt},
    };
    // Each case prints its raw bytes when it fails.
    for (const Case& c : cases) EXPECT_EQ(platform::parse_strings(c.bytes), c.want) << c.bytes;
    TempDir dir;
    write_strings(dir / "b.strings", {{"x", "y"}}, StringsForm::BinaryPlist);
    EXPECT_EQ(platform::parse_strings(read_file(dir / "b.strings")), (std::map<std::string, std::string>{{"x", "y"}}));
}

// predicate_visibility returns 1 when the predicate is true, 0 when false, and -1 when it cannot
// be decided. That happens for an unknown identifier, incomplete syntax or trailing text. Words
// (AND, OR, NOT) and symbols (&&, ||, !) both work, as do YES/NO and TRUE/true as booleans. The
// third argument supplies extra identifiers and their values.
TEST(AppDescribe, PredicateVisibility) {
    struct Case {
        const char* predicate;
        bool battery;
        int want;
    };
    const std::vector<Case> cases{
        {"powersource.battery == NO", false, 1},
        {"powersource.battery == NO", true, 0},
        {"powersource.battery == YES AND NOT user.isguest", true, 1},
        {"device.cddvd == TRUE OR user.isguest == true", false, 0},
        {"(powersource.battery || device.cddvd) && !user.isguest", true, 1},
        {"hardware.model == 1", true, -1},  // an identifier outside the known ones
        {"powersource.battery ==", true, -1},
        {"(powersource.battery", true, -1},
        {"powersource.battery == NO; rm", true, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::predicate_visibility(c.predicate, c.battery), c.want) << c.predicate;
    }
    EXPECT_EQ(platform::predicate_visibility("com.example.flag == 0", false, {{"com.example.flag", 0}}), 1);
}

// Only an entry of type Battery with no "Device" scope counts, so mains power and a mouse battery
// are ignored. A missing directory gives false.
TEST(AppDescribe, InternalBatteryFromPowerSupplies) {
    TempDir dir;
    write_bytes(dir / "AC/type", "Mains\n");
    write_bytes(dir / "hid-mouse/type", "Battery\n");
    write_bytes(dir / "hid-mouse/scope", "Device\n");
    EXPECT_FALSE(platform::has_internal_battery(dir.path()));
    write_bytes(dir / "BAT0/type", "Battery\n");
    EXPECT_TRUE(platform::has_internal_battery(dir.path()));
    EXPECT_FALSE(platform::has_internal_battery(dir / "missing"));
}

// A pane has five fields. In order they hold the display name, the identifier, a 0 or 1 flag, the
// keywords joined by 0x1E, and the sidebar names. The LANG setting picks which localized strings
// the fixture bundles show.
TEST(SettingsPane, DescribesExtensions) {
    TempDir dir;
    ScopedEnv lang("LANG", "en_US.UTF-8");
    make_fixture_root(dir.path());
    const fs::path ext = dir / "System/Library/ExtensionKit/Extensions";
    EXPECT_EQ(pane(ext / "Bluetooth.appex"), "Bluetooth\x1f" "com.apple.BluetoothSettings\x1f" "1\x1f\x1f" "Bluetooth");
    EXPECT_EQ(pane(ext / "WiFi.appex"),
              "Wi-Fi\x1f" "com.apple.wifi-settings-extension\x1f" "1\x1fWireless Network\x1einternet\x1ehotspot\x1f");
    EXPECT_EQ(pane(ext / "Privacy.appex"), "Privacy\x1f" "com.apple.settings.PrivacySecurity.extension\x1f" "0\x1f\x1f");
    // Another extension point, or an application, is no pane.
    write_bytes(dir / "Other.appex/Contents/Info.plist",
                R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>x</string>
<key>CFBundleDisplayName</key><string>X</string><key>EXAppExtensionAttributes</key><dict>
<key>EXExtensionPointIdentifier</key><string>com.apple.widgetkit-extension</string></dict></dict></plist>)");
    // The extension point here is not a settings one, so this bundle gives no pane. An ordinary
    // application gives none either.
    EXPECT_FALSE(pane(dir / "Other.appex"));
    EXPECT_FALSE(pane(dir / "Applications/Calculator.app"));
}

TEST(SettingsPane, NamesHiddenPanesAndSidebarKeys) {
    TempDir dir;
    // Writes a minimal settings-extension Info.plist under dir/name. Only the display name and the
    // SettingsExtensionAttributes content change between calls, and the identifier is
    // com.example.<name>.
    auto extension = [&](const char* name, const char* display, const std::string& settings) {
        const fs::path p = dir / name;
        write_bytes(p / "Contents/Info.plist",
                    std::string(R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.)") + name + R"(</string>
<key>CFBundleDisplayName</key><string>)" + display + R"(</string>
<key>EXAppExtensionAttributes</key><dict><key>EXExtensionPointIdentifier</key><string>com.apple.Settings.extension.ui</string>
<key>SettingsExtensionAttributes</key><dict>)" + settings + "</dict></dict></dict></plist>");
        return p;
    };
    // The display name is shortened for the pane: AppleIDSettings becomes "Apple ID", and
    // OddPreferences below becomes "Odd".
    EXPECT_EQ(pane(extension("a", "AppleIDSettings", "")), "Apple ID\x1f" "com.example.a\x1f" "0\x1f\x1f");
    // Hidden exactly when the machine has no battery.
    const fs::path battery = extension("b", "BatteryExtension", R"(<key>representations</key><array><dict>
<key>hidden</key><true/><key>predicate</key><string>powersource.battery == NO</string></dict></array>)");
    // Comparing with the real host's has_internal_battery() keeps the expectation right on both
    // battery and mains-only machines.
    EXPECT_EQ(pane(battery).has_value(), platform::has_internal_battery());
    // An undecidable predicate never hides the pane nor names it; an
    // unlocalized key without a space is not listed.
    const fs::path odd = extension("c", "OddPreferences", R"(<key>representations</key><array>
<dict><key>hidden</key><true/><key>predicate</key><string>secret.flag == 1</string></dict>
<dict><key>sidebar-name</key><string>Odd Sidebar</string><key>predicate</key><string>secret.flag</string></dict>
<dict><key>sidebar-name</key><string>ODD_KEY</string></dict></array>)");
    // Only "Odd Sidebar" reaches the last field. ODD_KEY is left out, and the pane is still given.
    EXPECT_EQ(pane(odd), "Odd\x1f" "com.example.c\x1f" "0\x1f\x1f" "Odd Sidebar");
}

// LC_ALL set to German makes Name[de] the chosen name, while plain_name keeps the unlocalized
// Name. The Name under [Desktop Action new] is ignored. The Categories list maps to an app
// category.
TEST(DesktopEntry, ReadsLocalizedEntriesAndListsThemByTheRules) {
    TempDir dir;
    ScopedEnv lang("LC_ALL", "de_DE.UTF-8");
    write_bytes(dir / "applications/org.example.Calc.desktop", R"([Desktop Entry]
Type=Application
Name=Calculator
Name[de]=Taschenrechner
Icon=calc
Categories=GTK;Utility;Calculator;
Exec=/bin/false %U
[Desktop Action new]
Name=Not this one
)");
    // The entry's id is its path relative to the applications folder.
    std::optional<platform::DesktopEntry> e = platform::read_desktop_entry(dir / "applications/org.example.Calc.desktop");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, "org.example.Calc.desktop");
    EXPECT_EQ(e->name, "Taschenrechner");
    EXPECT_EQ(e->plain_name, "Calculator");
    EXPECT_EQ(platform::desktop_category(e->categories), "public.app-category.utilities");
    // For a desktop entry, the first three fields of the description all hold the localized name.
    EXPECT_EQ(describe(dir / "applications/org.example.Calc.desktop"),
              "Taschenrechner\x1fTaschenrechner\x1fTaschenrechner\x1forg.example.Calc.desktop\x1f"
              "public.app-category.utilities");
    write_bytes(dir / "applications/kde/edit.desktop", "[Desktop Entry]\nType=Application\nName=E\n");
    // A file in a subfolder gets an id with "/" replaced by "-", so kde/edit.desktop becomes
    // kde-edit.desktop.
    EXPECT_EQ(platform::read_desktop_entry(dir / "applications/kde/edit.desktop")->id, "kde-edit.desktop");
    EXPECT_FALSE(platform::read_desktop_entry(dir / "applications/missing.desktop"));

    struct Case {
        platform::DesktopEntry entry;
        const char* desktops;
        bool listed;
    };
    // The base entry is a bare Application. Each case copies it and changes one thing through
    // with(), so any difference in listing comes from that one change.
    platform::DesktopEntry app;
    app.type = "Application";
    auto with = [&](auto change) {
        platform::DesktopEntry copy = app;
        change(copy);
        return copy;
    };
    // An entry is listed only when its type is Application and it is neither NoDisplay nor Hidden.
    // OnlyShowIn must share a name with the colon-separated desktops string, so "ubuntu:GNOME"
    // matches GNOME. NotShowIn removes the entry. A NoDisplay entry that names a settings panel is
    // still listed.
    const std::vector<Case> cases{
        {app, "GNOME", true},
        {with([](auto& x) { x.type = "Link"; }), "GNOME", false},
        {with([](auto& x) { x.no_display = true; }), "GNOME", false},
        {with([](auto& x) { x.hidden = true; }), "GNOME", false},
        {with([](auto& x) { x.only_show_in = {"KDE"}; }), "GNOME", false},
        {with([](auto& x) { x.only_show_in = {"KDE", "GNOME"}; }), "ubuntu:GNOME", true},
        {with([](auto& x) { x.not_show_in = {"GNOME"}; }), "GNOME", false},
        {with([](auto& x) { x.no_display = true; x.settings_panel = "bluetooth"; }), "GNOME", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The case index is printed because the entries themselves cannot be streamed.
        EXPECT_EQ(platform::desktop_entry_listed(cases[i].entry, cases[i].desktops), cases[i].listed) << i;
    }
    // Pairs of categories pick the app category. Network with WebBrowser maps to nothing.
    EXPECT_EQ(platform::desktop_category({"Network", "InstantMessaging"}), "public.app-category.social-networking");
    EXPECT_EQ(platform::desktop_category({"Network", "WebBrowser"}), "");
    EXPECT_EQ(platform::desktop_category({"AudioVideo", "Audio", "Player"}), "public.app-category.music");
    EXPECT_EQ(platform::desktop_category({"Development", "IDE"}), "public.app-category.developer-tools");
}

// An entry with X-GNOME-Settings-Panel is a pane. Its flag is 0, its keywords are split on ";" and
// joined by 0x1E, and its sidebar field is empty. An ordinary entry without that key gives no
// pane.
TEST(DesktopEntry, SettingsPanelIsAPane) {
    TempDir dir;
    write_bytes(dir / "applications/gnome-bluetooth-panel.desktop", R"([Desktop Entry]
Type=Application
Name=Bluetooth
Keywords=share;wireless;
NoDisplay=true
X-GNOME-Settings-Panel=bluetooth
)");
    EXPECT_EQ(pane(dir / "applications/gnome-bluetooth-panel.desktop"),
              "Bluetooth\x1fgnome-bluetooth-panel.desktop\x1f" "0\x1fshare\x1ewireless\x1f");
    write_bytes(dir / "applications/plain.desktop", "[Desktop Entry]\nType=Application\nName=Plain\n");
    EXPECT_FALSE(pane(dir / "applications/plain.desktop"));
}

// The icon is drawn as 128 × 128 RGBA, 4 bytes a pixel. The centre pixel starts at byte (64 × 128
// + 64) × 4 = 33,024, and its colour comes from the fixture icon.
TEST(AppIcon, DrawsTheIcnsMemberNearest128) {
    TempDir dir;
    make_fixture_root(dir.path());
    const fs::path calc = dir / "Applications/Calculator.app";
    std::vector<std::uint8_t> buf(128 * 128 * 4, 0);
    ASSERT_EQ(kavri_app_icon(calc.c_str(), 128, buf.data(), buf.size()), 1);
    const std::size_t centre = (64 * 128 + 64) * 4;
    EXPECT_EQ(std::vector<int>(buf.begin() + centre, buf.begin() + centre + 4), (std::vector<int>{255, 128, 0, 255}));
    // Edge and capacity limits.
    EXPECT_EQ(kavri_app_icon(calc.c_str(), 0, buf.data(), buf.size()), 0);
    std::vector<std::uint8_t> big(513 * 513 * 4);
    EXPECT_EQ(kavri_app_icon(calc.c_str(), 513, big.data(), big.size()), 0);
    EXPECT_EQ(kavri_app_icon(calc.c_str(), 128, buf.data(), buf.size() - 1), 0);
    // Without an icon, or with a hostile one: 0, never a crash.
    EXPECT_EQ(kavri_app_icon((dir / "Applications/Zoom.app").c_str(), 128, buf.data(), buf.size()), 0);
    // Each malformed icns file in turn replaces the fixture's icon and must make the call return
    // 0.
    const std::vector<std::string> hostile{
        "icns\xff\xff\xff\xff" "ic07\x7f\xff\xff\xff" "\x89PNG"s,
        "icns\0\0\0\x10ic07\0\0\0\x08"s,
        "icns\0\0\x10\0ic08\0\0\x0f\xf8"s + std::string("\x89PNG\r\n\x1a\n") + std::string(4000, '\xab'),
        std::string("icns\0\0\0\x20ic09\0\0\0\x18\0\0\0\x0cjP  \r\n\x87\n\0\0\0\0", 32),
    };
    for (const std::string& bytes : hostile) {
        write_bytes(calc / "Contents/Resources/AppIcon.icns", bytes);
        EXPECT_EQ(kavri_app_icon(calc.c_str(), 128, buf.data(), buf.size()), 0);
    }
}

// The XDG data folders point into the temp folder, so only the icons written here can be found.
TEST(AppIcon, DesktopEntriesTakeThemeIcons) {
    TempDir dir;
    ScopedEnv data_home("XDG_DATA_HOME", (dir / "home").string());
    ScopedEnv data_dirs("XDG_DATA_DIRS", (dir / "usr").string());
    write_bytes(dir / "usr/icons/hicolor/48x48/apps/calc.png", png_bytes(48, 0x00ff00ff));
    write_bytes(dir / "usr/icons/hicolor/256x256/apps/calc.png", png_bytes(256, 0xff0000ff));
    write_bytes(dir / "usr/icons/hicolor/scalable/apps/calc.svg", "<svg/>");
    write_bytes(dir / "usr/icons/hicolor/scalable/apps/vector.svg", "<svg/>");
    // Candidates for "calc" put the larger bitmap first: 256 before 48, then the scalable
    // calc.svg. vector.svg has another name and is not among them.
    const std::vector<fs::path> candidates = platform::icon_theme_candidates("calc");
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], dir / "usr/icons/hicolor/256x256/apps/calc.png");
    EXPECT_EQ(candidates[1], dir / "usr/icons/hicolor/48x48/apps/calc.png");
    // A name containing ".." gives no candidates.
    EXPECT_TRUE(platform::icon_theme_candidates("../calc").empty());

    write_bytes(dir / "usr/applications/calc.desktop", "[Desktop Entry]\nType=Application\nName=Calc\nIcon=calc\n");
    std::vector<std::uint8_t> buf(128 * 128 * 4, 0);
    ASSERT_EQ(kavri_app_icon((dir / "usr/applications/calc.desktop").c_str(), 128, buf.data(), buf.size()), 1);
    // The desktop entry's Icon= name is looked up in the theme, and the 256 bitmap is the one
    // drawn.
    EXPECT_EQ(buf[(64 * 128 + 64) * 4], 255);  // the 256 bitmap, red
    EXPECT_EQ(buf[(64 * 128 + 64) * 4 + 1], 0);
    // Only a vector icon: no picture, the row keeps its placeholder.
    write_bytes(dir / "usr/applications/vector.desktop", "[Desktop Entry]\nType=Application\nName=V\nIcon=vector\n");
    // A vector file is among the candidates, but only a bitmap can be drawn.
    EXPECT_EQ(kavri_app_icon((dir / "usr/applications/vector.desktop").c_str(), 128, buf.data(), buf.size()), 0);
}
