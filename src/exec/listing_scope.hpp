// Listing scope and privacy rules: what one generated command lists, and
// which listed entries stay out of the window (developer caches, the folders
// where AI coding tools keep their sessions, those tools' session files, dot
// files, and the rest of ~/Library). The two folder tables are shared with
// the find prune rewrite and the document walk. Also: cloud-drive folders
// under ~/Library/CloudStorage and the census of online-only folders shown
// in the note after a run.
//
//   auto scope = executor::listing_scope("find Documents -name 'report*'", root, false, false);
//   if (executor::hide_private_path(scope, "Documents/.git/config")) ...   // hidden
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
#include "plan/private_folders.hpp"

namespace kavri::executor {

using private_folders::AGENT_FOLDERS;
using private_folders::agent_session_regex;
using private_folders::DEV_CACHE_FOLDERS;
using private_folders::hide_private_path;
using private_folders::inside_agent_folder;
using private_folders::is_agent_folder;
using private_folders::is_dev_cache_folder;
using private_folders::ListingScope;
using private_folders::plain_components;
using private_folders::Visibility;

// Never fails: a command that cannot be read gives empty lists.
ListingScope listing_scope(std::string_view command, const std::filesystem::path& root,
                           private_folders::Visibility visibility);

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

}  // namespace kavri::executor
