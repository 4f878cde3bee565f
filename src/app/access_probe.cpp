/*
 * Finds out whether the system refuses to list the chosen search folder, or the protected home
 * folders that overlap it, and words the refused names as one sentence. probe_folder_access
 * compares paths through plain_components. It finds the overlapping protected folders and tries to
 * list each one, then tries the chosen folder itself. The folder's own name is added only when no
 * refused protected folder already contains it. start_access_probe runs the probe on a task thread
 * and keeps the receiver in the App's runtime.
 */
#include "app/access_probe.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/app.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

// Only EPERM or EACCES counts as Refused; anything else, such as a missing folder, is OtherError
// and is never reported as blocked.
enum class Listing { Listed, Refused, OtherError };

// Opens the folder and reads one entry; what it holds is never looked at.
Listing try_to_list(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return errno == EPERM || errno == EACCES ? Listing::Refused : Listing::OtherError;
    // readdir returns null both at the end of a folder and on an error, so errno is cleared first;
    // an empty folder then still counts as Listed.
    errno = 0;
    bool failed = ::readdir(dir) == nullptr && errno != 0;
    // Saved before closedir, which may change errno.
    int read_error = errno;
    ::closedir(dir);
    if (!failed) return Listing::Listed;
    return read_error == EPERM || read_error == EACCES ? Listing::Refused : Listing::OtherError;
}

// For "/h/Projects/", plain_components gives "/h/Projects" and the shown name is "Projects"; a
// path with no filename, such as "/", is shown whole.
std::string name_as_text(const fs::path& folder) {
    fs::path plain = plain_components(folder);
    fs::path name = plain.filename();
    return text::to_valid_utf8(name.empty() ? plain.native() : name.native());
}

}  // namespace

fs::path plain_components(const fs::path& path) {
    fs::path out;
    for (const fs::path& part : path) {
        // Iterating "/h/Documents/" yields a final empty element; skipping it and "." makes
        // "/h/./Documents" and "/h/Documents/" equal "/h/Documents".
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

std::vector<std::pair<std::string, fs::path>> overlapping_protected_folders(const fs::path& home,
                                                                             const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> out;
    fs::path chosen = plain_components(folder);
    for (std::string_view name : protected_folder_names) {
        fs::path protected_path = plain_components(home / name);
        // Both directions count: with folder /h all three protected folders match; with folder
        // /h/Documents/x only Documents matches.
        if (paths::lies_inside(chosen, protected_path) || paths::lies_inside(protected_path, chosen)) {
            out.emplace_back(std::string(name), protected_path);
        }
    }
    return out;
}

AccessProbeResult probe_folder_access(const fs::path& folder, const fs::path& home) {
    AccessProbeResult result;
    std::vector<fs::path> refused_paths;
    for (auto& [name, path] : overlapping_protected_folders(home, folder)) {
        if (try_to_list(path) == Listing::Refused) {
            result.refused_names.push_back(name);
            refused_paths.push_back(path);
        }
    }
    result.folder_refused = try_to_list(folder) == Listing::Refused;
    if (result.folder_refused) {
        fs::path chosen = plain_components(folder);
        bool inside_refused = false;
        // Avoids naming the folder twice: if /h/Documents/x is refused inside a refused Documents,
        // only "Documents" is listed.
        for (const fs::path& refused : refused_paths) inside_refused |= paths::lies_inside(chosen, refused);
        if (!inside_refused) result.refused_names.push_back(name_as_text(folder));
    }
    return result;
}

std::string blocked_folders_sentence(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    if (names.size() == 1) return "Kavri was not allowed to open your " + names[0] + " folder, so it was not searched.";
    std::string listed;
    // Joins all names but the last with ", ", so three names read "Desktop, Documents and
    // Downloads folders".
    for (std::size_t i = 0; i + 1 < names.size(); ++i) listed += (i ? ", " : "") + names[i];
    return "Kavri was not allowed to open your " + listed + " and " + names.back() +
           " folders, so they were not searched.";
}

void start_access_probe(App& app) {
    const std::optional<std::string>& home = app.settings.environment.home;
    // Without HOME or a search folder nothing starts, and any earlier receiver stays in place.
    if (!home || !app.settings.search_root) return;
    auto rx = app.tasks.ask("access probe", [folder = *app.settings.search_root, home = fs::path(*home)](std::stop_token) {
        return probe_folder_access(folder, home);
    });
    // Only the newest probe is heard: the old receiver goes. No thread, no
    // probe: the outcome stands as worded.
    if (rx) {
        app.runtime.access_probe_rx = std::move(*rx);
    } else {
        app.runtime.access_probe_rx.reset();
    }
}

}  // namespace kavri::app
