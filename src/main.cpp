// Process entry: one executable is the window application, the sandboxed
// worker copies of itself and a few developer tools. An exact mode word as
// the first argument (with the right argument count) runs that mode and its
// result becomes the exit status; anything else starts the window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <span>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/install.hpp"
#include "apps/index_threads.hpp"
#include "platform/instance.hpp"
#include "ui/install_dialogs.hpp"
#include "app/meanings.hpp"
#include "common/child_process.hpp"
#include "common/paths.hpp"
#include "docs/document_client.hpp"
#include "search/search_harness.hpp"
#include "docs/document_worker.hpp"
#include "mail/mail_health.hpp"
#include "mail/mail_worker.hpp"
#include "media/preview_decoder.hpp"
#include "exec/sandbox.hpp"
#include "model/model_locations.hpp"
#include "model/model_setup.hpp"
#include "model/model_worker.hpp"
#include "platform/dataless.hpp"
#include "ui/folder_chooser.hpp"
#include "ui/window.hpp"
#include "words/format_words.hpp"
#include "words/topic_number.hpp"

namespace kavri::app {
namespace {

using Args = std::span<const std::string_view>;  // the arguments after the program name

struct Mode {
    std::string_view word;
    std::size_t min_args;  // counting the mode word itself
    std::size_t max_args;
    std::function<int(Args)> run;
};

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The one reading of the environment; everything below is handed its values.
const ProcessSettings& environment() {
    static const ProcessSettings settings = process_settings_from(variable);
    return settings;
}

// The harness modes' settings, each set to any value (even empty) or not.
search_harness::HarnessSettings harness_settings(search_harness::HarnessMode mode) {
    return {.mode = mode,
            .include_ai_artefacts = environment().include_ai_artefacts,
            .include_hidden_files = environment().include_hidden_files,
            .reader_diagnostics = environment().reader_diagnostics};
}

// Where New Outlook is looked for: the home folder, and the system root
// the application folders hang below ("/" unless KAVRI_SYSTEM_ROOT says).
mail_client::LocateOptions mail_locate_options() {
    mail_client::LocateOptions options;
    const std::optional<std::string>& root = environment().system_root;
    if (root && !root->empty()) options.system_root = *root;
    if (environment().home) options.home = std::filesystem::path(*environment().home);
    return options;
}

// Modes join this table as their subsystems land.
const std::vector<Mode>& modes() {
    static const std::vector<Mode> table = {
        {"--format-words", 1, 1, [](Args) { return format_words::run_replay_tool(); }},
        {"--with-meanings", 1, 1, [](Args) { return meanings::run_meanings_tool(); }},
        {"--normalise-plan", 1, 1, [](Args) { return topic_number::run_normalise_plan_tool(); }},
        // The sandbox goes on before anything else runs, while the process
        // still has one thread; without it the worker never reads a request.
        {"--document-worker", 1, 1,
         [](Args) { return sandbox::sandbox_document_worker() ? document::run_worker() : 72; }},
        // Confines itself first thing, still single-threaded, then answers one search.
        {"--mail-worker", 1, 1, [](Args) { return mail_client::run_worker(); }},
        // Confines itself first thing, then draws pictures of the descriptors it is handed.
        {"--preview-decoder", 1, 1, [](Args) { return preview_decoder::run_preview_decoder(); }},
        {"--outlook-health", 1, 2,
         [](Args a) {
             std::optional<std::filesystem::path> store;
             if (a.size() > 1) store = std::filesystem::path(a[1]);
             return mail_client::run_outlook_health(store, mail_locate_options(), std::cout);
         }},
        {"--document-search", 2, 2,
         [](Args a) {
             return search_harness::run_search_harness(
                 std::string(a[1]), harness_settings(search_harness::HarnessMode::document_search));
         }},
        {"--evaluate-search", 2, 2,
         [](Args a) {
             return search_harness::run_search_harness(
                 std::string(a[1]), harness_settings(search_harness::HarnessMode::evaluate_search));
         }},
        // Checks the installed model as the signed app would; from a
        // developer tree it only says where to run it.
        {"--model-setup-check", 1, 1,
         [](Args) {
             const ProcessSettings& settings = environment();
             return model_worker::run_model_setup_check(
                 model_locations::locate_sidecar(settings.model),
                 model_update::default_setup_env(paths::app_support_dir(), settings.model, settings.api_base),
                 std::cout, std::cerr);
         }},
    };
    return table;
}

// The window's services: the application index scans this machine (under
// KAVRI_SYSTEM_ROOT when set) and its XDG application folders.
class WindowServices : public Services {
public:
    std::shared_ptr<apps::AppIndex> start_app_workers() override {
        return apps::start_app_workers(apps::ScanOptions::from_variables(application_places(environment)));
    }
    // The picture decoder starts with the window, so the first tile selected
    // does not wait for a process to start.
    previews::PreviewState start_preview_worker() override { return previews::start_preview_worker(nullptr, true); }
};

int run_window(std::chrono::steady_clock::time_point process_start) {
    const ProcessSettings& settings = environment();
    if (settings.display.value_or("").empty() && settings.wayland_display.value_or("").empty()) {
        std::fprintf(stderr, "%s\n", ui::no_display_text);
        return 1;
    }
    ui::ShellOptions shell;
    shell.folder_dialog = child::find_program("zenity", settings.path.value_or(""));

    // Other running copies are found through this folder; set before the
    // install check, so a hand-over can bring the installed copy forward.
    // A folder someone else made first is named and passed over.
    auto chosen = instance::choose_socket_folder(instance::socket_folders_from_environment());
    for (const std::string& note : chosen.passed_over) std::fprintf(stderr, "%s\n", note.c_str());
    const std::optional<std::filesystem::path>& instances = chosen.folder;
    if (instances) instance::set_process_folder(*instances);
    Installer installer = process_installer(applications_dir_from_setting(settings.applications_dir),
                                            paths::app_support_dir(), ui::install_dialogs(shell.folder_dialog));
    if (ensure_installed(installer)) return 0;

    StartOptions options;
    options.support_dir = paths::app_support_dir();
    options.process_start = process_start;
    options.mail_places = mail_locate_options();
    options.environment = settings;
    std::optional<instance::Listener> listener;
    if (instances) {
        auto [tx, rx] = make_channel<instance::Request>();
        if (auto started = instance::Listener::start(*instances, std::move(tx))) {
            listener.emplace(std::move(*started));
            options.instance_requests = std::move(rx);
        }
    }
    WindowServices services;
    services.installer = &installer;
    services.environment = settings;
    return ui::run_window(services, std::move(options), shell);
}

}  // namespace

int main(Args args) {
    const auto process_start = std::chrono::steady_clock::now();
    // Before anything else, so the policy holds in every mode and every worker.
    if (dataless::no_dataless_download() != 0) {
        std::fputs("cloud_download_policy_unavailable\n", stderr);
        return 72;
    }
    if (!args.empty()) {
        for (const Mode& mode : modes()) {
            if (args[0] == mode.word && args.size() >= mode.min_args && args.size() <= mode.max_args) {
                return mode.run(args);
            }
        }
    }
    return run_window(process_start);
}

}  // namespace kavri::app

int main(int argc, char** argv) {
    kavri::child::ignore_sigpipe();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return kavri::app::main(args);
}
