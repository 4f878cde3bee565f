/*
 * Tests what the request reader keeps from the words around the kinds. It checks whether a sender
 * is asked for, whether the request describes what is in the picture, and which leftover words are
 * kept to match against file paths. It also tests is_number_with_unit, which decides whether a
 * word such as a size or length is consumed as a measure rather than kept as a path word.
 */
#include <gtest/gtest.h>

#include "media/media_request.hpp"
#include "media/media_words.hpp"
#include "media_test_support.hpp"

namespace kavri::media {
namespace {

using testing::ScopedTz;

TEST(MediaWords, SenderContentAndPathWords) {
    struct Case {
        std::string_view request;
        bool sender;
        bool content;
        std::vector<std::string> path_words;
    };
    // Years, seasons, camera and drone phrases, formats, sizes and durations are consumed and
    // never become path words. "4k" is dropped, but "receipts4k" is kept because it is not a bare
    // measure. In "hawaii-trip hawaii" the hyphen splits words and the repeated "hawaii" is kept
    // once. In "IMG 2041 heic" only "img" survives, since the number and the format are consumed.
    const std::vector<Case> cases{
        {"photos from my wife", true, false, {}},
        {"photos of the beach", false, true, {"beach"}},
        {"all of my vacation photos", false, false, {"vacation"}},
        {"pictures of 2019", false, false, {}},
        {"photos of last summer", false, false, {}},
        {"videos who is singing", false, true, {"singing"}},
        {"blurry photos", false, true, {}},
        {"best photos from the trip", false, true, {"trip"}},
        {"show me photos from paris", false, false, {"paris"}},
        {"photos that show a sunset", false, true, {"sunset"}},
        {"photos taken with my canon", false, false, {}},
        {"videos shot with a drone", false, false, {}},
        {"photos with my dog", false, true, {"dog"}},
        {"photos that look like paintings", false, true, {"paintings"}},
        {"videos where i am laughing", false, true, {"am", "laughing"}},
        {"where are my photos", false, false, {}},
        {"photos about paris", false, false, {"paris"}},
        {"IMG 2041 heic", false, false, {"img"}},
        {"receipts4k photos", false, false, {"receipts4k"}},
        {"4k photos", false, false, {}},
        {"hawaii-trip hawaii photos", false, false, {"hawaii", "trip"}},
        {"photos my boss sent", true, false, {}},
        {"10mb 30s 5min jpgs photos", false, false, {}},
        {"videos over 2 gigabytes", false, false, {}},
        {"videos larger than 500 megs from the beach", false, false, {"beach"}},
    };
    // The zone is set once before the loop, so every monday_noon call and every parse share it.
    ScopedTz tz("UTC0");
    for (const auto& c : cases) {
        auto q = read_media_request(c.request, testing::monday_noon());
        ASSERT_TRUE(q) << c.request;
        EXPECT_EQ(q->asks_sender, c.sender) << c.request;
        EXPECT_EQ(q->asks_content, c.content) << c.request;
        EXPECT_EQ(q->path_words, c.path_words) << c.request;
    }
}

TEST(MediaWords, NumberWithUnit) {
    // A unit with no digits ("kb") is accepted, as are "2h" and "1080p".
    for (std::string_view w : {"4k", "1080p", "10mb", "30s", "5min", "kb", "2h"}) EXPECT_TRUE(is_number_with_unit(w)) << w;
    // Digits with no unit, an unknown suffix ("4x"), a unit word alone ("mins"), an empty word and
    // "10tb" are all rejected.
    for (std::string_view w : {"receipts4k", "10", "4x", "mins", "", "10tb"}) EXPECT_FALSE(is_number_with_unit(w)) << w;
}

}  // namespace
}  // namespace kavri::media
