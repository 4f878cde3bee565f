/*
 * Tests for the sentence that sums up a media search. A query is turned into one line naming the
 * kinds, the time phrase, the clock verb, each condition in order and the sort order. An optional
 * filter report then adds sentences on how many files were kept, checked or left out. The last
 * part checks the duration words and the first-letter capitalizer used in those sentences.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "media/media_request.hpp"
#include "media/media_wording.hpp"
#include "media_test_support.hpp"

namespace kavri::media {
namespace {

using Tag = MediaCondition::Tag;

// Builds a query by hand. A non-empty phrase makes a Bounded window whose start is always seven
// days back, while the phrase text is whatever was passed. The sentences below show that the
// wording uses the phrase, not the bound: "in 2023" is said as "from 2023" despite the seven-day
// start.
MediaQuery query(std::vector<MediaKind> kinds, std::string phrase = {}, MediaClock clock = MediaClock::Unstated) {
    MediaQuery q;
    q.kinds = std::move(kinds);
    q.clock = clock;
    if (!phrase.empty()) {
        q.window.kind = WindowKind::Bounded;
        q.window.phrase = std::move(phrase);
        q.window.start = {StartBound::Kind::Days, 7, {}};
    }
    return q;
}

TEST(MediaWording, Sentences) {
    struct Case {
        MediaQuery q;
        std::string text;
    };
    // Attaches conditions and an order to a query. Conditions are worded in the order they are
    // given and joined with commas, and the order phrase always comes last.
    auto with = [](MediaQuery q, std::vector<MediaCondition> cs, MediaOrder order = MediaOrder::Unordered) {
        q.conditions = std::move(cs);
        q.order = order;
        return q;
    };
    // With an Unstated clock, a phrase starting with "in" becomes "from …", while "since" and
    // "before" are kept as they are. Taken is said as "taken", Arrived as "that arrived", and
    // Edited as "edited" placed straight before the phrase.
    const std::vector<Case> cases{
        {query({MediaKind::Photos}, "in the last 7 days", MediaClock::Taken), "Photos taken in the last 7 days."},
        {with(query({MediaKind::Photos}, "in 2023"), {MediaCondition::plain(Tag::Screenshot)}), "Screenshots from 2023."},
        {with(query({MediaKind::Photos}, "since March"), {MediaCondition::plain(Tag::Screenshot)}), "Screenshots since March."},
        {query({MediaKind::Photos, MediaKind::Videos}, "before 2020", MediaClock::Arrived),
         "Photos and videos that arrived before 2020."},
        {query({MediaKind::Photos}, "in the last 7 days"), "Photos from the last 7 days."},
        {query({MediaKind::Videos}, "older than 2 weeks", MediaClock::Edited), "Videos edited older than 2 weeks."},
        {with(query({MediaKind::Videos}), {MediaCondition::duration(Tag::LongerThan, 600)}, MediaOrder::NewestFirst),
         "Videos longer than 10 minutes, newest first."},
        {with(query({MediaKind::Photos}), {MediaCondition::named(Tag::CameraMaker, "iphone"), MediaCondition::plain(Tag::Portrait)}),
         "Photos from an iPhone, in portrait."},
        {with(query({MediaKind::Photos}), {MediaCondition::plain(Tag::Downloaded)}), "Photos downloaded."},
        {with(query({MediaKind::Photos}, "in the last 3 days", MediaClock::Arrived), {MediaCondition::plain(Tag::Downloaded)}),
         "Photos downloaded in the last 3 days."},
        {with(query({MediaKind::Photos}, "yesterday", MediaClock::Arrived), {MediaCondition::plain(Tag::AirDropped)}),
         "Photos AirDropped yesterday."},
        {with(query({MediaKind::Photos}), {MediaCondition::plain(Tag::ScreenRecording)}), "Photos."},
        {with(query({MediaKind::Videos}), {MediaCondition::plain(Tag::ScreenRecording)}, MediaOrder::LargestFirst),
         "Screen recordings, largest first."},
        {with(query({MediaKind::Photos}), {MediaCondition::plain(Tag::LivePhoto)}, MediaOrder::OldestFirst), "Live Photos, oldest first."},
        {with(query({MediaKind::AudioFiles}), {MediaCondition::duration(Tag::ShorterThan, 90)}, MediaOrder::ShortestFirst),
         "Audio files shorter than 90 seconds, shortest first."},
        {with(query({MediaKind::Videos}),
              {MediaCondition::min_width(3840), MediaCondition::named(Tag::Codec, "HEVC"),
               MediaCondition::named(Tag::DownloadedWith, "safari"), MediaCondition::plain(Tag::Panorama)},
              MediaOrder::LongestFirst),
         "Videos 4K or sharper, in HEVC, downloaded with Safari, as wide as a panorama, longest first."},
        {with(query({MediaKind::Photos}), {MediaCondition::min_width(1920), MediaCondition::min_width(7680),
                                           MediaCondition::named(Tag::CameraMaker, "dji"),
                                           MediaCondition::named(Tag::CameraMaker, "olympus"),
                                           MediaCondition::named(Tag::CameraMaker, "phone")},
              MediaOrder::SmallestFirst),
         "Photos at least 1920 pixels wide, 8K, from a DJI drone, from an Olympus, from a phone, smallest first."},
    };
    // Without a filter report only the query sentence is produced.
    for (const auto& c : cases) EXPECT_EQ(summarize_media_results(c.q, std::nullopt), c.text);
}

TEST(MediaWording, ReportSentences) {
    // Found 40, kept 12, checked 30 and left_out 10 give "Kept 12 of 40 found" and "10 more are
    // left out". without_details 2 gives its own sentence. Each unrecorded field is said once,
    // with the checked count of 30.
    MediaFilterReport r;
    r.found = 40;
    r.kept = 12;
    r.checked = 30;
    r.left_out = 10;
    r.without_details = 2;
    r.unrecorded = {"the camera"};
    EXPECT_EQ(summarize_media_results(query({MediaKind::Photos}), r),
              "Photos. Kept 12 of 40 found. Spotlight had no details for 2, so they are left out. Kavri checked 30 with "
              "Spotlight; 10 more are left out. Spotlight records the camera for none of the 30 it was asked about, so "
              "that was not checked.");
    MediaFilterReport all;
    // This report sets every flag. The limit sentence comes first and asks for a smaller folder.
    // Two unrecorded fields are joined with "or". A missing download record means the files are
    // ordered by arrival. The sender sentence comes from the query's asks_sender flag, not from
    // the report.
    all.found = all.kept = 5;
    all.over_limit = true;
    all.no_download_record = true;
    all.unrecorded = {"the length", "the codec"};
    all.checked = 5;
    MediaQuery q = query({MediaKind::Videos});
    q.asks_sender = true;
    EXPECT_EQ(summarize_media_results(q, all),
              "Videos. The search listed more files than Kavri can take in, so only part of them were checked and "
              "ordered. Choose a smaller folder or add words. Spotlight records the length or the codec for none of the 5 "
              "it was asked about, so that was not checked. None of them carry a download record, so they are listed by "
              "when they arrived. Files do not record who sent them.");
    MediaQuery sender = query({MediaKind::Photos});
    sender.asks_sender = true;
    // The sender sentence is added even when there is no report.
    EXPECT_EQ(summarize_media_results(sender, std::nullopt), "Photos. Files do not record who sent them.");
}

TEST(MediaWording, FromRequests) {
    // The UTC zone is held for the whole test, so monday_noon and every parse inside the loop see
    // the same zone.
    testing::ScopedTz tz("UTC0");
    struct Case {
        std::string_view request;
        std::string text;
    };
    // The requests with a time phrase come back with a newest-first order, while the sender
    // request has none. "last week" is worded as the last 7 days, and "took" becomes "taken".
    for (const auto& c : {Case{"photos before march 2023", "Photos before march 2023, newest first."},
                          Case{"screenshots from yesterday", "Screenshots from yesterday, newest first."},
                          Case{"videos i took last week longer than 2 minutes",
                               "Videos taken in the last 7 days longer than 2 minutes, newest first."},
                          Case{"photos my wife sent me", "Photos. Files do not record who sent them."},
                          // The range's own "from" is not said twice.
                          Case{"photos between 2019 and 2021", "Photos from 2019 to 2021, newest first."}}) {
        auto q = read_media_request(c.request, testing::monday_noon());
        ASSERT_TRUE(q) << c.request;
        EXPECT_EQ(summarize_media_results(*q, std::nullopt), c.text) << c.request;
    }
}

TEST(MediaWording, DurationWordsAndCapitals) {
    struct Case {
        double seconds;
        std::string_view words;
    };
    // Zero, negative and NaN durations all give "0 hours". Values are rounded to whole seconds
    // first: 1.4 gives 1 second, and 59.5 gives 60 seconds, which is worded "1 minute". A larger
    // unit is used only when it divides evenly: 90 s stays "90 seconds" and 5400 s is "90 minutes"
    // rather than 1.5 hours. Singular forms are used for exactly one unit.
    for (const auto& c : {Case{0, "0 hours"}, Case{90, "90 seconds"}, Case{120, "2 minutes"}, Case{600, "10 minutes"},
                          Case{3600, "1 hour"}, Case{5400, "90 minutes"}, Case{7200, "2 hours"}, Case{60, "1 minute"},
                          Case{1, "1 second"}, Case{1.4, "1 second"}, Case{59.5, "1 minute"}, Case{-5, "0 hours"},
                          Case{std::nan(""), "0 hours"}, Case{45, "45 seconds"}}) {
        EXPECT_EQ(duration_words(c.seconds), c.words) << c.seconds;
    }
    // Only an ASCII lowercase first letter is raised: "éclair" stays unchanged, digits later in
    // the word are untouched, and an empty string stays empty.
    EXPECT_EQ(capitalize_first("canon"), "Canon");
    EXPECT_EQ(capitalize_first("insta360"), "Insta360");
    EXPECT_EQ(capitalize_first(""), "");
    EXPECT_EQ(capitalize_first("éclair"), "éclair");
    EXPECT_EQ(capitalize_first("Safari"), "Safari");
}

}  // namespace
}  // namespace kavri::media
