// File facts from real files the tests make (JPEGs with EXIF, PNGs, WAVs,
// MP4s, files with extended attributes, hostile files), and the media
// listing filter over a fixture folder: the kept list and the report.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "media/media_facts.hpp"
#include "media/media_request.hpp"
#include "media_test_support.hpp"
#include "platform/media_facts_bridge.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kavri::media_facts {
namespace {

namespace fs = std::filesystem;
using media::testing::ScopedTz;
using Paths = std::vector<std::string>;
using Tag = MediaCondition::Tag;

// AT_SYMLINK_NOFOLLOW changes the link itself. IMG_5.jpg in the fixture below is a link, so it
// gets its own 50-day age while its target IMG_4.jpg keeps 40.
void set_mtime(const fs::path& p, std::int64_t sec) {
    timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The l-variant sets the attribute on a link itself rather than on its target. The test fails,
// rather than skips, where the file system refuses user attributes.
void set_attr(const fs::path& p, const char* name, const std::string& value) {
    ASSERT_EQ(::lsetxattr(p.c_str(), name, value.data(), value.size(), 0), 0) << p << " " << name;
}

// Restores the facts budget a test shortened.
struct BudgetGuard {
    // The budget is copied when the guard is built and restored in the destructor, so a test that
    // stops early at a failed ASSERT still leaves the budget as it found it.
    platform::FactsBudget saved = platform::facts_budget();
    ~BudgetGuard() { platform::set_facts_budget(saved); }
};

TEST(MediaFacts, ReadFromRealFiles) {
    ScopedTz tz("UTC0");
    testing::TempDir dir;
    // The camera fact lowercases the maker and model and joins them with a space. With an empty
    // maker, only the model remains, as "pixel 8" shows.
    dir.write("iphone.jpg", fixtures::jpeg(40, 30, "Apple", "iPhone 15 Pro", "2023:07:14 18:30:05", 6));
    dir.write("pixel.jpg", fixtures::jpeg(40, 30, "", "Pixel 8"));
    dir.write("plain.jpg", fixtures::jpeg(64, 16));
    dir.write("mac shot.jpg", fixtures::jpeg(32, 24, "", "", "", 0, "Screenshot"));
    dir.write("gnome.png", fixtures::png(20, 10, "gnome-screenshot"));
    dir.write("plain.png", fixtures::png(10, 20));
    dir.write("memo.wav", fixtures::wav(2.5));
    const std::string video = fixtures::mp4(12, 96, 64, "2023-05-01T10:00:00.000000Z", "Apple", "iPhone 14");
    // The fixture returns an empty string when the local libav build cannot encode. The test then
    // fails instead of checking durations against nothing.
    ASSERT_FALSE(video.empty()) << "the libav libraries here cannot write an MP4";
    dir.write("clip.mp4", video);
    dir.write("notes.txt", "just words");
    dir.write("truncated.jpg", fixtures::jpeg(40, 30).substr(0, 3));
    // The link points at a good JPEG, yet below it gives no facts, so the reader judges the path
    // itself and does not follow it.
    fs::create_symlink(dir / "iphone.jpg", dir / "link.jpg");

    auto facts = [&](const char* name) { return read_spotlight_facts((dir / name).string()); };
    auto iphone = facts("iphone.jpg");
    ASSERT_TRUE(iphone);
    EXPECT_EQ(iphone->camera, "apple iphone 15 pro");
    EXPECT_EQ(iphone->created, 1689359405);  // 2023-07-14 18:30:05 in the local zone (UTC here)
    EXPECT_EQ(iphone->pixel_width, 30.0);   // turned a quarter: seen upright
    EXPECT_EQ(iphone->pixel_height, 40.0);
    EXPECT_EQ(iphone->screen_capture, 0);
    EXPECT_FALSE(iphone->duration);
    EXPECT_EQ(facts("pixel.jpg")->camera, "pixel 8");
    auto plain = facts("plain.jpg");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->camera, "");
    EXPECT_EQ(plain->pixel_width, 64.0);
    EXPECT_FALSE(plain->created);
    EXPECT_EQ(facts("mac shot.jpg")->screen_capture, 1);
    EXPECT_EQ(facts("gnome.png")->screen_capture, 1);
    auto png = facts("plain.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->screen_capture, 0);
    EXPECT_EQ(png->pixel_height, 20.0);
    auto memo = facts("memo.wav");
    ASSERT_TRUE(memo && memo->duration);
    EXPECT_NEAR(*memo->duration, 2.5, 0.01);
    EXPECT_FALSE(memo->pixel_width);
    // The WAV reports 2 here, a value neither the plain nor the marked pictures get.
    EXPECT_EQ(memo->screen_capture, 2);
    auto clip = facts("clip.mp4");
    ASSERT_TRUE(clip && clip->duration);
    EXPECT_NEAR(*clip->duration, 12.0, 0.2);
    EXPECT_EQ(clip->pixel_width, 96.0);
    EXPECT_EQ(clip->pixel_height, 64.0);
    EXPECT_EQ(clip->codecs, "mpeg-4 video");
    EXPECT_EQ(clip->created, 1682935200);
    EXPECT_EQ(clip->camera, "apple iphone 14");
    // Not a picture or a recording, a link, a cut-off file, a missing one, a NUL: no facts.
    EXPECT_FALSE(facts("notes.txt"));
    EXPECT_FALSE(facts("link.jpg"));
    EXPECT_FALSE(facts("missing.jpg"));
    // A path with an embedded NUL byte would be cut short by C path APIs; the reader returns no
    // facts for it.
    EXPECT_FALSE(read_spotlight_facts((dir / "a").string() + std::string(1, '\0') + "b"));
    auto cut = facts("truncated.jpg");
    // Either outcome is accepted for three bytes of a JPEG, but a size must never be reported.
    EXPECT_TRUE(!cut || !cut->pixel_width);
}

TEST(MediaFacts, HostileFilesStayWithinTheirBudget) {
    BudgetGuard guard;
    testing::TempDir dir;
    // A transport stream that never says what it holds, far past the byte budget.
    std::string endless;
    // 60000 packets of 4 + 184 = 188 bytes make 11,280,000 bytes, well past both size figures of
    // the budget set below.
    for (int i = 0; i < 60000; ++i) endless += std::string("\x47\x1f\xff\x10", 4) + std::string(184, char(i));
    dir.write("endless.mts", endless);
    // A picture whose header claims sides no picture has.
    std::string huge = fixtures::png(4, 4);
    // Bytes 16 to 23 of a PNG are the width and height fields of its header chunk; only those
    // eight bytes are overwritten.
    huge.replace(16, 8, std::string("\x7f\xff\xff\xff\x7f\xff\xff\xff", 8));
    dir.write("huge.png", huge);
    // A video cut off after its first kilobyte.
    const std::string video = fixtures::mp4(4);
    ASSERT_FALSE(video.empty());
    dir.write("cut.mp4", video.substr(0, 200));  // before its index

    // The third field is the time allowance, as the zero given to it below shows.
    platform::set_facts_budget(platform::FactsBudget{64 << 10, 1 << 20, 300});
    auto endless_facts = read_spotlight_facts((dir / "endless.mts").string());
    // No facts, or facts with no duration, both pass. A made-up duration would not.
    EXPECT_TRUE(!endless_facts || !endless_facts->duration);
    auto huge_facts = read_spotlight_facts((dir / "huge.png").string());
    ASSERT_TRUE(huge_facts);
    // Facts still come back for the file, but an impossible width is withheld.
    EXPECT_FALSE(huge_facts->pixel_width);
    auto cut = read_spotlight_facts((dir / "cut.mp4").string());
    EXPECT_TRUE(!cut || !cut->duration);

    // With no time at all, even a good video gives no duration: unknown, not wrong.
    dir.write("good.mp4", video);
    // Only the time allowance drops to zero, so the missing duration comes from the time limit
    // alone.
    platform::set_facts_budget(platform::FactsBudget{64 << 10, 1 << 20, 0});
    auto late = read_spotlight_facts((dir / "good.mp4").string());
    EXPECT_TRUE(!late || !late->duration);
}

TEST(MediaFacts, DownloadRecordsAndDates) {
    testing::TempDir dir;
    for (const char* name : {"safari.jpg", "airdrop.jpg", "chrome.jpg", "two.jpg", "empty.jpg", "none.jpg"}) dir.write(name, "x");
    set_attr(dir / "safari.jpg", "user.com.apple.quarantine", "0081;5f3b2c1d;Safari;A1B2");
    set_attr(dir / "airdrop.jpg", "user.com.apple.quarantine", "0083;5f3b2c1d;sharingd;");
    set_attr(dir / "chrome.jpg", "user.xdg.origin.url", "https://example.org/a.jpg");
    set_attr(dir / "two.jpg", "user.com.apple.quarantine", "0081;5f3b2c1d");
    set_attr(dir / "empty.jpg", "user.com.apple.quarantine", "0081;5f3b2c1d;;id");
    // downloader_app takes the third semicolon field of the quarantine attribute and lowercases
    // it. An empty third field gives "", and a record with only two fields gives nullopt. An
    // origin-URL attribute alone counts as a download with no app, so it gives "". No attribute at
    // all gives nullopt.
    EXPECT_EQ(downloader_app((dir / "safari.jpg").string()), "safari");
    EXPECT_EQ(downloader_app((dir / "airdrop.jpg").string()), "sharingd");
    EXPECT_EQ(downloader_app((dir / "chrome.jpg").string()), "");
    EXPECT_EQ(downloader_app((dir / "two.jpg").string()), std::nullopt);
    EXPECT_EQ(downloader_app((dir / "empty.jpg").string()), "");
    EXPECT_EQ(downloader_app((dir / "none.jpg").string()), std::nullopt);

    set_attr(dir / "none.jpg", "user.date_added", "1700000000");
    set_attr(dir / "two.jpg", "user.date_added", "17x");
    std::int64_t t = 0;
    // kavri_added_time parses the date_added attribute as decimal seconds and returns 1 after
    // writing t. It returns 0 and leaves t untouched when the text is not a number or the
    // attribute is missing, which is why t stays 5.
    EXPECT_EQ(kavri_added_time((dir / "none.jpg").c_str(), &t), 1);
    EXPECT_EQ(t, 1700000000);
    t = 5;
    EXPECT_EQ(kavri_added_time((dir / "two.jpg").c_str(), &t), 0);
    EXPECT_EQ(kavri_added_time((dir / "safari.jpg").c_str(), &t), 0);
    EXPECT_EQ(t, 5);
    // ext4 records birth times: a file made just now was born just now.
    ASSERT_EQ(kavri_birth_time((dir / "safari.jpg").c_str(), &t), 1);
    // The birth time must fall within 60 seconds of the current real time.
    EXPECT_LE(std::llabs(t - std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count()), 60);
}

// test_condition answers Yes, No or Unknown from the listed name and extension plus facts, which
// may be null. The duration bound is strict: 12.5 seconds is longer than 12 but not longer than
// 12.5. MinWidth uses the longer side, so 2160×3840 passes 3840. Two of the maker words match
// camera names that do not contain them. A codec matches regardless of case, and a missing codec
// list gives Unknown.
TEST(MediaFacts, ConditionAnswers) {
    ListedMedia shot;
    shot.name = "screenshot 2024-03-01.png";
    shot.extension = "png";
    ListedMedia clip;
    clip.name = "clip.mov";
    clip.extension = "mov";
    MediaFacts wide;
    wide.duration = 12.5;
    wide.pixel_width = 3840;
    wide.pixel_height = 1600;
    wide.camera = "apple iphone 15";
    wide.codecs = "hevc, aac";
    wide.screen_capture = 0;
    MediaFacts tall;
    tall.pixel_width = 2160;
    tall.pixel_height = 3840;
    tall.camera = "google pixel 8";
    tall.screen_capture = 1;
    struct Case {
        MediaCondition c;
        // A reference member works here because every case refers to objects that live for the
        // whole test.
        const ListedMedia& r;
        const MediaFacts* f;
        Answer a;
    };
    const Case cases[] = {
        {MediaCondition::duration(Tag::LongerThan, 12), clip, &wide, Answer::Yes},
        {MediaCondition::duration(Tag::LongerThan, 12.5), clip, &wide, Answer::No},
        {MediaCondition::duration(Tag::ShorterThan, 60), clip, &tall, Answer::Unknown},
        {MediaCondition::duration(Tag::ShorterThan, 60), clip, nullptr, Answer::Unknown},
        {MediaCondition::plain(Tag::Portrait), clip, &tall, Answer::Yes},
        {MediaCondition::plain(Tag::Landscape), clip, &tall, Answer::No},
        {MediaCondition::plain(Tag::Panorama), clip, &wide, Answer::Yes},
        {MediaCondition::min_width(3840), clip, &tall, Answer::Yes},
        {MediaCondition::min_width(7680), clip, &wide, Answer::No},
        {MediaCondition::named(Tag::CameraMaker, "iphone"), clip, &wide, Answer::Yes},
        {MediaCondition::named(Tag::CameraMaker, "android"), clip, &tall, Answer::Yes},
        {MediaCondition::named(Tag::CameraMaker, "phone"), clip, &wide, Answer::Yes},
        {MediaCondition::named(Tag::CameraMaker, "pixel"), clip, &tall, Answer::Yes},
        {MediaCondition::named(Tag::CameraMaker, "canon"), clip, &tall, Answer::No},
        {MediaCondition::named(Tag::Codec, "HEVC"), clip, &wide, Answer::Yes},
        {MediaCondition::named(Tag::Codec, "ProRes"), clip, &tall, Answer::Unknown},
        {MediaCondition::plain(Tag::Screenshot), shot, nullptr, Answer::Yes},
        {MediaCondition::plain(Tag::Screenshot), clip, &tall, Answer::Yes},
        {MediaCondition::plain(Tag::Screenshot), clip, nullptr, Answer::No},
        {MediaCondition::plain(Tag::ScreenRecording), clip, &tall, Answer::Yes},
        {MediaCondition::plain(Tag::ScreenRecording), shot, &tall, Answer::No},
    };
    // The tag is printed as an integer so a failing row can be found.
    for (const Case& c : cases) EXPECT_EQ(test_condition(c.c, c.r, c.f), c.a) << static_cast<int>(c.c.tag);
}

// The filter over one fixture folder: requests read by the request reader,
// the kept list and the report.
class MediaFilter : public ::testing::Test {
protected:
    // Modification times are set relative to the same Monday noon the fixed clock reports, so age
    // windows in the requests line up with them.
    void SetUp() override {
        const std::int64_t now = media::testing::monday_noon();
        auto days_ago = [&](int d) { return now - d * 86400; };
        // A failed ASSERT inside this lambda returns only from the lambda; SetUp goes on writing
        // the other files.
        auto video = [&](const char* name, double seconds, int w, int h, const char* make = "") {
            std::string bytes = fixtures::mp4(seconds, w, h, "", make);
            ASSERT_FALSE(bytes.empty());
            dir_.write(name, bytes);
        };
        dir_.write("IMG_1.HEIC", fixtures::jpeg(32, 24));  // the bytes of a JPEG: facts still read
        // An empty .MOV named like a photo makes it a live photo, so "live photos" keeps
        // IMG_1.HEIC and IMG_3.jpg but not IMG_2.HEIC, which has no sibling.
        dir_.write("IMG_1.MOV", "");
        dir_.write("IMG_2.HEIC", fixtures::jpeg(32, 24));
        dir_.write("IMG_3.jpg", fixtures::jpeg(30, 40, "Apple", "iPhone 13"));
        dir_.write("IMG_3.mov", "");
        dir_.write("IMG_4.jpg", fixtures::jpeg(40, 30, "Canon", "EOS R6"));
        fs::create_symlink(dir_ / "IMG_4.jpg", dir_ / "IMG_5.jpg");
        fs::create_symlink(dir_ / "IMG_1.MOV", dir_ / "IMG_5.mov");  // a linked sibling does not pair
        dir_.write("Screenshot 2024-03-15.png", fixtures::png(8, 8));
        dir_.write("marked.png", fixtures::png(8, 8, "gnome-screenshot"));
        video("long.mp4", 700, 64, 48);
        video("short.mp4", 20, 64, 48);
        dir_.write("broken.mp4", "not a video");
        // One browser record, one sharing record and one record from an app whose name contains
        // "arc" only inside a longer word.
        set_attr(dir_ / "IMG_3.jpg", "user.com.apple.quarantine", "0081;5f3b2c1d;Safari;A1");
        set_attr(dir_ / "IMG_4.jpg", "user.com.apple.quarantine", "0083;5f3b2c1d;sharingd;");
        set_attr(dir_ / "marked.png", "user.com.apple.quarantine", "0081;5f3b2c1d;ResearchTool;B2");
        const std::pair<const char*, int> ages[] = {{"IMG_1.HEIC", 1}, {"IMG_2.HEIC", 3}, {"IMG_3.jpg", 10},
                                                    {"IMG_4.jpg", 40}, {"IMG_5.jpg", 50}, {"Screenshot 2024-03-15.png", 2},
                                                    {"marked.png", 5}, {"long.mp4", 4}, {"short.mp4", 6},
                                                    {"broken.mp4", 2}};
        // IMG_5.jpg is a link, and set_mtime changes the link rather than IMG_4.jpg.
        for (const auto& [name, age] : ages) set_mtime(dir_ / name, days_ago(age));
    }

    // Reads the request at the fixture's Monday noon and filters with no cancel callback, the
    // fixed clock and the given limits. The command string tells the filter which find line made
    // the listing.
    MediaFilterOutcome run(std::string_view request, Paths listing, std::string_view command = "find . -print",
                           const FilterLimits& limits = {}) {
        auto q = media::read_media_request(request, media::testing::monday_noon());
        EXPECT_TRUE(q) << request;
        return filter_media_listing(std::move(listing), dir_.path(), q.value_or(MediaQuery{}), command, {}, clock_, limits);
    }

    ScopedTz tz_{"UTC0"};
    FixedClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(media::testing::monday_noon()))};
    testing::TempDir dir_;
    // The listing mixes a "./" form, a path leaving the folder and a missing file. "found" counts
    // all nine entries, while only seven can be kept.
    const Paths photos_{"IMG_1.HEIC", "./IMG_2.HEIC", "IMG_3.jpg", "IMG_4.jpg", "IMG_5.jpg", "Screenshot 2024-03-15.png",
                        "marked.png", "../outside.jpg", "gone.jpg"};
    const Paths videos_{"long.mp4", "short.mp4", "broken.mp4"};
};

