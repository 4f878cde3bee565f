// Sharing choice, observer, queue, purge and report.
#include "history/usage.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kavri::usage {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using testing::read_file;
using testing::TempDir;

// 64-character model digest handed to the uploader and expected verbatim in every envelope.
const std::string digest(64, 'd');

// Returns the permission bits of p without following a link, or 0 when lstat fails, so a missing
// file never matches an expected mode.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Lists the queue folder. The error_code overload turns a missing folder into an empty list
// instead of an exception.
std::vector<fs::path> queued(const fs::path& support) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(support / "optional-usage", ec)) out.push_back(entry.path());
    return out;
}

// Lowercase hex SHA-256 of the bytes. sodium_init returns 1 when already initialised, so checking
// >= 0 allows repeated calls. The hex buffer holds 64 digits plus the terminator.
std::string sha256_hex(std::string_view bytes) {
    EXPECT_GE(sodium_init(), 0);
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * sizeof out + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

// Fixture whose SetUp creates the support folder and starts the uploader for it with device
// "device-7" and the shared digest, so the sharing functions have state to work on.
class UsageQueue : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(support);
        start_usage_uploader(sharing, support, "device-7", digest, {.interval = 1h});
    }
    // Fails the test at once if the choice cannot be stored.
    void choose(bool share) { ASSERT_TRUE(set_diagnostics_choice(sharing, support, share)); }
    // Small event whose id ties it to a request and whose n tells events apart; ts is a fixed
    // string.
    Json event(std::string_view id, int n) { return Json{{"event", "result"}, {"id", id}, {"n", n}, {"ts", "100"}}; }

    TempDir home;
    fs::path support = home.path() / "support";
    Sharing sharing;
};

// The choice counts only when the file's bytes are exactly "share" or "local". A trailing newline,
// upper case, a leading blank, an empty file or no file all read as Unset.
TEST(DiagnosticsChoice, ExactBytesOnly) {
    struct Case {
        const char* content;
        DiagnosticsChoice choice;
    } cases[] = {
        {"share", DiagnosticsChoice::Share}, {"local", DiagnosticsChoice::Local}, {"share\n", DiagnosticsChoice::Unset},
        {"SHARE", DiagnosticsChoice::Unset}, {" local", DiagnosticsChoice::Unset}, {"", DiagnosticsChoice::Unset},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("diagnostics-choice-v1", c.content);
        EXPECT_EQ(read_diagnostics_choice(dir.path()), c.choice) << c.content;
    }
    TempDir empty;
    EXPECT_EQ(read_diagnostics_choice(empty.path()), DiagnosticsChoice::Unset);
}

// Starting deletes the old free-usage folder, and only the first start takes effect. A second
// start with folder b and device "two" leaves sharing bound to a and "one". The lock is held while
// owns and state are read.
TEST(SharingStart, RemovesTheOldQueueAndHappensOnce) {
    TempDir dir;
    dir.write("a/free-usage/old.json", "{}");
    Sharing sharing;
    start_usage_uploader(sharing, dir / "a", "one", digest, {.interval = 1h});
    EXPECT_FALSE(fs::exists(dir / "a" / "free-usage"));
    start_usage_uploader(sharing, dir / "b", "two", digest, {.interval = 1h});
    std::lock_guard lock(sharing.lock);
    EXPECT_TRUE(sharing.owns(dir / "a"));
    EXPECT_FALSE(sharing.owns(dir / "b"));
    EXPECT_EQ(sharing.state->device_id, "one");
}

// Doubled slashes, trailing slashes and "." components do not make two folders differ, but a
// relative path never matches an absolute one.
TEST(SharingFolders, ComparedComponentByComponent) {
    EXPECT_TRUE(same_folder("/a//b/", "/a/b"));
    EXPECT_TRUE(same_folder("/a/./b", "/a/b"));
    EXPECT_FALSE(same_folder("/a/b", "/a/c"));
    EXPECT_FALSE(same_folder("a/b", "/a/b"));
}

