// History files: framing, modes, twins, host label, install id, operator
// marker, query entries, concurrency, start-up backup and deletion.
#include "history/history.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/paths.hpp"
#include "history/usage.hpp"
#include "support/temp_dir.hpp"

namespace kavri::history {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using testing::read_file;
using testing::TempDir;

// Uses lstat, so a symlink reports its own mode rather than its target's. Only the permission bits
// (07777) are kept, and a missing path gives 0, which never matches the expected 0600 or 0700.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Splits the file on '\n' with getline. A final newline adds no empty entry, and a last line
// without one is still returned.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read_file(p));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs with HOME pointing at a temporary folder, as the program finds its
// app-support folder from HOME.
class HistoryFiles : public ::testing::Test {
protected:
    // HOME is replaced before app_support_dir is called, so support resolves inside the temporary
    // folder. home is a member constructed before this body runs, so its path is ready here.
    HistoryFiles() {
        if (const char* old = ::getenv("HOME")) saved_home = old;
        ::setenv("HOME", home.path().c_str(), 1);
        support = paths::app_support_dir();
    }
    // Puts back the HOME value seen at start-up, or removes HOME if there was none, so later tests
    // see the original environment.
    ~HistoryFiles() override {
        if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
        else ::unsetenv("HOME");
    }