// The arguments follow the report's fields in order; anything not listed, such as left_out, keeps
// its default.
media::MediaFilterReport report(std::uint64_t kept, std::uint64_t found, std::uint64_t checked = 0,
                                std::uint64_t without_details = 0, std::vector<std::string> unrecorded = {},
                                bool no_download_record = false) {
    media::MediaFilterReport r;
    r.kept = kept;
    r.found = found;
    r.checked = checked;
    r.without_details = without_details;
    r.unrecorded = std::move(unrecorded);
    r.no_download_record = no_download_record;
    return r;
}

TEST_F(MediaFilter, KeptListsAndReports) {
    // Each row pairs the request with the listing, the find line that produced it, the kept paths
    // in order, and the full report.
    struct Case {
        std::string_view request;
        const Paths& listing;
        std::string_view command;
        Paths kept;
        media::MediaFilterReport report;
    };
    // Sorting follows the order the request chose. For "-mtime -7", the photos aged 1, 2, 3 and 5
    // days are kept newest first. Unknown lengths are dropped when a length applies, as broken.mp4
    // is. "Longest" and "biggest" keep all three videos with broken.mp4 last. When no video has a
    // download record, nothing is dropped and no_download_record is set.
    const Case cases[] = {
        {"screenshots", photos_, "find . -print", {"Screenshot 2024-03-15.png", "marked.png"},
         report(2, 9, 6, 0)},
        {"live photos", photos_, "find . -print", {"IMG_1.HEIC", "IMG_3.jpg"}, report(2, 9, 0, 0)},
        {"photos taken with my iphone", photos_, "find . -print", {"IMG_3.jpg"},
         report(1, 9, 7, 5)},
        {"portrait photos", photos_, "find . -print", {"IMG_3.jpg"}, report(1, 9, 7, 1)},
        {"videos longer than 10 minutes", videos_, "find . -print", {"long.mp4"},
         report(1, 3, 3, 1)},
        // A length asked of pictures: no file can answer, so it is not applied and said so.
        {"videos longer than 10 minutes", photos_, "find . -print", {"IMG_1.HEIC", "./IMG_2.HEIC", "IMG_3.jpg", "IMG_4.jpg",
         "IMG_5.jpg", "Screenshot 2024-03-15.png", "marked.png"}, report(7, 9, 7, 0, {"the length"}, false)},
        {"longest videos", videos_, "find . -print", {"long.mp4", "short.mp4", "broken.mp4"}, report(3, 3, 3, 0)},
        // Edited in the last 7 days, newest first, by modification time.
        {"photos edited in the last 7 days", photos_, "find . -mtime -7", {"IMG_1.HEIC", "Screenshot 2024-03-15.png",
         "./IMG_2.HEIC", "marked.png"}, report(4, 9, 0, 0)},
        // No verb: the line's -mtime test says which clock the window means.
        {"photos from this week", photos_, "find . -mtime -7", {"IMG_1.HEIC", "Screenshot 2024-03-15.png", "./IMG_2.HEIC",
         "marked.png"}, report(4, 9, 0, 0)},
        {"pictures downloaded with safari", photos_, "find . -print", {"IMG_3.jpg"}, report(1, 9, 0, 0)},
        // "arc" is no word of "ResearchTool".
        {"pictures downloaded with arc", photos_, "find . -print", {}, report(0, 9, 0, 0)},
        {"airdropped photos", photos_, "find . -print", {"IMG_4.jpg"}, report(1, 9, 0, 0)},
        {"downloaded videos", videos_, "find . -print", {"long.mp4", "short.mp4", "broken.mp4"},
         report(3, 3, 0, 0, {}, true)},
        {"biggest videos", videos_, "find . -print", {"long.mp4", "short.mp4", "broken.mp4"}, report(3, 3, 0, 0)},
    };
    for (const Case& c : cases) {
        MediaFilterOutcome out = run(c.request, c.listing, c.command);
        EXPECT_FALSE(out.cancelled) << c.request;
        EXPECT_EQ(out.kept, c.kept) << c.request;
        EXPECT_EQ(out.report, c.report) << c.request;
    }
}

