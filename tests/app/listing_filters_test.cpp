/*
 * Tests the steps that narrow a command's path listing: extension and name-fragment filters,
 * newest-first ordering by modification time, word matching against content or name, reading
 * mdfind output, media-duration limits, and reading blocked folders out of tool error text.
 * Several filters return the kept paths together with counts such as examined or unread.
 * apply_listing_filters chains them over a CommandRun and appends one note per stage after the
 * notes the run itself brings. Tests that run real tools need the command sandbox and the tools
 * folder set first, and the last test also needs root.
 */
#include "app/listing_filters.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/paths.hpp"
#include "app/blocked_folders.hpp"
#include "media/media_facts.hpp"
#include "exec/sandbox.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A PCM WAV file of the given length: 8 kHz, mono, 8-bit.
std::string wav(double seconds) {
    // For 8-bit mono the byte rate equals the sample rate and each sample is one byte, so wav(2.0)
    // gives 16000 data bytes and a RIFF size of 36 + 16000 = 16036.
    const std::uint32_t rate = 8000;
    const auto samples = static_cast<std::uint32_t>(seconds * rate);
    // Little-endian encoders for the header's 32-bit and 16-bit fields.
    auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string out = "RIFF" + u32(36 + samples) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
                      u32(rate) + u16(1) + u16(8) + "data" + u32(samples);
    // 0x80 is the midpoint of unsigned 8-bit PCM, so the body is silence of the exact length.
    out.append(samples, char(0x80));
    return out;
}