    TempDir home;
    // Left empty when HOME was unset, which tells the destructor to unset it again.
    std::optional<std::string> saved_home;
    // Not created beforehand: the first write has to make it.
    fs::path support;
    // Declared before journal, so it is constructed first and outlives the Journal that binds to
    // it.
    usage::Sharing sharing;
    // The host-name function returns a fixed name with a trailing newline. The test below shows
    // the newline dropped and the apostrophe and spaces turned into hyphens.
    Journal journal{sharing, [] { return std::string("Orla's MacBook Pro\n"); }};
};

// The first append of each kind must create the missing support folder and its backups subfolder,
// then write both the main line and its twin.
TEST_F(HistoryFiles, EventLineIsSortedCompactWithHostAndTwinEvenWhenFolderWasMissing) {
    ASSERT_EQ(support, home.path() / "Library" / "Application Support" / "kavri");
    // Nothing has made the folder yet: the main line must not be lost.
    append_shadow_record(journal, support, Json{{"nl", "first"}});
    // Shadow records get no host key, unlike history events.
    EXPECT_EQ(read_file(support / "shadow.jsonl"), "{\"nl\":\"first\"}\n");
    EXPECT_EQ(read_file(support / "backups" / "shadow.jsonl"), "{\"nl\":\"first\"}\n");

    // Keys are given out of order on purpose: the written line sorts them (alpha, event, host, id,
    // ts, zeta) and keeps the null value.
    append_history_event(journal, support,
                         Json{{"ts", "17"}, {"id", "9-1"}, {"event", "result"}, {"zeta", 1}, {"alpha", nullptr}});
    // Asking for the host label created install-id as a side effect. Its 8 characters end the
    // label.
    const std::string id = read_file(support / "install-id");
    ASSERT_EQ(id.size(), 8u);
    const std::string expected =
        R"({"alpha":null,"event":"result","host":"Orla-s-MacBook-Pro-)" + id + R"(","id":"9-1","ts":"17","zeta":1})" "\n";
    EXPECT_EQ(read_file(support / "chat_history.jsonl"), expected);
    EXPECT_EQ(read_file(support / "backups" / "chat_history.jsonl"), expected);
    // Folders are private (0700), and every file written, including install-id, is 0600.
    EXPECT_EQ(mode_of(support), 0700u);
    EXPECT_EQ(mode_of(support / "backups"), 0700u);
    EXPECT_EQ(mode_of(support / "chat_history.jsonl"), 0600u);
    EXPECT_EQ(mode_of(support / "backups" / "chat_history.jsonl"), 0600u);
    EXPECT_EQ(mode_of(support / "install-id"), 0600u);

    // Same host on the next line; a given host is kept; a non-object goes as it is.
    append_history_event(journal, support, Json{{"event", "error"}, {"id", nullptr}});
    append_history_event(journal, support, Json{{"event", "error"}, {"host", "elsewhere"}});
    append_history_event(journal, support, Json("bare"));
    auto lines = lines_of(support / "chat_history.jsonl");
    // Four lines: the first result event plus the three appended here.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(json::parse(lines[1])->at("host"), "Orla-s-MacBook-Pro-" + id);
    EXPECT_EQ(json::parse(lines[2])->at("host"), "elsewhere");
    EXPECT_EQ(lines[3], "\"bare\"");
}

// Covers two existing-file cases: a readable 0644 shadow file and a main history path that is a
// symlink to a file outside the folder.
TEST_F(HistoryFiles, ExistingFileIsMadePrivateAndLinksAreNotFollowed) {
    fs::create_directories(support);
    home.write("Library/Application Support/kavri/shadow.jsonl", "old\n");
    fs::permissions(support / "shadow.jsonl", fs::perms(0644));
    const fs::path elsewhere = home.write("elsewhere.txt", "untouched");
    fs::create_symlink(elsewhere, support / "chat_history.jsonl");

    append_shadow_record(journal, support, Json{{"nl", "x"}, {"repaired", "find ."}});
    // The new record is appended after the old content rather than replacing it.
    EXPECT_EQ(read_file(support / "shadow.jsonl"), "old\n{\"nl\":\"x\",\"repaired\":\"find .\"}\n");  // no host
    // Appending also tightens the existing file's mode from 0644 to 0600.
    EXPECT_EQ(mode_of(support / "shadow.jsonl"), 0600u);

    append_history_event(journal, support, Json{{"event", "cancelled"}, {"host", "h"}});
    // The link target is unchanged, so the append did not write through the symlink.
    EXPECT_EQ(read_file(elsewhere), "untouched");
    // The twin still gets the line the main file refused.
    EXPECT_EQ(read_file(support / "backups" / "chat_history.jsonl"), "{\"event\":\"cancelled\",\"host\":\"h\"}\n");
}

// The optional second Json holds local-only keys. They override matching keys in the file line,
// while the usage report keeps the shared values.
TEST_F(HistoryFiles, LocalOnlyKeysReachTheFileButNotTheObserver) {
    // The uploader is started and a shared request is begun for id "1-2" before the event, so the
    // event with that id reaches the report preview.
    usage::start_usage_uploader(sharing, support, "device", std::string(64, 'a'), {.interval = 1h});
    usage::begin_shared_request(sharing, support, "1-2");
    append_history_event(journal, support, Json{{"event", "result"}, {"id", "1-2"}, {"text", "shared"}},
                         Json{{"text", "local"}, {"status", "ok"}});
    auto line = json::parse(lines_of(support / "chat_history.jsonl").at(0));
    EXPECT_EQ(line->at("text"), "local");
    EXPECT_EQ(line->at("status"), "ok");
    auto preview = usage::report_preview(sharing);
    ASSERT_TRUE(preview);
    // The shared text appears in the preview, and the word "local" appears nowhere in it.
    EXPECT_NE(preview->find("\"text\": \"shared\""), std::string::npos);
    EXPECT_EQ(preview->find("local"), std::string::npos);
}

// 8 writers × 150 events each gives 1200 history lines and 1200 ability-log lines. Each line
// carries 4000 bytes of padding, so any torn or interleaved write would corrupt a line visibly.
TEST_F(HistoryFiles, EightWritersLoseNoLineAndInterleaveNoBytes) {
    constexpr int writers = 8, per_writer = 150;
    const std::string padding(4000, 'p');  // long lines make torn writes visible
    {
        // jthread joins on destruction, so leaving this block waits for every writer before the
        // files are read.
        std::vector<std::jthread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < per_writer; ++i) {
                    append_history_event(journal, support,
                                         Json{{"event", "result"}, {"id", std::to_string(w)}, {"n", i}, {"pad", padding}});
                    append_ability_log(support, std::to_string(w) + " " + std::to_string(i) + " " + padding);
                }
            });
        }
    }
    auto main_lines = lines_of(support / "chat_history.jsonl");
    // Identical order in the main file and its twin means each event's two appends happen
    // together, with no other event's append between them.
    EXPECT_EQ(main_lines, lines_of(support / "backups" / "chat_history.jsonl"));  // same lines, same order
    ASSERT_EQ(main_lines.size(), std::size_t(writers * per_writer));
    // Collecting (id, n) pairs and counting 1200 distinct ones proves no line was lost or written
    // twice.
    std::set<std::pair<std::string, int>> seen;
    for (const auto& line : main_lines) {
        auto event = json::parse(line);
        // On a parse failure, only the first 80 characters are printed, to keep the output short.
        ASSERT_TRUE(event) << line.substr(0, 80);
        EXPECT_EQ(event->at("pad"), padding);
        seen.emplace(event->at("id").get<std::string>(), event->at("n").get<int>());
    }
    EXPECT_EQ(seen.size(), std::size_t(writers * per_writer));

    // Each log line is "w i padding". Splitting at the last space separates the padding from the
    // writer and index.
    auto log_lines = lines_of(support / "ability.log");
    ASSERT_EQ(log_lines.size(), std::size_t(writers * per_writer));
    std::set<std::string> log_seen;
    for (const auto& line : log_lines) {
        auto tail = line.rfind(' ');
        ASSERT_NE(tail, std::string::npos);
        EXPECT_EQ(line.substr(tail + 1), padding);
        log_seen.insert(line.substr(0, tail));
    }
    EXPECT_EQ(log_seen.size(), std::size_t(writers * per_writer));
}

