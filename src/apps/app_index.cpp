/*
 * Builds the application index by scanning folders for application bundles, XDG desktop entries
 * and settings panes, and turning each into an AppRecord with the name forms it is matched by.
 * scan_applications lists fixed folders under the system root and the user's Applications folder
 * through list_folder, and collects bundle paths with add_app_bundle. It then adds what
 * scan_desktop_folders finds. Each found path is described through the platform bridge
 * (describe_app, read_settings_pane), whose answer is NUL-terminated text with fields split by
 * 0x1f and list items split by 0x1e. Settings extensions are read once per root and cached for the
 * process, and each listed folder's modification time is returned beside the records.
 */
#include "apps/app_index.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>

#include "common/text.hpp"
#include "platform/app_bridge.hpp"

namespace fs = std::filesystem;

namespace kavri::apps {

namespace {

// Bridge answer sizes: one description fits the small buffer; the large one is shared by every
// extension read in settings_panes.
constexpr std::size_t describe_buffer_bytes = 4096;
constexpr std::size_t pane_buffer_bytes = 262144;

// Extra names for one bundle identifier, matched case-insensitively in app_record.
struct Alias {
    std::string_view bundle_id;
    std::vector<std::string_view> names;
};

const std::array<Alias, 5>& aliases() {
    static const std::array<Alias, 5> table{{
        {"com.microsoft.VSCode", {"vscode", "vs code"}},
        {"com.apple.systempreferences", {"settings", "system preferences", "preferences", "control panel"}},
        {"com.apple.ActivityMonitor", {"task manager"}},
        {"com.apple.Terminal", {"command line"}},
        {"com.apple.finder", {"file manager"}},
    }};
    return table;
}

std::string utf8_name(const fs::path& p) { return text::to_valid_utf8(p.native()); }

bool has_extension(const fs::path& p, std::string_view ext) {
    return text::ascii_iequals(p.extension().native(), ext);
}

bool hidden_name(const fs::path& p) { return p.filename().native().starts_with("."); }

// Adds the form unless it has no word or repeats a joined form already kept.
void add_form(std::vector<NameForm>& forms, const std::vector<NameForm>& also_taken, std::string_view source) {
    // Forms are compared by their joined words, so "File Manager" and "file-manager" both join to
    // "filemanager" and only the first is kept; also_taken lets terms skip forms already used as
    // names.
    std::optional<NameForm> form = name_form(source);
    if (!form) return;
    auto same = [&](const NameForm& f) { return f.joined == form->joined; };
    if (std::any_of(forms.begin(), forms.end(), same) || std::any_of(also_taken.begin(), also_taken.end(), same)) {
        return;
    }
    forms.push_back(std::move(*form));
}

std::vector<std::string> answer_fields(const std::vector<char>& buffer) {
    // No NUL in the buffer means the answer has no end inside it, so it gives no fields.
    const auto nul = std::find(buffer.begin(), buffer.end(), '\0');
    if (nul == buffer.end()) return {};
    const std::string answer = text::to_valid_utf8(std::string_view(buffer.data(), nul - buffer.begin()));
    std::vector<std::string> fields;
    std::size_t from = 0;
    // Splits at each 0x1f; a found answer always yields at least one field, and separators at
    // either end give empty fields, so "a\x1fb\x1f" gives "a", "b" and "".
    for (;;) {
        const std::size_t sep = answer.find('\x1f', from);
        fields.push_back(answer.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
        if (sep == std::string::npos) break;
        from = sep + 1;
    }
    return fields;
}

std::vector<std::string> list_items(std::string_view field) {
    std::vector<std::string> out;
    // Items are split at 0x1e and trimmed, and blank items are dropped, so " x \x1e\x1e y" gives
    // "x" and "y".
    for (const std::string& item : text::split(field, '\x1e')) {
        std::string_view trimmed = text::trim_white_space(item);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

template <class Visit>
void list_folder(const fs::path& folder, Visit visit) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // An error while opening or advancing ends the listing; entries read before it are still
    // visited.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // Listing order is the file system's; sorting keeps scans repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& e : entries) visit(e);
}

// Desktop entries of the XDG applications folders: an id met first wins,
// also when that entry is hidden (that is how a user hides a system entry).
struct DesktopScan {
    std::vector<fs::path> applications;
    std::vector<fs::path> panels;
};

DesktopScan scan_desktop_folders(const ScanOptions& options, std::vector<FolderStamp>& stamps) {
    DesktopScan out;
    std::set<std::string> ids;
    std::set<fs::path> seen;
    // The id is claimed before the listed and duplicate-path checks, so an entry not shown on this
    // desktop still hides every later entry with the same id.
    auto consider = [&](const fs::path& file) {
        if (hidden_name(file) || file.extension() != ".desktop") return;
        // The cap counts application entries only; settings panels do not count toward it.
        if (out.applications.size() >= max_desktop_entries) return;
        std::optional<platform::DesktopEntry> entry = platform::read_desktop_entry(file);
        if (!entry || !ids.insert(entry->id).second) return;
        if (!platform::desktop_entry_listed(*entry, options.current_desktop)) return;
        std::error_code ec;
        const fs::path canonical = fs::canonical(file, ec);
        if (ec || !seen.insert(canonical).second) return;
        (entry->settings_panel ? out.panels : out.applications).push_back(file);
    };
    // Folders are taken in their given order, so the first folder wins an id; each folder and each
    // non-hidden, non-link subfolder one level down gets a stamp.
    for (const fs::path& folder : options.desktop_folders) {
        stamps.push_back({folder, folder_modified(folder)});
        list_folder(folder, [&](const fs::directory_entry& e) {
            std::error_code ec;
            if (e.is_directory(ec) && !e.is_symlink(ec) && !hidden_name(e.path())) {
                stamps.push_back({e.path(), folder_modified(e.path())});
                list_folder(e.path(), [&](const fs::directory_entry& inner) { consider(inner.path()); });
            } else {
                consider(e.path());
            }
        });
    }
    return out;
}

}  // namespace

std::vector<std::string> name_words(std::string_view source) { return text::lowered_words(source); }

std::optional<NameForm> name_form(std::string_view source) {
    NameForm form;
    form.words = name_words(source);
    if (form.words.empty()) return std::nullopt;
    // joined runs the words together, e.g. "system" and "settings" give "systemsettings".
    for (const std::string& w : form.words) form.joined += w;
    return form;
}

ScanOptions ScanOptions::from_variables(const Variables& variables) {
    ScanOptions options;
    const auto& [home, root, data_home, dirs, desktop] = variables;
    // A relative system root is ignored and "/" stays.
    if (root && root->starts_with('/')) options.system_root = *root;
    if (home) options.home = fs::path(*home);
    // An absolute XDG_DATA_HOME gives the first folder; otherwise an absolute HOME gives
    // ~/.local/share/applications; otherwise there is no user folder.
    if (data_home && data_home->starts_with('/')) {
        options.desktop_folders.push_back(fs::path(*data_home) / "applications");
    } else if (home && home->starts_with('/')) {
        options.desktop_folders.push_back(fs::path(*home) / ".local/share/applications");
    }
    // An unset or empty XDG_DATA_DIRS falls back to the two standard folders; relative entries and
    // folders already listed are skipped, so "/usr/share:rel:/usr/share" adds
    // /usr/share/applications once.
    const std::string list = dirs && !dirs->empty() ? *dirs : "/usr/local/share:/usr/share";
    for (const std::string& d : text::split(list, ':')) {
        if (!d.starts_with("/")) continue;
        const fs::path folder = fs::path(d) / "applications";
        if (std::find(options.desktop_folders.begin(), options.desktop_folders.end(), folder) ==
            options.desktop_folders.end()) {
            options.desktop_folders.push_back(folder);
        }
    }
    if (desktop) options.current_desktop = *desktop;
    return options;
}

std::optional<fs::file_time_type> folder_modified(const fs::path& folder) {
    std::error_code ec;
    const fs::file_time_type t = fs::last_write_time(folder, ec);
    if (ec) return std::nullopt;
    return t;
}

void add_app_bundle(std::set<fs::path>& seen, const fs::path& candidate, std::vector<fs::path>& bundles) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(candidate, ec);
    // Resolving first means a link to a bundle already seen is dropped too, and a path that cannot
    // be resolved is dropped as well.
    if (ec || bundles.size() >= max_bundles) return;
    if (!fs::is_directory(canonical, ec) || !has_extension(canonical, ".app")) return;
    if (!seen.insert(canonical).second) return;
    bundles.push_back(candidate);
}

std::optional<AppInfo> describe_app(const fs::path& bundle) {
    const std::string path = bundle.native();
    // A path with an embedded NUL could not pass through c_str intact, so it is refused.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::vector<char> buffer(describe_buffer_bytes, '\0');
    // The bridge must return 1 and leave a NUL-terminated answer; anything else means no
    // description.
    if (kavri_app_describe(path.c_str(), buffer.data(), buffer.size()) != 1) return std::nullopt;
    std::vector<std::string> fields = answer_fields(buffer);
    if (fields.empty()) return std::nullopt;
    // Missing trailing fields become empty strings; fields beyond the fifth are ignored.
    fields.resize(std::max<std::size_t>(fields.size(), 5));
    return AppInfo{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

AppRecord app_record(const fs::path& bundle, const std::optional<AppInfo>& info) {
    const std::string stem = utf8_name(bundle.stem());
    // With no description the stem stands in for the display name, so "Foo.app" is named "Foo" and
    // found by "foo".
    const AppInfo read = info.value_or(AppInfo{.display_name = stem});
    AppRecord record;
    record.path = bundle;
    record.name = text::is_blank(read.display_name) ? stem : read.display_name;
    record.bundle_id = read.bundle_identifier;
    record.category = text::ascii_lower(read.category_type);
    // Names are added in this order: display name, bundle display name, bundle name, then stem and
    // aliases; a repeat of a joined form is dropped.
    add_form(record.names, {}, read.display_name);
    add_form(record.names, {}, read.bundle_display_name);
    add_form(record.names, {}, read.bundle_name);
    // A desktop entry's file name is its id (org.gnome.Calculator), no
    // name a user says: matching it would find every entry of a vendor.
    if (!(has_extension(bundle, ".desktop") && info)) add_form(record.names, {}, stem);
    for (const Alias& alias : aliases()) {
        if (!text::ascii_iequals(alias.bundle_id, record.bundle_id)) continue;
        for (std::string_view name : alias.names) add_form(record.names, {}, name);
    }
    return record;
}

AppRecord settings_pane_record(std::string_view pane_name, std::string_view id, bool url,
                               const std::vector<std::string>& terms, const std::vector<std::string>& sidebar,
                               bool settings_named, const fs::path& system_root) {
    const std::string trimmed(text::trim_white_space(pane_name));
    AppRecord record;
    record.path = system_root / settings_app_path;
    // With settings_named, a pane "Displays" is named "Displays Settings", while "Sound Settings"
    // keeps its name.
    record.name = settings_named && !text::lower_full(trimmed).ends_with("settings") ? trimmed + " Settings" : trimmed;
    record.bundle_id = std::string(id);
    // Names are added before terms, so a form given both as a name and as a term is kept only as a
    // name.
    add_form(record.names, record.terms, trimmed);
    for (const std::string& s : sidebar) add_form(record.names, record.terms, s);
    for (const std::string& t : terms) add_form(record.terms, record.names, t);
    // A URL pane opens through the settings URL scheme followed by its id; otherwise the settings
    // app's path is opened.
    record.open_target = url ? "x-apple.systempreferences:" + record.bundle_id : record.path.native();
    return record;
}

std::optional<AppRecord> read_settings_pane(const fs::path& extension, std::vector<char>& buffer, bool settings_named,
                                            const fs::path& system_root) {
    const std::string path = extension.native();
    if (path.find('\0') != std::string::npos || buffer.empty()) return std::nullopt;
    if (kavri_settings_pane(path.c_str(), buffer.data(), buffer.size()) != 1) return std::nullopt;
    std::vector<std::string> fields = answer_fields(buffer);
    // Fields are: 0 the name, 1 the id, 2 "1" for a URL pane, 3 the terms, 4 the sidebar names.
    // Fewer than three fields, an empty id or a blank name give nothing.
    if (fields.size() < 3) return std::nullopt;
    fields.resize(std::max<std::size_t>(fields.size(), 5));
    if (fields[1].empty() || text::is_blank(fields[0])) return std::nullopt;
    return settings_pane_record(fields[0], fields[1], fields[2] == "1", list_items(fields[3]), list_items(fields[4]),
                                settings_named, system_root);
}

const std::vector<AppRecord>& settings_panes(const fs::path& system_root) {
    // Read once per root and process: extensions do not come and go while
    // the program runs. Entries are never removed, so references stay good.
    static std::mutex mutex;  // guards `built`
    // Each list lives behind its own pointer, so a returned reference does not depend on where the
    // map keeps its values.
    static std::map<fs::path, std::unique_ptr<const std::vector<AppRecord>>> built;
    std::lock_guard lock(mutex);
    // A root is built once under the lock, and later calls return the cached list, even when it is
    // empty.
    if (auto it = built.find(system_root); it != built.end()) return *it->second;
    std::vector<AppRecord> panes;
    const fs::path folder = system_root / "System/Library/ExtensionKit/Extensions";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // When the extensions folder cannot be opened, an empty list is cached, without the Full Disk
    // Access pane.
    if (!ec) {
        const std::optional<AppInfo> settings = describe_app(system_root / settings_app_path);
        // Pane names get " Settings" only when the settings app describes itself as System
        // Settings.
        const bool named = settings && settings->display_name == "System Settings";
        std::vector<char> buffer(pane_buffer_bytes, '\0');
        list_folder(folder, [&](const fs::directory_entry& e) {
            if (e.path().extension() != ".appex") return;
            if (std::optional<AppRecord> r = read_settings_pane(e.path(), buffer, named, system_root)) {
                panes.push_back(std::move(*r));
            }
        });
        // A stable sort by id followed by unique keeps, for each id, the first pane in path order.
        std::stable_sort(panes.begin(), panes.end(),
                         [](const AppRecord& a, const AppRecord& b) { return a.bundle_id < b.bundle_id; });
        panes.erase(std::unique(panes.begin(), panes.end(),
                                [](const AppRecord& a, const AppRecord& b) { return a.bundle_id == b.bundle_id; }),
                    panes.end());
        // Appended after the dedupe, so for a readable folder this pane is always present and
        // always last.
        panes.push_back(settings_pane_record("Full Disk Access", full_disk_access_pane_id, true, {"Files and Folders"},
                                             {"Privacy Full Disk Access"}, named, system_root));
    }
    auto& slot = built[system_root];
    slot = std::make_unique<const std::vector<AppRecord>>(std::move(panes));
    return *slot;
}

ScanResult scan_applications(const ScanOptions& options) {
    if (options.before_scan) options.before_scan();
    const fs::path& root = options.system_root;
    struct Folder {
        fs::path path;
        bool enter_subfolders;
    };
    // Only the top Applications folders are entered one level deep; the others are listed flat.
    std::vector<Folder> folders{{root / "Applications", true},
                                {root / "Applications/Utilities", false},
                                {root / "System/Applications", false},
                                {root / "System/Applications/Utilities", false},
                                {root / "System/Library/CoreServices/Applications", false}};
    // fixed lists the root folders, so a subfolder such as Applications/Utilities, already listed
    // on its own, is not entered a second time.
    std::vector<fs::path> fixed;
    for (const Folder& f : folders) fixed.push_back(f.path);
    if (options.home) folders.push_back({*options.home / "Applications", true});

    ScanResult result;
    std::set<fs::path> seen;
    std::vector<fs::path> bundles;
    for (const Folder& folder : folders) {
        result.stamps.push_back({folder.path, folder_modified(folder.path)});
        list_folder(folder.path, [&](const fs::directory_entry& e) {
            if (hidden_name(e.path())) return;
            if (has_extension(e.path(), ".app")) {
                add_app_bundle(seen, e.path(), bundles);
                return;
            }
            std::error_code ec;
            // Links to folders are not entered, so a link cannot pull in another tree or loop
            // back.
            if (!folder.enter_subfolders || e.is_symlink(ec) || !e.is_directory(ec)) return;
            if (std::find(fixed.begin(), fixed.end(), e.path()) != fixed.end()) return;
            result.stamps.push_back({e.path(), folder_modified(e.path())});
            list_folder(e.path(), [&](const fs::directory_entry& inner) {
                if (!hidden_name(inner.path()) && has_extension(inner.path(), ".app")) {
                    add_app_bundle(seen, inner.path(), bundles);
                }
            });
        });
    }
    // Finder sits directly in CoreServices, which is not among the listed folders, so it is added
    // by path.
    add_app_bundle(seen, root / "System/Library/CoreServices/Finder.app", bundles);
    // Desktop folders are scanned after the bundles and add their stamps to the same list.
    const DesktopScan desktop = scan_desktop_folders(options, result.stamps);

    auto records = std::make_shared<std::vector<AppRecord>>();
    records->reserve(bundles.size() + desktop.applications.size());
    // Record order is: bundles, desktop applications, the cached settings panes, then desktop
    // panels sorted by id.
    for (const fs::path& b : bundles) records->push_back(app_record(b, describe_app(b)));
    for (const fs::path& e : desktop.applications) records->push_back(app_record(e, describe_app(e)));
    const std::vector<AppRecord>& panes = settings_panes(root);
    records->insert(records->end(), panes.begin(), panes.end());
    // The desktop's settings panels: panes that start through their own entry.
    std::vector<char> buffer(describe_buffer_bytes, '\0');
    std::vector<AppRecord> panels;
    for (const fs::path& e : desktop.panels) {
        // A panel is read like a settings extension and always named with " Settings", then opens
        // through its own entry file instead of the settings app.
        if (std::optional<AppRecord> r = read_settings_pane(e, buffer, true, root)) {
            r->path = e;
            r->open_target = e.native();
            panels.push_back(std::move(*r));
        }
    }
    // Sorted by id so the order does not depend on folder order; duplicate ids are kept here.
    std::stable_sort(panels.begin(), panels.end(),
                     [](const AppRecord& a, const AppRecord& b) { return a.bundle_id < b.bundle_id; });
    records->insert(records->end(), panels.begin(), panels.end());
    result.records = std::move(records);
    return result;
}

}  // namespace kavri::apps
