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

#include "common/json.hpp"
#include "support/require.hpp"
#include "ui/gui_support.hpp"


namespace kavri::ui {
namespace {

using namespace gui;

bool has_result_event(const fs::path& history) {
    std::istringstream lines(read_text(history));
    for (std::string line; std::getline(lines, line);) {
        auto event = json::parse(line);
        if (event && event->is_object() && event->value("event", "") == "result") return true;
    }
    return false;
}

// The main row's scroll area below the first status lines, in window points:
// result rows show here, nothing else does.
struct Box {
    int left, top, right, bottom;
};
constexpr Box result_area{91, 361, 575, 620};

TEST(WindowGui, OpensAtTheAnchorAnswersATypedRequestAndQuitsClean) {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    const auto screen = screen_size();
    KAVRI_REQUIRE(screen.has_value(), "an X display (scripts/test runs this under xvfb-run)");
    ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";

    // The folder the search is locked to, beside the program's home.
    testing::TempDir files_dir;
    const fs::path files = files_dir.path();
    files_dir.write("quarterly-report.pdf", "%PDF-1.4\n");
    files_dir.write("invoice-march.pdf", "%PDF-1.4\n");
    files_dir.write("notes.txt", "not a pdf\n");
    KavriHome kavri_home(Json{{"search_root", files.string()}});
    const fs::path& home = kavri_home.home;
    const fs::path& support = kavri_home.support;
    auto kavri = kavri_home.start();
    ASSERT_TRUE(kavri) << kavri.error();

    // Xvfb has no window manager, so the work area is the whole screen.
    const Geometry placed = *anchor_place();
    std::optional<Geometry> window;
    eventually(20s, [&] { return (window = kavri_window()) && *window == placed; });
    ASSERT_TRUE(window) << "no window named Kavri appeared";
    ASSERT_EQ(*window, placed) << "at " << window->x << "," << window->y << " size " << window->w << "x" << window->h;

    ASSERT_TRUE(eventually(60s, [&] { return read_text(support / "ability.log").find("startup_ms") != std::string::npos; }))
        << "the stand-in never became ready:\n" << read_text(support / "ability.log");
    // The window as GLFW reported it when it was first configured.
    EXPECT_EQ(read_text(support / "startup-window.json"),
              R"({"miniaturized":false,"on_active_space":true,"version":"1.18.2","visible":true})");
    // The title row holds text once the opening unfold has run, and no
    // result card is drawn before anything was asked (the idle panel shows
    // its examples in quieter ink, under the ink threshold).
    std::this_thread::sleep_for(500ms);  // a frame or two to show the greeting
    std::optional<Pixels> ready;
    EXPECT_TRUE(eventually(5s, [&] {
        ready = screenshot(binary_dir / "gui-ready.png");
        return ready && ink_pixels(*ready, *window, result_area.left, 81, result_area.right, 173) > 50;
    })) << "no title drawn; see build/gui-ready.png";
    ASSERT_TRUE(ready);
    EXPECT_EQ(ink_pixels(*ready, *window, result_area.left, result_area.top, result_area.right, result_area.bottom), 0)
        << "see build/gui-ready.png";
    if (HasFailure()) fs::copy_file(binary_dir / "gui-ready.png", binary_dir / "gui-ready-failed.png",
                                    fs::copy_options::overwrite_existing);

    // Click into the request field, type, press Enter.
    ASSERT_TRUE(click_at(*window, 300, 205));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "find pdf files"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);
    ASSERT_TRUE(eventually(60s, [&] { return has_result_event(support / "chat_history.jsonl"); }))
        << "no result event:\n" << read_text(support / "chat_history.jsonl");

    std::optional<Pixels> answer;
    EXPECT_TRUE(eventually(5s, [&] {
        answer = screenshot(binary_dir / "gui-answer.png");
        return answer && ink_pixels(*answer, *window, result_area.left, result_area.top, result_area.right,
                                    result_area.bottom) > 200;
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
