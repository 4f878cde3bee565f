// The worker client against the real, sandboxed worker (the built program)
// and against small fake workers that stall, babble or name paths outside
// the root.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "docs/document_client.hpp"
#include "search/search_harness.hpp"
#include "support/temp_dir.hpp"

namespace kavri::document_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = KAVRI_BINARY_DIR "/kavri";
const std::string kLine = R"(docsearch {"any":["alpha"]})";

ClientOptions real_worker() {
    ClientOptions o;
    o.worker_program = kProgram;
    return o;
}

// A stand-in worker: a shell script run in place of the program.
ClientOptions fake_worker(const testing::TempDir& dir, const std::string& body,
                          std::chrono::milliseconds limit = reader_time_limit) {
    auto path = dir.write("fake-worker", "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    ClientOptions o;
    o.worker_program = path;
    o.time_limit = limit;
    return o;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class Client : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kProgram)) GTEST_SKIP() << "the kavri program is not part of this build";
        dir.write("one/alpha.md", "alpha one\n");
        dir.write("two/alpha.md", "alpha two\n");
    }
    testing::TempDir dir;
    std::optional<DocumentReaderSession> session;
    child::CancelCells cancel;
};

TEST_F(Client, ReusesTheWorkerPerRootAndItsCache) {
    auto first = search_documents(session, dir / "one", kLine, {}, cancel, real_worker());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->paths, std::vector<std::string>{"alpha.md"});
    EXPECT_EQ(first->cache_hits, 0u);
    ASSERT_TRUE(session);
    pid_t worker = session->child.pid();
    EXPECT_EQ(cancel.engaged_pid(), 0);  // cleared after the request

    auto second = search_documents(session, dir / "one", kLine, {}, cancel, real_worker());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->cache_hits, 1u);
    EXPECT_EQ(session->child.pid(), worker);

    // Another folder replaces the worker.
    auto other = search_documents(session, dir / "two", kLine, {}, cancel, real_worker());
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->previews, std::vector<std::string>{"alpha two"});
    EXPECT_NE(session->child.pid(), worker);
    pid_t second_worker = session->child.pid();

    // The same path, now another folder (new inode): a new worker, an empty cache.
    fs::rename(dir / "two", dir / "old-two");
    dir.write("two/alpha.md", "alpha again\n");
    auto replaced = search_documents(session, dir / "two", kLine, {}, cancel, real_worker());
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_NE(session->child.pid(), second_worker);
    EXPECT_EQ(replaced->cache_hits, 0u);
}

TEST_F(Client, RefusedPlansStartNothing) {
    std::string long_plan = R"(docsearch {"any":["alpha"])" + std::string(4096, ' ') + "}";
    const std::pair<std::string, std::string> cases[] = {
        {long_plan, "document_plan_format"},
        {"docsearch {}", "document_content_required"},
        {"best-fit docsearch {}", "document_content_required"},
    };
    for (const auto& [line, slug] : cases) {
        auto got = search_documents(session, dir / "one", line, {}, cancel, real_worker());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), slug);
        EXPECT_FALSE(session);
    }
    auto missing = search_documents(session, dir / "nowhere", kLine, {}, cancel, real_worker());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "root_unavailable");
}

TEST_F(Client, StalledWorkerTimesOutAndIsDiscarded) {
    auto got = search_documents(session, dir / "one", kLine, {}, cancel,
                                fake_worker(dir, "exec /bin/sleep 600", 300ms));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "reader_timeout");
    EXPECT_FALSE(session);
    EXPECT_EQ(cancel.engaged_pid(), 0);
}

TEST_F(Client, CancelKillsTheWorker) {
    auto options = fake_worker(dir, "exec /bin/sleep 600");
    pid_t engaged = 0;
    std::thread canceller([&] {
        // Wait until the worker is engaged, then cancel as the window would.
        for (int i = 0; i < 500 && cancel.engaged_pid() == 0; ++i) std::this_thread::sleep_for(10ms);
        engaged = cancel.engaged_pid();
        std::this_thread::sleep_for(50ms);
        child::cancel_job(cancel);
    });
    auto got = search_documents(session, dir / "one", kLine, {}, cancel, options);
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cancelled");
    EXPECT_FALSE(session);
    ASSERT_NE(engaged, 0);
    EXPECT_FALSE(alive(engaged));

    // A later search with a fresh flag starts a new worker.
    child::CancelCells fresh;
    auto after = search_documents(session, dir / "one", kLine, {}, fresh, real_worker());
    ASSERT_TRUE(after) << after.error();
}

