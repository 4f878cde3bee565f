/*
 * Decides whether a listed path is hidden as private: developer cache folders, agent folders and
 * agent session files unless the scope admits agent files, and dot files or anything under a dot
 * folder unless hidden files are shown. hide_private_path reduces the path with plain_components,
 * finds the deepest start path it lies under and judges only the components below it. The dot
 * rules never hide ".env" files.
 */
#include "plan/private_folders.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "common/text.hpp"

namespace kavri::private_folders {
namespace fs = std::filesystem;
namespace {

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view name) {
    // Names compare case-insensitively in ASCII, so "Node_Modules" matches a lower-case table
    // entry.
    return std::any_of(table.begin(), table.end(), [&](std::string_view t) { return text::ascii_iequals(t, name); });
}

std::vector<std::string> component_texts(const fs::path& path) {
    std::vector<std::string> comps;
    for (const auto& c : plain_components(path)) comps.push_back(text::to_valid_utf8(c.native()));
    return comps;
}

bool any_pattern_matches(const ListingScope& scope, std::string_view name) {
    return std::any_of(scope.name_patterns.begin(), scope.name_patterns.end(),
                       [&](const Regex& re) { return re.is_match(name); });
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

bool is_dev_cache_folder(std::string_view name) { return in_table(DEV_CACHE_FOLDERS, name); }
bool is_agent_folder(std::string_view name) { return in_table(AGENT_FOLDERS, name); }

const Regex& agent_session_regex() {
    // Function-local static: compiled once, thread-safe initialisation.
    static const Regex re = Regex::fixed(R"(
        (^|/)(system_)?prompt\.txt$                      # the prompt a tool sent to a model
      | (^|/)segment_\d{3}\.md$                          # a session's compaction segments
      | (^|/)\.aider\.chat\.history\.md$                 # a transcript kept beside the code
      | (^|/)[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}/
            (tool-results|web_fetch|compaction|workflows|prompts)/   # inside a session folder
      | (^|/)-[^/]+/memory/[^/]+\.md$                    # memory notes of a dashed project folder
      | (^|/)(plugins/(marketplaces|cache)|marketplace-cache|paste-cache|\.tmp/plugins|skills/synced)/
    )",
                                         RegexOptions{.extended = true});
    return re;
}

// Drops the root and any empty, "." and ".." components without resolving them, so "/a/./b/"
// becomes "a/b".
fs::path plain_components(const fs::path& path) {
    fs::path out;
    for (const auto& c : path.relative_path()) {
        const std::string& s = c.native();
        if (s.empty() || s == "." || s == "..") continue;
        out /= c;
    }
    return out;
}

bool hide_private_path(const ListingScope& scope, const fs::path& path) {
    fs::path relative = plain_components(path);
    std::vector<std::string> comps = component_texts(relative);
    if (comps.empty()) return false;
    const std::size_t n = comps.size();

    // depth is the component count of the longest start path that is a case-insensitive prefix of
    // the path. For example, start "docs" and path "Docs/x/y" give depth 1. The sp.size() <= depth
    // skip stops a shorter match from replacing a longer one.
    std::size_t depth = 0;
    for (const auto& start : scope.start_paths) {
        std::vector<std::string> sp = component_texts(start);
        if (sp.size() > n || sp.size() <= depth) continue;
        bool prefix = true;
        for (std::size_t i = 0; i < sp.size() && prefix; ++i) prefix = text::ascii_iequals(sp[i], comps[i]);
        if (prefix) depth = sp.size();
    }
    // A path that is itself a start path is never hidden.
    if (depth == n) return false;

    bool start_in_agent = false;
    // Starting inside an agent folder lets everything below it count as admitted agent files.
    for (std::size_t i = 0; i < depth; ++i) start_in_agent = start_in_agent || is_agent_folder(comps[i]);
    const bool agent_included = scope.visibility.agent_files || start_in_agent;
    const bool cloud_path =
        n >= 2 && text::ascii_iequals(comps[0], "Library") && text::ascii_iequals(comps[1], "CloudStorage");

    bool inside_agent = start_in_agent;
    bool dot_folder = false;
    // Only the ancestors below the start are checked here, and the last component is judged later.
    // Under Library/CloudStorage, the leading component is spared only when depth is 0. An agent
    // folder clears any dot folder seen above it.
    for (std::size_t i = depth; i + 1 < n; ++i) {
        const std::string& comp = comps[i];
        if (is_dev_cache_folder(comp) || (!agent_included && is_agent_folder(comp))) {
            if (i == 0 && cloud_path) continue;
            return true;
        }
        if (is_agent_folder(comp)) inside_agent = true;
        if (!inside_agent && comp.starts_with(".")) dot_folder = true;
        if (inside_agent) dot_folder = false;
    }

    const std::string& entry = comps.back();
    const bool named = any_pattern_matches(scope, entry);
    // A cache or agent name hides the entry itself only if the entry is a folder under scope.root
    // and no scope name pattern matches it.
    if (!named && (is_dev_cache_folder(entry) || (!agent_included && is_agent_folder(entry))) &&
        is_folder(scope.root / relative)) {
        return true;
    }

    if (!agent_included) {
        // The regex sees the whole lower-cased path joined with "/", including the start
        // components.
        std::string joined;
        for (std::size_t i = 0; i < n; ++i) {
            if (i) joined += '/';
            joined += comps[i];
        }
        if (agent_session_regex().is_match(text::ascii_lower(joined))) return true;
    }

    // The order matters: ".env" files are kept first, and a dot folder can hide only what the
    // agent, ".env" suffix and hidden-files exceptions let through.
    std::string name = text::ascii_lower(entry);
    if (name == ".env" || name.starts_with(".env.")) return false;
    if (inside_agent || name.ends_with(".env") || scope.visibility.hidden_files) return false;
    if (dot_folder) return true;
    if (name.starts_with(".") && !named) return true;
    return false;
}

// Every component of the path is checked as given, including the last one, without
// plain_components.
bool inside_agent_folder(const fs::path& path) {
    for (const auto& c : path) {
        if (is_agent_folder(c.native())) return true;
    }
    return false;
}

}  // namespace kavri::private_folders