void set_mtime(const fs::path& p, time_t sec, long nsec) {
    // The first entry sets the access time and the second the modification time. Both are set so
    // that the nanosecond part can break or force ties.
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(ListingFilters, ExtensionsAndNames) {
    // Matching is case-insensitive and uses only the last extension. ".pdf" counts as a name with
    // no extension, and "dir/" and "x.pdfx" are dropped.
    EXPECT_EQ(app::filter_by_extension({"report.PDF", "notes.pdf", ".pdf", "dir/", "x.pdfx", "a.b.pdf"}, "pdf"),
              (Paths{"report.PDF", "notes.pdf", "a.b.pdf"}));
    EXPECT_EQ(app::filter_by_extensions({"a.JPG", "b.png", "c.gif", "noext"}, {"jpg", "png"}),
              (Paths{"a.JPG", "b.png"}));
    // The fragment is matched case-insensitively against the last real component. "budget/.." is
    // dropped because its last component is "..", while "x/budget/" keeps "budget".
    EXPECT_EQ(app::filter_by_name_fragment({"./x/Q3-Budget.xlsx", "budge.txt", "budget/..", "x/budget/"}, "budget"),
              (Paths{"./x/Q3-Budget.xlsx", "x/budget/"}));
    // An empty fragment keeps every readable name, yet it still drops the one containing the byte
    // 0xff.
    EXPECT_EQ(app::filter_by_name_fragment({"a", std::string("b\xff")}, ""), (Paths{"a"}));
}

// A listed folder printed with a trailing "/" or "/." keeps its name; only
// paths with no real last component lose it.
TEST(ListingFilters, TrailingSlashOrDotKeepsTheLastName) {
    const struct {
        std::string path;
        bool named_budget;            // kept by the fragment "budget"
        bool pdf;                     // kept by the extension pdf
    } rows[] = {
        {"Budget.pdf/", true, true},      {"./x/Budget.pdf/", true, true},  {"x/Budget.pdf/.", true, true},
        {"x/Budget.pdf//", true, true},   {"x/Budget.pdf/./", true, true}, {"x/Budget.pdf/./.", true, true},
        {"/abs/Budget.pdf/", true, true}, {"budget", true, false},         {"x/budget/", true, false},
        {"x/Budget.pdf/..", false, false}, {"budget/../", false, false},   {"/", false, false},
        {".", false, false},              {"./", false, false},            {"/.", false, false},
        {"", false, false},               {"x/.pdf/", false, false},
    };
    // Every row goes through all three filters, and the trace names the failing path.
    for (const auto& row : rows) {
        SCOPED_TRACE("'" + row.path + "'");
        EXPECT_EQ(app::filter_by_name_fragment({row.path}, "budget"), row.named_budget ? Paths{row.path} : Paths{});
        EXPECT_EQ(app::filter_by_extension({row.path}, "pdf"), row.pdf ? Paths{row.path} : Paths{});
        EXPECT_EQ(app::filter_by_extensions({row.path}, {"png", "pdf"}), row.pdf ? Paths{row.path} : Paths{});
    }
}

// The run holds 501 .jpg paths plus x.txt, so 502 listed and 2 dropped as private make the 504 in
// the first note.
TEST(ListingFilters, NotesAndLimit) {
    executor::CommandRun run;
    run.outcome = executor::RunOutcome::Succeeded;
    run.private_dropped = 2;
    run.rewritten = "find . …";
    for (int i = 0; i < 501; ++i) run.paths.push_back("f" + std::to_string(i) + ".jpg");
    run.paths.push_back("x.txt");

    // No constraints (document search on): only the first two notes, nothing moved.
    auto plain = app::apply_listing_filters(run, std::nullopt, fs::path("/"));
    // The first note comes from private_dropped and the second from rewritten. Filter notes
    // therefore start at index 2.
    EXPECT_EQ(plain.notes, (Paths{"hidden, cache and AI-tool folders passed over 2 of 504",
                                  "cache and AI-tool folders not walked"}));
    EXPECT_EQ(plain.run.paths.size(), 502u);

    app::ListingConstraints want;
    want.extensions = {"jpg", "png"};
    want.name_fragment = "F";
    // Extensions drop only x.txt (501 of 502). The fragment appears lowercased in its note and
    // keeps all 501. The limit then cuts to 500 and marks the run truncated.
    auto out = app::apply_listing_filters(run, want, fs::path("/"));
    EXPECT_EQ(out.run.paths.size(), 500u);
    EXPECT_TRUE(out.run.truncated);
    EXPECT_EQ(out.notes[2], "extensions=jpg,png kept 501 of 502");
    EXPECT_EQ(out.notes[3], "filename~f kept 501 of 501");
    EXPECT_EQ(out.notes[4], "result limit kept 500 of 501");

    // With exactly 500 paths, no dropped count and no rewrite, empty constraints add no note and
    // the limit does not mark truncation.
    run.paths.resize(500);
    run.private_dropped = 0;
    run.rewritten.reset();
    auto exact = app::apply_listing_filters(run, app::ListingConstraints{}, fs::path("/"));
    EXPECT_TRUE(exact.notes.empty());
    EXPECT_FALSE(exact.run.truncated);
    EXPECT_EQ(exact.run.paths.size(), 500u);
}

TEST(ListingFilters, NewestFirst) {
    testing::TempDir dir;
    for (const char* f : {"old.txt", "new.txt", "b-same.txt", "a-same.txt"}) dir.write(f, "x");
    // new.txt differs from the others by nanoseconds as well, and the two "same" files tie
    // exactly.
    set_mtime(dir / "old.txt", 1000, 0);
    set_mtime(dir / "new.txt", 3000, 5);
    set_mtime(dir / "a-same.txt", 2000, 7);
    set_mtime(dir / "b-same.txt", 2000, 7);
    // Equal times fall back to path order, so "./a-same.txt" precedes "./b-same.txt". The missing
    // file is left out and counted in second.
    auto ordered = app::order_newest_first({"old.txt", "./b-same.txt", "missing", "new.txt", "./a-same.txt"}, dir.path());
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->first, (Paths{"new.txt", "./a-same.txt", "./b-same.txt", "old.txt"}));
    EXPECT_EQ(ordered->second, 1u);
    // A path outside the root is not read, so when no file yields a time the whole call fails
    // instead of returning an empty order.
    EXPECT_EQ(app::order_newest_first({"missing", "/etc/passwd"}, dir.path()).error(),
              "modified_order_metadata_unavailable");
    // An empty listing is a success with nothing to order.
    EXPECT_TRUE(app::order_newest_first({}, dir.path())->first.empty());

    executor::CommandRun run;
    run.outcome = executor::RunOutcome::Succeeded;
    run.paths = {"old.txt", "new.txt"};
    app::ListingConstraints want;
    want.newest_first = true;
    auto out = app::apply_listing_filters(run, want, dir.path());
    EXPECT_EQ(out.run.paths, (Paths{"new.txt", "old.txt"}));
    EXPECT_EQ(out.notes.back(), "modified_desc kept 2 and skipped 0");

    // A listing the runner cut off cannot be ordered, and stays marked cut.
    run.truncated = true;
    // The run is turned into a failure with its paths cleared, and truncated stays set.
    auto cut = app::apply_listing_filters(run, want, dir.path());
    EXPECT_FALSE(cut.run.succeeded());
    EXPECT_EQ(cut.run.error, "modified_order_input_truncated");
    EXPECT_TRUE(cut.run.paths.empty());
    EXPECT_TRUE(cut.run.truncated);

    run.truncated = false;
    run.paths = {"gone.txt"};
    // When every listed file is gone, the pipeline reports the same metadata error as
    // order_newest_first.
    auto unreadable = app::apply_listing_filters(run, want, dir.path());
    EXPECT_EQ(unreadable.run.error, "modified_order_metadata_unavailable");
    EXPECT_FALSE(unreadable.run.succeeded());
}

