// Finished searches taken in by the App: real SearchFinished values sent on
// the App's own channel and drained by the frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "app/outcome_wording.hpp"
#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "exec/sandbox.hpp"
#include "support/require.hpp"
#include "app_harness.hpp"
#include "media/media_wording.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::AppPhase;
using executor::CommandRun;
using executor::RunOutcome;
using testing::count_containing;
using testing::events_of;
using testing::lines_of;

// Builds a run that exited and succeeded with the given listing. Everything else keeps
// CommandRun's defaults, so tests set truncation, dropped private lines or a rewritten command
// themselves.
CommandRun listed(std::vector<std::string> paths, std::string command = "find . -name '*.md'") {
    CommandRun run;
    run.outcome = RunOutcome::Succeeded;
    run.exited = true;
    run.command = std::move(command);
    run.paths = std::move(paths);
    return run;
}

// Starts from a successful listing and marks it failed with exit code 1, keeping any paths it
// found. The error string, not the exit code, becomes the outcome reason in the result event.
CommandRun failed(std::string error, std::vector<std::string> paths, std::string stderr_text) {
    CommandRun run = listed(std::move(paths));
    run.outcome = RunOutcome::Failed;
    run.error = std::move(error);
    run.exit_code = 1;
    run.stderr_text = std::move(stderr_text);
    return run;
}

// A request in flight whose search has just been started.
struct IntakeHarness : testing::ClockHarness {
    // Puts the App in the state a search has just been started from: Searching phase, a request
    // id, the raw answer, a start time and job generation 4. Messages built by listing() carry
    // that id and generation, so they are taken in.
    explicit IntakeHarness(std::string request = "find my notes") {
        root = files.path();
        start(root);
        app::App& a = *app;
        a.display.phase = AppPhase::Searching;
        a.request.last_asked = request;
        a.display.request_text = request;
        a.request.request_id = "1-100";
        a.request.raw_answer = "find . -name '*.md'";
        // The start time comes from the harness clock, so advancing the clock before delivery sets
        // submit_to_result_ms in the result event.
        a.window.request_started = a.now();
        // A message stamped with any other generation is treated as late and dropped.
        a.runtime.job_generation = 4;
        a.runtime.corrections = true;  // no empty-listing fallback unless a test asks for one
    }

    // The job's message for a listing, after the stage the App gives its jobs.
    search::SearchFinished listing(CommandRun run, std::string command = "find . -name '*.md'") {
        // Builds the message as the App's own job would. The listing stage the App gives its jobs
        // runs over the outcome first, then the message is stamped with the App's current
        // generation and request id and a fixed 250 ms generation time.
        search::CommandOutcome outcome;
        outcome.command = std::move(command);
        outcome.run = std::move(run);
        // Fresh cells are never cancelled, so the stage runs to its end.
        executor::CancelCells cells;
        app::listing_stage(*app)(outcome, cells);
        return {.generation = app->runtime.job_generation,
                .gen_ms = 250,
                .request_id = app->request.request_id,
                .outcome = std::move(outcome)};
    }
    void deliver(search::SearchFinished finished) {
        // The send fails only if the App's receiver is gone; the single frame after it drains the
        // channel and handles the message.
        ASSERT_TRUE(app->runtime.search_results_tx.send(std::move(finished)));
        frame();
    }
    // Reads back the newest event the App wrote into its support folder.
    Json last_event() { return events_of(support).back(); }

    // A temporary folder the App searches as its root; tests write files into it to be listed.
    testing::TempDir files;
    fs::path root;
};

