// Scores, ranking, keep rules, categories, the search of a submitted request
// and suggestions, over records made here.
#include "apps/app_ranking.hpp"

#include <gtest/gtest.h>

#include "apps/app_index.hpp"

using namespace kavri::apps;

namespace {

using Words = std::vector<std::string>;

// Builds a bundle record at "/Applications/<name>.app" with only the name, id and category filled
// in, so names and aliases come from `app_record` itself.
AppRecord application(const std::string& name, const std::string& category = "", const std::string& id = "") {
    AppRecord r = app_record("/Applications/" + name + ".app",
                             AppInfo{name, "", "", id, category});
    return r;
}

// Passes true as the last argument; the PaneScores checks show this appends " Settings" to the
// pane's name.
AppRecord pane(const std::string& name, const std::string& id, std::vector<std::string> terms = {},
               std::vector<std::string> sidebar = {}) {
    return settings_pane_record(name, id, true, terms, sidebar, true);
}

// Uses the shared Full Disk Access pane id, one term and one sidebar alias, mirroring the pane the
// scan appends.
AppRecord full_disk_access() {
    return settings_pane_record("Full Disk Access", full_disk_access_pane_id, true, {"Files and Folders"},
                                {"Privacy Full Disk Access"}, true);
}

std::vector<std::string> names(const std::vector<AppRecord>& records) {
    std::vector<std::string> out;
    for (const AppRecord& r : records) out.push_back(r.name);
    return out;
}

std::vector<std::string> names(const std::vector<RankedRow>& rows) {
    std::vector<std::string> out;
    for (const RankedRow& r : rows) out.push_back(r.record.name);
    return out;
}

// A function-local static builds the list once and returns it by reference to every test: ten
// applications and four panes, which the count check on `all_applications` relies on.
const std::vector<AppRecord>& library() {
    static const std::vector<AppRecord> records{
        application("Slack", "public.app-category.business"),
        application("Notebook", "public.app-category.productivity"),
        application("Notes", "public.app-category.productivity"),
        application("Calculator", "public.app-category.utilities"),
        application("Zoom"),
        application("Visual Studio Code", "public.app-category.developer-tools", "com.microsoft.VSCode"),
        application("Xcode", "public.app-category.developer-tools"),
        application("Chatter", "public.app-category.social-networking"),
        application("Photos", "public.app-category.photography"),
        application("Disk Utility", "public.app-category.utilities"),
        pane("Bluetooth", "com.apple.BluetoothSettings"),
        pane("Wi-Fi", "com.apple.wifi-settings-extension", {"Wireless Network", "internet"}),
        pane("Notifications", "com.apple.Notifications-Settings.extension"),
        full_disk_access(),
    };
    return records;
}

}  // namespace

// The scores form steps: 100 for a whole name or alias, 90 for a three-letter prefix, 80 for a
// two-byte prefix or for words that are each prefixes, 55 for one edit, and 0 otherwise. One
// failing word, such as "visaul", sinks the whole request to 0.
TEST(AppRanking, NameScores) {
    const std::vector<NameForm> slack{*name_form("Slack")};
    const std::vector<NameForm> vscode = application("Visual Studio Code", "", "com.microsoft.VSCode").names;
    struct Case {
        const std::vector<NameForm>* forms;
        Words words;
        std::uint32_t want;
    };
    const std::vector<Case> cases{
        {&slack, {"slack"}, 100},
        {&slack, {"sla"}, 90},
        {&slack, {"sl"}, 80},       // a prefix of a word, two bytes
        {&slack, {"s"}, 0},         // one letter: only 100 and 90 could apply
        {&slack, {"slacck"}, 55},   // one letter inserted
        {&slack, {"slakc"}, 0},     // two letters swapped: two edits
        {&slack, {"slick"}, 55},    // one letter changed
        {&slack, {}, 0},
        {&vscode, {"vs", "code"}, 100},  // the alias
        {&vscode, {"visual", "code"}, 80},
        {&vscode, {"vis", "studi"}, 80},
        {&vscode, {"visaul", "co"}, 0},  // a transposition is two edits
        {&vscode, {"visuall", "co"}, 55},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_match_score(*c.forms, c.words), c.want) << ::testing::PrintToString(c.words);
    }
}