class ContentWords : public ::testing::Test {
protected:
    void SetUp() override {
        paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
        KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
        // a.txt holds both words in its content with different case, b.txt and c.txt hold only one
        // each, and invoice-2024.md holds both only in its name. o.txt holds both but lies outside
        // the root.
        dir_.write("a.txt", "The INVOICE for 2024 is attached.\n");
        dir_.write("b.txt", "invoice only\n");
        dir_.write("invoice-2024.md", "nothing here\n");
        dir_.write("c.txt", "2024 budget\n");
        dir_.write("café.txt", "x\n");
        outside_.write("o.txt", "invoice 2024\n");
    }
    testing::TempDir dir_;
    testing::TempDir outside_;
};

TEST_F(ContentWords, ContentOrNameHoldsEveryWord) {
    // An absolute path inside the root is kept in its absolute form.
    Paths listed = {"./a.txt", "b.txt", (dir_.path() / "invoice-2024.md").string(), "c.txt",
                    (outside_.path() / "o.txt").string(), "gone.txt"};
    app::FilterLimits limits;
    limits.batch_files = 2;  // several rg runs for one word
    // Both words must match, each in content or name, and case does not count.
    auto kept = app::filter_by_metadata_terms(listed, dir_.path(), {"Invoice", "2024"}, limits);
    EXPECT_EQ(kept.paths, (Paths{"./a.txt", (dir_.path() / "invoice-2024.md").string()}));
    // outside the root and missing files are not examined
    EXPECT_EQ(kept.examined, 4u);

    // A word outside the safe set skips the content search: names only.
    auto accented = app::filter_by_metadata_terms({"café.txt", "a.txt"}, dir_.path(), {"café"});
    EXPECT_EQ(accented.paths, (Paths{"café.txt"}));
    // Neither name contains the spaced word, and its content search is skipped too.
    auto spaced = app::filter_by_metadata_terms({"a.txt", "invoice-2024.md"}, dir_.path(), {"invoice 2024"});
    EXPECT_TRUE(spaced.paths.empty());
    // With no words every path is kept and counted as examined, even paths that do not exist.
    auto none = app::filter_by_metadata_terms({"x", "y"}, dir_.path(), {});
    EXPECT_EQ(none.paths, (Paths{"x", "y"}));
    EXPECT_EQ(none.examined, 2u);
}