TEST(SearchIntake, AFinishedListingEndsTheRequestWithItsRecords) {
    IntakeHarness h;
    app::App& app = *h.app;
    media::MediaQuery photos;
    photos.kinds = {media::MediaKind::Photos};
    // With media results on, the hint must be the media summary for this query.
    app.request.media_query = photos;
    app.request.media_results = true;
    // These 1500 ms between request start and delivery show up as submit_to_result_ms.
    h.clock.advance(1500ms);
    CommandRun run = listed({"./a.md", "./b.md"});
    // The command as run differs from the one shown: the event records it under "ran", while the
    // display and "command" keep the model's line.
    run.rewritten = "find . -name '*.md' -prune-stand-in";
    // A probe still listening from before: a new probe drops its receiver. The
    // new probe's own answer may arrive within the same frame, so its receiver
    // is no proof that it was asked.
    auto [earlier_probe_tx, earlier_probe_rx] = make_channel<app::AccessProbeResult>();
    // The App holds this older receiver. Asking a new probe replaces it, and the old receiver is
    // dropped, so a send on the old sender then fails.
    app.runtime.access_probe_rx = std::move(earlier_probe_rx);
    h.deliver(h.listing(run));

    EXPECT_EQ(app.display.phase, AppPhase::Done);
    EXPECT_EQ(app.display.status, "Found 2!");
    EXPECT_EQ(app.display.result_paths, (std::vector<std::string>{"./a.md", "./b.md"}));
    EXPECT_EQ(app.display.error_detail, "");
    EXPECT_EQ(app.display.shown_command, "find . -name '*.md'");
    EXPECT_EQ(app.display.hint, media::summarize_media_results(photos, std::nullopt));
    // The request id is cleared once the request ends, which is what later marks messages for it
    // as late.
    EXPECT_FALSE(app.request.request_id);
    EXPECT_FALSE(earlier_probe_tx.send({})) << "every outcome asks the folder-access probe";

    Json event = h.last_event();
    // The "extra" note comes from the listing stage's own report on folders it did not walk. The
    // host differs from machine to machine, so it is copied from the event itself.
    EXPECT_EQ(event, (Json{{"event", "result"},
                           {"id", "1-100"},
                           {"tried_next", nullptr},
                           {"ts", "1800000001"},
                           {"command", "find . -name '*.md'"},
                           {"ran", "find . -name '*.md' -prune-stand-in"},
                           {"executed", true},
                           {"n", 2},
                           {"paths", {"./a.md", "./b.md"}},
                           {"stderr", ""},
                           {"gen_ms", 250},
                           {"submit_to_result_ms", 1500},
                           {"reason", nullptr},
                           {"extra", "cache and AI-tool folders not walked"},
                           {"host", event["host"]}}));
    // Each finished request appends one line to queries.jsonl with the asked text, the model's raw
    // answer, the command and the counts.
    auto queries = lines_of(h.support / "queries.jsonl");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(Json::parse(queries[0]), (Json{{"nl", "find my notes"},
                                             {"raw", "find . -name '*.md'"},
                                             {"command", "find . -name '*.md'"},
                                             {"reason", nullptr},
                                             {"executed", true},
                                             {"n", 2},
                                             {"gen_ms", 250},
                                             {"extra", "cache and AI-tool folders not walked"}}));
}

TEST(SearchIntake, LateMessagesAreDroppedAndLoggedButTheirThreadIsReleased) {
    IntakeHarness h;
    app::App& app = *h.app;
    // An older job of generation 3 is recorded as running. Its thread body returns at once, so it
    // can be joined.
    app.runtime.running_search =
        search::RunningSearch{std::make_shared<executor::CancelCells>(), 3, std::thread([] {})};

    // Two messages in one frame, in the order sent: an older job's, then this one's.
    search::SearchFinished old = h.listing(listed({"./old.md"}));
    // Lowering the generation makes this message late for the App at generation 4, though it is
    // built like the next one.
    old.generation = 3;
    ASSERT_TRUE(app.runtime.search_results_tx.send(std::move(old)));
    h.deliver(h.listing(listed({"./new.md"})));
    // Even when a message is dropped, the running search slot is freed, so a late result never
    // leaves a thread unjoined.
    EXPECT_FALSE(app.runtime.running_search) << "the late job's thread is joined all the same";
    EXPECT_EQ(app.display.result_paths, (std::vector<std::string>{"./new.md"}));
    // The log line carries the harness clock's time; only one drop has happened so far.
    EXPECT_EQ(count_containing(lines_of(h.support / "ability.log"), "1800000000 late search result dropped"), 1);

    // The request has ended (no id): a message carrying one is late and changes nothing.
    std::size_t events = events_of(h.support).size();
    search::SearchFinished after = h.listing(listed({"./x.md"}));
    // The newer listing ended the request and cleared its id, so a message still naming "1-100"
    // matches nothing and is dropped.
    after.request_id = "1-100";
    h.deliver(std::move(after));
    EXPECT_EQ(app.display.result_paths, (std::vector<std::string>{"./new.md"}));
    EXPECT_EQ(app.display.status, "Found 1!");
    // A dropped message writes no event and no query line, only a second entry in the ability log.
    EXPECT_EQ(events_of(h.support).size(), events);
    EXPECT_EQ(lines_of(h.support / "queries.jsonl").size(), 1u);
    EXPECT_EQ(count_containing(lines_of(h.support / "ability.log"), "late search result dropped"), 2);
}

