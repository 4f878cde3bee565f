// The request road with the real stand-in model and scripted answers: one
// case per route an answer can take, from the typed request to the state the
// window shows and the records left behind.
#include <gtest/gtest.h>

#include "app_harness.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using app::AppPhase;
using testing::events_of;
using testing::lines_of;

// Collects the "event" name of each chat history record in file order, so a whole route can be
// compared as a plain list of strings.
std::vector<std::string> event_names(const fs::path& support) {
    std::vector<std::string> names;
    for (const Json& e : events_of(support)) names.push_back(e["event"]);
    return names;
}

// Parses each line of shadow.jsonl in the support folder as one JSON record. As the tests below
// read them, records pair the model's raw answers with what was sent, repaired or fired.
inline std::vector<Json> shadow_of(const fs::path& support) {
    std::vector<Json> records;
    for (const std::string& line : lines_of(support / "shadow.jsonl")) records.push_back(Json::parse(line));
    return records;
}

// One row of the route table: the scripted answers the model gives for the request, and what the
// window and the chat history must show once the request settles.
struct Route {
    std::string name;
    bool assisted;            // the planner assistance "existing" (word rules settle answers)
    std::string request;
    std::string scripted;     // the "answers" list of scripted-answers.json
    AppPhase phase;           // where the request ends
    std::string status;       // the status it ends with ("" = not checked)
    std::vector<std::string> events;  // chat history event names, in order
};

// Each row runs in a fresh harness, so no record from one route shows up in another. assisted is
// applied inverted, as runtime.corrections. With corrections on, the model's lines and refusals
// stand as they are, so only assisted rows exercise the word rules, such as the re-ask that adds a
// second assistant_response.
TEST(RequestFlow, EachAnswerTakesItsRoute) {
    const std::vector<Route> routes = {
        {"a listing the policy allows runs at once", false, "show my notes",
         R"([{"q": "show my notes", "text": "find . -name '*.md'"}])", AppPhase::Done, "Found 2!",
         {"user_query", "assistant_response", "assistant_command", "result"}},
        {"a listing that needs approval waits", false, "first notes",
         R"([{"q": "first notes", "text": "find . -name '*.md' | xargs grep -l plan"}])", AppPhase::AwaitingApproval,
         "May I look?", {"user_query", "assistant_response", "assistant_command"}},
        {"a refused listing still goes to the runner, which says why", false, "wipe notes",
         R"([{"q": "wipe notes", "text": "rm -rf ."}])", AppPhase::Blocked, "",
         {"user_query", "assistant_response", "assistant_command", "result"}},
        {"a refusal the words back stands", true, "delete old logs",
         R"([{"q": "delete old logs", "text": "unsupported:not-a-file-search"}])", AppPhase::Done,
         "That is not a file search I can run.",
         {"user_query", "assistant_response", "assistant_command", "result"}},
        {"a refusal the words do not back becomes a plan of their own words", true, "budget from last week",
         R"([{"q": "budget from last week", "text": "unsupported:needs-image-content"}])", AppPhase::Done,
         "Found 1 matching documents.",
         {"user_query", "assistant_response", "app_plan", "meanings_response", "document_result"}},
        {"without a plan of the words, the model is asked again without the time words", true,
         "stuff from last week",
         R"([{"q": "stuff from last week", "text": "unsupported:needs-image-content"},
             {"q": "stuff", "text": "find . -name '*.jpg'"}])",
         AppPhase::Done, "Found 1!",
         {"user_query", "assistant_response", "assistant_response", "app_plan", "assistant_command", "result"}},
        {"a second refusal the words do not back leaves the first worded", true, "stuff from last week",
         R"([{"q": "stuff from last week", "text": "unsupported:needs-image-content"},
             {"q": "stuff", "text": "unsupported:needs-image-content"}])",
         AppPhase::Done, "I can list image files, but I cannot see what a picture shows.",
         {"user_query", "assistant_response", "assistant_response", "assistant_command", "result"}},
        {"corrections mode: a mail plan in a folder search ends with the mail sentence", false, "budget mails",
         R"([{"q": "budget mails", "text": "  mailsearch {\"subject\":[\"budget\"]}"}])", AppPhase::Done,
         "Kavri searches the mail New Outlook keeps on this Mac, and Outlook is not on this Mac.",
         {"user_query", "assistant_response", "result"}},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        testing::StandInHarness h;
        // Wraps the route's answer list as {"answers": [...]}, which forms the scripted answers
        // the harness serves.
        h.script(R"({"answers": )" + r.scripted + "}");
        h.start_ready();
        app::App& app = *h.app;
        // Set after start_ready and before the request is typed, so the setting is in force when
        // this request is handled.
        app.runtime.corrections = !r.assisted;
        h.type_and_submit(r.request);
        // Right after submit, exactly one answer is awaited. Once the phase is reached the count
        // must be back to zero, so no route may leave an answer outstanding.
        EXPECT_EQ(app.display.outstanding_answers, 1u);
        // frames_until steps the app until the predicate holds. When it gives up, the message
        // shows the phase and status the request got stuck in.
        ASSERT_TRUE(h.frames_until([&](const app::App& a) { return a.display.phase == r.phase; }))
            << app::phase_name(app.display.phase) << ": " << app.display.status;
        // An empty status means the row leaves the status unchecked, as the blocked route does.
        if (!r.status.empty()) {
            EXPECT_EQ(app.display.status, r.status);
        }
        EXPECT_EQ(event_names(h.support), r.events);
        EXPECT_EQ(app.display.outstanding_answers, 0u);
    }
}

