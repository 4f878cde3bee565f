// A Kavri window with prepared outcomes, for the window tests: the real
// window and App on the stand-in model (as in developer mode), plus an
// application index and a mail outcome read from a fixture file. What the
// tests check on screen would otherwise need an application index or
// Outlook, which this machine does not have.
//
//   kavri_fixture_window FIXTURE.json
//
// The fixture: {"apps": [{"name", "path", "bundle_id", "open_target"?,
// "icon"?: [r, g, b]}], "mail": <a mail outcome as the worker writes it>,
// "mail_status"?: text, "state_file"?: path, "tools_dir"?: path,
// "folder_dialog"?: the folder dialog program (none: the in-window picker)}. File
// searches run our find from the tools folder (build/tools). With a state file, the App's
// status line, request text, notice, details, blocked folders, open dialogs
// and the popups' rectangles are written there as JSON whenever they
// change, for what a screenshot cannot tell. Apps are found by the request naming them and
// suggested for typed text that begins one of their names; an icon is
// "loaded" on the second time it is asked for, so the placeholder shows
// first. A mail outcome is shown as the answer once the model is ready.
// With "system_root": path, the real application index scans bundles under
// that root and the XDG folders of the environment instead, icons and all.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.hpp"
#include "apps/index_threads.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "mail/mail_client.hpp"
#include "ui/window.hpp"

using namespace kavri;

namespace {

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class FixtureIndex : public apps::AppIndex {
public:
    FixtureIndex(std::vector<apps::AppRecord> records, std::map<std::string, std::array<int, 3>> colours)
        : records_(std::move(records)), colours_(std::move(colours)) {}

    apps::AppMatches search_apps(const std::string& request) override {
        apps::AppMatches matches;
        for (const auto& record : records_) {
            if (lower(request).find(lower(record.name)) != std::string::npos) matches.records.push_back(record);
        }
        matches.confident = !matches.records.empty();
        return matches;
    }

    std::vector<apps::AppRecord> suggest_apps(const std::string& text) override {
        std::vector<apps::AppRecord> found;
        const std::string typed = lower(text);
        if (typed.size() < 2) return found;
        for (const auto& record : records_) {
            if (found.size() < 4 && lower(record.name).starts_with(typed)) found.push_back(record);
        }
        return found;
    }

    bool index_changed() override { return false; }

    std::optional<apps::IconImage> icon(const std::filesystem::path& bundle) override {
        auto colour = colours_.find(bundle.string());
        if (colour == colours_.end() || asked_[bundle.string()]++ == 0) return std::nullopt;
        apps::IconImage image{.width = 64, .height = 64, .rgba = {}};
        image.rgba.reserve(64 * 64 * 4);
        for (int i = 0; i < 64 * 64; ++i) {
            for (int c : colour->second) image.rgba.push_back(static_cast<std::uint8_t>(c));
            image.rgba.push_back(255);
        }
        return image;
    }

private:
    std::vector<apps::AppRecord> records_;
    std::map<std::string, std::array<int, 3>> colours_;
    std::map<std::string, int> asked_;
};

// The state the window tests read, written whole (through a sibling and a
// rename) when it changed.
void write_state(const app::App& app, const std::string& file, std::string& written) {
    Json blocked = Json::array();
    for (const auto& folder : app.display.blocked_folders) blocked.push_back(folder.string());
    // Popups and dialogs as ImGui placed them in the last frame, in window points.
    Json popups = Json::array();
    if (ImGuiContext* context = ImGui::GetCurrentContext()) {
        for (ImGuiWindow* window : context->Windows) {
            if (!window->WasActive || (window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) == 0) {
                continue;
            }
            popups.push_back(Json{{"name", window->Name},
                                  {"x", window->Pos.x},
                                  {"y", window->Pos.y},
                                  {"w", window->Size.x},
                                  {"h", window->Size.y}});
        }
    }
    const ImVec2 display = ImGui::GetCurrentContext() ? ImGui::GetIO().DisplaySize : ImVec2(0, 0);
    const std::string state = Json{{"phase", std::string(app::phase_name(app.display.phase))},
                                   {"status", app.display.status},
                                   {"request_text", app.display.request_text},
                                   {"last_asked", app.request.last_asked ? Json(*app.request.last_asked) : Json(nullptr)},
                                   {"error_detail", app.display.error_detail},
                                   {"details", app.request.mail_search_line},
                                   {"display", Json::array({display.x, display.y})},
                                   {"popups", popups},
                                   {"notice", app.display.notice},
                                   {"blocked_folders", blocked},
                                   {"show_access_intro", app.dialogs.show_access_intro},
                                   {"show_settings", app.dialogs.show_settings},
                                   {"show_privacy_choice", app.dialogs.show_privacy_choice},
                                   {"report_dialog", app.dialogs.report_dialog ? Json(*app.dialogs.report_dialog) : Json(nullptr)},
                                   {"show_history_deletion", app.dialogs.show_history_deletion}}
                                  .dump();
    if (state == written) return;
    const std::string pending = file + ".pending";
    std::ofstream(pending) << state;
    if (std::rename(pending.c_str(), file.c_str()) == 0) written = state;
}

class FixtureServices : public app::Services {
public:
    FixtureServices(std::shared_ptr<apps::AppIndex> index, std::optional<std::filesystem::path> tools)
        : index_(std::move(index)), tools_(std::move(tools)) {}
    std::shared_ptr<apps::AppIndex> start_app_workers() override { return index_; }
    // This host is not beside build/tools, where file searches find our find.
    model_locations::ModelInfo locate_sidecar() override {
        model_locations::ModelInfo info = Services::locate_sidecar();
        if (tools_ && !info.tools_dir) info.tools_dir = tools_;
        return info;
    }

private:
    std::shared_ptr<apps::AppIndex> index_;
    std::optional<std::filesystem::path> tools_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavri_fixture_window FIXTURE.json\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    auto fixture = json::parse(text.str());
    if (!fixture || !fixture->is_object()) {
        std::fprintf(stderr, "kavri_fixture_window: %s is no JSON object\n", argv[1]);
        return 2;
    }

