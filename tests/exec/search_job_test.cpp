/*
 * Tests run_search_job and start_search_thread through jobs that the fixture builds with a sender
 * and a fixed request id, generation and timing, all of which must come back in the single
 * SearchFinished message each job sends. Command lines run under the command sandbox and pass
 * their output paths through the job's media filter. Document lines go instead to an injected
 * document search through a shared worker slot. Stopping a running search must mark it cancelled,
 * end every process the command started and join the thread.
 */
#include "exec/search_job.hpp"
#include "plan/document_plan.hpp"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/paths.hpp"
#include "exec/sandbox.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Live (not zombie) processes whose process group is `group`.
// Live processes whose command line holds `marker`: the sandbox's own and
// every process the command started, whatever group or session it is in.
int live_with(std::string_view marker) {
    // Scans the numeric entries of /proc and counts processes whose NUL-separated cmdline contains
    // the marker, skipping zombie and dead states. The state letter is read after the last ')' in
    // stat because the command name in parentheses may itself hold spaces or ')'; in "42 (sort) S
    // 1 ...", close+2 lands on 'S'. Returns -1 when /proc cannot be opened.
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos || line.size() < close + 3) continue;
        char state = line[close + 2];
        if (state == 'Z' || state == 'X') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(marker) != std::string::npos) ++count;
    }
    ::closedir(proc);
    return count;
}

// Polls every 10 ms until the limit runs out, then checks once more, so a condition that turns
// true right at the deadline still counts.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class SearchThread : public ::testing::Test {
protected:
    void SetUp() override {
        paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
        dir_.write("docs/a.pdf", "x");
        dir_.write("docs/b.mov", "x");
        auto [tx, rx] = make_channel<executor::SearchFinished>();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }
    executor::SearchJob job(std::string line) {
        executor::SearchJob j;
        j.results = tx_;
        j.line = std::move(line);
        j.root = dir_.path();
        j.request_id = "req-1";
        j.generation = 7;
        j.gen_ms = 120;
        return j;
    }
    // Runs the job on this thread, then expects exactly one queued message; when none arrives it
    // returns a default message so the test can go on failing its own checks.
    executor::SearchFinished finish(executor::SearchJob j) {
        executor::run_search_job(std::move(j));
        auto m = rx_.try_recv();
        EXPECT_TRUE(m.has_value());
        EXPECT_FALSE(rx_.try_recv().has_value()) << "exactly one message per job";
        return m ? std::move(*m) : executor::SearchFinished{};
    }
    testing::TempDir dir_;
    Sender<executor::SearchFinished> tx_;
    Receiver<executor::SearchFinished> rx_;
};

// A document line is "docsearch", with or without an argument, optionally after "best-fit ", but
// never a truncated name. A directory listing needs "-type" followed by "d" as separate words,
// with any amount of space between them.
TEST(SearchJobParts, DocumentLinesAndFolderListings) {
    EXPECT_TRUE(document_plan::is_document_command("docsearch"));
    EXPECT_TRUE(document_plan::is_document_command("docsearch {\"any\":[\"x\"]}"));
    EXPECT_TRUE(document_plan::is_document_command("best-fit docsearch {}"));
    EXPECT_TRUE(document_plan::is_document_command("best-fit docsearch"));  // 18 bytes: "best-fit " is taken
    EXPECT_FALSE(document_plan::is_document_command("best-fit docsearc"));
    EXPECT_FALSE(document_plan::is_document_command("best-fit x"));
    EXPECT_FALSE(document_plan::is_document_command("docsearc"));
    EXPECT_TRUE(app::command_lists_directories("find . -type  d -name x"));
    EXPECT_FALSE(app::command_lists_directories("find . -type f -name d"));
    EXPECT_FALSE(app::command_lists_directories("find . -typed d"));
}

TEST_F(SearchThread, CommandJobSendsItsRunAndMediaFilter) {
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
    // The filter keeps only .mov paths, and run.paths in the message holds that filtered list, so
    // the filter's output replaces the command's paths; its report travels as a std::any.
    int filter_calls = 0;
    auto j = job("find docs -type f | sort");
    j.media = [&](const std::vector<std::string>& paths, const fs::path&, std::string_view line,
                  const std::function<bool()>& cancelled) {
        ++filter_calls;
        EXPECT_EQ(line, "find docs -type f | sort");
        EXPECT_FALSE(cancelled());
        executor::MediaFiltered out;
        for (const auto& p : paths) {
            if (p.ends_with(".mov")) out.paths.push_back(p);
        }
        out.report = std::string("one video");
        return out;
    };
    auto m = finish(std::move(j));
    EXPECT_EQ(m.generation, 7u);
    EXPECT_EQ(m.gen_ms, 120u);
    EXPECT_EQ(m.request_id, "req-1");
    EXPECT_EQ(m.command, "find docs -type f | sort");
    EXPECT_FALSE(m.document);
    EXPECT_TRUE(m.run.succeeded) << m.run.stderr_text;
    EXPECT_EQ(m.run.paths, (std::vector<std::string>{"docs/b.mov"}));
    ASSERT_TRUE(m.media_report);
    EXPECT_EQ(std::any_cast<std::string>(*m.media_report), "one video");
    EXPECT_EQ(filter_calls, 1);

    // Folder listings and empty listings skip the media filter.
    for (const char* line : {"find docs -type d", "find docs -name nothing-here"}) {
        auto k = job(line);
        k.media = [&](const std::vector<std::string>&, const fs::path&, std::string_view,
                      const std::function<bool()>&) {
            ++filter_calls;
            return executor::MediaFiltered{};
        };
        auto n = finish(std::move(k));
        EXPECT_FALSE(n.media_report) << line;
    }
    EXPECT_EQ(filter_calls, 1);
}

