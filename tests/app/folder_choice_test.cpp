// Choosing the search folder: the real command sandbox must lock the folder
// before it replaces the old one and is saved.
#include <gtest/gtest.h>

#include "app_harness.hpp"
#include "exec/sandbox.hpp"
#include "model/stand_in.hpp"
#include "support/require.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using app::AppPhase;

TEST(FolderChoice, AFolderTheSandboxLocksReplacesTheOldOneAndIsSaved) {
    // Needs the real command sandbox, checked through sandbox_available().
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox");
    testing::ClockHarness h;
    testing::TempDir old_root, new_root;
    // The harness starts with the old folder as the search root, so the choice below has something
    // to replace.
    h.start(old_root.path());
    app::App& app = *h.app;
    // Results, previews and blocked-folder notes from the old folder are seeded; a successful
    // choice must clear each of them.
    app.display.phase = AppPhase::Done;
    app.display.result_paths = {"./old.md"};
    app.display.result_previews = {"old"};
    app.display.blocked_folders = {"Documents"};
    // The receiver stands for an access probe still running for the old folder; the choice must
    // drop it.
    auto [tx, rx] = make_channel<app::AccessProbeResult>();
    app.runtime.access_probe_rx = std::move(rx);
    std::uint64_t previews = app.runtime.preview.generation;

    // A document worker reading the old folder.
    child::SpawnOptions sleeper;
    // A long sleep stands in for a document worker reading the old folder. Choosing a new folder
    // must end its session and the process.
    sleeper.argv = {"sleep", "60"};
    auto worker = child::ChildProcess::spawn(sleeper);
    ASSERT_TRUE(worker);
    pid_t worker_pid = worker->pid();
    // The session records the old root. Device and inode are zero, since no real folder identity
    // is needed here.
    app.runtime.document_reader->session.emplace(document_client::DocumentReaderSession{
        .reader = {}, .child = std::move(*worker), .input = {}, .output = {}, .root = old_root.path(), .device = 0,
        .inode = 0});

    app::choose_search_folder(app, new_root.path());
    EXPECT_EQ(app.settings.search_root, new_root.path());
    EXPECT_EQ(app.display.status, "Folder locked. Kavri can only see this one.");
    EXPECT_EQ(app.display.phase, AppPhase::Done);
    EXPECT_TRUE(app.display.result_paths.empty());
    EXPECT_TRUE(app.display.result_previews.empty());
    EXPECT_TRUE(app.display.blocked_folders.empty());
    EXPECT_FALSE(app.runtime.access_probe_rx);
    EXPECT_GT(app.runtime.preview.generation, previews);
    EXPECT_TRUE(app.dialogs.focus_request);
    EXPECT_FALSE(app.runtime.document_reader->session);
    // process_gone shows the child was actually ended, not just detached from the session.
    EXPECT_TRUE(testing::process_gone(worker_pid));
    // The saved config must carry the new root, read back from disk rather than from memory.
    Json saved = Json::parse(testing::read_file(h.support / "config.json"));
    EXPECT_EQ(saved["search_root"], new_root.path().string());
}

TEST(FolderChoice, AFolderTheSandboxCannotLockChangesNothing) {
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox");
    testing::ClockHarness h;
    testing::TempDir old_root;
    h.start(old_root.path());
    app::App& app = *h.app;
    app.display.phase = AppPhase::Done;
    app.display.result_paths = {"./old.md"};
    // The config is read before the attempt so it can be compared with its contents afterwards.
    std::string config = testing::read_file(h.support / "config.json");
    // A regular file cannot be locked as a folder, so the sandbox probe fails.
    fs::path not_a_folder = old_root.write("file.txt", "x");

    app::choose_search_folder(app, not_a_folder);
    EXPECT_EQ(app.settings.search_root, old_root.path());
    EXPECT_EQ(app.display.phase, AppPhase::Error);
    EXPECT_EQ(app.display.status, "The safe search sandbox could not lock that folder.");
    // The old results stay on screen; only phase and status report the failure.
    EXPECT_EQ(app.display.result_paths, std::vector<std::string>{"./old.md"});
    EXPECT_EQ(testing::read_file(h.support / "config.json"), config);
    auto log = testing::lines_of(h.support / "ability.log");
    // Exactly one probe-failure line is logged for the one attempt.
    ASSERT_EQ(testing::count_containing(log, " sandbox probe failed: "), 1);
    std::string line = log[std::find_if(log.begin(), log.end(), [](const std::string& l) {
                               return l.find("sandbox probe failed") != std::string::npos;
                           }) - log.begin()];
    // The line must be longer than a timestamp-sized prefix plus the fixed text, so something, the
    // probe's own reason, follows the colon.
    EXPECT_GT(line.size(), std::string("1800000000 sandbox probe failed: ").size()) << "the probe's own reason follows";
}

TEST(FolderChoice, NothingWhileBusy) {
    testing::ClockHarness h;
    testing::TempDir old_root, new_root;
    h.start(old_root.path());
    app::App& app = *h.app;
    // In each of these four busy phases the choice is ignored: the root and the status stay as
    // they were.
    for (AppPhase busy : {AppPhase::SettingUp, AppPhase::Asking, AppPhase::Searching, AppPhase::AwaitingApproval}) {
        app.display.phase = busy;
        app.display.status = "busy";
        app::choose_search_folder(app, new_root.path());
        EXPECT_EQ(app.settings.search_root, old_root.path()) << app::phase_name(busy);
        EXPECT_EQ(app.display.status, "busy");
    }
    // No probe was attempted: the log either does not exist or holds no sandbox probe line.
    EXPECT_FALSE(fs::exists(h.support / "ability.log") &&
                 testing::count_containing(testing::lines_of(h.support / "ability.log"), "sandbox probe") > 0);
}

}  // namespace
}  // namespace kavri
