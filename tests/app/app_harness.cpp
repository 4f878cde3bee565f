/*
 * Helpers for App tests and the harness that drives the App by hand. lines_of, events_of and
 * count_containing read back what the App wrote under the support directory: chat_history.jsonl
 * holds one JSON event per line. TestServices::start_model_worker starts no worker; it keeps the
 * sending end of a fresh channel so the test can send worker events itself. Harness::start writes
 * the files a returning user has before it creates the App, and frame and frames_until then run
 * its frames. ScopedEnv sets or clears one environment variable and puts back the old state when
 * it is destroyed.
 */
#include "app_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kavri::testing {

namespace fs = std::filesystem;

// A file that does not open gives an empty vector, because the first getline fails at once; a
// final newline adds no empty line.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<Json> events_of(const fs::path& support) {
    std::vector<Json> events;
    // A missing journal gives no events; every line that is present must be a whole JSON value.
    for (const std::string& line : lines_of(support / "chat_history.jsonl")) events.push_back(Json::parse(line));
    return events;
}

// Counts lines, not matches: a line holding part twice counts once, and an empty part matches
// every line.
int count_containing(const std::vector<std::string>& lines, std::string_view part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

Receiver<model_worker::ModelWorkerEvent> TestServices::start_model_worker(const model_locations::ModelInfo&,
                                                                         const std::optional<fs::path>&,
                                                                         std::shared_ptr<std::atomic<bool>>,
                                                                         const fs::path&) {
    // The sender is kept in worker, so a test plays the worker by sending events that the App
    // reads from the returned receiver; a second call replaces the kept sender.
    auto [tx, rx] = make_channel<model_worker::ModelWorkerEvent>();
    worker = tx;
    return std::move(rx);
}

void Harness::start(std::optional<fs::path> root) {
    support = home.path() / "support";
    // The directory must exist before the config file and the marker file are written into it.
    fs::create_directories(support);
    if (root) std::ofstream(support / "config.json") << Json{{"search_root", root->string()}}.dump();
    std::ofstream(support / "disk-access-intro-seen") << "seen\n";
    // ASSERT_TRUE in a void function returns on failure, so no App is started when the choice
    // cannot be saved.
    ASSERT_TRUE(usage::set_diagnostics_choice(sharing, support, false));
    app::StartOptions options;
    options.support_dir = support;
    options.process_start = services.clock().monotonic();
    options.journal = &journal;
    app.emplace(app::App::start(services, options));
}

app::FrameEffects Harness::frame(const app::FrameInput& input, const app::UiActions& ui) {
    // begin_frame and end_frame get the same effects, so end_frame adds its commands to what
    // begin_frame produced.
    app::FrameEffects fx = app::begin_frame(*app, input);
    app::end_frame(*app, ui, fx);
    return fx;
}

bool Harness::frames_until(const std::function<bool(const app::App&)>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        frame();
        // done is checked only after a frame, so even a condition that already holds costs one
        // frame; false means the limit passed first.
        if (done(*app)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into old_ before setenv runs, because setenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    // With no earlier value the variable is removed, so a variable that was absent before is
    // absent again afterwards.
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace kavri::testing
