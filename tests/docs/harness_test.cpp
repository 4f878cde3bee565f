// End to end: the built program in its search-harness modes and as the
// sandboxed document worker, on fixture folders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/child_process.hpp"
#include "common/json.hpp"
#include "document_fixtures.hpp"
#include "pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;

// KAVRI_BINARY_DIR is supplied by the build; the fixture skips each test when no file exists at
// this path.
const fs::path kProgram = KAVRI_BINARY_DIR "/kavri";

// status stays -1 and lines stay empty when spawning fails.
struct ProgramRun {
    int status = -1;
    std::vector<std::string> lines;
};

// Writes all of input, then closes stdin so the program sees end of input, and reads at most 64
// MiB (64 << 20) of stdout before waiting; stderr is discarded. Reading before waiting keeps a
// child from blocking on a full pipe.
ProgramRun run_program(const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& env = {"LANG=C"}) {
    child::SpawnOptions o;
    o.argv = {kProgram.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env;
    o.in = child::Stdio::Pipe;
    o.out = child::Stdio::Pipe;
    o.err = child::Stdio::Null;
    auto proc = child::ChildProcess::spawn(o);
    EXPECT_TRUE(proc) << proc.error();
    if (!proc) return {};
    child::write_all(proc->stdin_fd().get(), input);
    proc->stdin_fd().reset();
    std::string out = child::read_all(proc->stdout_fd().get(), 64 << 20);
    ProgramRun run;
    run.status = proc->wait().code;
    // Splits on line feeds: a trailing line feed adds no empty last line, but an empty inner line
    // is kept, so "a\n\nb\n" gives "a", "", "b".
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        run.lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return run;
}

// On bad JSON, records a non-fatal failure and returns an empty Json so the test goes on to its
// other checks.
Json parsed(const std::string& line) {
    auto value = json::parse(line);
    EXPECT_TRUE(value) << line;
    return value ? *value : Json();
}

class Harness : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kProgram)) GTEST_SKIP() << "the kavri program is not part of this build";
    }
    testing::TempDir dir;
};

TEST_F(Harness, DocumentSearchOnASampleHome) {
    testing::TempDir outside;
    // A second folder is passed to the tree builder; the issues below expect two skipped symbolic
    // links.
    testing::write_sample_tree(dir / "home", outside.path());
    const std::string line =
        R"(docsearch {"any":["invoice"],"types":["docx","xlsx","pptx","pdf","csv","md","txt","doc"]})";
    // The same plan twice in one run, so the second answer can be held against the first.
    ProgramRun run = run_program({"--document-search", (dir / "home").string()}, line + "\n" + line + "\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 2u);
    // Keys sorted, as the harness prints them.
    EXPECT_TRUE(run.lines[0].starts_with(R"({"by_name":1,"cache_hits":0,"complete":false,)")) << run.lines[0];
    Json first = parsed(run.lines[0]);
    // Seven matches out of eight files inspected. doc is the only unread type and name_only_files
    // is 1, while legacy/invoice-1998.doc is among the paths.
    EXPECT_EQ(first["paths"], Json::parse(R"(["legacy/invoice-1998.doc","Slides/kickoff.pptx","Papers/scan.pdf",
        "Reports/budget-2024.docx","Reports/ledger.xlsx","data/table.csv","notes/todo.md"])"));
    EXPECT_EQ(first["previews"][1], "Kickoff\nInvoice workflow and invoice approval");
    EXPECT_EQ(first["previews"][3], "Quarterly budget review\nEvery invoice was paid on time.");
    EXPECT_EQ(first["previews"][4], "Ledger\nInvoice Amount\nAcme 120");
    EXPECT_EQ(first["issues"], Json::parse(R"({"symlink_skipped":2})"));
    EXPECT_EQ(first["matched"], 7);
    EXPECT_EQ(first["inspected"], 8);
    EXPECT_EQ(first["skipped"], 4);
    EXPECT_EQ(first["name_only_files"], 1);
    EXPECT_EQ(first["unread_types"], Json::parse(R"(["doc"])"));
    EXPECT_FALSE(first.contains("hold_all"));

    // The same line again: one worker, every readable file from its cache.
    Json second = parsed(run.lines[1]);
    // On the repeat, all seven matched files come from cache, in the same order.
    EXPECT_EQ(second["cache_hits"], 7);
    EXPECT_EQ(second["paths"], first["paths"]);
}

TEST_F(Harness, PlanErrorsGiveOneLineEach) {
    dir.write("a.md", "alpha");
    // Each bad line must give exactly one error line of this exact form, the empty line included.
    // The valid plan at the end proves the harness keeps reading after errors.
    const std::pair<std::string, std::string> cases[] = {
        {"docsearch {}", "document_content_required"},
        {"", "document_plan_format"},
        {R"(docsearch {"any":["alpha"],"colour":"red"})", "document_plan_schema"},
        {R"(docsearch {"any":["alpha"],"types":[]})", "document_format_unsupported"},
        {R"(docsearch {"any":["alpha"],"exclude_paths":["../x"]})", "document_exclusion_invalid"},
        {R"(docsearch {"any":["alpha"],"time":{"field":"modified","within_ms":5}})", "document_time_invalid"},
    };
    std::string input;
    for (const auto& [line, slug] : cases) input += line + "\n";
    input += "docsearch {\"any\":[\"alpha\"]}\n";
    ProgramRun run = run_program({"--document-search", dir.path().string()}, input);
    EXPECT_EQ(run.status, 0);
    // One output line per input line: no error may add a line or swallow one.
    ASSERT_EQ(run.lines.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(run.lines[i], R"({"complete":false,"error":")" + cases[i].second + R"(","paths":[]})")
            << cases[i].first;
    }
    EXPECT_EQ(parsed(run.lines.back())["paths"], Json::parse(R"(["a.md"])"));
}

TEST_F(Harness, InputLineLimit) {
    dir.write("a.md", "alpha");
    // With its line feed, the first line is 4106 bytes: accepted as a line and refused as a plan.
    // The second is one byte longer; it ends the run with status 2 and no reply, so only one line
    // comes back.
    std::string ok_line(4105, 'x');  // 4106 bytes with the line feed: read (and refused as a plan)
    ProgramRun run = run_program({"--document-search", dir.path().string()}, ok_line + "\n" + std::string(4106, 'x') + "\n");
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(parsed(run.lines[0])["error"], "document_plan_format");

    // A last line without a line feed is refused: status 2 and no output at all.
    run = run_program({"--document-search", dir.path().string()}, "docsearch {}");  // no line feed
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.lines.empty());
}

