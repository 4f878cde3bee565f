// The private-folder rules shared by every listing: developer caches, the
// folders where AI coding tools keep their sessions, those tools' session
// files, dot files, and the rest of ~/Library stay out of what the window
// shows. The folder tables are shared by the find prune rewrite, the
// listing filter and the document walk.
//
//   private_folders::ListingScope scope{.root = root, .start_paths = {"Documents"}};
//   if (private_folders::hide_private_path(scope, "Documents/.git/config")) ...   // hidden
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/regex.hpp"

namespace kavri::private_folders {

// The two visibility choices a user makes for every search: whether the
// folders and session files of AI coding tools, and dot files and folders,
// may appear in what the window shows.
struct Visibility {
    bool agent_files = false;
    bool hidden_files = false;

    bool operator==(const Visibility&) const = default;
};

// What one shell command lists.
struct ListingScope {
    std::filesystem::path root;
    // Each reduced to its plain name components (no root marker, no "." or "..").
    std::vector<std::filesystem::path> start_paths;
    // Case-insensitive whole-name patterns of the command's explicit name globs.
    std::vector<Regex> name_patterns;
    // What this listing may show; hidden files also when the command itself
    // asks for them (rg --hidden).
    Visibility visibility;
};

// Version-control, package, build and tool caches (ASCII case-insensitive).
// The order is the order of the find prune clauses.
inline constexpr std::array<std::string_view, 33> DEV_CACHE_FOLDERS = {
    ".git",   ".hg",     ".svn",      "node_modules", "site-packages", "target",  "__pycache__",
    ".venv",  "venv",    ".tox",      ".mypy_cache",  ".pytest_cache", ".cache",  "cache",
    ".bun",   ".npm",    ".yarn",     ".pnpm-store",  ".cargo",        ".rustup", ".gradle",
    ".m2",    ".nvm",    ".docker",   ".orbstack",    ".ollama",       ".cocoapods", ".terraform",
    ".next",  ".turbo",  ".Trash",    ".zsh_sessions", "Library"};

// Where AI coding tools keep configuration, sessions and caches.
inline constexpr std::array<std::string_view, 49> AGENT_FOLDERS = {
    ".claude",     ".grok",        ".codex",       ".gemini",      ".qwen",          ".kimi",
    ".kimi-code",  ".opencode",    "opencode",     ".zcode",       ".zcode-plugin",  ".aider",
    ".goose",      ".crush",       ".amp",         ".cline",       ".roo",           ".kilo",
    ".kilocode",   ".continue",    ".copilot",     ".cursor",      ".factory",       ".openhands",
    ".vibe",       ".augment",     ".pi",          ".trae",        ".trae-agent",    ".codeium",
    ".windsurf",   ".kiro",        ".amazonq",     "amazonq",      "amazon-q",       ".agents",
    "grok-build",  "gemini-cli",   "qwen-code",    "kimi-cli",     "kimi-code",      "Roo-Code",
    "kilocode",    "copilot-cli",  "OpenHands-CLI", "mistral-vibe", "pi-mono",       "trae-agent",
    "amazon-q-developer-cli"};

bool is_dev_cache_folder(std::string_view name);
bool is_agent_folder(std::string_view name);

// Session files AI tools write, matched against a lower-cased relative path
// with "/" separators. Compiled once per process.
const Regex& agent_session_regex();

// The plain name components of a path: no root marker, "." or "..".
std::filesystem::path plain_components(const std::filesystem::path& path);

// True when the listed path (root-relative where the caller could strip the
// root, else as listed) is to be hidden.
bool hide_private_path(const ListingScope& scope, const std::filesystem::path& path);

// Any component is an AGENT_FOLDERS name.
bool inside_agent_folder(const std::filesystem::path& path);

}  // namespace kavri::private_folders
