// The App headless: start-up, the per-frame update with an injected clock,
// the sidecar's events from the real stand-in model, requests answered end
// to end, and teardown.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "history/usage.hpp"
#include "app_harness.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::AppPhase;
using app::WindowCommand;
using testing::count_containing;
using testing::events_of;
using testing::lines_of;
using testing::TempDir;

TEST(AppStandIn, WakesUpAnswersAndShutsDown) {
    testing::StandInHarness h;
    // Only the two .md files of the three the harness writes match this scripted find, so the
    // expected result is 2.
    h.script(R"({"answers": [{"q": "show my notes", "text": "find . -name '*.md'"}]})");
    h.start_ready();
    app::App& app = *h.app;
    EXPECT_EQ(app.display.status, "What should I sniff out?");
    EXPECT_TRUE(app.display.folder_chosen);

    // One start writes exactly one boot line and one startup_ms line to ability.log.
    auto log = lines_of(h.support / "ability.log");
    EXPECT_EQ(count_containing(log, " boot bundled=false sidecar="), 1);
    ASSERT_EQ(count_containing(log, " startup_ms prepared="), 1);
    // The ASSERT above guarantees a startup_ms line exists, so the index find_if gives is in
    // range.
    std::string startup = log[std::find_if(log.begin(), log.end(), [](auto& l) {
                                   return l.find("startup_ms") != std::string::npos;
                               }) - log.begin()];
    EXPECT_NE(startup.find(" sidecar="), std::string::npos) << startup;
    EXPECT_NE(startup.find(" ready="), std::string::npos) << startup;
    EXPECT_NE(startup.find(" load_s=Some("), std::string::npos) << startup;

    Json ready = Json::parse(testing::read_file(h.support / "model-ready.json"));
    EXPECT_EQ(ready["assistance"], "merivant-corrections");  // the default model's planner
    EXPECT_EQ(ready["bundled"], false);
    EXPECT_EQ(ready["model"], "Merivant_v2_1");
    EXPECT_EQ(ready["version"], "1.18.2");
    // The file has exactly 14 keys, so adding or removing a field changes this count.
    EXPECT_EQ(ready.size(), 14u);
    // The file's last character is the closing brace, with no newline after it.
    EXPECT_EQ(testing::read_file(h.support / "model-ready.json").back(), '}');

    // The request goes out in the one frame type_and_submit runs, so right after it the App is
    // Asking and waits for one answer.
    h.type_and_submit("show my notes");
    EXPECT_EQ(app.display.phase, AppPhase::Asking);
    EXPECT_EQ(app.display.status, "Sniffing…");
    EXPECT_EQ(app.display.outstanding_answers, 1u);
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }))
        << app.display.status << " " << app.display.error_detail;
    EXPECT_EQ(app.display.status, "Found 2!");
    std::vector<std::string> found = app.display.result_paths;
    // The test does not rely on the order of find's output, so the paths are sorted before they
    // are compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"./notes/budget.md", "./notes/plan.md"}));
    EXPECT_EQ(app.display.outstanding_answers, 0u);

    // One request, one id, in order.
    auto events = events_of(h.support);
    // One request gives four events in this order, and the query and the result share one id.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["event"], "user_query");
    EXPECT_EQ(events[0]["text"], "show my notes");
    EXPECT_EQ(events[0]["root"], h.root.string());
    EXPECT_EQ(events[1]["event"], "assistant_response");
    EXPECT_EQ(events[1]["text"], "find . -name '*.md'");
    EXPECT_EQ(events[2]["event"], "assistant_command");
    EXPECT_EQ(events[2]["command"], "find . -name '*.md'");
    EXPECT_EQ(events[3]["event"], "result");
    EXPECT_EQ(events[3]["executed"], true);
    EXPECT_EQ(events[3]["n"], 2);
    EXPECT_EQ(events[0]["id"], events[3]["id"]);
    EXPECT_EQ(lines_of(h.support / "queries.jsonl").size(), 1u);

    // Ctrl+Q: the stop flag, a close command, and after teardown no sidecar.
    pid_t sidecar = app.runtime.sidecar->pid();
    app::FrameInput quit;
    quit.cmd_q = true;
    // The quit frame only sets the stop flag and asks the shell to close; teardown happens when
    // the App is destroyed below.
    app::FrameEffects fx = h.frame(quit);
    EXPECT_TRUE(app.runtime.stop_flag->load());
    EXPECT_TRUE(std::any_of(fx.commands.begin(), fx.commands.end(),
                            [](const WindowCommand& c) { return c.kind == WindowCommand::Kind::Close; }));
    h.app.reset();
    EXPECT_TRUE(testing::process_gone(sidecar));
}

