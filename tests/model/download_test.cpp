// One model file over a real loopback HTTP server: fresh, resumed, refused
// answers, retries with their waits, and pause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <thread>

#include "common/unique_fd.hpp"
#include "model/model_download.hpp"
#include "model/release_service.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model_update::IDENTITY_CHECK_TEXT;
using model_update::RESUME_RANGE_TEXT;
using testing::HttpReply;

// Hashes with libsodium's SHA-256 into 32 bytes, then writes each byte as two lower-case hex
// digits, high nibble first, giving 64 characters; a byte 0xa3 becomes "a3". The lower case
// matters, since an upper-case entity tag is refused below.
std::string digest(std::string_view bytes) {
    unsigned char d[32];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Members initialise in declaration order: body must come before asset, and asset before etag,
// because each is built from the one above it.
struct Download : ::testing::Test {
    testing::TempDir dir;
    testing::LoopbackHttpServer server;
    // 3 << 20 is 3,145,728 bytes of 'x', so the body is 3,145,732 bytes with the tail.
    std::string body = std::string(3 << 20, 'x') + "tail";  // three buffers and a bit
    model_manifest::Asset asset{body.size(), digest(body)};
    // The entity tag is the hex digest inside double quotes; the refusal cases show that a bare or
    // upper-cased digest is not accepted.
    std::string etag = "\"" + asset.sha256 + "\"";
    // Every sleep the download asks for is recorded here instead of taken, so retry tests run at
    // once and can sum the backoff.
    std::vector<std::chrono::milliseconds> waits;
    std::atomic<bool> cancel{false};
    model_update::DownloadEnv env;
    std::vector<std::string> statuses;

    Download() {
        // The fixture is constructed before each test, so a test that assigns env.sleep afterwards
        // replaces this recorder.
        env.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    }

    // Downloads into "file" holding `have` bytes of the body already.
    Status run(std::uint64_t& have) {
        // The file is rewritten with exactly the first `have` bytes, so its length matches what
        // the download is told it holds. O_APPEND makes new bytes land after them. `have` is
        // passed by reference and download_asset advances it.
        std::string existing = body.substr(0, have);
        dir.write("file", existing);
        UniqueFd fd(::open((dir / "file").c_str(), O_RDWR | O_APPEND));
        auto progress = model_update::start_progress(system_clock(), have, 0, asset.bytes,
                                                     [this](model_update::SetupStatus s) { statuses.push_back(s.text); });
        return model_update::download_asset(env, server.url("/f"), asset, fd.get(), have, progress, cancel);
    }
    // A complete answer: status 200, the whole body and the quoted entity tag.
    HttpReply full() const { return {.status = 200, .body = body, .headers = {{"ETag", etag}}}; }
    // Without a given range, the Content-Range is built from the body; from 1000 it reads "bytes
    // 1000-3145731/3145732". A given range replaces only that header, so malformed ranges arrive
    // with a correct body.
    HttpReply partial(std::uint64_t from, std::string range = "") const {
        if (range.empty()) {
            range = "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                    std::to_string(body.size());
        }
        return {.status = 206, .body = body.substr(from), .headers = {{"ETag", etag}, {"Content-Range", range}}};
    }
};

TEST_F(Download, FreshFileLandsWhole) {
    server.push_reply(full());
    std::uint64_t have = 0;
    ASSERT_TRUE(run(have));
    EXPECT_EQ(have, body.size());
    EXPECT_EQ(testing::read_file(dir / "file"), body);
    EXPECT_FALSE(statuses.empty());  // the completed file always reports
    // A download from zero bytes sends no Range header at all.
    EXPECT_TRUE(server.requests().at(0).header("range").empty());
}

TEST_F(Download, ResumesWithARangeTiedToTheDigest) {
    server.push_reply(partial(1000));
    std::uint64_t have = 1000;
    ASSERT_TRUE(run(have));
    EXPECT_EQ(testing::read_file(dir / "file"), body);
    auto request = server.requests().at(0);
    EXPECT_EQ(request.header("range"), "bytes=1000-");
    // If-Range carries the same quoted tag, so a server whose copy differs answers 200, which the
    // refusal cases treat as an identity failure.
    EXPECT_EQ(request.header("if-range"), etag);
}

TEST_F(Download, CompleteFileIsNotRequested) {
    std::uint64_t have = body.size();
    ASSERT_TRUE(run(have));
    EXPECT_TRUE(server.requests().empty());
}

// Each case queues a single reply, so each run sees only its own answer.
TEST_F(Download, RefusedAnswers) {
    struct Case {
        const char* name;
        std::uint64_t have;
        HttpReply reply;
        std::string_view text;
    };
    HttpReply bare_tag = full();
    bare_tag.headers = {{"ETag", asset.sha256}};
    HttpReply upper_tag = full();
    std::string upper = etag;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    upper_tag.headers = {{"ETag", upper}};
    HttpReply short_body = full();
    // Dropping the last byte leaves a body one byte shorter than the asset's size.
    short_body.body.pop_back();
    const Case cases[] = {
        {"200 to a ranged request", 1000, full(), IDENTITY_CHECK_TEXT},
        {"206 to a fresh request", 0, partial(0), IDENTITY_CHECK_TEXT},
        {"entity tag without quotes", 0, bare_tag, IDENTITY_CHECK_TEXT},
        {"entity tag in upper case", 0, upper_tag, IDENTITY_CHECK_TEXT},
        {"length not the asset's", 0, short_body, IDENTITY_CHECK_TEXT},
        {"404", 0, {.status = 404}, IDENTITY_CHECK_TEXT},
        {"range total a star", 1000, partial(1000, "bytes 1000-" + std::to_string(body.size() - 1) + "/*"),
         RESUME_RANGE_TEXT},
        {"range from elsewhere", 1000, partial(1000, "bytes 999-" + std::to_string(body.size() - 1) + "/" +
                                                         std::to_string(body.size())),
         RESUME_RANGE_TEXT},
    };
    for (const auto& c : cases) {
        server.push_reply(c.reply);
        std::uint64_t have = c.have;
        auto got = run(have);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.text) << c.name;
        // The run rewrites the file with c.have bytes each time, so one case cannot leave bytes
        // for the next.
        EXPECT_EQ(have, c.have) << c.name;  // nothing of a refused answer lands
    }
    // Even the 404 is not retried, unlike the 5xx answers in the next test.
    EXPECT_TRUE(waits.empty());  // refusals are not retried
}

