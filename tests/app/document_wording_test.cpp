// How a finished document search is worded: the headline, the notes that
// explain what was not read or where the search went, and its history
// event, from outcomes sent on the App's channel as the search thread does.
#include <gtest/gtest.h>

#include "app/outcome_wording.hpp"
#include "app_harness.hpp"

namespace kavri {
namespace {

using namespace std::chrono_literals;
using app::AppPhase;

// Puts a started App in the searching state of request 1-200 under generation 9, as a submitted
// document search leaves it, so deliver can hand it a finished outcome.
struct DocumentHarness : testing::ClockHarness {
    explicit DocumentHarness(std::string plan_line) {
        start();
        app::App& a = *app;
        a.display.phase = AppPhase::Searching;
        a.request.request_id = "1-200";
        // The plan line becomes the pending command, and the searched words and notes are read
        // from it.
        a.request.pending_command = std::move(plan_line);
        // The request starts at the harness clock's now; submit_to_result_ms counts from here, so
        // advancing the clock 2500ms gives 2500.
        a.window.request_started = a.now();
        // Generation 9 is the same number that deliver sends with the outcome.
        a.runtime.job_generation = 9;
    }
    void deliver(search::DocumentOutcome outcome) {
        // The outcome is sent on the channel the search thread uses, then one frame runs so the
        // App takes it in and words it.
        ASSERT_TRUE(app->runtime.search_results_tx.send(search::SearchFinished{
            .generation = 9, .gen_ms = 80, .request_id = "1-200", .outcome = std::move(outcome)}));
        frame();
    }
    // Reads the newest history event written under the support folder.
    Json last_event() { return testing::events_of(support).back(); }
};

// Gives one preview for each path, numbered from 0, so previews can be compared by position.
document::SearchResult result_with(std::vector<std::string> paths) {
    document::SearchResult r;
    r.paths = std::move(paths);
    for (std::size_t i = 0; i < r.paths.size(); ++i) r.previews.push_back("preview " + std::to_string(i));
    return r;
}

// The second argument is whether the search completed and the third whether it was limited: an
// incomplete search says so whatever its count, and a limited search with zero matches still reads
// as none.
TEST(DocumentWording, Headlines) {
    EXPECT_EQ(app::document_headline(0, true, false), "No matching documents.");
    EXPECT_EQ(app::document_headline(0, true, true), "No matching documents.");
    EXPECT_EQ(app::document_headline(50, true, true), "Showing the first 50 matching documents.");
    EXPECT_EQ(app::document_headline(7, true, false), "Found 7 matching documents.");
    EXPECT_EQ(app::document_headline(0, false, false), "Found 0; some documents could not be searched.");
    EXPECT_EQ(app::document_headline(3, false, true), "Found 3; some documents could not be searched.");

    // The first count is folders and the second files: (1, 3) gives both the files sentence and
    // the folder sentence, (2, 0) only the folders sentence, and (0, 0) no note.
    EXPECT_EQ(app::describe_online_only(0, 0), std::nullopt);
    EXPECT_EQ(app::describe_online_only(1, 3),
              "Online-only cloud files are never downloaded, so their text was not searched. 1 online-only cloud "
              "folder was not searched. Open it in Finder to include it.");
    EXPECT_EQ(app::describe_online_only(2, 0),
              "2 online-only cloud folders were not searched. Open them in Finder to include them.");
}

// The types choose the wording: md, pdf and pptx have their own names, mixed types read as
// documents, and doc reads as the names of .doc files. With only any-words they are joined by
// "or", a best-fit prefix is accepted, and a line that is not a readable docsearch gives an empty
// string.
TEST(DocumentWording, SearchedWords) {
    struct Case {
        std::string line;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"(docsearch {"any":["budget","forecast"],"types":["md"]})",
         "I searched Markdown files for your own words: budget or forecast."},
        {R"(best-fit docsearch {"v":2,"all":["invoice"],"any":["paid"],"concepts":[["budget","plan"]],"types":["pdf"]})",
         "I searched PDFs for your own words: invoice, paid, budget."},
        {R"(docsearch {"any":["notes"],"types":["docx","pdf"]})", "I searched documents for your own words: notes."},
        {R"(docsearch {"any":["notes"],"types":["doc"]})", "I searched the names of .doc files for your own words: notes."},
        {R"(docsearch {"any":["deck"],"types":["pptx"]})", "I searched PowerPoint presentations for your own words: deck."},
        {"docsearch {not json", ""},
        {"find . -name x", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(app::describe_searched_words(c.line), c.text) << c.line;
}

TEST(DocumentWording, EveryNoteOfAResult) {
    struct Case {
        std::string name;
        std::string plan;
        document::SearchResult result;
        std::string status;
        std::string hint;
    };
    // The closest-first note lists invoice, paid, due and budget: the all- and any-words, then
    // only the first word of each concept.
    const std::string topic = R"(docsearch {"v":2,"all":["invoice"],"any":["paid","due"],"concepts":[["budget","plan"]]})";
    const std::string credential = R"(docsearch {"credential":true,"any":["aws"]})";
    const std::string slides = R"(docsearch {"any":["roadmap"],"types":["pptx"]})";

    // With hold_all at 0 and two paths there is a closest-first note; with no paths at all there
    // is none.
    document::SearchResult closest = result_with({"./a.md", "./b.md"});
    closest.hold_all = 0;
    document::SearchResult none = result_with({});
    none.hold_all = 0;
    // Fifty paths out of 80 matched: the headline counts the 50 paths shown, not the 80 matched.
    document::SearchResult limited = result_with(std::vector<std::string>(50, "./x.md"));
    limited.limited = true;
    limited.matched = 80;
    document::SearchResult unread = result_with({"./a.doc"});
    // doc and pages files are matched by name only, or left out in a credential search; mp3 files
    // are not read at all.
    unread.unread_types = {"doc", "pages", "mp3"};
    unread.name_only_files = 2;
    document::SearchResult partly = result_with({"./deck.pptx"});
    partly.partly_read = 1;
    document::SearchResult online = result_with({});
    online.online_only_files = 3;
    online.online_only_folders = 1;
    document::SearchResult scope = result_with({"./a.md"});
    scope.scope_as_words = "Taxes 2023";
    document::SearchResult incomplete = result_with({});
    incomplete.complete = false;
    incomplete.issues = {{"reader_timeout", 2}};

    const std::vector<Case> cases = {
        {"closest first", topic, closest, "Found 2 matching documents.",
         "No document holds all of: invoice, paid, due, budget. Closest first."},
        {"nothing found needs no closest-first note", topic, none, "No matching documents.", ""},
        {"limited", topic, limited, "Showing the first 50 matching documents.", ""},
        {"unreadable formats", topic, unread, "Found 1 matching documents.",
         "I can't read the text of .doc or .pages files, so I matched them by name only. I can't read .mp3 files, so "
         "I searched the documents I can read."},
        {"unreadable formats in a credential search", credential, unread, "Found 1 matching documents.",
         "I can't read the text of .doc or .pages files, so I left them out. I can't read .mp3 files, so I searched "
         "the documents I can read."},
        {"unreadable formats with no plan to read", "", unread, "Found 1 matching documents.",
         "I can't read the text of .doc or .pages files, so I matched them by name only. I can't read .mp3 files, so "
         "I searched the documents I can read."},
        {"presentations partly read", slides, partly, "Found 1 matching documents.",
         "Some presentations hold pictures, embedded objects or charts I can't read; the rest of their text was "
         "searched."},
        {"online-only", topic, online, "No matching documents.",
         "Online-only cloud files are never downloaded, so their text was not searched. 1 online-only cloud folder "
         "was not searched. Open it in Finder to include it."},
        {"scope as words", topic, scope, "Found 1 matching documents.",
         "There is no folder called Taxes 2023, so I searched for those words instead."},
        {"timeouts leave it incomplete", topic, incomplete, "Found 0; some documents could not be searched.", ""},
    };
    for (const Case& c : cases) {
        DocumentHarness h(c.plan);
        // Only the limited case starts with an earlier hint, and it expects that hint kept,
        // because a limited result adds no note of its own.
        h.app->display.hint = c.name == "limited" ? "Words first." : "";
        h.deliver(c.result);
        const app::App& app = *h.app;
        EXPECT_EQ(app.display.phase, AppPhase::Done) << c.name;
        EXPECT_EQ(app.display.status, c.status) << c.name;
        std::string hint = c.name == "limited" ? "Words first." : c.hint;
        EXPECT_EQ(app.display.hint, hint) << c.name;
        EXPECT_EQ(app.display.result_paths, c.result.paths) << c.name;
        EXPECT_EQ(app.display.result_previews, c.result.previews) << c.name;
        // error_detail is set only when the search did not complete.
        EXPECT_EQ(app.display.error_detail, c.result.complete ? "" : "Some documents could not be searched.") << c.name;
        EXPECT_EQ(app.display.shown_command, "Document content search") << c.name;
        // Both request fields are cleared once the result is shown.
        EXPECT_FALSE(app.request.request_id) << c.name;
        EXPECT_FALSE(app.request.pending_command) << c.name;
        // The history event's note is whatever hint is on display.
        EXPECT_EQ(h.last_event()["note"], hint) << c.name;
    }
}

TEST(DocumentWording, TheSuccessEvent) {
    DocumentHarness h(R"(best-fit docsearch {"any":["invoice"]})");
    document::SearchResult r = result_with({"./a.pdf"});
    r.matched = 3;
    r.by_name = 1;
    r.inspected = 40;
    r.cache_hits = 5;
    r.issues = {{"pdf_encrypted", 1}};
    r.search_ms = 120;
    r.extraction_ms = 90;
    r.ranking_ms = 4;
    // The clock moves 2.5 seconds after the request started: submit_to_result_ms is 2500, and ts,
    // in whole seconds, is 1800000002 against 1800000000 in the failure events, where the clock
    // does not move.
    h.clock.advance(2500ms);
    h.deliver(r);
    Json event = h.last_event();
    // Fields the result leaves unset are written as 0, null or an empty array; host is copied from
    // the event, so only its presence is compared.
    EXPECT_EQ(event, (Json{{"event", "document_result"},
                           {"id", "1-200"},
                           {"ts", "1800000002"},
                           {"n", 1},
                           {"paths", {"./a.pdf"}},
                           {"matched", 3},
                           {"by_name", 1},
                           {"name_only_files", 0},
                           {"partly_read", 0},
                           {"inspected", 40},
                           {"cache_hits", 5},
                           {"hold_all", nullptr},
                           {"unread_types", Json::array()},
                           {"scope_as_words", nullptr},
                           {"note", ""},
                           {"message", "Found 1 matching documents."},
                           {"complete", true},
                           {"limited", false},
                           {"issues", {{"pdf_encrypted", 1}}},
                           {"gen_ms", 80},
                           {"search_ms", 120},
                           {"extraction_ms", 90},
                           {"ranking_ms", 4},
                           {"submit_to_result_ms", 2500},
                           {"host", event["host"]}}));
}

// Cancelling has its own sentence and any other slug the generic one; the slug goes only to
// error_detail, and the earlier hint and paths are cleared.
TEST(DocumentWording, FailuresNeverShowTheirSlug) {
    struct Case {
        std::string slug;
        std::string status;
    };
    for (const Case& c : std::vector<Case>{{"cancelled", "Search cancelled."},
                                           {"reader_timeout", "I could not complete the document search."},
                                           {"document_pilot_disabled", "I could not complete the document search."}}) {
        DocumentHarness h(R"(docsearch {"any":["x"]})");
        h.app->display.hint = "an earlier note";
        h.app->display.result_paths = {"./old.md"};
        h.deliver(std::unexpected(c.slug));
        const app::App& app = *h.app;
        EXPECT_EQ(app.display.phase, AppPhase::Error) << c.slug;
        EXPECT_EQ(app.display.status, c.status) << c.slug;
        EXPECT_EQ(app.display.error_detail, c.slug) << c.slug;
        EXPECT_EQ(app.display.hint, "") << c.slug;
        EXPECT_TRUE(app.display.result_paths.empty()) << c.slug;
        Json event = h.last_event();
        // A failure's event is short: no paths, counts or timings other than gen_ms, and the slug
        // as reason.
        EXPECT_EQ(event, (Json{{"event", "document_result"},
                               {"id", "1-200"},
                               {"ts", "1800000000"},
                               {"n", 0},
                               {"complete", false},
                               {"reason", c.slug},
                               {"gen_ms", 80},
                               {"host", event["host"]}}))
            << c.slug;
    }
}

TEST(DocumentWording, OtherReadingsAreNamed) {
    // Of the two other ways given for car, only automobile appears in the hint.
    DocumentHarness h(R"(best-fit docsearch {"v":2,"concepts":[["car"]],"also":[{"for":[0],"ways":["automobile","auto"]}]})");
    h.deliver(result_with({"./a.md"}));
    EXPECT_EQ(h.app->display.hint, "Also looked for: automobile.");
}

}  // namespace
}  // namespace kavri