// The label is computed once per Journal and cached. Four racing threads and a later call with a
// different folder all get the same value, and the name function runs only once.
TEST_F(HistoryFiles, HostLabelIsMadeOnceFromTheFirstFolder) {
    std::atomic<int> asked{0};
    Journal counting(sharing, [&] {
        ++asked;
        return std::string("  mini\n");
    });
    // This folder's install-id "second" is never used, because the cached label built from the
    // first folder wins.
    const fs::path other = home.path() / "other";
    home.write("Library/Application Support/kavri/install-id", "first");
    home.write("other/install-id", "second");
    {
        std::vector<std::jthread> threads;
        // "  mini\n" is trimmed to "mini" and joined with the first folder's install id, giving
        // "mini-first".
        for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_EQ(host_label(counting, support), "mini-first"); });
    }
    EXPECT_EQ(host_label(counting, other), "mini-first");
    EXPECT_EQ(asked.load(), 1);
}

// Cases show the rules: disallowed characters become hyphens, leading and trailing dots and
// hyphens are stripped, and underscores are kept. An empty result falls back to the second
// argument.
TEST(HostSlug, FollowsTheCharacterRules) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Orla's MacBook Pro", "Orla-s-MacBook-Pro"},
        {".local-", "local"},
        {"ÅÄÖ", "unknown-mac"},  // one hyphen per character, then nothing left
        {"_box_.", "_box_"},
        {"a\xff" "b", "a-b"},
        {"", "unknown-mac"},
    };
    for (const auto& c : cases) EXPECT_EQ(slug(c.in, "unknown-mac"), c.out) << c.in;
    // The fallback is returned as given, even when it is empty.
    EXPECT_EQ(slug("---", ""), "");
}

// Uses the real host-name command instead of a fixed name, so only the label's shape is checked.
TEST(HostSlug, RealHostNameToolGivesAUsableLabel) {
    TempDir dir;
    usage::Sharing sharing;
    Journal journal(sharing);  // runs /bin/hostname -s
    std::string label = host_label(journal, dir.path());
    // The suffix is "-" plus the 8-character id (9 characters), so a longer label proves a
    // non-empty host part.
    ASSERT_GT(label.size(), 9u);
    EXPECT_EQ(label.substr(label.size() - 9), "-" + read_file(dir / "install-id"));
    // Slugging the finished label again leaves it unchanged, so every character in it passes the
    // slug rules.
    EXPECT_EQ(slug(label, "x"), label);
}

