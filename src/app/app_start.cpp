// The App's start-up and teardown, and the program's own services.
#include <cstdio>

#include "app/app.hpp"
#include "app/dialog_actions.hpp"
#include "common/paths.hpp"
#include "history/usage.hpp"
#include "model/model_settings.hpp"
#include "model/model_setup.hpp"
#include "model/planner_identity.hpp"
#include "platform/memory.hpp"
#include "platform/updater.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

// Threads the App cannot run without; the program has no way on without them.
[[noreturn]] void thread_start_failed() {
    // Writes to stderr and aborts, with no attempt to carry on.
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
}

}  // namespace

// ---- the program's own services ----

model_locations::ModelInfo Services::locate_sidecar() { return model_locations::locate_sidecar(environment.model); }

Receiver<model_worker::ModelWorkerEvent> Services::start_model_worker(
    tasks::Tasks& tasks, const model_locations::ModelInfo& info, const std::optional<fs::path>& search_folder,
    std::shared_ptr<std::atomic<bool>> stop, const fs::path& support_dir) {
    // The receiver is returned even when the task did not start.
    auto [tx, rx] = make_channel<model_worker::ModelWorkerEvent>();
    model_worker::WorkerInputs inputs{.info = info,
                                      .search_folder = search_folder,
                                      .env = model_update::default_setup_env(support_dir, environment.model,
                                                                             environment.api_base),
                                      .settings = environment.model};
    Status started = tasks.start("model worker", [tx = std::move(tx), inputs = std::move(inputs),
                                                  stop = std::move(stop)](std::stop_token token) {
        std::stop_callback pause(token, [&stop] { stop->store(true); });
        model_worker::run_model_worker(tx, inputs, *stop);
    });
    // A stopped holder (the App is closing) starts nothing; the closed channel says so.
    if (!started && started.error() != "tasks_stopped") thread_start_failed();
    return std::move(rx);
}

// A script path that cannot be made canonical, for example a missing file, is passed on as given.
Result<sidecar::SidecarSession> Services::spawn_sidecar(const model_locations::ModelInfo& info) {
    std::error_code ec;
    fs::path script = fs::canonical(info.script, ec);
    if (ec) script = info.script;
    return sidecar::spawn_sidecar(info.root, info.interpreter, script);
}

std::optional<std::uint64_t> Services::memory_bytes() {
    std::uint64_t bytes = memory::physical_memory_bytes();
    // Zero is taken to mean the size is unknown, not a machine without memory.
    if (bytes == 0) return std::nullopt;
    return bytes;
}

void Services::start_background_workers(tasks::Tasks& tasks, const fs::path& support_dir) {
    // The uploader gets the default weights hash constant and the configured API base; the history
    // backup runs as a task on the same holder.
    usage::start_usage_uploader(usage::process_sharing(), support_dir, history::install_id(support_dir),
                                std::string(planner_identity::DEFAULT_WEIGHTS_SHA256),
                                {.api_base = environment.api_base});
    history::run_history_backup(tasks, history::process_journal(), support_dir);
}

UpgradeAnswer Services::upgrade_installed_copy() {
    // With no installer, a default-constructed answer is returned. An error becomes Failed with
    // its message, QuitNow maps across, and any other step becomes GoOn.
    if (!installer) return {};
    UpgradeResult step = app::upgrade_installed_copy(*installer);
    if (!step) return {UpgradeAnswer::Kind::Failed, step.error()};
    return {*step == UpgradeStep::QuitNow ? UpgradeAnswer::Kind::QuitNow : UpgradeAnswer::Kind::GoOn, {}};
}

// Thin wrappers over the updater: bools are passed as 1 or 0, and shutdown counts as done only on
// a return of 1. The results of start and check are discarded.
void Services::updater_start() { (void)kavri_updater_start(); }
void Services::updater_model_range(std::uint64_t minimum, std::uint64_t maximum) {
    kavri_updater_model_range(minimum, maximum);
}
void Services::updater_check() { (void)kavri_updater_check(); }
void Services::updater_busy(bool busy) { kavri_updater_busy(busy ? 1 : 0); }
void Services::updater_background_safe(bool safe) { kavri_updater_background_safe(safe ? 1 : 0); }
bool Services::updater_shutdown() { return kavri_updater_shutdown() == 1; }
void Services::updater_ready() { kavri_updater_ready(); }

// ---- start-up ----