TEST_F(MediaFilter, CheckLimitsAndCancel) {
    // Two files checked; the third is left out when a condition applied, kept when none could.
    FilterLimits two;
    two.max_checked = 2;
    MediaFilterOutcome iphone = run("photos taken with my iphone", {"IMG_3.jpg", "IMG_4.jpg", "IMG_2.HEIC"}, "find .", two);
    EXPECT_EQ(iphone.kept, (Paths{"IMG_3.jpg"}));
    EXPECT_EQ(iphone.report.checked, 2u);
    EXPECT_EQ(iphone.report.left_out, 1u);
    // A length cannot apply to pictures, so the unchecked file is kept and nothing counts as left
    // out.
    MediaFilterOutcome length = run("photos longer than 1 minute", {"IMG_3.jpg", "IMG_4.jpg", "IMG_2.HEIC"}, "find .", two);
    EXPECT_EQ(length.kept, (Paths{"IMG_3.jpg", "IMG_4.jpg", "IMG_2.HEIC"}));
    EXPECT_EQ(length.report.left_out, 0u);

    auto q = media::read_media_request("videos longer than 10 minutes", media::testing::monday_noon());
    ASSERT_TRUE(q);
    int asked = 0;
    // The callback says stop from its second call on. A cancelled run keeps nothing and returns an
    // empty report, not a partial one.
    MediaFilterOutcome stopped = filter_media_listing(videos_, dir_.path(), *q, "find .", [&] { return ++asked > 1; }, clock_);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.kept.empty());
    EXPECT_EQ(stopped.report, media::MediaFilterReport{});
}

TEST_F(MediaFilter, BirthTimesDecideTheCreatedClock) {
    // Every fixture was born just now (real time), so with the real clock
    // "created today" keeps every readable entry.
    auto q = media::read_media_request("photos created today", std::chrono::duration_cast<std::chrono::seconds>(
                                                                    std::chrono::system_clock::now().time_since_epoch())
                                                                    .count());
    ASSERT_TRUE(q);
    // With no clock argument the real clock is used, which matches the real "now" the request was
    // read at. Both files get a birth time, so none lacks details.
    MediaFilterOutcome out = filter_media_listing({"IMG_3.jpg", "IMG_4.jpg"}, dir_.path(), *q, "find .", {});
    EXPECT_EQ(out.kept, (Paths{"IMG_3.jpg", "IMG_4.jpg"}));
    EXPECT_EQ(out.report.without_details, 0u);
}

}  // namespace
}  // namespace kavri::media_facts
