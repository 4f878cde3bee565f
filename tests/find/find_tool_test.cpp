// Runs the built find (and, where the dialects agree, GNU find) on a small
// fixture tree and checks output and exit status per expression.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;

// The built tool's folder comes from the KAVRI_TOOLS_DIR macro at compile time. GNU find runs only
// for rows marked as agreeing and in the tests that loop over both programs.
const std::string our_find = std::string(KAVRI_TOOLS_DIR) + "/find";
const std::string gnu_find = "/usr/bin/find";

struct Outcome {
    std::string out;
    std::string err;
    // Stays -1 when spawning fails, so any check of the exit code fails too.
    int code = -1;
};

// Reads all of stdout and then all of stderr, passing each read a limit of 1 << 20 bytes, and only
// then waits for the exit code. A spawn failure is recorded as a test failure and yields an empty
// Outcome.
Outcome run(std::vector<std::string> argv, const fs::path& cwd,
            std::optional<std::vector<std::string>> env = std::nullopt) {
    child::SpawnOptions opts;
    opts.argv = std::move(argv);
    opts.cwd = cwd.string();
    opts.env = std::move(env);
    auto proc = child::ChildProcess::spawn(opts);
    if (!proc) {
        ADD_FAILURE() << "spawn failed: " << proc.error();
        return {};
    }
    Outcome r;
    r.out = child::read_all(proc->stdout_fd().get(), 1 << 20);
    r.err = child::read_all(proc->stderr_fd().get(), 1 << 20);
    r.code = proc->wait().code;
    return r;
}

// A trailing piece with no terminator gets "<no end>" appended, so a missing final terminator
// shows up as a mismatch: "a\nb" gives {"a", "b<no end>"}, and an empty text gives no lines.
std::vector<std::string> lines(const std::string& text, char end = '\n') {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == end) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) out.push_back(text.substr(start) + "<no end>");
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Sets the access and modification times together. AT_SYMLINK_NOFOLLOW dates a link itself, not
// its target, which the -type l -mmin row relies on. Because this ASSERT is inside a void helper,
// a failure leaves only this helper, not the test.
void set_times(const fs::path& p, std::time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// ftruncate sets the size without writing data, so these files have holes, which the -sparse row
// counts on.
void write_sized(const fs::path& p, off_t size) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// statx can succeed on a file system that keeps no birth time, so the STATX_BTIME bit in the
// returned mask is what shows whether one is recorded.
bool records_birth_time(const fs::path& p) {
    struct statx st {};
    return ::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME);
}

