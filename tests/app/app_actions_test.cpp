// Applications on the App's side: the answer to a request that names one,
// submission's use of the index, the live suggestions, and the open action
// with stand-in desktop tools on PATH (a failed start keeps the answer and
// says so in the notice).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "app/app_actions.hpp"
#include "app/panel_actions.hpp"
#include "app_harness.hpp"
#include "apps/index_threads.hpp"
#include "support/app_fixtures.hpp"
#include "support/app_records.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using app::AppPhase;
using testing::events_of;
using namespace std::chrono_literals;

using testing::application;
using testing::pane;

// An index that answers what the test sets and counts what it is asked.
class FakeIndex : public apps::AppIndex {
public:
    // Records each request and returns the preset matches, so tests can check both what the App
    // asked and what it did with the answer.
    apps::AppMatches search_apps(const std::string& request) override {
        searched.push_back(request);
        return matches;
    }
    std::vector<apps::AppRecord> suggest_apps(const std::string& text) override {
        suggested_for.push_back(text);
        return suggestions;
    }
    // Reports a change only once: the flag is read and reset in one step, so later calls say
    // nothing changed until a test sets it again.
    bool index_changed() override { return std::exchange(changed, false); }
    std::optional<apps::IconImage> icon(const fs::path&) override { return std::nullopt; }

    apps::AppMatches matches;
    std::vector<apps::AppRecord> suggestions;
    bool changed = false;
    std::vector<std::string> searched;
    std::vector<std::string> suggested_for;
};

// Every event recorded under `support` whose "event" field equals `name`, in the order events_of
// returns them.
std::vector<Json> events_named(const fs::path& support, std::string_view name) {
    std::vector<Json> found;
    for (const Json& e : events_of(support)) {
        if (e["event"] == name) found.push_back(e);
    }
    return found;
}

struct AppsHarness : testing::ClockHarness {
    // The index is placed in the services before start(), so the App is built with it. The phase
    // is then forced to Idle, so each test begins from an idle App.
    AppsHarness() {
        services.app_index = index;
        start();
        app->display.phase = AppPhase::Idle;
    }
    std::shared_ptr<FakeIndex> index = std::make_shared<FakeIndex>();
};

TEST(AppResults, ShowingThemReplacesTheAnswerAndRecordsAnEventOfItsOwn) {
    struct Case {
        std::size_t count;
        std::string status;
    };
    // One record and three records check the singular and plural count wording.
    for (const Case& c : {Case{1, "1 app"}, Case{3, "3 apps"}}) {
        AppsHarness h;
        app::App& app = *h.app;
        app.display.phase = AppPhase::Error;
        app.request.request_id = "tracked-1";
        app.display.result_paths = {"/files/a.txt"};
        app.display.result_labels = {"a"};
        app.display.mail_outcome = mail_client::Found{};
        app.request.mail_search_line = "from:orla";
        app.display.hint = "old hint";
        app.display.error_detail = "old detail";
        app.request.last_asked = "before";
        // Saved so the test can check that showing results moves the preview generation forward.
        const std::uint64_t generation = app.runtime.preview.generation;
        apps::AppMatches matches{.records = {}, .confident = true};
        for (std::size_t i = 0; i < c.count; ++i) {
            matches.records.push_back(application("App" + std::to_string(i), "/Applications/A" + std::to_string(i)));
        }
        app::show_app_results(app, "open app", matches);

        EXPECT_EQ(app.display.status, c.status);
        EXPECT_EQ(app.display.phase, AppPhase::Done);
        EXPECT_EQ(app.display.app_results, matches.records);
        EXPECT_EQ(app.display.app_results_for, "open app");
        EXPECT_TRUE(app.dialogs.focus_request);
        EXPECT_GT(app.runtime.preview.generation, generation);
        EXPECT_TRUE(app.display.result_paths.empty());
        EXPECT_TRUE(app.display.result_labels.empty());
        EXPECT_FALSE(app.display.mail_outcome);
        EXPECT_EQ(app.request.mail_search_line, "");
        EXPECT_EQ(app.display.hint, "");
        EXPECT_EQ(app.display.error_detail, "");
        EXPECT_FALSE(app.request.last_asked);
        EXPECT_EQ(app.request.request_id, "tracked-1") << "the tracked request is not touched";

        auto events = events_named(h.support, "app_search");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["text"], "open app");
        EXPECT_EQ(events[0]["apps"], c.count);
        EXPECT_TRUE(events[0]["ts"].is_string());
        // The app search gets an id of its own, in digits-dash-digits form, distinct from the
        // tracked request's id.
        const std::string id = events[0]["id"];
        EXPECT_NE(id, "tracked-1");
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]+-[0-9]+"))) << id;
    }
}

