// The uploader against a real HTTP server on 127.0.0.1.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "history/usage.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace kavri::usage {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using testing::HttpReply;
using testing::LoopbackHttpServer;
using testing::read_file;
using testing::TempDir;

class Uploader : public ::testing::Test {
protected:
    // SetUp pads the server URL with a leading blank and a trailing "// ", so every test also
    // exercises the trimming of api_base. The two timeouts bound each request so a stuck exchange
    // cannot stall the suite.
    void SetUp() override {
        // Blanks and trailing slashes are dropped from the base.
        settings.api_base = " " + server.url() + "// ";
        settings.connect_timeout = 2s;
        settings.transfer_timeout = 5s;
    }

    // Queues one envelope file the way the queue names it.
    fs::path queue(std::string_view mode, int n = 1) {
        // The SharingState is filled in by hand (support folder, device id, 64-character digest),
        // so queue_usage can write an envelope without a started uploader.
        SharingState state;
        state.support_dir = support;
        state.device_id = "dev";
        state.model_digest = std::string(64, 'a');
        // The event carries n so that envelopes queued in one test can be told apart by their
        // content. The file name is chosen by queue_usage, so the path has to be looked up
        // afterwards.
        EXPECT_TRUE(queue_usage(state, Json{{"event", "result"}, {"id", "1-1"}, {"n", n}}, mode));
        fs::path newest;
        // Each queued file is searched for the text "\"n\":" followed by n and "}". With n=2 that
        // finds the envelope queued by queue("report", 2) even when the n=1 one is also present.
        // If nothing matches, the empty path is returned.
        for (const auto& e : fs::directory_iterator(support / "optional-usage")) {
            if (read_file(e.path()).find("\"n\":" + std::to_string(n) + "}") != std::string::npos) newest = e.path();
        }
        return newest;
    }
    // Writes the choice file directly with the exact bytes "share". This bypasses
    // set_diagnostics_choice and any purge it would run.
    void choose_share() { home.write("support/diagnostics-choice-v1", "share"); }

    TempDir home;
    fs::path support = home.path() / "support";
    LoopbackHttpServer server;
    Sharing sharing;
    UploadSettings settings;
};

// One upload pass per status. 204, 200, 400, 413 and 422 remove the file; 500 keeps it and ends
// the pass early. Each request must be a POST of the file's exact bytes to /api/kavri/usage, which
// also proves the padded base was trimmed.
TEST_F(Uploader, EachStatusKeepsOrRemovesTheFile) {
    struct Case {
        int status;
        bool removed;
    } cases[] = {{204, true}, {200, true}, {400, true}, {413, true}, {422, true}, {500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The queue is emptied first so each pass posts exactly one envelope and no earlier file
        // is sent again.
        fs::remove_all(support / "optional-usage");
        const fs::path file = queue("report");
        const std::string body = read_file(file);
        // requests() accumulates across cases, so the count is compared with the count taken
        // before this pass.
        const std::size_t before = server.requests().size();
        server.push_reply({.status = c.status});
        PassReport report = upload_pass(sharing, support, settings);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& request = requests.back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/api/kavri/usage");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(fs::exists(file), !c.removed);
        EXPECT_EQ(report.ended_early, !c.removed);
    }
    // The kept file goes in a later pass.
    server.push_reply({.status = 204});
    // Only the file kept by the 500 case remains; a 204 pass sends it and leaves the queue empty.
    upload_pass(sharing, support, settings);
    EXPECT_TRUE(fs::is_empty(support / "optional-usage"));
}

// With two envelopes queued and every reply 503, the pass stops after the first request. The
// server sees one request and both files stay.
TEST_F(Uploader, UnexpectedStatusEndsThePass) {
    queue("report", 1);
    queue("report", 2);
    server.set_default_reply({.status = 503});
    PassReport report = upload_pass(sharing, support, settings);
    EXPECT_TRUE(report.ended_early);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(support / "optional-usage"), fs::directory_iterator()), 2);
}

// A 307 to another path on the same server produces no second request. The file stays because no
// accepting status came back.
TEST_F(Uploader, RedirectIsNotFollowed) {
    const fs::path file = queue("report");
    server.push_reply({.status = 307, .headers = {{"Location", server.url("/elsewhere")}}});
    upload_pass(sharing, support, settings);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(fs::exists(file));
}

// A server that never answers is cut off by the 300 ms transfer timeout. The pass ends early and
// the file is kept for a later pass.
TEST_F(Uploader, HangingServerTimesOutAndKeepsTheFile) {
    const fs::path file = queue("report");
    server.set_default_reply({.hang = true});
    settings.transfer_timeout = 300ms;
    PassReport report = upload_pass(sharing, support, settings);
    EXPECT_TRUE(report.ended_early);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(fs::exists(file));
}

