// Result rows acting on files: only paths inside the search folder, reached
// without links, are revealed or dragged; the stand-in file manager on PATH
// records what it was asked. And "Clear results" leaves a blank screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/app.hpp"
#include "app/file_actions.hpp"
#include "app/panel_actions.hpp"
#include "support/temp_dir.hpp"

namespace kavri::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Two symbolic links point out of root: one to a directory, which sits in the middle of a path,
// and one to a file, which ends a path. A link in either place must be refused.
TEST(FileActions, OpenInsideRootRefusesWhatLeavesTheFolder) {
    TempDir tmp;
    const fs::path root = tmp / "root";
    tmp.write("root/a/notes.txt", "x");
    tmp.write("outside/secret.txt", "s");
    fs::create_symlink(tmp / "outside", root / "link");
    fs::create_symlink(tmp / "outside/secret.txt", root / "a/file-link.txt");

    // Open succeeds for a plain path and for one whose "." and ".." steps stay inside root, so the
    // check compares the resolved path and not the raw spelling.
    EXPECT_TRUE(open_inside_root(root, root / "a/notes.txt"));
    EXPECT_TRUE(open_inside_root(root, root / "./a/../a/notes.txt"));
    struct Case {
        fs::path full;
        std::string_view slug;
    };
    // Paths that leave root by name give "outside_root". That covers "..", an absolute path
    // elsewhere, and a relative path not anchored at root. Paths that stay inside by name but
    // cross a link or name no file give "unreadable_or_symlink".
    const Case refused[] = {
        {root / "../outside/secret.txt", "outside_root"},
        {tmp / "outside/secret.txt", "outside_root"},
        {"a/notes.txt", "outside_root"},
        {root / "link/secret.txt", "unreadable_or_symlink"},
        {root / "a/file-link.txt", "unreadable_or_symlink"},
        {root / "a/gone.txt", "unreadable_or_symlink"},
    };
    for (const Case& c : refused) {
        auto fd = open_inside_root(root, c.full);
        // ASSERT ends the test before error() would be read from a result that unexpectedly holds
        // a descriptor.
        ASSERT_FALSE(fd) << c.full;
        EXPECT_EQ(fd.error(), c.slug) << c.full;
    }
    // A relative root is refused even when the full path lies beneath it by name.
    EXPECT_FALSE(open_inside_root("relative/root", "relative/root/a"));
}

TEST(FileActions, RevealResultAsksTheFileManagerOnlyForFilesInsideTheFolder) {
    TempDir tmp;
    const fs::path root = tmp / "root";
    const fs::path inside = tmp.write("root/report.pdf", "%PDF");
    const fs::path outside = tmp.write("other/report.pdf", "%PDF");
    const fs::path tool = tmp.write("bin/gdbus", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (tmp / "asked").string() +
                                                     "\"\n");
    ::chmod(tool.c_str(), 0755);
    const open_reveal::Launch launch{.env = std::vector<std::string>{"PATH=" + (tmp / "bin").string()}};

    // Expected refusals: a file outside root, no root set at all, and a missing file inside root.
    EXPECT_FALSE(reveal_result(root, outside, launch));
    EXPECT_FALSE(reveal_result(std::nullopt, inside, launch));
    EXPECT_FALSE(reveal_result(root, root / "gone.pdf", launch));
    ASSERT_TRUE(reveal_result(root, inside, launch));
    // The tool runs apart from the test. Poll up to 100 times at 50 ms, about 5 s, for the file to
    // appear, then wait 100 ms more so its write can finish.
    for (int i = 0; i < 100 && !fs::exists(tmp / "asked"); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(100ms);
    const std::string asked = testing::read_file(tmp / "asked");
    EXPECT_NE(asked.find(open_reveal::file_url(inside)), std::string::npos) << asked;
    // Only the refused outside path contains "other", so its absence shows the refused calls asked
    // for nothing.
    EXPECT_EQ(asked.find("other"), std::string::npos) << "only the file inside was asked for: " << asked;
}

// Services whose clock always reads a default-built time point, so nothing in the panel actions
// depends on real time.
struct FixedServices : Services {
    FixedClock fixed{std::chrono::system_clock::time_point{}};
    const Clock& clock() const override { return fixed; }
};

TEST(PanelActions, AFailedDragSetsTheNoticeAndClearResultsStartsBlank) {
    TempDir tmp;
    FixedServices services;
    App app;
    app.services = &services;
    app.settings.search_root = tmp.path();
    const fs::path file = tmp.write("a.txt", "x");

    // No window to drag from (nor a held button): the row's failure sentence.
    UiActions drag;
    drag.drag_path = file.string();
    // The headless App has no window, so the drag fails and the notice takes the row's failure
    // sentence.
    apply_panel_actions(app, drag);
    EXPECT_EQ(app.display.notice, drag_failed_text);

    struct Case {
        AppPhase phase;
        bool folder;
        AppPhase after;
        std::string_view status;
    };
    // Done and Blocked are cleared to Idle. The status becomes the greeting when a folder is set,
    // or no_folder_text when none is. Searching and Error are left untouched and keep "Found 2!".
    const Case cases[] = {
        {AppPhase::Done, true, AppPhase::Idle, greeting_text},
        {AppPhase::Blocked, false, AppPhase::Idle, no_folder_text},
        {AppPhase::Searching, true, AppPhase::Searching, "Found 2!"},
        {AppPhase::Error, true, AppPhase::Error, "Found 2!"},
    };
    for (const Case& c : cases) {
        app.display.phase = c.phase;
        app.settings.search_root = c.folder ? std::optional<fs::path>(tmp.path()) : std::nullopt;
        // Every field is reseeded before each case, so each case starts from the same full screen
        // whatever the previous case did.
        app.display.status = "Found 2!";
        app.display.result_paths = {"a.txt", "b.txt"};
        app.request.last_asked = "find txt";
        app.display.hint = "a hint";
        app.request.mail_search_line = "line";
        app.display.details_open = true;
        app.dialogs.focus_request = false;
        UiActions clear;
        clear.clear_results = true;
        apply_panel_actions(app, clear);
        EXPECT_EQ(app.display.phase, c.after) << phase_name(c.phase);
        EXPECT_EQ(app.display.status, c.status) << phase_name(c.phase);
        // Whether a case cleared is read from the phase change. Done becomes Idle, so cleared is
        // true. Searching stays Searching, so cleared is false. Each check below flips with it.
        const bool cleared = c.after != c.phase;
        EXPECT_EQ(app.display.result_paths.empty(), cleared) << phase_name(c.phase);
        EXPECT_EQ(app.request.last_asked.has_value(), !cleared) << phase_name(c.phase);
        EXPECT_EQ(app.display.hint.empty(), cleared);
        EXPECT_EQ(app.request.mail_search_line.empty(), cleared);
        EXPECT_EQ(app.display.details_open, !cleared);
        // A clear also asks for input focus; an ignored clear leaves focus_request false.
        EXPECT_EQ(app.dialogs.focus_request, cleared);
    }
}

}  // namespace
}  // namespace kavri::app
