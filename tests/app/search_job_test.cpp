/*
 * Runs search jobs directly against a channel, and each job must send exactly one SearchFinished
 * carrying its generation, time and request id. Command jobs run in the sandbox and pass non-empty
 * file listings through the job's media filter. Document jobs share a worker slot whose session is
 * reused and which stays unusable after a client throws. The fixture fills a temporary folder,
 * gives every job the same sender and reads the channel after each job. A /proc scan shows that
 * stopping a threaded job ends every process it started.
 */
#include "search/search_job.hpp"
#include "app/running_search.hpp"
#include "model/model_settings.hpp"
#include "plan/document_plan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/child_process.hpp"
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
    // Counts by scanning every numeric /proc entry, and returns -1 only if /proc cannot be opened.
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The state letter sits two bytes after the last ')'. Searching from the end skips any
        // parentheses inside the command name, and a line too short to hold the state is skipped.
        auto close = line.rfind(')');
        if (close == std::string::npos || line.size() < close + 3) continue;
        char state = line[close + 2];
        // Zombie and dead processes are left out, so a child that exited but was not yet reaped
        // does not keep the count up.
        if (state == 'Z' || state == 'X') continue;
        // A process may end while it is read: its command line is then empty.
        UniqueFd in(::open((std::string("/proc/") + e->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
        // Arguments in cmdline are separated by NUL bytes, so a marker with embedded NULs matches
        // an exact run of arguments. Reads are capped at 64 KiB.
        std::string cmdline = in ? child::read_all(in.get(), 1 << 16) : std::string();
        if (cmdline.find(marker) != std::string::npos) ++count;
    }
    ::closedir(proc);
    return count;
}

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
    // Each test starts with a folder holding docs/a.pdf and docs/b.mov and a fresh channel. Both
    // ends are kept in the fixture, so the receiver stays open while jobs send.
    void SetUp() override {
        paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
        dir_.write("docs/a.pdf", "x");
        dir_.write("docs/b.mov", "x");
        auto [tx, rx] = make_channel<search::SearchFinished>();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }
    // Every job shares the fixture's sender and a fixed identity (request "req-1", generation 7,
    // 120 ms), so the received message can be checked against them.
    search::SearchJob job(std::string line) {
        search::SearchJob j;
        j.results = tx_;
        j.line = std::move(line);
        j.root = dir_.path();
        j.request_id = "req-1";
        j.generation = 7;
        j.gen_ms = 120;
        return j;
    }
    search::SearchFinished finish(search::SearchJob j) {
        // The job runs on this thread, so its message is already in the channel when it returns. A
        // missing message gives back an empty SearchFinished, so the caller's checks fail instead
        // of reading a value that is not there.
        search::run_search_job(std::move(j));
        auto m = rx_.try_recv();
        EXPECT_TRUE(m.has_value());
        EXPECT_FALSE(rx_.try_recv().has_value()) << "exactly one message per job";
        return m ? std::move(*m) : search::SearchFinished{};
    }
    testing::TempDir dir_;
    Sender<search::SearchFinished> tx_;
    Receiver<search::SearchFinished> rx_;
};

TEST(SearchJobParts, DocumentLinesAndFolderListings) {
    EXPECT_TRUE(document_plan::is_document_command("docsearch"));
    EXPECT_TRUE(document_plan::is_document_command("docsearch {\"any\":[\"x\"]}"));
    EXPECT_TRUE(document_plan::is_document_command("best-fit docsearch {}"));
    // The "best-fit " prefix is taken only when what follows is the whole docsearch word, as the
    // "docsearc" cases show.
    EXPECT_TRUE(document_plan::is_document_command("best-fit docsearch"));  // 18 bytes: "best-fit " is taken
    EXPECT_FALSE(document_plan::is_document_command("best-fit docsearc"));
    EXPECT_FALSE(document_plan::is_document_command("best-fit x"));
    EXPECT_FALSE(document_plan::is_document_command("docsearc"));
    // A folder listing is recognised from "-type d" even with extra spaces, but not from a name of
    // "d" or from a fused "-typed".
    EXPECT_TRUE(search::command_lists_directories("find . -type  d -name x"));
    EXPECT_FALSE(search::command_lists_directories("find . -type f -name d"));
    EXPECT_FALSE(search::command_lists_directories("find . -typed d"));
}

