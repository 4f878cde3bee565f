// The request road as a table of scripted requests through the headless App
// and the real stand-in model: each one leaves the history files behind, and
// those (with timestamps, request ids and timings masked) must match the
// recorded ones under tests/fixtures/app_history/ byte for byte. The App's
// inside may be reshaped freely; what it writes down may not change.
//
// KAVRI_RECORD_HISTORY=1 writes the recorded files instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_harness.hpp"
#include "mail/mail_discovery.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::AppPhase;
using OrderedJson = nlohmann::ordered_json;

// Recorded files live in the source tree, found through the build-time KAVRI_SOURCE_DIR path.
const fs::path kGolden = fs::path(KAVRI_SOURCE_DIR) / "tests/fixtures/app_history";

// The real clock with a hand that can move it forward, so a time-out can be
// reached without waiting for it.
class MovableClock final : public Clock {
public:
    // Wall time is real now plus the shared offset. monotonic adds the same offset, so one advance
    // moves both clocks together.
    std::chrono::system_clock::time_point wall() const override {
        return std::chrono::system_clock::now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(offset_.load()));
    }
    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(offset_.load()));
    }
    // offset_ is an atomic count of nanoseconds, so advancing and reading need no lock.
    void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }

private:
    std::atomic<std::int64_t> offset_{0};
};

// Listed as the first base of ScriptRun, so the clock is constructed before Harness, which
// receives a reference to it.
struct ClockOwner {
    MovableClock clock;
};

// The stand-in model behind the App, as StandInHarness sets it up, on a clock
// the script can move.
struct ScriptRun : ClockOwner, testing::Harness {
    ScriptRun() : testing::Harness(clock) {
        // The model tree comes from make_developer_tree, and tools come from the build's tools
        // folder.
        services.info = testing::make_developer_tree(tree, true);
        services.info.tools_dir = fs::path(KAVRI_TOOLS_DIR);
        // Document searches run the real worker, the built kavri binary, with the call's session,
        // root, line, visibility and cancel flag.
        services.documents = [](const search::DocumentCall& call) {
            document_client::ClientOptions options;
            options.worker_program = fs::path(KAVRI_BINARY_DIR) / "kavri";
            return document_client::search_documents(call.session, call.root, call.line, call.visibility, call.cancel,
                                                     options);
        };
        // The search folder gets three .md notes, a .txt in Projects and one .jpg, which the
        // scripted listings below match against.
        files.write("notes/plan.md", "plan for the launch\n");
        files.write("notes/budget.md", "budget for march\n");
        files.write("notes/bill.md", "the bill for march\n");
        files.write("Projects/notes.txt", "x");
        files.write("photo.jpg", "x");
    }

    testing::TempDir tree;
    testing::TempDir files;
};

using Step = std::function<void(ScriptRun&)>;

