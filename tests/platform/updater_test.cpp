/*
 * Drives the update bridge against two fakes: FakeFramework records every request as a string in a
 * vector owned by the fixture, and FakeDefaults keeps boolean settings in a map. The fixture
 * builds start environments whose load callback makes a fresh fake on each call, and the tests
 * step the bridge through start, busy, model range, install, relaunch and abort. Each test then
 * checks the recorded strings, the return codes and any refusal errors. One test also checks that
 * the exported kavri_updater_* functions all report 0.
 */
#include "platform/updater.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavri {
namespace {

using updater::Bridge;

// Stands in for the update framework: records what the bridge asked of it.
struct FakeFramework final : updater::Framework {
    // Both are pointers into the fixture, so the test can still read the calls and flip can_check
    // after the bridge has taken ownership of the fake.
    std::vector<std::string>* calls;
    bool* can_check;
    // What start_updater reports; environment(false) clears it to model an updater that refuses to
    // start.
    bool starts = true;

    FakeFramework(std::vector<std::string>* calls, bool* can_check) : calls(calls), can_check(can_check) {}
    // Reads through the pointer on every call, so setting the fixture's can_check changes the
    // answer for a bridge that is already running.
    bool can_check_for_updates() const override { return *can_check; }
    void check_for_updates() override { calls->push_back("check"); }
    void check_for_updates_in_background() override { calls->push_back("background check"); }
    void set_automatically_checks(bool on) override { calls->push_back(on ? "auto checks on" : "auto checks off"); }
    void set_automatically_downloads(bool on) override {
        calls->push_back(on ? "auto downloads on" : "auto downloads off");
    }
    void set_update_check_interval(double seconds) override {
        // The interval is cut to whole seconds, so 3600.0 is recorded as "interval 3600".
        calls->push_back("interval " + std::to_string(static_cast<int>(seconds)));
    }
    bool start_updater() override {
        calls->push_back("start");
        return starts;
    }
};

struct FakeDefaults final : updater::Defaults {
    // std::less<> lets find take a string_view without building a std::string; a key that was
    // never set reads as false in get_bool.
    std::map<std::string, bool, std::less<>> values;
    bool get_bool(std::string_view key) const override {
        auto it = values.find(key);
        return it != values.end() && it->second;
    }
    void set_bool(std::string_view key, bool value) override { values[std::string(key)] = value; }
};

class UpdaterBridge : public ::testing::Test {
protected:
    std::vector<std::string> calls;
    bool can_check = true;
    FakeDefaults defaults;
    // Declared last, so it is destroyed first, while the calls, can_check and defaults that its
    // fake framework points to are still alive.
    Bridge bridge;

    // Starts from an environment that passes every check; load captures this, so each framework it
    // makes records into the fixture's calls. Every Bridge given this environment shares the same
    // defaults.
    updater::StartEnvironment environment(bool starts = true) {
        updater::StartEnvironment env;
        env.on_main_thread = true;
        env.has_public_key = true;
        env.load = [this, starts] {
            auto f = std::make_unique<FakeFramework>(&calls, &can_check);
            f->starts = starts;
            return std::unique_ptr<updater::Framework>(std::move(f));
        };
        env.defaults = &defaults;
        return env;
    }

