/*
 * Builds a throwaway developer tree under a TempDir and starts the sidecar from it through
 * locate_sidecar_from and spawn_sidecar. It then offers bounded waits on a session's event queue
 * and a /proc check for a finished process. The tree links the system Python 3 as .venv/bin/python
 * and links the source sidecar's apps folder. The model folder is either linked to the source one
 * or a new folder holding a copy of only the weights file.
 */
#include "model/stand_in.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace kavri::testing {

namespace fs = std::filesystem;

model_locations::ModelInfo make_developer_tree(const TempDir& dir, bool own_model) {
    fs::create_directories(dir / ".venv/bin");
    // create_symlink throws if the link already exists, so each TempDir can hold only one tree.
    fs::create_symlink("/usr/bin/python3", dir / ".venv/bin/python");
    fs::create_symlink(source_sidecar() / "apps", dir / "apps");
    fs::path model = dir.path() / model_locations::DEVELOPER_MODEL_DIR;
    fs::create_directories(model.parent_path());
    if (own_model) {
        fs::create_directories(model);
        fs::copy_file(source_model_dir() / model_locations::WEIGHTS_FILE_NAME, model / model_locations::WEIGHTS_FILE_NAME);
    } else {
        fs::create_symlink(source_model_dir(), model);
    }
    model_settings::ModelSettings settings;
    settings.repo_root = dir.path().string();
    // The program path and home folder passed here are fixed, so the result does not depend on the
    // machine's own values.
    return model_locations::locate_sidecar_from(settings, {"/usr/local/bin/kavri", "/nonexistent-home"});
}

sidecar::SidecarSession start_stand_in(const model_locations::ModelInfo& info) {
    std::error_code ec;
    // If canonicalising fails, the script path is used as given, so spawn_sidecar still sees it
    // and reports its own error.
    fs::path script = fs::canonical(info.script, ec);
    if (ec) script = info.script;
    auto session = sidecar::spawn_sidecar(info.root, info.interpreter, script);
    if (!session) {
        ADD_FAILURE() << session.error();
        // The function must return a session and has none, so it records the failure and aborts
        // the test binary.
        std::abort();
    }
    return std::move(*session);
}

std::optional<sidecar::Event> next_event(sidecar::SidecarSession& session, std::chrono::milliseconds limit) {
    auto ev = session.events.recv_for(limit);
    // Both a time-out and a closed queue end up as nullopt, so callers cannot tell them apart.
    if (!ev) return std::nullopt;
    return std::move(*ev);
}

std::vector<sidecar::Event> events_until(sidecar::SidecarSession& session, std::vector<std::string_view> ends,
                                         std::chrono::milliseconds limit) {
    std::vector<sidecar::Event> seen;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The time left is recomputed on each pass, so limit bounds the whole wait: with 20 s and
        // a first event at 5 s, the next wait is at most 15 s.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // On time-out the events already seen are thrown away and an empty vector is returned.
        if (left.count() <= 0) return {};
        auto ev = next_event(session, left);
        if (!ev) return {};
        seen.push_back(*ev);
        for (auto end : ends) {
            if (ev->ev == end) return seen;
        }
    }
}

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The state letter comes two characters after the last ')', which ends the command name; rfind
    // is used because the name itself may contain ')'.
    auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && line.size() > close_paren + 2 && line[close_paren + 2] == 'Z';
}

}  // namespace kavri::testing