TEST_F(Client, WorkerRepliesAreChecked) {
    const std::string report_tail =
        R"("complete":true,"limited":false,"matched":4,"inspected":4,"cache_hits":0,)"
        R"("issues":{"output_scope_guard":9},"search_ms":1,"extraction_ms":0,"ranking_ms":0})";
    fs::create_directory(dir / "one/folder");
    fs::create_symlink("/etc/hostname", dir / "one/out-link.md");
    struct Case {
        const char* name;
        std::string script;
        std::string slug;  // empty: success
    } cases[] = {
        {"babble", "read line; echo 'not json'; exec /bin/sleep 600", "reader_protocol_error"},
        {"silent exit", "read line; exit 0", "reader_stopped"},
        {"cut line", "read line; printf '{\"paths\":'; exit 0", "reader_output_limit"},
        {"paths outside", "read line; echo '{\"paths\":[\"../two/alpha.md\",\"/etc/hostname\",\"out-link.md\","
                          "\"folder\",\"alpha.md\"],\"previews\":[\"p1\"]," + report_tail + "'; exec /bin/sleep 600",
         ""},
    };
    for (const Case& c : cases) {
        std::optional<DocumentReaderSession> own;
        auto got = search_documents(own, dir / "one", kLine, {}, cancel, fake_worker(dir, c.script));
        if (!c.slug.empty()) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.slug) << c.name;
            EXPECT_FALSE(own) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(got->paths, std::vector<std::string>{"alpha.md"});
        EXPECT_EQ(got->previews, std::vector<std::string>{""});  // the fifth path had no preview
        EXPECT_EQ(got->issues.at("output_scope_guard"), 4u);
        EXPECT_TRUE(own);
    }
}