TEST_F(Harness, EvaluateSearchRunsCommandsAndPlans) {
    dir.write("notes/a.md", "alpha");
    dir.write("b.txt", "beta");
    // A shell command and an empty line are both refused, while a plan with a best-fit prefix
    // runs. The find line is added only when that tool was built, so 3 or 4 lines are expected.
    std::string input = "rm -rf notes\n\nbest-fit docsearch {\"any\":[\"alpha\"]}\n";
    bool have_find = fs::exists(KAVRI_BINARY_DIR "/tools/find");
    if (have_find) input += "find . -name '*.md'\n";
    ProgramRun run = run_program({"--evaluate-search", dir.path().string()}, input);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), have_find ? 4u : 3u);
    EXPECT_EQ(run.lines[0], R"({"complete":false,"error":"legacy_blocked_or_approval_required","paths":[]})");
    EXPECT_EQ(run.lines[1], R"({"complete":false,"error":"legacy_blocked_or_approval_required","paths":[]})");
    EXPECT_EQ(parsed(run.lines[2])["paths"], Json::parse(R"(["notes/a.md"])"));
    // notes still exists, so the rm line was not carried out.
    EXPECT_TRUE(fs::exists(dir / "notes/a.md"));
    if (have_find) {
        Json listed = parsed(run.lines[3]);
        EXPECT_EQ(listed["paths"], Json::parse(R"(["notes/a.md"])")) << run.lines[3];
        // A find listing gives paths with no previews and marks the search complete.
        EXPECT_EQ(listed["previews"], Json::array());
        EXPECT_EQ(listed["complete"], true);
        EXPECT_EQ(listed["matched"], 1);
    }
}

TEST_F(Harness, ModeWordsNeedTheirFolder) {
    ProgramRun run = run_program({"--document-search"}, "docsearch {\"any\":[\"alpha\"]}\n");
    EXPECT_NE(run.status, 0);  // the window, not the harness
    EXPECT_TRUE(run.lines.empty());
    // Mode flags are matched with their case: a differently cased flag gives no harness output.
    run = run_program({"--Document-Search", dir.path().string()}, "docsearch {\"any\":[\"alpha\"]}\n");
    EXPECT_TRUE(run.lines.empty());
}

