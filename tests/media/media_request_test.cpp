/*
 * Tests for the request reader. Most cases pass a phrase through read_media_request under a fixed
 * UTC clock. They then check the media kinds, formats, exclusions, conditions and clock that the
 * parsed query holds, or check that the phrase is not taken as a media request at all. The word
 * cutter and the two helpers that rule words in or out are tested directly on cut word lists.
 */
#include <gtest/gtest.h>

#include "media/media_request.hpp"
#include "media_test_support.hpp"

namespace kavri::media {
namespace {

using testing::ScopedTz;
using Tag = MediaCondition::Tag;
using Views = std::vector<std::string_view>;

// Parses a request with TZ held at UTC0 and "now" fixed at Monday noon, so that relative phrases
// resolve the same way on every machine. The ScopedTz is built before monday_noon is called
// because local_time needs TZ to be set first.
std::optional<MediaQuery> read(std::string_view request) {
    ScopedTz tz("UTC0");
    return read_media_request(request, testing::monday_noon());
}

// Collects the condition tags in query order, so that a whole list of conditions can be compared
// in one expectation.
std::vector<Tag> tags(const MediaQuery& q) {
    std::vector<Tag> out;
    for (const auto& c : q.conditions) out.push_back(c.tag);
    return out;
}

// Apostrophes, underscores, dots and runs of spaces all split words, and every piece is
// lowercased. "ÉTÉ" comes out as "été", so non-ASCII letters count as word characters and are
// lowercased too.
TEST(MediaRequest, CutsWordsAtNonAlphanumerics) {
    EXPECT_EQ(cut_request_words("Don't IMG_2041.HEIC  ÉTÉ"),
              (std::vector<std::string>{"don", "t", "img", "2041", "heic", "été"}));
    // An empty request cuts to no words rather than to one empty word.
    EXPECT_TRUE(cut_request_words("").empty());
}

// Each phrase either uses a media word in a sense that is not about media files or names a format
// with nothing around it. For example, bare "avi" is rejected while "avi files" below is accepted.
TEST(MediaRequest, NotMediaRequests) {
    for (std::string_view r : {"find my tax documents", "photos of my resume", "mp4 decoder source", "avi", "raw",
                               "screenshots folder", "", "jpg's", "convert wav to mp3 in python"}) {
        EXPECT_FALSE(read(r)) << r;
    }
}

TEST(MediaRequest, KindsAndFormats) {
    struct Case {
        std::string_view request;
        std::vector<MediaKind> kinds;
        Views formats;
        Views excluded;
    };
    // Kinds come out in a fixed order rather than in word order: "songs and photos" yields Photos
    // before AudioFiles. Formats keep their spoken order, as in "flv and avi" giving flv then avi.
    // A leading dot, as in ".ogv", is dropped.
    const std::vector<Case> cases{
        {"mp4 videos of the decoder test", {MediaKind::Videos}, {"mp4"}, {}},
        {"voice notes from last week", {MediaKind::AudioFiles}, {}, {}},
        {"screenshots in my downloads folder", {MediaKind::Photos}, {}, {}},
        {"video call recordings", {MediaKind::Videos}, {}, {}},
        {"jpgs and pngs from march", {MediaKind::Photos}, {"jpg", "png"}, {}},
        {"avi files", {MediaKind::Videos}, {"avi"}, {}},
        {"flv and avi videos", {MediaKind::Videos}, {"flv", "avi"}, {}},
        {"clips in .ogv", {MediaKind::Videos}, {"ogv"}, {}},
        {"not jpg photos", {MediaKind::Photos}, {}, {"jpg"}},
        {"photos other than png", {MediaKind::Photos}, {}, {"png"}},
        {"songs and photos", {MediaKind::Photos, MediaKind::AudioFiles}, {}, {}},
        {"live photos", {MediaKind::Photos}, {"heic", "jpg", "jpeg"}, {}},
        {"avchd footage", {MediaKind::Videos}, {"mts", "m2ts"}, {}},
        {"quicktime movies", {MediaKind::Videos}, {"mov"}, {}},
    };
    for (const auto& c : cases) {
        auto q = read(c.request);
        ASSERT_TRUE(q) << c.request;
        EXPECT_EQ(q->kinds, c.kinds) << c.request;
        // Formats and exclusions are copied into string_view vectors so they can be compared in
        // order with the case tables.
        EXPECT_EQ(Views(q->formats.begin(), q->formats.end()), c.formats) << c.request;
        EXPECT_EQ(Views(q->excluded.begin(), q->excluded.end()), c.excluded) << c.request;
    }
    // The screenshot phrase adds exactly one condition, and the folder words add none.
    EXPECT_TRUE(read("screenshots in my downloads folder")->conditions.size() == 1);
    // named_format is set when the formats come from a named family ("live photos") and is left
    // unset when the extensions are spelled out.
    EXPECT_TRUE(read("live photos")->named_format);
    EXPECT_FALSE(read("jpgs and pngs from march")->named_format);
}

TEST(MediaRequest, RawPhotos) {
    for (std::string_view r : {"raw photos", "canon raw", "raw files"}) {
        auto q = read(r);
        ASSERT_TRUE(q) << r;
        // The raw family expands to 21 extensions, the same count that previews::raw_extensions()
        // checks, and "dng" comes first.
        EXPECT_EQ(q->formats.size(), 21u) << r;
        EXPECT_EQ(q->formats.front(), "dng");
        EXPECT_TRUE(q->named_format) << r;
    }
    // An excluded raw family fills excluded with all 21 extensions and leaves formats empty, and
    // an exclusion does not count as a named format.
    auto q = read("photos without raw");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->excluded.size(), 21u);
    EXPECT_TRUE(q->formats.empty());
    EXPECT_FALSE(q->named_format);
}

TEST(MediaRequest, CodecsAndFlags) {
    auto q = read("h264 and hevc clips");
    ASSERT_TRUE(q);
    // Codec conditions follow a fixed order rather than word order: "h264 and hevc" gives HEVC
    // before H.264.
    ASSERT_EQ(q->conditions.size(), 2u);
    EXPECT_EQ(q->conditions[0].text, "HEVC");
    EXPECT_EQ(q->conditions[1].text, "H.264");
    q = read("hevc h265 prores videos");
    ASSERT_TRUE(q);
    // "hevc" and "h265" collapse into one HEVC condition, so three codec words yield two
    // conditions, with ProRes first.
    EXPECT_EQ(tags(*q), (std::vector<Tag>{Tag::Codec, Tag::Codec}));
    EXPECT_EQ(q->conditions[0].text, "ProRes");
    EXPECT_EQ(q->conditions[1].text, "HEVC");
    // "screen recordings" sets the kind to Videos and adds a single ScreenRecording tag.
    q = read("screen recordings");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->kinds, std::vector<MediaKind>{MediaKind::Videos});
    EXPECT_EQ(tags(*q), std::vector<Tag>{Tag::ScreenRecording});
    EXPECT_EQ(tags(*read("live photos")), std::vector<Tag>{Tag::LivePhoto});
}