Step submit(std::string text) {
    // Each step helper returns a closure over its arguments, so the script table can be built
    // before any run exists.
    return [text](ScriptRun& r) { r.type_and_submit(text); };
}
Step until(AppPhase phase) {
    return [phase](ScriptRun& r) {
        // Fails with the phase and status reached when frames_until gives up, so a stalled script
        // shows where it stopped.
        ASSERT_TRUE(r.frames_until([&](const app::App& a) { return a.display.phase == phase; }))
            << "waiting for " << app::phase_name(phase) << ", at " << app::phase_name(r.app->display.phase) << ": "
            << r.app->display.status << " " << r.app->display.error_detail;
    };
}
Step until_status(std::string status) {
    return [status](ScriptRun& r) {
        ASSERT_TRUE(r.frames_until([&](const app::App& a) { return a.display.status == status; }))
            << r.app->display.status;
    };
}
// A few frames with time to spare, for steps whose end shows no phase change.
Step settle() {
    // Twenty frames about 10 ms apart, roughly 200 ms, for steps whose effect shows no phase
    // change.
    return [](ScriptRun& r) {
        for (int i = 0; i < 20; ++i) {
            r.frame();
            std::this_thread::sleep_for(10ms);
        }
    };
}
Step ui(std::function<void(app::UiActions&)> set) {
    return [set](ScriptRun& r) {
        // One frame carrying the set actions and default input.
        app::UiActions actions;
        set(actions);
        r.frame({}, actions);
    };
}
Step input(std::function<void(app::FrameInput&)> set) {
    return [set](ScriptRun& r) {
        // One frame carrying the set input and no actions.
        app::FrameInput in;
        set(in);
        r.frame(in, {});
    };
}
Step advance(std::chrono::milliseconds by) {
    // Moves the clock without running a frame; the next step's frames see the new time.
    return [by](ScriptRun& r) { r.clock.advance(by); };
}
Step allow() {
    return [](ScriptRun& r) {
        // The clock is moved by app::allow_delay first, so the allow press lands after that delay
        // has passed.
        r.clock.advance(app::allow_delay);
        app::UiActions actions;
        actions.allow = true;
        r.frame({}, actions);
    };
}
// Planner corrections on: the model's answers stand as given; off: the word
// rules settle them.
Step corrections(bool on) {
    // Sets the corrections flag the planner reads; most scripts turn it off so the word rules
    // settle the answer.
    return [on](ScriptRun& r) { r.app->runtime.corrections = on; };
}
Step outlook() {
    // Marks the mail program as installed, so mail plans and refusals take their installed path.
    return [](ScriptRun& r) { r.app->runtime.outlook_installed = true; };
}
// Document searches that run until they are cancelled.
Step slow_documents() {
    return [](ScriptRun& r) {
        // Polls the cancel flag every millisecond and only then returns "cancelled", so only a
        // cancel or a shutdown ends the search.
        r.services.documents = [](const search::DocumentCall& call) -> search::DocumentOutcome {
            while (!call.cancel.cancelled.load()) std::this_thread::sleep_for(1ms);
            return std::unexpected(std::string("cancelled"));
        };
    };
}
// A mail store is found, but the program that reads it is not there.
Step mail_store_without_reader() {
    // The store file is written and found, but the worker program path points at nothing, so
    // opening the reader must fail.
    return [](ScriptRun& r) {
        r.files.write("store/Outlook.sqlite", "not a real store");
        r.app->runtime.locate_store_task = [path = r.files.path() / "store/Outlook.sqlite"] {
            return mail_client::open_store_file(path);
        };
        r.app->runtime.mail_worker.worker_program = r.files.path() / "no-such-reader";
    };
}
Step escape() {
    return input([](app::FrameInput& i) { i.escape = true; });
}
Step shut_down() {
    return [](ScriptRun& r) { r.app->shut_down(); };
}

// One row of the golden table: the recorded file's name, the scripted answers, and the steps to
// play.
struct Script {
    std::string name;     // the recorded file's stem
    std::string answers;  // the "answers" list of scripted-answers.json
    std::vector<Step> steps;
};

std::string answer(std::string_view q, std::string_view text) {
    // ordered_json keeps "q" before "text", so the written answers keep a stable order.
    return OrderedJson{{"q", q}, {"text", text}}.dump();
}
std::string answers(std::initializer_list<std::string> list) {
    // A comma goes before each item but the first, since out holds only "[" until then. Two items
    // give "[a,b]"; none gives "[]".
    std::string out = "[";
    for (const std::string& a : list) out += (out.size() > 1 ? "," : "") + a;
    return out + "]";
}

