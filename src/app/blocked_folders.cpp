#include "app/blocked_folders.hpp"

#include "common/text.hpp"

namespace kavri::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kRefusals[] = {
    ": Operation not permitted",                 // the target system's tools
    ": Permission denied",                       // find and grep here
    ": Operation not permitted (os error 1)",    // rg
    ": Permission denied (os error 13)",         // rg
};

bool has_os_error_tail(std::string_view line) {
    if (!line.ends_with(')')) return false;
    auto open = line.rfind(" (os error ");
    return open != std::string_view::npos;
}

// rg walking on one thread (one CPU, or -j1) wraps the error and names the
// path twice: "path: IO error for operation on path: message (os error N)".
constexpr std::string_view kRgWrappedError = ": IO error for operation on ";

}  // namespace

bool is_refusal_line(std::string_view line) {
    for (auto suffix : kRefusals) {
        if (line.ends_with(suffix)) return true;
    }
    return false;
}

std::optional<std::string> blocked_path_of_line(std::string_view line) {
    auto first = line.find(": ");
    if (first != std::string_view::npos) {
        auto last = line.rfind(": ");
        auto wrapped = line.find(kRgWrappedError);
        if (wrapped != std::string_view::npos && has_os_error_tail(line)) {
            auto path = wrapped + kRgWrappedError.size();
            if (last > path) return std::string(line.substr(path, last - path));
        }
        if (last != first) return std::string(line.substr(first + 2, last - first - 2));
        // rg names the path without a tool prefix: "path: message (os error N)".
        if (has_os_error_tail(line)) return std::string(line.substr(0, first));
    }
    return std::nullopt;
}

std::vector<fs::path> blocked_paths(std::string_view stderr_text, const fs::path& root) {
    std::vector<fs::path> paths;
    bool any = false;
    while (!stderr_text.empty()) {
        auto nl = stderr_text.find('\n');
        std::string_view line = stderr_text.substr(0, nl);
        stderr_text = nl == std::string_view::npos ? std::string_view{} : stderr_text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (text::is_blank(line)) continue;
        if (!is_refusal_line(line)) return {};
        any = true;
        auto path = blocked_path_of_line(line);
        if (!path) continue;
        fs::path listed(*path);
        fs::path joined = listed.is_absolute() ? listed : root / listed;
        fs::path clean;
        for (const auto& c : joined) {
            if (c.native() == "." || c.empty()) continue;
            clean /= c;
        }
        paths.push_back(std::move(clean));
    }
    if (!any) return {};
    return paths;
}

}  // namespace kavri::app
