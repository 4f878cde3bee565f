// The App: the one state record of the window process, and the operations
// that move it. The window shell owns it and calls it on the UI thread once a
// frame; every worker thread reaches it only through the channels the frame
// drains. Nothing here draws: the frame takes what the shell saw (viewport,
// keys, pointer) and answers with window commands, and the drawing code
// reads the state and hands back what the user did.
//
//   app::Services services;                                // or a test's replacement
//   app::App app = app::App::start(services, options);     // start-up in its fixed order
//   for (;;) {
//       app::FrameEffects fx = app::begin_frame(app, input);   // channels, time-out, fold, shortcuts
//       app::UiActions ui = draw(app);                         // drawing only
//       app::end_frame(app, ui, fx);                           // request row, pet, dialogs
//       apply(fx.commands);
//   }
//   app.shut_down();                                       // or let it go out of scope
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <ostream>

#include "app/access_probe.hpp"
#include "app/config.hpp"
#include "app/install.hpp"
#include "app/listing_filters.hpp"
#include "app/process_settings.hpp"
#include "app/window_io.hpp"
#include "app/request_events.hpp"
#include "app/route.hpp"
#include "app/running_search.hpp"
#include "common/channel.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/tasks.hpp"
#include "history/history.hpp"
#include "history/usage.hpp"
#include "media/media_query.hpp"
#include "media/previews.hpp"
#include "model/model_locations.hpp"
#include "model/model_worker.hpp"
#include "model/setup_status.hpp"
#include "model/sidecar.hpp"
#include "platform/instance.hpp"
#include "apps/app_record.hpp"
#include "mail/mail_client.hpp"
#include "mail/mail_rewrites.hpp"
#include "media/media_query.hpp"
#include "search/mail_job.hpp"
#include "search/search_job.hpp"
#include "words/rewrite.hpp"

namespace kavri::app {

// A "Check file access" run's answer: the folder it probed and what it found.
struct AccessCheckAnswer {
    std::filesystem::path folder;
    AccessProbeResult probe;
};

using Instant = std::chrono::steady_clock::time_point;

enum class AppPhase : std::uint8_t {
    SettingUp = 0,
    Idle = 1,
    Asking = 2,
    Searching = 3,
    AwaitingApproval = 4,
    Done = 5,
    Blocked = 6,
    Error = 7,
};
std::string_view phase_name(AppPhase phase);

// The texts the App shows in its own voice.
inline constexpr std::string_view waking_text = "Yawn… just a sec.";
inline constexpr std::string_view loading_text = "Waking up…";
inline constexpr std::string_view thinking_text = "Thinking…";
inline constexpr std::string_view greeting_text = "What should I sniff out?";
inline constexpr std::string_view no_folder_text = "No folder — Kavri is asleep.";
inline constexpr std::string_view tired_text = "I got tired. Try again.";
inline constexpr std::string_view cancelled_text = "Okay, cancelled.";
inline constexpr std::string_view asking_text = "Sniffing…";
inline constexpr std::string_view fetching_text = "Fetching…";
inline constexpr std::string_view busy_search_text = "A search is already running.";
inline constexpr std::string_view reading_mail_text = "Reading the mail Outlook keeps on this Mac…";
inline constexpr std::string_view dozed_off_text = "Kavri dozed off. Close and open again.";
inline constexpr std::string_view empty_request_text = "Type something to look for.";
inline constexpr std::string_view choose_folder_text = "Choose a folder below to search files.";
inline constexpr std::string_view approval_text = "May I look?";
inline constexpr std::string_view reload_text = "The search engine needs to reload. Restart Kavri.";
inline constexpr std::string_view model_unavailable_text = "Model unavailable. Reopen Kavri and try again.";
inline constexpr std::string_view outlook_permission_text =
    "macOS did not let Kavri read Outlook's mail. Allow it in System Settings > Privacy & Security > Full Disk "
    "Access, then restart Kavri.";

// Timing of the window and of a request.
inline constexpr auto request_timeout = std::chrono::seconds(180);
inline constexpr auto automatic_fold_after = std::chrono::seconds(20);
inline constexpr auto updater_idle_after = std::chrono::seconds(300);
inline constexpr double fold_seconds = 0.48;
inline constexpr auto allow_delay = std::chrono::milliseconds(400);

// What replacing the installed copy answers once a model is prepared.
struct UpgradeAnswer {
    enum class Kind { GoOn, QuitNow, Failed } kind = Kind::GoOn;
    std::string text;  // the message for Failed
};

// What the App starts and asks of the world, so tests can replace it.
// The defaults are the program's own.
class Services {
public:
    virtual ~Services() = default;