TEST(AppStandIn, TeardownDuringARequestWritesOneCancelledEvent) {
    testing::StandInHarness h;
    // The 20 s pause keeps the answer away, so shut_down runs while the request is still open.
    h.script(R"({"answers": [{"q": "slow one", "events": [{"sleep_ms": 20000}, {"default": true}]}]})");
    h.start_ready();
    h.type_and_submit("slow one");
    ASSERT_EQ(h.app->display.phase, AppPhase::Asking);
    pid_t sidecar = h.app->runtime.sidecar->pid();
    // The id is read before shut_down so it can be matched with the cancelled event.
    std::string id = *h.app->request.request_id;
    h.app->shut_down();
    EXPECT_TRUE(h.app->runtime.stop_flag->load());
    EXPECT_FALSE(h.app->runtime.sidecar.has_value());
    EXPECT_TRUE(testing::process_gone(sidecar));
    auto events = events_of(h.support);
    ASSERT_EQ(events.size(), 2u);
    // ts and host are copied from the event itself, so this checks the exact set of keys and the
    // exact event, id and reason.
    EXPECT_EQ(events[1], (Json{{"event", "cancelled"},
                               {"id", id},
                               {"ts", events[1]["ts"]},
                               {"reason", "app_closed"},
                               {"host", events[1]["host"]}}));
    // Destroying the App after shut_down runs teardown a second time, and the journal must stay at
    // two events.
    h.app.reset();  // a second teardown writes nothing more
    EXPECT_EQ(events_of(h.support).size(), 2u);
}

TEST(AppStandIn, LateAnswersAreDroppedAndAnswerEndingErrorsEndTheRequest) {
    testing::StandInHarness h;
    // Four scripted answers: one that comes after 300 ms, one model error event, one line that is
    // not JSON, and a plain find.
    h.script(R"({"answers": [
      {"q": "late", "events": [{"sleep_ms": 300}, {"default": true}]},
      {"q": "broken", "events": [{"event": {"ev": "error", "reason": "gen_failed: out of memory"}}]},
      {"q": "garbled", "events": [{"line": "{not json"}]},
      {"q": "fine", "text": "find . -name '*.jpg'"}
    ]})");
    h.start_ready();
    app::App& app = *h.app;

    // An error while the answer is on its way: the answer, when it comes, is
    // dropped and logged, and the next request is answered normally.
    h.type_and_submit("late");
    // show_error moves the awaited answer from outstanding_answers to answers_to_drop: 1 and 0
    // become 0 and 1.
    app::show_error(app, "I got tired. Try again.");
    EXPECT_EQ(app.display.answers_to_drop, 1u);
    EXPECT_EQ(app.display.outstanding_answers, 0u);
    // When the late answer arrives it brings answers_to_drop back to 0, and the Error phase stays
    // as it is.
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.answers_to_drop == 0; }));
    EXPECT_EQ(app.display.phase, AppPhase::Error);
    EXPECT_EQ(count_containing(lines_of(h.support / "ability.log"), " late model answer dropped"), 1);

    // The error left nothing pending, so the next request runs to Done.
    h.type_and_submit("fine");
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }))
        << app.display.status;
    EXPECT_EQ(app.display.result_paths, (std::vector<std::string>{"./photo.jpg"}));

    // "gen_failed…" ends the request (the reason is its status); a bad line
    // is shown as it is and ends nothing the App waits for.
    h.type_and_submit("broken");
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Error; }));
    // The error event's reason becomes the status word for word.
    EXPECT_EQ(app.display.status, "gen_failed: out of memory");
    EXPECT_EQ(app.display.outstanding_answers, 0u);

    h.type_and_submit("garbled");
    // Unlike the error event, the bad line ends nothing: the answer is still awaited, and the
    // error moves it to answers_to_drop.
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.status == "sidecar_bad_json"; }));
    EXPECT_EQ(app.display.answers_to_drop, 1u);  // the error moved the still awaited answer
}