// Four requests are the first try plus three retries, with waits of 2, 4 and 8 seconds.
TEST_F(Download, RetriesWaitTwoFourEightThenPause) {
    server.set_default_reply({.status = 503});
    std::uint64_t have = 0;
    auto got = run(have);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), model_update::RETRIES_SPENT_TEXT);
    EXPECT_EQ(server.requests().size(), 4u);
    std::chrono::milliseconds total{0};
    for (auto w : waits) {
        // Each recorded wait is at most 50 ms while they add up to 14 s, so a backoff is taken as
        // many short sleeps; this is what lets a pause end a wait.
        EXPECT_LE(w, 50ms);
        total += w;
    }
    EXPECT_EQ(total, 14s);  // 2 + 4 + 8
}

TEST_F(Download, CutBodiesResumeAndAFullMebibyteResetsTheCount) {
    // One failure, then an answer cut after a MiB (the count starts again),
    // then three failures, which the fresh count still allows, then the rest.
    const std::uint64_t cut = (1 << 20) + 10;
    HttpReply first = full();
    first.cut_after = cut;
    server.push_reply({.status = 503});
    server.push_reply(first);
    server.push_reply({.status = 500});
    server.push_reply({.status = 500});
    server.push_reply({.status = 429});
    server.push_reply(partial(cut));
    std::uint64_t have = 0;
    ASSERT_TRUE(run(have));
    EXPECT_EQ(testing::read_file(dir / "file"), body);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    // The sixth request resumes exactly where the cut answer stopped, so those bytes were kept.
    EXPECT_EQ(requests.at(5).header("range"), "bytes=" + std::to_string(cut) + "-");
    std::chrono::milliseconds total{0};
    for (auto w : waits) total += w;
    // Five failed answers but only 16 s of waiting: the cut answer is not counted as a failure,
    // and the three failures after it wait 2, 4 and 8 as a fresh count.
    EXPECT_EQ(total, 16s);  // 2, then 2 + 4 + 8 after the reset
}