// With Share chosen before the request began, each matching event becomes one envelope named by
// the SHA-256 of its bytes. The repeated ev therefore adds no second file.
TEST_F(UsageQueue, SharedEventsBecomeAllowListedEnvelopesNamedByTheirDigest) {
    choose(true);
    EXPECT_EQ(read_file(support / "diagnostics-choice-v1"), "share");
    EXPECT_EQ(mode_of(support / "diagnostics-choice-v1"), 0600u);
    begin_shared_request(sharing, support, "10-20");

    Json ev = {{"event", "assistant_command"}, {"id", "10-20"}, {"ts", "5"},       {"command", nullptr},
               {"raw_model", nullptr},          {"host", "h-1"}, {"path", "/x"}, {"gen_ms", 12},
               {"results", Json::array({"/a"})}};
    observe_event_for_sharing(sharing, support, ev);
    observe_event_for_sharing(sharing, support, ev);  // same bytes: same file
    observe_event_for_sharing(sharing, support, event("other-id", 1));
    // The same folder written differently counts; another folder does not.
    observe_event_for_sharing(sharing, fs::path(support.string() + "//"), Json{{"event", "x"}, {"id", "10-20"}});
    observe_event_for_sharing(sharing, home.path() / "elsewhere", Json{{"event", "y"}, {"id", "10-20"}});

    // The two files are ev's envelope and the "x" event seen through "support//". The other-id
    // event and the one for another folder are not queued.
    auto files = queued(support);
    ASSERT_EQ(files.size(), 2u);
    // Keys are sorted and compact. Only some event fields survive: command, host, path and results
    // are dropped, while the null raw_model stays. The envelope carries mode "automatic", request
    // counter 1 and v 2.
    const std::string expected =
        R"({"app_version":"1.18.2","consent":"optional-v1","device_id":"device-7",)"
        R"("event":{"event":"assistant_command","gen_ms":12,"id":"10-20","raw_model":null,"ts":"5"},)"
        R"("mode":"automatic","model_sha256":")" + digest + R"(","request":1,"v":2})";
    const fs::path first = support / "optional-usage" / (sha256_hex(expected) + ".json");
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(read_file(first), expected);
    // Envelopes are readable by the owner only (0600), and the queue folder is 0700.
    EXPECT_EQ(mode_of(first), 0600u);
    EXPECT_EQ(mode_of(support / "optional-usage"), 0700u);
    // Every queued file is named after the hash of its own content.
    for (const auto& f : files) EXPECT_EQ(f.filename().string(), sha256_hex(read_file(f)) + ".json");
}

// Share must already be in effect when a request begins, but the events are still buffered for a
// report preview.
TEST_F(UsageQueue, NothingIsQueuedUnlessShareWasChosenBeforeTheRequest) {
    begin_shared_request(sharing, support, "1-1");
    observe_event_for_sharing(sharing, support, event("1-1", 1));
    EXPECT_TRUE(queued(support).empty());
    // Choosing Share mid-request does not switch this request on.
    choose(true);
    observe_event_for_sharing(sharing, support, event("1-1", 2));
    EXPECT_TRUE(queued(support).empty());
    // The events are still there for a report.
    auto preview = report_preview(sharing);
    ASSERT_TRUE(preview);
    // The preview is pretty-printed, hence the space after the colon.
    EXPECT_NE(preview->find("\"n\": 2"), std::string::npos);

    // A request begun after choosing Share queues its events. Once the request ends, later events
    // are neither queued nor buffered, so no preview exists.
    begin_shared_request(sharing, support, "1-2");
    observe_event_for_sharing(sharing, support, event("1-2", 1));
    EXPECT_EQ(queued(support).size(), 1u);
    end_shared_request(sharing, support);
    observe_event_for_sharing(sharing, support, event("1-2", 2));
    EXPECT_EQ(queued(support).size(), 1u);
    EXPECT_FALSE(report_preview(sharing));
}

