/*
 * Checks how a refused media request is reviewed, and when a request alone earns the app's own
 * find line. review_media_refusal takes the request and the slug the model gave, if any. It
 * returns a kind with text: the slug kept, the line built from the parsed request, a listing, or
 * nothing. command_for_request returns that built line or nullopt. The fixture pins the zone to
 * UTC, fixes the clock at testing::monday_noon() and reports every folder absent, so each expected
 * line comes from own_line with the same inputs.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "media/media_refusal.hpp"
#include "media/media_request.hpp"
#include "media_test_support.hpp"

namespace kavri::media {
namespace {

using testing::ScopedTz;
using Kind = RefusalReview::Kind;

class MediaRefusal : public ::testing::Test {
protected:
    ScopedTz tz{"UTC0"};
    FixedClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(testing::monday_noon()))};
    // Every place check fails, so no built line can depend on folders present on the machine
    // running the test.
    PlaceCheck no_folder = [](std::string_view) { return false; };

    // Parses at the same instant the fixture clock holds and builds with the same check and clock.
    // A failed parse is reported and an empty query used, so the comparison fails instead of
    // dereferencing an empty optional.
    std::string own_line(std::string_view request) const {
        auto q = read_media_request(request, testing::monday_noon());
        EXPECT_TRUE(q) << request;
        return build_find_command(q.value_or(MediaQuery{}), no_folder, clock);
    }
};

TEST_F(MediaRefusal, WithSlug) {
    struct Case {
        std::string_view request;
        std::string_view slug;
        Kind kind;
    };
    for (const auto& c : {Case{"photos I took last week", "needs-provenance-metadata", Kind::Command},
                          Case{"avi files", "needs-image-content", Kind::Command},
                          Case{"photos my wife sent me", "needs-provenance-metadata", Kind::Slug},
                          Case{"photos with my dog in them", "needs-image-content", Kind::Slug},
                          Case{"Email photos from last week", "needs-email-access", Kind::Slug},
                          Case{"photos for emailing from last week", "needs-email-access", Kind::Command},
                          Case{"photos from last week", "not-a-file-search", Kind::Slug},
                          Case{"photos from last week", "needs-clarification", Kind::Slug},
                          Case{"my tax forms", "needs-provenance-metadata", Kind::Slug}}) {
        const auto r = review_media_refusal(c.request, c.slug, no_folder, clock);
        EXPECT_EQ(r.kind, c.kind) << c.request << " / " << c.slug;
        // For a kept slug the text is the slug itself; otherwise it must be exactly the line
        // own_line builds.
        if (c.kind == Kind::Slug) {
            EXPECT_EQ(r.text, c.slug) << c.request;
        } else {
            EXPECT_EQ(r.text, own_line(c.request)) << c.request;
        }
    }
    EXPECT_EQ(review_media_refusal("photos I took last week", "needs-provenance-metadata", no_folder, clock).text,
              own_line("photos I took last week"));
    // The line built for "took last week" tests creation time over seven days.
    EXPECT_NE(own_line("photos I took last week").find("-Btime -7"), std::string::npos);
}

TEST_F(MediaRefusal, WithoutSlug) {
    // Without a slug, a non-media greeting yields Nothing with empty text and a document request
    // yields a listing. Content, inbox or sender wording yields a slug the review picks itself,
    // and a dated screenshot request yields the built line.
    EXPECT_EQ(review_media_refusal("hello there", std::nullopt, no_folder, clock), (RefusalReview{Kind::Nothing, ""}));
    const auto listing = review_media_refusal("my pdfs", std::nullopt, no_folder, clock);
    EXPECT_EQ(listing.kind, Kind::Listing);
    EXPECT_NE(listing.text.find("pdf"), std::string::npos);
    EXPECT_EQ(review_media_refusal("photos of the beach", std::nullopt, no_folder, clock),
              (RefusalReview{Kind::Slug, "needs-image-content"}));
    EXPECT_EQ(review_media_refusal("photos in my inbox from march", std::nullopt, no_folder, clock),
              (RefusalReview{Kind::Slug, "needs-email-access"}));
    EXPECT_EQ(review_media_refusal("photos my boss sent", std::nullopt, no_folder, clock),
              (RefusalReview{Kind::Slug, "needs-provenance-metadata"}));
    EXPECT_EQ(review_media_refusal("screenshots from yesterday", std::nullopt, no_folder, clock),
              (RefusalReview{Kind::Command, own_line("screenshots from yesterday")}));
}

TEST_F(MediaRefusal, DocumentPlanReplacedOnlyForClearMediaRequests) {
    EXPECT_EQ(command_for_request("screenshots from yesterday", no_folder, clock), own_line("screenshots from yesterday"));
    // Only requests like these get the built line. Those in the next set, including a bare kind, a
    // named folder, a format alone, content with a date and a non-media request, get nullopt.
    for (std::string_view r : {"videos", "biggest photos", "raw photos", "photos from the trip", "photos over 10 mb",
                               "vertical photos"}) {
        EXPECT_EQ(command_for_request(r, no_folder, clock), own_line(r)) << r;
    }
    for (std::string_view r : {"photos on my desktop", "photos", "jpg photos", "photos of my dog from yesterday",
                               "my tax documents"}) {
        EXPECT_EQ(command_for_request(r, no_folder, clock), std::nullopt) << r;
    }
}

}  // namespace
}  // namespace kavri::media