TEST_F(SearchThread, CommandJobSendsItsRunAndMediaFilter) {
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
    int filter_calls = 0;
    auto j = job("find docs -type f | sort");
    // This filter keeps only the .mov path and sets over_limit itself. The job sets that flag on
    // its own, so the report arrives with it false because the listing was whole.
    j.media = [&](const std::vector<std::string>& paths, const fs::path&, std::string_view line,
                  const std::function<bool()>& cancelled) {
        ++filter_calls;
        EXPECT_EQ(line, "find docs -type f | sort");
        EXPECT_FALSE(cancelled());
        search::MediaFiltered out;
        for (const auto& p : paths) {
            if (p.ends_with(".mov")) out.paths.push_back(p);
        }
        out.report.kept = out.paths.size();
        out.report.found = paths.size();
        out.report.over_limit = true;  // the search thread's to set, not the filter's
        return out;
    };
    auto m = finish(std::move(j));
    EXPECT_EQ(m.generation, 7u);
    EXPECT_EQ(m.gen_ms, 120u);
    EXPECT_EQ(m.request_id, "req-1");
    EXPECT_FALSE(m.document());
    ASSERT_TRUE(m.command());
    const auto& c = *m.command();
    EXPECT_EQ(c.command, "find docs -type f | sort");
    EXPECT_TRUE(c.run.succeeded()) << c.run.stderr_text;
    EXPECT_EQ(c.run.paths, (std::vector<std::string>{"docs/b.mov"}));
    ASSERT_TRUE(c.media_report);
    media::MediaFilterReport want;
    want.kept = 1;
    want.found = 2;  // over_limit false: the listing was whole
    EXPECT_EQ(*c.media_report, want);
    EXPECT_EQ(filter_calls, 1);

    // Folder listings and empty listings skip the media filter.
    for (const char* line : {"find docs -type d", "find docs -name nothing-here"}) {
        auto k = job(line);
        k.media = [&](const std::vector<std::string>&, const fs::path&, std::string_view,
                      const std::function<bool()>&) {
            ++filter_calls;
            return search::MediaFiltered{};
        };
        auto n = finish(std::move(k));
        ASSERT_TRUE(n.command()) << line;
        EXPECT_FALSE(n.command()->media_report) << line;
    }
    EXPECT_EQ(filter_calls, 1);
}

TEST_F(SearchThread, HiddenEntriesFollowTheSettingOrTheRequest) {
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
    dir_.write("notes/.plan.txt", "x");
    struct Case {
        bool setting;
        bool request;
        std::vector<std::string> listed;
    };
    // Hidden files are listed when either the visibility setting or the request asks for them, and
    // left out only when neither does.
    for (const Case& c : {Case{false, false, {}}, Case{true, false, {"notes/.plan.txt"}},
                          Case{false, true, {"notes/.plan.txt"}}}) {
        auto j = job("find notes -type f");
        j.visibility.hidden_files = c.setting;
        j.request_shows_hidden = c.request;
        auto m = finish(std::move(j));
        ASSERT_TRUE(m.command());
        EXPECT_EQ(m.command()->run.paths, c.listed) << c.setting << c.request;
    }
}

