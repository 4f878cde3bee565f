#include "mail/mail_discovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/text.hpp"
#include "mail/mail_worker.hpp"

namespace kavri::mail_client {

namespace fs = std::filesystem;

namespace {

// Linux has no "wrong file type" number; a name that is not a regular
// file is skipped like any other failure but access.
constexpr int NOT_REGULAR = EINVAL;

constexpr std::string_view EXCHANGE_SUFFIX = "_ActiveSyncExchange_HxS";
constexpr std::string_view FOLDER_SUFFIX = "_HxS";

std::string failure_sentence(int error) {
    return (error == EACCES || error == EPERM) ? OUTLOOK_ACCESS_REFUSED : OUTLOOK_STORE_MISSING;
}

bool valid_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::expected<UniqueFd, int> set_blocking(UniqueFd fd) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
    return fd;
}

// At most `cap` bytes from a regular file's start.
std::optional<std::string> read_capped(int fd, std::size_t cap) {
    std::string out;
    char buffer[8192];
    while (out.size() < cap) {
        ssize_t n = ::pread(fd, buffer, std::min(sizeof buffer, cap - out.size()), static_cast<off_t>(out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

PlistPtr parse_plist(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > MAX_PLIST_BYTES) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    return PlistPtr(root);
}

plist_t dict_item(const PlistPtr& root, std::string_view key) {
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return nullptr;
    return plist_dict_get_item(root.get(), std::string(key).c_str());
}

std::optional<std::string> string_of(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (value == nullptr) return std::nullopt;
    std::string out(value);
    std::free(value);
    return out;
}

// "+"? digits, no overflow, not zero.
std::optional<std::uint64_t> account_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value == 0 ? std::nullopt : std::optional(value);
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The last profile preferences read and what they gave; a search that
// finds the file unchanged skips reading it again.
struct PreferencesCache {
    std::mutex mutex;  // guards `identity` and `folders`
    std::optional<FileIdentity> identity;
    std::optional<std::vector<std::string>> folders;
};
PreferencesCache& preferences_cache() {
    static PreferencesCache cache;
    return cache;
}

std::optional<std::vector<std::string>> folders_from_preferences(std::string_view bytes) {
    auto count = read_plist_text(bytes, "NumberOfHxAccounts");
    if (!count || !account_count(*count)) return std::nullopt;
    auto strings = read_plist_strings(bytes, "SortedAccounts");
    if (!strings) return std::nullopt;
    std::vector<std::string> kept;
    for (auto& s : *strings) {
        if (is_account_folder_name(s)) kept.push_back(std::move(s));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::optional<std::vector<std::string>> read_account_folders(int profile) {
    auto file = open_regular_file_at(profile, "ProfilePreferences.plist");
    if (!file) return std::nullopt;
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::nullopt;
    FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    auto& cache = preferences_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.identity == identity) return cache.folders;
    }
    auto bytes = read_capped(file->get(), MAX_PLIST_BYTES);
    auto folders = bytes ? folders_from_preferences(*bytes) : std::nullopt;
    if (bytes) {
        std::lock_guard lock(cache.mutex);
        cache.identity = identity;
        cache.folders = folders;
    }
    return folders;
}

// A legacy Outlook database beside the store, or one newer than it, means
// the profile's account list may not describe this store.
bool legacy_data_allows_accounts(int profile, std::int64_t store_modified) {
    Entry data = entry_kind_at(profile, "Data");
    if (data.kind == EntryKind::absent) return true;
    if (data.kind != EntryKind::folder) return false;
    auto folder = open_folder_at(profile, "Data");
    if (!folder) return false;
    for (const char* name : {"Outlook.sqlite", "Outlook.sqlite-wal"}) {
        Entry e = entry_kind_at(folder->get(), name);
        if (e.kind == EntryKind::absent) continue;
        if (e.kind != EntryKind::regular || e.modified > store_modified) return false;
    }
    return true;
}

struct Candidate {
    std::string name;
    UniqueFd store;
    std::int64_t modified = 0;
    UniqueFd profile;
};

}  // namespace

std::expected<UniqueFd, int> open_folder_at(int folder, std::string_view name, int flags) {
    if (!valid_component(name)) return std::unexpected(EINVAL);
    int fd = ::openat(folder, std::string(name).c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
}

std::expected<UniqueFd, int> open_regular_file_at(int folder, std::string_view name) {
    if (!valid_component(name)) return std::unexpected(EINVAL);
    int raw = ::openat(folder, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) return std::unexpected(errno);
    UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(EIO);
    if (!S_ISREG(st.st_mode)) return std::unexpected(NOT_REGULAR);
    return set_blocking(std::move(fd));
}

Entry entry_kind_at(int folder, std::string_view name) {
    if (!valid_component(name)) return {EntryKind::other};
    struct stat st {};
    if (::fstatat(folder, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return {errno == ENOENT ? EntryKind::absent : EntryKind::other};
    }
    if (S_ISDIR(st.st_mode)) return {EntryKind::folder};
    if (S_ISREG(st.st_mode)) return {EntryKind::regular, st.st_mtim.tv_sec};
    return {EntryKind::other};
}

std::optional<std::string> read_plist_text(std::string_view plist, std::string_view key) {
    auto root = parse_plist(plist);
    plist_t node = dict_item(root, key);
    if (node == nullptr) return std::nullopt;
    std::optional<std::string> text;
    switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            text = string_of(node);
            break;
        case PLIST_UINT: {
            // Integers come back as unsigned words; negative ones as their
            // two's complement, which the caller's digit test then meets.
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            std::int64_t as_signed = static_cast<std::int64_t>(value);
            text = std::to_string(as_signed);
            break;
        }
        default:
            return std::nullopt;
    }
    if (!text || text->empty() || !text::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

std::optional<std::vector<std::string>> read_plist_strings(std::string_view plist, std::string_view key) {
    auto root = parse_plist(plist);
    plist_t node = dict_item(root, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_ARRAY) return std::nullopt;
    std::uint32_t size = plist_array_get_size(node);
    if (size > MAX_ACCOUNT_STRINGS) return std::nullopt;
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < size; ++i) {
        auto s = string_of(plist_array_get_item(node, i));
        if (!s || !text::is_valid_utf8(*s)) return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

bool is_account_folder_name(std::string_view text) {
    if (text.size() < 4 || text.size() > 512 || !text.ends_with(FOLDER_SUFFIX)) return false;
    if (!text::is_valid_utf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
    }
    return true;
}

Located open_store_file(const fs::path& path) {
    const std::string& text = path.native();
    if (text.find('\0') != std::string::npos) return std::unexpected(OUTLOOK_STORE_MISSING);
    int raw = ::open(text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) return std::unexpected(failure_sentence(errno));
    UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(OUTLOOK_STORE_MISSING);
    auto blocking = set_blocking(std::move(fd));
    if (!blocking) return std::unexpected(OUTLOOK_STORE_MISSING);
    return LocatedStore{std::move(*blocking), st.st_mtim.tv_sec, std::nullopt};
}

Located find_store_in_profiles(const fs::path& home) {
    const std::string& home_text = home.native();
    if (home_text.find('\0') != std::string::npos) return std::unexpected(OUTLOOK_STORE_MISSING);
    int raw = ::open(home_text.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) return std::unexpected(failure_sentence(errno));
    UniqueFd folder(raw);
    UniqueFd group;
    int group_depth = 0;
    const int group_parts = static_cast<int>(std::ranges::count(std::string_view(GROUP_CONTAINER), '/')) + 1;
    for (std::string_view path : {std::string_view(GROUP_CONTAINER), std::string_view(PROFILES_FOLDER)}) {
        for (const auto& part : text::split(path, '/')) {
            auto next = open_folder_at(folder.get(), part);
            if (!next) return std::unexpected(failure_sentence(next.error()));
            folder = std::move(*next);
            if (++group_depth == group_parts) {
                int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
                if (copy < 0) return std::unexpected(failure_sentence(errno));
                group = UniqueFd(copy);
            }
        }
    }

    // List the profiles, then sort: directory order says nothing.
    int listing = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return std::unexpected(failure_sentence(errno));
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        int error = errno;
        ::close(listing);
        return std::unexpected(failure_sentence(error));
    }
    std::vector<std::string> names;
    errno = 0;
    while (names.size() <= MAX_PROFILE_NAMES) {
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    int list_error = errno;
    ::closedir(dir);
    if (list_error != 0) return std::unexpected(failure_sentence(list_error));
    std::ranges::sort(names);

    std::vector<Candidate> candidates;
    for (const auto& name : names) {
        if (name.starts_with('.')) continue;
        auto profile = open_folder_at(folder.get(), name);
        if (!profile) continue;
        auto store = open_regular_file_at(profile->get(), "HxStore.hxd");
        if (!store) {
            if (store.error() == EACCES || store.error() == EPERM) return std::unexpected(OUTLOOK_ACCESS_REFUSED);
            continue;
        }
        struct stat st {};
        if (::fstat(store->get(), &st) != 0) continue;
        candidates.push_back({name, std::move(*store), st.st_mtim.tv_sec, std::move(*profile)});
    }
    if (candidates.empty()) return std::unexpected(OUTLOOK_STORE_MISSING);

    std::optional<std::string> default_name;
    bool profile_file_missing = false;
    if (auto file = open_regular_file_at(group.get(), "OutlookProfile.plist"); !file) {
        profile_file_missing = file.error() == ENOENT;
    } else if (auto bytes = read_capped(file->get(), MAX_PLIST_BYTES)) {
        if (auto value = read_plist_text(*bytes, "Default_Profile_Name")) {
            std::string trimmed(trim_ascii_white_space(*value));
            if (!trimmed.empty() && trimmed.find('/') == std::string::npos && !trimmed.starts_with('.')) {
                default_name = std::move(trimmed);
            }
        }
    }

    auto chosen = candidates.end();
    if (default_name) {
        chosen = std::ranges::find_if(candidates, [&](const Candidate& c) { return c.name == *default_name; });
    }
    const bool trusted =
        chosen != candidates.end() || (profile_file_missing && candidates.size() == 1);
    if (chosen == candidates.end()) {
        chosen = std::ranges::min_element(candidates, [](const Candidate& a, const Candidate& b) {
            if (a.modified != b.modified) return a.modified > b.modified;
            return a.name < b.name;
        });
    }
    LocatedStore located{std::move(chosen->store), chosen->modified, std::nullopt};
    if (trusted && legacy_data_allows_accounts(chosen->profile.get(), chosen->modified)) {
        located.account_folders = read_account_folders(chosen->profile.get());
    }
    return located;
}

Located locate_store(const LocateOptions& options) {
    struct stat st {};
    fs::path info = options.system_root / OUTLOOK_INFO_PLIST;
    if (::stat(info.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(OUTLOOK_NOT_INSTALLED);
    return find_store_in_profiles(options.home.value_or(fs::path(FALLBACK_HOME)));
}

namespace {

// The store keeps an account's name without the "_HxS" its profile folder
// name ends with (and a few stores keep it with): both spellings name the
// same folder.
std::string as_folder_name(const std::string& store_name) {
    return store_name.ends_with(FOLDER_SUFFIX) ? store_name : store_name + std::string(FOLDER_SUFFIX);
}

}  // namespace

std::vector<std::uint32_t> match_exchange_accounts(const AccountNames& names,
                                                   const std::optional<std::vector<std::string>>& folders) {
    if (!folders || folders->empty()) return {};
    std::set<std::string_view> listed(folders->begin(), folders->end());
    std::map<std::string, std::vector<std::uint32_t>> by_folder;
    for (const auto& [number, list] : names) {
        std::set<std::string> qualifying;
        for (const auto& name : list) {
            std::string folder = as_folder_name(name);
            if (folder.size() > EXCHANGE_SUFFIX.size() - 1 && folder.ends_with(EXCHANGE_SUFFIX) &&
                listed.contains(folder)) {
                qualifying.insert(std::move(folder));
            }
        }
        if (qualifying.size() == 1) by_folder[*qualifying.begin()].push_back(number);
    }
    std::vector<std::uint32_t> confirmed;
    for (const auto& [folder, numbers] : by_folder) {
        if (numbers.size() == 1) confirmed.push_back(numbers.front());
    }
    std::ranges::sort(confirmed);
    return confirmed;
}

void confirm_hit_accounts(Found& found, const std::optional<std::vector<std::string>>& folders) {
    auto confirmed = match_exchange_accounts(found.accounts, folders);
    auto check = [&](Hit& hit) {
        if (hit.account && !std::ranges::binary_search(confirmed, *hit.account)) hit.account.reset();
    };
    for (auto& hit : found.hits) check(hit);
    for (auto& hit : found.possible.hits) check(hit);
    for (auto& related : found.alternatives.hits) check(related.hit);
}

}  // namespace kavri::mail_client
