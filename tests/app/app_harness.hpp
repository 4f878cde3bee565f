// The App test harness: the world replaced by TestServices (nothing starts
// behind the test's back), a temporary home with the files a returning user
// has, frames run by hand, and the real stand-in model when a test wants
// the whole road.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "app/app.hpp"
#include "history/usage.hpp"
#include "model/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace kavri::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::AppPhase;

inline std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<Json> events_of(const fs::path& support) {
    std::vector<Json> events;
    for (const std::string& line : lines_of(support / "chat_history.jsonl")) events.push_back(Json::parse(line));
    return events;
}

inline int count_containing(const std::vector<std::string>& lines, std::string_view part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// The world as the App sees it, with nothing started behind its back.
class TestServices : public app::Services {
public:
    explicit TestServices(const Clock& clock) : clock_(clock) {}

    const Clock& clock() const override { return clock_; }
    model_locations::ModelInfo locate_sidecar() override { return info; }
    Receiver<model_worker::ModelWorkerEvent> start_model_worker(tasks::Tasks&, const model_locations::ModelInfo&,
                                                                const std::optional<fs::path>&,
                                                                std::shared_ptr<std::atomic<bool>>,
                                                                const fs::path&) override {
        auto [tx, rx] = make_channel<model_worker::ModelWorkerEvent>();
        worker = tx;
        return std::move(rx);
    }
    void start_setup_thread(tasks::Tasks& tasks, Sender<model_worker::ModelWorkerEvent> tx,
                            const model_locations::ModelInfo& info, bool use_previous,
                            std::shared_ptr<std::atomic<bool>> stop, const fs::path& support) override {
        ++setup_runs;
        if (real_setup) {
            app::Services::start_setup_thread(tasks, std::move(tx), info, use_previous, std::move(stop), support);
        }
    }
    search::DocumentSearch document_search() override { return documents; }
    std::optional<std::uint64_t> memory_bytes() override { return memory; }
    void start_background_workers(tasks::Tasks&, const fs::path&) override {}
    void updater_start() override {}
    void updater_check() override { ++updater_checks; }
    void updater_busy(bool busy) override { updater_was_busy = busy; }
    std::shared_ptr<apps::AppIndex> start_app_workers() override { return app_index; }
    void start_update_check_thread(tasks::Tasks&, Sender<model_worker::UpdateCheckResult> tx, const fs::path&) override {
        update_check = std::move(tx);
    }
    bool updater_pending() override { return install_pending; }
    void updater_install_requested() override { ++installs_requested; }

    const Clock& clock_;
    model_locations::ModelInfo info;
    std::optional<Sender<model_worker::ModelWorkerEvent>> worker;
    search::DocumentSearch documents = search::search_with_document_client;
    std::optional<std::uint64_t> memory = 32ULL << 30;
    std::shared_ptr<apps::AppIndex> app_index;  // none: no application index
    int setup_runs = 0;
    bool real_setup = false;  // setup runs the program's own thread, against environment.api_base
    int updater_checks = 0;
    bool updater_was_busy = false;
    std::optional<Sender<model_worker::UpdateCheckResult>> update_check;  // the running update check's end
    bool install_pending = false;
    int installs_requested = 0;
};

struct Harness {
    explicit Harness(const Clock& clock) : services(clock) { environment.home = home.path().string(); }

    // Writes the files a returning user has, then starts the App.
    void start(std::optional<fs::path> root = std::nullopt) {
        support = home.path() / "support";
        fs::create_directories(support);
        if (root) {
            std::ofstream(support / "config.json") << Json{{"search_root", root->string()}}.dump();
        }
        std::ofstream(support / "disk-access-intro-seen") << "seen\n";
        ASSERT_TRUE(usage::set_diagnostics_choice(sharing, support, false));
        app::StartOptions options;
        options.support_dir = support;
        options.process_start = services.clock().monotonic();
        options.journal = &journal;
        options.mail_places = mail_places;
        options.environment = environment;
        app.emplace(app::App::start(services, std::move(options)));
    }

    app::FrameEffects frame(const app::FrameInput& input = {}, const app::UiActions& ui = {}) {
        app::FrameEffects fx = app::begin_frame(*app, input);
        app::end_frame(*app, ui, fx);
        return fx;
    }

    // Frames until `done` holds, at most `limit` of real time.
    // The limit is only for a step that never comes: a loaded machine starts
    // the sidecar and its searches slowly, and the wait ends when the step does.
    bool frames_until(const std::function<bool(const app::App&)>& done, std::chrono::milliseconds limit = 60s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (done(*app)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    void type_and_submit(std::string text) {
        app::UiActions ui;
        ui.request_text = std::move(text);
        ui.submit = true;
        frame({}, ui);
    }

    TempDir home;
    fs::path support;
    mail_client::LocateOptions mail_places;  // where the App looks for Outlook and its store
    app::ProcessSettings environment;  // the environment the App is given: HOME is the temporary home
    usage::Sharing sharing;
    history::Journal journal{sharing, [] { return std::string("testhost"); }};
    TestServices services;
    std::optional<app::App> app;
};

// The stand-in model behind the App, with scripted answers when a test needs them.

struct StandInHarness : Harness {
    StandInHarness() : Harness(system_clock()) {
        services.info = testing::make_developer_tree(tree, true);
        services.info.tools_dir = fs::path(KAVRI_TOOLS_DIR);  // our find, as a bundle carries it
        // Document plans are read by the built program in its worker mode.
        services.documents = [](const search::DocumentCall& call) {
            document_client::ClientOptions options;
            options.worker_program = fs::path(KAVRI_BINARY_DIR) / "kavri";
            return document_client::search_documents(call.session, call.root, call.line, call.visibility, call.cancel,
                                                     options);
        };
        root = files.path();
        files.write("notes/plan.md", "plan\n");
        files.write("notes/budget.md", "budget\n");
        files.write("photo.jpg", "x");
    }
    void script(std::string_view json) {
        std::ofstream(services.info.model_dir / "scripted-answers.json") << json;
    }
    // Start-up up to the greeting, through the developer model's hand-over.
    void start_ready() {
        start(root);
        (*services.worker).send(model_worker::CheckpointReadyEvent{services.info.model_dir});
        ASSERT_TRUE(frames_until([](const app::App& a) { return a.display.phase == AppPhase::Idle; }))
            << app->display.status;
    }

    TempDir tree;
    TempDir files;
    fs::path root;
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
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kavri::testing
