// The document search engine and its extraction pool and cache, run in this
// process over real folders: walk rules, limits, the time filter, size caps,
// the cache across searches, and the pool's handling of changed, late and
// lost files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "docs/document_engine_internal.hpp"
#include "document_fixtures.hpp"
#include "pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kavri::document {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

document_plan::Plan plan_of(std::string_view line, bool best_fit = false) {
    auto plan = document_plan::parse_plan(line);
    EXPECT_TRUE(plan) << line << ": " << plan.error();
    if (!plan) return {};
    plan->best_fit = best_fit;
    return *plan;
}

std::string shown(const SearchResult& r) { return search_result_line(r); }

void set_mtime(const fs::path& path, std::int64_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr std::string_view kAllTypes =
    R"(docsearch {"any":["invoice"],"types":["docx","xlsx","pptx","pdf","csv","md","txt","doc"]})";

class SampleTree : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::TempDir outside;
    fs::path root;
    void SetUp() override {
        root = dir / "home";
        testing::write_sample_tree(root, outside.path());
    }
    SearchResult search(WorkerState& state, std::string_view line = kAllTypes) {
        return run_search(state, root.string(), plan_of(line));
    }
};

TEST_F(SampleTree, FindsEachKindOnceAndCountsWhatItLeftOut) {
    WorkerState state;
    SearchResult r = search(state);
    // Name matches first, then by hits; private, hidden, lock and model files never appear.
    EXPECT_EQ(r.paths, (std::vector<std::string>{"legacy/invoice-1998.doc", "Slides/kickoff.pptx", "Papers/scan.pdf",
                                                 "Reports/budget-2024.docx", "Reports/ledger.xlsx", "data/table.csv",
                                                 "notes/todo.md"}))
        << shown(r);
    ASSERT_EQ(r.previews.size(), r.paths.size());
    EXPECT_EQ(r.previews[0], "");  // the legacy file was never read
    EXPECT_EQ(r.previews[2], "Invoice 7781 from Acme Corporation");
    EXPECT_EQ(r.previews[6], "# To do\nSend the invoice to Orla.");
    EXPECT_EQ(r.matched, 7u);
    EXPECT_EQ(r.by_name, 1u);
    EXPECT_EQ(r.name_only_files, 1u);
    EXPECT_EQ(r.inspected, 8u);  // plain.md is read and does not match
    EXPECT_EQ(r.skipped, 4u);    // .git, node_modules, .config, Library
    EXPECT_EQ(r.issues, (std::map<std::string, std::uint64_t>{{"symlink_skipped", 2}}));
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.cache_hits, 0u);
    EXPECT_EQ(r.unread_types, std::vector<std::string>{"doc"});
}