TEST_F(Harness, WorkerRunsConfined) {
    dir.write("a.md", "alpha");
    child::SpawnOptions o;
    o.argv = {kProgram.string(), "--document-worker"};
    o.env = std::vector<std::string>{"LANG=C", "LC_ALL=C"};
    // The worker searches its working directory, so a.md is reported relative to it.
    o.cwd = dir.path().string();
    o.in = child::Stdio::Pipe;
    o.out = child::Stdio::Pipe;
    o.err = child::Stdio::Null;
    auto worker = child::ChildProcess::spawn(o);
    ASSERT_TRUE(worker) << worker.error();
    ASSERT_TRUE(child::write_all(worker->stdin_fd().get(), "docsearch {\"any\":[\"alpha\"]}\n"));
    // The reply proves the sandbox is on: the worker searches only after confining itself.
    std::string reply;
    char c;
    while (reply.size() < 4096 && ::read(worker->stdout_fd().get(), &c, 1) == 1 && c != '\n') reply += c;
    EXPECT_TRUE(reply.starts_with(R"({"paths":["a.md"],"previews":["alpha"],)")) << reply;

    // The status is read while the worker still waits for more input. NoNewPrivs 1 means exec can
    // no longer raise its privileges.
    std::ifstream status("/proc/" + std::to_string(worker->pid()) + "/status");
    std::string line, no_new_privs, seccomp;
    while (std::getline(status, line)) {
        if (line.starts_with("NoNewPrivs:")) no_new_privs = line;
        if (line.starts_with("Seccomp:")) seccomp = line;
    }
    EXPECT_EQ(no_new_privs, "NoNewPrivs:\t1");
    EXPECT_EQ(seccomp, "Seccomp:\t2");  // a filter is in force

    // Closing stdin ends the worker's input, after which it must exit with 0.
    worker->stdin_fd().reset();
    EXPECT_EQ(worker->wait().code, 0);
}

TEST_F(Harness, WorkerThatCannotConfineItselfExits72) {
    // Its folder is gone before it starts, so the sandbox has no root to allow.
    fs::create_directory(dir / "gone");
    child::SpawnOptions o;
    // The shell enters the folder, removes it and execs the program there, so the worker starts in
    // a deleted directory. "sh" fills $0, which makes the folder $1 and the program $2.
    o.argv = {"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" --document-worker", "sh",
              (dir / "gone").string(), kProgram.string()};
    o.in = child::Stdio::Pipe;
    o.out = child::Stdio::Pipe;
    o.err = child::Stdio::Null;
    auto worker = child::ChildProcess::spawn(o);
    ASSERT_TRUE(worker) << worker.error();
    child::write_all(worker->stdin_fd().get(), "docsearch {\"any\":[\"alpha\"]}\n");
    worker->stdin_fd().reset();
    // The worker must write nothing and exit with 72, rather than answer the plan.
    EXPECT_EQ(child::read_all(worker->stdout_fd().get(), 4096), "");
    EXPECT_EQ(worker->wait().code, 72);
}

TEST_F(Harness, StalledPdfCostsOnlyItsOwnTime) {
    // A slow PDF sits next to a quick PDF and a note, both of which hold alpha.
    dir.write("slow-report.pdf", testing::make_slow_pdf(7, 20));
    dir.write("alpha.pdf", testing::make_text_pdf({"alpha in a quick file"}));
    dir.write("alpha.md", "alpha note");
    const std::string line = R"(docsearch {"any":["alpha"],"types":["pdf","md"]})";
    ProgramRun run = run_program({"--document-search", dir.path().string()}, line + "\n" + line + "\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 2u);
    Json first = parsed(run.lines[0]);
    // The file's own 5-second budget ended it, not the search's 30 seconds.
    EXPECT_EQ(first["issues"], Json::parse(R"({"pdf_too_slow":1})")) << run.lines[0];
    // Both quick files match despite the slow one.
    EXPECT_EQ(first["matched"], 2);
    // The worker lived on with its cache: the slow file's outcome is not read again.
    Json second = parsed(run.lines[1]);
    // All three files come from cache, the slow one included, so its outcome is kept and not tried
    // again.
    EXPECT_EQ(second["cache_hits"], 3) << run.lines[1];
    EXPECT_EQ(second["issues"], Json::parse(R"({"pdf_too_slow":1})"));
}

}  // namespace
}  // namespace kavri
