// A copy started outside the applications folder asks whether to install
// itself before its window opens, under a virtual X server: through the
// desktop's dialog program (zenity) when it can show, and in a window of its
// own when the program is missing or cannot open the display; never a
// silent quit. Closing the question is "Quit": the copy ends with status 0
// and installs nothing. Screenshots: build/gui-install-*.png.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/require.hpp"
#include "ui/gui_support.hpp"

namespace kavri::ui {
namespace {

using namespace gui;

// A copy of the program in a bundle in Downloads, with an empty
// applications folder of its own.
struct DownloadedCopy {
    KavriHome home{Json::object()};
    fs::path applications = home.tmp / "Applications";
    fs::path executable = home.tmp / "Downloads/Kavri.app/Contents/MacOS/kavri";

    DownloadedCopy() {
        fs::create_directories(applications);
        fs::create_directories(executable.parent_path());
        fs::copy_file(binary_dir / "kavri", executable);
        home.tmp.write("Downloads/Kavri.app/Contents/Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleShortVersionString</key><string>1.18.2</string></dict></plist>\n");
        home.env.push_back("KAVRI_APPLICATIONS_DIR=" + applications.string());
    }

    // The command path begins with `bin`, a folder of the test's own.
    void path_first(const fs::path& bin) {
        for (std::string& e : home.env) {
            if (e.starts_with("PATH=")) e = "PATH=" + bin.string() + ":" + e.substr(5);
        }
    }
    void path_only(const fs::path& bin) {
        std::erase_if(home.env, [](const std::string& e) { return e.starts_with("PATH="); });
        home.env.push_back("PATH=" + bin.string());
    }

    Result<child::ChildProcess> start() const { return home.start_program({executable.string()}); }
};

void require_display() {
    KAVRI_REQUIRE(on_path("xdotool") && on_path("import"), "xdotool and imagemagick (scripts/install-deps)");
    KAVRI_REQUIRE(screen_size().has_value(), "an X display (scripts/test runs this under xvfb-run)");
    ASSERT_TRUE(fs::exists(binary_dir / "kavri")) << "build the program first";
}

// The question shows in a window named "Install Kavri" (with text on it);
// Escape closes it, which is "Quit": status 0, nothing installed.
void expect_question_then_quit(const DownloadedCopy& copy, const std::string& shot, std::chrono::seconds limit) {
    auto kavri = copy.start();
    ASSERT_TRUE(kavri) << kavri.error();
    std::optional<Geometry> dialog;
    ASSERT_TRUE(eventually(limit, [&] { return (dialog = window_named("Install Kavri")).has_value(); }))
        << "no question appeared";
    EXPECT_FALSE(window_named("Kavri").has_value()) << "the main window opened before the answer";
    std::optional<Pixels> pixels;
    ASSERT_TRUE(eventually(10s, [&] {
        // Read again: the window may be moved into place after it appears.
        if (auto now = window_named("Install Kavri")) dialog = now;
        pixels = screenshot(binary_dir / ("gui-install-" + shot + ".png"));
        return pixels && ink_pixels(*pixels, *dialog, 0, 0, dialog->w, dialog->h) > 400;
    })) << "the question shows no text; see build/gui-install-" << shot << ".png";
    EXPECT_TRUE(kavri->try_wait() == std::nullopt) << "it ended while asking";
    // Focus the question, then close it.
    ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(dialog->x + 20), std::to_string(dialog->y + 10), "click",
                   "1"}).code, 0);
    ASSERT_EQ(run({"xdotool", "key", "Escape"}).code, 0);
    ASSERT_TRUE(eventually(30s, [&] { return is_zombie(kavri->pid()); })) << "the copy did not end after Quit";
    const child::ExitStatus status = kavri->wait();
    EXPECT_EQ(status.signal, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(fs::is_empty(copy.applications)) << "installed without a yes";
}

TEST(InstallGui, WithoutTheDialogProgramTheQuestionShowsInOurOwnWindow) {
    require_display();
    DownloadedCopy copy;
    copy.path_only(copy.home.tmp / "empty-bin");
    fs::create_directories(copy.home.tmp / "empty-bin");
    expect_question_then_quit(copy, "own-window", 30s);
}

TEST(InstallGui, ADialogProgramThatCannotOpenTheDisplayLeavesTheQuestionToOurWindow) {
    require_display();
    DownloadedCopy copy;
    const fs::path bin = copy.home.tmp / "bin";
    fs::create_directories(bin);
    const fs::path zenity = copy.home.tmp.write(
        "bin/zenity", "#!/bin/sh\necho '(zenity:1): Gtk-WARNING **: cannot open display: :0' >&2\nexit 1\n");
    ::chmod(zenity.c_str(), 0755);
    copy.path_first(bin);
    expect_question_then_quit(copy, "no-display", 30s);
}

TEST(InstallGui, ZenityAsksWhenItCan) {
    require_display();
    KAVRI_REQUIRE(on_path("zenity"), "zenity (scripts/install-deps installs it)");
    DownloadedCopy copy;
    // GTK starts slowly on a busy machine.
    expect_question_then_quit(copy, "zenity", 120s);
}

}  // namespace
}  // namespace kavri::ui
