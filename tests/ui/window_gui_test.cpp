// The real program under a virtual X server: build/kavri opens its window
// in developer mode on the stand-in model, a request typed with xdotool gets
// its answer on screen, and Ctrl+Q ends it without leaving a sidecar behind.
// Screenshots land in build/ (gui-ready.png, gui-answer.png) to look at.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/child_process.hpp"
#include "common/json.hpp"
#include "history/usage.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"
#include "ui/icon.hpp"

// Last: Xlib's macros (Status, None …) would clash with the names above.
#include <X11/Xlib.h>

extern char** environ;

namespace kavri::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

const fs::path source_dir = KAVRI_SOURCE_DIR;
const fs::path binary_dir = KAVRI_BINARY_DIR;

struct Run {
    int code = -1;
    std::string out;
};

Run run(std::vector<std::string> argv) {
    child::SpawnOptions options;
    options.argv = std::move(argv);
    auto process = child::ChildProcess::spawn(options);
    if (!process) return {};
    child::Drained drained = child::drain_pipes(process->stdout_fd().get(), process->stderr_fd().get(), 1 << 20, 1 << 16);
    return {process->wait().code, drained.out + drained.err};
}

bool on_path(const char* program) { return run({"/bin/sh", "-c", std::string("command -v ") + program}).code == 0; }

template <class F>
bool eventually(std::chrono::milliseconds limit, F done) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- processes ----

struct ProcInfo {
    pid_t parent = 0;
    unsigned long long start = 0;  // start time, so a reused pid is not mistaken
};

