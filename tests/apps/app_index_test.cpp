// The scan over a fixture root of bundles, settings extensions and XDG
// desktop entries.
#include "apps/app_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "apps/app_ranking.hpp"
#include "support/app_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kavri::apps;
using namespace kavri::testing;

namespace {

using Words = std::vector<std::string>;

// Points the scan's system root at the temporary folder, so every system path the scan reads
// resolves inside the fixture; every other option keeps its default.
ScanOptions options_for(const TempDir& dir) {
    ScanOptions o;
    o.system_root = dir.path();
    return o;
}

// Linear search by exact display name that returns null when nothing matches. The pointer aims
// into the scan's shared record list and stays valid only while that scan lives; callers that
// dereference it without an ASSERT rely on the fixture having that record.
const AppRecord* find(const ScanResult& scan, std::string_view name) {
    auto it = std::find_if(scan.records->begin(), scan.records->end(), [&](const AppRecord& r) { return r.name == name; });
    return it == scan.records->end() ? nullptr : &*it;
}

// Reduces each name form to its joined spelling, so a record's whole list of names compares as
// plain strings in stored order.
Words joined_forms(const std::vector<NameForm>& forms) {
    Words out;
    for (const NameForm& f : forms) out.push_back(f.joined);
    return out;
}

// Keeps only display names, in record order, so expected lists check both membership and order.
Words names(const std::vector<AppRecord>& records) {
    Words out;
    for (const AppRecord& r : records) out.push_back(r.name);
    return out;
}

}  // namespace

// "Wi-Fi" splits at the hyphen into two lowercased words and joins to "wifi". The "ÉCLAIR" row
// shows that lowercasing also reaches non-ASCII letters. A string with no letters or digits gives
// no form at all rather than an empty one.
TEST(AppIndex, NameForms) {
    EXPECT_EQ(name_form("Wi-Fi")->words, (Words{"wi", "fi"}));
    EXPECT_EQ(name_form("Wi-Fi")->joined, "wifi");
    EXPECT_EQ(name_form("ÉCLAIR 2")->words, (Words{"éclair", "2"}));
    EXPECT_FALSE(name_form(" -- "));
}

// The expected list is not sorted as a whole: each folder's entries come alphabetically, folder by
// folder, with the settings panes after them and Full Disk Access last of the panes.
TEST(AppIndex, ScansTheFixtureRoot) {
    TempDir dir;
    make_fixture_root(dir.path());
    const ScanResult scan = scan_applications(options_for(dir));
    EXPECT_EQ(names(*scan.records),
              (Words{"Calculator", "Chatter", "Notebook", "Slack", "Tabellen", "Visual Studio Code", "Xcode", "Zoom",
                     "Notes", "System Settings", "Terminal", "Bluetooth Settings", "Privacy Settings",
                     "Wi-Fi Settings", "Full Disk Access Settings"}));
    const AppRecord* settings = find(scan, "System Settings");
    ASSERT_TRUE(settings);
    // Each alias contributes its joined form and, for these two-word names, its last word alone:
    // "systemsettings" then "settings", and "systempreferences" then "preferences".
    EXPECT_EQ(joined_forms(settings->names),
              (Words{"systemsettings", "settings", "systempreferences", "preferences", "controlpanel"}));
    // The alias comes from the fixture bundle and adds "vscode" after the full name.
    const AppRecord* code = find(scan, "Visual Studio Code");
    EXPECT_EQ(joined_forms(code->names), (Words{"visualstudiocode", "vscode"}));
    // The bundle's category string is carried through unchanged.
    EXPECT_EQ(find(scan, "Xcode")->category, "public.app-category.developer-tools");
    EXPECT_EQ(joined_forms(find(scan, "Tabellen")->names), (Words{"tabellen", "spreadsheetstudio"}));
    // The pane's own name loses its trailing "Settings" in its forms, and the sidebar alias adds a
    // second form; the "Files and Folders" term is kept separately in terms.
    const AppRecord* fda = find(scan, "Full Disk Access Settings");
    EXPECT_EQ(joined_forms(fda->names), (Words{"fulldiskaccess", "privacyfulldiskaccess"}));
    EXPECT_EQ(joined_forms(fda->terms), Words{"filesandfolders"});
    // This pane opens through a URL built from its pane id, not through a path.
    EXPECT_EQ(fda->open_target, "x-apple.systempreferences:" + std::string(full_disk_access_pane_id));
    // Other panes open the settings application itself, so both their open target and their path
    // are the app bundle path.
    EXPECT_EQ(find(scan, "Privacy Settings")->open_target, (dir / settings_app_path).native());
    EXPECT_EQ(find(scan, "Wi-Fi Settings")->path, dir / settings_app_path);
    // Ordinary applications carry no open target.
    EXPECT_FALSE(find(scan, "Calculator")->open_target);
    // Every listed folder is stamped, the missing ones without a time.
    ASSERT_GE(scan.stamps.size(), 5u);
    // Index 0 is the top Applications folder, which the fixture creates, so it has a time. Index 4
    // is a listed folder the fixture does not create, stamped with an empty time.
    EXPECT_EQ(scan.stamps[0].path, dir / "Applications");
    EXPECT_TRUE(scan.stamps[0].modified);
    EXPECT_EQ(scan.stamps[4].path, dir / "System/Library/CoreServices/Applications");
    EXPECT_FALSE(scan.stamps[4].modified);
    // The fixture's ranking through a real scan.
    EXPECT_EQ(names(search_records(*scan.records, "Open the Calculator app").records), Words{"Calculator"});
    EXPECT_EQ(names(search_records(*scan.records, "spreadsheet studio").records), Words{"Tabellen"});
    EXPECT_EQ(names(search_records(*scan.records, "wifi settings").records), Words{"Wi-Fi Settings"});
    EXPECT_EQ(names(search_records(*scan.records, "chat apps").records), Words{"Chatter"});
}