TEST_F(SampleTree, RepeatedSearchReadsOnlyChangedFiles) {
    WorkerState state;
    SearchResult first = search(state);
    EXPECT_EQ(state.cache.size(), 7u);
    SearchResult second = search(state);
    EXPECT_EQ(second.cache_hits, 7u);
    EXPECT_EQ(second.paths, first.paths);
    EXPECT_EQ(second.previews, first.previews);

    set_mtime(root / "notes/todo.md", 1'000'000'000);
    SearchResult third = search(state);
    EXPECT_EQ(third.cache_hits, 6u);

    // A file the next search no longer meets leaves the cache; one met but
    // not taken (wrong type) stays.
    fs::remove(root / "data/table.csv");
    search(state, R"(docsearch {"any":["invoice"],"types":["md"]})");
    EXPECT_EQ(state.cache.size(), 6u);
    SearchResult again = search(state);
    EXPECT_EQ(again.cache_hits, 6u);
}

// What a search answers, without its timings and cache counts.
std::string answer(SearchResult r) {
    r.search_ms = r.extraction_ms = r.ranking_ms = 0;
    r.cache_hits = 0;
    return search_result_line(r);
}

// Folders of many cached files, so that the files are looked at ahead on
// helper threads: a warm worker must answer every plan exactly as a fresh
// one does, before and after files change under it.
TEST(Engine, WarmSearchesAnswerAsAFreshWorker) {
    testing::TempDir dir;
    const char* words[] = {"Invoices", "taxes", "return", "receipts", "Notes", "policy", "café", "Straße", "alpha"};
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < 40; ++i) {
            std::string text = "Line " + std::to_string(i) + "\n";
            for (int w = 0; w < 12; ++w) text += std::string(words[(i * 7 + w * (f + 2)) % 9]) + (w % 5 ? " " : ", ");
            if (i % 13 == 0) text += "\napi_key = sk_live_4f9a8b7c6d5e4f3a2b1c0d9e\n";
            const char* kinds[] = {"md", "txt", "csv"};
            std::string name = (i % 2 ? "TaxReturn" : "notes-") + std::to_string(i) + "." + kinds[i % 3];
            dir.write("folder" + std::to_string(f) + "/" + name, text);
        }
    }
    const std::vector<std::pair<std::string, bool>> plans = {
        {R"(docsearch {"any":["invoices","receipts"],"types":["md","txt","csv"],"limit":500})", false},
        {R"(docsearch {"v":2,"concepts":[["tax"],["return"]],"types":["md","txt","csv"],"limit":500})", false},
        {R"(docsearch {"v":2,"concepts":[["taxes"],["return"],["receipt"]],"types":["md","txt","csv"],"limit":500})",
         true},
        {R"(docsearch {"v":2,"credential":true,"concepts":[["api key"]],"types":["txt","md","docx"]})", true},
        {R"(docsearch {"all":["return"],"exclude":["café"],"types":["txt"],"order":"newest"})", false},
    };
    WorkerState warm;
    auto compare_all = [&](const char* when) {
        for (const auto& [line, best_fit] : plans) {
            WorkerState fresh;
            std::string want = answer(run_search(fresh, dir.path().string(), plan_of(line, best_fit)));
            SearchResult got = run_search(warm, dir.path().string(), plan_of(line, best_fit));
            EXPECT_EQ(answer(got), want) << when << ": " << line;
        }
    };
    compare_all("first");
    SearchResult again = run_search(warm, dir.path().string(), plan_of(plans[0].first));
    EXPECT_EQ(again.cache_hits, 120u);  // every file from the cache

    // Touched, replaced by a link, unreadable by mode, removed, and new.
    dir.write("folder0/notes-4.txt", "receipts, changed");
    set_mtime(dir / "folder0/notes-4.txt", 1'000'000'000);
    fs::remove(dir / "folder1/TaxReturn5.csv");
    fs::create_symlink(dir / "folder2/notes-6.md", dir / "folder1/TaxReturn5.csv");
    ASSERT_EQ(::chmod((dir / "folder2/TaxReturn7.txt").c_str(), 0), 0);
    fs::remove(dir / "folder2/notes-8.csv");
    dir.write("folder0/TaxReturn99.txt", "taxes return receipts Invoices");
    compare_all("after changes");
    SearchResult changed = run_search(warm, dir.path().string(), plan_of(plans[0].first));
    EXPECT_EQ(changed.issues, (std::map<std::string, std::uint64_t>{{"symlink_skipped", 1}, {"unreadable", 1}}));
    EXPECT_EQ(changed.inspected, 118u);
    EXPECT_EQ(changed.cache_hits, 118u);  // the changed and the new file were read by the searches before
}