// Timestamps, the salted host name and timings differ from run to run, and
// a listing's order is the file system's; request ids become their order of
// appearance, so which events share a request still shows.
void mask(OrderedJson& value, std::vector<std::string>& ids, std::string_view key = {}) {
    // Objects pass each member's key down to the recursion. Array elements get no key, so only
    // objects inside arrays are masked further.
    if (value.is_object()) {
        for (auto& [k, v] : value.items()) mask(v, ids, k);
        return;
    }
    if (value.is_array()) {
        // Listing order is the file system's, so "paths" arrays are sorted before anything is
        // compared.
        if (key == "paths") std::sort(value.begin(), value.end());
        for (OrderedJson& v : value) mask(v, ids);
        return;
    }
    if ((key == "id" || key == "request_id") && value.is_string()) {
        // Ids are numbered by first appearance. The first new id becomes "<request 1>", the next
        // distinct one "<request 2>", and a repeat keeps its number.
        auto at = std::find(ids.begin(), ids.end(), value.get<std::string>());
        if (at == ids.end()) at = ids.insert(ids.end(), value.get<std::string>());
        value = fmt::format("<request {}>", at - ids.begin() + 1);
        return;
    }
    // Any key ending in "ms" with a numeric value counts as a timing: "ms" itself or "load_ms": 12
    // both become "<masked>".
    bool timing = key.size() >= 2 && key.substr(key.size() - 2) == "ms";
    if (key == "ts" || key == "host" || key == "request_id" || key == "load_s" || (timing && value.is_number())) {
        value = "<masked>";
    }
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // An empty search string would never advance, so it returns the text unchanged.
    if (from.empty()) return text;
    // Resuming after the inserted text keeps a replacement that contains the search string from
    // being matched again.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The history files a run left, masked, in one text.
std::string history_of(ScriptRun& r) {
    // Phase, status, hint and the sorted rows come first, then the three history files, one masked
    // record per line.
    std::ostringstream out;
    const app::App& a = *r.app;
    out << "phase: " << app::phase_name(a.display.phase) << "\nstatus: " << a.display.status
        << "\nhint: " << a.display.hint << "\n";
    std::vector<std::string> rows = a.display.result_paths;
    std::sort(rows.begin(), rows.end());
    for (const std::string& row : rows) out << "row: " << row << "\n";
    // One id list is shared by all three files, so the same request gets the same number in each.
    std::vector<std::string> ids;
    for (const char* name : {"chat_history.jsonl", "shadow.jsonl", "queries.jsonl"}) {
        out << "== " << name << "\n";
        for (const std::string& line : testing::lines_of(r.support / name)) {
            OrderedJson record = OrderedJson::parse(line, nullptr, false);
            // A line that is not JSON is kept verbatim, marked "unparsed", so it still shows in
            // the comparison.
            if (record.is_discarded()) {
                out << "unparsed: " << line << "\n";
                continue;
            }
            mask(record, ids);
            out << record.dump() << "\n";
        }
    }
    std::string text = out.str();
    // Per-run temp folders are replaced by fixed markers, in order: the search folder, the model
    // tree, then home.
    text = replace_all(text, r.files.path().string(), "<FOLDER>");
    text = replace_all(text, r.tree.path().string(), "<MODEL>");
    return replace_all(text, r.home.path().string(), "<HOME>");
}

// Reports the first line that differs, rather than two whole files.
void expect_same_lines(const std::string& got, const std::string& recorded) {
    std::istringstream a(got), b(recorded);
    std::string line_a, line_b;
    // Lines are numbered from 1. When one text ends first, "<end>" marks it, and only the first
    // difference is reported.
    for (int n = 1;; ++n) {
        bool more_a = static_cast<bool>(std::getline(a, line_a));
        bool more_b = static_cast<bool>(std::getline(b, line_b));
        if (!more_a && !more_b) return;
        if (!more_a || !more_b || line_a != line_b) {
            ADD_FAILURE() << "line " << n << " differs\n got:      " << (more_a ? line_a : "<end>")
                          << "\n recorded: " << (more_b ? line_b : "<end>");
            return;
        }
    }
}

std::vector<Script> scripts() {
    // A listing answer shared by several scripts.
    const std::string notes = "find . -name '*.md'";
    // Each entry names its recorded file, gives the scripted answers and lists steps. Answers come
    // from answer() or as raw JSON whose entries carry events such as sleep_ms, exit or a bare
    // line. Time-out scripts push the movable clock 181 s ahead instead of waiting.
    return {
        // ---- listings ----
        {"listing_runs_at_once", answers({answer("show my notes", notes)}),
         {submit("show my notes"), until(AppPhase::Done)}},
        {"listing_one_image", answers({answer("my photos", "find . -name '*.jpg'")}),
         {submit("my photos"), until(AppPhase::Done)}},
        {"listing_empty", answers({answer("spreadsheets", "find . -name '*.xlsx'")}),
         {submit("spreadsheets"), until(AppPhase::Done)}},
        {"listing_literal_file_name", answers({answer("find notes.txt in Projects", notes)}),
         {corrections(false), submit("find notes.txt in Projects"), until(AppPhase::Done)}},
        {"listing_two_in_a_row",
         answers({answer("show my notes", notes), answer("my photos", "find . -name '*.jpg'")}),
         {submit("show my notes"), until(AppPhase::Done), submit("my photos"), until(AppPhase::Done)}},
        {"listing_text_files", answers({answer("text files", "find . -name '*.txt'")}),
         {submit("text files"), until(AppPhase::Done)}},
        // ---- approval ----
        {"approval_waits", answers({answer("first notes", "find . -name '*.md' | xargs grep -l plan")}),
         {submit("first notes"), until(AppPhase::AwaitingApproval)}},
        {"approval_allowed", answers({answer("first notes", "find . -name '*.md' | xargs grep -l plan")}),
         {submit("first notes"), until(AppPhase::AwaitingApproval), allow(), until(AppPhase::Done)}},
        {"approval_refused", answers({answer("first notes", "find . -name '*.md' | xargs grep -l plan")}),
         {submit("first notes"), until(AppPhase::AwaitingApproval), advance(app::allow_delay),
          ui([](app::UiActions& a) { a.dont = true; }), settle()}},
        {"approval_withdrawn_by_escape",
         answers({answer("first notes", "find . -name '*.md' | xargs grep -l plan")}),
         {submit("first notes"), until(AppPhase::AwaitingApproval), escape(), settle()}},
        {"approval_by_shortcut", answers({answer("first notes", "find . -name '*.md' | xargs grep -l plan")}),
         {submit("first notes"), until(AppPhase::AwaitingApproval), advance(app::allow_delay),
          input([](app::FrameInput& i) { i.cmd_enter = true; }), until(AppPhase::Done)}},
        {"blocked_command", answers({answer("wipe notes", "rm -rf .")}),
         {submit("wipe notes"), until(AppPhase::Blocked)}},
        // ---- document plans and readings ----
        {"document_plan", answers({answer("budget notes", R"(docsearch {"any":["budget"],"types":["md"]})")}),
         {corrections(false), submit("budget notes"), until(AppPhase::Done)}},
        {"readings_widen_a_best_fit_plan",
         R"([{"q": "find invoices", "text": "best-fit docsearch {\"concepts\":[[\"invoice\"]],\"types\":[\"md\"]}"},
             {"q": "find invoices", "meanings": true, "events": [
               {"event": {"ev": "gen_start"}},
               {"event": {"ev": "gen_done", "text": "[[\"invoice\", \"bill\"]]", "ms": 3}, "with_digests": true}]}])",
         {corrections(false), submit("find invoices"), until(AppPhase::Done)}},
        {"readings_fail_and_the_plan_runs_alone",
         R"([{"q": "find invoices", "text": "best-fit docsearch {\"concepts\":[[\"bill\"]],\"types\":[\"md\"]}"},
             {"q": "find invoices", "meanings": true, "events": [{"event": {"ev": "error", "reason": "gen_failed: no"}}]}])",
         {corrections(false), submit("find invoices"), until(AppPhase::Done)}},
        {"credential_search_from_the_words",
         answers({answer("find my api keys", "unsupported:needs-clarification")}),
         {corrections(false), submit("find my api keys"), until(AppPhase::Done)}},
        // ---- refusals ----
        {"refusal_kept", answers({answer("delete old logs", "unsupported:not-a-file-search")}),
         {corrections(false), submit("delete old logs"), until(AppPhase::Done)}},
        {"refusal_turned_into_a_plan", answers({answer("budget from last week", "unsupported:needs-image-content")}),
         {corrections(false), submit("budget from last week"), until(AppPhase::Done)}},
        {"reask_without_time_words",
         answers({answer("stuff from last week", "unsupported:needs-image-content"),
                  answer("stuff", "find . -name '*.jpg'")}),
         {corrections(false), submit("stuff from last week"), until(AppPhase::Done)}},
        {"reask_refused_again",
         answers({answer("stuff from last week", "unsupported:needs-image-content"),
                  answer("stuff", "unsupported:needs-image-content")}),
         {corrections(false), submit("stuff from last week"), until(AppPhase::Done)}},
        {"reask_in_corrections_mode",
         answers({answer("stuff from last week", "unsupported:needs-image-content"),
                  answer("stuff", "find . -name '*budget*'")}),
         {corrections(true), submit("stuff from last week"), until(AppPhase::Done)}},
        {"unsupported_image_content", answers({answer("photos of receipts", "unsupported:needs-image-content")}),
         {corrections(false), submit("photos of receipts"), until(AppPhase::Done)}},
        {"unsupported_not_a_file_search", answers({answer("book a flight", "unsupported:not-a-file-search")}),
         {corrections(false), submit("book a flight"), until(AppPhase::Done)}},
        {"unsupported_unknown_slug", answers({answer("do a dance", "unsupported:whatever")}),
         {corrections(false), submit("do a dance"), until(AppPhase::Done)}},
        // ---- mail ----
        {"mail_plan_without_outlook", answers({answer("budget mails", R"(  mailsearch {"subject":["budget"]})")}),
         {corrections(true), submit("budget mails"), until(AppPhase::Done)}},
        {"mail_plan_with_outlook_gone",
         answers({answer("emails from Orla about the budget", R"(mailsearch {"from":["orla"],"subject":["budget"],"v":2})")}),
         {outlook(), submit("emails from Orla about the budget"), until(AppPhase::Done)}},
        {"mail_refusal", answers({answer("emails from Orla about the budget", "unsupported:needs-email-access")}),
         {outlook(), submit("emails from Orla about the budget"), until(AppPhase::Done)}},
        {"mail_plan_without_a_reader",
         answers({answer("emails from Orla about the budget", R"(mailsearch {"from":["orla"],"subject":["budget"],"v":2})")}),
         {outlook(), mail_store_without_reader(), submit("emails from Orla about the budget"), until(AppPhase::Done)}},
        {"mail_answer_that_is_a_listing",
         answers({answer("emails from Orla about the budget", "find . -name '*budget*'")}),
         {outlook(), submit("emails from Orla about the budget"), until(AppPhase::Done)}},
        // ---- ends before or instead of an answer ----
        {"empty_request", "[]", {submit(" \t "), settle()}},
        {"request_while_one_is_asked",
         R"([{"q": "slow", "events": [{"sleep_ms": 400}, {"default": true}]}])",
         {submit("slow"), submit("another one"), until(AppPhase::Done)}},
        {"time_out_while_asking", R"([{"q": "slow one", "events": [{"sleep_ms": 3000}, {"default": true}]}])",
         {submit("slow one"), advance(181s), until(AppPhase::Error), until_status("I got tired. Try again."),
          settle()}},
        {"escape_while_asking_only_folds",
         R"([{"q": "my photos", "events": [{"sleep_ms": 500}, {"default": true}]}])",
         {submit("my photos"), escape(), until(AppPhase::Done)}},
        {"cancel_while_searching", answers({answer("budget notes", R"(docsearch {"any":["budget"],"types":["md"]})")}),
         {corrections(false), slow_documents(), submit("budget notes"), until(AppPhase::Searching), escape(),
          settle()}},
        {"time_out_while_searching",
         answers({answer("budget notes", R"(docsearch {"any":["budget"],"types":["md"]})")}),
         {corrections(false), slow_documents(), submit("budget notes"), until(AppPhase::Searching), advance(181s),
          until(AppPhase::Error), settle()}},
        {"teardown_while_asking", R"([{"q": "slow one", "events": [{"sleep_ms": 20000}, {"default": true}]}])",
         {submit("slow one"), shut_down()}},
        {"teardown_while_searching",
         answers({answer("budget notes", R"(docsearch {"any":["budget"],"types":["md"]})")}),
         {corrections(false), slow_documents(), submit("budget notes"), until(AppPhase::Searching), shut_down()}},
        {"answer_ending_error",
         R"([{"q": "broken", "events": [{"event": {"ev": "error", "reason": "gen_failed: out of memory"}}]}])",
         {submit("broken"), until(AppPhase::Error)}},
        {"model_gone_mid_answer", R"([{"q": "crash", "events": [{"exit": 1}]}])",
         {submit("crash"), settle(), advance(181s), until(AppPhase::Error)}},
        {"garbled_answer", R"([{"q": "garbled", "events": [{"line": "{not json"}]}])",
         {submit("garbled"), until_status("sidecar_bad_json")}},
    };
}