// While a post hangs, sharing.lock must be free. The test takes it with try_to_lock, then switches
// the choice to local, which removes the very file the pass is sending.
TEST_F(Uploader, UploadInFlightHoldsNoLockSoALocalChoiceGoesThrough) {
    start_usage_uploader(sharing, support, "dev", std::string(64, 'a'), {.interval = 1h});
    choose_share();
    const fs::path file = queue("automatic");
    server.set_default_reply({.hang = true});
    settings.transfer_timeout = 60s;
    std::stop_source stop;
    // The pass runs on its own thread with a stop token, so this thread can probe the lock while
    // the post is outstanding.
    auto pass = std::async(std::launch::async, [&] { return upload_pass(sharing, support, settings, stop.get_token()); });
    // Waiting for the first request makes sure the post is in flight before the lock is probed.
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    {
        std::unique_lock lock(sharing.lock, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock());
    }
    ASSERT_TRUE(set_diagnostics_choice(sharing, support, false));
    // The local choice purged the queue, so the file is gone although the pass had already taken
    // it.
    EXPECT_FALSE(fs::exists(file));
    stop.request_stop();  // ends the hanging post
    // Once stopped, the pass reports an early end, and the choice file holds exactly "local".
    EXPECT_TRUE(pass.get().ended_early);
    EXPECT_EQ(read_file(support / "diagnostics-choice-v1"), "local");
}

// The server delays its 204 by 1 s, and the purge marker is written during that delay. The pass
// then ends early and leaves the file in place despite the accepting reply.
TEST_F(Uploader, TakenFileIsLeftToAPurgeThatStartedDuringThePost) {
    start_usage_uploader(sharing, support, "dev", std::string(64, 'a'), {.interval = 1h});
    const fs::path file = queue("report");
    server.push_reply({.status = 204, .delay = 1s});
    auto pass = std::async(std::launch::async, [&] { return upload_pass(sharing, support, settings); });
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    // While the answer is on its way a purge starts (and has not finished).
    home.write("support/diagnostics-purge-pending", "blocked");
    EXPECT_TRUE(pass.get().ended_early);
    EXPECT_TRUE(fs::exists(file));
}

