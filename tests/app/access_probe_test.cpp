// Folder-access probes over real folders. The machine's tests run as root,
// whom plain file modes do not stop, so the probing thread drops to the
// unprivileged user first (raw system calls change only that thread, and a
// thread it starts inherits its user).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "app/access_probe.hpp"
#include "app/outcome_wording.hpp"
#include "app_harness.hpp"
#include "support/require.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using app::AppPhase;

// User and group id that the probing thread switches to; the tree below opens folders to it with
// mode 0755 and closes them with 0700.
constexpr uid_t nobody = 65534;

// Runs `body` on a thread of its own as the unprivileged user.
bool run_as_nobody(const std::function<void()>& body) {
    // Written on the worker thread and read after join(), which orders the write before the read.
    bool dropped = false;
    std::thread([&] {
        // Groups and group id go first, because once the user id is dropped the thread can no
        // longer change them. The chain stops at the first failing call, and `body` runs only if
        // all three calls succeeded.
        dropped = ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, nobody, nobody, nobody) == 0 &&
                  ::syscall(SYS_setresuid, nobody, nobody, nobody) == 0;
        if (dropped) body();
    }).join();
    return dropped;
}

// home/ with Desktop open to all, Documents and Downloads closed to others,
// Documents/Projects inside, and a closed folder outside home.
struct ProbeTree {
    ProbeTree() {
        for (const char* dir : {"home/Desktop", "home/Documents/Projects", "home/Downloads", "drive"}) {
            fs::create_directories(tmp / dir);
        }
        // The temporary root and home are opened too, because the unprivileged user must pass
        // through them to reach anything inside.
        for (const fs::path& open : {tmp.path(), home(), home() / "Desktop", home() / "Documents/Projects"}) {
            ::chmod(open.c_str(), 0755);
        }
        for (const fs::path& closed : {home() / "Documents", home() / "Downloads", tmp / "drive"}) {
            ::chmod(closed.c_str(), 0700);
        }
    }
    fs::path home() const { return tmp / "home"; }
    testing::TempDir tmp;
};

TEST(AccessProbe, OverlappingProtectedFolders) {
    auto names = [](const fs::path& folder) {
        std::vector<std::string> out;
        for (auto& [name, path] : app::overlapping_protected_folders("/Users/ann/", folder)) out.push_back(name);
        return out;
    };
    using V = std::vector<std::string>;
    // The home folder itself and "/" overlap all three protected folders, and a folder inside one
    // overlaps just that one. A trailing slash on either path makes no difference.
    EXPECT_EQ(names("/Users/ann"), (V{"Desktop", "Documents", "Downloads"}));
    EXPECT_EQ(names("/Users/ann/Documents/Projects"), V{"Documents"});
    EXPECT_EQ(names("/Users/ann/Desktop/"), V{"Desktop"});
    EXPECT_EQ(names("/Users/ann/Documents2"), V{}) << "whole components only";
    EXPECT_EQ(names("/Volumes/Drive"), V{});
    EXPECT_EQ(names("/"), (V{"Desktop", "Documents", "Downloads"}));
}

TEST(AccessProbe, BlockedFoldersSentence) {
    EXPECT_EQ(app::blocked_folders_sentence({}), "");
    EXPECT_EQ(app::blocked_folders_sentence({"Desktop"}),
              "Kavri was not allowed to open your Desktop folder, so it was not searched.");
    // An empty list gives no sentence. Two names are joined with "and", three with commas and a
    // last "and", and the wording turns plural.
    EXPECT_EQ(app::blocked_folders_sentence({"Desktop", "Documents"}),
              "Kavri was not allowed to open your Desktop and Documents folders, so they were not searched.");
    EXPECT_EQ(app::blocked_folders_sentence({"Desktop", "Documents", "Downloads"}),
              "Kavri was not allowed to open your Desktop, Documents and Downloads folders, so they were not "
              "searched.");
}

TEST(AccessProbe, RefusedFoldersOnRealFolders) {
    KAVRI_REQUIRE(::geteuid() == 0, "root, to probe as another user");
    ProbeTree tree;
    struct Case {
        fs::path folder;
        std::vector<std::string> names;
        bool folder_refused;
    };
    // Projects is open itself but lies inside closed Documents, so the folder counts as refused
    // while only Documents is named. The drive outside home is named by its own folder name.
    const std::vector<Case> cases = {
        {tree.home(), {"Documents", "Downloads"}, false},
        {tree.home() / "Documents/Projects", {"Documents"}, true},  // inside a refused folder: not named twice
        {tree.tmp / "drive", {"drive"}, true},
        {tree.home() / "Desktop", {}, false},
        {tree.tmp / "missing", {}, false},  // other errors are not refusals
    };
    for (const Case& c : cases) {
        app::AccessProbeResult result;
        // The probe runs on the dropped thread so that the 0700 modes apply to it; the assertion
        // fails if the user could not be switched.
        ASSERT_TRUE(run_as_nobody([&] { result = app::probe_folder_access(c.folder, tree.home()); }));
        EXPECT_EQ(result.refused_names, c.names) << c.folder;
        EXPECT_EQ(result.folder_refused, c.folder_refused) << c.folder;
    }
    // As root nothing is refused: the probe reports what the system said.
    EXPECT_TRUE(app::probe_folder_access(tree.home(), tree.home()).refused_names.empty());
}

