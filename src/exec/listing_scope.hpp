// Listing scope and privacy rules: what one generated command lists, and
// which listed entries stay out of the window (developer caches, the folders
// where AI coding tools keep their sessions, those tools' session files, dot
// files, and the rest of ~/Library). The two folder tables are shared with
// the find prune rewrite and the document walk. Also: cloud-drive folders
// under ~/Library/CloudStorage and the census of online-only folders shown
// in the note after a run.
//
//   auto scope = document::listing_scope("find Documents -name 'report*'", root, false, false);
//   if (document::hide_private_path(scope, "Documents/.git/config")) ...   // hidden
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.hpp"

namespace kavri::document {

// What one shell command lists.
struct ListingScope {
    std::filesystem::path root;
    // Each reduced to its plain name components (no root marker, no "." or "..").
    std::vector<std::filesystem::path> start_paths;
    // Case-insensitive whole-name patterns of the command's explicit name globs.
    std::vector<Regex> name_patterns;
    bool include_agent_files = false;
    bool include_hidden = false;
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

// Never fails: a command that cannot be read gives empty lists.
ListingScope listing_scope(std::string_view command, const std::filesystem::path& root, bool include_agent_files,
                           bool show_hidden);

// Whether `word` (after `previous`, when there is one) is a folder argument
// of a non-find tool: no leading "-", not the value of an option, and an
// existing folder under the root (links followed).
bool is_folder_argument(std::string_view word, std::optional<std::string_view> previous,
                        const std::filesystem::path& root);

// "(?i)^…$" with * → .* and ? → . (everything else literal); none when it
// does not compile.
std::optional<Regex> glob_to_regex(std::string_view glob);

// True when the listed path (root-relative where the caller could strip the
// root, else as listed) is to be hidden.
bool hide_private_path(const ListingScope& scope, const std::filesystem::path& path);

// Any component is an AGENT_FOLDERS name.
bool inside_agent_folder(const std::filesystem::path& path);

enum class CloudProvider { OneDrive, GoogleDrive, Dropbox };

std::optional<CloudProvider> cloud_storage_provider(const std::filesystem::path& path,
                                                    const std::filesystem::path& home);

// The folders whose online-only folders are counted after a run.
std::vector<std::filesystem::path> cloud_roots_of_run(const ListingScope& scope);

struct CensusLimits {
    std::uint64_t max_entries = 1'000'000;
    std::chrono::milliseconds max_time{500};
    // Whether a folder's own status marks it online-only.
    bool (*online_only)(const struct stat&) noexcept = nullptr;  // nullptr: the platform's dataless test
};

// Online-only folders under `folder` (never listed, links never followed);
// stops with the count so far past the entry or time limit.
std::uint64_t count_online_only_folders(const std::filesystem::path& folder, const CensusLimits& limits = {});

}  // namespace kavri::document
