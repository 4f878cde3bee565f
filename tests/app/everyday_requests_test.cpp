// Everyday requests, typed as people type them, through the whole road: the
// headless App, the real stand-in model, the real word rules and the
// sandboxed runner, over a home of known files. Each request's listed files
// are compared with the files it asks for (everyday_requests.txt).
//
// The App's clock and the stand-in's are held at one moment (a Wednesday
// noon); the sandboxed find counts ages from the real clock, so every file's
// times are moved by the same distance the real clock is ahead, and the ages
// it sees are the ones the fixed moment gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app_harness.hpp"
#include "exec/sandbox.hpp"
#include "support/require.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using app::AppPhase;
using namespace std::chrono_literals;

// 2026-06-17 12:00:00 UTC, a Wednesday.
constexpr std::int64_t fixed_now = 1'781'697'600;

// timegm reads the fields as UTC rather than local time, so every HomeFile time is the same moment
// on any machine; the hour defaults to noon.
std::int64_t utc(int year, int month, int day, int hour = 12) {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so June 2026 is 126 and 5.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return static_cast<std::int64_t>(::timegm(&tm));
}

struct HomeFile {
    std::string path;
    std::int64_t modified;  // on the fixed clock
    std::uint64_t size;     // bytes; large ones are sparse
    std::string text;       // written at the start when not empty
};