TEST(AppIndex, FoldersLinksAndLimits) {
    TempDir dir;
    const fs::path apps = dir / "Applications";
    make_bundle(apps, "Real.app", {{"CFBundleIdentifier", "r"}});
    // The symlink points at Real.app, yet only "Link" appears in the names, so a bundle reached
    // twice is listed once, under the first name met.
    fs::create_symlink(apps / "Real.app", apps / "Link.app");
    // Bundles one folder down ("Vendor") are listed, but "Deeper/Three.app", two folders down, is
    // not.
    make_bundle(apps / "Vendor", "One.app", {});
    make_bundle(apps / "Vendor", "Two.app", {});
    make_bundle(apps / "Vendor/Deeper", "Three.app", {});
    make_bundle(apps / "Utilities", "Tool.app", {});
    fs::create_directories(apps / "Plain.app");  // a folder without Info.plist still counts
    // A regular file with an .app suffix is not a bundle and is skipped.
    write_bytes(apps / "File.app", "not a folder");
    // The dot-prefixed bundle never appears, so hidden names are skipped.
    make_bundle(apps, ".Hidden.app", {});
    // This bundle stays invisible until `o.home` points at "home", because the default options do
    // not scan it.
    make_bundle(dir / "home/Applications", "Mine.app", {});
    ScanOptions o = options_for(dir);
    ScanResult scan = scan_applications(o);
    // The link sorts before its target and is met first.
    EXPECT_EQ(names(*scan.records), (Words{"Link", "Plain", "One", "Two", "Tool"}));
    // The bundle id read through the link is Real's own, confirming that the record holds the
    // target's contents.
    EXPECT_EQ(find(scan, "Link")->bundle_id, "r");
    // A scanned subfolder gets its own stamp, so a change inside it can be noticed; the home
    // folder gets none while home is unset.
    EXPECT_TRUE(std::any_of(scan.stamps.begin(), scan.stamps.end(),
                            [&](const FolderStamp& s) { return s.path == apps / "Vendor"; }));
    EXPECT_FALSE(std::any_of(scan.stamps.begin(), scan.stamps.end(),
                             [&](const FolderStamp& s) { return s.path.filename() == "Applications" && s.path.parent_path() == dir / "home"; }));
    // Once home is set, its Applications folder is scanned and stamped last.
    o.home = dir / "home";
    scan = scan_applications(o);
    EXPECT_TRUE(find(scan, "Mine"));
    EXPECT_EQ(scan.stamps.back().path, dir / "home/Applications");

    // The 2001st bundle and Finder after it are left out.
    TempDir big;
    // Numbering from 10000 makes names sort the same way alphabetically and numerically. With 2001
    // bundles and a cap of 2000, App10000 through App11999 are kept (10000 + 1999), and App12000
    // and the later Finder are dropped.
    for (int i = 0; i < 2001; ++i) fs::create_directories(big / ("Applications/App" + std::to_string(10000 + i) + ".app"));
    make_bundle(big / "System/Library/CoreServices", "Finder.app", {{"CFBundleIdentifier", "com.apple.finder"}});
    const ScanResult full = scan_applications(options_for(big));
    EXPECT_EQ(full.records->size(), 2000u);
    EXPECT_EQ(full.records->back().name, "App11999");
}