TEST(Engine, WalkRulesByFlag) {
    testing::TempDir dir;
    dir.write(".claude/projects/.hidden/notes.md", "alpha");
    dir.write(".config/.env", "TOKEN=alpha");
    dir.write(".config/other.md", "alpha");
    dir.write("Library/CloudStorage/Drive/cloud.md", "alpha");
    dir.write("Library/Preferences/pref.md", "alpha");
    dir.write("~$notes.txt", "alpha");
    dir.write("~$notes.docx", "alpha");
    dir.write("tok/vocab.txt", "alpha");
    dir.write("lonely/vocab.txt", "alpha");
    dir.write("Archive/old.md", "alpha");
    struct Case {
        const char* name;
        std::string line;
        bool agents;
        bool hidden;
        std::vector<std::string> paths;
    };
    dir.write("tok/tokenizer.json", "{}");
    const std::vector<Case> cases = {
        {"plain", R"(docsearch {"any":["alpha"],"types":["md","txt"]})", false, false,
         {"Archive/old.md", "Library/CloudStorage/Drive/cloud.md", "lonely/vocab.txt", "~$notes.txt"}},
        {"excluded path", R"(docsearch {"any":["alpha"],"types":["md","txt"],"exclude_paths":["Archive"]})", false,
         false, {"Library/CloudStorage/Drive/cloud.md", "lonely/vocab.txt", "~$notes.txt"}},
        {"agent files", R"(docsearch {"any":["alpha"],"types":["md"]})", true, false,
         {".claude/projects/.hidden/notes.md", "Archive/old.md", "Library/CloudStorage/Drive/cloud.md"}},
        {"hidden files", R"(docsearch {"any":["alpha"],"types":["md"]})", false, true,
         {".config/other.md", "Archive/old.md", "Library/CloudStorage/Drive/cloud.md"}},
        {"env enters hidden folders for env files only", R"(docsearch {"any":["alpha"],"types":["md","env"]})",
         false, false, {".config/.env", "Archive/old.md", "Library/CloudStorage/Drive/cloud.md"}},
        {"scope names an agent folder", R"(docsearch {"any":["alpha"],"types":["md"],"scope":".claude"})", false,
         false, {".claude/projects/.hidden/notes.md"}},
    };
    for (const Case& c : cases) {
        WorkerState state;
        state.with_agent_files = c.agents;
        state.with_hidden_files = c.hidden;
        SearchResult r = run_search(state, dir.path().string(), plan_of(c.line));
        auto paths = r.paths;
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths) << c.name << ": " << shown(r);
    }
}

// The walk's limits end a warm search where they end a fresh one, also when
// the next folder was already listed and handed to the helpers.
TEST(Engine, WarmSearchesStopWhereFreshOnesDo) {
    testing::TempDir dir;
    for (char f : {'a', 'b', 'c'}) {
        std::string folder = std::string(1, f);
        for (int i = 0; i < 20; ++i) dir.write(folder + "/n" + std::to_string(i) + ".md", "alpha beta");
        dir.write(folder + "/deeper/d.md", "alpha");
    }
    const auto plan = plan_of(R"(docsearch {"any":["alpha"],"types":["md"],"limit":500})");
    WorkerState warm;
    run_search(warm, dir.path().string(), plan);
    EngineLimits entries, depth, files;
    entries.max_entries = 45;
    depth.max_depth = 1;
    files.max_files = 30;
    for (const EngineLimits* limits : {&entries, &depth, &files}) {
        WorkerState fresh;
        std::string want = answer(run_search(fresh, dir.path().string(), plan, *limits));
        EXPECT_EQ(answer(run_search(warm, dir.path().string(), plan, *limits)), want);
        // The limited search met fewer files; fill the cache again.
        run_search(warm, dir.path().string(), plan);
    }
}

TEST(Engine, DepthEntryAndFileLimits) {
    testing::TempDir dir;
    dir.write("a/b/c/deep.md", "alpha");
    dir.write("a/b/mid.md", "alpha");
    dir.write("top.md", "alpha");
    dir.write("second.md", "alpha");
    WorkerState state;
    EngineLimits depth;
    depth.max_depth = 2;
    SearchResult r = run_search(state, dir.path().string(), plan_of(R"(docsearch {"any":["alpha"],"types":["md"]})"), depth);
    EXPECT_EQ(r.issues.at("directory_depth_limit"), 1u) << shown(r);
    EXPECT_EQ(r.matched, 3u);  // a/b (depth 2) is listed, a/b/c (depth 3) is not

    EngineLimits files;
    files.max_files = 1;
    r = run_search(state, dir.path().string(), plan_of(R"(docsearch {"any":["alpha"],"types":["md"]})"), files);
    EXPECT_EQ(r.issues.at("scan_limit"), 1u) << shown(r);
    EXPECT_EQ(r.inspected, 1u);
    EXPECT_FALSE(r.complete);
}

