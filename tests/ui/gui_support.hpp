// Helpers of the window tests under a virtual X server: running small
// tools, waiting for a condition, finding the Kavri window with xdotool,
// screenshots with ImageMagick's import, and starting build/kavri in
// developer mode on the stand-in model with a home folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/types.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.hpp"
#include "common/json.hpp"
#include "history/usage.hpp"
#include "support/temp_dir.hpp"
#include "ui/icon.hpp"

extern char** environ;

namespace kavri::ui::gui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path source_dir = KAVRI_SOURCE_DIR;
inline const fs::path binary_dir = KAVRI_BINARY_DIR;

struct Run {
    int code = -1;
    std::string out;
};

inline Run run(std::vector<std::string> argv) {
    child::SpawnOptions options;
    options.argv = std::move(argv);
    auto process = child::ChildProcess::spawn(options);
    if (!process) return {};
    child::Drained drained = child::drain_pipes(process->stdout_fd().get(), process->stderr_fd().get(), 1 << 20, 1 << 16);
    return {process->wait().code, drained.out + drained.err};
}

inline bool on_path(const char* program) {
    return run({"/bin/sh", "-c", std::string("command -v ") + program}).code == 0;
}

template <class F>
bool eventually(std::chrono::milliseconds limit, F done, std::chrono::milliseconds poll = 100ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(poll);
    }
    return done();
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- the screen ----

struct Geometry {
    int x = -1, y = -1, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.w << "x" << g.h << " at " << g.x << "," << g.y;
}

// The first window with exactly this title.
inline std::optional<Geometry> window_named(const std::string& title) {
    Run found = run({"xdotool", "search", "--name", "^" + title + "$"});
    if (found.code != 0 || found.out.empty()) return std::nullopt;
    std::string id = found.out.substr(0, found.out.find('\n'));
    Run geometry = run({"xdotool", "getwindowgeometry", id});
    Geometry g;
    auto pos = geometry.out.find("Position: ");
    auto size = geometry.out.find("Geometry: ");
    if (pos == std::string::npos || size == std::string::npos) return std::nullopt;
    if (std::sscanf(geometry.out.c_str() + pos, "Position: %d,%d", &g.x, &g.y) != 2) return std::nullopt;
    if (std::sscanf(geometry.out.c_str() + size, "Geometry: %dx%d", &g.w, &g.h) != 2) return std::nullopt;
    return g;
}

inline std::optional<Geometry> kavri_window() { return window_named("Kavri"); }

// Into the request field as a person gets there: the pointer comes in from
// the plate above it (a pointer left resting on the spot by an earlier
// window sends a new one no motion), then presses and releases a frame
// apart, since ImGui sees only the button's state.
inline bool click_request_field(const Geometry& window) {
    const std::string x = std::to_string(window.x + 300);
    return run({"xdotool", "mousemove", x, std::to_string(window.y + 150), "sleep", "0.1", "mousemove", x,
                std::to_string(window.y + 205), "sleep", "0.1", "mousedown", "1", "sleep", "0.1", "mouseup", "1"})
               .code == 0;
}

