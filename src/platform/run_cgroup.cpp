/*
 * Runs a job inside its own memory-capped cgroup. The process's cgroup folder is found by matching
 * a hierarchy in /proc/self/mountinfo with its entry in /proc/self/cgroup. RunCgroup::make tries
 * cgroup v2 first and falls back to the v1 memory hierarchy. A RunCgroup owns the child folder it
 * created and removes it when destroyed. join writes "0" to a cgroup.procs path, which moves the
 * calling process into that cgroup, and oom_kills reads back how many kills the cap caused.
 */
#include "platform/run_cgroup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/memory.hpp"

namespace kavri::run_cgroup {
namespace fs = std::filesystem;
namespace {

// Ceiling of any run's cap: 4 GiB.
constexpr std::uint64_t kMostPerRun = 4ULL << 30;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a whole value to a control file: true when the kernel took it.
bool write_control(const fs::path& p, std::string_view value) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::write(fd, value.data(), value.size());
    ::close(fd);
    return n == static_cast<ssize_t>(value.size());
}

// Empty pieces are kept, so "a,,b" gives "a", "", "b" and empty text gives one empty part; on the
// last piece at is npos, so the substr length covers the rest.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Where a cgroup hierarchy is mounted: the mount point and the hierarchy
// path it shows (field 4 of mountinfo).
struct Mount {
    fs::path point;
    std::string root;
};

// In a mountinfo line, fields 3 and 4 before " - " are the hierarchy root and the mount point, and
// after it come the filesystem type and, third, the super options; a v1 mount counts only when
// "memory" is among those options.
std::optional<Mount> find_mount(bool v2) {
    std::istringstream lines(read_text("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(lines, line)) {
        auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        auto before = split(std::string_view(line).substr(0, dash), ' ');
        auto after = split(std::string_view(line).substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3) continue;
        if (v2 && after[0] == "cgroup2") return Mount{std::string(before[4]), std::string(before[3])};
        if (!v2 && after[0] == "cgroup") {
            for (auto option : split(after[2], ',')) {
                if (option == "memory") return Mount{std::string(before[4]), std::string(before[3])};
            }
        }
    }
    return std::nullopt;
}

// This process's own cgroup folder in a hierarchy, from /proc/self/cgroup.
std::optional<fs::path> own_folder(bool v2) {
    auto mount = find_mount(v2);
    if (!mount) return std::nullopt;
    std::istringstream lines(read_text("/proc/self/cgroup"));
    std::string line;
    while (std::getline(lines, line)) {
        auto first = line.find(':');
        auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        bool match = false;
        if (v2) {
            match = line.compare(0, first, "0") == 0 && controllers.empty();
        } else {
            for (auto c : split(controllers, ',')) match = match || c == "memory";
        }
        if (!match) continue;
        // The mount shows the hierarchy from its own root down.
        if (mount->root != "/") {
            if (!path.starts_with(mount->root)) return std::nullopt;
            path = path.substr(mount->root.size());
        }
        return mount->point / fs::path(path).relative_path();
    }
    return std::nullopt;
}

// Matches whole words split on spaces and newlines, so a word that merely begins with "memory"
// does not count.
bool has_word(std::string_view text, std::string_view word) {
    for (auto line : split(text, '\n')) {
        for (auto w : split(line, ' ')) {
            if (w == word) return true;
        }
    }
    return false;
}

// The pid separates processes and the counter separates calls within one, so each name is new.
std::string next_name() {
    static std::atomic<std::uint64_t> counter{0};
    return "kavri-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

std::uint64_t run_memory_cap(std::uint64_t physical_bytes) {
    // Zero means the size is unknown, so the ceiling applies; otherwise a quarter of memory, e.g.
    // 8 GiB gives 2 GiB and 32 GiB gives 4 GiB.
    if (physical_bytes == 0) return kMostPerRun;
    return std::min(kMostPerRun, physical_bytes / 4);
}

std::uint64_t run_memory_cap() { return run_memory_cap(memory::physical_memory_bytes()); }

RunCgroup::RunCgroup(fs::path folder, Version version)
    : folder_(std::move(folder)), procs_((folder_ / "cgroup.procs").string()), version_(version) {}

RunCgroup::RunCgroup(RunCgroup&& other) noexcept
    : folder_(std::move(other.folder_)), procs_(std::move(other.procs_)), version_(other.version_) {
    other.folder_.clear();
}

RunCgroup& RunCgroup::operator=(RunCgroup&& other) noexcept {
    if (this != &other) {
        this->~RunCgroup();
        folder_ = std::move(other.folder_);
        procs_ = std::move(other.procs_);
        version_ = other.version_;
        // Cleared so the moved-from object's destructor leaves the folder alone.
        other.folder_.clear();
    }
    return *this;
}

RunCgroup::~RunCgroup() {
    if (folder_.empty()) return;
    // A killed process leaves its cgroup a moment after it is reaped.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::rmdir(folder_.c_str()) == 0 || errno != EBUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    folder_.clear();
}

std::optional<RunCgroup> RunCgroup::make_in(const fs::path& parent, Version version, std::uint64_t limit_bytes) {
    fs::path folder = parent / next_name();
    if (::mkdir(folder.c_str(), 0700) != 0) return std::nullopt;
    // Wrapped right away so that an early return of nullopt destroys it and removes the new
    // folder.
    RunCgroup made(folder, version);
    const std::string limit = std::to_string(limit_bytes);
    bool capped;
    if (version == Version::V2) {
        capped = write_control(folder / "memory.max", limit);
        // No swap to spill into; a kernel without swap accounting has none to give.
        write_control(folder / "memory.swap.max", "0");
    } else {
        capped = write_control(folder / "memory.limit_in_bytes", limit);
        // The memory-plus-swap total gets the same value, so swap adds nothing; its result, like
        // the v2 swap write, does not decide success.
        write_control(folder / "memory.memsw.limit_in_bytes", limit);
    }
    if (!capped) return std::nullopt;
    return made;
}

std::optional<RunCgroup> RunCgroup::make(std::uint64_t limit_bytes) {
    if (auto v2 = own_folder(true)) {
        // A cgroup v2 child gets the memory controller only from a parent
        // that hands it down; a parent holding processes (other than the
        // root) may not, so this works where this process was given a
        // delegated subtree of its own.
        if (has_word(read_text(*v2 / "cgroup.controllers"), "memory")) {
            if (has_word(read_text(*v2 / "cgroup.subtree_control"), "memory") ||
                write_control(*v2 / "cgroup.subtree_control", "+memory")) {
                if (auto made = make_in(*v2, Version::V2, limit_bytes)) return made;
            }
        }
    }
    // Also reached when v2 was found but its child could not be made.
    if (auto v1 = own_folder(false)) return make_in(*v1, Version::V1, limit_bytes);
    return std::nullopt;
}

std::uint64_t RunCgroup::oom_kills() const {
    const fs::path file = folder_ / (version_ == Version::V2 ? "memory.events" : "memory.oom_control");
    std::istringstream lines(read_text(file));
    std::string key;
    std::uint64_t value = 0;
    // Both files are "key value" lines; the result is 0 when the file is unreadable or has no
    // oom_kill key.
    while (lines >> key >> value) {
        if (key == "oom_kill") return value;
    }
    return 0;
}

// Returns 0 on success or the errno of the failed open or write.
int join(const char* procs_path) noexcept {
    int fd = ::open(procs_path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // "0" names the writer itself, in both versions.
    ssize_t n = ::write(fd, "0", 1);
    int err = n == 1 ? 0 : errno;
    ::close(fd);
    return err;
}

}  // namespace kavri::run_cgroup
