/*
 * Works out from a command's text what one listing covers: its start paths, the name patterns it
 * searches for, and whether hidden files are asked for. It also names the cloud provider of a path
 * under ~/Library/CloudStorage and picks the folders whose online-only folders are counted after a
 * run. It counts them with a walk bounded by entries and time. Start paths come only from the
 * first segment, while name patterns and --hidden are read from every word of the line.
 */
#include "exec/listing_scope_internal.hpp"

#include <dirent.h>

#include <algorithm>
#include <system_error>

#include "common/shell_words.hpp"
#include "common/text.hpp"
#include "exec/policy.hpp"
#include "platform/dataless.hpp"

namespace kavri::executor {
namespace fs = std::filesystem;
namespace {

bool is_segment_end(std::string_view word) { return word == ";" || word == "|" || word == "&&" || word == "||"; }

// Options whose next word is a value, so that value is never taken for a folder argument.
constexpr std::array<std::string_view, 17> VALUE_OPTIONS = {
    "-g",     "-d",      "-t",       "-T",       "-e",       "-f",         "-m",          "--glob",     "--type",
    "--file", "--sort",  "--iglob",  "--sortr",  "--regexp", "--type-not", "--max-depth", "--max-count"};

bool has_letter_or_digit(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        text::Decoded d = text::decode_at(s, i);
        if (text::is_alphabetic(d.cp) || text::is_numeric(d.cp)) return true;
        // Advances by the decoded length, or by one byte when that length is 0, so the loop always
        // ends on bad UTF-8.
        i += d.len ? d.len : 1;
    }
    return false;
}

// A bare extension glob such as "*.pdf": it names a kind of file, not a file.
bool is_bare_extension(std::string_view g) {
    // "*.pdf" and "*.tar.gz" count as bare; "*.p?f" and "report*.pdf" do not.
    if (!g.starts_with("*.")) return false;
    std::string_view rest = g.substr(2);
    return rest.find_first_of("*?") == std::string_view::npos;
}

bool is_folder(const fs::path& p) {
    // Any file-system error reads as "not a folder".
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// "Library" directly followed by "CloudStorage" among the components.
bool holds_cloud_storage(const fs::path& p) {
    // Both names are compared case-insensitively, so "library/cloudstorage" counts too.
    std::string previous;
    for (const auto& c : p) {
        std::string name = c.native();
        if (text::ascii_iequals(previous, "Library") && text::ascii_iequals(name, "CloudStorage")) return true;
        previous = std::move(name);
    }
    return false;
}

}  // namespace

namespace {

// Whether `word` (after `previous`, when there is one) is a folder argument
// of a non-find tool: no leading "-", not the value of an option, and an
// existing folder under the root (links followed).
bool is_folder_argument(std::string_view word, std::optional<std::string_view> previous, const fs::path& root) {
    if (word.starts_with("-")) return false;
    if (previous && std::find(VALUE_OPTIONS.begin(), VALUE_OPTIONS.end(), *previous) != VALUE_OPTIONS.end()) {
        return false;
    }
    // Decided by what exists on disk now, joined to the root.
    return is_folder(root / fs::path(std::string(word)));
}

}  // namespace

std::optional<Regex> glob_to_regex(std::string_view glob) {
    // Every regex metacharacter is escaped first. The replacements below then turn only the
    // escaped "*" and "?" into wildcards: "report*" becomes "report\*", then "report.*", then
    // "(?i)^report.*$".
    static constexpr std::string_view meta = "\\.+*?()|[]{}^$#&-~";
    std::string escaped;
    for (char c : glob) {
        if (meta.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    auto replace = [](std::string s, std::string_view from, std::string_view to) {
        std::string out;
        std::size_t pos = 0;
        while (true) {
            std::size_t at = s.find(from, pos);
            if (at == std::string::npos) break;
            out.append(s, pos, at - pos);
            out += to;
            pos = at + from.size();
        }
        out.append(s, pos);
        return out;
    };
    escaped = replace(std::move(escaped), "\\*", ".*");
    escaped = replace(std::move(escaped), "\\?", ".");
    auto re = Regex::compile("(?i)^" + escaped + "$");
    if (!re) return std::nullopt;
    return std::move(*re);
}

ListingScope listing_scope(std::string_view command, const fs::path& root, Visibility visibility) {
    ListingScope scope;
    scope.root = root;
    scope.visibility = visibility;

    auto spaced = policy::space_operators(command);
    // When spacing refuses the line, its raw text is split anyway.
    std::string text = spaced ? *spaced : std::string(command);
    auto split = shell_words::split(text);
    // An unsplittable command keeps only the root and the given visibility.
    if (!split) return scope;
    const std::vector<std::string>& words = *split;

    std::size_t segment_end = 0;
    while (segment_end < words.size() && !is_segment_end(words[segment_end])) ++segment_end;

    std::vector<std::string> starts;
    if (segment_end > 0) {
        // For find, -H, -L and -P are skipped. Then every word up to the first one that begins the
        // expression is a start path, an empty word included.
        if (words[0] == "find") {
            std::size_t i = 1;
            while (i < segment_end && (words[i] == "-H" || words[i] == "-L" || words[i] == "-P")) ++i;
            for (; i < segment_end; ++i) {
                const std::string& w = words[i];
                if (!w.empty() && (w.starts_with("-") || w == "!" || w == "(")) break;
                starts.push_back(w);
            }
        } else {
            // Any other tool: every word of the first segment that names an existing folder under
            // the root.
            for (std::size_t i = 1; i < segment_end; ++i) {
                std::optional<std::string_view> previous;
                if (i > 1) previous = words[i - 1];
                if (is_folder_argument(words[i], previous, root)) starts.push_back(words[i]);
            }
        }
    }
    for (const auto& s : starts) {
        fs::path reduced = plain_components(fs::path(s));
        // A start path that reduces to no components is dropped.
        if (!reduced.empty()) scope.start_paths.push_back(std::move(reduced));
    }

    // Takes the value after -g, -name, -iname, --glob or --iglob anywhere in the line. Negated
    // values, values with "/", bare extensions and values with no letter or digit are skipped. So
    // -name 'report*' gives a pattern, while -name '*.pdf' and -name '*' do not.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& w = words[i];
        if (w != "-g" && w != "-name" && w != "-iname" && w != "--glob" && w != "--iglob") continue;
        const std::string& candidate = words[i + 1];
        if (candidate.empty() || candidate.starts_with("!") || candidate.find('/') != std::string::npos) continue;
        if (is_bare_extension(candidate) || !has_letter_or_digit(candidate)) continue;
        if (auto re = glob_to_regex(candidate)) scope.name_patterns.push_back(std::move(*re));
    }

    // "--hidden" only widens the visibility; nothing here narrows it.
    if (std::find(words.begin(), words.end(), "--hidden") != words.end()) scope.visibility.hidden_files = true;
    return scope;
}

std::optional<CloudProvider> cloud_storage_provider(const fs::path& path, const fs::path& home) {
    // The prefix is compared component by component, case-sensitively, with empty components
    // skipped on both sides.
    fs::path prefix = home / "Library" / "CloudStorage";
    auto p = path.begin();
    for (const auto& c : prefix) {
        if (c.empty()) continue;  // a trailing separator of the home folder
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || p->native() != c.native()) return std::nullopt;
        ++p;
    }
    std::vector<std::string> rest;
    for (; p != path.end(); ++p) {
        if (p->empty()) continue;
        // A ".." after the prefix gives none, so the path cannot climb back out of CloudStorage.
        if (p->native() == "..") return std::nullopt;
        rest.push_back(p->native());
    }
    if (rest.empty() || !text::is_valid_utf8(rest[0])) return std::nullopt;
    const std::string& first = rest[0];
    // The brand alone or followed by "-", case-sensitively: "OneDrive-Personal" is OneDrive, while
    // "OneDriveX" is none.
    auto named = [&](std::string_view brand) {
        return first == brand || (first.size() > brand.size() && first.starts_with(brand) &&
                                  first[brand.size()] == '-');
    };
    if (named("OneDrive")) return CloudProvider::OneDrive;
    if (named("GoogleDrive")) return CloudProvider::GoogleDrive;
    if (named("Dropbox")) return CloudProvider::Dropbox;
    return std::nullopt;
}

std::vector<fs::path> cloud_roots_of_run(const ListingScope& scope) {
    std::vector<fs::path> roots;
    // When there are start paths, only those under Library/CloudStorage count. The list may come
    // back empty, with no fallback to the root.
    if (!scope.start_paths.empty()) {
        for (const auto& start : scope.start_paths) {
            fs::path joined = scope.root / start;
            if (holds_cloud_storage(joined)) roots.push_back(std::move(joined));
        }
        return roots;
    }
    if (holds_cloud_storage(scope.root)) {
        roots.push_back(scope.root);
        return roots;
    }
    fs::path cloud = scope.root / "Library" / "CloudStorage";
    std::error_code ec;
    // symlink_status: a link named CloudStorage is not taken for the folder.
    if (fs::symlink_status(cloud, ec).type() == fs::file_type::directory) roots.push_back(std::move(cloud));
    return roots;
}

std::uint64_t count_online_only_folders(const fs::path& folder, const CensusLimits& limits) {
    auto online_only = limits.online_only ? limits.online_only : dataless::is_dataless;
    const auto began = std::chrono::steady_clock::now();
    std::uint64_t count = 0;
    std::uint64_t seen = 0;
    // A depth-first walk over a stack of native path strings.
    std::vector<std::string> stack{folder.native()};
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        struct stat st {};
        // lstat, so a link is never followed; an entry that cannot be read is skipped.
        if (::lstat(current.c_str(), &st) != 0) continue;
        // An online-only folder is counted and never opened.
        if (S_ISDIR(st.st_mode) && online_only(st)) {
            ++count;
            continue;
        }
        DIR* dir = ::opendir(current.c_str());
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            ++seen;
            // Every entry counts toward the limit, files included. Past max_entries entries or
            // max_time, the folder is closed and the count so far is returned.
            if (seen > limits.max_entries || std::chrono::steady_clock::now() - began > limits.max_time) {
                ::closedir(dir);
                return count;
            }
            std::string child = current;
            if (!child.ends_with('/')) child += '/';
            child += name;
            bool folder_entry = entry->d_type == DT_DIR;
            // When readdir gives no type, an lstat decides. A link (DT_LNK) is never pushed, so
            // links are never walked.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat cst {};
                folder_entry = ::lstat(child.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode);
            }
            if (folder_entry) stack.push_back(std::move(child));
        }
        ::closedir(dir);
    }
    return count;
}

}  // namespace kavri::executor
