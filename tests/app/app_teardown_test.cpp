// Teardown while the App's own threads are busy: quitting never waits on a
// service that does not answer, and no thread outlives the App.
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_harness.hpp"
#include "model/model_http.hpp"
#include "support/loopback_http.hpp"

namespace kavri::testing {
namespace {

std::size_t threads_now() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The test server's connection threads end a moment after their client goes.
bool threads_back_to(std::size_t count) {
    for (int i = 0; i < 1000 && threads_now() != count; ++i) std::this_thread::sleep_for(10ms);
    return threads_now() == count;
}

TEST(AppTeardown, QuitDuringAModelFetchThatNeverAnswersStopsAndJoinsIt) {
    LoopbackHttpServer service;
    service.set_default_reply({.hang = true});
    const std::size_t before = threads_now();
    {
        ClockHarness h;
        h.services.real_setup = true;
        h.services.environment.api_base = service.url();
        h.start(h.home.path());
        h.app->runtime.model_info.managed = true;
        h.app->display.phase = AppPhase::Error;
        app::retry_model_setup(*h.app);
        ASSERT_EQ(h.app->display.phase, AppPhase::SettingUp);
        ASSERT_EQ(h.app->tasks.held(), 1u);
        ASSERT_TRUE(service.wait_for_requests(1, 60s)) << "the setup run asks the service";

        // Its limits would hold the fetch for half a minute; the stop ends it.
        const auto started = std::chrono::steady_clock::now();
        h.app->shut_down();
        EXPECT_LT(std::chrono::steady_clock::now() - started, model_http::setup_limits().head);
        EXPECT_EQ(h.app->tasks.held(), 0u);
        EXPECT_EQ(service.requests().at(0).target.find("/api/kavri/models/current"), 0u);
    }
    EXPECT_TRUE(threads_back_to(before)) << threads_now() << " threads, " << before << " before the App";
}

}  // namespace
}  // namespace kavri::testing