    virtual const Clock& clock() const { return system_clock(); }
    // The model start record, found once at start-up.
    virtual model_locations::ModelInfo locate_sidecar();
    // The threads below start through the App's task holder, which joins them at teardown.
    // The start-up model worker on a thread of its own.
    virtual Receiver<model_worker::ModelWorkerEvent> start_model_worker(
        tasks::Tasks& tasks, const model_locations::ModelInfo& info,
        const std::optional<std::filesystem::path>& search_folder, std::shared_ptr<std::atomic<bool>> stop,
        const std::filesystem::path& support_dir);
    // A later setup run (retry, update, switch back) on a thread of its own.
    virtual void start_setup_thread(tasks::Tasks& tasks, Sender<model_worker::ModelWorkerEvent> tx,
                                    const model_locations::ModelInfo& info, bool use_previous,
                                    std::shared_ptr<std::atomic<bool>> stop, const std::filesystem::path& support_dir);
    // The user's model update check on a thread of its own; answers once on `tx`.
    virtual void start_update_check_thread(tasks::Tasks& tasks, Sender<model_worker::UpdateCheckResult> tx,
                                           const std::filesystem::path& support_dir);
    virtual Result<sidecar::SidecarSession> spawn_sidecar(const model_locations::ModelInfo& info);
    // How a search job reads documents.
    virtual search::DocumentSearch document_search() { return search::search_with_document_client; }
    // The machine's memory in bytes, when known.
    virtual std::optional<std::uint64_t> memory_bytes();
    // Long-lived helpers started with the App (uploader, history backup).
    virtual void start_background_workers(tasks::Tasks& tasks, const std::filesystem::path& support_dir);
    // The application index and its workers; none: no index on this system.
    virtual std::shared_ptr<apps::AppIndex> start_app_workers() { return nullptr; }
    // The preview worker: information lines and pictures of result files.
    virtual previews::PreviewState start_preview_worker() { return previews::start_preview_worker(); }

    // Replaces an older installed copy; asked once a model is prepared.
    virtual UpgradeAnswer upgrade_installed_copy();
    // The running copy's installation facts; none: never installed or upgraded.
    const Installer* installer = nullptr;
    // The environment the program's own services read (the model's settings,
    // the service origin); main sets it.
    ProcessSettings environment;