std::map<pid_t, ProcInfo> process_table() {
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

std::map<pid_t, ProcInfo> descendants(pid_t root) {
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
std::vector<pid_t> processes_naming(const std::string& marker) {
    std::vector<pid_t> hits;
    for (const auto& [pid, info] : process_table()) {
        if (pid == ::getpid()) continue;
        std::string env = read_text(fs::path("/proc") / std::to_string(pid) / "environ");
        std::string cmd = read_text(fs::path("/proc") / std::to_string(pid) / "cmdline");
        if (env.find(marker) != std::string::npos || cmd.find(marker) != std::string::npos) hits.push_back(pid);
    }
    return hits;
}

bool is_zombie(pid_t pid) {
    std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// ---- the screen ----

struct Geometry {
    int x = -1, y = -1, w = 0, h = 0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::optional<Geometry> kavri_window() {
    Run found = run({"xdotool", "search", "--name", "^Kavri$"});
    if (found.code != 0) return std::nullopt;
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

std::optional<Pixels> screenshot(const fs::path& file) {
    if (run({"import", "-window", "root", file.string()}).code != 0) return std::nullopt;
    std::string bytes = read_text(file);
    auto decoded = decode_image({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Pixels much lighter than the panel: text ink, in a window-relative box.
int ink_pixels(const Pixels& shot, const Geometry& window, int left, int top, int right, int bottom) {
    int count = 0;
    for (int y = window.y + top; y < window.y + bottom && y < shot.height; ++y) {
        for (int x = window.x + left; x < window.x + right && x < shot.width; ++x) {
            const unsigned char* p = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
            if (p[0] + p[1] + p[2] > 3 * 170) ++count;
        }
    }
    return count;
}

bool has_result_event(const fs::path& history) {
    std::istringstream lines(read_text(history));
    for (std::string line; std::getline(lines, line);) {
        auto event = json::parse(line);
        if (event && event->is_object() && event->value("event", "") == "result") return true;
    }
    return false;
}

TEST(WindowGui, OpensAtTheAnchorAnswersATypedRequestAndQuitsClean) {
    Display* display = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    KAVRI_REQUIRE(display != nullptr, "an X display (scripts/test runs this under xvfb-run)");
    const int screen_w = DisplayWidth(display, DefaultScreen(display));
    const int screen_h = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";

    TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path support = home / "Library/Application Support/kavri";
    fs::create_directories(support);
    const fs::path files = tmp / "files";
    tmp.write("files/quarterly-report.pdf", "%PDF-1.4\n");
    tmp.write("files/invoice-march.pdf", "%PDF-1.4\n");
    tmp.write("files/notes.txt", "not a pdf\n");
    tmp.write("home/Library/Application Support/kavri/config.json",
              Json{{"search_root", files.string()}}.dump(2));
    tmp.write("home/Library/Application Support/kavri/disk-access-intro-seen", "seen\n");
    usage::Sharing sharing;
    ASSERT_TRUE(usage::set_diagnostics_choice(sharing, support, /*share=*/false));

    // Developer mode on the stand-in, as scripts/run sets it up.
    const fs::path sidecar = source_dir / "sidecar";
    fs::create_directories(sidecar / ".venv/bin");
    std::error_code ec;
    if (fs::read_symlink(sidecar / ".venv/bin/python", ec) != "/usr/bin/python3") {
        fs::remove(sidecar / ".venv/bin/python", ec);
        fs::create_symlink("/usr/bin/python3", sidecar / ".venv/bin/python");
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
    env.push_back("KAVRI_REPO_ROOT=" + sidecar.string());
    env.push_back("PARLENK_MODEL=" + (sidecar / "artifacts/kavri/models/Merivant_v2_1/model").string());

    child::SpawnOptions options;
    options.argv = {(binary_dir / "kavri").string()};
    options.env = env;
    options.out = child::Stdio::Null;
    options.err = child::Stdio::Inherit;
    auto kavri = child::ChildProcess::spawn(options);
    ASSERT_TRUE(kavri) << kavri.error();

    // 778 x 889 with its bottom-right corner 24 in from the screen's (Xvfb has
    // no window manager, so the work area is the whole screen).
    const Geometry placed{screen_w - 24 - 778, screen_h - 24 - 889, 778, 889};
    std::optional<Geometry> window;
    eventually(20s, [&] { return (window = kavri_window()) && *window == placed; });
    ASSERT_TRUE(window) << "no window named Kavri appeared";
    ASSERT_EQ(*window, placed) << "at " << window->x << "," << window->y << " size " << window->w << "x" << window->h;

    ASSERT_TRUE(eventually(60s, [&] { return read_text(support / "ability.log").find("startup_ms") != std::string::npos; }))
        << "the stand-in never became ready:\n" << read_text(support / "ability.log");
    std::this_thread::sleep_for(500ms);  // a frame or two to show the greeting
    auto ready = screenshot(binary_dir / "gui-ready.png");
    ASSERT_TRUE(ready);
    // Status, folder row and field hold text; the result area below is still empty.
    EXPECT_GT(ink_pixels(*ready, *window, 0, 0, 778, 30), 50);
    EXPECT_EQ(ink_pixels(*ready, *window, 0, 100, 778, 300), 0);

    // Click into the request field, type, press Enter.
    ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(window->x + 300), std::to_string(window->y + 70), "click",
                   "1"}).code, 0);
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "find pdf files"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);
    ASSERT_TRUE(eventually(60s, [&] { return has_result_event(support / "chat_history.jsonl"); }))
        << "no result event:\n" << read_text(support / "chat_history.jsonl");

    std::optional<Pixels> answer;
    EXPECT_TRUE(eventually(5s, [&] {
        answer = screenshot(binary_dir / "gui-answer.png");
        return answer && ink_pixels(*answer, *window, 0, 100, 778, 300) > 200;
    })) << "no result rows drawn; see build/gui-answer.png";

    // Everything the window started, just before it is asked to quit.
    const auto started = descendants(kavri->pid());
    EXPECT_FALSE(started.empty()) << "the window runs no sidecar";
    ASSERT_EQ(run({"xdotool", "key", "ctrl+q"}).code, 0);
    ASSERT_TRUE(eventually(20s, [&] { return is_zombie(kavri->pid()); })) << "Ctrl+Q did not end the program";

    // Checked before reaping, while nothing has cleaned up after the program.
    auto now = process_table();
    for (const auto& [pid, info] : started) {
        auto it = now.find(pid);
        EXPECT_FALSE(it != now.end() && it->second.start == info.start)
            << "process " << pid << " outlived the window: " << read_text(fs::path("/proc") / std::to_string(pid) / "cmdline");
    }
    // The sidecar and the workers get the program's HOME: none may be left.
    std::vector<pid_t> left;
    for (pid_t pid : processes_naming("HOME=" + home.string())) {
        if (pid != kavri->pid()) left.push_back(pid);
    }
    EXPECT_EQ(left, std::vector<pid_t>{});

    child::ExitStatus status = kavri->wait();
    EXPECT_EQ(status.signal, 0);
    EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace kavri::ui