TEST(AppResults, ClearResultsTakesTheTilesAway) {
    AppsHarness h;
    app::App& app = *h.app;
    app::show_app_results(app, "open calculator", {{application("Calculator", "/Applications/Calculator.app")}, true});
    // Clearing the answer also returns the phase to Idle.
    app::clear_answer(app);
    EXPECT_TRUE(app.display.app_results.empty());
    EXPECT_EQ(app.display.app_results_for, "");
    EXPECT_EQ(app.display.phase, AppPhase::Idle);
}

TEST(AppResults, SubmissionAsksTheIndexFirst) {
    const apps::AppRecord calc = application("Calculator", "/Applications/Calculator.app");
    const apps::AppRecord chess = application("Chess", "/Applications/Chess.app");
    struct Case {
        std::string name;
        apps::AppMatches matches;
        AppPhase phase_before;
        AppPhase phase_after;
        std::string status;
        std::vector<apps::AppRecord> shown;
        std::string hint;
    };
    // The second case starts Done with looser matches: the tiles are shown and the hint points to
    // the folder picker. In the third, no match leaves that pointer as the status and records no
    // app_search event. In the last a search is under way, so a confident match changes neither
    // phase, status nor tiles, though the index is still asked.
    const Case cases[] = {
        {"a confident match answers at once", {{calc}, true}, AppPhase::Idle, AppPhase::Done, "1 app", {calc}, ""},
        {"looser matches without a folder are shown with a pointer to the folder",
         {{calc, chess}, false}, AppPhase::Done, AppPhase::Done, "2 apps", {calc, chess},
         "Choose a folder below to search files."},
        {"nothing found and no folder", {{}, false}, AppPhase::Idle, AppPhase::Done,
         "Choose a folder below to search files.", {}, ""},
        {"a confident match while a search runs is ignored", {{calc}, true}, AppPhase::Searching,
         AppPhase::Searching, "busy", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppsHarness h;
        h.index->matches = c.matches;
        h.app->display.phase = c.phase_before;
        h.app->display.status = "busy";
        h.app->window.request_started = h.app->now();
        h.type_and_submit("open calculator");
        EXPECT_EQ(h.index->searched, std::vector<std::string>{"open calculator"});
        EXPECT_EQ(h.app->display.phase, c.phase_after);
        EXPECT_EQ(h.app->display.status, c.status);
        EXPECT_EQ(h.app->display.app_results, c.shown);
        EXPECT_EQ(h.app->display.hint, c.hint);
        // In every case the model is never asked: no user_query event is recorded.
        EXPECT_TRUE(events_named(h.support, "user_query").empty()) << "nothing went to the model";
        EXPECT_EQ(events_named(h.support, "app_search").size(), c.shown.empty() ? 0u : 1u);
    }
}

TEST(AppResults, AFileSearchStartsWithTheLooserMatchesShown) {
    testing::StandInHarness h;
    auto index = std::make_shared<FakeIndex>();
    const apps::AppRecord notes = application("Notes", "/Applications/Notes.app");
    // Not confident, so the request still goes to the model (one user_query event), and the looser
    // matches are shown while it is asked.
    index->matches = {{notes}, false};
    h.services.app_index = index;
    h.start_ready();
    h.type_and_submit("show my notes");
    EXPECT_EQ(h.app->display.phase, AppPhase::Asking);
    EXPECT_EQ(h.app->display.app_results, std::vector<apps::AppRecord>{notes});
    EXPECT_EQ(h.app->display.app_results_for, "show my notes");
    EXPECT_EQ(events_named(h.support, "user_query").size(), 1u);
}

TEST(AppSuggestions, RecomputedOnlyWhenTheTextOrTheIndexChanges) {
    AppsHarness h;
    h.index->suggestions = {application("Calculator", "/Applications/Calculator.app")};
    // Each call types `text` and runs one frame with it as the request field.
    auto typed = [&](std::string text) {
        app::UiActions ui;
        ui.request_text = std::move(text);
        h.frame({}, ui);
    };
    h.frame();  // nothing typed yet: nothing to suggest for
    typed("ca");
    h.frame();
    h.frame();
    typed("ca");  // the same text again
    h.index->changed = true;
    h.frame();
    typed("cal");
    h.app->display.phase = AppPhase::Searching;  // it runs whatever the phase
    h.app->window.request_started = h.app->now();
    typed("calc");
    // Trace: the empty first frame and the two plain frames after "ca" ask nothing, and typing
    // "ca" again asks nothing either. The index change flagged before the next frame asks again
    // with "ca". "cal" and "calc" each ask once, the last even while Searching.
    EXPECT_EQ(h.index->suggested_for, (std::vector<std::string>{"ca", "ca", "cal", "calc"}));
    EXPECT_EQ(h.app->display.app_suggestions, h.index->suggestions);
    EXPECT_EQ(h.app->display.app_suggestions_for, "calc");
}

// Stand-in desktop tools that write their arguments to a file.
class Tools {
public:
    Tools() { fs::create_directories(tmp_ / "bin"); }
    void add(const std::string& name) {
        const fs::path script = tmp_.write("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                              (tmp_ / name).string() + ".args\"\n");
        ::chmod(script.c_str(), 0755);
    }
    open_reveal::Launch launch() const {
        return {.env = std::vector<std::string>{"PATH=" + (tmp_ / "bin").string()}};
    }
    std::string args_of(const std::string& name) const {
        const fs::path file = tmp_ / (name + ".args");
        // Polls up to 100 times at 50 ms, about five seconds, for the tool to run. It then waits
        // once more so that a file just created has been written. A tool that never ran reads as
        // "(not run)".
        for (int i = 0; i < 100 && !fs::exists(file); ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(50ms);
        return fs::exists(file) ? testing::read_file(file) : std::string("(not run)");
    }
    const testing::TempDir& dir() const { return tmp_; }

private:
    testing::TempDir tmp_;
};

TEST(OpenAction, PanesGoByTheirAddressApplicationsByTheirPath) {
    Tools tools;
    tools.add("gio");
    tools.add("xdg-open");
    AppsHarness h;
    app::App& app = *h.app;

    // A settings pane is opened by its address through xdg-open, and only the Full Disk Access
    // pane also raises the access introduction.
    const apps::AppRecord full_disk = pane("Full Disk Access", apps::full_disk_access_pane_id);
    app::open_app(app, full_disk, tools.launch());
    EXPECT_EQ(tools.args_of("xdg-open"), *full_disk.open_target + "\n");
    EXPECT_TRUE(app.dialogs.show_access_intro) << "the Full Disk Access pane also brings Kavri's own explanation";
    EXPECT_EQ(app.display.notice, "");

    app.dialogs.show_access_intro = false;
    // A desktop entry file is opened as "gio launch <path>".
    const fs::path entry = tools.dir().write("apps/calc.desktop", "[Desktop Entry]\n");
    app::open_app(app, application("Calculator", entry), tools.launch());
    EXPECT_EQ(tools.args_of("gio"), "launch\n" + entry.string() + "\n");
    EXPECT_FALSE(app.dialogs.show_access_intro) << "only that one pane brings the explanation";
    EXPECT_EQ(app.display.notice, "");
}

TEST(OpenAction, AFailedStartKeepsTheResultsAndSetsTheNotice) {
    // No tool is added, so every start fails.
    Tools no_tools;
    AppsHarness h;
    app::App& app = *h.app;
    const apps::AppRecord calc = application("Calculator", "/Applications/Calculator.app");
    app::show_app_results(app, "calculator", {{calc}, true});
    const std::string status = app.display.status;
    app::open_app(app, calc, no_tools.launch());
    EXPECT_EQ(app.display.notice, "Could not open Calculator.");
    EXPECT_EQ(app.display.app_results, std::vector<apps::AppRecord>{calc});
    EXPECT_EQ(app.display.status, status);
    EXPECT_EQ(app.display.phase, AppPhase::Done);

    app.display.notice.clear();
    app::open_app(app, pane("Privacy", "com.apple.preference.security"), no_tools.launch());
    EXPECT_EQ(app.display.notice, "Could not open Privacy.");
}


apps::ScanOptions options_under(const fs::path& root) {
    apps::ScanOptions options;
    options.system_root = root;
    return options;
}

// The live index over fixture folders, once its first scan has finished.
std::shared_ptr<apps::LiveIndex> scanned_index(const apps::ScanOptions& options) {
    std::shared_ptr<apps::LiveIndex> index = apps::start_app_workers(options);
    // Waits up to 6000 polls of 10 ms, about a minute, for the first scan to report a change; the
    // index is returned even if no change came.
    for (int i = 0; i < 6000 && !index->index_changed(); ++i) std::this_thread::sleep_for(10ms);
    return index;
}

TEST(AppSearchFlow, TheCalculatorIsAnsweredAndOpenedWithoutTheModel) {
    testing::TempDir root;
    testing::make_fixture_root(root.path());
    Tools tools;
    tools.add("xdg-open");
    testing::ClockHarness h;
    h.services.app_index = scanned_index(options_under(root.path()));
    h.start();
    h.app->display.phase = AppPhase::Idle;
    h.type_and_submit("Open the Calculator app");
    ASSERT_EQ(h.app->display.app_results.size(), 1u);
    const apps::AppRecord calc = h.app->display.app_results[0];
    EXPECT_EQ(calc.name, "Calculator");
    EXPECT_EQ(h.app->display.status, "1 app");
    EXPECT_EQ(h.app->display.phase, AppPhase::Done);
    EXPECT_TRUE(events_named(h.support, "user_query").empty()) << "nothing went to the model";
    ASSERT_EQ(events_named(h.support, "app_search").size(), 1u);
    app::open_app(*h.app, calc, tools.launch());
    // The bundle path inside the fixture root goes to xdg-open as a single argument.
    EXPECT_EQ(tools.args_of("xdg-open"), (root / "Applications/Calculator.app").string() + "\n");
    EXPECT_EQ(h.app->display.notice, "");
}

TEST(AppSearchFlow, DesktopEntriesAndPanelsOpenThroughGioLaunch) {
    testing::TempDir share;
    const fs::path folder = share / "applications";
    testing::write_bytes(folder / "org.example.Calculator.desktop",
                         "[Desktop Entry]\nType=Application\nName=Calculator\nIcon=calc\nExec=/bin/false\n");
    testing::write_bytes(folder / "org.example.TextEditor.desktop",
                         "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=/bin/false\n");
    // A hidden settings panel entry still becomes an answer, under the name "Bluetooth Settings".
    testing::write_bytes(folder / "example-bluetooth-panel.desktop",
                         "[Desktop Entry]\nType=Application\nName=Bluetooth\nNoDisplay=true\n"
                         "X-GNOME-Settings-Panel=bluetooth\nExec=/bin/false\n");
    Tools tools;
    tools.add("gio");
    apps::ScanOptions options = options_under(share / "empty-root");
    options.desktop_folders = {folder};
    struct Case {
        const char* request;
        const char* name;
        fs::path entry;
    };
    const Case cases[] = {
        {"open the calculator", "Calculator", folder / "org.example.Calculator.desktop"},
        {"open text editor", "Text Editor", folder / "org.example.TextEditor.desktop"},
        {"open bluetooth settings", "Bluetooth Settings", folder / "example-bluetooth-panel.desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        testing::ClockHarness h;
        h.services.app_index = scanned_index(options);
        h.start();
        h.app->display.phase = AppPhase::Idle;
        h.type_and_submit(c.request);
        ASSERT_EQ(h.app->display.app_results.size(), 1u);
        EXPECT_EQ(h.app->display.app_results[0].name, c.name);
        EXPECT_TRUE(events_named(h.support, "user_query").empty());
        // Removed so that the wait in args_of sees this case's launch rather than the previous
        // one.
        fs::remove(tools.dir() / "gio.args");
        app::open_app(*h.app, h.app->display.app_results[0], tools.launch());
        EXPECT_EQ(tools.args_of("gio"), "launch\n" + c.entry.string() + "\n");
    }
}

TEST(AppSearchFlow, ANearSpellingOfTheTopicFindsAnApplication) {
    testing::TempDir root;
    testing::make_fixture_root(root.path());
    testing::StandInHarness h;
    h.services.app_index = scanned_index(options_under(root.path()));
    h.files.write("notes/slak.md", "slak notes\n");
    // Two scripted answers: a plan for the file search, and a meanings reply that pairs "slak"
    // with "slack".
    h.script(R"({"answers": [
      {"q": "find slak", "text": "best-fit docsearch {\"concepts\":[[\"slak\"]],\"types\":[\"md\"]}"},
      {"q": "find slak", "meanings": true, "events": [
        {"event": {"ev": "gen_start"}},
        {"event": {"ev": "gen_done", "text": "[[\"slak\", \"slack\"]]", "ms": 3}, "with_digests": true}]}
    ]})");
    h.start_ready();
    app::App& app = *h.app;
    app.runtime.corrections = false;
    h.type_and_submit("find slak");
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }))
        << app.display.status;
    ASSERT_EQ(app.display.app_results.size(), 1u);
    EXPECT_EQ(app.display.app_results[0].name, "Slack");
    const std::vector<Json> responses = events_named(h.support, "meanings_response");
    ASSERT_EQ(responses.size(), 1u);
    // The second spelling in the meanings reply is the one recorded as naming the application.
    EXPECT_EQ(responses[0]["app_by_meaning"], "slack");
    EXPECT_EQ(responses[0]["text"], "[[\"slak\", \"slack\"]]");
}
}  // namespace
}  // namespace kavri
