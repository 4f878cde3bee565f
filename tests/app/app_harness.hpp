// The App headless for tests: services that start nothing behind the test's
// back, a support folder of a returning user, and frames driven by hand.
//
//   testing::ClockHarness h;          // a fixed clock the test advances
//   h.start(root);                    // config.json names `root`
//   h.app->search_results_tx.send(finished);
//   h.frame();
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "history/usage.hpp"
#include "support/temp_dir.hpp"

namespace kavri::testing {

std::vector<std::string> lines_of(const std::filesystem::path& file);
std::vector<Json> events_of(const std::filesystem::path& support);
int count_containing(const std::vector<std::string>& lines, std::string_view part);

// The world as the App sees it, with nothing started behind its back.
class TestServices : public app::Services {
public:
    explicit TestServices(const Clock& clock) : clock_(clock) {}

    const Clock& clock() const override { return clock_; }
    model_locations::ModelInfo locate_sidecar() override { return info; }
    Receiver<model_worker::ModelWorkerEvent> start_model_worker(const model_locations::ModelInfo&,
                                                                const std::optional<std::filesystem::path>&,
                                                                std::shared_ptr<std::atomic<bool>>,
                                                                const std::filesystem::path&) override;
    void start_setup_thread(Sender<model_worker::ModelWorkerEvent>, const model_locations::ModelInfo&, bool,
                            std::shared_ptr<std::atomic<bool>>, const std::filesystem::path&) override {}
    search::DocumentSearch document_search() override { return documents; }
    std::optional<std::uint64_t> memory_bytes() override { return 32ULL << 30; }
    void start_background_workers(const std::filesystem::path&) override {}
    void updater_check() override {}

    const Clock& clock_;
    model_locations::ModelInfo info;
    std::optional<Sender<model_worker::ModelWorkerEvent>> worker;
    search::DocumentSearch documents = search::search_with_document_client;
};

struct Harness {
    explicit Harness(const Clock& clock) : services(clock) {}

    // Writes the files a returning user has, then starts the App.
    void start(std::optional<std::filesystem::path> root = std::nullopt);
    app::FrameEffects frame(const app::FrameInput& input = {}, const app::UiActions& ui = {});
    // Frames until `done` holds, at most `limit` of real time.
    bool frames_until(const std::function<bool(const app::App&)>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

    TempDir home;
    std::filesystem::path support;
    usage::Sharing sharing;
    history::Journal journal{sharing, [] { return std::string("testhost"); }};
    TestServices services;
    std::optional<app::App> app;
};

// The clock is made before the harness that reads it.
struct FixedClockOwner {
    FixedClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
};
struct ClockHarness : FixedClockOwner, Harness {
    ClockHarness() : Harness(clock) {}
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kavri::testing