    // The application-update bridge (the kavri_updater_ functions).
    virtual void updater_start();
    virtual void updater_model_range(std::uint64_t minimum, std::uint64_t maximum);
    virtual void updater_check();
    virtual void updater_busy(bool busy);
    virtual void updater_background_safe(bool safe);
    virtual bool updater_shutdown();
    virtual void updater_ready();
    virtual bool updater_pending();            // an application update waits for the next quit
    virtual void updater_install_requested();  // the user asked for that install now
};

// A best-fit plan parked while the model's alternative readings are awaited.
struct MeaningsRequest {
    std::string line;
    std::optional<std::uint64_t> gen_ms;
};

// (name, whole milliseconds since process start).
struct StartupMilestone {
    std::string name;
    std::uint64_t ms = 0;
};

// The start-up inputs the shell and main() decide.
struct StartOptions {
    std::filesystem::path support_dir;
    Instant process_start{};
    std::optional<Point> screen_anchor;  // the first screen's bottom-right, 24 in; none when unknown
    std::optional<StartupWindowState> window_state;  // the native window as first configured
    // Requests of other running copies (quit, come forward); none in tests.
    std::optional<Receiver<instance::Request>> instance_requests;
    history::Journal* journal = nullptr;  // none: the process's journal
    // Where New Outlook and its store are looked for (tests: fixture folders).
    mail_client::LocateOptions mail_places;
    ProcessSettings environment;  // as main read it; tests give their own
};

// A pointer that a move leaves empty, so a moved-from App knows it owns
// nothing and its destructor does no teardown.
template <class T>
class MovedFromEmpty {
public:
    MovedFromEmpty(T* p = nullptr) : p_(p) {}
    MovedFromEmpty(MovedFromEmpty&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    MovedFromEmpty& operator=(MovedFromEmpty&& other) noexcept {
        p_ = std::exchange(other.p_, nullptr);
        return *this;
    }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_;
};

// The settings (config.json), as read at start-up and saved by save_config.
struct Settings {
    std::optional<std::filesystem::path> search_root;
    Config config;  // as read, unknown keys and the saved folder's text included
    bool include_ai_artefacts = false;
    bool include_hidden_files = false;
    float screen_opacity = 1.0f;
    bool always_on_top = false;
    ProcessSettings environment;  // the process's environment, as read once at start
    // The sharing choice file's value: read at start-up and again whenever
    // the App writes the choice, so drawing never reads the file.
    usage::DiagnosticsChoice sharing = usage::DiagnosticsChoice::Unset;
};

// Locations, the model and the workers: what the App runs and listens to.
struct Runtime {
    history::Journal* journal = nullptr;
    std::filesystem::path support_dir;
    model_locations::ModelInfo model_info;
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    Receiver<model_worker::ModelWorkerEvent> model_events;
    Receiver<search::SearchFinished> search_results_rx;
    Sender<search::SearchFinished> search_results_tx;
    std::optional<Receiver<AccessProbeResult>> access_probe_rx;  // the newest post-search probe
    std::optional<Receiver<AccessCheckAnswer>> access_check_rx;  // a "Check file access" run
    std::optional<Receiver<model_worker::UpdateCheckResult>> update_check_rx;
    std::optional<Receiver<instance::Request>> instance_requests;
    std::optional<sidecar::SidecarSession> sidecar;
    std::optional<RunningSearch> running_search;
    std::uint64_t job_generation = 0;
    std::shared_ptr<search::DocumentWorkerSlot> document_reader = std::make_shared<search::DocumentWorkerSlot>();
    std::shared_ptr<apps::AppIndex> app_index;  // none: no application index
    previews::PreviewState preview;  // its generation moves on whenever the result lists change
    bool outlook_installed = false;

    // The model's abilities, from its ready event.
    bool corrections = false;           // planner assistance is not 0
    bool merivant_corrections = false;  // planner assistance is 2
    bool meanings_available = false;
    bool mail_available = false;

    // Mail rows: Outlook. Starts Outlook with a message link, or without one
    // to bring it forward; the error is a sentence for `notice`. Runs on a
    // thread of its own. Empty: the desktop's Outlook (see app/mail_actions.hpp).
    std::function<std::expected<void, std::string>(std::optional<std::string>)> open_outlook_task;
    std::optional<Receiver<std::optional<std::string>>> outlook_reports;  // each run's error or none
    std::optional<Sender<std::optional<std::string>>> outlook_reports_tx;
    std::size_t outlook_runs_pending = 0;
    std::vector<std::jthread> outlook_runs;  // joined once every report is in

    // Mail searches: finds the store at the start of each mail job, on the
    // job's thread; and how the job starts the confined worker copy.
    search::StoreLocator locate_store_task;
    mail_client::WorkerOptions mail_worker;
};

// The request in flight: made fresh at each submission that reaches the
// model, so nothing of the last request's answer carries over.
struct Request {
    std::optional<std::string> request_id;
    std::optional<std::string> last_asked;
    std::optional<std::string> raw_answer;
    std::optional<std::string> pending_command;
    std::optional<std::uint64_t> pending_gen_ms;  // the model's answer time for the pending command
    std::optional<rewrite::RequestConstraints> constraints;
    std::optional<RetryContext> retry;
    std::optional<MeaningsRequest> meanings_request;
    std::string mail_search_line;  // the shown command line
    bool request_include_ai_artefacts = false;
    bool request_include_hidden_files = false;