// Existing content is trimmed and slugged, so " ab c\n" becomes "ab-c". The result is not written
// back.
TEST(InstallId, ReadsSlugsOrMakesEightHexDigits) {
    TempDir dir;
    dir.write("install-id", " ab c\n");
    EXPECT_EQ(install_id(dir.path()), "ab-c");

    // "---" slugs to nothing, so a new id of 8 lowercase hex digits is made and stored in place of
    // the old content.
    dir.write("install-id", "---");
    std::string made = install_id(dir.path());
    EXPECT_EQ(made.size(), 8u);
    EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(read_file(dir / "install-id"), made);  // rewritten, no line end
    EXPECT_EQ(install_id(dir.path()), made);

    TempDir fresh;
    const fs::path missing = fresh.path() / "not" / "yet";
    // Missing parent folders ("not/yet") are created before the id file is written.
    std::string created = install_id(missing);
    EXPECT_EQ(read_file(missing / "install-id"), created);
    EXPECT_EQ(mode_of(missing / "install-id"), 0600u);
}

// push_hex_bytes appends two lowercase hex digits per byte after the existing "x". The explicit
// length 4 keeps the leading NUL byte in the input.
TEST(InstallId, HexBytes) {
    std::string out = "x";
    push_hex_bytes(std::string("\x00\x0f\xa0\xff", 4), out);
    EXPECT_EQ(out, "x000fa0ff");
}

