/*
 * Two helpers: one walks a slash-separated relative name down from a root, checking each prefix
 * with lstat, and one filters words against a caller-kept list of words already seen.
 */
#include "words/app_words.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace kavri::app_words {

bool folder_exists_under_root(const std::filesystem::path& root, std::string_view name) {
    if (root.empty() || name.empty() || name.front() == '/') return false;
    std::string path = root.string();
    std::size_t pos = 0;
    while (true) {
        const std::size_t slash = name.find('/', pos);
        const std::string_view component =
            name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        // Only names that step one folder down: anything else could climb out
        // of the root or stand for the root itself.
        if (component.empty() || component == "." || component == ".." || component.find('\0') != std::string_view::npos) return false;
        if (path.empty() || path.back() != '/') path += '/';
        path.append(component);
        struct stat st {};
        // lstat does not follow links, so a link to a directory fails here, as does any missing
        // entry.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (slash == std::string_view::npos) return true;
        pos = slash + 1;
    }
}

void remove_matching_words(std::vector<std::string>& words, std::vector<std::string>& seen) {
    std::vector<std::string> kept;
    kept.reserve(words.size());
    for (std::string& word : words) {
        const bool repeated = std::find(seen.begin(), seen.end(), word) != seen.end();
        // Recorded even when dropped, so a second copy within the same list is removed too: [a, b,
        // a] with an empty seen keeps [a, b].
        seen.push_back(word);
        if (!repeated) kept.push_back(std::move(word));
    }
    words = std::move(kept);
}

}  // namespace kavri::app_words