class HistoryGolden : public ::testing::TestWithParam<Script> {};

TEST(HistoryGoldenTable, CoversAtLeastThirtyRequests) {
    // Guards against the table shrinking below thirty scripts.
    EXPECT_GE(scripts().size(), 30u);
}

TEST_P(HistoryGolden, WritesTheRecordedHistory) {
    const Script& s = GetParam();
    ScriptRun r;
    // The scripted answers are written into the model folder before start, wrapped as {"answers":
    // …}.
    std::ofstream(r.services.info.model_dir / "scripted-answers.json") << R"({"answers": )" + s.answers + "}";
    r.start(r.files.path());
    (*r.services.worker).send(model_worker::CheckpointReadyEvent{r.services.info.model_dir});
    // The checkpoint-ready event is sent first, and the App must reach Idle before any step runs.
    ASSERT_TRUE(r.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Idle; }))
        << r.app->display.status;
    for (const Step& step : s.steps) {
        step(r);
        // An ASSERT inside a step only returns from its lambda, so a fatal failure is checked
        // after each step to stop the script.
        if (HasFatalFailure()) return;
    }
    std::string got = history_of(r);
    fs::path golden = kGolden / (s.name + ".txt");
    // Only the variable's presence is checked. When set, the masked text is written as the new
    // recording and nothing is compared.
    if (std::getenv("KAVRI_RECORD_HISTORY")) {
        fs::create_directories(kGolden);
        std::ofstream(golden) << got;
        return;
    }
    // A missing recording fails outright instead of comparing against an empty text.
    ASSERT_TRUE(fs::exists(golden)) << golden;
    expect_same_lines(got, testing::read_file(golden));
}

// Each script's name becomes its test name, so names may only use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, HistoryGolden, ::testing::ValuesIn(scripts()),
                         [](const ::testing::TestParamInfo<Script>& info) { return info.param.name; });

}  // namespace
}  // namespace kavri