// A refusal of the full request leads to a re-ask with only "stuff". The third event records what
// was sent and which answer it retries, the fourth names the refusal_asked_again rule, and the
// hint tells the user which words were left out. Both raw answers are kept in the same shadow
// record.
TEST(RequestFlow, ReaskRecordsBothAnswersAndTheRule) {
    testing::StandInHarness h;
    h.script(R"({"answers": [{"q": "stuff from last week", "text": "unsupported:needs-image-content"},
                             {"q": "stuff", "text": "find . -name '*budget*'"}]})");
    h.start_ready();
    h.app->runtime.corrections = false;
    h.type_and_submit("stuff from last week");
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }))
        << h.app->display.status;
    auto events = events_of(h.support);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[2]["sent"], "stuff");
    EXPECT_EQ(events[2]["retry_of"], "unsupported:needs-image-content");
    EXPECT_EQ(events[3]["rules"], Json::array({"refusal_asked_again"}));
    EXPECT_EQ(h.app->display.hint, "I left out when, and searched for: stuff.");
    auto shadow = shadow_of(h.support);
    ASSERT_EQ(shadow.size(), 1u);  // the app-made line; no second record for it as a command
    EXPECT_EQ(shadow[0]["first_raw"], "unsupported:needs-image-content");
    EXPECT_EQ(shadow[0]["raw_model"], "find . -name '*budget*'");
    EXPECT_EQ(shadow[0]["sent"], "stuff");
    EXPECT_EQ(shadow[0]["would_change"], true);
}

// With corrections off, a refusal that no rule changes is still written to every record. The
// shadow record keeps it unrepaired, with no rules fired and would_change false. The query log
// keeps it as a command that was not executed, the last event gives it as the reason, and the
// request id is cleared at the end.
TEST(RequestFlow, UnsupportedAnswerLeavesEveryRecord) {
    testing::StandInHarness h;
    h.script(R"({"answers": [{"q": "photos of receipts", "text": "unsupported:needs-image-content"}]})");
    h.start_ready();
    h.app->runtime.corrections = false;
    h.type_and_submit("photos of receipts");
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }));
    EXPECT_EQ(h.app->display.status, "I can list image files, but I cannot see what a picture shows.");
    auto shadow = shadow_of(h.support);
    ASSERT_EQ(shadow.size(), 1u);
    EXPECT_EQ(shadow[0]["repaired"], "unsupported:needs-image-content");
    EXPECT_EQ(shadow[0]["rules_fired"], Json::array());
    EXPECT_EQ(shadow[0]["would_change"], false);
    auto queries = lines_of(h.support / "queries.jsonl");
    ASSERT_EQ(queries.size(), 1u);
    Json query = Json::parse(queries[0]);
    EXPECT_EQ(query["command"], "unsupported:needs-image-content");
    EXPECT_EQ(query["executed"], false);
    EXPECT_EQ(query["extra"], "unsupported");
    auto events = events_of(h.support);
    EXPECT_EQ(events.back()["reason"], "unsupported:needs-image-content");
    EXPECT_FALSE(h.app->request.request_id);
}

