/*
 * Decides whether a model's refusal of a media request stands, or whether the request's own find
 * line should run instead. Both entry points parse the request with read_media_request against the
 * clock's current time. review_media_refusal weighs mail words, content questions and sender-only
 * questions against the slug. command_for_request offers a find line only when the query asks for
 * more than plain photos.
 */
#include "media/media_refusal.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "media/media_request.hpp"
#include "words/format_words.hpp"

namespace kavri::media {
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Splits at every byte that is not an ASCII letter or digit and lowercases each piece, so only
// whole words count: "Gmail" matches, but "mailbox" does not.
bool mentions_mail(std::string_view request) {
    std::size_t i = 0;
    while (i < request.size()) {
        while (i < request.size() && !ascii_alnum(request[i])) ++i;
        std::size_t j = i;
        while (j < request.size() && ascii_alnum(request[j])) ++j;
        if (j > i) {
            const std::string piece = text::ascii_lower(request.substr(i, j - i));
            if (in_list(piece, {"mail", "email", "gmail", "inbox", "emails", "mailed", "emailed", "outlook", "attachment",
                                "attachments"})) {
                return true;
            }
        }
        i = j;
    }
    return false;
}

// True when the sender is the only thing asked: no window, order, conditions, path words, place,
// size or named format. Kinds are not looked at.
bool asks_only_provenance(const MediaQuery& q) {
    return q.window.kind == WindowKind::None && q.asks_sender && q.order == MediaOrder::Unordered && q.conditions.empty() &&
           q.path_words.empty() && !q.place && !q.size && q.formats.empty();
}

}  // namespace

RefusalReview review_media_refusal(std::string_view request, std::optional<std::string_view> slug,
                                   const PlaceCheck& place_exists, const Clock& clock) {
    using Kind = RefusalReview::Kind;
    const auto query = read_media_request(request, unix_now(clock));
    const bool mail = mentions_mail(request);
    // With a model slug, an unreadable request keeps the slug. The three metadata slugs are
    // overturned only when no mail word, content question or sender-only question backs them. Any
    // other slug stands as it is.
    if (slug) {
        if (!query) return {Kind::Slug, std::string(*slug)};
        if (*slug == "needs-email-access" || *slug == "needs-image-content" || *slug == "needs-provenance-metadata") {
            if (mail || query->asks_content || asks_only_provenance(*query)) return {Kind::Slug, std::string(*slug)};
            return {Kind::Command, build_find_command(*query, place_exists, clock)};
        }
        return {Kind::Slug, std::string(*slug)};
    }
    if (!query) {
        // Without a slug, an unreadable request may still get a listing line from the format
        // words; otherwise nothing is returned.
        if (auto line = format_words::listing_command_for_request(request)) return {Kind::Listing, *line};
        return {Kind::Nothing, {}};
    }
    // Checked in this order, so a request that asks about both content and mail gets
    // needs-image-content.
    if (query->asks_content) return {Kind::Slug, "needs-image-content"};
    if (mail) return {Kind::Slug, "needs-email-access"};
    if (asks_only_provenance(*query)) return {Kind::Slug, "needs-provenance-metadata"};
    return {Kind::Command, build_find_command(*query, place_exists, clock)};
}

std::optional<std::string> command_for_request(std::string_view request, const PlaceCheck& place_exists, const Clock& clock) {
    const auto q = read_media_request(request, unix_now(clock));
    if (!q || q->asks_content) return std::nullopt;
    // Plain photos with no window, conditions, size, order, named format or path words return
    // nothing. Any non-photo kind is enough on its own, while a place alone does not count.
    const bool own = q->window.kind != WindowKind::None || !q->conditions.empty() || q->size ||
                     std::any_of(q->kinds.begin(), q->kinds.end(), [](MediaKind k) { return k != MediaKind::Photos; }) ||
                     q->order != MediaOrder::Unordered || q->named_format || !q->path_words.empty();
    if (!own) return std::nullopt;
    return build_find_command(*q, place_exists, clock);
}

}  // namespace kavri::media