TEST(MediaRequest, Clock) {
    struct Case {
        std::string_view request;
        MediaClock clock;
    };
    // "recorded" after "screen recordings" is read as part of the kind phrase and leaves the clock
    // Unstated. When two verbs meet, as in "shot and downloaded", Arrived wins over Taken.
    for (const auto& c : {Case{"photos i got yesterday", MediaClock::Arrived}, Case{"photos i took", MediaClock::Taken},
                          Case{"screen recordings I recorded yesterday", MediaClock::Unstated},
                          Case{"screen recordings I edited", MediaClock::Edited},
                          Case{"videos i made", MediaClock::Created}, Case{"songs i played", MediaClock::Opened},
                          Case{"videos i shot and downloaded", MediaClock::Arrived}, Case{"photos", MediaClock::Unstated}}) {
        auto q = read(c.request);
        ASSERT_TRUE(q) << c.request;
        EXPECT_EQ(q->clock, c.clock) << c.request;
    }
}

TEST(MediaRequest, HelpersRuleOutOccurrences) {
    // "images" in "docker images" and "video" in "video games" do not count as mentions of a photo
    // word.
    auto words = cut_request_words("docker images and video games");
    EXPECT_FALSE(mentions_kind_word(words, photo_words()));
    // The first "photos" is followed by "folder" and does not count, but the later one does, so
    // one good occurrence is enough.
    words = cut_request_words("photos folder then photos");
    EXPECT_TRUE(mentions_kind_word(words, photo_words()));
    words = cut_request_words("except my photos");
    // Every word after "except" is in its exclusion context, including the possessive at index 1.
    // The word "except" at index 0 is not in its own context.
    EXPECT_TRUE(in_exclusion_context(words, 2));
    EXPECT_FALSE(in_exclusion_context(words, 0));
    EXPECT_TRUE(in_exclusion_context(words, 1));
}

}  // namespace
}  // namespace kavri::media