TEST(Engine, TimeFilterCountsWholeSeconds) {
    testing::TempDir dir;
    const std::int64_t now = 1'700'000'000;
    set_mtime(dir.write("fresh.md", "alpha"), now - 86'399);
    set_mtime(dir.write("stale.md", "alpha"), now - 86'400);
    set_mtime(dir.write("future.md", "alpha"), now + 500);
    FixedClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(now))};
    EngineLimits limits;
    limits.clock = &clock;
    WorkerState state;
    SearchResult r = run_search(state, dir.path().string(),
                                plan_of(R"(docsearch {"any":["alpha"],"types":["md"],"time":{"field":"modified","within_days":1}})"), limits);
    auto paths = r.paths;
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"fresh.md", "future.md"})) << shown(r);
    EXPECT_EQ(r.inspected, 2u);
    EXPECT_TRUE(r.complete);
}

TEST(Engine, SizeCapsByFormat) {
    testing::TempDir dir;
    for (const char* name : {"big-alpha.pdf", "big-alpha.pptx"}) {
        int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 20 * 1024 * 1024), 0);  // sparse: cheap to make
        ::close(fd);
    }
    WorkerState state;
    SearchResult r = run_search(state, dir.path().string(),
                                plan_of(R"(docsearch {"any":["alpha"],"types":["pdf","pptx"]})"));
    EXPECT_EQ(r.issues.at("file_too_large"), 1u) << shown(r);
    // The presentation is within its 2 GiB cap and is read (and refused as a package).
    EXPECT_EQ(r.issues.size(), 2u) << shown(r);
    EXPECT_EQ(r.inspected, 2u);
    // Both names match, so both stay candidates by name.
    EXPECT_EQ(r.by_name, 2u);
}

TEST(Engine, RootAndScopeFailuresEndTheSearchEarly) {
    testing::TempDir dir;
    dir.write("x/a.md", "alpha");
    fs::create_directory_symlink(dir / "x", dir / "linked");
    WorkerState state;
    SearchResult r = run_search(state, (dir / "linked").string(), plan_of(R"(docsearch {"any":["alpha"]})"));
    EXPECT_EQ(r.issues, (std::map<std::string, std::uint64_t>{{"root_unreadable", 1}}));
    EXPECT_TRUE(r.paths.empty());

    r = run_search(state, dir.path().string(), plan_of(R"(docsearch {"v":3,"any":["alpha"],"scope":"nowhere"})"));
    EXPECT_EQ(r.issues, (std::map<std::string, std::uint64_t>{{"scope_not_found", 1}})) << shown(r);
    EXPECT_EQ(r.inspected, 0u);
}

// ---- pool and cache --------------------------------------------------------

TEST(ExtractionPool, ThreadCount) {
    EXPECT_EQ(pool_thread_count(3, 8), 3u);
    EXPECT_EQ(pool_thread_count(32, 4), 4u);
    EXPECT_EQ(pool_thread_count(32, 64), 8u);
    EXPECT_EQ(pool_thread_count(5, 0), 1u);
}

CandidateFile candidate_for(int root_fd, const std::string& path, const std::string& format) {
    CandidateFile file;
    file.path = path;
    file.format = format;
    struct stat st {};
    EXPECT_EQ(::fstatat(root_fd, path.c_str(), &st, 0), 0) << path;
    file.identity = identity_of(st);
    return file;
}

