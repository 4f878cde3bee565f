// The live index over a fixture root: the first scan, reads that never wait
// for it, rescans after a bundle or desktop entry is added, and icons from
// the worker.
#include "apps/index_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/app_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kavri::apps;
using namespace kavri::testing;
using namespace std::chrono_literals;

namespace {

using Words = std::vector<std::string>;

Words names(const std::vector<AppRecord>& records) {
    Words out;
    for (const AppRecord& r : records) out.push_back(r.name);
    return out;
}

// Polls until the condition holds or a generous limit passes.
template <class F>
bool eventually(F condition) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < limit) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last check after the deadline, so a condition that turns true during the final sleep
    // still passes.
    return condition();
}

// The desktop folder lies inside the fixture, so the machine's own desktop entries never reach
// these tests.
ScanOptions fixture_options(const TempDir& dir) {
    ScanOptions o;
    o.system_root = dir.path();
    o.desktop_folders = {dir / "share/applications"};
    return o;
}

}  // namespace

TEST(IndexThreads, FirstScanThenSearchesAndSuggestions) {
    TempDir dir;
    make_fixture_root(dir.path());
    std::shared_ptr<LiveIndex> index = start_app_workers(fixture_options(dir));
    // The worker publishes its first list asynchronously, and until then a search returns no
    // records, hence the polling.
    ASSERT_TRUE(eventually([&] { return !index->search_apps("Open the Calculator app").records.empty(); }));
    const AppMatches m = index->search_apps("Open the Calculator app");
    EXPECT_EQ(names(m.records), Words{"Calculator"});
    EXPECT_TRUE(m.confident);
    EXPECT_EQ(names(index->suggest_apps("sla")), Words{"Slack"});
    EXPECT_TRUE(index->index_changed());  // once, for the first list
    EXPECT_FALSE(index->index_changed());
    // With no change on disk, no rescan is running after the first list.
    EXPECT_FALSE(index->rescan_running());
}

TEST(IndexThreads, ASubmissionDuringTheFirstScanDoesNotWait) {
    TempDir dir;
    make_fixture_root(dir.path());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScanOptions o = fixture_options(dir);
    // The hook blocks the worker until `release` is set. It captures a `shared_future`, so the
    // lambda can be copied, while the test controls when scanning starts.
    o.before_scan = [released] { released.wait(); };
    std::shared_ptr<LiveIndex> index = start_app_workers(o);
    // The first scan holds the index: every read answers at once, empty.
    const AppMatches early = index->search_apps("open calculator");
    EXPECT_TRUE(early.records.empty());
    EXPECT_FALSE(early.confident);
    EXPECT_TRUE(index->suggest_apps("calc").empty());
    // No list has been published yet, so there is no change to report.
    EXPECT_FALSE(index->index_changed());
    release.set_value();
    // Releasing the hook lets the first scan finish and publish, which turns `index_changed` true.
    ASSERT_TRUE(eventually([&] { return index->index_changed(); }));
    EXPECT_EQ(names(index->search_apps("open calculator").records), Words{"Calculator"});
}

TEST(IndexThreads, RescansAfterABundleOrEntryIsAdded) {
    TempDir dir;
    make_fixture_root(dir.path());
    // Created before the workers start, so the first scan already stamps this folder and the later
    // write changes it.
    fs::create_directories(dir / "share/applications");
    std::shared_ptr<LiveIndex> index = start_app_workers(fixture_options(dir));
    ASSERT_TRUE(eventually([&] { return index->index_changed(); }));
    EXPECT_TRUE(index->search_apps("open calendar").records.empty());

    // Adding a bundle changes the Applications folder that the first scan stamped.
    make_bundle(dir / "Applications", "Calendar.app", {{"CFBundleIdentifier", "com.apple.iCal"}});
    (void)index->index_snapshot();  // sees the changed folder and starts the rescan
    ASSERT_TRUE(eventually([&] { return index->index_changed(); }));
    EXPECT_EQ(names(index->search_apps("open calendar").records), Words{"Calendar"});

    write_bytes(dir / "share/applications/org.example.Editor.desktop",
                "[Desktop Entry]\nType=Application\nName=Text Editor\n");
    (void)index->index_snapshot();
    ASSERT_TRUE(eventually([&] { return index->index_changed(); }));
    EXPECT_EQ(names(index->search_apps("open text editor").records), Words{"Text Editor"});
    EXPECT_TRUE(eventually([&] { return !index->rescan_running(); }));
}

// Icons are decoded on the worker, and `icon` returns nothing until one is ready, so the loop
// polls and requests Zoom's icon along the way.
TEST(IndexThreads, IconsArriveFromTheWorkerOnce) {
    TempDir dir;
    make_fixture_root(dir.path());
    std::shared_ptr<LiveIndex> index = start_app_workers(fixture_options(dir));
    const fs::path calc = dir / "Applications/Calculator.app";
    const fs::path zoom = dir / "Applications/Zoom.app";  // has no icon
    std::optional<IconImage> icon;
    ASSERT_TRUE(eventually([&] {
        icon = index->icon(calc);
        (void)index->icon(zoom);
        return icon.has_value();
    }));
    EXPECT_EQ(icon->width, 128);
    EXPECT_EQ(icon->rgba.size(), 128u * 128 * 4);
    // The byte at (64 * 128 + 64) * 4 = 33024 is the first channel of the pixel at column 64, row
    // 64.
    EXPECT_EQ(icon->rgba[(64 * 128 + 64) * 4], 255);  // the orange 128 member
    EXPECT_FALSE(index->icon(calc));  // handed over once: the window keeps the texture
    // Gives the worker time to process the Zoom request; without an icon it still yields nothing.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(index->icon(zoom));
}