TEST_F(ContentWords, CancelledSearchFallsBackToNames) {
    executor::CancelCells cancel;
    cancel.cancelled = true;
    app::FilterLimits limits;
    limits.cancel = &cancel;
    // a.txt would match by content, so its absence shows the content search did not run.
    auto kept = app::filter_by_metadata_terms({"a.txt", "invoice-2024.md"}, dir_.path(), {"invoice"}, limits);
    EXPECT_EQ(kept.paths, (Paths{"invoice-2024.md"}));
    limits.cancel = nullptr;
    limits.content_limit = std::chrono::milliseconds(0);  // no time left: same fallback
    kept = app::filter_by_metadata_terms({"a.txt", "invoice-2024.md"}, dir_.path(), {"invoice"}, limits);
    EXPECT_EQ(kept.paths, (Paths{"invoice-2024.md"}));
}

TEST(ListingFilters, ReadMdfindPaths) {
    testing::TempDir dir;
    dir.write("a", "");
    dir.write("b", "");
    // The two NUL bytes in a row make an empty entry, which is skipped. The relative "b" is taken
    // as it stands, and /etc/passwd lies outside the root and is dropped.
    std::string out = (dir.path() / "a").string() + '\0' + '\0' + "b" + '\0' + "/etc/passwd" + '\0';
    auto set = app::read_mdfind_paths(out, dir.path());
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains("b"));
}

TEST(ListingFilters, DurationsFromMediaFiles) {
    testing::TempDir dir;
    dir.write("short.wav", wav(2.0));
    dir.write("long.wav", wav(5.0));
    dir.write("fake.wav", "not a wave file at all");
    dir.write("notes.txt", "hello");
    auto facts = media_facts::read_spotlight_facts((dir / "short.wav").string());
    ASSERT_TRUE(facts && facts->duration);
    EXPECT_NEAR(*facts->duration, 2.0, 0.01);

    Paths listed = {"short.wav", "./long.wav", "fake.wav", "notes.txt", "/etc/hostname"};
    // With a 3-second limit only the 2-second file passes. The fake and text files give no
    // duration, and /etc/hostname is outside the root, so 4 are examined.
    auto kept = app::read_video_duration(listed, dir.path(), 3);
    EXPECT_EQ(kept.paths, (Paths{"short.wav"}));
    EXPECT_EQ(kept.examined, 4u);

    executor::CommandRun run;
    run.outcome = executor::RunOutcome::Succeeded;
    run.paths = listed;
    app::ListingConstraints want;
    want.max_duration_seconds = 600;
    // With 600 seconds both real recordings pass.
    auto out = app::apply_listing_filters(run, want, dir.path());
    EXPECT_EQ(out.run.paths, (Paths{"short.wav", "./long.wav"}));
    EXPECT_EQ(out.notes.back(), "duration<=600s kept 2 of 4");

    // Nothing is read past the budget: unread files are left out, counted as unread and said so.
    app::FilterLimits none;
    none.duration_limit = std::chrono::milliseconds(0);
    // A zero budget means no file is read, so all four examined files count as unread.
    auto late = app::read_video_duration(listed, dir.path(), 600, none);
    EXPECT_TRUE(late.paths.empty());
    EXPECT_EQ(late.examined, 4u);
    EXPECT_EQ(late.unread, 4u);
    auto late_out = app::apply_listing_filters(run, want, dir.path(), none);
    EXPECT_EQ(late_out.notes.back(), "duration<=600s kept 0 of 4; 4 not read in time");
}

TEST(ListingFilters, RunInsideTheSearchJob) {
    KAVRI_REQUIRE(sandbox::sandbox_available(), "the command sandbox (bubblewrap)");
    paths::set_tools_folder(fs::path(KAVRI_TOOLS_DIR));
    testing::TempDir dir;
    dir.write("a.pdf", "");
    dir.write("b.txt", "");
    auto [tx, rx] = make_channel<search::SearchFinished>();
    search::SearchJob job;
    job.results = tx;
    job.line = "find . -type f";
    job.root = dir.path();
    app::ListingConstraints want;
    want.extension = "pdf";
    // listing_stage binds the constraints and root so that the job applies them to the find
    // output.
    job.listing = app::listing_stage(want, dir.path());
    search::run_search_job(std::move(job));
    auto done = rx.try_recv();
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->command());
    EXPECT_EQ(done->command()->run.paths, (Paths{"./a.pdf"}));
    // A single extension is written with a leading dot in its note.
    EXPECT_EQ(done->command()->notes.back(), "extension=.pdf kept 1 of 2");
    EXPECT_FALSE(rx.try_recv()) << "one message per job";
}