TEST(SearchIntake, FoldersTheToolWasRefusedDoNotFailTheListing) {
    struct Case {
        std::string name;
        std::string error;
        std::vector<std::string> paths;
        std::string stderr_text;
        std::string status;
        std::string hint;    // what the hint line ends with
        std::string detail;  // the outcome reason
    };
    // Folder refusals worded by find or rg, with exit status 1 or 2, fold into a hint naming the
    // skipped folders and keep "Found N!". Any other stderr line, or another exit status, gives
    // the partial wording with that line as detail. A refused root is worded on its own.
    const std::vector<Case> cases = {
        {"the target system's wording", "exit_1", {"./a.md", "./b.md"},
         "find: ./Library/Mail: Operation not permitted\n\n"
         "find: ./Pictures/Photos Library.photoslibrary: Operation not permitted\n",
         "Found 2!", "Kavri was not allowed to open Mail and Photos Library, so they were skipped.", ""},
        {"our find and rg here", "exit_2", {"./a.md"},
         "find: ./Private: Permission denied\nrg: ./Vault: Permission denied (os error 13)\n", "Found 1!",
         "Kavri was not allowed to open Private and Vault, so they were skipped.", ""},
        {"a refusal among other errors", "exit_1", {"./a.md", "./b.md"},
         "find: ./Library/Mail: Operation not permitted\nfind: ./x: No such file or directory\n",
         "Found 2; some locations could not be searched.", "", "find: ./Library/Mail: Operation not permitted"},
        {"the folder itself refused", "exit_1", {}, "find: .: Permission denied\n",
         "Kavri was not allowed to open this folder, so nothing was searched.", "", ""},
        {"another exit status", "exit_3", {"./a.md"}, "find: ./Private: Permission denied\n",
         "Found 1; some locations could not be searched.", "", "find: ./Private: Permission denied"},
    };
    for (const Case& c : cases) {
        IntakeHarness h;
        h.deliver(h.listing(failed(c.error, c.paths, c.stderr_text)));
        const app::App& app = *h.app;
        EXPECT_EQ(app.display.status, c.status) << c.name;
        EXPECT_EQ(app.display.phase, AppPhase::Done) << c.name;
        // The hint may begin with wording of its own, so only its ending is compared; an empty
        // expected hint demands an empty hint.
        EXPECT_TRUE(app.display.hint.ends_with(c.hint)) << c.name << ": " << app.display.hint;
        if (c.hint.empty()) {
            EXPECT_EQ(app.display.hint, "") << c.name;
        }
        EXPECT_EQ(app.display.error_detail, c.detail) << c.name;
        // Whatever the wording, the event's reason is the run's error string.
        EXPECT_EQ(h.last_event()["reason"], c.error) << c.name;
    }
}

TEST(SearchIntake, StandardErrorIsCappedAndItsSecretsMasked) {
    IntakeHarness h;
    std::string secret_line = "grep: ./.env: API_KEY=sk-live-4f9a8b7c6d5e4f3a2b1c0d9e";
    // A stderr line holding a key assignment, followed by a 9000-byte line, checks masking and the
    // length cap together.
    std::string stderr_text = secret_line + "\n" + std::string(9000, 'e') + "\n";
    h.deliver(h.listing(failed("exit_2", {}, stderr_text)));
    const app::App& app = *h.app;
    EXPECT_EQ(app.display.status, "The search could not finish. Try a narrower folder.");
    // The secret must be masked in both places it can surface: the displayed detail and the stderr
    // kept in the event.
    EXPECT_EQ(app.display.error_detail.find("sk-live"), std::string::npos) << app.display.error_detail;
    EXPECT_FALSE(app.display.error_detail.empty());
    std::string kept = h.last_event()["stderr"];
    EXPECT_EQ(kept.find("sk-live"), std::string::npos);
    // The kept stderr is at most shown_error_cap bytes plus the ellipsis that marks the cut.
    EXPECT_LE(kept.size(), app::shown_error_cap + std::string("…").size());
    EXPECT_TRUE(kept.ends_with("…"));
    EXPECT_NE(kept.find(std::string(100, 'e')), std::string::npos) << "lines without secrets stay";
}

