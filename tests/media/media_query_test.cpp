/*
 * Checks the media query layer with fixed inputs: the per-kind extension tables and their reverse
 * lookup, how add_condition keeps a condition list free of repeats, and how a one-word request is
 * read into a query.
 */
#include <gtest/gtest.h>

#include <set>

#include "media/media_query.hpp"
#include "media/media_request.hpp"

namespace kavri::media {
namespace {

// Every extension listed for a kind must map back to that same kind. Counting entries both in
// total and in a set shows that no extension appears twice, within a list or across the three: 38
// + 16 + 14 = 68 entries give 68 distinct names.
TEST(MediaQuery, ExtensionListsAreDisjointAndComplete) {
    std::set<std::string_view> all;
    std::size_t total = 0;
    for (auto kind : {MediaKind::Photos, MediaKind::Videos, MediaKind::AudioFiles}) {
        for (auto ext : kind_extensions(kind)) {
            all.insert(ext);
            ++total;
            EXPECT_EQ(kind_of_extension(ext), kind) << ext;
        }
    }
    EXPECT_EQ(total, 68u);
    EXPECT_EQ(all.size(), 68u);
    EXPECT_EQ(kind_extensions(MediaKind::Photos).size(), 38u);
    EXPECT_EQ(kind_extensions(MediaKind::Videos).size(), 16u);
    EXPECT_EQ(kind_extensions(MediaKind::AudioFiles).size(), 14u);
}

TEST(MediaQuery, KindOfExtension) {
    struct Case {
        std::string_view name;
        std::optional<MediaKind> kind;
    };
    // The lookup ignores letter case, so "JPG" and "Heic" are found. It does no trimming or
    // stripping, so a leading dot, a leading space, a plural and the empty name all find no kind.
    for (const auto& c : {Case{"JPG", MediaKind::Photos}, Case{"jpgs", std::nullopt}, Case{"", std::nullopt},
                          Case{".mp4", std::nullopt}, Case{"m2ts", MediaKind::Videos}, Case{"opus", MediaKind::AudioFiles},
                          Case{" mp3", std::nullopt}, Case{"Heic", MediaKind::Photos}}) {
        EXPECT_EQ(kind_of_extension(c.name), c.kind) << c.name;
    }
}

TEST(MediaQuery, ConditionEqualityKeepsListFreeOfRepeats) {
    using Tag = MediaCondition::Tag;
    std::vector<MediaCondition> list;
    // add_condition returns true only when it appends. A condition repeats only when tag and value
    // both match, so 600 after 600 is refused. 120 after 600, ShorterThan after LongerThan, or a
    // second maker all count as new. A literal and a std::string of the same maker are one
    // condition, which leaves 8 entries.
    EXPECT_TRUE(add_condition(list, MediaCondition::duration(Tag::LongerThan, 600)));
    EXPECT_FALSE(add_condition(list, MediaCondition::duration(Tag::LongerThan, 600)));
    EXPECT_TRUE(add_condition(list, MediaCondition::duration(Tag::LongerThan, 120)));
    EXPECT_TRUE(add_condition(list, MediaCondition::duration(Tag::ShorterThan, 600)));
    EXPECT_TRUE(add_condition(list, MediaCondition::named(Tag::CameraMaker, "iphone")));
    EXPECT_TRUE(add_condition(list, MediaCondition::named(Tag::CameraMaker, "canon")));
    EXPECT_FALSE(add_condition(list, MediaCondition::named(Tag::CameraMaker, std::string("canon"))));
    EXPECT_TRUE(add_condition(list, MediaCondition::min_width(3840)));
    EXPECT_FALSE(add_condition(list, MediaCondition::min_width(3840)));
    EXPECT_TRUE(add_condition(list, MediaCondition::min_width(7680)));
    EXPECT_TRUE(add_condition(list, MediaCondition::plain(Tag::Portrait)));
    EXPECT_FALSE(add_condition(list, MediaCondition::plain(Tag::Portrait)));
    EXPECT_EQ(list.size(), 8u);
}

TEST(MediaQuery, ScreenshotsAloneIsPhotosWithScreenshotCondition) {
    // A bare "screenshots" reads as the Photos kind plus a Screenshot condition, with no formats
    // and no window.
    auto q = read_media_request("screenshots", 1710763200);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->kinds, std::vector<MediaKind>{MediaKind::Photos});
    ASSERT_EQ(q->conditions.size(), 1u);
    EXPECT_EQ(q->conditions[0].tag, MediaCondition::Tag::Screenshot);
    EXPECT_TRUE(q->formats.empty());
    EXPECT_EQ(q->window.kind, WindowKind::None);
}

}  // namespace
}  // namespace kavri::media