inline std::optional<Pixels> screenshot(const fs::path& file) {
    if (run({"import", "-window", "root", file.string()}).code != 0) return std::nullopt;
    std::string bytes = read_text(file);
    auto decoded = decode_image({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    if (!decoded) return std::nullopt;
    return *decoded;
}

struct Colour {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Colour& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The colour at a window-relative point.
inline Colour pixel(const Pixels& shot, const Geometry& window, int x, int y) {
    const unsigned char* p = &shot.rgba[(static_cast<std::size_t>(window.y + y) * shot.width + window.x + x) * 4];
    return {p[0], p[1], p[2]};
}

inline bool near(Colour a, Colour b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Pixels of one colour (within the tolerance) in a window-relative box.
inline int count_colour(const Pixels& shot, const Geometry& window, int left, int top, int right, int bottom,
                        Colour colour, int tolerance = 2) {
    int count = 0;
    for (int y = top; y < bottom && window.y + y < shot.height; ++y) {
        for (int x = left; x < right && window.x + x < shot.width; ++x) {
            if (near(pixel(shot, window, x, y), colour, tolerance)) ++count;
        }
    }
    return count;
}

// Pixels much lighter than the panel: text ink, in a window-relative box.
inline int ink_pixels(const Pixels& shot, const Geometry& window, int left, int top, int right, int bottom) {
    int count = 0;
    for (int y = window.y + top; y < window.y + bottom && y < shot.height; ++y) {
        for (int x = window.x + left; x < window.x + right && x < shot.width; ++x) {
            const unsigned char* p = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
            if (p[0] + p[1] + p[2] > 3 * 170) ++count;
        }
    }
    return count;
}

inline bool click_at(const Geometry& window, int x, int y) {
    return run({"xdotool", "mousemove", std::to_string(window.x + x), std::to_string(window.y + y), "click", "1"})
               .code == 0;
}

// ---- processes ----

struct ProcInfo {
    pid_t parent = 0;
    unsigned long long start = 0;  // start time, so a reused pid is not mistaken
};

inline std::map<pid_t, ProcInfo> process_table() {
    std::map<pid_t, ProcInfo> table;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_text(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        if (fields.size() < 20) continue;
        table[std::stoi(name)] = {static_cast<pid_t>(std::stol(fields[1])), std::stoull(fields[19])};
    }
    return table;
}

inline std::map<pid_t, ProcInfo> descendants(pid_t root) {
    auto table = process_table();
    std::map<pid_t, ProcInfo> found;
    std::set<pid_t> frontier{root};
    while (!frontier.empty()) {
        std::set<pid_t> next;
        for (const auto& [pid, info] : table) {
            if (frontier.contains(info.parent) && !found.contains(pid)) {
                found[pid] = info;
                next.insert(pid);
            }
        }
        frontier = std::move(next);
    }
    return found;
}

// Processes whose environment or command line holds the marker.
inline std::vector<pid_t> processes_naming(const std::string& marker) {
    std::vector<pid_t> hits;
    for (const auto& [pid, info] : process_table()) {
        if (pid == ::getpid()) continue;
        std::string env = read_text(fs::path("/proc") / std::to_string(pid) / "environ");
        std::string cmd = read_text(fs::path("/proc") / std::to_string(pid) / "cmdline");
        if (env.find(marker) != std::string::npos || cmd.find(marker) != std::string::npos) hits.push_back(pid);
    }
    return hits;
}

inline bool is_zombie(pid_t pid) {
    std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// ---- the program ----

// The stand-in sidecar in the source tree, its model folder, and the
// environment of developer mode on it with `home` as the home folder
// (this process's environment otherwise).
inline const fs::path stand_in_sidecar = source_dir / "sidecar";
inline const fs::path stand_in_model = stand_in_sidecar / "artifacts/kavri/models/Merivant_v2_1/model";

inline std::vector<std::string> stand_in_environment(const fs::path& home, const fs::path& model) {
    fs::create_directories(stand_in_sidecar / ".venv/bin");
    std::error_code ec;
    if (fs::read_symlink(stand_in_sidecar / ".venv/bin/python", ec) != "/usr/bin/python3") {
        fs::remove(stand_in_sidecar / ".venv/bin/python", ec);
        fs::create_symlink("/usr/bin/python3", stand_in_sidecar / ".venv/bin/python");
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("HOME=") || entry.starts_with("KAVRI_REPO_ROOT=") || entry.starts_with("PARLENK_MODEL=")) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("KAVRI_REPO_ROOT=" + stand_in_sidecar.string());
    env.push_back("PARLENK_MODEL=" + model.string());
    return env;
}

// The X screen's size, as xdotool reads it; none without a display.
inline std::optional<std::pair<int, int>> screen_size() {
    if (std::getenv("DISPLAY") == nullptr) return std::nullopt;
    Run geometry = run({"xdotool", "getdisplaygeometry"});
    std::pair<int, int> size;
    if (geometry.code != 0 || std::sscanf(geometry.out.c_str(), "%d %d", &size.first, &size.second) != 2) {
        return std::nullopt;
    }
    return size;
}

// Where the window opens with no window manager (Xvfb): 778 x 889, its
// bottom-right corner 24 in from the screen's.
inline std::optional<Geometry> anchor_place() {
    const auto screen = screen_size();
    if (!screen) return std::nullopt;
    return Geometry{screen->first - 24 - 778, screen->second - 24 - 889, 778, 889};
}

// The Kavri window once it stands at its anchor; none if it never does.
inline std::optional<Geometry> window_at_anchor(std::chrono::milliseconds limit = 20s) {
    const auto placed = anchor_place();
    std::optional<Geometry> window;
    if (!placed || !eventually(limit, [&] { return (window = kavri_window()) && *window == *placed; })) {
        return std::nullopt;
    }
    return window;
}

// What a returning user has besides config.json; a first start has neither.
struct HomeOptions {
    bool intro_seen = true;      // the file-access introduction was closed once
    bool sharing_chosen = true;  // the sharing choice is made ("local")
};

// A home folder with config.json, the access introduction already seen and
// the sharing choice made (unless the options leave them out), and the
// environment of developer mode on the stand-in model (as scripts/run sets
// it up).
struct KavriHome {
    testing::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path support = home / "Library/Application Support/kavri";
    std::vector<std::string> env;

    explicit KavriHome(const Json& config, HomeOptions options = {}) {
        fs::create_directories(support);
        tmp.write("home/Library/Application Support/kavri/config.json", config.dump(2));
        if (options.intro_seen) tmp.write("home/Library/Application Support/kavri/disk-access-intro-seen", "seen\n");
        if (options.sharing_chosen) {
            usage::Sharing sharing;
            EXPECT_TRUE(usage::set_diagnostics_choice(sharing, support, /*share=*/false));
        }

        env = stand_in_environment(home, stand_in_model);
    }

    Result<child::ChildProcess> start() const { return start_program({(binary_dir / "kavri").string()}); }

#ifdef KAVRI_FIXTURE_WINDOW
    // The real window with the applications and mail outcome of a fixture
    // file (see fixture_window.cpp).
    Result<child::ChildProcess> start_with_fixture(const Json& fixture) {
        tmp.write("fixture.json", fixture.dump(2));
        return start_program({KAVRI_FIXTURE_WINDOW, (tmp / "fixture.json").string()});
    }
#endif

    Result<child::ChildProcess> start_program(std::vector<std::string> argv) const {
        child::SpawnOptions options;
        options.argv = std::move(argv);
        options.env = env;
        options.out = child::Stdio::Null;
        options.err = child::Stdio::Inherit;
        return child::ChildProcess::spawn(options);
    }

    std::optional<Json> config() const {
        auto parsed = json::parse(read_text(support / "config.json"));
        if (!parsed) return std::nullopt;
        return *parsed;
    }

    bool ready() const { return read_text(support / "ability.log").find("startup_ms") != std::string::npos; }
};

}  // namespace kavri::ui::gui
