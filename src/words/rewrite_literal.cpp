// Hidden-file words and literal "find NAME in FOLDER" requests.

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"
#include "words/rewrite.hpp"
#include "words/word_split.hpp"

namespace kavri::rewrite {

namespace {

// Detects requests for hidden files by whole word, and turns literal "find NAME in FOLDER"
// requests into a fixed find line. NAME may be followed by "file(s)", and the request may end with
// folder, directory, repo or repository. is_plain_name checks the name and each folder component
// so that they can sit inside single quotes. The folder is compared with the root's display name
// to decide whether a -path test is needed.
bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

bool asks_for_hidden_files(std::string_view request) {
    for (const std::string& w : word_split::request_words(request)) {
        if (one_of(w, {"hidden", "dotfile", "dotfiles", "dotfolder", "dotfolders"})) return true;
    }
    return false;
}

// Allows Unicode letters and digits, space, '-', '.' and '_', so "my notes.txt" passes while
// "a/b", "x*" and "it's" fail. "", "." and ".." are rejected outright.
bool is_plain_name(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (std::size_t i = 0; i < s.size();) {
        const text::Decoded d = text::decode_at(s, i);
        const bool ok = text::is_alphabetic(d.cp) || text::is_numeric(d.cp) || d.cp == U' ' || d.cp == U'-' ||
                        d.cp == U'.' || d.cp == U'_';
        // An invalid byte decodes as U+FFFD, which is neither letter nor digit.
        if (!ok) return false;
        i += d.len;
    }
    return true;
}

std::optional<std::string> literal_filename_command(std::string_view request, const std::filesystem::path& search_root) {
    auto words = shell_words::split(request);
    if (!words || words->size() < 2) return std::nullopt;
    const std::string& file = (*words)[1];
    std::vector<std::string> tail(words->begin() + 2, words->end());
    if (!tail.empty() && one_of(text::ascii_lower(tail.front()), {"file", "files"})) tail.erase(tail.begin());

    // After the optional "file(s)", the rest must be exactly "in X" or "in X folder". For example,
    // "find notes.txt in docs" leaves {"in", "docs"}.
    if (tail.size() != 2 && tail.size() != 3) return std::nullopt;
    if (!one_of(text::ascii_lower((*words)[0]), {"find", "locate"})) return std::nullopt;
    if (!one_of(text::ascii_lower(tail[0]), {"in", "inside", "under"})) return std::nullopt;
    if (tail.size() == 3 && !one_of(text::ascii_lower(tail[2]), {"folder", "directory", "repo", "repository"})) {
        return std::nullopt;
    }
    const std::string& folder = tail[1];

    // Plain names hold no quote, glob or separator, so they sit safely
    // inside the single-quoted patterns below.
    if (!is_plain_name(file) || file.find('.') == std::string::npos) return std::nullopt;
    // Each slash-separated folder component must be a plain name. An empty component, as in "a//b"
    // or "docs/", makes the whole request fall back to nullopt.
    for (std::size_t pos = 0;;) {
        const std::size_t slash = folder.find('/', pos);
        if (!is_plain_name(std::string_view(folder).substr(pos, slash == std::string::npos ? std::string::npos : slash - pos))) {
            return std::nullopt;
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }

    std::string line = fmt::format("find '.' -type f -name '{}'", file);
    if (folder != folder_display_name(search_root)) {
        if (folder.find('/') != std::string::npos) line += fmt::format(" -path './{}/*'", folder);
        else line += fmt::format(" -path '*/{}/*'", folder);
    }
    line += " -print";
    return line;
}

}  // namespace kavri::rewrite