// The harness's settings reach the worker as the request line's words.
TEST_F(Client, HarnessPassesItsSettingsToTheWorker) {
    struct Case {
        search_harness::HarnessSettings settings;
        std::string seen;
    };
    const Case cases[] = {
        {{}, kLine},
        {{.include_ai_artefacts = true}, "with-agent-files " + kLine},
        {{.include_ai_artefacts = true, .include_hidden_files = true}, "with-agent-files with-hidden-files " + kLine},
    };
    for (const Case& c : cases) {
        const fs::path seen = dir / "seen";
        fs::remove(seen);
        auto options = fake_worker(dir, "read line; printf '%s\\n' \"$line\" > '" + seen.string() + "'; exec /bin/sleep 600",
                                   300ms);
        int input[2], output[2];
        ASSERT_EQ(::pipe(input), 0);
        ASSERT_EQ(::pipe(output), 0);
        const std::string request = kLine + "\n";
        ASSERT_EQ(::write(input[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
        ::close(input[1]);
        EXPECT_EQ(search_harness::run_search_harness_on(input[0], output[1], dir / "one", c.settings, options), 0);
        ::close(input[0]);
        ::close(output[1]);
        char reply[4096];
        const ssize_t got = ::read(output[0], reply, sizeof reply);
        ::close(output[0]);
        EXPECT_NE(std::string(reply, got > 0 ? static_cast<std::size_t>(got) : 0).find("\"reader_timeout\""),
                  std::string::npos);
        EXPECT_EQ(testing::read_file(seen), c.seen + "\n");
    }
}

TEST(KeepPathsInsideRoot, DropsWhatLeavesTheRoot) {
    testing::TempDir dir;
    dir.write("root/a.md", "a");
    dir.write("root/sub/b.md", "b");
    dir.write("elsewhere.md", "x");
    fs::create_symlink(dir / "elsewhere.md", dir / "root/link.md");
    fs::create_symlink("a.md", dir / "root/inner-link.md");
    auto root = fs::canonical(dir / "root");
    KeptPaths kept = keep_paths_inside_root({"link.md", "sub/../a.md", "/etc/hostname", "sub", "sub/b.md", "a.md",
                                             "inner-link.md", "missing.md"},
                                            {"p0", "p1", "p2"}, root);
    EXPECT_EQ(kept.paths, (std::vector<std::string>{"sub/b.md", "a.md", "inner-link.md"}));
    EXPECT_EQ(kept.previews, (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(kept.removed, 5u);

    kept = keep_paths_inside_root({"a.md", "nope.md", "sub/b.md"}, {"first", "second", "third"}, root);
    EXPECT_EQ(kept.previews, (std::vector<std::string>{"first", "third"}));
}

// Paths through linked folders, odd spellings and folders met twice get
// the same answer as the one-path-at-a-time check, whichever way it is
// reached.
TEST(KeepPathsInsideRoot, LinkedFoldersAndOddSpellings) {
    testing::TempDir dir;
    dir.write("root/sub/b.md", "b");
    dir.write("root/sub/deeper/c.md", "c");
    dir.write("outside/d.md", "d");
    fs::create_symlink(dir / "root/sub", dir / "root/inner-dir");
    fs::create_symlink(dir / "outside", dir / "root/outer-dir");
    fs::create_symlink(dir / "root/outer-dir", dir / "root/sub/chain");
    fs::create_symlink(dir / "root", dir / "root-link");
    auto root = fs::canonical(dir / "root");
    struct Case {
        const char* path;
        bool kept;
    } cases[] = {
        {"sub/b.md", true},          {"sub/deeper/c.md", true},      {"inner-dir/b.md", true},
        {"inner-dir/deeper/c.md", true}, {"outer-dir/d.md", false},  {"sub/chain/d.md", false},
        {"sub/./b.md", true},        {"sub//b.md", true},            {"./sub/b.md", true},
        {"sub/deeper", false},       {"sub/missing.md", false},      {"sub/b.md/", false},
        {"outer-dir/d.md", false},   {"inner-dir/b.md", true},
    };
    std::vector<std::string> asked;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        asked.push_back(c.path);
        if (c.kept) expected.push_back(c.path);
    }
    KeptPaths kept = keep_paths_inside_root(asked, {}, root);
    EXPECT_EQ(kept.paths, expected);
    EXPECT_EQ(kept.removed, asked.size() - expected.size());

    // A root given through a link is not the canonical root: nothing in it
    // is taken for inside.
    kept = keep_paths_inside_root({"sub/b.md", "inner-dir/b.md"}, {}, dir / "root-link");
    EXPECT_TRUE(kept.paths.empty());
}

// A reply spread over more folders than are held open at once: folders met
// again after the held ones are let go are opened afresh, and a link among
// them is still judged by where it leads.
TEST(KeepPathsInsideRoot, ManyFoldersInAnyOrder) {
    testing::TempDir dir;
    std::vector<std::string> asked;
    for (int i = 0; i < 300; ++i) {
        std::string file = "f" + std::to_string(i % 150) + "/n" + std::to_string(i) + ".md";
        dir.write("root/" + file, "x");
        asked.push_back(file);
    }
    dir.write("outside/d.md", "d");
    fs::create_symlink(dir / "outside", dir / "root/f7/out");
    fs::create_symlink(dir / "root/f3", dir / "root/f9/back");
    auto root = fs::canonical(dir / "root");
    asked.insert(asked.begin() + 140, "f7/out/d.md");
    asked.insert(asked.begin() + 200, "f9/back/n3.md");
    asked.push_back("f0/n0.md");
    asked.push_back("f0/missing.md");
    KeptPaths kept = keep_paths_inside_root(asked, {}, root);
    std::vector<std::string> expected = asked;
    std::erase(expected, "f7/out/d.md");
    std::erase(expected, "f0/missing.md");
    EXPECT_EQ(kept.paths, expected);
    EXPECT_EQ(kept.removed, 2u);
}

}  // namespace
}  // namespace kavri::document_client