// About sixty files a person keeps, with the times and sizes the table's
// answers turn on.
std::vector<HomeFile> home_files() {
    // The constants are std::uint64_t, so 3 * G / 2, one and a half GiB, is computed in 64 bits.
    constexpr std::uint64_t K = 1024, M = 1024 * 1024, G = 1024ull * 1024 * 1024;
    return {
        {"Downloads/boarding-pass-LHR.pdf", utc(2026, 6, 16, 9), 200 * K, ""},
        {"Downloads/invoice-0042.pdf", utc(2026, 6, 10, 9), 50 * K, ""},
        {"Downloads/invoice-0043.pdf", utc(2026, 5, 12), 48 * K, ""},
        {"Downloads/setup-tool.dmg", utc(2026, 6, 17, 8), 120 * M, ""},
        {"Downloads/holiday-video.mp4", utc(2025, 7, 20), 300 * M, ""},
        {"Downloads/song-demo.mp3", utc(2026, 3, 14), 4 * M, ""},
        {"Downloads/archive-2021.zip", utc(2021, 11, 5), 3 * G / 2, ""},
        {"Downloads/receipt-amazon.pdf", utc(2026, 6, 15, 14), 30 * K, ""},
        {"Downloads/bank-statement.csv", utc(2026, 5, 30), 12 * K, ""},
        {"Documents/tax-return-2023.pdf", utc(2024, 3, 20), 300 * K, ""},
        {"Documents/Taxes/w2-2022.pdf", utc(2023, 2, 10), 80 * K, ""},
        {"Documents/Taxes/receipts-2022.xlsx", utc(2023, 1, 15), 20 * K, ""},
        {"Documents/Taxes/deductions.csv", utc(2023, 4, 2), 0, "item,amount\ncharity,200\nmileage,340\n"},
        {"Documents/lease-agreement.md", utc(2025, 9, 1), 0,
         "Lease agreement\nThe tenant pays rent on the first day of each month.\n"},
        {"Documents/resume.docx", utc(2026, 6, 5), 25 * K, ""},
        {"Documents/budget-2026.csv", utc(2026, 1, 20), 0, "category,budget\nrent,1200\ngroceries,400\n"},
        {"Documents/meeting-notes.md", utc(2026, 6, 16, 15), 0, "Meeting agenda: the budget review and hiring.\n"},
        {"Documents/project-plan.md", utc(2026, 6, 12), 0, "Project plan: milestones for the launch roadmap.\n"},
        {"Documents/recipes.txt", utc(2024, 11, 11), 0, "Pancake recipe: flour, eggs, milk and ingredients.\n"},
        {"Documents/insurance-policy.txt", utc(2022, 8, 8), 0, "Home insurance policy: premium and coverage.\n"},
        {"Documents/passport-scan.jpg", utc(2020, 1, 9), 2 * M, ""},
        {"Work/quarterly-report.pptx", utc(2026, 4, 22), 2 * M, ""},
        {"Work/pitch-deck.key", utc(2026, 5, 28), 8 * M, ""},
        {"Work/roadmap.md", utc(2026, 6, 14), 0, "Roadmap: the launch in autumn.\n"},
        {"Work/budget-forecast.xlsx", utc(2026, 5, 5), 30 * K, ""},
        {"Work/hiring-plan.md", utc(2026, 2, 11), 0, "Hiring: interview every candidate twice.\n"},
        {"Work/standup.txt", utc(2026, 6, 17, 7), 0, "Standup notes: lunch order and the release.\n"},
        {"Work/Clients/acme-contract.pdf", utc(2025, 12, 1), 150 * K, ""},
        {"Work/Clients/acme-invoice-0051.pdf", utc(2026, 3, 3), 60 * K, ""},
        {"Work/Clients/acme-brief.txt", utc(2026, 4, 2), 0, "Acme wants the contract renewed; budget approved.\n"},
        {"Pictures/beach-2025.jpg", utc(2025, 8, 10), 3 * M, ""},
        {"Pictures/sunset.png", utc(2025, 6, 22), 2 * M, ""},
        {"Pictures/family.heic", utc(2026, 6, 13), 3 * M / 2, ""},
        {"Pictures/screenshot-2026-06-17.png", utc(2026, 6, 17, 9), 500 * K, ""},
        {"Pictures/cat.gif", utc(2024, 2, 2), 900 * K, ""},
        {"Pictures/mountains.webp", utc(2023, 7, 7), 700 * K, ""},
        {"Pictures/old-photo.jpg", utc(2019, 5, 5), 1 * M, ""},
        {"Pictures/Vacation/lisbon-01.jpg", utc(2025, 7, 3), 4 * M, ""},
        {"Pictures/Vacation/lisbon-02.jpg", utc(2025, 7, 4), 4 * M, ""},
        {"Music/podcast-episode.m4a", utc(2026, 6, 1), 40 * M, ""},
        {"Music/favourite-song.mp3", utc(2025, 3, 10), 6 * M, ""},
        {"Music/live-set.flac", utc(2023, 9, 9), 60 * M, ""},
        {"Movies/birthday.mov", utc(2026, 6, 16, 20), 150 * M, ""},
        {"Movies/tutorial.mkv", utc(2024, 6, 15), 700 * M, ""},
        {"Desktop/todo.txt", utc(2026, 6, 17, 11), 0, "todo: call the plumber, pay the invoice\n"},
        {"Desktop/presentation-draft.pptx", utc(2026, 6, 8), 1 * M, ""},
        {"Desktop/scratch.md", utc(2026, 5, 20), 0, "scratch ideas\n"},
        {"Desktop/report-final.pdf", utc(2026, 6, 3), 400 * K, ""},
        {"Desktop/Screenshot 2026-05-02.png", utc(2026, 5, 2), 600 * K, ""},
        {"Projects/app/main.py", utc(2026, 6, 11), 0, "print('hello')\n"},
        {"Projects/app/README.md", utc(2026, 6, 11), 0, "The app prints hello.\n"},
        {"Projects/app/build.sh", utc(2026, 4, 4), 0, "make all\n"},
        {"Projects/site/index.html", utc(2025, 10, 10), 0, "<html>site</html>\n"},
        {"Projects/data.json", utc(2026, 2, 2), 0, "{\"items\": []}\n"},
        {"Books/novel.epub", utc(2022, 12, 12), 800 * K, ""},
        {"Books/cookbook.pdf", utc(2021, 3, 3), 5 * M, ""},
        {"notes.txt", utc(2025, 1, 5), 0, "loose notes about nothing much\n"},
        {"wedding-photo.jpg", utc(2018, 6, 30), 2 * M, ""},
        {"empty-file.txt", utc(2026, 6, 2), 0, ""},
        {".hidden-config", utc(2026, 6, 6), 0, "secret=1\n"},
        {".cache/thumbs.db", utc(2026, 6, 17, 11), 0, "thumbs\n"},
    };
}

