/*
 * Locates the user's folders and the program's tools folder. home_dir prefers $HOME and falls back
 * to the password database, and app_support_dir builds on it. The tools folder is written once per
 * process under a mutex, so every thread reads either nothing or the one recorded value. The other
 * helpers resolve links and compare paths without throwing.
 */
#include "common/paths.hpp"

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "common/text.hpp"

namespace kavri::paths {
namespace {

// tools_set, not tools itself, marks the folder as recorded, so storing nullopt still makes later
// calls return false.
std::mutex tools_mutex;  // guards the two values below
bool tools_set = false;
std::optional<std::filesystem::path> tools;

}  // namespace

// The one reading of HOME below the program's entry: the home-folder
// fallback, which must also answer where no settings were handed down (the
// worker copies, the install hand-over), so it asks the system itself.
std::filesystem::path home_dir() {
    const char* env = ::getenv("HOME");
    if (env && env[0] == '/' && text::is_valid_utf8(env)) return env;
    // Scratch space getpwuid_r fills with the entry's strings; when it is too small the call fails
    // and the result is empty.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

std::filesystem::path app_support_dir() {
    std::filesystem::path home = home_dir();
    if (home.empty()) return {};
    return home / "Library" / "Application Support" / "kavri";
}

bool set_tools_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(tools_mutex);
    if (tools_set) return false;
    tools_set = true;
    tools = std::move(folder);
    return true;
}

std::optional<std::filesystem::path> tools_folder() {
    std::lock_guard lock(tools_mutex);
    return tools;
}

std::filesystem::path current_executable() {
    std::error_code ec;
    // Linux exposes the running binary's path as the /proc/self/exe link; any error gives an empty
    // path.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : p;
}

std::optional<std::filesystem::path> tools_folder_beside_executable() {
    std::filesystem::path exe = current_executable();
    if (exe.empty()) return std::nullopt;
    std::filesystem::path folder = exe.parent_path() / "tools";
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return folder;
    return std::nullopt;
}

std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
    std::error_code ec;
    // canonical needs the path to exist, so a missing file also gives none.
    std::filesystem::path p = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return p;
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    // Compares whole components, so /a/bc does not lie inside /a/b, while /a/b itself does and an
    // empty root holds every path.
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

}  // namespace kavri::paths
