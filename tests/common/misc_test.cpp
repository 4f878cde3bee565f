// Channel, atomic files, JSON, Regex and text helpers.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/channel.hpp"
#include "common/json.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "support/temp_dir.hpp"

namespace kavri {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(Channel, ReceiverSeesEverySenderGoneAfterDraining) {
    // Dropping the copy tx2 right after its send must not close the channel, since tx is still
    // held.
    auto [tx, rx] = make_channel<int>();
    {
        auto tx2 = tx;
        ASSERT_TRUE(tx2.send(1));
    }
    ASSERT_TRUE(tx.send(2));
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_FALSE(rx.senders_gone());
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv(), 2);  // queued values survive the senders
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, EmptyIsNotDisconnectedAndRecvWakesOnLastSender) {
    auto [tx, rx] = make_channel<int>();
    // Empty means no value yet; only the loss of all senders gives Disconnected.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::Timeout);
    std::jthread worker([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto drop = std::move(tx);
    });
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, BoundedTrySendRefusesWhenFullAndSendBlocksUntilRoom) {
    // Capacity 2: the third try_send fails with Full instead of waiting.
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    EXPECT_EQ(tx.try_send(3).error(), SendError::Full);
    std::atomic<bool> sent{false};
    std::jthread blocked([&, tx = tx] {
        ASSERT_TRUE(tx.send(4));
        sent = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(rx.recv(), 1);
    blocked.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 4);
}

TEST(Channel, SendersSeeTheReceiverGone) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    // The copied sender waits on the full single slot until the receiver is dropped.
    std::jthread blocked([tx = tx] { EXPECT_EQ(tx.send(2).error(), SendError::Disconnected); });
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(rx); }
    blocked.join();
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_EQ(tx.try_send(3).error(), SendError::Disconnected);
}

TEST(AtomicFile, PendingPathReplacesTheExtension) {
    // The last extension is swapped for ".pending", or ".pending" is appended when there is none;
    // "a.b.json" loses only ".json".
    EXPECT_EQ(atomic_file::pending_path("/m/active.json"), "/m/active.pending");
    EXPECT_EQ(atomic_file::pending_path("/m/automatic-retry-build"), "/m/automatic-retry-build.pending");
    EXPECT_EQ(atomic_file::pending_path("/m/a.b.json"), "/m/a.b.pending");
}

TEST(AtomicFile, WritesWithPrivateModeAndNoLeftovers) {
    TempDir dir;
    fs::path target = dir / "state.json";
    ASSERT_TRUE(atomic_file::write_atomically(target, "one"));
    ASSERT_TRUE(atomic_file::write_atomically(target, "two"));
    EXPECT_EQ(read_file(target), "two");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Only owner read and write remain in the mode bits, on the rewrite as on the first write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A successful write leaves no pending file behind.
    EXPECT_FALSE(fs::exists(dir / "state.pending"));
}

