// The panels in the real window under a virtual X server: build/kavri on the
// stand-in model (a copy of its model folder with scripted answers), driven
// with xdotool. A typed request shows the busy status, then result tiles; a
// command that needs approval keeps Allow locked for its first 400 ms and
// has the focus on "Don't"; Esc cancels. Screenshots of each state land in
// build/ (gui-panels-*.png); gui-panels-answer-window.png is the window alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "common/child_process.hpp"
#include "common/json.hpp"
#include "history/usage.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"
#include "ui/icon.hpp"
#include "gui_support.hpp"

namespace kavri::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using namespace gui;

int count_events(const fs::path& history, std::string_view name) {
    std::istringstream lines(read_text(history));
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        auto event = json::parse(line);
        if (event && event->is_object() && event->value("event", "") == name) ++n;
    }
    return n;
}

// Pixels of one colour (within 6 per channel) in a window-relative box.
int pixels_of(const Pixels& shot, const Geometry& w, int r, int g, int b, int top = 0, int bottom = 889) {
    int count = 0;
    for (int y = w.y + top; y < w.y + std::min(bottom, w.h) && y < shot.height; ++y) {
        for (int x = w.x; x < w.x + w.w && x < shot.width; ++x) {
            const unsigned char* p = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
            if (std::abs(p[0] - r) <= 6 && std::abs(p[1] - g) <= 6 && std::abs(p[2] - b) <= 6) ++count;
        }
    }
    return count;
}
int card_pixels(const Pixels& shot, const Geometry& w) { return pixels_of(shot, w, 233, 217, 174); }
int approval_pixels(const Pixels& shot, const Geometry& w) { return pixels_of(shot, w, 27, 43, 57); }
int accent_pixels(const Pixels& shot, const Geometry& w) { return pixels_of(shot, w, 213, 174, 112, 110); }

class PanelsGui : public ::testing::Test {
protected:
    void SetUp() override {
        KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
        const auto screen = screen_size();
        KAVRI_REQUIRE(screen.has_value(), "an X display (scripts/test runs this under xvfb-run)");
        ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";

        home_ = tmp_ / "home";
        support_ = home_ / "Library/Application Support/kavri";
        fs::create_directories(support_);
        const fs::path files = tmp_ / "files";
        tmp_.write("files/quarterly-report.pdf", "%PDF-1.4\n");
        tmp_.write("files/invoice-march.pdf", "%PDF-1.4\n");
        tmp_.write("files/2024/budget-plan.pdf", "%PDF-1.4\n");
        tmp_.write("files/2024/receipts/taxi.pdf", "%PDF-1.4\n");
        tmp_.write("files/notes/plan.md", "# plan\n");
        tmp_.write("files/notes/ideas.md", "# ideas\n");
        tmp_.write("home/Library/Application Support/kavri/config.json", Json{{"search_root", files.string()}}.dump(2));
        tmp_.write("home/Library/Application Support/kavri/disk-access-intro-seen", "seen\n");
        usage::Sharing sharing;
        ASSERT_TRUE(usage::set_diagnostics_choice(sharing, support_, /*share=*/false));

        // A copy of the stand-in's model folder, so its scripted answers stay here.
        const fs::path model = tmp_ / "model";
        fs::copy(stand_in_model, model, fs::copy_options::recursive);
        tmp_.write("model/scripted-answers.json", R"({"answers": [
            {"q": "find pdf files", "events": [{"sleep_ms": 1500}, {"default": true}]},
            {"q": "first notes", "text": "find . -name '*.md' | xargs grep -l plan"}]})");
        const std::vector<std::string> env = stand_in_environment(home_, model);
        child::SpawnOptions options;
        options.argv = {(binary_dir / "kavri").string()};
        options.env = env;
        options.out = child::Stdio::Null;
        options.err = child::Stdio::Inherit;
        auto kavri = child::ChildProcess::spawn(options);
        ASSERT_TRUE(kavri) << kavri.error();
        kavri_ = std::move(*kavri);

        window_ = window_at_anchor();
        ASSERT_TRUE(window_) << "no window named Kavri appeared at its anchor";
        ASSERT_TRUE(eventually(60s, [&] { return read_text(support_ / "ability.log").find("startup_ms") != std::string::npos; }))
            << "the stand-in never became ready:\n" << read_text(support_ / "ability.log");
        std::this_thread::sleep_for(500ms);
    }
    void TearDown() override {
        if (kavri_) {
            run({"xdotool", "key", "ctrl+q"});
            if (!kavri_->wait_for(20s)) kavri_->cancel();
        }
    }

    // Types into the request field (the row under the folder row) and
    // presses Enter; without text, sends again what the field holds.
    void ask(const std::string& request = "") {
        ASSERT_TRUE(click_request_field(*window_));
        if (!request.empty()) {
            ASSERT_EQ(run({"xdotool", "type", "--delay", "20", request}).code, 0);
        }
        ASSERT_EQ(run({"xdotool", "key", "Return"}).code, 0);
    }
    fs::path history() const { return support_ / "chat_history.jsonl"; }

    TempDir tmp_;
    fs::path home_, support_;
    std::optional<child::ChildProcess> kavri_;
    std::optional<Geometry> window_;
};