TEST_F(SearchThread, DocumentJobs) {
    auto slot = std::make_shared<executor::DocumentWorkerSlot>();
    int calls = 0;
    executor::DocumentSearch search = [&](const executor::DocumentCall& call) -> executor::DocumentOutcome {
        ++calls;
        EXPECT_EQ(call.line, "best-fit docsearch {}");
        EXPECT_TRUE(call.include_hidden_files);
        // Setting the session here must reach the shared slot, as the check on slot->session below
        // shows; the second call then finds it already set.
        if (!call.session) call.session = std::make_shared<int>(1);  // started once, reused after
        return std::any(std::string("result"));
    };
    auto j = job("best-fit docsearch {}");
    j.document_worker = slot;
    j.search_documents = search;
    j.include_hidden_files = true;
    auto m = finish(std::move(j));
    ASSERT_TRUE(m.document);
    ASSERT_TRUE(m.document->has_value());
    EXPECT_EQ(std::any_cast<std::string>(**m.document), "result");
    EXPECT_TRUE(m.command.empty());
    EXPECT_FALSE(m.run.started);
    EXPECT_TRUE(slot->session);

    ::setenv("KAVRI_DOCUMENT_SEARCH", "00", 1);
    auto again = job("best-fit docsearch {}");
    again.document_worker = slot;
    again.search_documents = search;
    again.include_hidden_files = true;
    EXPECT_TRUE(finish(std::move(again)).document->has_value());
    EXPECT_EQ(calls, 2);

    ::setenv("KAVRI_DOCUMENT_SEARCH", "0", 1);
    auto off = job("docsearch {}");
    off.document_worker = slot;
    off.search_documents = search;
    EXPECT_EQ(finish(std::move(off)).document->error(), "document_pilot_disabled");
    ::unsetenv("KAVRI_DOCUMENT_SEARCH");
    EXPECT_EQ(calls, 2);

    // A client that fails abnormally poisons the slot for every later job.
    auto bad = job("docsearch {}");
    bad.document_worker = slot;
    bad.search_documents = [](const executor::DocumentCall&) -> executor::DocumentOutcome {
        throw std::runtime_error("worker torn");
    };
    EXPECT_EQ(finish(std::move(bad)).document->error(), "reader_unavailable");
    auto after = job("docsearch {}");
    after.document_worker = slot;
    after.search_documents = search;
    EXPECT_EQ(finish(std::move(after)).document->error(), "reader_unavailable");
    EXPECT_EQ(calls, 2);
}

TEST_F(SearchThread, StopKillsTheWholeGroupAndTheThreadEnds) {
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
    // bash runs the loop and sort in two children of its own, inside the
    // sandbox's namespaces: stopping must end them all.
    auto j = job("while true; do true; done | sort -S 1717K");
    // The cancel cells are copied before the job is moved, so the test can still watch
    // process_group and cancelled.
    auto cells = j.cancel;
    auto running = executor::start_search_thread(std::move(j));
    ASSERT_TRUE(running);
    std::optional<app::RunningSearch> slot = std::move(*running);

    pid_t group = 0;
    ASSERT_TRUE(eventually([&] { return (group = cells->process_group.load()) > 0; }));
    ASSERT_TRUE(eventually([&] { return live_with("1717K") >= 3; })) << live_with("1717K");

    // After the stop the slot is empty, the cancel flag is set, the process group is reset to 0,
    // and no process with the marker may remain.
    app::stop_running_search(slot);
    EXPECT_FALSE(slot);  // the thread was joined and the slot emptied
    EXPECT_TRUE(cells->cancelled.load());
    EXPECT_EQ(cells->process_group.load(), 0);
    EXPECT_TRUE(eventually([&] { return live_with("1717K") == 0; })) << live_with("1717K");

    // The thread still sent its one message, marked cancelled.
    auto m = rx_.try_recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->run.error, "cancelled");
    EXPECT_TRUE(m->run.started);
    EXPECT_FALSE(m->run.succeeded);
    EXPECT_EQ(m->run.online_only_folders, 0u);

    // Stopping an empty slot does nothing and leaves it empty.
    std::optional<app::RunningSearch> empty;
    app::stop_running_search(empty);  // nothing to stop
    EXPECT_FALSE(empty);
}

}  // namespace
}  // namespace kavri