TEST(AppStandIn, RequestsThatNeverReachTheModel) {
    testing::StandInHarness h;
    h.start_ready();
    app::App& app = *h.app;
    // Text made only of spaces and tabs is refused, and the App stays Idle.
    h.type_and_submit(" \t ");
    EXPECT_EQ(app.display.status, "Type something to look for.");
    EXPECT_EQ(app.display.phase, AppPhase::Idle);

    // The root is removed after start-up, so the App asks for a folder and ends in Done.
    fs::remove_all(h.root);  // the folder went away after start-up
    h.type_and_submit("anything");
    EXPECT_EQ(app.display.status, "Choose a folder below to search files.");
    EXPECT_EQ(app.display.phase, AppPhase::Done);
    // Neither of the two refused requests wrote the chat journal.
    EXPECT_FALSE(fs::exists(h.support / "chat_history.jsonl"));

    fs::create_directories(h.root);
    // The session is closed but the sidecar handle remains, so the next request fails with the
    // dozed-off error.
    sidecar::close_session(*app.runtime.sidecar);
    h.type_and_submit("anything");
    EXPECT_EQ(app.display.status, "Kavri dozed off. Close and open again.");
    EXPECT_EQ(app.display.phase, AppPhase::Error);
}

// ---- the frame, with the clock in hand ----

TEST(AppFrame, RequestTimeOutIsStrictlyAfter180Seconds) {
    testing::ClockHarness h;
    h.start();
    app::App& app = *h.app;
    // The request is set up by hand: started now and waiting for one answer, so the limit counts
    // from this point.
    app.display.phase = AppPhase::Asking;
    app.window.request_started = app.now();
    app.display.outstanding_answers = 1;
    h.clock.advance(180s);
    h.frame();
    // At exactly 180 s the request is still allowed.
    EXPECT_EQ(app.display.phase, AppPhase::Asking);
    h.clock.advance(1ms);
    h.frame();
    // One millisecond past the limit the request fails, and its awaited answer moves to
    // answers_to_drop.
    EXPECT_EQ(app.display.phase, AppPhase::Error);
    EXPECT_EQ(app.display.status, "I got tired. Try again.");
    EXPECT_EQ(app.display.answers_to_drop, 1u);
}

TEST(AppFrame, TimeOutStopsTheRunningSearch) {
    testing::ClockHarness h;
    h.start(h.home.path());
    app::App& app = *h.app;
    std::atomic<bool> saw_cancel{false};
    // The search runs on another thread and only returns once it sees the cancel, so the flag it
    // sets is atomic.
    h.services.documents = [&](const search::DocumentCall& call) -> search::DocumentOutcome {
        while (!call.cancel.cancelled.load()) std::this_thread::sleep_for(1ms);
        saw_cancel = true;
        return std::unexpected(std::string("cancelled"));
    };
    app.display.phase = AppPhase::Idle;
    // A docsearch command is routed to the documents service that the test replaced above.
    app.request.pending_command = "docsearch {\"any\":[\"x\"]}";
    app::start_search(app);
    ASSERT_EQ(app.display.phase, AppPhase::Searching);
    ASSERT_TRUE(app.runtime.running_search);
    // 181 s is past the 180 s limit.
    h.clock.advance(181s);
    h.frame();
    EXPECT_TRUE(saw_cancel);
    // After one frame the search has already seen its cancel and is no longer running.
    EXPECT_FALSE(app.runtime.running_search);
    EXPECT_EQ(app.display.status, "I got tired. Try again.");
}

TEST(AppFrame, ASecondSearchIsRefusedWithoutTouchingTheRunningOne) {
    testing::ClockHarness h;
    h.start(h.home.path());
    app::App& app = *h.app;
    std::atomic<bool> release{false};
    h.services.documents = [&](const search::DocumentCall& call) -> search::DocumentOutcome {
        while (!release.load() && !call.cancel.cancelled.load()) std::this_thread::sleep_for(1ms);
        return document::SearchResult{};
    };
    app.display.phase = AppPhase::Idle;
    app.request.request_id = "1-1";
    app.request.pending_command = "docsearch {\"any\":[\"x\"]}";
    app::start_search(app);
    ASSERT_TRUE(app.runtime.running_search);
    // The generation is kept to show that the refused search did not start a new job.
    std::uint64_t generation = app.runtime.job_generation;
    app.request.pending_command = "find .";
    app::start_search(app);
    EXPECT_EQ(app.display.status, "A search is already running.");
    EXPECT_EQ(app.display.phase, AppPhase::Searching);
    EXPECT_EQ(app.request.request_id, "1-1");
    EXPECT_EQ(app.runtime.job_generation, generation);
    EXPECT_TRUE(app.runtime.running_search);
    // The refused command is still consumed, so it cannot run later.
    EXPECT_FALSE(app.request.pending_command);
    // The held search is released and stopped so its thread ends before the harness is destroyed.
    release = true;
    app::stop_running_search(app);
}