TEST_F(PanelsGui, ARequestShowsTheBusyStatusThenResultTiles) {
    auto idle = screenshot(binary_dir / "gui-panels-idle.png");
    ASSERT_TRUE(idle);
    EXPECT_EQ(card_pixels(*idle, *window_), 0);

    ask("find pdf files");
    std::optional<Pixels> busy;
    EXPECT_TRUE(eventually(3s, [&] {
        busy = screenshot(binary_dir / "gui-panels-busy.png");
        return busy && accent_pixels(*busy, *window_) > 20 && card_pixels(*busy, *window_) == 0;
    })) << "no spinner while the model thinks; see build/gui-panels-busy.png";

    std::optional<Pixels> answer;
    EXPECT_TRUE(eventually(30s, [&] {
        answer = screenshot(binary_dir / "gui-panels-answer.png");
        // Four tiles of 142 points each fill well over this many card pixels.
        return answer && card_pixels(*answer, *window_) > 4 * 100 * 90;
    }, 300ms)) << "no result tiles; see build/gui-panels-answer.png";
    run({"convert", (binary_dir / "gui-panels-answer.png").string(), "-crop",
         fmt::format("{}x{}+{}+{}", window_->w, window_->h, window_->x, window_->y), "+repage",
         (binary_dir / "gui-panels-answer-window.png").string()});
}

TEST_F(PanelsGui, ApprovalWaitsFocusesDontAndEscCancels) {
    ask("first notes");
    // The command is prepared (and Allow's clock starts) just after this event.
    ASSERT_TRUE(eventually(30s, [&] { return count_events(history(), "assistant_command") == 1; }, 5ms));
    // Allow's 400 ms lock is held to the millisecond by the panel tests; a key
    // sent here could arrive late on a loaded machine, so this test checks
    // what the window shows and that nothing runs without the user.
    std::this_thread::sleep_for(600ms);
    auto locked = screenshot(binary_dir / "gui-panels-approval.png");
    ASSERT_TRUE(locked);
    EXPECT_GT(approval_pixels(*locked, *window_), 2000) << "see build/gui-panels-approval.png";
    EXPECT_EQ(count_events(history(), "approval_granted"), 0) << "the command ran without the user's Allow";

    // The focus sits on "Don't": Space declines.
    ASSERT_EQ(run({"xdotool", "key", "space"}).code, 0);
    ASSERT_TRUE(eventually(5s, [&] { return count_events(history(), "cancelled") == 1; }))
        << read_text(history());
    // The history line is written before the next frame is drawn: wait for it.
    std::optional<Pixels> declined;
    EXPECT_TRUE(eventually(3s, [&] {
        declined = screenshot(binary_dir / "gui-panels-declined.png");
        return declined && approval_pixels(*declined, *window_) == 0;
    })) << "the approval panel stayed after Don't; see build/gui-panels-declined.png";

    // Once unlocked, Ctrl+Enter approves.
    ask();
    ASSERT_TRUE(eventually(30s, [&] { return count_events(history(), "assistant_command") == 2; }, 20ms));
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(run({"xdotool", "key", "ctrl+Return"}).code, 0);
    EXPECT_TRUE(eventually(5s, [&] { return count_events(history(), "approval_granted") == 1; }));
    ASSERT_TRUE(eventually(30s, [&] { return count_events(history(), "result") >= 1; }));

    // Esc withdraws a waiting command: "Okay, cancelled." and the window folds.
    ask();
    ASSERT_TRUE(eventually(30s, [&] { return count_events(history(), "assistant_command") == 3; }, 20ms));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(run({"xdotool", "key", "Escape"}).code, 0);
    EXPECT_TRUE(eventually(5s, [&] { return count_events(history(), "cancelled") == 2; }));
    std::optional<Geometry> folded;
    EXPECT_TRUE(eventually(5s, [&] { return (folded = kavri_window()) && folded->w == 156; }));
    screenshot(binary_dir / "gui-panels-cancelled.png");
}

}  // namespace
}  // namespace kavri::ui