// Writes the home with every time moved by `shift` seconds.
void make_home(const fs::path& root, std::int64_t shift) {
    // Parent folders are made for each file, so nested paths such as Work/Clients need no separate
    // list.
    for (const HomeFile& f : home_files()) {
        fs::path p = root / f.path;
        fs::create_directories(p.parent_path());
        {
            std::ofstream out(p, std::ios::binary);
            out << f.text;
        }
        // Only files without text are grown to their size; a file with text keeps the text's
        // length, and a size of 0 with no text stays empty.
        if (f.text.empty() && f.size > 0) fs::resize_file(p, f.size);
        // Access and modification times are both set to the shifted time: a file a day older than
        // fixed_now is a day older than the real clock too.
        timespec times[2] = {{f.modified + shift, 0}, {f.modified + shift, 0}};
        // AT_SYMLINK_NOFOLLOW sets the times on the path itself; a failed assertion returns from
        // make_home and leaves the rest of the home unwritten.
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    }
}

struct Row {
    // The table's own line number, kept so each miss can be found in the file.
    int line = 0;
    std::string group;
    std::string request;
    std::string expected;  // paths joined by spaces, "-" for none, or "unsupported:slug"
};

// Blank lines and lines starting with # are skipped; any other line must split on " | " into
// exactly three cells, group, request and expected, or the test fails and the row is dropped,
// while line numbers keep counting.
std::vector<Row> read_table() {
    // The table is read from the source tree, so it is found wherever the test binary runs.
    std::ifstream in(fs::path(KAVRI_SOURCE_DIR) / "tests/app/everyday_requests.txt");
    std::vector<Row> rows;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::size_t at = 0;
        while (true) {
            std::size_t bar = line.find(" | ", at);
            // With no further bar, the last cell runs to the end of the line.
            cells.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 3;
        }
        EXPECT_EQ(cells.size(), 3u) << "line " << n;
        if (cells.size() == 3) rows.push_back({n, cells[0], cells[1], cells[2]});
    }
    return rows;
}

// "-" means no files; otherwise paths are split on whitespace, and a path written twice counts
// once.
std::set<std::string> expected_set(const std::string& cell) {
    std::set<std::string> out;
    if (cell == "-") return out;
    std::istringstream in(cell);
    for (std::string p; in >> p;) out.insert(p);
    return out;
}

// The set gives sorted order, so two lists of the same paths always join to the same string, and
// no paths give "-" as in the table.
std::string listed(const std::set<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out += (out.empty() ? "" : " ") + p;
    return out.empty() ? "-" : out;
}

// Listed paths as the table writes them: relative, without "./"; spaces
// inside a name are written as "%20" in the table.
std::string table_form(std::string path, const fs::path& root) {
    // The root and "./" are stripped, so a root path ending in Work/my file.md, or ./Work/my
    // file.md, becomes Work/my%20file.md.
    if (path.starts_with(root.string() + "/")) path = path.substr(root.string().size() + 1);
    if (path.starts_with("./")) path = path.substr(2);
    // Each search starts at the beginning again; "%20" holds no space, so the loop ends.
    for (std::size_t at; (at = path.find(' ')) != std::string::npos;) path.replace(at, 1, "%20");
    return path;
}

// The clock is made before the harness that reads it.
struct FixedNowOwner {
    // The clock stands at fixed_now and moves only when the test advances it.
    FixedClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(fixed_now))};
};

// Base classes are built in the order listed, so FixedNowOwner's clock exists when Harness(clock)
// runs.
struct FixedNowHarness : FixedNowOwner, testing::Harness {
    FixedNowHarness() : Harness(clock) {
        services.info = testing::make_developer_tree(tree, true);
        services.info.tools_dir = fs::path(KAVRI_TOOLS_DIR);
        // Document searches run the kavri program from the build folder as their worker.
        services.documents = [](const search::DocumentCall& call) {
            document_client::ClientOptions options;
            options.worker_program = fs::path(KAVRI_BINARY_DIR) / "kavri";
            return document_client::search_documents(call.session, call.root, call.line, call.visibility, call.cancel,
                                                     options);
        };
        // The stand-in counts from the same moment as the App.
        std::ofstream(services.info.model_dir / "scripted-answers.json")
            << Json{{"now", fixed_now}, {"answers", Json::array()}}.dump();
    }
    // tree holds the developer tree behind services.info; files holds the home that requests
    // search.
    testing::TempDir tree;
    testing::TempDir files;
};