TEST(AppFrame, EscapeWhileSearchingCancelsWithoutWaitingForTheSearch) {
    testing::ClockHarness h;
    h.start(h.home.path());
    app::App& app = *h.app;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> release{false};
    h.services.documents = [&](const search::DocumentCall& call) -> search::DocumentOutcome {
        while (!call.cancel.cancelled.load()) std::this_thread::sleep_for(1ms);
        cancelled = true;
        // A slow finish after the cancel: the frame must not wait for it.
        while (!release.load()) std::this_thread::sleep_for(1ms);
        return std::unexpected(std::string("cancelled"));
    };
    app.display.phase = AppPhase::Idle;
    app.request.request_id = "1-1";
    app.request.pending_command = "docsearch {\"any\":[\"x\"]}";
    app::start_search(app);
    app::FrameInput esc;
    esc.escape = true;
    // The frame sends the cancel and returns at once, so the search is still counted as running
    // afterwards.
    h.frame(esc);  // returns although the search has not finished
    EXPECT_TRUE(app.runtime.running_search);
    // The cancel reaches the search thread after a short delay; the test waits up to about 2 s for
    // it.
    for (int i = 0; i < 2000 && !cancelled; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(cancelled);
    release = true;
    // Once released, the search finishes and a later frame collects it, leaving the Error phase.
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return !a.runtime.running_search; }, 5s));
    EXPECT_EQ(app.display.phase, AppPhase::Error);
}

TEST(AppFrame, AutomaticFoldAfterTwentyIdleSecondsInDone) {
    struct Case {
        std::string name;
        std::function<void(app::App&)> change;
        bool folds;
    };
    // Each case changes one thing in a Done state; only the unchanged request lets the window
    // fold.
    std::vector<Case> cases = {
        {"unchanged request", [](app::App&) {}, true},
        {"one more character typed", [](app::App& a) { a.display.request_text += "s"; }, false},
        {"settings open", [](app::App& a) { a.dialogs.show_settings = true; }, false},
        {"Outlook permission text",
         [](app::App& a) {
             a.display.status.set(std::string(app::outlook_permission_text), app::StatusKind::OutlookAccessRefused);
         },
         false},
        {"an error detail", [](app::App& a) { a.display.error_detail = "exit 2"; }, false},
    };
    for (const Case& c : cases) {
        testing::ClockHarness h;
        h.start();
        app::App& app = *h.app;
        app.display.phase = AppPhase::Done;
        app.request.last_asked = "find notes";
        app.display.request_text = "find notes";
        app.window.fold = 1;
        c.change(app);
        h.frame();
        h.clock.advance(20s);
        h.frame();
        // Exactly 20 s leaves the window open; 20 s and 1 ms folds it only when nothing in the
        // case blocks the fold.
        EXPECT_TRUE(app.window.unfolded) << c.name << ": folded at exactly 20 s";
        h.clock.advance(1ms);
        h.frame();
        EXPECT_EQ(app.window.unfolded, !c.folds) << c.name;
    }
}