// "bluetooth settings" loses its trailing pane word and matches the name exactly. A term counts 80
// by its joined form and 70 by one of its words. For Full Disk Access, filler words around an
// access word still reach 80, but "kavri files" has no access word and scores 0.
TEST(AppRanking, PaneScores) {
    const AppRecord bluetooth = pane("Bluetooth", "b");
    const AppRecord settings_word = pane("Settings", "s");
    const AppRecord wifi = pane("Wi-Fi", "w", {"Wireless Network", "internet"});
    const AppRecord fda = full_disk_access();
    struct Case {
        const AppRecord* record;
        Words words;
        std::uint32_t want;
    };
    const std::vector<Case> cases{
        {&bluetooth, {"bluetooth", "settings"}, 100},  // the trailing pane word goes
        {&settings_word, {"settings"}, 100},           // a lone pane word stays
        {&wifi, {"wireless", "network"}, 80},           // a term's joined form
        {&wifi, {"wireless"}, 70},                      // a word of a term
        {&wifi, {"net"}, 0},                            // term words are compared whole, three letters at least
        {&fda, {"allow", "full", "disk", "access", "for", "kavri"}, 80},
        {&fda, {"kavri", "access"}, 80},
        {&fda, {"kavri", "files"}, 0},  // no access word
        {&fda, {"full", "disk", "access"}, 100},
        {&fda, {"files", "and", "folders"}, 80},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(record_match_score(*c.record, c.words), c.want) << c.record->name << " " << ::testing::PrintToString(c.words);
    }
    // A pane reached only through terms or a partial access match is weak; a match on its own name
    // is not.
    EXPECT_TRUE(is_weak_pane_match(wifi, {"wireless"}));
    EXPECT_FALSE(is_weak_pane_match(bluetooth, {"bluetooth"}));
    EXPECT_TRUE(is_weak_pane_match(fda, {"kavri", "access"}));
    // " Settings" is added only when the flag is set, and not when the name already ends with it.
    EXPECT_EQ(pane("Wi-Fi", "w").name, "Wi-Fi Settings");
    EXPECT_EQ(settings_pane_record("Wi-Fi", "w", true, {}, {}, false).name, "Wi-Fi");
    EXPECT_EQ(settings_pane_record("Sound Settings", "s", true, {}, {}, true).name, "Sound Settings");
}

// "no" is a two-byte prefix of every name here, so all score 80 and the order falls to length and
// then case-insensitive spelling: "Nota" has 4 letters, both "notes" spellings have 5, and
// "Notebook" has 8.
TEST(AppRanking, OrderAndThinning) {
    // Equal scores: shorter names first, then alphabetically without case.
    std::vector<AppRecord> records{application("Notebook"), application("notes"), application("Notes"),
                                   application("Nota")};
    EXPECT_EQ(names(rank_apps(records, {"no"}, 80)), (Words{"Nota", "notes", "Notes", "Notebook"}));

    // A pane found only through its terms goes when an application ranks.
    std::vector<AppRecord> mixed{pane("Wi-Fi", "w", {"Wireless Network"}), application("Wireless Diagnostics")};
    // The pane matches "wireless" only through its term, which makes it weak, so it drops out once
    // an application ranks by name; given alone, it stays.
    EXPECT_EQ(names(rank_apps(mixed, {"wireless"}, 55)), Words{"Wireless Diagnostics"});
    EXPECT_EQ(names(rank_apps({mixed[0]}, {"wireless"}, 55)), Words{"Wi-Fi Settings"});

    // At most four panes, even above an application.
    std::vector<AppRecord> many;
    // Each "Sound" pane matches "sound" exactly, while "Sounder" is only a prefix match, yet only
    // four panes are kept (a to d, in insertion order) and the application follows them.
    for (const char* id : {"a", "b", "c", "d", "e"}) many.push_back(pane("Sound", id));
    many.push_back(application("Sounder"));
    const std::vector<RankedRow> rows = rank_apps(many, {"sound"}, 55);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3].record.bundle_id, "d");
    EXPECT_EQ(rows[4].record.name, "Sounder");
}