    // Mail requests.
    bool mail_request = false;  // the request in flight is a mail request
    bool mail_words = false;    // the request has mail words (never shared)
    std::optional<mailroute::MailRouteRewrite> mail_rewrite;
    bool sent_folder_dropped = false;
    bool oldest_order_dropped = false;

    // The shape of the answer and of its command.
    std::optional<media::MediaQuery> media_query;
    bool media_results = false;        // the results are media results: media filter and wording
    bool asked_again = false;          // the line came from a re-ask (no time-window repair)
    bool plan_used = false;            // a words plan replaced the answer, or the empty-listing fallback ran
};

// Outcomes the window acts on, told apart by kind rather than by wording.
enum class StatusKind : std::uint8_t {
    Plain = 0,
    OutlookAccessRefused = 1,  // macOS kept Outlook's mail from Kavri: the user can set up access
};
enum class NoticeKind : std::uint8_t {
    Plain = 0,
    DragFailed = 1,  // a tile's drag failed: told above the tiles
};

// A sentence the window shows, with the kind of outcome it tells. Giving it
// new words makes it plain, so a kind never outlives the sentence it came with.
//
//   display.status.set(std::string(outlook_permission_text), StatusKind::OutlookAccessRefused);
//   display.status = "Found 2!";   // plain again
template <class Kind>
class Sentence {
public:
    Sentence() = default;
    explicit Sentence(std::string text, Kind kind = Kind{}) : text_(std::move(text)), kind_(kind) {}

    Sentence& operator=(std::string text) {
        set(std::move(text), Kind{});
        return *this;
    }
    Sentence& operator=(std::string_view text) { return *this = std::string(text); }
    Sentence& operator=(const char* text) { return *this = std::string(text); }
    void set(std::string text, Kind kind) {
        text_ = std::move(text);
        kind_ = kind;
    }
    void clear() { set({}, Kind{}); }

    const std::string& text() const { return text_; }
    Kind kind() const { return kind_; }
    bool empty() const { return text_.empty(); }
    const char* c_str() const { return text_.c_str(); }
    operator const std::string&() const { return text_; }
    operator std::string_view() const { return text_; }