TEST(AccessProbe, AnswersRewordEmptyOutcomesAndOpenTheHelpOnce) {
    KAVRI_REQUIRE(::geteuid() == 0, "root, to probe as another user");
    ProbeTree tree;
    struct Case {
        fs::path root;
        std::string status;
        std::string reworded;
        std::vector<fs::path> blocked;
    };
    // Empty-looking statuses are reworded. When the chosen folder itself is refused, the text says
    // nothing was searched; when only folders inside it are refused, a "nothing matched" status is
    // narrowed. A result count, and the "Found 0" wording under home, stay as they are.
    const std::vector<Case> cases = {
        {tree.home(), "Nothing in the locked folder matched.", "Nothing matched in the folders Kavri was allowed to open.",
         {"Documents", "Downloads"}},
        {tree.home() / "Documents/Projects", "No matching documents.",
         "Kavri was not allowed to open this folder, so nothing was searched.", {"Documents"}},
        {tree.home() / "Documents/Projects", "Found 0; some documents could not be searched.",
         "Kavri was not allowed to open this folder, so nothing was searched.", {"Documents"}},
        {tree.home(), "Found 0; some documents could not be searched.",
         "Found 0; some documents could not be searched.", {"Documents", "Downloads"}},
        {tree.home(), "Found 2!", "Found 2!", {"Documents", "Downloads"}},
        {tree.home() / "Desktop", "Nothing in the locked folder matched.", "Nothing in the locked folder matched.", {}},
    };
    for (const Case& c : cases) {
        testing::ClockHarness h;
        h.environment.home = tree.home().string();
        h.start();
        app::App& app = *h.app;
        app.settings.search_root = c.root;
        app.display.phase = AppPhase::Done;
        app.display.status = c.status;
        // A stale entry from an earlier probe, which this probe's answer must replace.
        app.display.blocked_folders = {"Stale"};
        // Started on the dropped thread; the harness frames then deliver the answer, and the test
        // waits until the receiver is gone.
        ASSERT_TRUE(run_as_nobody([&] { app::start_access_probe(app); }));
        ASSERT_TRUE(app.runtime.access_probe_rx);
        ASSERT_TRUE(h.frames_until([](const app::App& a) { return !a.runtime.access_probe_rx; })) << c.root;
        EXPECT_EQ(app.display.status, c.reworded) << c.root << " " << c.status;
        EXPECT_EQ(app.display.blocked_folders, c.blocked) << c.root;
        EXPECT_EQ(app.dialogs.show_access_intro, !c.blocked.empty()) << c.root;
        EXPECT_EQ(app.dialogs.access_help_offered, !c.blocked.empty()) << c.root;
    }

    // Once per run: a later refusal does not open the introduction again.
    testing::ClockHarness h;
    h.environment.home = tree.home().string();
    h.start();
    app::App& app = *h.app;
    app.settings.search_root = tree.home();
    app.display.phase = AppPhase::Done;
    app.display.status = "Nothing in the locked folder matched.";
    // The intro flag is reset before each probe, so only the first refusal in the run can set it
    // again.
    for (int probe = 0; probe < 2; ++probe) {
        app.dialogs.show_access_intro = false;
        ASSERT_TRUE(run_as_nobody([&] { app::start_access_probe(app); }));
        ASSERT_TRUE(h.frames_until([](const app::App& a) { return !a.runtime.access_probe_rx; }));
        EXPECT_EQ(app.dialogs.show_access_intro, probe == 0);
    }
}

TEST(AccessProbe, NothingWithoutHomeOrAFolder) {
    testing::ClockHarness h;
    h.start();
    app::App& app = *h.app;
    app.settings.environment.home = h.home.path().string();
    // No search root is set yet, so no probe starts and no receiver exists.
    app::start_access_probe(app);
    EXPECT_FALSE(app.runtime.access_probe_rx) << "no folder chosen";
    app.settings.search_root = h.home.path();
    // With a root but no home folder, the probe is also skipped.
    app.settings.environment.home.reset();
    app::start_access_probe(app);
    EXPECT_FALSE(app.runtime.access_probe_rx);
}

}  // namespace
}  // namespace kavri