TEST_F(SearchThread, DocumentJobs) {
    // One slot is shared by all five document jobs below, so its session and its failed state
    // carry over from job to job.
    auto slot = std::make_shared<search::DocumentWorkerSlot>();
    int calls = 0;
    std::vector<const void*> sessions;
    search::DocumentSearch search = [&](const search::DocumentCall& call) -> search::DocumentOutcome {
        ++calls;
        EXPECT_EQ(call.line, "best-fit docsearch {}");
        EXPECT_TRUE(call.visibility.hidden_files);
        // Records the session's address to show that every call gets the slot's own session, not a
        // fresh one.
        sessions.push_back(&call.session);  // the slot's own, every time
        document::SearchResult result;
        result.paths = {"result"};
        return result;
    };
    auto j = job("best-fit docsearch {}");
    j.document_worker = slot;
    j.search_documents = search;
    j.visibility.hidden_files = true;
    auto m = finish(std::move(j));
    ASSERT_TRUE(m.document());
    ASSERT_TRUE(m.document()->has_value());
    EXPECT_EQ((*m.document())->paths, (std::vector<std::string>{"result"}));
    EXPECT_FALSE(m.command());
    EXPECT_EQ(sessions, (std::vector<const void*>{&slot->session}));

    auto again = job("best-fit docsearch {}");
    // A setting of "00" still lets the search run, while "0" below answers document_pilot_disabled
    // without calling the client.
    again.document_search = model_settings::document_search_on("00");
    again.document_worker = slot;
    again.search_documents = search;
    again.visibility.hidden_files = true;
    EXPECT_TRUE(finish(std::move(again)).document()->has_value());
    EXPECT_EQ(calls, 2);

    auto off = job("docsearch {}");
    off.document_search = model_settings::document_search_on("0");
    off.document_worker = slot;
    off.search_documents = search;
    EXPECT_EQ(finish(std::move(off)).document()->error(), "document_pilot_disabled");
    EXPECT_EQ(calls, 2);

    // A client that fails abnormally poisons the slot for every later job.
    auto bad = job("docsearch {}");
    bad.document_worker = slot;
    // A thrown exception marks the slot unusable. This job and every later one on the slot answer
    // reader_unavailable, and the working client is not called again.
    bad.search_documents = [](const search::DocumentCall&) -> search::DocumentOutcome {
        throw std::runtime_error("worker torn");
    };
    EXPECT_EQ(finish(std::move(bad)).document()->error(), "reader_unavailable");
    auto after = job("docsearch {}");
    after.document_worker = slot;
    after.search_documents = search;
    EXPECT_EQ(finish(std::move(after)).document()->error(), "reader_unavailable");
    EXPECT_EQ(calls, 2);
}

TEST_F(SearchThread, StopKillsTheWholeGroupAndTheThreadEnds) {
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
    // bash runs the loop and sort in two children of its own, inside the
    // sandbox's namespaces: stopping must end them all.
    auto j = job("while true; do true; done | sort -S 1717K");
    // The cancel cells are shared, so this handle can watch the engaged process and the cancel
    // flag after the job moves into its thread.
    auto cells = j.cancel;
    auto running = search::start_search_thread(std::move(j));
    ASSERT_TRUE(running);
    std::optional<app::RunningSearch> slot = std::move(*running);

    pid_t group = 0;
    // The engaged pid becomes non-zero once the sandboxed command is launched.
    ASSERT_TRUE(eventually([&] { return (group = cells->engaged_pid()) > 0; }));
    // The command has started once its sort runs: until both parse checks
    // pass, the sandbox's shell waits at its gate.
    const std::string sort_args("sort\0-S\0" "1717K", 13);
    // The 13-byte NUL-separated argument list matches only the sort process. A count of three or
    // more for 1717K covers sort together with the processes running the line.
    ASSERT_TRUE(eventually([&] { return live_with(sort_args) == 1 && live_with("1717K") >= 3; }))
        << live_with("1717K");

    // Stopping must leave the slot empty, the cancel flag set and no engaged pid. Every process
    // carrying the marker must then disappear.
    app::stop_running_search(slot);
    EXPECT_FALSE(slot);  // the thread was joined and the slot emptied
    EXPECT_TRUE(cells->cancelled.load());
    EXPECT_EQ(cells->engaged_pid(), 0);
    EXPECT_TRUE(eventually([&] { return live_with("1717K") == 0; })) << live_with("1717K");

    // The thread still sent its one message, marked cancelled.
    auto m = rx_.try_recv();
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->command());
    const auto& run = m->command()->run;
    EXPECT_EQ(run.error, "cancelled");
    EXPECT_TRUE(run.started());
    EXPECT_FALSE(run.succeeded());
    // A cancelled run reports no online-only folders.
    EXPECT_EQ(run.online_only_folders, 0u);

    std::optional<app::RunningSearch> empty;
    // Stopping an empty slot does nothing and leaves it empty.
    app::stop_running_search(empty);  // nothing to stop
    EXPECT_FALSE(empty);
}

}  // namespace
}  // namespace kavri