TEST(AppRanking, KeepRulesAndCategories) {
    std::vector<RankedRow> rows;
    // Scores 100, 90, 80, 70 and 55; the keep rules are checked against these.
    for (std::uint32_t s : {100u, 90u, 80u, 70u, 55u}) rows.push_back({s, application("A" + std::to_string(s))});
    // Rows no more than 20 below the best survive here: 100, 90 and 80 stay, and 70 goes.
    EXPECT_EQ(names(keep_near_best(rows)), (Words{"A100", "A90", "A80"}));
    // On the rows 80, 70 and 55, the flag decides whether 70 survives next to 80.
    EXPECT_EQ(names(keep_near_best_strong(std::vector<RankedRow>(rows.begin() + 2, rows.end()), false)), Words{"A80"});
    EXPECT_EQ(names(keep_near_best_strong(std::vector<RankedRow>(rows.begin() + 2, rows.end()), true)),
              (Words{"A80", "A70"}));
    EXPECT_EQ(keep_first(rows, 4).size(), 4u);
    std::vector<RankedRow> twenty(20, {100, application("X")});
    // Twenty equal rows are cut to twelve, so a cap applies even without a score gap.
    EXPECT_EQ(keep_near_best(twenty).size(), 12u);

    // "developer" selects the developer-tools category. A null result means the words are not a
    // category request, as with {"for"} or words that still contain "apps". An empty list means a
    // known category with no applications, as "games" shows.
    EXPECT_EQ(names(*category_apps(library(), {"developer"})), (Words{"Visual Studio Code", "Xcode"}));
    EXPECT_FALSE(category_apps(library(), {"apps", "for", "chat"}));
    EXPECT_EQ(names(*category_apps(library(), {"for", "chat"})), Words{"Chatter"});
    EXPECT_FALSE(category_apps(library(), {"for"}));
    EXPECT_EQ(category_apps(library(), {"games"})->size(), 0u);
    // Only the ten applications are listed, alphabetically; panes are excluded.
    EXPECT_EQ(names(all_applications(library())).front(), "Calculator");
    EXPECT_EQ(all_applications(library()).size(), 10u);
}

// Confidence needs a launch verb or an app word: "zoom" finds Zoom but is not confident. Paths,
// file-like words and "find notes about" requests return nothing. A typo like "slacck" is found
// only after "open".
TEST(AppSearch, AnswersTheTableOfRequests) {
    struct Case {
        const char* request;
        Words want;
        bool confident;
    };
    const std::vector<Case> cases{
        {"Open the Calculator app", {"Calculator"}, true},
        {"show my apps",
         {"Calculator", "Chatter", "Disk Utility", "Notebook", "Notes", "Photos", "Slack", "Visual Studio Code", "Xcode",
          "Zoom"},
         true},
        {"apps", {"Calculator", "Chatter", "Disk Utility", "Notebook", "Notes", "Photos", "Slack", "Visual Studio Code", "Xcode",
          "Zoom"},
         true},
        {"developer apps", {"Visual Studio Code", "Xcode"}, true},
        {"developer app", {"Visual Studio Code", "Xcode"}, true},
        {"zoom app", {"Zoom"}, true},
        {"zoom", {"Zoom"}, false},
        {"open slack", {"Slack"}, true},
        {"open my invoices", {}, false},
        {"~/Documents/Notes", {}, false},
        {"report.pdf app", {}, false},
        {"notes.txt app", {}, false},
        {"disk-utility app", {"Disk Utility"}, true},
        {"disk-utility", {"Disk Utility"}, false},
        {"vs code", {"Visual Studio Code"}, false},
        {"open vs code", {"Visual Studio Code"}, true},
        {"find notes about the slack app", {}, false},
        {"open slacck", {"Slack"}, true},
        {"slacck", {}, false},
        {"bluetooth settings", {"Bluetooth Settings"}, false},
        {"open bluetooth settings", {"Bluetooth Settings"}, true},
        {"kavri access", {"Full Disk Access Settings"}, false},
        {"give kavri full disk access", {"Full Disk Access Settings"}, false},
        {"no", {"Notes", "Notebook", "Notifications Settings"}, false},
    };
    for (const Case& c : cases) {
        const AppMatches m = search_records(library(), c.request);
        EXPECT_EQ(names(m.records), c.want) << c.request;
        EXPECT_EQ(m.confident, c.confident) << c.request;
    }
    // With no records, even a request for all applications is not confident.
    EXPECT_EQ(search_records({}, "show my apps").confident, false);
}

// One letter suggests nothing, a one-edit typo counts only after a launch verb, and file-like or
// path text suggests nothing.
TEST(AppSearch, SuggestsWhileTyping) {
    struct Case {
        const char* text;
        Words want;
    };
    const std::vector<Case> cases{
        {"sla", {"Slack"}},
        {"s", {}},
        {"open slacck", {"Slack"}},  // 55 counts after a launch verb
        {"slacck", {}},
        {"open the photos app now", {"Photos"}},
        {"note", {"Notes", "Notebook"}},
        {"no", {"Notes", "Notebook", "Notifications Settings"}},
        {"the notes and the slack of it", {}},  // more than three words left
        {"notes.txt", {}},
        {"~/notes", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(suggest_records(library(), c.text)), c.want) << c.text;
}