    // Leaves a running bridge with an empty call log, so later expectations see only what happens
    // after start.
    void start() {
        ASSERT_EQ(bridge.start(environment()), 1);
        calls.clear();
    }
};

TEST_F(UpdaterBridge, StartNeedsMainThreadKeyAndFramework) {
    struct Case {
        const char* what;
        bool main_thread, key, framework, starts;
        int result;
    };
    const Case cases[] = {
        {"off the main thread", false, true, true, true, 0},
        {"no public key", true, false, true, true, 0},
        {"framework missing", true, true, false, true, 0},
        {"updater would not start", true, true, true, false, 0},
        {"everything there", true, true, true, true, 1},
    };
    for (const Case& c : cases) {
        Bridge b;
        auto env = environment(c.starts);
        env.on_main_thread = c.main_thread;
        env.has_public_key = c.key;
        // A load that yields a null framework stands for a framework that cannot be loaded.
        if (!c.framework) env.load = [] { return std::unique_ptr<updater::Framework>(); };
        EXPECT_EQ(b.start(env), c.result) << c.what;
        EXPECT_EQ(b.running(), c.result == 1) << c.what;
        EXPECT_EQ(b.check(), c.result) << c.what;  // 0 while no updater runs
    }
}

TEST_F(UpdaterBridge, AutomaticUpdatesAreTurnedOnOnceOnly) {
    ASSERT_EQ(bridge.start(environment()), 1);
    // The first start turns both automatic options on, sets the interval and saves the flag in the
    // defaults before it starts the updater.
    EXPECT_EQ(calls, (std::vector<std::string>{"auto checks on", "auto downloads on", "interval 3600", "start"}));
    EXPECT_TRUE(defaults.get_bool("KavriAutomaticUpdatesV1"));
    calls.clear();
    EXPECT_EQ(bridge.start(environment()), 1);  // already running
    EXPECT_TRUE(calls.empty());

    // A later process keeps the user's own choice.
    Bridge later;
    // This Bridge shares the fixture's defaults, where the flag is already true, so only the
    // interval and start are sent.
    ASSERT_EQ(later.start(environment()), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"interval 3600", "start"}));
}

TEST_F(UpdaterBridge, NothingRunsOnThisSystem) {
    // No update framework exists here: the bridge says so and stays idle.
    EXPECT_EQ(kavri_updater_start(), 0);
    EXPECT_EQ(kavri_updater_check(), 0);
    kavri_updater_busy(0);
    EXPECT_EQ(kavri_updater_pending(), 0);
    EXPECT_EQ(kavri_updater_shutdown(), 0);
}

TEST_F(UpdaterBridge, BuildRangeDecidesWhichUpdatesProceed) {
    struct Case {
        std::uint64_t minimum, maximum;
        const char* version;
        bool proceeds;
    };
    // A version proceeds only when it is plain decimal digits within the inclusive range, so with
    // 500 to 600 both 500 and 600 pass. A suffix, an empty string, a leading space or sign, and
    // 2^64 (one past the largest uint64) are all refused.
    const Case cases[] = {
        {0, 0, "512", false},  // no model ready: nothing is allowed
        {0, 600, "512", false},   {500, 600, "512", true},  {500, 600, "500", true},  {500, 600, "600", true},
        {500, 600, "512b", false}, {500, 600, "", false},   {500, 600, "700", false}, {500, 600, "499", false},
        {500, 600, " 512", false}, {500, 600, "-512", false}, {500, 600, "18446744073709551616", false},
    };
    for (const Case& c : cases) {
        bridge.model_range(c.minimum, c.maximum);
        auto refusal = bridge.should_proceed_with_update(c.version);
        EXPECT_EQ(!refusal.has_value(), c.proceeds) << c.minimum << "-" << c.maximum << " \"" << c.version << "\"";
        if (refusal) {
            EXPECT_EQ(refusal->domain, "com.kavri.updater");
            // Code 2 marks a build-range refusal; the busy refusal below uses code 1.
            EXPECT_EQ(refusal->code, 2);
            EXPECT_EQ(refusal->description,
                      "Download a compatible model in Kavri settings before installing this app update.");
        }
    }
}

TEST_F(UpdaterBridge, ChecksWaitUntilNotBusy) {
    start();
    auto refusal = bridge.may_perform_update_check();  // busy from the start
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, 1);
    EXPECT_EQ(refusal->description, "Kavri will check after the current search finishes.");

    // The owed background check waits for a model's range.
    bridge.busy(false);
    // No model range has been set yet, so the owed background check is still held back.
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(bridge.may_perform_update_check());

    // A check asked during a search runs when the search ends, once.
    bridge.busy(true);
    EXPECT_EQ(bridge.check(), 1);
    EXPECT_TRUE(calls.empty());
    // The range has to be set before the search ends for the held check to fire on busy(false).
    bridge.model_range(500, 600);
    bridge.busy(false);
    EXPECT_EQ(calls, std::vector<std::string>{"check"});
    // It stood in for the owed background check too.
    bridge.busy(false);
    // The second busy(false) sends nothing more, because the foreground check used up the owed
    // background one.
    EXPECT_EQ(calls, std::vector<std::string>{"check"});

    // Idle: a check starts at once.
    EXPECT_EQ(bridge.check(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"check", "check"}));
}