    friend bool operator==(const Sentence& a, std::string_view b) { return a.text_ == b; }
    friend std::ostream& operator<<(std::ostream& out, const Sentence& s) { return out << s.text_; }
    friend void to_json(Json& json, const Sentence& s) { json = s.text_; }

private:
    std::string text_;
    Kind kind_{};
};

// What the window shows: phase, status, results and their explanations.
struct Display {
    AppPhase phase = AppPhase::SettingUp;
    std::optional<model_update::SetupPhase> setup_phase = model_update::SetupPhase::Checking;
    std::optional<std::uint64_t> setup_progress;
    Sentence<StatusKind> status{std::string(waking_text)};
    std::string request_text;
    std::vector<std::string> result_paths;
    std::vector<std::string> result_labels;
    std::vector<std::string> result_previews;  // one preview per row when the search made them
    std::vector<apps::AppRecord> app_results;
    std::string app_results_for;
    std::vector<apps::AppRecord> app_suggestions;  // at most four, for the text being typed
    std::string app_suggestions_for;
    std::optional<mail_client::Found> mail_outcome;
    std::vector<std::filesystem::path> blocked_folders;
    Sentence<NoticeKind> notice;
    // The last file request's events wait in the sharing buffer, so it can be
    // reported; refreshed when a request starts and when history is deleted.
    bool report_ready = false;
    std::optional<std::pair<std::string, Instant>> last_opened_message;  // hit id, when it was opened
    std::string access_check_result;  // "Check file access"'s outcome, shown under its button
    std::string hint;
    std::string error_detail;   // the outcome reason: empty for a complete search
    std::string shown_command;  // the command shown with the search details
    bool details_open = false;  // "Search details" is open
    std::optional<std::string> low_memory_warning;
    std::uint32_t outstanding_answers = 0;
    std::uint32_t answers_to_drop = 0;
    std::vector<StartupMilestone> milestones;
    bool folder_chosen = false;
};

// Panels and dialogs.
struct Dialogs {
    bool focus_request = false;
    bool approval_focus_done = false;
    bool show_access_intro = false;
    bool access_help_offered = false;
    bool show_settings = false;
    bool show_privacy_choice = false;
    bool submit_after_privacy_choice = false;
    bool show_history_deletion = false;
    // A restart for file access was asked for (at start-up: by an earlier
    // run), so the access help opens its repair steps while access is refused.
    bool restart_for_access_requested = false;
    std::optional<std::string> report_dialog;
    bool pending_updater_check = false;
    bool folder_dialog_wanted = false;  // the shell opens the folder dialog once and answers in UiActions
};

// The window and the clock's marks.
struct WindowTiming {
    bool window_placed = false;
    std::optional<Point> anchor;
    float fold = 0;
    bool unfolded = true;
    bool attention = false;
    bool reveal_pending = true;
    bool first_frame_done = false;
    bool quit_requested = false;  // the window is closing (Ctrl+Q or a hand-over)
    Instant process_start{};
    Instant request_started{};
    Instant last_activity{};
    Instant setup_status_at{};
    Instant allow_at{};
    std::optional<Instant> last_frame_at;
    Viewport viewport;  // what the window shell reported this frame
};

struct App {
    MovedFromEmpty<Services> services;
    Settings settings;
    Runtime runtime;
    Request request;
    Display display;
    Dialogs dialogs;
    WindowTiming window;
    bool shut_down_done = false;
    // Every thread the App starts. Last, so it is stopped and joined before
    // anything its tasks still read goes away.
    tasks::Tasks tasks;

    // The start-up, in its fixed order. Never fails: every step that can
    // fail leaves a default in place.
    static App start(Services& services, StartOptions options);

    App() = default;
    App(App&&) = default;
    App& operator=(App&&) = delete;  // replacing a live App would skip its teardown
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Runs shut_down() unless it already ran.
    ~App();

    // The teardown: stop flag, a "cancelled" event for a request in flight,
    // the running search stopped, the sidecar closed, every task stopped and
    // joined. Safe to repeat.
    void shut_down();