// Several passes under different clocks check which entries are sent, deleted or kept: choice
// rules, the seven-day age rule for entries that cannot be sent, links in the queue, and future
// modification times.
TEST_F(Uploader, ChoiceAgeAndNameRules) {
    const fs::path automatic = queue("automatic", 1);
    const fs::path report = queue("report", 2);
    const fs::path stray = home.write("support/optional-usage/x.pending", "{}");
    const fs::path broken = home.write("support/optional-usage/broken.json", "{not json");
    // A link in the queue is never followed to what it points at.
    const fs::path outside = home.write("outside.json", read_file(report));
    fs::create_symlink(outside, support / "optional-usage" / "link.json");
    // The clock runs one second ahead of now, so freshly written files count as younger than a
    // week.
    FixedClock clock(std::chrono::system_clock::now() + 1s);
    settings.clock = &clock;
    server.set_default_reply({.status = 204});

    // Not Share: the automatic envelope goes unsent, the report is sent.
    upload_pass(sharing, support, settings);
    // Without a Share choice, the automatic envelope is deleted without a request. The report is
    // posted (the only request) and then removed. The .pending stray and the unparseable file stay
    // because they are still young.
    EXPECT_FALSE(fs::exists(automatic));
    EXPECT_FALSE(fs::exists(report));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].body.find("\"mode\":\"report\""), std::string::npos);
    EXPECT_TRUE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(broken));

    // Exactly seven days old is still young; a nanosecond more is not.
    timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    // Both files get a modification time of 1,000,000 s after the epoch; the clock below sits
    // exactly 604,800 s (seven days) later.
    ASSERT_EQ(::utimensat(AT_FDCWD, stray.c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, broken.c_str(), times, 0), 0);
    FixedClock week(std::chrono::system_clock::time_point(1'000'000s + 604'800s));
    settings.clock = &week;
    upload_pass(sharing, support, settings);
    EXPECT_TRUE(fs::exists(stray));
    // One nanosecond past seven days, the stray, the broken file and the link are all removed.
    week.advance(1ns);
    upload_pass(sharing, support, settings);
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_FALSE(fs::is_symlink(support / "optional-usage" / "link.json"));
    // The link itself was deleted while its target outside the queue still exists, so the link was
    // never followed.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(broken));

    // A modification time in the future is not believed.
    choose_share();
    // Share is now chosen, so an automatic envelope is eligible to be sent.
    const fs::path future = queue("automatic", 3);
    settings.clock = &clock;
    // The clock moves back to about an hour before the file's modification time. The pass deletes
    // the file without posting it, so the request count stays at one.
    clock.advance(-1h);
    upload_pass(sharing, support, settings);
    EXPECT_FALSE(fs::exists(future));
    EXPECT_EQ(server.requests().size(), 1u);
}

// JSON that is no envelope object is kept as unreadable JSON is: neither
// sent (whatever the choice) nor removed by the choice rule, until it ages out.
TEST_F(Uploader, JsonThatIsNoObjectWaitsForTheAgeRuleAsUnreadableJsonDoes) {
    // Six files that are not envelope objects: an array, a number, a string, null, a boolean and
    // unparseable text.
    std::vector<fs::path> files;
    int n = 0;
    for (const char* text : {"[{\"mode\":\"report\"}]", "42", "\"report\"", "null", "true", "{not json"}) {
        files.push_back(home.write("support/optional-usage/odd-" + std::to_string(++n) + ".json", text));
    }
    const fs::path good = queue("report");
    server.set_default_reply({.status = 204});
    FixedClock clock(std::chrono::system_clock::now() + 1s);
    settings.clock = &clock;
    // Both without a Share choice and with Share, none of the six is sent or removed while young,
    // and the pass still does not end early.
    for (bool share : {false, true}) {
        if (share) choose_share();
        EXPECT_FALSE(upload_pass(sharing, support, settings).ended_early);
        for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f << (share ? " sharing" : " local");
    }
    // Only the valid report envelope was ever posted.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(good));

    // Seven days plus one second later, the age rule removes all six without posting any of them.
    FixedClock later(clock.wall() + 604'800s + 1s);
    settings.clock = &later;
    upload_pass(sharing, support, settings);
    for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_EQ(server.requests().size(), 1u);
}

// A purge marker blocks a pass. A failed local choice must also block later passes after its
// blocking directory is gone; no request is ever made and the file is kept.
TEST_F(Uploader, PendingPrivacyActionStopsEveryPass) {
    const fs::path file = queue("report");
    home.write("support/diagnostics-purge-pending", "blocked");
    server.set_default_reply({.status = 204});
    EXPECT_TRUE(upload_pass(sharing, support, settings).ended_early);
    fs::remove(support / "diagnostics-purge-pending");

    start_usage_uploader(sharing, support, "dev", std::string(64, 'a'), {.interval = 1h});
    fs::create_directory(support / "diagnostics-purge-pending.pending");  // the purge cannot start
    // The choice fails because the marker's pending path is a directory.
    ASSERT_FALSE(set_diagnostics_choice(sharing, support, false));
    fs::remove(support / "diagnostics-purge-pending.pending");
    // With the directory removed but no successful choice since, the pass still ends early without
    // sending.
    EXPECT_TRUE(upload_pass(sharing, support, settings).ended_early);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(Uploader, PlainHttpToAnotherHostIsRefusedBeforeConnecting) {
    const fs::path file = queue("report");
    settings.api_base = "http://192.0.2.1";
    // A plain-HTTP base that is not a loopback address is refused. The pass ends early and the
    // file stays queued.
    EXPECT_TRUE(upload_pass(sharing, support, settings).ended_early);
    EXPECT_TRUE(fs::exists(file));
}

// The uploader's own thread, at a 50 ms interval, posts the first envelope and then one queued
// after that post, draining the queue.
TEST_F(Uploader, ThreadPostsEveryInterval) {
    choose_share();
    const fs::path first = queue("automatic", 1);
    server.set_default_reply({.status = 204});
    {
        Sharing running;  // stopped at the end of the block
        start_usage_uploader(running, support, "dev", std::string(64, 'a'),
                             {.interval = 50ms, .api_base = settings.api_base});
        ASSERT_TRUE(server.wait_for_requests(1, 10s));
        const fs::path second = queue("automatic", 2);
        ASSERT_TRUE(server.wait_for_requests(2, 10s));
        // Polls for up to 200 × 10 ms = 2 s for the second file to disappear, because it is
        // removed only after its reply is handled.
        for (int i = 0; i < 200 && !fs::is_empty(support / "optional-usage"); ++i) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(fs::is_empty(support / "optional-usage"));
}

// Blanks and trailing slashes are trimmed from the chosen base, and the fallback is trimmed too.
// The fallback is used when the first argument is null, blank, or contains a 0xFF byte. An empty
// fallback yields an empty base.
TEST(ServiceBase, TrimmedWithoutTrailingSlashes) {
    EXPECT_EQ(service_base_url("  https://svc.example//  ", "https://built.in"), "https://svc.example");
    EXPECT_EQ(service_base_url(nullptr, "https://built.in/"), "https://built.in");
    EXPECT_EQ(service_base_url(" \t", "https://built.in"), "https://built.in");
    EXPECT_EQ(service_base_url("https://\xff", "https://built.in"), "https://built.in");
    EXPECT_EQ(service_base_url(nullptr, ""), "");
}

// https is accepted for any host, and plain http only for 127.x.x.x addresses and [::1]. localhost
// by name, other schemes, empty and malformed bases all give no URL.
TEST(ServiceBase, OnlyHttpsOrLoopbackHttp) {
    struct Case {
        const char* base;
        bool ok;
    } cases[] = {
        {"https://svc.example", true},  {"https://svc.example/v1", true}, {"http://127.0.0.1:8080", true},
        {"http://127.9.9.9", true},     {"http://[::1]:9", true},         {"http://svc.example", false},
        {"http://localhost", false},    {"ftp://svc.example", false},     {"file:///tmp", false},
        {"", false},                    {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(upload_url(c.base).has_value(), c.ok) << c.base;
    // The upload path /api/kavri/usage is appended to the base.
    EXPECT_EQ(*upload_url("https://svc.example"), "https://svc.example/api/kavri/usage");
}

}  // namespace
}  // namespace kavri::usage