TEST(AppFrame, PlacementKeepsTheBottomRightCornerOnTheAnchor) {
    testing::ClockHarness h;
    h.start();
    app::App& app = *h.app;
    app::FrameInput in;
    in.viewport.monitor = app::Size{1280, 1024};
    app::FrameEffects first = h.frame(in);
    // The anchor sits 24 px from the right and bottom edges of a 1280×1024 monitor: (1256, 1000).
    ASSERT_TRUE(app.window.anchor);
    EXPECT_EQ(*app.window.anchor, (app::Point{1256, 1000}));
    std::vector<WindowCommand::Kind> kinds;
    for (const WindowCommand& c : first.commands) kinds.push_back(c.kind);
    EXPECT_EQ(kinds, (std::vector<WindowCommand::Kind>{WindowCommand::Kind::Visible, WindowCommand::Kind::Focus,
                                                       WindowCommand::Kind::AlwaysOnTop, WindowCommand::Kind::InnerSize,
                                                       WindowCommand::Kind::OuterPosition}));
    EXPECT_FALSE(first.commands[2].flag);
    EXPECT_EQ(first.commands[3].size, (app::Size{778, 889}));
    // The position puts the bottom-right corner on the anchor: 1256 − 778 = 478 and 1000 − 889 =
    // 111.
    EXPECT_EQ(first.commands[4].point, (app::Point{478, 111}));

    // Placed and the right size: the anchor follows where the user dragged it.
    in.viewport.inner = app::Rect{{400, 100}, {778, 889}};
    // The window is now at (400, 100) with the expected size, so no command is sent and the anchor
    // becomes 400 + 778 = 1178 and 100 + 889 = 989.
    in.viewport.outer = in.viewport.inner;
    app.window.fold = 1;
    app::FrameEffects second = h.frame(in);
    EXPECT_TRUE(second.commands.empty());
    EXPECT_EQ(*app.window.anchor, (app::Point{1178, 989}));

    // Escape folds: the next frames shrink the window around the same corner.
    in.escape = true;
    h.frame(in);
    in.escape = false;
    EXPECT_FALSE(app.window.unfolded);
    h.clock.advance(500ms);
    app::FrameEffects folded = h.frame(in);
    ASSERT_EQ(folded.commands.size(), 2u);
    EXPECT_EQ(folded.commands[0].size, (app::Size{156, 156}));
    // The folded 156×156 window keeps its bottom-right corner on the same anchor.
    EXPECT_EQ(folded.commands[1].point, (app::Point{1178 - 156, 989 - 156}));
}

TEST(AppFrame, NoScreenKnownMeansNoMoveUntilTheWindowReportsItself) {
    testing::ClockHarness h;
    h.start();
    app::FrameEffects fx = h.frame();
    // With no monitor size known, the first frame sends no size or position.
    for (const WindowCommand& c : fx.commands) {
        EXPECT_NE(c.kind, WindowCommand::Kind::OuterPosition);
        EXPECT_NE(c.kind, WindowCommand::Kind::InnerSize);
    }
    EXPECT_FALSE(h.app->window.window_placed);
    app::FrameInput in;
    in.viewport.outer = app::Rect{{10, 20}, {778, 889}};
    h.frame(in);
    EXPECT_TRUE(h.app->window.window_placed);
    // The first outer rect the window reports sets the anchor to its bottom-right corner: 10 + 778
    // = 788 and 20 + 889 = 909.
    EXPECT_EQ(*h.app->window.anchor, (app::Point{788, 909}));
}

TEST(AppFrame, RepaintIntervalAndShortcuts) {
    testing::ClockHarness h;
    h.start();
    app::App& app = *h.app;
    // The App redraws every 100 ms while setting up and every 300 ms in Done.
    EXPECT_EQ(h.frame().repaint_after, 100ms);  // setting up
    app.display.phase = AppPhase::Done;
    EXPECT_EQ(h.frame().repaint_after, 300ms);

    // Esc withdraws a command awaiting approval, and folds.
    app.display.phase = AppPhase::AwaitingApproval;
    app.request.pending_command = "find . | head";
    app.request.request_id = "1-2";
    app::FrameInput esc;
    esc.escape = true;
    h.frame(esc);
    EXPECT_EQ(app.display.phase, AppPhase::Idle);
    EXPECT_EQ(app.display.status, "Okay, cancelled.");
    EXPECT_FALSE(app.request.pending_command);
    EXPECT_FALSE(app.window.unfolded);
    auto events = events_of(h.support);
    // Withdrawing the command writes a single cancelled event to the journal.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "cancelled");

    // Ctrl+Enter before the Allow unlocks does nothing; after, it runs.
    app.window.unfolded = true;
    app.display.phase = AppPhase::AwaitingApproval;
    app.request.pending_command = "find . -name '*.md' | head -n 3";
    // Allow unlocks allow_delay after now; the 400 ms advance below must cover it for the second
    // Ctrl+Enter to count.
    app.window.allow_at = app.now() + app::allow_delay;
    app::FrameInput approve;
    approve.cmd_enter = true;
    h.frame(approve);
    EXPECT_EQ(app.display.phase, AppPhase::AwaitingApproval);
    h.clock.advance(400ms);
    h.frame(approve);
    // No root was given to start, so approving the command leads to the Error phase with the
    // no-folder status.
    EXPECT_EQ(app.display.phase, AppPhase::Error);  // no folder chosen: nothing runs
    EXPECT_EQ(app.display.status, "No folder — Kavri is asleep.");

    // Ctrl+O asks the shell for the folder dialog only when not busy.
    app::FrameInput open;
    open.cmd_o = true;
    h.frame(open);
    // The App does not open the dialog itself; it sets a flag that the shell reads.
    EXPECT_TRUE(app.dialogs.folder_dialog_wanted);
}

