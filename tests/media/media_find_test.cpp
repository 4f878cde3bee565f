// The find lines are compared as text at a fixed clock, and every line is
// also run with our own find on a fixture tree. Birth times cannot be set,
// so every fixture file is born "now": birth-time lines are checked for
// matching all or none of them, while modification-time lines (clock
// "edited") are checked against set, spread-out modification times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "common/child_process.hpp"
#include "exec/policy.hpp"
#include "media/media_find.hpp"
#include "media/media_request.hpp"
#include "media_test_support.hpp"
#include "support/temp_dir.hpp"

namespace kavri::media {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTz;

// The build's tools directory comes first in the PATH given to run_line, so "find" and "sort" in a
// line resolve there before the system ones.
const std::string tools_dir = KAVRI_TOOLS_DIR;

FixedClock clock_at(std::int64_t seconds) {
    return FixedClock(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

// What the caller's place check does: each component a real directory, links not followed.
PlaceCheck place_check(const fs::path& root) {
    // The root is captured by value. lstat rejects a link to a directory and a plain file with the
    // folder's name alike.
    return [root](std::string_view folder) {
        struct stat st{};
        return ::lstat((root / folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
}

// Runs the line under /bin/sh with only PATH, LC_ALL=C and the current TZ in its environment. The
// child therefore sees the zone the test set, and sort orders by bytes, with capitals before
// lowercase. Up to 1 MiB of stdout and of stderr is read. The line must exit 0 with nothing on
// stderr. Output is split at each newline; text after the last newline is not returned.
std::vector<std::string> run_line(const std::string& line, const fs::path& cwd) {
    child::SpawnOptions opts;
    opts.argv = {"/bin/sh", "-c", line};
    opts.cwd = cwd.string();
    std::vector<std::string> env{"PATH=" + tools_dir + ":/usr/bin:/bin", "LC_ALL=C"};
    if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
    opts.env = env;
    auto proc = child::ChildProcess::spawn(opts);
    if (!proc) {
        ADD_FAILURE() << proc.error();
        return {};
    }
    const std::string out = child::read_all(proc->stdout_fd().get(), 1 << 20);
    const std::string err = child::read_all(proc->stderr_fd().get(), 1 << 20);
    EXPECT_EQ(proc->wait().code, 0) << line << "\n" << err;
    EXPECT_EQ(err, "") << line;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            lines.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// Flag 0 follows links, unlike the facts test's helper of the same name.
void set_mtime(const fs::path& p, std::int64_t seconds) {
    timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// The expected lines are built from kind_extensions itself, so changing the photo list does not
// break the exact-line cases.
std::string photo_alternatives() {
    std::string out = "\\(";
    bool first = true;
    for (auto ext : kind_extensions(MediaKind::Photos)) {
        out += first ? " " : " -o ";
        out += "-iname '*." + std::string(ext) + "'";
        first = false;
    }
    return out + " \\)";
}

TEST(MediaFind, RequestsGiveExactLines) {
    const std::string photos = photo_alternatives();
    struct Case {
        std::string_view request;
        std::string line;
    };
    // No find test for "took" or "got ... older than", since those clocks have no flag. A repeated
    // bound appears once. Tests come in the order kinds, path words, time, exclusions, size. For
    // "the day before yesterday", Saturday midnight to Monday noon is 60 hours, which gives -Bmin
    // -3600.
    const std::vector<Case> cases{
        {"avi files", "find . -type f \\( -iname '*.avi' \\) -print | sort"},
        {"photos", "find . -type f " + photos + " -print | sort"},
        {"photos before march 2023", "find . -type f " + photos + " -not -newerBt '2023-03-01' -print | sort"},
        {"photos i edited before march 2023", "find . -type f " + photos + " -not -newermt '2023-03-01' -print | sort"},
        {"photos i took before march 2023", "find . -type f " + photos + " -print | sort"},
        {"heic and jpg photos edited in the last 7 days", "find . -type f \\( -iname '*.heic' -o -iname '*.jpg' \\) -mtime -7 -print | sort"},
        {"videos i got in the last 90 minutes",
         "find . -type f \\( -iname '*.mov' -o -iname '*.mp4' -o -iname '*.m4v' -o -iname '*.mkv' -o -iname '*.avi' -o "
         "-iname '*.webm' -o -iname '*.wmv' -o -iname '*.flv' -o -iname '*.mpg' -o -iname '*.mpeg' -o -iname '*.3gp' -o "
         "-iname '*.3g2' -o -iname '*.mts' -o -iname '*.m2ts' -o -iname '*.ogv' -o -iname '*.vob' \\) -cmin -90 -print | sort"},
        {"photos from february 2024", "find . -type f " + photos + " -newerBt '2024-02-01' -print | sort"},
        {"photos from the day before yesterday", "find . -type f " + photos + " -Bmin -3600 -print | sort"},
        {"photos edited more than 30 days ago older than 30 days", "find . -type f " + photos + " -mtime +30 -print | sort"},
        {"photos made older than 90 minutes", "find . -type f " + photos + " -Bmin +90 -print | sort"},
        {"photos i got older than 2 days", "find . -type f " + photos + " -print | sort"},
        {"vacation pngs without jpg bigger than 10 mb",
         "find . -type f \\( -iname '*.png' \\) -ipath '*vacation*' -not \\( -iname '*.jpg' \\) -size +10M -print | sort"},
        {"photos from 2024trip", "find . -type f " + photos + " -ipath '*2024trip*' -print | sort"},
    };
    // Each line must be the same text in every zone, because dates go to find as text and find
    // reads them in the local zone.
    for (const char* zone : testing::zones) {
        ScopedTz tz(zone);
        const auto clock = clock_at(testing::monday_noon());
        for (const auto& c : cases) {
            auto q = read_media_request(c.request, testing::monday_noon());
            ASSERT_TRUE(q) << c.request;
            const std::string line = build_find_command(*q, {}, clock);
            EXPECT_EQ(line, c.line) << zone << " | " << c.request;
            // The line takes the ordinary road of a shell command: the policy must let it run.
            const auto verdict = policy::check_command(line);
            EXPECT_TRUE(verdict.allowed()) << c.request << ": " << verdict.text;
            EXPECT_EQ(policy::approval_needed(line), std::nullopt) << c.request;
        }
    }
}

TEST(MediaFind, KindOrderAndPieceBuilders) {
    MediaQuery q;
    q.kinds = {MediaKind::AudioFiles, MediaKind::Photos};
    // Extensions come kind by kind in the order q.kinds lists them. The count and the index below
    // pin both each list and that order.
    const auto exts = query_extensions(q);
    ASSERT_EQ(exts.size(), 52u);
    EXPECT_EQ(exts.front(), "mp3");
    EXPECT_EQ(exts[14], "jpg");
    q.kinds = {MediaKind::Photos, MediaKind::Videos};
    EXPECT_EQ(query_extensions(q).size(), 54u);
    EXPECT_EQ(join_alternatives({"heic", "jpg"}), "\\( -iname '*.heic' -o -iname '*.jpg' \\)");
    // An empty list still yields the parentheses, with two spaces between them.
    EXPECT_EQ(join_alternatives({}), "\\(  \\)");
    struct Case {
        std::string_view word;
        std::vector<std::string> tests;
    };
    // A word splits at hyphens, and each remaining piece gives one -ipath test. One-letter pieces
    // give none, and "café" keeps only its ASCII part. A word with a quote gives no test, so no
    // test needs to escape a single quote.
    for (const auto& c : {Case{"2024trip", {"-ipath '*2024trip*'"}}, Case{"new-york", {"-ipath '*new*'", "-ipath '*york*'"}},
                          Case{"a-b", {}}, Case{"ab", {"-ipath '*ab*'"}}, Case{"", {}}, Case{"café", {"-ipath '*caf*'"}},
                          Case{"it's", {}}}) {
        EXPECT_EQ(path_word_tests(c.word), c.tests) << c.word;
    }
}

TEST(MediaFind, StartBoundFlags) {
    for (const char* zone : testing::zones) {
        ScopedTz tz(zone);
        const std::int64_t now = testing::monday_noon();
        MediaQuery q;
        q.window.kind = WindowKind::Bounded;
        // Day and minute starts use the given letter: -mtime for 'm' and -cmin for 'c'.
        q.window.start = {StartBound::Kind::Days, 7, {}};
        EXPECT_EQ(start_bound_flag(q, 'm', now), "-mtime -7");
        q.window.start = {StartBound::Kind::Minutes, 90, {}};
        EXPECT_EQ(start_bound_flag(q, 'c', now), "-cmin -90");
        // A date more than seven days back stays a date. One within seven days becomes minutes
        // since its local midnight, rounded up, so 16 March 00:00 to 18 March 12:00 gives 3600,
        // and one second gives 1.
        q.window.start = {StartBound::Kind::Date, 0, {2024, 2, 17}};
        EXPECT_EQ(start_bound_flag(q, 'B', now), "-newerBt '2024-02-17'");
        q.window.start = {StartBound::Kind::Date, 0, {2024, 3, 16}};
        EXPECT_EQ(start_bound_flag(q, 'B', now), "-Bmin -3600");
        q.window.start = {StartBound::Kind::Date, 0, {2024, 3, 18}};
        EXPECT_EQ(start_bound_flag(q, 'B', testing::local_time({2024, 3, 18}, 0, 0, 1)), "-Bmin -1");
        // Exactly seven days back is not "strictly older": minutes.
        q.window.start = {StartBound::Kind::Date, 0, {2024, 3, 11}};
        EXPECT_EQ(start_bound_flag(q, 'B', testing::local_time({2024, 3, 18})), "-Bmin -10080");
        // A start still ahead matches nothing, instead of the last minute.
        q.window.start = {StartBound::Kind::Date, 0, {2024, 3, 20}};
        EXPECT_EQ(start_bound_flag(q, 'B', now), "-newerBt '2024-03-20'");
        q.window.start = {};
        EXPECT_EQ(start_bound_flag(q, 'B', now), "");
    }
}

// older_than_minutes 43200 is 30 days and becomes -mtime +30 under Edited. Under Created, the 90
// minutes become -Bmin +90. Arrived, Taken and Opened have no older-than flag, so the line has no
// time test.
TEST(MediaFind, EndTestsByClock) {
    ScopedTz tz("UTC0");
    const auto clock = clock_at(testing::monday_noon());
    MediaQuery q;
    q.kinds = {MediaKind::Photos};
    q.formats = {"png"};
    q.window.kind = WindowKind::OlderThan;
    q.window.older_than_minutes = 43200;
    q.clock = MediaClock::Edited;
    EXPECT_EQ(build_find_command(q, {}, clock), "find . -type f \\( -iname '*.png' \\) -mtime +30 -print | sort");
    q.window.older_than_minutes = 90;
    q.clock = MediaClock::Created;
    EXPECT_EQ(build_find_command(q, {}, clock), "find . -type f \\( -iname '*.png' \\) -Bmin +90 -print | sort");
    for (auto c : {MediaClock::Arrived, MediaClock::Taken, MediaClock::Opened}) {
        q.clock = c;
        EXPECT_EQ(build_find_command(q, {}, clock), "find . -type f \\( -iname '*.png' \\) -print | sort");
    }
    q.window = {};
    q.window.kind = WindowKind::Bounded;
    q.window.end = CivilDate{2024, 3, 1};
    q.clock = MediaClock::Unstated;
    // An end date alone becomes "-not -newerBt". Once a start is set, only the start appears in
    // the line.
    EXPECT_EQ(build_find_command(q, {}, clock), "find . -type f \\( -iname '*.png' \\) -not -newerBt '2024-03-01' -print | sort");
    q.window.start = {StartBound::Kind::Date, 0, {2023, 1, 1}};
    EXPECT_EQ(build_find_command(q, {}, clock), "find . -type f \\( -iname '*.png' \\) -newerBt '2023-01-01' -print | sort");
    q.excluded = {"jpg"};
    q.size = "+10M";
    q.path_words = {"trip"};
    // The pieces come in a fixed order: kinds, path words, window, exclusions, size.
    EXPECT_EQ(build_find_command(q, {}, clock),
              "find . -type f \\( -iname '*.png' \\) -ipath '*trip*' -newerBt '2023-01-01' -not \\( -iname '*.jpg' \\) "
              "-size +10M -print | sort");
}

// The result is the local midnight of the date: 1709251200 in UTC, 9 hours earlier in a zone 9
// hours ahead, and 5 hours later in one 5 hours behind. By 18 March, daylight saving has begun in
// that zone, so the offset is 4 hours.
TEST(MediaFind, CivilToEpochIsLocalMidnight) {
    {
        ScopedTz tz("UTC0");
        EXPECT_EQ(civil_to_epoch({1970, 1, 1}), 0);
        EXPECT_EQ(civil_to_epoch({2024, 3, 1}), 1709251200);
    }
    {
        ScopedTz tz("JST-9");
        EXPECT_EQ(civil_to_epoch({2024, 3, 1}), 1709251200 - 9 * 3600);
    }
    {
        ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(civil_to_epoch({2024, 3, 1}), 1709251200 + 5 * 3600);
        EXPECT_EQ(civil_to_epoch({2024, 3, 18}), 1710720000 + 4 * 3600);  // daylight saving
    }
}

// The search starts in the place only when the check finds a real directory. With no check
// function, a plain file of that name, or a link to a directory, the line keeps ".".
TEST(MediaFind, PlaceRootOnlyWhenTheFolderIsADirectory) {
    kavri::testing::TempDir dir;
    MediaQuery q;
    q.kinds = {MediaKind::Photos};
    q.formats = {"jpg"};
    q.place = "Downloads";
    const auto clock = clock_at(testing::monday_noon());
    EXPECT_EQ(build_find_command(q, place_check(dir.path()), clock), "find . -type f \\( -iname '*.jpg' \\) -print | sort");
    EXPECT_EQ(build_find_command(q, {}, clock), "find . -type f \\( -iname '*.jpg' \\) -print | sort");
    dir.write("Downloads", "a file, not a folder");
    EXPECT_EQ(build_find_command(q, place_check(dir.path()), clock), "find . -type f \\( -iname '*.jpg' \\) -print | sort");
    fs::remove(dir / "Downloads");
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Downloads");
    EXPECT_EQ(build_find_command(q, place_check(dir.path()), clock), "find . -type f \\( -iname '*.jpg' \\) -print | sort");
    fs::remove(dir / "Downloads");
    fs::create_directory(dir / "Downloads");
    const std::string line = build_find_command(q, place_check(dir.path()), clock);
    EXPECT_EQ(line, "find 'Downloads' -type f \\( -iname '*.jpg' \\) -print | sort");
    dir.write("Downloads/b.JPG", "x");
    dir.write("a.jpg", "x");
    // -iname matches the capital extension. The file outside the folder is not listed, and names
    // are printed without a "./" prefix.
    EXPECT_EQ(run_line(line, dir.path()), std::vector<std::string>{"Downloads/b.JPG"});
}

// Modification times spread over the past, birth times all "now".
class MediaFindRun : public ::testing::TestWithParam<const char*> {};

// "Now" is the real time, since birth times cannot be set and every fixture is born now. Each
// modification time sits a further 60 seconds back, so no file lies exactly on a day boundary.
TEST_P(MediaFindRun, LinesListWhatTheQueryMeans) {
    ScopedTz tz(GetParam());
    kavri::testing::TempDir dir;
    const std::int64_t now = unix_now(system_clock());
    const std::int64_t day = 86400;
    struct File {
        const char* path;
        std::int64_t age_days;
        std::size_t bytes;
    };
    const File files[] = {
        {"recent.jpg", 2, 10},          {"week_old.PNG", 10, 10},         {"trip/beach.heic", 40, 10},
        {"old/2019.jpg", 5 * 365, 10},  {"clip.mov", 1, 10},              {"clip.avi", 3, 10},
        {"song.mp3", 100, 10},          {"notes.txt", 1, 10},             {"big.png", 1, 2 * 1024 * 1024},
        {"Downloads/got.jpeg", 1, 10},  {"raw/shot.CR2", 20, 10},
    };
    for (const auto& f : files) {
        const auto p = dir.write(f.path, std::string(f.bytes, 'x'));
        set_mtime(p, now - f.age_days * day - 60);
    }
    const auto at = [&](std::string_view request) {
        auto q = read_media_request(request, now);
        EXPECT_TRUE(q) << request;
        // With no clock argument, the line is built at the real time, the same "now" the request
        // was read at.
        return run_line(build_find_command(q.value_or(MediaQuery{}), place_check(dir.path())), dir.path());
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(at("avi files"), (L{"./clip.avi"}));
    EXPECT_EQ(at("videos"), (L{"./clip.avi", "./clip.mov"}));
    EXPECT_EQ(at("songs"), (L{"./song.mp3"}));
    // The raw extension matches regardless of case, and the text, song and video files stay out.
    // Byte order puts "Downloads" before the lowercase names.
    EXPECT_EQ(at("photos"), (L{"./Downloads/got.jpeg", "./big.png", "./old/2019.jpg", "./raw/shot.CR2", "./recent.jpg",
                               "./trip/beach.heic", "./week_old.PNG"}));
    EXPECT_EQ(at("photos edited in the last 7 days"), (L{"./Downloads/got.jpeg", "./big.png", "./recent.jpg"}));
    // Only the 40-day-old file and the one about five years old are past 30 days.
    EXPECT_EQ(at("photos edited older than 30 days"), (L{"./old/2019.jpg", "./trip/beach.heic"}));
    // Last month is 31 days back: the 40-day-old file is older, the 20-day-old one is not.
    EXPECT_EQ(at("photos edited before last month"), (L{"./old/2019.jpg", "./trip/beach.heic"}));
    EXPECT_EQ(at("photos edited before 2023"), (L{"./old/2019.jpg"}));
    // A start date alone goes into the line; the end of the year is the listing filter's.
    EXPECT_EQ(at("photos edited since 2023").size(), 6u);
    EXPECT_EQ(at("photos from the trip"), (L{"./trip/beach.heic"}));
    EXPECT_EQ(at("photos bigger than 1 mb"), (L{"./big.png"}));
    EXPECT_EQ(at("photos without png"), (L{"./Downloads/got.jpeg", "./old/2019.jpg", "./raw/shot.CR2", "./recent.jpg",
                                           "./trip/beach.heic"}));
    EXPECT_EQ(at("raw photos"), (L{"./raw/shot.CR2"}));
    // A place roots the search in that folder, so its path is printed without "./".
    EXPECT_EQ(at("photos in my downloads"), (L{"Downloads/got.jpeg"}));
    // Born now: every birth-time window that reaches today lists them, one that
    // ends in the past lists none.
    EXPECT_EQ(at("photos from the last 3 days").size(), 7u);
    EXPECT_EQ(at("photos before march 2023"), L{});
    EXPECT_EQ(at("photos created older than 2 days"), L{});
    EXPECT_EQ(at("photos from the last 90 minutes").size(), 7u);
}

// Only the first two zones of testing::zones run this file-system test.
INSTANTIATE_TEST_SUITE_P(Zones, MediaFindRun, ::testing::Values(testing::zones[0], testing::zones[1]));

}  // namespace
}  // namespace kavri::media