TEST(EverydayRequests, TheStandInListsWhatPeopleAskFor) {
    KAVRI_REQUIRE(static_cast<bool>(sandbox::sandbox_available()), "the command sandbox (bubblewrap)");
    const std::vector<Row> rows = read_table();
    std::map<std::string, int> per_group;
    for (const Row& r : rows) ++per_group[r.group];
    // At least 120 rows, and at least 10 in each group, so a cut-down table cannot pass.
    ASSERT_GE(rows.size(), 120u);
    for (const auto& [group, count] : per_group) EXPECT_GE(count, 10) << group;

    FixedNowHarness h;
    // shift is the real time minus fixed_now: if the real clock reads fixed_now + 1000, a file set
    // a day before fixed_now is written a day before the real now.
    const std::int64_t shift = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() -
                               fixed_now;
    make_home(h.files.path(), shift);
    h.start(h.files.path());
    (*h.services.worker).send(model_worker::CheckpointReadyEvent{h.services.info.model_dir});
    ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Idle; }))
        << h.app->display.status;
    ASSERT_TRUE(h.app->runtime.corrections) << "the default model's identity";

    std::vector<std::string> misses;
    int approvals = 0;
    for (const Row& r : rows) {
        app::App& app = *h.app;
        h.type_and_submit(r.request);
        auto settled = [](const app::App& a) {
            return a.display.phase == AppPhase::Done || a.display.phase == AppPhase::Error ||
                   a.display.phase == AppPhase::Blocked || a.display.phase == AppPhase::AwaitingApproval;
        };
        // Any of these four phases ends the wait for this request; only Done can count as a hit.
        bool finished = h.frames_until(settled, 30s);
        if (finished && app.display.phase == AppPhase::AwaitingApproval) {
            // A sorted listing reads times through xargs, which the user allows.
            ++approvals;
            // The clock moves by allow_delay first, so the allow comes no sooner than allow_delay
            // after approval was asked.
            h.clock.advance(app::allow_delay);
            app::UiActions ui;
            ui.allow = true;
            h.frame({}, ui);
            // After the allow, the request counts as finished only if it reaches Done.
            finished = h.frames_until([](const app::App& a) { return a.display.phase != AppPhase::Searching; }, 30s) &&
                       app.display.phase == AppPhase::Done;
        }
        std::set<std::string> got;
        for (const std::string& p : app.display.result_paths) got.insert(table_form(p, h.files.path()));
        std::string outcome = listed(got);
        // A request the App does not support is compared by its shown command rather than by its
        // paths.
        if (app.display.shown_command.starts_with("unsupported:")) outcome = app.display.shown_command;
        // A request that never settled is a miss even if its paths happen to match.
        bool hit = finished && (r.expected.starts_with("unsupported:") ? outcome == r.expected
                                                                       : outcome == listed(expected_set(r.expected)));
        if (!hit) {
            misses.push_back(fmt::format("line {} [{}] \"{}\"\n    line: {}\n    want: {}\n    got:  {} ({}: {})",
                                         r.line, r.group, r.request, app.display.shown_command, r.expected, outcome,
                                         app::phase_name(app.display.phase), app.display.status));
        }
        // The phase is reset to Idle so that the next request starts from an idle App.
        app.display.phase = AppPhase::Idle;
    }
    // For example, 120 rows with 6 misses give 95.0 %, which just passes.
    const double exact = 100.0 * static_cast<double>(rows.size() - misses.size()) / static_cast<double>(rows.size());
    std::string report;
    for (const std::string& m : misses) report += m + "\n";
    std::printf("everyday requests: %zu of %zu exact (%.1f %%), %d allowed by the user first\n%s",
                rows.size() - misses.size(), rows.size(), exact, approvals, report.c_str());
    // The report of every miss is printed above and is also attached to a failure.
    EXPECT_GE(exact, 95.0) << report;
}

}  // namespace
}  // namespace kavri