TEST(AppFrame, SetupStatusesLogOnlyPhaseChanges) {
    testing::ClockHarness h;
    h.start();
    // Builds one setup status event for the given phase and text.
    auto status = [](model_update::SetupPhase phase, std::string text) {
        return model_worker::StatusEvent{model_update::setup_status(phase, text)};
    };
    (*h.services.worker).send(status(model_update::SetupPhase::Checking, "Checking Kavri’s model…"));
    (*h.services.worker).send(status(model_update::SetupPhase::Downloading, "Downloading… 1%"));
    (*h.services.worker).send(status(model_update::SetupPhase::Downloading, "Downloading… 2%"));
    h.frame();
    EXPECT_EQ(h.app->display.status, "Downloading… 2%");
    auto log = lines_of(h.support / "ability.log");
    // Only the change from Checking to Downloading is logged; the second Downloading status is in
    // the same phase and adds no line.
    EXPECT_EQ(count_containing(log, " setup_phase="), 1);
    EXPECT_EQ(count_containing(log, " setup_phase=Downloading elapsed_ms="), 1);

    (*h.services.worker).send(model_worker::FailedEvent{"Model setup was interrupted."});
    h.frame();
    EXPECT_EQ(h.app->display.phase, AppPhase::Error);
    EXPECT_EQ(h.app->display.status, "Model setup was interrupted.");
}

TEST(AppFrame, PetFrames) {
    testing::ClockHarness h;
    h.start();
    app::App& app = *h.app;
    app.window.unfolded = false;
    app.window.fold = 0;
    // The second argument to pet_frame is passed in steps of 0.3.
    EXPECT_EQ(app::pet_frame(app, 0), 14);
    app.window.fold = 0.5f;
    EXPECT_EQ(app::pet_frame(app, 0), 7);
    app.window.unfolded = true;
    app.window.fold = 1;
    app.display.phase = AppPhase::Asking;
    app.window.request_started = app.now();
    h.clock.advance(1250ms);
    // While Asking, the frame depends on the time since request_started, here 1250 ms.
    EXPECT_EQ(app::pet_frame(app, 0), 2);
    app.display.phase = AppPhase::Idle;
    EXPECT_EQ(app::pet_frame(app, 4 * 0.3), 4);
    EXPECT_EQ(app::pet_frame(app, 5 * 0.3), 3);
    EXPECT_EQ(app::pet_frame(app, 8 * 0.3), 0);
}

TEST(AppStart, SettingsAndMarkersShapeTheFirstState) {
    testing::ClockHarness h;
    // 8 GB is below the default of 32 GB that TestServices reports, so the warning and its log
    // line appear.
    h.services.memory = 8ULL << 30;
    h.start();
    app::App& app = *h.app;
    EXPECT_EQ(app.display.phase, AppPhase::SettingUp);
    EXPECT_EQ(app.display.status, "Yawn… just a sec.");
    EXPECT_FALSE(app.dialogs.show_access_intro);  // the marker exists
    EXPECT_FALSE(app.settings.search_root);
    ASSERT_TRUE(app.display.low_memory_warning);
    EXPECT_NE(app.display.low_memory_warning->find("has 8 GB"), std::string::npos) << *app.display.low_memory_warning;
    EXPECT_EQ(count_containing(lines_of(h.support / "ability.log"), " low_memory This Mac has 8 GB"), 1);

    // Closing the introduction writes its marker.
    fs::remove(h.support / "disk-access-intro-seen");
    // fresh is a separate harness with its own home; it removes its marker after start so that
    // closing the introduction has to write the marker again.
    testing::ClockHarness fresh;
    fresh.start();
    fs::remove(fresh.support / "disk-access-intro-seen");
    fresh.app->dialogs.show_access_intro = true;
    app::UiActions close;
    close.access_intro_closed = true;
    fresh.frame({}, close);
    EXPECT_FALSE(fresh.app->dialogs.show_access_intro);
    // The marker is written with the same contents that Harness::start writes.
    EXPECT_EQ(testing::read_file(fresh.support / "disk-access-intro-seen"), "seen\n");
}

}  // namespace
}  // namespace kavri