TEST(BlockedFolders, BothWordings) {
    EXPECT_EQ(app::blocked_path_of_line("find: ./Library/Mail: Operation not permitted"), "./Library/Mail");
    // The path is the text between the tool prefix and the error tail, so a colon inside the path
    // is kept.
    EXPECT_EQ(app::blocked_path_of_line("rg: ./a: b: Permission denied (os error 13)"), "./a: b");
    EXPECT_EQ(app::blocked_path_of_line("./Mail: Permission denied (os error 13)"), "./Mail");
    // rg's longer wording repeats the path, and the first copy is returned.
    EXPECT_EQ(app::blocked_path_of_line(
                  "./a: b: IO error for operation on ./a: b: Permission denied (os error 13)"),
              "./a: b");
    EXPECT_EQ(app::blocked_path_of_line("no separators"), std::nullopt);
    EXPECT_EQ(app::blocked_path_of_line("x: one separator"), std::nullopt);

    const fs::path root = "/r";
    // Blank lines and CRLF are tolerated, "./b/./c" is normalized under the root, absolute paths
    // stay as they are, and both refusal wordings count.
    EXPECT_EQ(app::blocked_paths("find: ./Library/Mail: Operation not permitted\n\n"
                                 "find: ./a: Permission denied\r\n"
                                 "./b/./c: Permission denied (os error 13)\n"
                                 "rg: /abs: Operation not permitted (os error 1)\n",
                                 root),
              (std::vector<fs::path>{"/r/Library/Mail", "/r/a", "/r/b/c", "/abs"}));
    // The "./a" line alone would be read, but next to an error of another kind the whole result is
    // empty.
    EXPECT_TRUE(app::blocked_paths("find: ./a: Permission denied\nfind: ./b: No such file or directory\n", root).empty());
    EXPECT_TRUE(app::blocked_paths(" \n", root).empty());
}

TEST(BlockedFolders, RealRefusalsAreRead) {
    // Folders the tools here really could not enter, as a dropped user sees them.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    testing::TempDir dir;
    dir.write("locked/x.txt", "budget");
    dir.write("open/y.txt", "budget");
    // The root, open and its file are opened to everyone, so only locked refuses the dropped user.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(dir / "open", fs::perms::all, fs::perm_options::add);
    fs::permissions(dir / "open/y.txt", fs::perms::all, fs::perm_options::add);
    fs::permissions(dir / "locked", fs::perms::none);
    // rg words the error differently when it walks on one thread (as on a
    // one-CPU machine) and on several.
    for (const std::string& tool :
         {std::string(KAVRI_TOOLS_DIR) + "/find .", std::string("rg -j1 -l budget ."), std::string("rg -j4 -l budget .")}) {
        child::SpawnOptions o;
        // Runs each tool as uid and gid 65534 with no supplementary groups, so root's access does
        // not mask the refusal.
        o.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c", tool};
        o.cwd = dir.path().string();
        auto proc = child::ChildProcess::spawn(o);
        ASSERT_TRUE(proc) << proc.error();
        // Reads at most 1 << 16 = 65536 bytes of stderr before waiting.
        std::string err = child::read_all(proc->stderr_fd().get(), 1 << 16);
        proc->wait();
        // Each of the three tool runs must report exactly the locked folder.
        EXPECT_EQ(app::blocked_paths(err, dir.path()), (std::vector<fs::path>{dir.path() / "locked"})) << tool << ": " << err;
    }
}

}  // namespace
}  // namespace kavri