// Formats the time in the local zone as year-month-day and hours, minutes and seconds. This is the
// text passed to -newermt and -newerBt.
std::string local_time_text(std::time_t t) {
    char buffer[64];
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

constexpr std::time_t minute = 60, hour = 3600, day = 86400;

// The tree every table row runs on (start path "." inside it):
//   a.txt 100 B, 2.5 days old       B.TXT 0 B, 30 min      notes.md 600 B, 10 min
//   big.bin 1 MiB, mid.bin 1 MiB - 1, both 40 days        sub/d.h 10 B, 5 days
//   sub/deep/c.h 2048 B, 5 h        emptydir/               link -> a.txt, dirlink -> sub
//   Library/x.txt, Library/CloudStorage/y.txt, Library/Caches/z.txt, 1 h each
class FindTree : public ::testing::Test {
protected:
    // Files are dated after they are written, and folders last of all, because every creation
    // below a folder changes that folder's modification time. Dating folders earlier would leave
    // them at "now" instead of three days old.
    void SetUp() override {
        root_ = tmp_ / "tree";
        // Every age is measured from this one instant. The tools run a little later, so real ages
        // are slightly larger, and the rows leave margins, such as notes.md at 10 minutes against
        // -mmin -20.
        now_ = std::time(nullptr);
        fs::create_directories(root_ / "sub/deep");
        fs::create_directories(root_ / "emptydir");
        fs::create_directories(root_ / "Library/CloudStorage");
        fs::create_directories(root_ / "Library/Caches");
        struct File {
            const char* name;
            off_t size;
            std::time_t age;
        };
        const File files[] = {
            {"a.txt", 100, 60 * hour},          {"B.TXT", 0, 30 * minute},
            {"notes.md", 600, 10 * minute},     {"big.bin", 1048576, 40 * day},
            {"mid.bin", 1048575, 40 * day},     {"sub/d.h", 10, 5 * day},
            {"sub/deep/c.h", 2048, 5 * hour},   {"Library/x.txt", 5, hour},
            {"Library/CloudStorage/y.txt", 5, hour}, {"Library/Caches/z.txt", 5, hour},
        };
        for (const auto& f : files) {
            write_sized(root_ / f.name, f.size);
            set_times(root_ / f.name, now_ - f.age);
        }
        // The link's target text is "a.txt", which -lname "a.*" matches; dirlink's is "sub".
        fs::create_symlink("a.txt", root_ / "link");
        fs::create_directory_symlink("sub", root_ / "dirlink");
        set_times(root_ / "link", now_ - 2 * hour);
        set_times(root_ / "dirlink", now_ - 2 * hour);
        for (const char* d : {"sub/deep", "sub", "emptydir", "Library/CloudStorage", "Library/Caches", "Library", "."}) {
            set_times(root_ / d, now_ - 3 * day);
        }
    }

    testing::TempDir tmp_;
    fs::path root_;
    std::time_t now_ = 0;
};

struct Row {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // lines, compared sorted unless `ordered`
    bool gnu = false;                   // GNU find agrees on this row
    bool ordered = false;
};

std::vector<std::string> with(std::string program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::move(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string describe(const std::vector<std::string>& args) {
    std::string s = "find";
    for (const auto& a : args) s += " '" + a + "'";
    return s;
}

// Each row runs with the built find and, when gnu is set, with GNU find in the same folder. Both
// must exit 0, only ours must leave stderr empty, and the lines are compared after sorting unless
// the row is ordered.
void check_rows(const std::vector<Row>& rows, const fs::path& cwd) {
    for (const auto& row : rows) {
        for (bool gnu : {false, true}) {
            if (gnu && !row.gnu) continue;
            Outcome r = run(with(gnu ? gnu_find : our_find, row.args), cwd);
            auto got = lines(r.out);
            SCOPED_TRACE((gnu ? "GNU " : "ours ") + describe(row.args) + "\nstderr: " + r.err);
            EXPECT_EQ(r.code, 0);
            if (!gnu) {
                EXPECT_EQ(r.err, "");
            }
            if (row.ordered) {
                EXPECT_EQ(got, row.expected);
            } else {
                EXPECT_EQ(sorted(got), sorted(row.expected));
            }
        }
    }
}

// The fixture's ten regular files. hard.h, which BsdPrimaries adds, is not among them.
const std::vector<std::string> all_files = {
    "./a.txt", "./B.TXT", "./notes.md", "./big.bin", "./mid.bin", "./sub/d.h", "./sub/deep/c.h",
    "./Library/x.txt", "./Library/CloudStorage/y.txt", "./Library/Caches/z.txt"};

// Keeps all_files' order and drops the listed names; listed names not in all_files have no effect.
std::vector<std::string> all_files_but(std::vector<std::string> gone) {
    std::vector<std::string> out;
    for (const auto& f : all_files) {
        if (std::find(gone.begin(), gone.end(), f) == gone.end()) out.push_back(f);
    }
    return out;
}

// "." is absent from the -not -name "*.*" row because its own name matches "*.*". In the prune
// row, -prune is true at deep, so the -o branch never runs there: ./sub/deep is not printed and
// c.h is never reached.
TEST_F(FindTree, NamesTypesAndOperators) {
    check_rows({
        {{".", "-name", "*.h"}, {"./sub/d.h", "./sub/deep/c.h"}, true},
        {{".", "-iname", "*.txt"},
         {"./a.txt", "./B.TXT", "./Library/x.txt", "./Library/CloudStorage/y.txt", "./Library/Caches/z.txt"}, true},
        {{".", "-iname", "b.txt"}, {"./B.TXT"}, true},
        {{".", "-name", "[ab]*"}, {"./a.txt", "./big.bin"}, true},
        {{".", "-name", "?.h"}, {"./sub/d.h", "./sub/deep/c.h"}, true},
        {{".", "-path", "./sub/*", "-type", "f"}, {"./sub/d.h", "./sub/deep/c.h"}, true},
        {{".", "-ipath", "./SUB/*.H"}, {"./sub/d.h", "./sub/deep/c.h"}, true},
        {{".", "-ipath", "*LIBRARY/c*"},
         {"./Library/CloudStorage", "./Library/CloudStorage/y.txt", "./Library/Caches", "./Library/Caches/z.txt"}, true},
        // Links are listed as links and never followed (nothing below dirlink).
        {{".", "-type", "l"}, {"./link", "./dirlink"}, true},
        {{".", "-type", "d"},
         {".", "./sub", "./sub/deep", "./emptydir", "./Library", "./Library/CloudStorage", "./Library/Caches"}, true},
        {{".", "-type", "f"}, all_files, true},
        {{".", "-empty"}, {"./B.TXT", "./emptydir"}, true},
        {{".", "-type", "d", "-empty"}, {"./emptydir"}, true},
        {{".", "-not", "-name", "*.*"},
         {"./sub", "./sub/deep", "./emptydir", "./link", "./dirlink", "./Library", "./Library/CloudStorage",
          "./Library/Caches"}, true},
        {{".", "-name", "a.txt", "-o", "-name", "notes.md"}, {"./a.txt", "./notes.md"}, true},
        {{".", "(", "-name", "*.md", "-o", "-name", "*.h", ")", "!", "-path", "*deep*"}, {"./notes.md", "./sub/d.h"}, true},
        {{".", "-type", "f", "-and", "-name", "*.h", "-or", "-name", "emptydir"},
         {"./sub/d.h", "./sub/deep/c.h", "./emptydir"}, true},
        {{".", "-name", "deep", "-prune", "-o", "-name", "*.h", "-print"}, {"./sub/d.h"}, true},
        {{"-P", ".", "-name", "c.h"}, {"./sub/deep/c.h"}, true},
        {{"sub/", "-name", "*.h"}, {"sub/d.h", "sub/deep/c.h"}, true},
        {{"sub", "-maxdepth", "0", "-name", "sub"}, {"sub"}, true},
        {{"sub", "Library/Caches", "-type", "f"}, {"sub/d.h", "sub/deep/c.h", "Library/Caches/z.txt"}, true},
    }, root_);
}

// In the first prune-rewrite row, -depth +0 spares the start folder at level 0 and sub at level 1
// is pruned. In the second, ./Library is spared by ! -path ./Library, while Caches, a direct child
// other than CloudStorage, is pruned, so z.txt is gone and y.txt stays. In the third, the start
// folder sub is at level 0 and deep is not named sub, so all of sub is printed.
TEST_F(FindTree, DepthOptionsAndTests) {
    check_rows({
        {{".", "-maxdepth", "0"}, {"."}, true},
        {{".", "-maxdepth", "1", "-type", "d"}, {".", "./sub", "./emptydir", "./Library"}, true},
        {{".", "-mindepth", "3", "-type", "f"}, {"./sub/deep/c.h", "./Library/CloudStorage/y.txt", "./Library/Caches/z.txt"}, true},
        {{".", "-mindepth", "2", "-maxdepth", "2", "-type", "d"},
         {"./sub/deep", "./Library/CloudStorage", "./Library/Caches"}, true},
        // Post-order: a folder after its contents.
        {{".", "-d", "-type", "d", "-path", "./sub*"}, {"./sub/deep", "./sub"}, false, true},
        {{".", "-depth", "-type", "d", "-path", "./sub*"}, {"./sub/deep", "./sub"}, true, true},
        {{"-d", ".", "-path", "./sub/deep*"}, {"./sub/deep/c.h", "./sub/deep"}, false, true},
        // -depth n is a test of the level (BSD only).
        {{".", "-depth", "2", "-type", "f"}, {"./sub/d.h", "./Library/x.txt"}},
        {{".", "-depth", "-1"}, {"."}},
        {{".", "-depth", "+2"}, {"./sub/deep/c.h", "./Library/CloudStorage/y.txt", "./Library/Caches/z.txt"}},
        {{".", "-d", "0"}, {"."}},
        // The prune rewrite's shape: the start folder is never pruned, Library's
        // direct children are pruned except CloudStorage.
        {{".", "-depth", "+0", "-type", "d", "(", "-iname", "sub", ")", "-prune", "-o", "-type", "f", "-print"},
         all_files_but({"./sub/d.h", "./sub/deep/c.h"})},
        {{".", "-depth", "+0", "-type", "d", "(", "(", "-iname", "Library", "!", "-path", "./Library", ")", "-o",
          "(", "-path", "./Library/*", "!", "-path", "./Library/*/*", "!", "-iname", "CloudStorage", ")", ")",
          "-prune", "-o", "(", "-type", "f", "-iname", "*.txt", ")", "-print"},
         {"./a.txt", "./B.TXT", "./Library/x.txt", "./Library/CloudStorage/y.txt"}},
        {{"sub", "-depth", "+0", "-type", "d", "(", "-iname", "sub", ")", "-prune", "-o", "-print"},
         {"sub", "sub/d.h", "sub/deep", "sub/deep/c.h"}},
    }, root_);
}

// Without a unit, sizes are 512-byte blocks rounded up: 100 B is 1, 600 B is 2, 2048 B is 4, and
// both 1 MiB and 1 MiB - 1 are 2048, hence +2047. With a unit, bytes are compared: +2k means over
// 2048, so c.h at exactly 2048 fails. The last row takes B.TXT at 0 blocks plus c.h and mid.bin,
// which lie between 1024 bytes and 1 MiB.
TEST_F(FindTree, SizesWithBsdUnits) {
    check_rows({
        // No unit: 512-byte blocks, rounded up (both dialects).
        {{".", "!", "-type", "d", "!", "-type", "l", "-size", "-1"}, {"./B.TXT"}, true},
        {{".", "-type", "f", "-size", "1"}, {"./a.txt", "./sub/d.h", "./Library/x.txt", "./Library/CloudStorage/y.txt",
                                             "./Library/Caches/z.txt"}, true},
        {{".", "-type", "f", "-size", "2"}, {"./notes.md"}, true},
        {{".", "-type", "f", "-size", "+2047"}, {"./big.bin", "./mid.bin"}, true},
        {{".", "-type", "f", "-size", "+1048575c"}, {"./big.bin"}, true},
        {{".", "-type", "f", "-size", "2048c"}, {"./sub/deep/c.h"}, true},
        // With a unit BSD compares bytes: -1M is "under one MiB", 1M exactly one.
        {{".", "-type", "f", "-size", "-1M"}, all_files_but({"./big.bin"})},
        {{".", "-type", "f", "-size", "1M"}, {"./big.bin"}},
        {{".", "-type", "f", "-size", "+1024k"}, {}},
        {{".", "-type", "f", "-size", "+2k"}, {"./big.bin", "./mid.bin"}},
        {{".", "-type", "f", "(", "-size", "-1", "-o", "-size", "+1k", "-size", "-1M", ")"}, {"./B.TXT", "./sub/deep/c.h", "./mid.bin"}},
    }, root_);
}

// four_days_ago is 4.5 days back, so -newermt keeps all files but the 40-day ones and d.h at 5
// days. -newer a.txt, at 60 hours, drops the same three and a.txt itself. With units, -mtime
// -1h30m -mtime +20m keeps ages between 20 and 90 minutes: B.TXT at 30 and the Library files at
// 60, but not notes.md at 10.
TEST_F(FindTree, TimesAndNewer) {
    std::string four_days_ago = local_time_text(now_ - 4 * day - 12 * hour);
    check_rows({
        {{".", "-type", "f", "-mtime", "-1"},
         {"./B.TXT", "./notes.md", "./sub/deep/c.h", "./Library/x.txt", "./Library/CloudStorage/y.txt",
          "./Library/Caches/z.txt"}, true},
        {{".", "-type", "f", "-mtime", "+30"}, {"./big.bin", "./mid.bin"}, true},
        {{".", "-type", "f", "-mmin", "-20"}, {"./notes.md"}, true},
        {{".", "-type", "f", "-mmin", "+35"}, all_files_but({"./B.TXT", "./notes.md"}), true},
        {{".", "-type", "f", "-newer", "a.txt"}, all_files_but({"./a.txt", "./big.bin", "./mid.bin", "./sub/d.h"}), true},
        {{".", "-type", "f", "-newermt", four_days_ago}, all_files_but({"./big.bin", "./mid.bin", "./sub/d.h"}), true},
        {{".", "-type", "f", "!", "-newermm", "sub/deep/c.h"},
         {"./a.txt", "./big.bin", "./mid.bin", "./sub/d.h", "./sub/deep/c.h"}, true},
        {{".", "-type", "l", "-mmin", "-150"}, {"./link", "./dirlink"}, true},
        // BSD rounds the age up to whole days: 2.5 days old is "3 days".
        {{".", "-type", "f", "-mtime", "3"}, {"./a.txt"}},
        {{".", "-type", "f", "-mtime", "+2", "-mtime", "-3"}, {"./a.txt"}},
        // With units the age is compared exactly.
        {{".", "-type", "f", "-mtime", "-3h"},
         {"./B.TXT", "./notes.md", "./Library/x.txt", "./Library/CloudStorage/y.txt", "./Library/Caches/z.txt"}},
        {{".", "-type", "f", "-mtime", "-1h30m", "-mtime", "+20m"},
         {"./B.TXT", "./Library/x.txt", "./Library/CloudStorage/y.txt", "./Library/Caches/z.txt"}},
        {{".", "-type", "f", "-mtime", "+4d", "-mtime", "-1w"}, {"./sub/d.h"}},
    }, root_);
}

// Where the file system records no birth time, born is empty and every row expects nothing.
// -newermB a.txt compares each modification time with a.txt's birth, which is later than every
// set-back time, so it matches nothing in either case.
TEST_F(FindTree, BirthTimeTests) {
    // Every fixture file was born moments ago (its mtime was set back, not its birth).
    bool known = records_birth_time(root_ / "a.txt");
    std::vector<std::string> born = known ? all_files : std::vector<std::string>{};
    std::string yesterday = local_time_text(now_ - day);
    check_rows({
        {{".", "-type", "f", "-Bmin", "-60"}, born},
        {{".", "-type", "f", "-Btime", "-1"}, born},
        {{".", "-type", "f", "-Btime", "+1"}, {}},
        {{".", "-type", "f", "-newerBt", yesterday}, born},
        {{".", "-type", "f", "-Bnewer", "a.txt"}, born},
        {{".", "-type", "f", "-newermB", "a.txt"}, {}},
    }, root_);
}

// Takes the first candidate that exists and has no birth time. The -mmin +0 row shows the folder
// itself is listed, while every birth test, even -Bmin -999999999, which any recorded birth would
// pass, must match nothing. The help text must state this.
TEST(FindTool, FileSystemWithoutBirthTimeMatchesNoBirthTest) {
    // sysfs and procfs keep no birth time.
    std::string folder;
    for (const char* candidate : {"/sys/kernel", "/proc/1"}) {
        if (fs::is_directory(candidate) && !records_birth_time(candidate)) {
            folder = candidate;
            break;
        }
    }
    if (folder.empty()) GTEST_SKIP() << "no file system without birth time is mounted here";
    check_rows({
        {{folder, "-maxdepth", "0", "-mmin", "+0"}, {folder}},
        {{folder, "-maxdepth", "0", "-Bmin", "+0"}, {}},
        {{folder, "-maxdepth", "0", "-Bmin", "-999999999"}, {}},
        {{folder, "-maxdepth", "0", "-Btime", "+0"}, {}},
        {{folder, "-maxdepth", "0", "-newerBt", "1971-01-01"}, {}},
        {{folder, "-maxdepth", "0", "-newermB", folder}, {}},
    }, "/");
    Outcome help = run({our_find, "--help"}, "/");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("records no birth time"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("do not match the file"), std::string::npos) << help.out;
}

// Splitting on NUL leaves no "<no end>" piece only when the last name ends in NUL, and the output
// may hold no newline at all.
TEST_F(FindTree, PrintZeroEndsEachNameWithNul) {
    for (const std::string& program : {our_find, gnu_find}) {
        Outcome r = run({program, ".", "-name", "*.h", "-print0"}, root_);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(sorted(lines(r.out, '\0')), sorted({"./sub/d.h", "./sub/deep/c.h"})) << program;
        EXPECT_EQ(r.out.find('\n'), std::string::npos);
    }
}

// A missing start path makes the exit code 1 while the other path is still walked; the exact
// message is checked for the built find only.
TEST_F(FindTree, MissingStartPathIsReportedAndTheRestListed) {
    for (const std::string& program : {our_find, gnu_find}) {
        Outcome r = run({program, "missing", ".", "-name", "c.h"}, root_);
        EXPECT_EQ(r.code, 1) << program;
        EXPECT_EQ(lines(r.out), std::vector<std::string>{"./sub/deep/c.h"}) << program;
    }
    Outcome r = run({our_find, "missing", ".", "-name", "c.h"}, root_);
    EXPECT_EQ(r.err, "find: missing: No such file or directory\n");
}

// Each bad expression must give exit code 1, empty stdout and exactly its one line. "-perm -rw"
// reports "rw" because the leading "-" is removed before the mode is read. In "-f sub -type f",
// option parsing continues past sub, so "-type" is read as options and t is refused.
TEST_F(FindTree, BadExpressionsFailWithOneBsdLine) {
    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Bad> rows = {
        {{".", "-foo"}, "find: -foo: unknown primary or operator"},
        {{".", "-exec", "ls", "{}", ";"}, "find: -exec: unknown primary or operator"},
        {{".", "-execdir", "ls", "{}", "+"}, "find: -execdir: unknown primary or operator"},
        {{".", "-ok", "ls", "{}", ";"}, "find: -ok: unknown primary or operator"},
        {{".", "-okdir", "ls", "{}", ";"}, "find: -okdir: unknown primary or operator"},
        {{".", "-delete"}, "find: -delete: unknown primary or operator"},
        {{".", "-fprint", "x"}, "find: -fprint: unknown primary or operator"},
        {{".", "-fprintf", "x", "%p"}, "find: -fprintf: unknown primary or operator"},
        {{".", "-fls", "x"}, "find: -fls: unknown primary or operator"},
        {{"-L", "."}, "find: illegal option -- L"},
        {{"-H", "."}, "find: illegal option -- H"},
        {{"-name", "x"}, "find: illegal option -- n"},
        {{}, "usage: find [-P] [-EXdsx] [-f path] path ... [expression]"},
        {{".", "-name"}, "find: -name: requires additional arguments"},
        {{".", "-newer"}, "find: -newer: requires additional arguments"},
        {{".", "(", "-name", "x"}, "find: (: missing closing ')'"},
        {{".", "-name", "x", ")"}, "find: ): no beginning '('"},
        {{".", "(", ")"}, "find: (): empty inner expression"},
        {{".", "!"}, "find: !: no following expression"},
        {{".", "-o", "-name", "x"}, "find: -o: no expression before -o"},
        {{".", "-name", "x", "-o"}, "find: -o: no expression after -o"},
        {{".", "-name", "x", "-a"}, "find: -a: no expression after -a"},
        {{".", "-newermt", "2024-02-30"}, "find: Can't parse date/time: 2024-02-30"},
        {{".", "-newerBt", "yesterday"}, "find: Can't parse date/time: yesterday"},
        {{".", "-newerXt", "2024-01-01"}, "find: -newerXt: unknown primary or operator"},
        {{".", "-newertm", "a.txt"}, "find: -newertm: unknown primary or operator"},
        {{".", "-newer", "nothere"}, "find: nothere: No such file or directory"},
        {{".", "-mtime", "1x"}, "find: -mtime: 1x: bad unit 'x'"},
        {{".", "-Btime", "abc"}, "find: -Btime: abc: illegal time value"},
        {{".", "-mtime", "1h30"}, "find: -mtime: 1h30: missing trailing unit"},
        {{".", "-mmin", "5m"}, "find: -mmin: 5m: illegal trailing character"},
        {{".", "-size", "1X"}, "find: -size: 1X: illegal trailing character"},
        {{".", "-size", "99999999999999999P"}, "find: -size: 99999999999999999P: value too large"},
        {{".", "-type", "z"}, "find: -type: z: unknown type"},
        {{".", "-maxdepth", "-1"}, "find: -maxdepth: -1: value must be positive"},
        {{".", "-mindepth", "x"}, "find: -mindepth: x: illegal numeric value"},
        // The primaries built the BSD way reject their operands as BSD find does.
        {{".", "-regex", "a\\(b"}, "find: -regex: a\\(b: Unmatched ( or \\("},
        {{"-E", ".", "-regex", "(a"}, "find: -regex: (a: Unmatched ( or \\("},
        {{"-E", ".", "-iregex", "[z-a]"}, "find: -iregex: [z-a]: Invalid range end"},
        {{".", "-regex"}, "find: -regex: requires additional arguments"},
        {{".", "-perm", "99"}, "find: -perm: 99: illegal mode string"},
        {{".", "-perm", "10000"}, "find: -perm: 10000: illegal mode string"},
        {{".", "-perm", "u+q"}, "find: -perm: u+q: illegal mode string"},
        {{".", "-perm", "-rw"}, "find: -perm: rw: illegal mode string"},
        {{".", "-perm", "-"}, "find: -perm: : illegal mode string"},
        {{".", "-user", "no-such-user-kavri"}, "find: -user: no-such-user-kavri: no such user"},
        {{".", "-uid", "12x"}, "find: -uid: 12x: no such user"},
        {{".", "-group", "no-such-group-kavri"}, "find: -group: no-such-group-kavri: no such group"},
        {{".", "-links", "x"}, "find: -links: x: illegal numeric value"},
        {{".", "-inum", "5k"}, "find: -inum: 5k: illegal trailing character"},
        {{".", "-samefile", "nothere"}, "find: nothere: No such file or directory"},
        {{".", "-flags", "uchg,bogus"}, "find: -flags: bogus: illegal flags string"},
        {{".", "-flags", "-"}, "find: -flags: : illegal flags string"},
        {{".", "-fstype"}, "find: -fstype: requires additional arguments"},
        {{"-f"}, "find: option requires an argument -- f"},
        // As with BSD getopt, options run up to the first word that is none: "--" ends them.
        {{"-f", "sub", "-type", "f"}, "find: illegal option -- t"},
        {{"-Ez", "."}, "find: illegal option -- z"},
        // GNU-only primaries are no part of the BSD dialect.
        {{".", "-printf", "%p"}, "find: -printf: unknown primary or operator"},
        {{".", "-regextype", "posix-extended"}, "find: -regextype: unknown primary or operator"},
    };
    for (const auto& row : rows) {
        Outcome r = run(with(our_find, row.args), root_);
        SCOPED_TRACE(describe(row.args));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.message + "\n");
    }
}

// An unreadable folder is reported and the walk goes on. Root passes every
// permission check, so the program runs as nobody; the fixture sits in a
// folder only root could enter, opened up for this test alone.
TEST(FindTool, UnreadableFolderIsReportedAndTheWalkGoesOn) {
    testing::TempDir tmp;
    fs::path root = tmp / "tree";
    fs::create_directories(root / "locked");
    fs::create_directories(root / "after");
    // With owner_all plus read for group and others, the entries of half can be listed, but no one
    // except the owner can reach its files.
    fs::create_directories(root / "half");
    write_sized(root / "open.txt", 1);
    write_sized(root / "locked/secret.txt", 1);
    write_sized(root / "after/z.txt", 1);
    write_sized(root / "half/f.txt", 1);
    // Readable names, but nothing inside can be stat'ed.
    fs::permissions(root / "half", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    std::vector<std::string> prefix;
    // The copies sit in tmp. Under root they are made executable for others so that uid 65534,
    // which setpriv switches to, can run them, and tmp is opened to others for search only.
    std::string find_copy = (tmp / "find").string();
    std::string gnu_copy = (tmp / "gnu-find").string();
    fs::copy_file(our_find, find_copy);
    fs::copy_file(gnu_find, gnu_copy);
    // Under root, locked becomes 0700 and stays root's, so uid 65534 cannot enter it. Otherwise
    // locked loses every bit, and half keeps only read bits, so even its owner cannot reach f.txt.
    if (::geteuid() == 0) {
        fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(root / "locked", fs::perms::owner_all);
        fs::permissions(find_copy, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        fs::permissions(gnu_copy, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    } else {
        fs::permissions(root / "locked", fs::perms::none);
        fs::permissions(root / "half", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
        std::vector<std::string> errors;
    };
    // With no test, half/f.txt is printed from its name alone. The -size case needs the file's
    // status, so f.txt is reported instead. locked is listed in both cases because its parent is
    // readable.
    const std::vector<Case> cases = {
        {{"."}, {".", "./open.txt", "./locked", "./after", "./after/z.txt", "./half", "./half/f.txt"},
         {"find: ./locked: Permission denied"}},
        {{".", "-type", "f", "-size", "-100"}, {"./open.txt", "./after/z.txt"},
         {"find: ./locked: Permission denied", "find: ./half/f.txt: Permission denied"}},
    };
    for (const auto& c : cases) {
        for (const std::string& program : {find_copy, gnu_copy}) {
            std::vector<std::string> argv = prefix;
            argv.push_back(program);
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            Outcome r = run(argv, root);
            SCOPED_TRACE(program + " " + describe(c.args) + "\nstderr: " + r.err);
            // Both programs must exit 1 and print the same names; the error lines are checked for
            // the built find only.
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(sorted(lines(r.out)), sorted(c.expected));
            if (program == find_copy) {
                EXPECT_EQ(sorted(lines(r.err)), sorted(c.errors));
            }
        }
    }
}

// Every primary and option the command policy lets through, on the tree
// above with a few additions: modes set here, a hard link, a quote and a
// blank in two names.
class BsdPrimaries : public FindTree {
protected:
    // All regular files are reset to 0644, then three get other modes: a.txt 0600, notes.md 0755
    // and sub/d.h 04755 with set-user-id. hard.h is a second name for c.h, so both share an inode
    // and have two links.
    void SetUp() override {
        FindTree::SetUp();
        for (const auto& f : all_files) fs::permissions(root_ / f, fs::perms(0644));
        ASSERT_EQ(::chmod((root_ / "a.txt").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((root_ / "notes.md").c_str(), 0755), 0);
        ASSERT_EQ(::chmod((root_ / "sub/d.h").c_str(), 04755), 0);
        fs::create_hard_link(root_ / "sub/deep/c.h", root_ / "hard.h");
        // notes.md holds real bytes; the other files were only sized, so they have holes.
        int fd = ::open((root_ / "notes.md").c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        // notes.md gets 600 real bytes, synced so that its blocks are allocated. Rewriting it
        // changes its modification time, which is then set back to 10 minutes.
        std::string bytes(600, 'x');
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), 600);
        ::fsync(fd);
        ::close(fd);
        set_times(root_ / "notes.md", now_ - 10 * minute);
    }

    // Uses lstat, so a link yields its own inode, not its target's.
    std::string inode_of(const char* name) {
        struct stat st {};
        EXPECT_EQ(::lstat((root_ / name).c_str(), &st), 0);
        return std::to_string(st.st_ino);
    }
};

TEST_F(BsdPrimaries, NamesPathsAndRegularExpressions) {
    check_rows({
        {{".", "-wholename", "./sub/*.h"}, {"./sub/d.h", "./sub/deep/c.h"}},
        {{".", "-iwholename", "./LIBRARY/*/*.TXT"}, {"./Library/CloudStorage/y.txt", "./Library/Caches/z.txt"}},
        {{".", "-lname", "a.*"}, {"./link"}},
        {{".", "-ilname", "SUB"}, {"./dirlink"}},
        {{".", "-lname", "*"}, {"./link", "./dirlink"}},
        // Basic expressions by default, matched against the whole path.
        {{".", "-regex", ".*/deep/.*"}, {"./sub/deep/c.h"}},
        {{".", "-regex", "c\\.h"}, {}},
        {{".", "-regex", "\\./[a-z]\\{3,5\\}\\.md"}, {"./notes.md"}},
        {{".", "-regex", "\\./(a|B)\\..*"}, {}},
        {{".", "-regex", ".*\\.h", "-o", "-regex", "\\./a\\.txt"},
         {"./a.txt", "./sub/d.h", "./sub/deep/c.h", "./hard.h"}},
        // -E: extended ones, where | and ( ) are operators.
        {{"-E", ".", "-regex", "\\./(a|B)\\.(txt|TXT)"}, {"./a.txt", "./B.TXT"}},
        {{"-E", ".", "-regex", "\\./[a-z]{3,5}\\.md"}, {"./notes.md"}},
        {{"-E", ".", "-regex", "a|.*/x\\.txt"}, {"./Library/x.txt"}},
        {{"-E", ".", "-iregex", ".*/(x|y)\\.TXT"}, {"./Library/x.txt", "./Library/CloudStorage/y.txt"}},
        {{".", "-iregex", "\\./b\\.txt"}, {"./B.TXT"}},
        {{"sub", "-regex", "sub/d.h"}, {"sub/d.h"}},
    }, root_);
}

// -perm 600 compares the whole mode. "-u+x" needs all the given bits, which notes.md (0755) and
// d.h (04755) have, and "/4001" needs any of set-user-id or other-execute, which the same two
// have. "! -perm -g+r" finds a.txt, the only 0600 file. -perm 644 includes hard.h through c.h's
// inode, and -user +uid asks for an owner above one's own id.
TEST_F(BsdPrimaries, ModesOwnersLinksAndInodes) {
    const std::string user = ::getpwuid(::geteuid())->pw_name;
    const std::string group = ::getgrgid(::getegid())->gr_name;
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    // all_files plus the hard link, built by a lambda called at once.
    const std::vector<std::string> files_and_hard = [] {
        auto v = all_files;
        v.push_back("./hard.h");
        return v;
    }();
    // -samefile link matches ./link alone, so the reference file is taken without following the
    // link. -sparse keeps every file sized by ftruncate, hard.h included through c.h's blocks, and
    // leaves out B.TXT, which is empty, and notes.md, whose bytes were written.
    check_rows({
        // Octal and symbolic modes; "-" all of these bits, "+" and "/" any of them.
        {{".", "-perm", "600"}, {"./a.txt"}},
        {{".", "-perm", "u=rw"}, {"./a.txt"}},
        {{".", "-type", "f", "-perm", "u=rwx,go=rx"}, {"./notes.md"}},
        {{".", "-type", "f", "-perm", "4755"}, {"./sub/d.h"}},
        {{".", "-type", "f", "-perm", "u=rwxs,go=rx"}, {"./sub/d.h"}},
        {{".", "-type", "f", "-perm", "-u+x"}, {"./notes.md", "./sub/d.h"}},
        {{".", "-type", "f", "-perm", "-4000"}, {"./sub/d.h"}},
        {{".", "-type", "f", "-perm", "+o+x"}, {"./notes.md", "./sub/d.h"}},
        {{".", "-type", "f", "-perm", "/4001"}, {"./notes.md", "./sub/d.h"}},
        {{".", "-type", "f", "!", "-perm", "-g+r"}, {"./a.txt"}},
        {{".", "-type", "f", "-perm", "644"},
         {"./B.TXT", "./big.bin", "./mid.bin", "./sub/deep/c.h", "./hard.h", "./Library/x.txt",
          "./Library/CloudStorage/y.txt", "./Library/Caches/z.txt"}},
        // "+w" is no mode once its "+" is taken, so it is the mode 0222 itself.
        {{".", "-type", "f", "-perm", "+w"}, {}},
        {{".", "-name", "a.txt", "-user", user, "-group", group}, {"./a.txt"}},
        {{".", "-name", "a.txt", "-uid", uid, "-gid", gid}, {"./a.txt"}},
        {{".", "-name", "a.txt", "-user", "+" + uid}, {}},
        {{".", "-name", "a.txt", "-nouser"}, {}},
        {{".", "-name", "a.txt", "-nogroup"}, {}},
        {{".", "-type", "f", "-links", "+1"}, {"./sub/deep/c.h", "./hard.h"}},
        {{".", "-type", "f", "-links", "1"}, all_files_but({"./sub/deep/c.h"})},
        {{".", "-inum", inode_of("a.txt")}, {"./a.txt"}},
        {{".", "-samefile", "hard.h"}, {"./sub/deep/c.h", "./hard.h"}},
        {{".", "-samefile", "link"}, {"./link"}},
        {{".", "-type", "f", "-true"}, files_and_hard},
        {{".", "-false"}, {}},
        {{".", "!", "-false", "-name", "*.md"}, {"./notes.md"}},
        {{".", "-type", "f", "-sparse"}, [] {
             auto v = all_files_but({"./B.TXT", "./notes.md"});
             v.push_back("./hard.h");
             return v;
         }()},
        {{".", "-maxdepth", "0", "-fstype", "local"}, {"."}},
        {{".", "-maxdepth", "0", "-fstype", "rdonly"}, {}},
        {{".", "-maxdepth", "0", "-fstype", "nosuchfs"}, {}},
        {{".", "-noleaf", "-ignore_readdir_race", "-name", "a.txt", "-noignore_readdir_race"}, {"./a.txt"}},
    }, root_);
    // -fstype proc is checked on /proc with "/" as the working folder.
    check_rows({{{"/proc", "-maxdepth", "0", "-fstype", "proc"}, {"/proc"}}}, "/");
}

// Owners without a name need a file given away, which only root can do.
TEST_F(BsdPrimaries, OwnersWithoutName) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to an unknown user";
    // Gives a.txt to ids 54321 and 54322, which the rows expect to have no name. -uid +54320 holds
    // since 54321 > 54320, and -gid -54323 holds since 54322 < 54323.
    ASSERT_EQ(::lchown((root_ / "a.txt").c_str(), 54321, 54322), 0);
    check_rows({
        {{".", "-nouser"}, {"./a.txt"}},
        {{".", "-nogroup"}, {"./a.txt"}},
        {{".", "-user", "54321"}, {"./a.txt"}},
        {{".", "-uid", "+54320"}, {"./a.txt"}},
        {{".", "-group", "54322", "-gid", "-54323"}, {"./a.txt"}},
    }, root_);
}

TEST_F(BsdPrimaries, FlagsAclsAndExtendedAttributes) {
    // No-dump is the one flag an owner may set without privileges.
    int fd = ::open((root_ / "a.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int attributes = 0;
    // The flags are read first, and through the comma operator the set is tried only if the read
    // worked. nodump stays false where the file system lacks these ioctls or refuses the flag.
    bool nodump = ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 &&
                  (attributes |= FS_NODUMP_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0);
    ::close(fd);
    // An access ACL with one named user entry: version 2, then (tag, perm, id) entries.
    const std::uint8_t acl[] = {2, 0, 0, 0,  1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,  2, 0, 4, 0, 0xd2, 0x04, 0, 0,
                                4, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,  0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,
                                0x20, 0, 4, 0, 0xff, 0xff, 0xff, 0xff};
    // Each attribute may be refused where the file system lacks support. The result is recorded,
    // and the rows then expect nothing from that primary.
    bool has_acl = ::setxattr((root_ / "notes.md").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    bool has_xattr = ::setxattr((root_ / "mid.bin").c_str(), "user.com.apple.quarantine", "0081;1", 6, 0) == 0;
    SCOPED_TRACE(std::string("nodump ") + (nodump ? "set" : "unavailable") + ", acl " + (has_acl ? "set" : "unavailable") +
                 ", xattr " + (has_xattr ? "set" : "unavailable"));
    // when returns the listed paths only if the attribute was set. files_without returns all files
    // but those paths if it was set, and all files otherwise.
    auto when = [](bool held, std::vector<std::string> paths) { return held ? paths : std::vector<std::string>{}; };
    auto files_without = [&](bool held, std::vector<std::string> paths) {
        return held ? all_files_but(paths) : all_files;
    };
    const std::vector<std::string> with_hard = {"./hard.h"};
    // The dump rows leave out hard.h because all_files does not list it. -xattrname matches the
    // attribute both with and without its "user." prefix.
    check_rows({
        {{".", "-type", "f", "-flags", "nodump"}, when(nodump, {"./a.txt"})},
        {{".", "-type", "f", "-flags", "-nodump"}, when(nodump, {"./a.txt"})},
        {{".", "-type", "f", "-flags", "+uchg,nodump"}, when(nodump, {"./a.txt"})},
        {{".", "-type", "f", "-flags", "uchg"}, {}},
        {{".", "-type", "f", "!", "-name", "hard.h", "-flags", "dump"}, files_without(nodump, {"./a.txt"})},
        {{".", "-type", "f", "!", "-name", "hard.h", "-flags", "+nonodump"}, files_without(nodump, {"./a.txt"})},
        {{".", "-type", "f", "-acl"}, when(has_acl, {"./notes.md"})},
        {{".", "-type", "f", "-xattrname", "com.apple.quarantine"}, when(has_xattr, {"./mid.bin"})},
        {{".", "-type", "f", "-xattrname", "user.com.apple.quarantine"}, when(has_xattr, {"./mid.bin"})},
        {{".", "-type", "f", "-xattr"}, [&] {
             auto v = when(has_acl, {"./notes.md"});
             if (has_xattr) v.push_back("./mid.bin");
             return v;
         }()},
    }, root_);
}

TEST_F(BsdPrimaries, OptionsBeforeThePaths) {
    const std::vector<std::string> c_locale = {"LC_ALL=C"};
    struct Ordered {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // -s: each folder in collation order (C: capitals first), start paths too.
    const std::vector<Ordered> ordered = {
        {{"-s", ".", "-maxdepth", "1"},
         {".", "./B.TXT", "./Library", "./a.txt", "./big.bin", "./dirlink", "./emptydir", "./hard.h", "./link",
          "./mid.bin", "./notes.md", "./sub"}},
        {{"-s", "sub", "Library", "-type", "f"},
         {"Library/Caches/z.txt", "Library/CloudStorage/y.txt", "Library/x.txt", "sub/d.h", "sub/deep/c.h"}},
        {{"-sd", "sub"}, {"sub/d.h", "sub/deep/c.h", "sub/deep", "sub"}},
        // -quit ends the walk at once, after what came before it.
        {{"-s", ".", "-type", "f", "-print", "-quit"}, {"./B.TXT"}},
        {{"-s", ".", "-type", "f", "-quit", "-print"}, {}},
        {{"-s", ".", "-name", "*.h", "-print", "-name", "d.h", "-quit"}, {"./hard.h", "./sub/d.h"}},
    };
    // Ordered rows must exit 0 and match line for line in the printed order.
    for (const auto& row : ordered) {
        Outcome r = run(with(our_find, row.args), root_, c_locale);
        SCOPED_TRACE(describe(row.args) + "\nstderr: " + r.err);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(lines(r.out), row.expected);
    }
    // -f takes a path either as the next word or attached to it, and "--" ends the options so that
    // -type f is read as an expression. In "-f sub emptydir", emptydir is a second path, and with
    // no expression everything below both is printed.
    check_rows({
        {{"-f", "sub", "-fLibrary/Caches", "--", "-type", "f"}, {"sub/d.h", "sub/deep/c.h", "Library/Caches/z.txt"}},
        {{"-f", "sub", "emptydir"}, {"sub", "sub/d.h", "sub/deep", "sub/deep/c.h", "emptydir"}},
        {{"-EPx", ".", "-name", "c.h"}, {"./sub/deep/c.h"}},
        {{"-x", ".", "-xdev", "-mount", "-type", "f", "-name", "*.h"}, {"./sub/d.h", "./sub/deep/c.h", "./hard.h"}},
        {{"--", ".", "-name", "a.txt"}, {"./a.txt"}},
    }, root_);

    // -x, -xdev and -mount list a mount point but do not walk into it.
    struct stat root_st {}, proc_st {};
    ASSERT_EQ(::stat("/", &root_st), 0);
    ASSERT_EQ(::stat("/proc", &proc_st), 0);
    // Runs only when /proc is on a device of its own. only_proc prunes every level-1 entry other
    // than /proc. Without -x, /proc/1 is found. With -x or -xdev, nothing below /proc is walked,
    // and with -mount, /proc itself is still listed.
    if (root_st.st_dev != proc_st.st_dev) {
        // Every other folder below "/" is pruned, so nothing else is read.
        const std::vector<std::string> only_proc = {"(", "-depth", "1", "!", "-path", "/proc", "-prune", ")", "-o"};
        auto args = [&](std::vector<std::string> head, std::vector<std::string> tail) {
            head.insert(head.end(), only_proc.begin(), only_proc.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return head;
        };
        check_rows({
            {args({"/", "-maxdepth", "2"}, {"-path", "/proc/1", "-print"}), {"/proc/1"}},
            {args({"-x", "/", "-maxdepth", "2"}, {"-path", "/proc/1", "-print"}), {}},
            {args({"/", "-maxdepth", "2", "-xdev"}, {"-path", "/proc/1", "-print"}), {}},
            {args({"/", "-maxdepth", "2", "-mount"}, {"-path", "/proc*", "-print"}), {"/proc"}},
        }, "/");
    }
}

// Under -X, names holding a blank, a single quote or a double quote are reported as illegal paths
// and not printed, which makes the exit code 1. The folder with a quote is still walked.
TEST_F(BsdPrimaries, XargsSafeModeReportsAndSkipsSplittingNames) {
    write_sized(root_ / "sub/with space.txt", 1);
    write_sized(root_ / "sub/quote'd.txt", 1);
    fs::create_directories(root_ / "odd\"dir/inner");
    write_sized(root_ / "odd\"dir/inner/fine.txt", 1);
    Outcome r = run({our_find, "-X", ".", "-name", "*.txt"}, root_);
    EXPECT_EQ(r.code, 1);
    std::vector<std::string> expected = {"./a.txt", "./Library/x.txt", "./Library/CloudStorage/y.txt",
                                         "./Library/Caches/z.txt"};
    EXPECT_EQ(sorted(lines(r.out)), sorted(expected));
    // The folder with a quote is reported, and still walked: what lies inside is reported too.
    EXPECT_EQ(sorted(lines(r.err)),
              sorted({"find: ./sub/with space.txt: illegal path", "find: ./sub/quote'd.txt: illegal path",
                      "find: ./odd\"dir: illegal path", "find: ./odd\"dir/inner: illegal path",
                      "find: ./odd\"dir/inner/fine.txt: illegal path"}));
}

// -ls: inode, 512-byte blocks, mode, links, owner, group (both padded to
// 32 columns), size, modification time (the year past six months), path,
// and the target of a link.
TEST_F(BsdPrimaries, LongListingColumns) {
    // mid.bin is dated 400 days back, past six months, so its time column shows the year instead
    // of the hour and minute.
    set_times(root_ / "mid.bin", now_ - 400 * day);
    // LC_ALL=C and TZ=UTC make month names and times match what gmtime_r and strftime give in
    // expect_line. -s fixes the order as a.txt, link, mid.bin.
    Outcome r = run({our_find, "-s", ".", "(", "-name", "a.txt", "-o", "-name", "mid.bin", "-o", "-name", "link",
                     ")", "-ls"}, root_, std::vector<std::string>{"LC_ALL=C", "TZ=UTC"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto got = lines(r.out);
    ASSERT_EQ(got.size(), 3u) << r.out;
    const std::string user = ::getpwuid(::geteuid())->pw_name;
    const std::string group = ::getgrgid(::getegid())->gr_name;
    // Builds the expected line from the file's own lstat: inode in 6 columns, blocks in 8, owner
    // and group each padded to 32, size in 8, then the time and the path. The link count is
    // written as 1, which holds for each of these three names.
    auto expect_line = [&](const std::string& line, const char* name, const std::string& mode, const std::string& tail) {
        struct stat st {};
        ASSERT_EQ(::lstat((root_ / name).c_str(), &st), 0);
        char head[64];
        std::snprintf(head, sizeof head, "%6llu %8llu ", static_cast<unsigned long long>(st.st_ino),
                      static_cast<unsigned long long>(st.st_blocks));
        std::string owner = user + std::string(32 - user.size(), ' ') + " " + group + std::string(32 - group.size(), ' ');
        char size[32];
        std::snprintf(size, sizeof size, " %8lld ", static_cast<long long>(st.st_size));
        char when[32];
        std::tm tm{};
        ::gmtime_r(&st.st_mtime, &tm);
        // The year form has two spaces before the year, so the column keeps the six-character
        // width of a space and "HH:MM".
        std::strftime(when, sizeof when, std::string(name) == "mid.bin" ? "%b %e  %Y " : "%b %e %H:%M ", &tm);
        EXPECT_EQ(line, std::string(head) + mode + "    1 " + owner + size + when + tail);
    };
    expect_line(got[0], "a.txt", "-rw-------", "./a.txt");
    expect_line(got[1], "link", "lrwxrwxrwx", "./link -> a.txt");
    expect_line(got[2], "mid.bin", "-rw-r--r--", "./mid.bin");
    // -ls is an action: no -print is added beside it.
    Outcome plain = run({our_find, ".", "-name", "a.txt", "-ls"}, root_);
    EXPECT_EQ(lines(plain.out).size(), 1u) << plain.out;
}

}  // namespace
}  // namespace kavri