    Instant now() const { return services->clock().monotonic(); }
    bool busy() const;          // a phase that starts nothing new, or a search running
    bool dialog_open() const;
};

// ---- the frame ----
FrameEffects begin_frame(App& app, const FrameInput& input);
void end_frame(App& app, const UiActions& ui, FrameEffects& effects);
// The pet's frame for this moment (0..14 fold frames, 0..9 busy, 0..4 idle).
int pet_frame(const App& app, double input_time_s);
std::string_view fmt_setup_phase(model_update::SetupPhase phase);

// ---- ending a request ----
void cancel_request(App& app);
void show_error(App& app, std::string text);
// Closes the window through its normal path: stop flag, an approval
// withdrawn, the search stopped, the close command (teardown follows).
void request_quit(App& app, FrameEffects& effects);
// Folds the window (withdrawing a command that awaits approval first).
void handle_escape(App& app, FrameEffects& effects, const Viewport& viewport);
// Remembers where the window is, while the fold animation is at rest, so
// folding and unfolding keep its bottom-right corner.
void remember_position(App& app, const Viewport& viewport);
bool fold_at_rest(float fold);

// ---- the sidecar ----
void start_sidecar(App& app, const std::filesystem::path& model_dir);
void install_sidecar_session(App& app, sidecar::SidecarSession session);
void drain_sidecar_events(App& app);
bool take_pending_answer(App& app);
// model-ready.json's text for a ready event.
std::string model_ready_text(const Json& record);

// ---- requests and answers ----
// Whether document plans are searched at all: off when KAVRI_DOCUMENT_SEARCH is "0".
bool document_search_enabled(const App& app);
// Whether the local history keeps the full text: the operator marker matches KAVRI_OPERATOR_PASSPHRASE.
bool operator_full_history(const App& app);
void submit_request(App& app);
// The request asked again as a file search, after the mail side gave it up.
void ask_as_file_search(App& app);
void handle_assistant_response(App& app, std::string answer, std::optional<std::uint64_t> gen_ms);
void approve_command(App& app);
// Ends a request that searched nothing, with a sentence for the user.
void record_result(App& app, std::string status, std::string_view reason);
// What the route reads of the App for the request in flight.
RouteFacts route_facts(const App& app);
// Carries out a step and every step it hands on.
void drive(App& app, Step first);
// A file-side answer, read once, on its road.
void take_file_answer(App& app, Answer answer, std::optional<std::uint64_t> gen_ms);
// The folder test the word rules and media commands take.
bool folder_exists_under_root(const App& app, std::string_view name);
// "I searched for …" for a plan line the request's own words made (empty
// when the line is not a valid plan).
std::string describe_searched_words(std::string_view line);
// The answer to an alternative-readings question (empty when it failed).
void handle_meanings_answer(App& app, std::string answer, std::optional<std::uint64_t> gen_ms);
void clear_results(App& app);

// ---- searches ----
void start_search(App& app);
// The stage a search job for the request in flight runs over its listing:
// the request's own words over its paths, inside the job.
search::ListingStage listing_stage(const App& app);
void stop_running_search(App& app);
void poll_search_results(App& app);
void record_milestone(App& app, std::string name);
// A folder the user picked: checked with the sandbox, then made the search folder.
void choose_search_folder(App& app, const std::filesystem::path& folder);

// ---- mail searches ----
// Runs a mail plan that passed its contract test and guards as the mail job
// on the search thread; its outcome comes back through the search results.
void start_mail_search(App& app, const mailplan::MailPlan& plan);
// A finished mail search in the window: headline, notes, rows and history;
// a reply-worded request that found nothing goes back as a file search.
void summarise_mail_results(App& app, search::MailOutcome outcome);

// ---- search outcomes ----
// New rows: the preview generation moves on and the old previews go.
void set_file_results(App& app, std::vector<std::string> paths, std::vector<std::string> previews);
// A finished listing (after the filters) in the window: rows, status, phase,
// outcome reason and hint; then the folder-access probe.
void show_file_outcome(App& app, const executor::CommandRun& run, std::string_view request,
                       const std::vector<std::filesystem::path>& blocked, bool root_blocked);
// A finished document search: rows, headline, hint sentences, history.
void show_document_results(App& app, const search::DocumentOutcome& outcome, std::optional<std::uint64_t> gen_ms);
// Probes the search folder and the protected home folders overlapping it on
// a thread; the frame picks up the answer. Nothing without HOME or a folder.
void start_access_probe(App& app);

// ---- the model ----
// A new setup run (the user's retry, or the switch back with `use_previous`).
void start_model_setup(App& app, bool use_previous);
void retry_model_setup(App& app);

// ---- settings ----
// Writes config.json from the App's values; a failure reaches the status.
void save_config(App& app);
// Reads the sharing choice file into the settings, once at start-up and
// after each write of the choice.
void refresh_sharing_choice(App& app);
// Asks the sharing buffer whether the last file request can be reported:
// when a request starts and when the history is deleted.
void refresh_report_ready(App& app);

// Writes one history event with the App's journal; failures stay silent.
void append_event(App& app, const Json& event);
// The recorder of the request's history events.
RequestEvents request_events(const App& app);
// Milliseconds from `since` to now, on the App's clock.
std::int64_t ms_since(const App& app, Instant since);
void append_ability_log(App& app, std::string_view text);  // prefixes "{ts} "

}  // namespace kavri::app

template <class Kind>
struct fmt::formatter<kavri::app::Sentence<Kind>> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const kavri::app::Sentence<Kind>& sentence, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(sentence.text(), ctx);
    }
};