TEST(SearchIntake, AnEmptyListingTurnsIntoADocumentSearchOnce) {
    IntakeHarness h("quarterly figures");
    app::App& app = *h.app;
    // Turning corrections off allows the empty-listing fallback, which the harness otherwise
    // blocks.
    app.runtime.corrections = false;
    std::vector<std::string> planned;
    // The document search service records each plan line it is handed and returns one file with a
    // preview.
    h.services.documents = [&](const search::DocumentCall& call) -> search::DocumentOutcome {
        planned.emplace_back(call.line);
        document::SearchResult found;
        found.paths = {"./reports/q3.md"};
        found.previews = {"Quarterly figures"};
        return found;
    };
    std::string command = "find . -iname '*quarterly*'";
    // An empty, clean listing is answered with an app-made document plan instead of ending the
    // request.
    h.deliver(h.listing(listed({}, command), command));
    ASSERT_TRUE(app.request.plan_used);
    // The listing's result event, then the app-made plan that replaces it.
    auto events = testing::events_of(h.support);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back()["event"], "app_plan");
    // The first rule recorded for the app-made plan is no_names_own_words.
    EXPECT_EQ(events.back()["rules"].front(), "no_names_own_words");
    Json result = events[events.size() - 2];
    EXPECT_EQ(result["event"], "result");
    // The result event names the plan tried next, linking the empty listing to the document search
    // that follows it.
    ASSERT_TRUE(result["tried_next"].is_string());
    std::string plan = result["tried_next"];
    EXPECT_TRUE(plan.find("docsearch ") != std::string::npos) << plan;
    EXPECT_EQ(result["n"], 0);
    EXPECT_TRUE(app.request.request_id) << "the request goes on";

    // The document search finishes on later frames, so frames are run until the request is done.
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }))
        << app.display.status;
    // The plan may be settled on its way; it is still one document search.
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_NE(planned[0].find("docsearch "), std::string::npos) << planned[0];
    EXPECT_EQ(app.display.status, "Found 1 matching documents.");
    EXPECT_EQ(app.display.result_previews, std::vector<std::string>{"Quarterly figures"});
    EXPECT_EQ(h.last_event()["event"], "document_result");

    // A second empty listing of the same request is worded at once.
    app.request.request_id = "1-100";
    app.display.phase = AppPhase::Searching;
    h.deliver(h.listing(listed({}, command), command));
    // Without a fallback, the empty result is worded for the locked folder straight away.
    EXPECT_EQ(app.display.status, "Nothing in the locked folder matched.");
    EXPECT_EQ(h.last_event()["tried_next"], nullptr);
    EXPECT_EQ(planned.size(), 1u);
}

TEST(SearchIntake, NoFallbackWhenDocumentSearchIsOffOrTheListingWasNotClean) {
    struct Case {
        std::string name;
        std::optional<std::string> document_search;
        CommandRun run;
    };
    // A truncated listing, or one with private lines dropped, is not a clean empty result, so
    // neither may start the fallback.
    CommandRun cut = listed({});
    cut.truncated = true;
    CommandRun hidden = listed({});
    hidden.private_dropped = 4;
    // Only the first case changes the document search setting; the other two keep the default that
    // allowed the fallback above, so only the listing's state blocks it.
    std::vector<Case> cases = {
        {"document search off", "0", listed({})},
        {"cut off", std::nullopt, cut},
        {"private lines dropped", std::nullopt, hidden},
    };
    for (Case& c : cases) {
        IntakeHarness h("quarterly figures");
        h.app->settings.environment.model.document_search = c.document_search;
        h.app->runtime.corrections = false;
        std::string command = "find . -iname '*quarterly*'";
        h.deliver(h.listing(c.run, command));
        EXPECT_FALSE(h.app->request.plan_used) << c.name;
        EXPECT_EQ(h.last_event()["tried_next"], nullptr) << c.name;
        EXPECT_EQ(h.app->display.phase, AppPhase::Done) << c.name;
        // Without a fallback the request ends: phase Done and no request id.
        EXPECT_FALSE(h.app->request.request_id) << c.name;
    }
}