// The first line, with surrounding blanks and the CR of a CRLF ending trimmed, must equal the
// passphrase. The whole file must be at most 4096 bytes and valid UTF-8, even past the first line.
TEST(OperatorMarker, FirstLineMustEqualTheConfiguredPassphrase) {
    const std::string phrase = "test marker v1";
    struct Case {
        const char* name;
        std::string content;
        bool on;
    } cases[] = {
        {"crlf", phrase + "\r\nsecond line", true},
        {"blanks", "  " + phrase + " \t\n", true},
        {"v2", "test marker v2", false},
        {"empty", "", false},
        {"too long", phrase + "\n" + std::string(4096 - phrase.size(), 'x'), false},  // 4097 bytes
        {"at limit", phrase + "\n" + std::string(4095 - phrase.size(), 'x'), true},  // 4096 bytes
        {"not utf8", phrase + "\n\xff", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("operator-full-history", c.content);
        EXPECT_EQ(operator_full_history_enabled(dir.path(), phrase), c.on) << c.name;
    }

    TempDir dir;
    // A missing path, a directory and a symlink are all rejected. The link points at a file with
    // valid content, so the link itself is what is refused.
    EXPECT_FALSE(operator_full_history_enabled(dir.path(), phrase));  // missing
    fs::create_directory(dir / "operator-full-history");
    EXPECT_FALSE(operator_full_history_enabled(dir.path(), phrase));  // a folder
    TempDir linked;
    fs::create_symlink(dir.write("valid", phrase), linked / "operator-full-history");
    EXPECT_FALSE(operator_full_history_enabled(linked.path(), phrase));
    // Without a passphrase setting nothing turns it on, not even an empty file.
    TempDir blank;
    blank.write("operator-full-history", "");
    // An empty passphrase never enables the marker, even though an empty file's first line equals
    // it.
    EXPECT_FALSE(operator_full_history_enabled(blank.path(), ""));
}

// The passphrase is passed in as an argument; the same file is off or on depending only on that
// argument.
TEST(OperatorMarker, PassphraseComesFromTheSetting) {
    TempDir dir;
    dir.write("operator-full-history", "from the setting\n");
    EXPECT_FALSE(operator_full_history_enabled(dir.path(), ""));  // no passphrase set
    EXPECT_TRUE(operator_full_history_enabled(dir.path(), "from the setting"));
}

TEST(Clocked, TimestampAndRequestId) {
    // 1'700'000'000'123'456'789 ns is 1700000000 whole seconds. The timestamp truncates to
    // seconds, and the request id joins the process id with the full nanosecond count.
    FixedClock clock(std::chrono::system_clock::time_point(1'700'000'000'123'456'789ns));
    EXPECT_EQ(timestamp_now(clock), "1700000000");
    EXPECT_EQ(new_request_id(clock), std::to_string(::getpid()) + "-1700000000123456789");
    // Times before the epoch are clamped to 0 in both outputs instead of going negative.
    FixedClock before_1970(std::chrono::system_clock::time_point(-5s));
    EXPECT_EQ(timestamp_now(before_1970), "0");
    EXPECT_EQ(new_request_id(before_1970), std::to_string(::getpid()) + "-0");
}

// Each call writes one sorted-key JSON line to queries.jsonl and a three-line entry to
// ability.log.
TEST(QueryRecords, LineAndThreeLineEntry) {
    TempDir dir;
    FixedClock clock(std::chrono::system_clock::time_point(1'700'000'000s));
    // No clock is passed here, so the real clock is used. That is why the first log line is
    // checked with find instead of an exact match.
    record_query(dir.path(), "say \"hi\"\tnow\x01", "raw out", {.command = "find . -name '*.md'", .reason = std::nullopt,
                                                      .executed = true, .n = 3},
                 42, "tag");
    // The second call uses the fixed clock, so its first log line starts with exactly
    // "1700000000".
    record_query(dir.path(), "nothing", "", {.command = std::nullopt, .reason = "no_command", .executed = false, .n = 0},
                 7, "unsupported", clock);
    auto queries = lines_of(dir / "queries.jsonl");
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0], R"({"command":"find . -name '*.md'","executed":true,"extra":"tag","gen_ms":42,"n":3,)"
                          R"("nl":"say \"hi\"\tnow\u0001","raw":"raw out","reason":null})");
    EXPECT_EQ(queries[1], R"({"command":null,"executed":false,"extra":"unsupported","gen_ms":7,"n":0,"nl":"nothing",)"
                          R"("raw":"","reason":"no_command"})");
    auto log = lines_of(dir / "ability.log");
    ASSERT_EQ(log.size(), 6u);
    EXPECT_NE(log[0].find(R"( ASK "say \"hi\"\tnow\u{1}")"), std::string::npos) << log[0];
    // Optional values are written as Some("…") or None, and continuation lines are indented by two
    // spaces.
    EXPECT_EQ(log[1], R"(  CMD Some("find . -name '*.md'"))");
    EXPECT_EQ(log[2], "  executed=true n=3 reason=None tag");
    EXPECT_EQ(log[3], "1700000000 ASK \"nothing\"");
    EXPECT_EQ(log[4], "  CMD None");
    EXPECT_EQ(log[5], R"(  executed=false n=0 reason=Some("no_command") unsupported)");
    EXPECT_EQ(mode_of(dir / "queries.jsonl"), 0600u);
    EXPECT_EQ(mode_of(dir / "ability.log"), 0600u);
    EXPECT_EQ(mode_of(dir.path()), 0700u);
}

// The queries file is only written into an existing folder, while the ability log creates the
// folder itself.
TEST(QueryRecords, QueriesFileNeverMakesTheFolderButTheLogDoes) {
    TempDir dir;
    const fs::path support = dir / "missing";
    record_query(support, "q", "r", {}, 0, "");
    EXPECT_FALSE(fs::exists(support / "queries.jsonl"));
    EXPECT_TRUE(fs::exists(support / "ability.log"));
}

TEST(QueryRecords, DebugQuoting) {
    EXPECT_EQ(debug_quoted("plain ü"), "\"plain ü\"");
    // The sv literal keeps the embedded NUL, which a plain const char* would cut off.
    EXPECT_EQ(debug_quoted("a\\b\"c\n\r\0d"sv), R"("a\\b\"c\n\r\0d")");
    EXPECT_EQ(debug_quoted("\x7f\xc2\x85"), R"("\u{7f}\u{85}")");
}

// ---- backup ----

class Backups : public HistoryFiles {
protected:
    // Unlike the base fixture, these tests start with the support folder already present.
    void SetUp() override { fs::create_directories(support); }
};

// Every main file that exists is copied. Absent ones such as shadow.jsonl get no twin, and no
// temporary .pending file is left behind.
TEST_F(Backups, CopiesEveryFileIntoAPrivateFolder) {
    home.write("Library/Application Support/kavri/chat_history.jsonl", "a\nb\n");
    home.write("Library/Application Support/kavri/queries.jsonl", "q\n");
    home.write("Library/Application Support/kavri/ability.log", "1 boot\n");
    backup_history(journal, support);
    EXPECT_EQ(mode_of(support / "backups"), 0700u);
    EXPECT_EQ(read_file(support / "backups" / "chat_history.jsonl"), "a\nb\n");
    EXPECT_EQ(read_file(support / "backups" / "queries.jsonl"), "q\n");
    EXPECT_EQ(read_file(support / "backups" / "ability.log"), "1 boot\n");
    EXPECT_FALSE(fs::exists(support / "backups" / "shadow.jsonl"));
    EXPECT_EQ(mode_of(support / "backups" / "queries.jsonl"), 0600u);
    EXPECT_FALSE(fs::exists(support / "backups" / "queries.pending"));
}

// A twin is replaced only by a longer main file. Here queries.jsonl (6 bytes) replaces its 3-byte
// twin, but chat_history.jsonl (3 bytes) leaves its 9-byte twin alone.
TEST_F(Backups, ReplacesAnOlderTwinButKeepsALongerOne) {
    home.write("Library/Application Support/kavri/queries.jsonl", "q1\nq2\n");
    home.write("Library/Application Support/kavri/backups/queries.jsonl", "q1\n");
    // A main file cut short must not wipe the lines its twin still holds.
    home.write("Library/Application Support/kavri/chat_history.jsonl", "e1\n");
    home.write("Library/Application Support/kavri/backups/chat_history.jsonl", "e1\ne2\ne3\n");
    // No main file: the old copy stays.
    home.write("Library/Application Support/kavri/backups/shadow.jsonl", "s\n");
    backup_history(journal, support);
    EXPECT_EQ(read_file(support / "backups" / "queries.jsonl"), "q1\nq2\n");
    EXPECT_EQ(read_file(support / "backups" / "chat_history.jsonl"), "e1\ne2\ne3\n");
    EXPECT_EQ(read_file(support / "backups" / "shadow.jsonl"), "s\n");
}

// The copy runs on a task thread, so the test polls up to 500 × 10 ms, about 5 s, for it to
// appear.
TEST_F(Backups, StartUpCopyRunsOnItsOwnThread) {
    home.write("Library/Application Support/kavri/ability.log", "1 boot\n");
    tasks::Tasks tasks;
    run_history_backup(tasks, process_journal(), support);
    const fs::path copy = support / "backups" / "ability.log";
    for (int i = 0; i < 500 && read_file(copy) != "1 boot\n"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_file(copy), "1 boot\n");
}

// ---- deletion ----

TEST_F(Backups, DeletionRemovesFilesTwinsAndReportsButKeepsTheRest) {
    // Turns diagnostics on and begins a shared request so the optional-usage folder and a report
    // preview exist before deletion.
    usage::start_usage_uploader(sharing, support, "device", std::string(64, 'a'), {.interval = 1h});
    ASSERT_TRUE(usage::set_diagnostics_choice(sharing, support, true));
    usage::begin_shared_request(sharing, support, "5-5");
    append_history_event(journal, support, Json{{"event", "user_query"}, {"id", "5-5"}, {"ts", "1"}});
    append_shadow_record(journal, support, Json{{"nl", "x"}});
    append_ability_log(support, "1 boot");
    record_query(support, "q", "r", {}, 0, "");
    backup_history(journal, support);
    home.write("Library/Application Support/kavri/free-usage/old.json", "{}");
    home.write("Library/Application Support/kavri/operator-full-history", "x");
    auto preview = usage::report_preview(sharing);
    ASSERT_TRUE(preview);
    // The queued report data is present before deletion, so its absence afterwards is meaningful.
    ASSERT_FALSE(fs::is_empty(support / "optional-usage"));

    // Status converts to true on success.
    ASSERT_TRUE(delete_history(journal, support));
    for (const char* name : {"chat_history.jsonl", "queries.jsonl", "shadow.jsonl", "ability.log"}) {
        EXPECT_FALSE(fs::exists(support / name)) << name;
        EXPECT_FALSE(fs::exists(support / "backups" / name)) << name;
    }
    EXPECT_FALSE(fs::exists(support / "optional-usage"));
    EXPECT_FALSE(fs::exists(support / "free-usage"));
    EXPECT_FALSE(fs::exists(support / "diagnostics-purge-pending"));
    // The backups folder itself, the install id, the diagnostics choice and the operator marker
    // all survive deletion.
    for (const char* kept : {"backups", "install-id", "diagnostics-choice-v1", "operator-full-history"}) {
        EXPECT_TRUE(fs::exists(support / kept)) << kept;
    }
    // The report under review no longer matches.
    EXPECT_EQ(usage::queue_report(sharing, *preview).error(), usage::search_changed);
    // Writing starts again with the next event.
    append_history_event(journal, support, Json{{"event", "error"}, {"host", "h"}});
    EXPECT_EQ(lines_of(support / "chat_history.jsonl").size(), 1u);
}

// Even with no files to remove, deletion reports success and removes its purge marker.
TEST_F(Backups, DeletionWithNothingThereSucceeds) {
    EXPECT_TRUE(delete_history(journal, support));
    EXPECT_FALSE(fs::exists(support / "diagnostics-purge-pending"));
}

// A directory sitting at the marker's pending path makes writing the purge marker fail, so
// deletion fails before removing anything.
TEST_F(Backups, FailedPurgeBlocksSharingUntilADeletionSucceeds) {
    usage::start_usage_uploader(sharing, support, "device", std::string(64, 'a'), {.interval = 1h});
    home.write("Library/Application Support/kavri/chat_history.jsonl", "e\n");
    // A folder where the purge marker's pending file goes makes the purge fail, even for root.
    fs::create_directory(support / "diagnostics-purge-pending.pending");
    auto failed = delete_history(journal, support);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(fs::exists(support / "chat_history.jsonl"));  // nothing removed before the purge
    {
        // sharing.lock must be held to reach sharing.state directly.
        std::lock_guard lock(sharing.lock);
        // While the purge is unfinished, queuing usage is refused with retry_privacy_action.
        EXPECT_EQ(usage::queue_usage(*sharing.state, Json{{"event", "x"}}, "report").error(),
                  usage::retry_privacy_action);
    }
    fs::remove(support / "diagnostics-purge-pending.pending");
    // Once the obstacle is gone, a second deletion succeeds, removes the file and lets queuing
    // work again.
    ASSERT_TRUE(delete_history(journal, support));
    EXPECT_FALSE(fs::exists(support / "chat_history.jsonl"));
    std::lock_guard lock(sharing.lock);
    EXPECT_TRUE(usage::queue_usage(*sharing.state, Json{{"event", "x"}}, "report"));
}

TEST_F(Backups, DeletionWaitsForAWriteInProgress) {
    append_history_event(journal, support, Json{{"event", "error"}, {"host", "h"}});
    std::future<Status> deleting;
    {
        // Stands for a writer in the middle of appending a line and its twin.
        std::lock_guard writing(journal.lock);
        deleting = std::async(std::launch::async, [&] { return delete_history(journal, support); });
        // Still pending after 200 ms shows delete_history is blocked on journal.lock.
        EXPECT_EQ(deleting.wait_for(200ms), std::future_status::timeout);
        EXPECT_TRUE(fs::exists(support / "chat_history.jsonl"));
    }
    // After the lock is released, deletion finishes and removes both the main file and its twin.
    ASSERT_TRUE(deleting.get());
    EXPECT_FALSE(fs::exists(support / "chat_history.jsonl"));
    EXPECT_FALSE(fs::exists(support / "backups" / "chat_history.jsonl"));
}

}  // namespace
}  // namespace kavri::history
