/*
 * Tests the external folder dialog and the in-window folder picker, using small shell scripts in a
 * temporary folder in place of the dialog program. Each script is started through
 * NativeFolderDialog::start and polled until it leaves Running. Its final state, and the folder it
 * chose, are then checked against what the script printed and its exit status. The picker test
 * checks which entries of a folder are listed as subfolders, and in what order.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"
#include "ui/folder_chooser.hpp"

namespace kavri::ui {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Prepends a shebang so the body runs under /bin/sh. Mode 0755 makes it executable so the dialog
// can run it directly.
fs::path script(const TempDir& dir, std::string_view name, std::string_view body) {
    fs::path path = dir.write(name, "#!/bin/sh\n" + std::string(body));
    ::chmod(path.c_str(), 0755);
    return path;
}

// Polls at most 500 times, 10 ms apart, which is about 5 s. It returns Running if the child never
// finishes, so a stuck dialog fails the assertion instead of hanging the test.
NativeFolderDialog::State wait_for_answer(NativeFolderDialog& dialog) {
    for (int i = 0; i < 500; ++i) {
        auto state = dialog.poll();
        if (state != NativeFolderDialog::State::Running) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return NativeFolderDialog::State::Running;
}

TEST(NativeFolderDialog, AnswersWithTheFolderItPrinted) {
    TempDir dir;
    fs::create_directories(dir / "picked folder");
    // The start folder's name would run a command if a shell read it.
    fs::path start = dir / "a b $(touch pwned)";
    fs::create_directories(start);
    fs::path dialog = script(dir, "zenity",
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                             "printf '%s\\n' '" + (dir / "picked folder").string() + "'\n");
    auto running = NativeFolderDialog::start(dialog, start);
    ASSERT_TRUE(running) << running.error();
    ASSERT_EQ(wait_for_answer(*running), NativeFolderDialog::State::Chosen);
    EXPECT_EQ(running->chosen(), dir / "picked folder");
    // The start folder must arrive as one whole argument with a trailing slash, unexpanded.
    EXPECT_EQ(testing::read_file(dir / "zenity.args"),
              "--file-selection\n--directory\n--title=Choose a folder to search\n--filename=" + start.string() +
                  "/\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(start / "pwned"));
}

TEST(NativeFolderDialog, CancelAndUnusableAnswersChooseNothingAndADialogNeverShownSaysSo) {
    TempDir dir;
    fs::create_directories(dir / "real");
    dir.write("a-file", "x");
    using State = NativeFolderDialog::State;
    struct Case {
        const char* name;
        std::string body;
        State expected;
    };
    // Per these cases, only exit 1 without a display error counts as a cancel. Other exit codes
    // and death by signal mean the dialog was never shown.
    const Case cases[] = {
        {"cancelled", "exit 1\n", State::Cancelled},
        {"cancelled with GTK's chatter", "echo 'Gtk-Message: GtkDialog mapped without a transient parent' >&2; exit 1\n",
         State::Cancelled},
        {"printed but failed", "echo " + (dir / "real").string() + "; exit 1\n", State::Cancelled},
        {"relative path", "echo real\n", State::Cancelled},
        {"no such folder", "echo " + (dir / "gone").string() + "\n", State::Cancelled},
        {"a file", "echo " + (dir / "a-file").string() + "\n", State::Cancelled},
        {"nothing printed", "exit 0\n", State::Cancelled},
        // GTK without a display it can open exits 1 too, and says why.
        {"no display", "echo '(zenity:1): Gtk-WARNING **: cannot open display: :9' >&2; exit 1\n",
         State::CouldNotShow},
        {"failed otherwise", "exit 255\n", State::CouldNotShow},
        {"killed", "kill -9 $$\n", State::CouldNotShow},
    };
    for (const Case& c : cases) {
        fs::path dialog = script(dir, "dialog", c.body);
        auto running = NativeFolderDialog::start(dialog, dir.path());
        ASSERT_TRUE(running) << c.name;
        EXPECT_EQ(wait_for_answer(*running), c.expected) << c.name;
    }
}

TEST(NativeFolderDialog, StillRunningIsNotAnAnswer) {
    TempDir dir;
    fs::path dialog = script(dir, "slow", "sleep 30\n");
    auto running = NativeFolderDialog::start(dialog, dir.path());
    ASSERT_TRUE(running);
    // The script sleeps 30 s, so the first poll must still report Running.
    EXPECT_EQ(running->poll(), NativeFolderDialog::State::Running);
    // Dropping it ends the child; the test would hang 30 s otherwise.
}

TEST(FolderPicker, ListsVisibleSubfoldersByName) {
    TempDir dir;
    // The hidden folder and file.txt must be left out, while the symlink to a folder is listed.
    // The order ignores case.
    for (const char* name : {"zeta", "Alpha", "beta", ".hidden"}) fs::create_directories(dir / name);
    dir.write("file.txt", "x");
    fs::create_directory_symlink(dir / "beta", dir / "link-to-beta");
    FolderPicker picker;
    picker.enter(dir.path());
    EXPECT_EQ(picker.folder(), dir.path());
    EXPECT_EQ(picker.subfolders(), (std::vector<std::string>{"Alpha", "beta", "link-to-beta", "zeta"}));
    // A missing folder gives an empty list, not a failure.
    picker.enter(dir / "missing");
    EXPECT_TRUE(picker.subfolders().empty());
}

}  // namespace
}  // namespace kavri::ui