TEST(SearchIntake, RequestConstraintsFilterCapAndOrderTheListing) {
    IntakeHarness h;
    app::App& app = *h.app;
    app.request.constraints = rewrite::RequestConstraints{};
    app.request.constraints->extension = "md";
    std::vector<std::string> paths;
    // With 600 markdown paths and one photo, the extension filter keeps 600 of 601, then the
    // result limit keeps 500 of 600. The extra note records both steps in that order.
    for (int i = 0; i < 600; ++i) paths.push_back("./n" + std::to_string(i) + ".md");
    paths.push_back("./photo.jpg");
    h.deliver(h.listing(listed(paths)));
    EXPECT_EQ(app.display.status, "Found 500!");
    EXPECT_EQ(app.display.result_paths.size(), 500u);
    Json event = h.last_event();
    EXPECT_EQ(event["n"], 500);
    EXPECT_EQ(event["extra"], "extension=.md kept 600 of 601; result limit kept 500 of 600");
    // The capped count is also what the query log records.
    EXPECT_EQ(Json::parse(lines_of(h.support / "queries.jsonl").back())["n"], 500);

    // A cut-off listing cannot be put newest first.
    IntakeHarness ordered;
    ordered.app->request.constraints = rewrite::RequestConstraints{};
    ordered.app->request.constraints->newest_first = true;
    CommandRun cut = listed({"./a.md", "./b.md"});
    cut.truncated = true;
    // Newest first needs the whole listing, so a truncated one ends in Error with reason
    // modified_order_input_truncated rather than a partial order.
    ordered.deliver(ordered.listing(cut));
    EXPECT_EQ(ordered.app->display.phase, AppPhase::Error);
    EXPECT_EQ(ordered.app->display.status, "I could not rank these files by modification time.");
    EXPECT_EQ(ordered.app->display.error_detail, "The safe metadata pass could not inspect the complete result set.");
    EXPECT_EQ(ordered.last_event()["reason"], "modified_order_input_truncated");

    // Newest first over files that are there.
    IntakeHarness newest;
    newest.files.write("old.md", "o");
    newest.files.write("new.md", "n");
    // old.md is dated an hour back, so the metadata pass puts new.md first even though the listing
    // gave old.md first.
    fs::last_write_time(newest.root / "old.md", fs::file_time_type::clock::now() - 1h);
    newest.app->request.constraints = rewrite::RequestConstraints{};
    newest.app->request.constraints->newest_first = true;
    newest.deliver(newest.listing(listed({"./old.md", "./new.md"})));
    EXPECT_EQ(newest.app->display.status, "Showing newest 2.");
    EXPECT_EQ(newest.app->display.result_paths, (std::vector<std::string>{"./new.md", "./old.md"}));
}

TEST(SearchIntake, ContentWordFiltersRunInTheSearchJobAndStopWithIt) {
    // The content filters run inside the sandboxed search job, so the test needs the sandbox and
    // the tools folder.
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
    paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
    // The same setup runs twice: once to completion, and once stopped while the filters are held
    // on a pipe.
    for (bool stop : {false, true}) {
        IntakeHarness h;
        app::App& app = *h.app;
        h.files.write("budget-2024.md", "numbers");
        h.files.write("other.md", "nothing");
        // A named pipe holds the content search once it opens it, until the search is stopped.
        const fs::path held = h.root / "held.md";
        if (stop) {
            // The pipe is named held.md, so the command's *.md pattern lists it and the filters
            // try to read it.
            ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
        }
        app.request.constraints = rewrite::RequestConstraints{};
        // A metadata term makes the job filter the listing after the command runs; of the two
        // written files, only budget-2024.md is kept.
        app.request.constraints->metadata_terms = {"budget"};
        app.request.pending_command = "find . -name '*.md'";
        // start_search launches the job from pending_command, and the App stays in Searching until
        // a frame takes in the job's message.
        app::start_search(app);
        ASSERT_TRUE(app.runtime.running_search) << app.display.status;
        EXPECT_EQ(app.display.phase, AppPhase::Searching);
        if (stop) {
            // Opening the pipe's far end succeeds only while the filters read it.
            UniqueFd writer;
            // A nonblocking open for writing fails until some reader has the pipe open, so
            // retrying waits, for at most 60 s, until the filters reach held.md.
            auto until = std::chrono::steady_clock::now() + 60s;
            while (!writer && std::chrono::steady_clock::now() < until) {
                writer = UniqueFd(::open(held.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                if (!writer) std::this_thread::sleep_for(10ms);
            }
            ASSERT_TRUE(writer) << "the filters never read the listing";
            // Stopping while the filters are blocked must still end the job; the frames below then
            // take in its cancelled message.
            app::stop_running_search(app);
        }
        ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase != AppPhase::Searching; }));
        if (stop) {
            // A stopped search is reported as cancellation, in the Error phase and with no paths.
            EXPECT_EQ(app.display.status, "Search cancelled.");
            EXPECT_EQ(app.display.phase, AppPhase::Error);
            EXPECT_TRUE(app.display.result_paths.empty());
            EXPECT_EQ(h.last_event()["reason"], "cancelled");
        } else {
            EXPECT_EQ(app.display.status, "Found 1!");
            EXPECT_EQ(app.display.result_paths, std::vector<std::string>{"./budget-2024.md"});
            // After the runner's own note on the folders it did not walk.
            EXPECT_TRUE(h.last_event()["extra"].get<std::string>().ends_with("; metadata~budget kept 1 of 2"))
                << h.last_event()["extra"];
        }
    }
}

}  // namespace
}  // namespace kavri