    std::vector<apps::AppRecord> records;
    std::map<std::string, std::array<int, 3>> colours;
    for (const Json& item : fixture->value("apps", Json::array())) {
        apps::AppRecord record;
        record.name = item.value("name", "");
        record.path = item.value("path", "");
        record.bundle_id = item.value("bundle_id", "");
        if (item.contains("open_target")) record.open_target = item["open_target"].get<std::string>();
        if (item.contains("icon")) {
            colours[record.path.string()] = {item["icon"][0].get<int>(), item["icon"][1].get<int>(),
                                             item["icon"][2].get<int>()};
        }
        records.push_back(std::move(record));
    }

    std::optional<mail_client::Found> mail;
    if (fixture->contains("mail")) {
        auto found = mail_client::read_found((*fixture)["mail"].dump());
        if (!found) {
            std::fprintf(stderr, "kavri_fixture_window: mail: %s\n", found.error().c_str());
            return 2;
        }
        mail = std::move(*found);
    }
    const std::string mail_status = fixture->value("mail_status", "Found emails");

    std::optional<std::filesystem::path> tools;
    if (fixture->contains("tools_dir")) tools = (*fixture)["tools_dir"].get<std::string>();
    // This host stands in for the program's entry, so it hands on its own environment.
    const app::ProcessSettings environment =
        app::process_settings_from([](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        });
    std::shared_ptr<apps::AppIndex> index;
    if (fixture->contains("system_root")) {
        apps::ScanOptions scan = apps::ScanOptions::from_variables(app::application_places(environment));
        scan.system_root = (*fixture)["system_root"].get<std::string>();
        index = apps::start_app_workers(std::move(scan));
    } else {
        index = std::make_shared<FixtureIndex>(std::move(records), std::move(colours));
    }
    FixtureServices services(std::move(index), std::move(tools));
    app::StartOptions options;
    options.environment = environment;
    services.environment = environment;
    options.support_dir = paths::app_support_dir();
    options.process_start = std::chrono::steady_clock::now();
    ui::ShellOptions shell;
    if (fixture->contains("folder_dialog")) shell.folder_dialog = (*fixture)["folder_dialog"].get<std::string>();
    const std::string state_file = fixture->value("state_file", "");
    shell.before_frame = [mail = std::move(mail), mail_status, staged = false, state_file,
                          written = std::string()](app::App& app) mutable {
        if (!state_file.empty()) write_state(app, state_file, written);
        if (staged || !mail || app.display.phase != app::AppPhase::Idle) return;
        staged = true;
        app.request.mail_request = true;
        app.request.last_asked = "find emails";
        app.display.mail_outcome = std::move(*mail);
        app.display.status = mail_status;
        app.display.phase = app::AppPhase::Done;
    };
    return ui::run_window(services, std::move(options), shell);
}