// All 129 events are queued, but the buffer keeps the first 128: the last buffered n is 127, so
// the newest event is the one left out.
TEST_F(UsageQueue, BufferKeepsAtMost128ButSharingQueuesEveryEvent) {
    choose(true);
    begin_shared_request(sharing, support, "2-2");
    for (int i = 0; i < 129; ++i) observe_event_for_sharing(sharing, support, event("2-2", i));
    EXPECT_EQ(queued(support).size(), 129u);
    auto preview = report_preview(sharing);
    ASSERT_TRUE(preview);
    auto items = json::parse(*preview);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 128u);
    EXPECT_EQ(items->back().at("event").at("n"), 127);
}

TEST_F(UsageQueue, BufferStopsAtAMillionBytes) {
    begin_shared_request(sharing, support, "3-3");
    // Three envelopes of about 300,000 bytes fit under the million-byte limit; a fourth would not,
    // so it is skipped.
    const std::string big(300'000, 'b');
    for (int i = 0; i < 4; ++i) {
        observe_event_for_sharing(sharing, support, Json{{"event", "user_query"}, {"id", "3-3"}, {"text", big}});
    }
    observe_event_for_sharing(sharing, support, event("3-3", 9));  // small ones still fit
    auto items = json::parse(*report_preview(sharing));
    // Three big events plus the small one with n 9 make four items.
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ(items->back().at("event").at("n"), 9);
}

// queue_usage is called directly on the state under sharing.lock. A 200,001-character text makes
// it return report_too_large and write nothing.
TEST_F(UsageQueue, OversizedEnvelopeIsRefused) {
    std::lock_guard lock(sharing.lock);
    Json big = {{"event", "user_query"}, {"text", std::string(200'001, 'x')}};
    EXPECT_EQ(queue_usage(*sharing.state, big, "report").error(), report_too_large);
    EXPECT_TRUE(queued(support).empty());
}

TEST_F(UsageQueue, ReportPreviewIsPrettyAndQueuesOnlyWhenUnchanged) {
    // With nothing buffered, even an empty reviewed text is refused as search_changed.
    EXPECT_EQ(queue_report(sharing, "").error(), search_changed);  // nothing buffered
    begin_shared_request(sharing, support, "4-4");
    observe_event_for_sharing(sharing, support, Json{{"event", "result"}, {"id", "4-4"}, {"n", 0}});
    auto preview = report_preview(sharing);
    ASSERT_TRUE(preview);
    // The preview is a two-space-indented array of envelopes with sorted keys and mode "report";
    // queue_report later compares against exactly this text.
    EXPECT_EQ(*preview, "[\n"
                        "  {\n"
                        "    \"app_version\": \"1.18.2\",\n"
                        "    \"consent\": \"optional-v1\",\n"
                        "    \"device_id\": \"device-7\",\n"
                        "    \"event\": {\n"
                        "      \"event\": \"result\",\n"
                        "      \"id\": \"4-4\",\n"
                        "      \"n\": 0\n"
                        "    },\n"
                        "    \"mode\": \"report\",\n"
                        "    \"model_sha256\": \"" + digest + "\",\n"
                        "    \"request\": 1,\n"
                        "    \"v\": 2\n"
                        "  }\n"
                        "]");

    // Another event after the review: the reviewed text is stale.
    observe_event_for_sharing(sharing, support, event("4-4", 1));
    EXPECT_EQ(queue_report(sharing, *preview).error(), search_changed);

    // A fresh review is queued, whatever the choice; twice gives the same files.
    choose(false);
    // After choosing local, a fresh preview still queues. Queuing it twice leaves two files, one
    // per event (n 0 and n 1), because names are content hashes.
    auto fresh = report_preview(sharing);
    ASSERT_TRUE(queue_report(sharing, *fresh));
    ASSERT_TRUE(queue_report(sharing, *fresh));
    auto files = queued(support);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) EXPECT_EQ(json::parse(read_file(f))->at("mode"), "report");

    // A later model digest shows in later envelopes.
    set_shared_model_digest(sharing, std::string(64, 'e'));
    // The new digest appears in envelopes built after set_shared_model_digest.
    EXPECT_NE(report_preview(sharing)->find(std::string(64, 'e')), std::string::npos);
}

// Without a started uploader there is no state: queue_report returns no_search_to_report and no
// preview exists.
TEST(UsageReport, NoStateMeansNoSearchToReport) {
    Sharing sharing;
    EXPECT_EQ(queue_report(sharing, "[]").error(), no_search_to_report);
    EXPECT_FALSE(report_preview(sharing));
}

// Choosing local removes both the optional and the legacy queue folders and leaves no purge marker
// or pending choice file behind.
TEST_F(UsageQueue, LocalChoicePurgesEveryQueue) {
    choose(true);
    begin_shared_request(sharing, support, "6-6");
    observe_event_for_sharing(sharing, support, event("6-6", 1));
    home.write("support/free-usage/legacy.json", "{}");
    ASSERT_EQ(queued(support).size(), 1u);
    choose(false);
    EXPECT_EQ(read_file(support / "diagnostics-choice-v1"), "local");
    EXPECT_FALSE(fs::exists(support / "optional-usage"));
    EXPECT_FALSE(fs::exists(support / "free-usage"));
    EXPECT_FALSE(fs::exists(support / "diagnostics-purge-pending"));
    EXPECT_FALSE(fs::exists(support / "diagnostics-choice-v1.pending"));
    // Sharing of the request in flight is off at once.
    observe_event_for_sharing(sharing, support, event("6-6", 2));
    // Sharing for the request in flight is off, so no queue folder reappears.
    EXPECT_FALSE(fs::exists(support / "optional-usage"));
}

// A leftover purge marker is carried out before Share is written and again before queue_usage
// writes. Old files go, the marker is cleared, and only the new envelope remains.
TEST_F(UsageQueue, LeftOverPurgeRunsBeforeShareAndBeforeQueueing) {
    home.write("support/optional-usage/aaaa.json", "{}");
    home.write("support/diagnostics-purge-pending", "blocked");
    choose(true);
    EXPECT_FALSE(fs::exists(support / "optional-usage" / "aaaa.json"));
    EXPECT_FALSE(fs::exists(support / "diagnostics-purge-pending"));

    home.write("support/optional-usage/bbbb.json", "{}");
    home.write("support/diagnostics-purge-pending", "blocked");
    std::lock_guard lock(sharing.lock);
    ASSERT_TRUE(queue_usage(*sharing.state, event("x", 1), "report"));
    EXPECT_FALSE(fs::exists(support / "optional-usage" / "bbbb.json"));
    EXPECT_EQ(queued(support).size(), 1u);
}

// After a failed local choice, sharing stops at once. queue_report returns could_not_queue_report
// and queue_usage returns retry_privacy_action until a later choice succeeds.
TEST_F(UsageQueue, FailedLocalChoiceBlocksQueueingUntilAChoiceCompletes) {
    choose(true);
    begin_shared_request(sharing, support, "8-8");
    // A folder where the marker's pending file goes: the purge cannot start, even for root.
    fs::create_directory(support / "diagnostics-purge-pending.pending");
    ASSERT_FALSE(set_diagnostics_choice(sharing, support, false));
    observe_event_for_sharing(sharing, support, event("8-8", 1));  // sharing is off now
    EXPECT_TRUE(queued(support).empty());
    auto preview = report_preview(sharing);
    ASSERT_TRUE(preview);
    EXPECT_EQ(queue_report(sharing, *preview).error(), could_not_queue_report);
    {
        std::lock_guard lock(sharing.lock);
        EXPECT_EQ(queue_usage(*sharing.state, event("8-8", 1), "report").error(), retry_privacy_action);
    }
    fs::remove(support / "diagnostics-purge-pending.pending");
    choose(false);
    // After a successful local choice, the same reviewed preview queues again.
    EXPECT_TRUE(queue_report(sharing, *preview));
}

}  // namespace
}  // namespace kavri::usage
