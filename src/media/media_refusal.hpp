// Second look at a model refusal or document plan for a media request that
// file metadata alone can answer: either the refusal stands (with the
// model's slug or a better one) or the request's own find line runs instead.
//
//   auto r = media::review_media_refusal("photos I took last week", "needs-provenance-metadata", place_exists);
//   // r.kind == RefusalReview::Kind::Command, r.text == "find . -type f \( … \) -Btime -7 -print | sort"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "media/media_find.hpp"

namespace kavri::media {

struct RefusalReview {
    enum class Kind { Command = 0, Listing = 1, Nothing = 2, Slug = 3 };
    Kind kind = Kind::Nothing;
    std::string text;  // Command: the find line; Listing: the answer line; Slug: the slug
    bool operator==(const RefusalReview&) const = default;
};

RefusalReview review_media_refusal(std::string_view request, std::optional<std::string_view> slug,
                                   const PlaceCheck& place_exists, const Clock& clock = system_clock());
std::optional<std::string> command_for_request(std::string_view request, const PlaceCheck& place_exists,
                                               const Clock& clock = system_clock());

}  // namespace kavri::media