TEST(ExtractionPool, ReadsChangedAndLateFiles) {
    testing::TempDir dir;
    dir.write("a.pdf", testing::make_text_pdf({"alpha one"}));
    dir.write("b.pdf", testing::make_text_pdf({"alpha two"}));
    dir.write("c.pptx", testing::make_pptx({"alpha three"}));
    UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<CandidateFile> chunk = {candidate_for(root.get(), "a.pdf", "pdf"),
                                        candidate_for(root.get(), "b.pdf", "pdf"),
                                        candidate_for(root.get(), "c.pptx", "pptx")};
    // b.pdf is replaced after the walk saw it: same path, new inode.
    fs::remove(dir / "b.pdf");
    dir.write("b.pdf", testing::make_text_pdf({"alpha two"}));
    SearchContext context = make_search_context(plan_of(R"(docsearch {"any":["alpha"]})"));

    auto slots = extract_in_parallel(chunk, root.get(), context, std::chrono::steady_clock::now() + 30s);
    ASSERT_EQ(slots.size(), 3u);
    ASSERT_TRUE(slots[0] && *slots[0]);
    EXPECT_EQ((*slots[0])->lowered_text, "alpha one");
    ASSERT_TRUE(slots[1] && !*slots[1]);
    EXPECT_EQ(slots[1]->error(), "changed_during_read");
    ASSERT_TRUE(slots[2] && *slots[2]);
    EXPECT_TRUE((*slots[2])->is_presentation);

    auto late = extract_in_parallel(chunk, root.get(), context, std::chrono::steady_clock::now() - 1s, 2);
    for (const auto& slot : late) {
        ASSERT_TRUE(slot && !*slot);
        EXPECT_EQ(slot->error(), "search_timeout");
    }
}

TEST(ExtractionPool, LostSlotsAreCountedNotDropped) {
    testing::TempDir dir;
    UniqueFd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<CandidateFile> chunk(3);
    chunk[0].path = "a.pdf", chunk[0].format = "pdf";
    chunk[1].path = "b.pptx", chunk[1].format = "pptx";
    chunk[2].path = "alpha.pptx", chunk[2].format = "pptx";
    chunk[2].stem_match = true;
    ExtractionOutcome read;
    read.lowered_text = "alpha";
    std::vector<PoolSlot> slots = {std::nullopt, std::nullopt, PoolOutcome(read)};
    WorkerState state;
    SearchResult result;
    std::vector<DocumentCandidate> candidates;
    SearchContext context = make_search_context(plan_of(R"(docsearch {"any":["alpha"]})"));
    evaluate_pool_outcomes(state, chunk, slots, context, result, candidates);
    EXPECT_EQ(result.issues,
              (std::map<std::string, std::uint64_t>{{"extractor_panicked", 1}, {"pdf_unreadable", 1}}));
    EXPECT_FALSE(result.complete);
    ASSERT_EQ(candidates.size(), 1u);  // the file after the lost ones is still evaluated
    EXPECT_EQ(candidates[0].path, "alpha.pptx");
}

TEST(ExtractionCacheTest, BudgetsAndMetPaths) {
    ExtractionOutcome ten;
    ten.lowered_text = "0123456789";
    ExtractionCache bytes(25, 100);
    EXPECT_TRUE(bytes.store("a", ten));
    EXPECT_TRUE(bytes.store("b", ten));
    EXPECT_FALSE(bytes.store("c", ten));  // 30 bytes would pass the budget
    EXPECT_EQ(bytes.total_bytes(), 20u);
    EXPECT_TRUE(bytes.store("a", ten));  // a replacement does not grow the total
    EXPECT_EQ(bytes.total_bytes(), 20u);

    ExtractionCache entries(1'000, 2);
    EXPECT_TRUE(entries.store("a", ten));
    EXPECT_TRUE(entries.store("b", ten));
    EXPECT_FALSE(entries.store("c", ten));
    EXPECT_NE(entries.lookup("a", ten.identity), nullptr);
    FileIdentity other;
    other.inode = 9;
    EXPECT_EQ(entries.lookup("a", other), nullptr);  // another version of the file is a miss

    entries.mark_met("b");
    entries.keep_only_met();
    EXPECT_FALSE(entries.holds("a"));
    EXPECT_TRUE(entries.holds("b"));
    EXPECT_EQ(entries.total_bytes(), 10u);
}

TEST(Engine, CleanNames) {
    EXPECT_TRUE(is_clean_name("Résumé 2024.docx"));
    EXPECT_FALSE(is_clean_name("bad\x01name.md"));
    EXPECT_FALSE(is_clean_name("c1\xC2\x85.md"));  // U+0085
    EXPECT_FALSE(is_clean_name("\xFF.md"));
    EXPECT_FALSE(is_clean_name(std::string(2049, 'a')));
}

}  // namespace
}  // namespace kavri::document