namespace {

// What the window shows of the support folder, read here so that drawing never reads it.
void read_shown_facts(App& app) {
    std::error_code ec;
    // An error while checking is read as no marker.
    app.dialogs.restart_for_access_requested = fs::exists(app.runtime.support_dir / restart_marker, ec);
    refresh_sharing_choice(app);
    refresh_report_ready(app);
}

// Where the model and our tools are, and the support folder.
void locate_model_and_support(App& app, StartOptions& options) {
    // The model info is located first, because its tools_dir decides which tools folder is used.
    app.runtime.model_info = app.services->locate_sidecar();
    // A developer build keeps our find beside the program, in build/tools.
    paths::set_tools_folder(app.runtime.model_info.tools_dir ? app.runtime.model_info.tools_dir
                                                             : paths::tools_folder_beside_executable());
    app.runtime.support_dir = options.support_dir;
    app.runtime.instance_requests = std::move(options.instance_requests);
    app.services->updater_start();

    std::error_code ec;
    // Errors are ignored here; later writes into the support folder report their own failures.
    fs::create_directories(app.runtime.support_dir, ec);
}

// config.json, read once; what fell back is logged.
void read_settings(App& app) {
    // Each key that fell back to a default is logged by name, as is a config file that was set
    // aside or any other problem.
    LoadedConfig loaded = load_config(app.runtime.support_dir);
    app.settings.config = std::move(loaded.config);
    for (const std::string& key : loaded.fallen_back) append_ability_log(app, "config fallback " + key);
    if (loaded.set_aside) append_ability_log(app, "config set aside " + loaded.set_aside->string());
    if (loaded.problem) append_ability_log(app, "config problem " + *loaded.problem);
    app.settings.include_ai_artefacts = app.settings.config.include_ai_artefacts;
    app.settings.include_hidden_files = app.settings.config.include_hidden_files;
    app.settings.always_on_top = app.settings.config.always_on_top;
    // Validated, so search_root may be empty even when config.json names a folder.
    app.settings.search_root = validated_search_root(app.settings.config);
}

// The model worker and the helpers, then the boot and memory lines.
void start_model_and_helpers(App& app) {
    Services& services = *app.services;
    // Needs the search_root from read_settings and the support_dir from locate_model_and_support,
    // so the order in App::start matters.
    app.runtime.model_events = services.start_model_worker(app.tasks, app.runtime.model_info, app.settings.search_root,
                                                           app.runtime.stop_flag, app.runtime.support_dir);
    services.start_background_workers(app.tasks, app.runtime.support_dir);
    write_can_do_file(app.runtime.support_dir);

    append_ability_log(
        app, fmt::format("boot bundled={} sidecar={} model={}", app.runtime.model_info.managed ? "true" : "false",
                         app.runtime.model_info.script.string(), app.runtime.model_info.model_dir.string()));

    // Skipped when the memory size is unknown; a warning is logged only when memory_warning
    // returns one.
    if (std::optional<std::uint64_t> bytes = services.memory_bytes()) {
        app.display.low_memory_warning = memory_warning(*bytes);
        if (app.display.low_memory_warning) append_ability_log(app, "low_memory " + *app.display.low_memory_warning);
    }
}

// The search channel, the first window state, the preview and application workers.
void prepare_window_and_workers(App& app) {
    // One channel for all searches; start_search copies this sender into each job.
    auto [tx, rx] = make_channel<search::SearchFinished>();
    app.runtime.search_results_tx = std::move(tx);
    app.runtime.search_results_rx = std::move(rx);

    std::error_code ec;
    app.display.status = std::string(waking_text);
    app.display.phase = AppPhase::SettingUp;
    // The intro is shown until its marker file exists, and also when the check itself fails.
    app.dialogs.show_access_intro = !fs::exists(app.runtime.support_dir / "disk-access-intro-seen", ec);
    read_shown_facts(app);
    app.runtime.preview = app.services->start_preview_worker();
    app.runtime.app_index = app.services->start_app_workers();
    app.settings.screen_opacity = validated_opacity(app.settings.config.screen_opacity);

    Instant now = app.now();
    // All four timestamps share one instant, so timers measured from them start equal.
    app.window.request_started = app.window.last_activity = app.window.setup_status_at = app.window.allow_at = now;
}

}  // namespace

App App::start(Services& services, StartOptions options) {
    App app;
    app.services = &services;
    // Falls back to the process-wide journal when the options give none.
    app.runtime.journal = options.journal ? options.journal : &history::process_journal();
    app.settings.environment = std::move(options.environment);
    app.window.process_start = options.process_start;

    // The native window's anchor comes from the shell, which measured the
    // first screen before the App existed.
    app.window.anchor = options.screen_anchor;
    // Written before locate_model_and_support copies support_dir into the runtime, so it uses the
    // path from the options directly.
    if (options.window_state) write_startup_window_state(options.support_dir, *options.window_state);

    // The steps run in order: support_dir, then settings that read from it, then workers that use
    // the search_root those settings give, then the window.
    locate_model_and_support(app, options);
    read_settings(app);
    start_model_and_helpers(app);
    prepare_window_and_workers(app);

    // Outlook is a macOS program; it is looked for where macOS keeps it,
    // below the system root, so the mail road stays closed unless a test or
    // a user puts it there.
    std::error_code ec;
    // Looked for under the system root given in the options; an error while checking counts as not
    // installed.
    app.runtime.outlook_installed =
        fs::exists(options.mail_places.system_root / mail_client::OUTLOOK_INFO_PLIST, ec);
    // The lookup is stored, not run: the lambda keeps its own copy of the mail places and runs
    // when called.
    app.runtime.locate_store_task = [places = options.mail_places] { return mail_client::locate_store(places); };
    return app;
}