// The scripted answer sleeps 400 ms, so the first request is still Asking when the second is
// typed. The second request must change neither the request id nor the count of awaited answers,
// and must add no chat event.
TEST(RequestFlow, ARequestWhileOneIsAskedIsIgnored) {
    testing::StandInHarness h;
    h.script(R"({"answers": [{"q": "slow", "events": [{"sleep_ms": 400}, {"default": true}]}]})");
    h.start_ready();
    h.type_and_submit("slow");
    ASSERT_EQ(h.app->display.phase, AppPhase::Asking);
    std::string id = *h.app->request.request_id;
    h.type_and_submit("another one");
    EXPECT_EQ(*h.app->request.request_id, id);
    EXPECT_EQ(h.app->display.outstanding_answers, 1u);
    EXPECT_EQ(event_names(h.support), (std::vector<std::string>{"user_query"}));
}

// With mail available and the mail app marked installed, a mail request answered with a
// file-listing line becomes a file search. The first user_query carries the mail source but no
// text, a later event marks "instead": "files", and a new user_query starts the file search with a
// new id and the full text.
TEST(RequestFlow, AnUnusableMailAnswerBecomesAFileSearch) {
    testing::StandInHarness h;
    h.script(R"({"answers": [{"q": "emails from Orla about the budget", "text": "find . -name '*budget*'"}]})");
    h.start_ready();
    app::App& app = *h.app;
    ASSERT_TRUE(app.runtime.mail_available) << "the stand-in's default weights carry a mail contract";
    app.runtime.outlook_installed = true;
    h.type_and_submit("emails from Orla about the budget");
    EXPECT_TRUE(app.request.mail_request);
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }))
        << app.display.status;
    EXPECT_EQ(app.display.status, "Found 1!");
    EXPECT_FALSE(app.request.mail_request);
    auto events = events_of(h.support);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0]["source"], "outlook");
    EXPECT_FALSE(events[0].contains("text"));
    EXPECT_EQ(events[2]["instead"], "files");
    EXPECT_EQ(events[3]["event"], "user_query");
    EXPECT_NE(events[3]["id"], events[0]["id"]);
    EXPECT_EQ(events[3]["text"], "emails from Orla about the budget");
}

// The second scripted answer serves the meanings request. Its gen_done text gives "bill" as
// another word for the concept "invoice", so notes/bill.md is found even though it never says
// invoice. The meanings_response line records that reading under "also", against concept 0.
TEST(RequestFlow, ABestFitPlanRunsWithTheModelsReadings) {
    testing::StandInHarness h;
    h.files.write("notes/bill.md", "the bill for march\n");
    h.script(R"({"answers": [
      {"q": "find invoices", "text": "best-fit docsearch {\"concepts\":[[\"invoice\"]],\"types\":[\"md\"]}"},
      {"q": "find invoices", "meanings": true, "events": [
        {"event": {"ev": "gen_start"}},
        {"event": {"ev": "gen_done", "text": "[[\"invoice\", \"bill\"]]", "ms": 3}, "with_digests": true}]}
    ]})");
    h.start_ready();
    app::App& app = *h.app;
    app.runtime.corrections = false;
    h.type_and_submit("find invoices");
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }))
        << app.display.status;
    EXPECT_EQ(app.display.result_paths, (std::vector<std::string>{"notes/bill.md"}));
    auto events = events_of(h.support);
    auto response = std::find_if(events.begin(), events.end(),
                                 [](const Json& e) { return e["event"] == "meanings_response"; });
    ASSERT_NE(response, events.end());
    EXPECT_NE((*response)["line"].get<std::string>().find(R"("also":[{"for":[0],"ways":["bill"]}])"),
              std::string::npos)
        << (*response)["line"];
}