TEST_F(Download, PauseReachesARequestTheServiceNeverAnswers) {
    // The head limit is far off: only the pause can end this request.
    server.set_default_reply({.hang = true});
    // The helper thread waits up to 60 s for the server to see the request, then raises the pause
    // flag; std::jthread joins it when the test ends.
    std::jthread pauser([this] {
        ASSERT_TRUE(server.wait_for_requests(1, 60s));
        cancel = true;
    });
    std::uint64_t have = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(have).error(), model_update::PAUSED_TEXT);
    // Finishing before env.limits.head shows the request itself watches the flag rather than
    // timing out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, env.limits.head) << "the pause did not reach the request";
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(waits.empty());
}

TEST_F(Download, PauseDuringAWaitAndBeforeARequest) {
    server.set_default_reply({.status = 503});
    // The first backoff raises the pause, so the first run stops after a single 503.
    env.sleep = [this](std::chrono::milliseconds) { cancel = true; };
    std::uint64_t have = 0;
    EXPECT_EQ(run(have).error(), model_update::PAUSED_TEXT);
    EXPECT_EQ(server.requests().size(), 1u);
    // The flag is still set, so the second run returns paused before sending anything and the
    // request count stays at one.
    EXPECT_EQ(run(have).error(), model_update::PAUSED_TEXT);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DownloadProgress, TextAndRemainingTimeFromTheThirdSecond) {
    // 1.5e9 and 4e9 bytes print as 1.50 and 4.00 GB, so a GB here is 10^9 bytes, and 12,340,000
    // bytes per second prints as 12.3 MB/s.
    EXPECT_EQ(model_update::progress_text(1'500'000'000, 4'000'000'000, 12'340'000, std::nullopt),
              "Downloading Kavri\u2019s model: 1.50 of 4.00 GB \u00b7 12.3 MB/s");
    // Passing 125 remaining seconds prints "2m 5s"; a total of one byte still shows as 0.00 GB.
    EXPECT_EQ(model_update::progress_text(0, 1, 0, 125), "Downloading Kavri\u2019s model: 0.00 of 0.00 GB \u00b7 0.0 MB/s \u00b7 about 2m 5s left");

    FixedClock clock(std::chrono::system_clock::time_point{});
    std::vector<std::string> seen;
    // A fixed clock at the epoch makes every report's elapsed time exact.
    auto state = model_update::start_progress(clock, 0, 0, 100'000'000, [&](model_update::SetupStatus s) {
        seen.push_back(s.text);
    });
    model_update::report_download_progress(state, 1'000'000, clock, 100'000'000);
    EXPECT_TRUE(seen.empty());  // under half a second
    clock.advance(1s);
    model_update::report_download_progress(state, 10'000'000, clock, 100'000'000);
    ASSERT_EQ(seen.size(), 1u);
    // One second in, a status is sent but gives no remaining time yet.
    EXPECT_EQ(seen.back().find("left"), std::string::npos);
    clock.advance(2s);
    model_update::report_download_progress(state, 30'000'000, clock, 100'000'000);
    ASSERT_EQ(seen.size(), 2u);
    // Speed 0.75 × 10 MB/s + 0.25 × 10 MB/s = 10 MB/s; 70 MB left: 7 s.
    EXPECT_EQ(seen.back(), "Downloading Kavri\u2019s model: 0.03 of 0.10 GB \u00b7 10.0 MB/s \u00b7 about 0m 7s left");
}

}  // namespace
}  // namespace kavri
