/*
 * Backs the result rows' file actions. Reveal and drag first call open_inside_root to check that
 * the path still opens under the search folder, then pass the path to the platform's reveal or
 * drag call. open_with_system skips that check and gives its target straight to the launcher.
 */
#include "app/file_actions.hpp"

#include <fcntl.h>

#include "docs/safe_open.hpp"
#include "platform/window_bridge.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

// Built once on first use and then shared. The match ignores case and needs whole words, singular
// or plural, so "API keys", "api-key" and "Token" all match, while "tokenize" does not.
const Regex& preview_privacy_regex() {
    static const Regex re =
        Regex::fixed(R"((?i)\b(credentials?|passwords?|passwds?|secrets?|tokens?|api[ _-]?keys?)\b)");
    return re;
}

// The checks are purely lexical and come before any file is touched. "/r/a/../b" normalises to
// "/r/b" and stays inside "/r", while "/r/../x" gives a relative path starting with ".." and
// fails. An empty relative means no relative path could be formed.
Result<UniqueFd> open_inside_root(const fs::path& root, const fs::path& full_path) {
    if (!root.is_absolute() || !full_path.is_absolute()) return fail("outside_root");
    const fs::path plain_root = root.lexically_normal();
    const fs::path relative = full_path.lexically_normal().lexically_relative(plain_root);
    if (relative.empty() || *relative.begin() == "..") return fail("outside_root");
    // Only the root is opened by name; everything below it is walked by open_beneath from this
    // descriptor.
    UniqueFd root_fd(::open(plain_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return fail("unreadable_root");
    return document::open_beneath(root_fd.get(), relative.native(), false);
}

void reveal_in_finder(const fs::path& path, const open_reveal::Launch& launch) {
    (void)open_reveal::reveal_item(path, launch);
}

bool reveal_result(const std::optional<fs::path>& root, const fs::path& full_path, const open_reveal::Launch& launch) {
    // The opened descriptor serves only as a check and closes at once; the reveal then acts on the
    // path itself.
    if (!root || !open_inside_root(*root, full_path)) return false;
    reveal_in_finder(full_path, launch);
    return true;
}

bool drag_out(const std::optional<fs::path>& root, const fs::path& full_path) {
    if (!root || !open_inside_root(*root, full_path)) return false;
    // The platform drag call reports success as 1; any other value counts as failure.
    return kavri_drag_file(full_path.c_str()) == 1;
}

bool open_with_system(std::string_view target, const open_reveal::Launch& launch) {
    return open_reveal::open_item(target, launch).has_value();
}

}  // namespace kavri::app
