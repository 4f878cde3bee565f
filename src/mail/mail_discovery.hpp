// Finding New Outlook's mail store in the user's home folder and which
// accounts Outlook has, and matching those accounts to the account numbers
// of search results. The store is opened one path component at a time
// below a folder descriptor, never following a symbolic link, read-only and
// close-on-exec: the descriptor later goes to the sandboxed worker. Every
// failure ends in one of a few fixed sentences shown as they are. The
// profile property lists are read in process (XML or binary).
//
//   auto located = mail_client::locate_store({.system_root = "/", .home = settings.home});
//   if (!located) show(located.error());                   // a sentence
//   else run(std::move(located->store), located->account_folders);
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.hpp"
#include "mail/mail_client.hpp"

namespace kavri::mail_client {

inline constexpr const char* OUTLOOK_NOT_INSTALLED = "Outlook is not installed on this Mac.";
inline constexpr const char* OUTLOOK_ACCESS_REFUSED =
    "macOS did not let Kavri read Outlook's mail. Allow it in System Settings > Privacy & Security > Full Disk "
    "Access, then restart Kavri.";
inline constexpr const char* OUTLOOK_STORE_MISSING =
    "Kavri found no New Outlook mail on this Mac. Open Outlook once, sign in and let it download your mail.";

inline constexpr const char* OUTLOOK_INFO_PLIST = "Applications/Microsoft Outlook.app/Contents/Info.plist";
inline constexpr const char* FALLBACK_HOME = "/var/empty";
inline constexpr const char* GROUP_CONTAINER = "Library/Group Containers/UBF8T346G9.Office";
inline constexpr const char* PROFILES_FOLDER = "Outlook/Outlook 15 Profiles";
inline constexpr std::size_t MAX_PROFILE_NAMES = 4'096;
inline constexpr std::size_t MAX_PLIST_BYTES = 1'048'576;
inline constexpr std::size_t MAX_ACCOUNT_STRINGS = 32;

struct LocatedStore {
    UniqueFd store;  // read-only, close-on-exec, blocking
    std::int64_t modified = 0;
    std::optional<std::vector<std::string>> account_folders;
};

// A sentence on failure.
using Located = std::expected<LocatedStore, std::string>;

struct LocateOptions {
    // Where "/Applications" is looked for; tests point it at a fixture tree.
    std::filesystem::path system_root = "/";
    // nullopt: the fallback home folder.
    std::optional<std::filesystem::path> home;
};

Located locate_store(const LocateOptions& options);
Located find_store_in_profiles(const std::filesystem::path& home);
Located open_store_file(const std::filesystem::path& path);

// One path component below `folder`; EINVAL for "", ".", ".." or a "/".
std::expected<UniqueFd, int> open_folder_at(int folder, std::string_view name, int flags = 0);
std::expected<UniqueFd, int> open_regular_file_at(int folder, std::string_view name);

enum class EntryKind { absent, folder, regular, other };
struct Entry {
    EntryKind kind = EntryKind::absent;
    std::int64_t modified = 0;  // regular files only
};
Entry entry_kind_at(int folder, std::string_view name);

// A property list's value under `key` of its top dictionary, as text
// (strings as they are, integers in decimal); none when missing, empty,
// of another kind or not UTF-8.
std::optional<std::string> read_plist_text(std::string_view plist, std::string_view key);
// The strings of the array under `key`: none unless it is an array of
// strings only, of at most MAX_ACCOUNT_STRINGS.
std::optional<std::vector<std::string>> read_plist_strings(std::string_view plist, std::string_view key);

bool is_account_folder_name(std::string_view text);

// The account numbers whose store names point at exactly one of Outlook's
// Exchange account folders that no other number points at, ascending.
std::vector<std::uint32_t> match_exchange_accounts(const AccountNames& names,
                                                   const std::optional<std::vector<std::string>>& folders);
// Drops the account of every hit (confirmed, possible, alternative) whose
// number is not confirmed.
void confirm_hit_accounts(Found& found, const std::optional<std::vector<std::string>>& folders);

}  // namespace kavri::mail_client