App::~App() {
    // Only an App that went through start has services; one that did not skips shutdown.
    if (services) shut_down();
}

void App::shut_down() {
    // The flag makes shut_down safe to call twice, since the destructor calls it again.
    if (shut_down_done) return;
    shut_down_done = true;
    // The stop flag is set first, so workers polling it stop before the request is cancelled and
    // the search, sidecar and reader are torn down.
    runtime.stop_flag->store(true);
    if (std::optional<std::string> id = std::exchange(request.request_id, std::nullopt)) {
        request_events(*this).cancelled(*id, "app_closed");
    }
    stop_running_search(*this);
    if (runtime.sidecar) {
        sidecar::close_session(*runtime.sidecar);
        runtime.sidecar.reset();
    }
    // The document worker ends when the last job lets go of its slot.
    if (runtime.document_reader) {
        std::lock_guard lock(runtime.document_reader->mutex);
        runtime.document_reader->session.reset();
    }
    // Every task has seen the stop flag by now; the stop token reaches the rest.
    tasks.stop();
}

bool App::busy() const {
    const AppPhase phase = display.phase;
    // A running search handle counts as busy even when the phase has already moved on.
    return phase == AppPhase::SettingUp || phase == AppPhase::Asking || phase == AppPhase::Searching ||
           phase == AppPhase::AwaitingApproval || runtime.running_search.has_value();
}

bool App::dialog_open() const {
    return dialogs.show_access_intro || dialogs.show_settings || dialogs.show_privacy_choice ||
           dialogs.report_dialog.has_value() || dialogs.show_history_deletion;
}

std::string_view phase_name(AppPhase phase) {
    switch (phase) {
        case AppPhase::SettingUp: return "SettingUp";
        case AppPhase::Idle: return "Idle";
        case AppPhase::Asking: return "Asking";
        case AppPhase::Searching: return "Searching";
        case AppPhase::AwaitingApproval: return "AwaitingApproval";
        case AppPhase::Done: return "Done";
        case AppPhase::Blocked: return "Blocked";
        case AppPhase::Error: return "Error";
    }
    // Reached only for a value outside the listed phases.
    return "?";
}

// ---- small shared writers ----

void refresh_sharing_choice(App& app) { app.settings.sharing = usage::read_diagnostics_choice(app.runtime.support_dir); }

void refresh_report_ready(App& app) {
    // False when there is no journal.
    app.display.report_ready =
        app.runtime.journal && usage::report_preview(app.runtime.journal->sharing).has_value();
}

void append_event(App& app, const Json& event) {
    history::append_history_event(*app.runtime.journal, app.runtime.support_dir, event);
}

RequestEvents request_events(const App& app) {
    return RequestEvents(*app.runtime.journal, app.runtime.support_dir, app.services->clock(),
                         app.settings.environment.operator_passphrase.value_or(""));
}

std::int64_t ms_since(const App& app, Instant since) {
    // Negative when since lies after now.
    return std::chrono::duration_cast<std::chrono::milliseconds>(app.now() - since).count();
}

void append_ability_log(App& app, std::string_view text) {
    // Each log line is prefixed with the clock's timestamp.
    history::append_ability_log(app.runtime.support_dir,
                                fmt::format("{} {}", history::timestamp_now(app.services->clock()), text));
}

void record_milestone(App& app, std::string name) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.now() - app.window.process_start).count();
    // Clamped to zero: a negative span, such as -5 ms, is stored as 0.
    app.display.milestones.push_back({std::move(name), static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0))});
}

void save_config(App& app) {
    Config& c = app.settings.config;
    // The saved folder's text stays when the folder is only unavailable now.
    if (app.settings.search_root) c.search_root = app.settings.search_root->string();
    c.include_ai_artefacts = app.settings.include_ai_artefacts;
    c.include_hidden_files = app.settings.include_hidden_files;
    c.screen_opacity = app.settings.screen_opacity;
    c.always_on_top = app.settings.always_on_top;
    // A failed save is shown as a notice and as the status and asks for attention; a successful
    // save shows nothing.
    if (Status saved = app::save_config(app.runtime.support_dir, c); !saved) {
        app.display.notice = "Could not save settings: " + saved.error();
        app.display.status = app.display.notice.text();
        app.window.attention = true;
    }
}

}  // namespace kavri::app