TEST_F(UpdaterBridge, OwedBackgroundCheckRunsOnceWhenTheFrameworkCan) {
    start();
    bridge.model_range(500, 600);
    // The framework cannot check yet, so the first idle moment sends nothing and the background
    // check stays owed.
    can_check = false;
    bridge.busy(false);
    EXPECT_TRUE(calls.empty());
    can_check = true;
    bridge.busy(true);
    EXPECT_TRUE(calls.empty());
    bridge.busy(false);
    // Two idle moments in a row still produce a single background check.
    bridge.busy(false);
    EXPECT_EQ(calls, std::vector<std::string>{"background check"});
}

TEST_F(UpdaterBridge, HeldInstallRunsOnRequestButNeverWhileBusy) {
    start();
    int installs = 0, relaunches = 0;
    bridge.install_requested();  // nothing held: nothing to mark
    // The install block is held rather than run, and pending reports it.
    EXPECT_TRUE(bridge.will_install_update_on_quit([&] { ++installs; }));
    EXPECT_EQ(bridge.pending(), 1);
    EXPECT_EQ(bridge.shutdown(), 0);  // busy from the start
    bridge.busy(false);
    EXPECT_EQ(bridge.shutdown(), 0);  // the user is here and did not ask
    bridge.busy(true);
    bridge.install_requested();
    EXPECT_EQ(bridge.shutdown(), 0) << "never while a search runs";
    // ready runs nothing here, because shutdown refused while the search was running.
    bridge.ready();
    EXPECT_EQ(installs, 0);
    bridge.busy(false);
    // Idle and requested, so shutdown now agrees and the next ready runs the held install once.
    EXPECT_EQ(bridge.shutdown(), 1);
    bridge.ready();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(bridge.pending(), 0);

    // After a requested install the relaunch goes on at once, user present or not.
    EXPECT_TRUE(bridge.should_postpone_relaunch([&] { ++relaunches; }));
    EXPECT_EQ(bridge.shutdown(), 1);
    bridge.ready();
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(bridge.shutdown(), 0);
}

TEST_F(UpdaterBridge, AutomaticInstallAndRelaunchWaitForTheUserToBeAway) {
    start();
    bridge.busy(false);
    int relaunches = 0;
    // The framework asks to postpone the relaunch from inside the install.
    bridge.will_install_update_on_quit([&] { bridge.should_postpone_relaunch([&] { ++relaunches; }); });
    bridge.background_safe(true);
    EXPECT_EQ(bridge.shutdown(), 1);
    bridge.ready();
    EXPECT_EQ(bridge.pending(), 0);
    bridge.background_safe(false);
    EXPECT_EQ(bridge.shutdown(), 0) << "an automatic install relaunches only while the user is away";
    bridge.ready();
    EXPECT_EQ(relaunches, 0);
    bridge.background_safe(true);
    // With the user away again, ready alone runs the held relaunch, without another shutdown.
    bridge.ready();
    EXPECT_EQ(relaunches, 1);
}

TEST_F(UpdaterBridge, AbortDropsHeldBlocks) {
    start();
    bridge.busy(false);
    int runs = 0;
    bridge.will_install_update_on_quit([&] { ++runs; });
    bridge.should_postpone_relaunch([&] { ++runs; });
    bridge.install_requested();
    // Drops the held install block, the held relaunch block and the request, so pending falls to 0
    // and nothing runs later.
    bridge.did_abort();
    EXPECT_EQ(bridge.pending(), 0);
    bridge.background_safe(true);
    EXPECT_EQ(bridge.shutdown(), 0);
    bridge.ready();
    EXPECT_EQ(runs, 0);
    // A later update starts afresh: not requested, so it waits for the user to leave.
    bridge.background_safe(false);
    bridge.will_install_update_on_quit([&] { ++runs; });
    EXPECT_EQ(bridge.shutdown(), 0);
}

}  // namespace
}  // namespace kavri