// Here the meanings request fails with an error event. While it is pending, one answer is still
// awaited and no search runs, which shows that the plan waits for the readings. Once the error
// arrives, the search runs with the plan's own concepts and finds notes/invoice.md.
TEST(RequestFlow, ABestFitPlanWaitsForReadingsAndRunsWithoutThemWhenTheyFail) {
    testing::StandInHarness h;
    h.files.write("notes/invoice.md", "the invoice for march\n");
    h.script(R"({"answers": [
      {"q": "find invoices", "text": "best-fit docsearch {\"concepts\":[[\"invoice\"]],\"types\":[\"md\"]}"},
      {"q": "find invoices", "meanings": true, "events": [{"event": {"ev": "error", "reason": "gen_failed: no"}}]}
    ]})");
    h.start_ready();
    app::App& app = *h.app;
    app.runtime.corrections = false;
    ASSERT_TRUE(app.runtime.meanings_available);
    h.type_and_submit("find invoices");
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.request.meanings_request.has_value(); }));
    EXPECT_EQ(app.display.outstanding_answers, 1u);
    EXPECT_FALSE(app.runtime.running_search);
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }))
        << app.display.status;
    EXPECT_FALSE(app.request.meanings_request);
    EXPECT_EQ(app.display.result_paths, (std::vector<std::string>{"notes/invoice.md"}));
}

}  // namespace
}  // namespace kavri

namespace kavri {
namespace {

using namespace std::chrono_literals;

// The credential search is built from the request's words alone.
TEST(RequestFlow, CredentialSearchesAreBuiltWithoutTheModel) {
    struct Case {
        std::string request;
        std::optional<std::string> line;  // none: the model is asked again instead
    };
    // From the expectations below: naming .env files narrows the types to env and adds
    // "credential":true, the notes folder becomes a scope, the secrets folder adds no scope, and
    // "rotate api keys" gets no line built.
    const std::vector<Case> cases = {
        {"find my api keys",
         R"(docsearch {"any":["api key","api keys","api-key","api-keys","api_key","api_keys"],"types":["docx","env","md","txt"]})"},
        {"find stored api keys in .env files",
         R"(docsearch {"any":["api key","api keys","api-key","api-keys","api_key","api_keys"],"credential":true,"types":["env"]})"},
        {"find api keys in the notes folder",
         R"(docsearch {"any":["api key","api keys","api-key","api-keys","api_key","api_keys"],"scope":"notes","types":["docx","env","md","txt"]})"},
        {"find api keys in the secrets folder",
         R"(docsearch {"any":["api key","api keys","api-key","api-keys","api_key","api_keys"],"types":["docx","env","md","txt"]})"},
        {"rotate api keys", std::nullopt},
    };
    // The model refuses every request with needs-clarification, so any docsearch line that appears
    // can only come from the credential rule.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        testing::StandInHarness h;
        // The request text is pasted into the JSON unescaped. This works only because none of
        // these requests contains a quote or a backslash.
        h.script(R"({"answers": [{"q": ")" + c.request + R"(", "text": "unsupported:needs-clarification"}]})");
        h.start_ready();
        h.app->runtime.corrections = false;
        h.type_and_submit(c.request);
        // Waits for whichever comes first: the end of the request, a running search, or a pending
        // retry. The rotate case takes the re-ask path and never reaches a search.
        ASSERT_TRUE(h.frames_until([](const app::App& a) {
            return a.display.phase == AppPhase::Done || a.display.phase == AppPhase::Searching ||
                   a.request.retry.has_value();
        }));
        auto shadow = shadow_of(h.support);
        if (c.line) {
            ASSERT_EQ(shadow.size(), 1u);
            EXPECT_EQ(shadow[0]["repaired"], *c.line);
            EXPECT_EQ(shadow[0]["rules_fired"], Json::array({"generic_credential_search"}));
            EXPECT_EQ(h.app->display.shown_command, *c.line);
        } else {
            // For the rotate case the shadow log may be empty or hold a record from another rule.
            // Either way, the credential rule must not have fired.
            EXPECT_TRUE(shadow.empty() || shadow[0]["rules_fired"] != Json::array({"generic_credential_search"}));
        }
        // Lets the request finish, for up to five seconds, before the harness goes out of scope.
        // The result of this wait is not checked.
        h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }, 5s);
    }
}

// Two files share the name notes.txt, and the model's answer lists *.md files. Because the request
// names both a file and a folder, only ./Projects/notes.txt is listed, and the third event names
// the literal_filename_scope rule.
TEST(RequestFlow, ALiteralFileNameIsListedWhateverTheModelSaid) {
    testing::StandInHarness h;
    h.files.write("Projects/notes.txt", "x");
    h.files.write("notes.txt", "y");
    h.script(R"({"answers": [{"q": "find notes.txt in Projects", "text": "find . -name '*.md'"}]})");
    h.start_ready();
    h.app->runtime.corrections = false;
    h.type_and_submit("find notes.txt in Projects");
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }))
        << h.app->display.status;
    EXPECT_EQ(h.app->display.result_paths, (std::vector<std::string>{"./Projects/notes.txt"}));
    EXPECT_EQ(h.app->display.hint, "I searched for the exact filename within the folder you named.");
    auto events = events_of(h.support);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[2]["rules"], Json::array({"literal_filename_scope"}));
}