TEST(AtomicFile, InterruptedWriteLeavesTheOldFileIntact) {
    TempDir dir;
    fs::path target = dir / "state.json";
    ASSERT_TRUE(atomic_file::write_atomically(target, "old contents"));
    // A child whose file-size limit cuts the write short, as a full disk would.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto r = atomic_file::write_atomically(target, std::string(1 << 20, 'x'));
        ::_exit(r ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit code 1 means write_atomically reported the failure, and the target still holds the old
    // text.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(target), "old contents");
}

TEST(AtomicFile, LinksAreNeverFollowed) {
    TempDir dir;
    fs::path elsewhere = dir.write("elsewhere.txt", "keep me");
    fs::path target = dir / "state.json";
    fs::create_symlink(elsewhere, target);
    // The link at the target name is replaced by a regular file, and the file it pointed to keeps
    // its contents.
    ASSERT_TRUE(atomic_file::write_atomically(target, "new"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(elsewhere), "keep me");

    // A planted link at the pending name makes the write fail, untouched.
    fs::create_symlink(elsewhere, dir / "state.pending");
    auto r = atomic_file::write_atomically(target, "newer");
    ASSERT_FALSE(r);
    // Opening the pending name fails instead of following the planted link.
    EXPECT_TRUE(r.error().starts_with("atomic_write_failed:open"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(elsewhere), "keep me");
}

TEST(AtomicFile, PrivateFolderIsTightenedAndLinksRefused) {
    TempDir dir;
    fs::path folder = dir / "private";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
    // A folder with every permission bit set is tightened to owner-only access.
    ASSERT_TRUE(atomic_file::make_private_folder(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
    // A missing folder is created with owner-only access.
    ASSERT_TRUE(atomic_file::make_private_folder(dir / "fresh"));
    EXPECT_EQ(fs::status(dir / "fresh").permissions() & fs::perms::mask, fs::perms::owner_all);

    fs::create_directory(dir / "real");
    fs::permissions(dir / "real", fs::perms::all);
    fs::create_directory_symlink(dir / "real", dir / "link");
    // A link to a folder is refused, and the real folder keeps all its permission bits.
    EXPECT_FALSE(atomic_file::make_private_folder(dir / "link"));
    EXPECT_EQ(fs::status(dir / "real").permissions() & fs::perms::mask, fs::perms::all);
    dir.write("plain", "x");
    // A regular file is refused.
    EXPECT_FALSE(atomic_file::make_private_folder(dir / "plain"));
}

TEST(Json, CompactSortsKeysAndSurvivesBadUtf8) {
    Json v = {{"ts", 17}, {"event", "result"}, {"id", "1-2"}, {"n", 1.5}, {"ok", true}};
    // Keys of a Json object come out sorted and with no spaces, whatever order they were given in.
    EXPECT_EQ(json::compact(v), R"({"event":"result","id":"1-2","n":1.5,"ok":true,"ts":17})");
    Json bad = {{"text", std::string("a\xff") + "b\x1f"}};
    EXPECT_EQ(json::compact(bad), "{\"text\":\"a\xEF\xBF\xBD" "b\\u001f\"}");
    OrderedJson o;
    o["z"] = 1;
    o["a"] = 2;
    // OrderedJson keeps insertion order in both compact and pretty output.
    EXPECT_EQ(json::compact(o), R"({"z":1,"a":2})");
    EXPECT_EQ(json::pretty(o), "{\n  \"z\": 1,\n  \"a\": 2\n}");
    // parse reports failure on truncated input.
    EXPECT_FALSE(json::parse("{\"a\":"));
    EXPECT_EQ(json::parse("[1]")->at(0), 1);
}

TEST(Regex, UnicodeWordsGroupsAndReplacement) {
    // fixed takes a known-good pattern, while compile below reports a bad one; (?i) ignores case
    // and (?P<word>...) names the group.
    Regex re = Regex::fixed(R"((?i)\b(?P<word>caf\w*)\b)");
    // Case folding and a Unicode-aware \w let "CAFÉ" match.
    EXPECT_TRUE(re.is_match("Le CAFÉ noir"));
    EXPECT_FALSE(re.is_match("décafé"));  // \b is Unicode-aware: é is a letter
    auto m = re.search("un café");
    // search returns a result holding an optional match: the first check rules out an error, the
    // second a miss.
    ASSERT_TRUE(m && *m);
    // group slices the match out of the same subject text it was given.
    EXPECT_EQ((*m)->group("un café", *re.group_index("word")), "café");
    auto all = Regex::fixed(R"(\d+)").find_all("a1 b22 c333");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
    // $2 and $1 swap the two captures in each match.
    EXPECT_EQ(Regex::fixed(R"((\w+)@(\w+))").replace_all("x@y and p@q", "$2.$1"), "y.x and q.p");
    auto empty = Regex::fixed("x*").find_all("aé");  // empty matches step over whole characters
    ASSERT_TRUE(empty);
    // "aé" is three bytes but two characters: empty matches fall at bytes 0, 1 and 3, never inside
    // é.
    EXPECT_EQ(empty->size(), 3u);
    EXPECT_FALSE(Regex::compile("(unclosed"));
    // A subject that is not valid UTF-8 is refused with "regex_bad_subject" unless utf is off,
    // when bytes are matched as they are.
    EXPECT_EQ(Regex::fixed("a").search("\xff" "a").error(), "regex_bad_subject");
    EXPECT_TRUE(Regex::fixed("a", {.utf = false}).is_match("\xff" "a"));
}

TEST(Regex, HostileMebibyteInputEndsWithinLimits) {
    // A mebibyte of 'a' ending in '!' matches none of these patterns, which pushes backtracking
    // toward its worst case.
    const std::string subject = std::string(1 << 20, 'a') + "!";
    const char* patterns[] = {R"((a+)+$)", R"((a|aa)*b)", R"(^(\w+\s?)*$)", R"((?:a*)*b)"};
    for (const char* pattern : patterns) {
        Regex re = Regex::fixed(pattern);
        auto started = std::chrono::steady_clock::now();
        auto r = re.search(subject);
        auto took = std::chrono::steady_clock::now() - started;
        // Either a clean "no match" or the limit slug; never a crash or a hang.
        if (r) {
            EXPECT_FALSE(r->has_value()) << pattern;
        } else {
            EXPECT_EQ(r.error(), "regex_limit") << pattern;
        }
        EXPECT_LT(took, 60s) << pattern;
    }
}

TEST(Regex, SharedAcrossThreads) {
    // One static Regex is matched from eight threads, 2000 times each, so 8 × 2000 = 16000 hits
    // when every call matches.
    static const Regex re = Regex::fixed(R"(\binvoice(s)?\b)");
    std::vector<std::jthread> threads;
    std::atomic<int> hits{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) hits += re.is_match("two invoices due") ? 1 : 0;
        });
    }
    // Clearing the vector destroys each jthread, which joins it, before the count is read.
    threads.clear();
    EXPECT_EQ(hits.load(), 16000);
}

TEST(Text, CaseAndClasses) {
    // Full lowering picks the final sigma form at the end of the word.
    EXPECT_EQ(text::lower_full("ΣΊΣΥΦΟΣ"), "σίσυφος");
    EXPECT_EQ(text::lower_full("İ"), "i\xCC\x87");  // one letter becomes two
    EXPECT_EQ(text::lower_full("ÄÖÜ Straße"), "äöü straße");
    // Only ASCII letters are lowered; Ä stays as it is.
    EXPECT_EQ(text::ascii_lower("ÄBC-Xyz"), "Äbc-xyz");
    EXPECT_TRUE(text::ascii_iequals("PDF", "pdf"));
    // U+3000 and U+0085 count as white space; U+200B below does not.
    EXPECT_TRUE(text::is_white_space(U'\u3000'));
    EXPECT_TRUE(text::is_white_space(U'\u0085'));
    EXPECT_FALSE(text::is_white_space(U'\u200B'));
    EXPECT_TRUE(text::is_alphanumeric(U'é'));
    EXPECT_TRUE(text::is_numeric(U'½'));
    EXPECT_FALSE(text::is_alphanumeric(U'-'));
    // Each broken sequence becomes one replacement: the lead byte before '(' and the four-byte
    // sequence cut off at the end.
    EXPECT_EQ(text::to_valid_utf8("a\xC3(b\xF0\x9F\x98"), "a\xEF\xBF\xBD(b\xEF\xBF\xBD");
    EXPECT_FALSE(text::is_valid_utf8("a\xC3("));
    EXPECT_TRUE(text::is_valid_utf8("caf\xC3\xA9 \xEF\xBF\xBD"));
    // nfc merges a letter and a following combining mark into one precomposed character.
    EXPECT_EQ(text::nfc("e\xCC\x81"), "\xC3\xA9");
}

}  // namespace
}  // namespace kavri