TEST(AppIndex, FinderAndPanesEdgeCases) {
    TempDir dir;
    make_bundle(dir / "System/Library/CoreServices", "Finder.app", {{"CFBundleIdentifier", "com.apple.finder"}});
    const ScanResult scan = scan_applications(options_for(dir));
    // No extensions folder: no panes, not even Full Disk Access.
    ASSERT_EQ(scan.records->size(), 1u);
    // Finder gets an extra "filemanager" form beside its own name.
    EXPECT_EQ(joined_forms(scan.records->front().names), (Words{"finder", "filemanager"}));

    // Two extensions with one identifier give one pane; without "System
    // Settings" the panes keep their own names.
    TempDir two;
    // Both extensions declare the identifier "same" and the settings extension point, so they
    // collapse into the single "Sound" pane.
    for (const char* name : {"A.appex", "B.appex"}) {
        write_bytes(two / ("System/Library/ExtensionKit/Extensions/" + std::string(name) + "/Contents/Info.plist"),
                    R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>same</string>
<key>CFBundleDisplayName</key><string>Sound</string><key>EXAppExtensionAttributes</key><dict>
<key>EXExtensionPointIdentifier</key><string>com.apple.Settings.extension.ui</string></dict></dict></plist>)");
    }
    // `settings_panes` reads the extensions under the given root directly. Full Disk Access is
    // appended after the panes found, even though no extension declares it.
    const std::vector<AppRecord>& panes = settings_panes(two.path());
    EXPECT_EQ(names(panes), (Words{"Sound", "Full Disk Access"}));
}

TEST(AppIndex, DesktopEntriesAreBundlesAndPanels) {
    TempDir dir;
    const fs::path user = dir / "home/.local/share/applications";
    const fs::path system = dir / "usr/share/applications";
    write_bytes(system / "org.example.Calculator.desktop",
                "[Desktop Entry]\nType=Application\nName=Calculator\nCategories=Utility;\nExec=calc\n");
    write_bytes(system / "org.example.TextEditor.desktop",
                "[Desktop Entry]\nType=Application\nName=Text Editor\nCategories=Utility;TextEditor;\n");
    write_bytes(system / "hidden-by-user.desktop", "[Desktop Entry]\nType=Application\nName=Old Tool\n");
    // The user folder comes first in `desktop_folders`, so its entry with the same file id
    // overrides the system one, and Hidden=true there removes "Old Tool" entirely.
    write_bytes(user / "hidden-by-user.desktop", "[Desktop Entry]\nType=Application\nName=Old Tool\nHidden=true\n");
    // NoDisplay hides an ordinary entry. The Bluetooth entry below also has NoDisplay, but its
    // settings-panel key makes it a pane named "Bluetooth Settings" instead.
    write_bytes(system / "nodisplay.desktop", "[Desktop Entry]\nType=Application\nName=Helper\nNoDisplay=true\n");
    // OnlyShowIn lists only KDE while the current desktop is GNOME, so Konsole is left out.
    write_bytes(system / "kde-only.desktop", "[Desktop Entry]\nType=Application\nName=Konsole\nOnlyShowIn=KDE;\n");
    // An entry that cannot be read as a desktop entry is skipped without failing the scan.
    write_bytes(system / "broken.desktop", std::string("\0\xff[Desktop", 10));
    write_bytes(system / "gnome-bluetooth-panel.desktop",
                "[Desktop Entry]\nType=Application\nName=Bluetooth\nNoDisplay=true\nX-GNOME-Settings-Panel=bluetooth\n"
                "Keywords=wireless;share;\n");
    // Entries in subfolders of a desktop folder are included.
    write_bytes(system / "vendor/tool.desktop", "[Desktop Entry]\nType=Application\nName=Vendor Tool\n");
    ScanOptions o = options_for(dir);
    o.desktop_folders = {user, system};
    o.current_desktop = "GNOME";
    const ScanResult scan = scan_applications(o);
    // Applications come in name order and the panel comes after them, as panes do in bundle scans.
    EXPECT_EQ(names(*scan.records), (Words{"Calculator", "Text Editor", "Vendor Tool", "Bluetooth Settings"}));
    const AppRecord* calc = find(scan, "Calculator");
    // The id is the file name including ".desktop". Categories "Utility;" maps onto the utilities
    // category string that bundles use.
    EXPECT_EQ(calc->bundle_id, "org.example.Calculator.desktop");
    EXPECT_EQ(calc->category, "public.app-category.utilities");
    EXPECT_EQ(joined_forms(calc->names), Words{"calculator"});  // no forms from the file's id
    const AppRecord* panel = find(scan, "Bluetooth Settings");
    // A panel opens through its own desktop file.
    EXPECT_EQ(panel->open_target, (system / "gnome-bluetooth-panel.desktop").native());
    // Keywords become terms, one per semicolon-separated item.
    EXPECT_EQ(joined_forms(panel->terms), (Words{"wireless", "share"}));
    EXPECT_EQ(names(search_records(*scan.records, "open the calculator").records), Words{"Calculator"});
    EXPECT_EQ(names(search_records(*scan.records, "open text editor").records), Words{"Text Editor"});
    EXPECT_EQ(names(search_records(*scan.records, "bluetooth settings").records), Words{"Bluetooth Settings"});
    // The condition reduces to the user folder's stamp carrying a modification time.
    EXPECT_TRUE(std::any_of(scan.stamps.begin(), scan.stamps.end(),
                            [&](const FolderStamp& s) { return s.path == user && !s.modified.has_value() == false; }));
}