// What one request leaves on screen (its line under "Search details", its
// error detail, a mail outcome) never shows under the next one.
TEST(RequestFlow, ANewRequestShowsNothingOfTheLastOne) {
    struct Case {
        std::string name;
        std::string first;         // leaves a line and perhaps an error detail
        bool mail_first;           // the first request is a mail request
        bool model_gone;           // the model has exited before the second request
        AppPhase second_phase;     // where the second request ends
    };
    const std::vector<Case> cases = {
        {"a blocked line, then a refusal", "wipe notes", false, false, AppPhase::Done},
        {"a mail refusal, then a file refusal", "emails from Orla about the budget", true, false, AppPhase::Done},
        {"a blocked line, then a model that has gone", "wipe notes", false, true, AppPhase::Error},
    };
    // Each case leaves a different trace from the first request: a blocked rm line with its error
    // detail, or a mail refusal kept as mail_search_line. In the last case the model session is
    // also closed before the second request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::StandInHarness h;
        // One script serves all three cases. "tidy my desk" sleeps 300 ms before its answer, so
        // the test can inspect the Asking phase, and by then the first request's traces must
        // already be gone.
        h.script(R"({"answers": [
          {"q": "wipe notes", "text": "rm -rf ."},
          {"q": "emails from Orla about the budget", "text": "unsupported:needs-email-access"},
          {"q": "tidy my desk", "events": [{"sleep_ms": 300}, {"event": {"ev": "gen_done", "text": "unsupported:not-a-file-search", "ms": 3}, "with_digests": true}]}
        ]})");
        h.start_ready();
        app::App& app = *h.app;
        app.runtime.corrections = true;  // the model's lines and refusals stand as they are
        app.runtime.outlook_installed = c.mail_first;
        h.type_and_submit(c.first);
        // Waits first for the model's answer, then for any search it started to finish, so the
        // first request's display state is final before the second request begins.
        ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase != AppPhase::Asking; }))
            << app.display.status;
        h.frames_until(
            [](const app::App& a) { return !a.runtime.running_search && a.display.phase != AppPhase::Searching; });
        // The mail refusal leaves its line, the blocked line its error.
        if (c.mail_first) {
            ASSERT_EQ(app.request.mail_search_line, "unsupported:needs-email-access");
        } else {
            ASSERT_EQ(app.display.phase, AppPhase::Blocked) << app.display.status;
            ASSERT_FALSE(app.display.error_detail.empty());
        }
        app.runtime.outlook_installed = false;
        // With the sidecar session closed, the second request never reaches the model and ends in
        // the Error phase, as the last case expects.
        if (c.model_gone) sidecar::close_session(*app.runtime.sidecar);

        h.type_and_submit("tidy my desk");
        // These checks run right after submit, before any answer has arrived. They show that the
        // previous request's line, error detail, mail outcome and shown command are cleared when
        // the new request is submitted.
        if (!c.model_gone) {
            ASSERT_EQ(app.display.phase, AppPhase::Asking);
            EXPECT_EQ(app.request.mail_search_line, "");
            EXPECT_EQ(app.display.error_detail, "");
            EXPECT_FALSE(app.display.mail_outcome.has_value());
            EXPECT_EQ(app.display.shown_command, "");
            ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase != AppPhase::Asking; }))
                << app.display.status;
        }
        EXPECT_EQ(app.display.phase, c.second_phase) << app.display.status;
        EXPECT_EQ(app.display.error_detail, "");
        // Only the second request's own line, or none when it never reached the model.
        EXPECT_EQ(app.request.mail_search_line, c.model_gone ? "" : "unsupported:not-a-file-search");
        if (c.model_gone) {
            EXPECT_EQ(app.display.status, "Kavri dozed off. Close and open again.");
        }
    }
}

}  // namespace
}  // namespace kavri