#include <pwd.h>
#include <stdlib.h>

#include "common/paths.hpp"

namespace kavri {
namespace {

TEST(Paths, HomeFromEnvironmentElsePasswordDatabase) {
    // The original HOME is kept so the end of the test can restore it.
    std::string saved = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(paths::home_dir(), "/home/someone");
    // The support folder is Library/Application Support/kavri under the home folder.
    EXPECT_EQ(paths::app_support_dir(), "/home/someone/Library/Application Support/kavri");
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // An empty, relative or non-UTF-8 HOME is ignored in favour of the password database entry.
    for (const char* bad : {"", "relative/home", "/bad\xff"}) {
        ::setenv("HOME", bad, 1);
        EXPECT_EQ(paths::home_dir(), pw->pw_dir) << bad;
    }
    ::unsetenv("HOME");
    EXPECT_EQ(paths::home_dir(), pw->pw_dir);
    ::setenv("HOME", saved.c_str(), 1);
}

TEST(Paths, ToolsFolderIsSetOnce) {
    // First writer wins for the whole process; test binaries sit beside no tools folder.
    EXPECT_TRUE(paths::set_tools_folder(std::filesystem::path("/opt/first")));
    // A second set fails and leaves the first folder in place, since the setting holds for the
    // whole process.
    EXPECT_FALSE(paths::set_tools_folder(std::filesystem::path("/opt/second")));
    EXPECT_EQ(paths::tools_folder(), std::filesystem::path("/opt/first"));
    // The running binary's path is found, and its file name is that of the test binary.
    EXPECT_EQ(paths::current_executable().filename(), "common_tests");
}

}  // namespace
}  // namespace kavri
