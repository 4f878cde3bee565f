/*
 * Holds the fixed extension tables for the three media kinds, plus the lookups and condition
 * helpers built on them. kind_extensions hands out spans over static arrays. Because of that, the
 * views that fixed_extension returns stay valid for the whole run, and queries can keep them.
 * Conditions compare by tag plus only the one field that tag uses.
 */
#include "media/media_query.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace kavri::media {
namespace {

// Order matters here: query_extensions and the find line list the extensions in this order.
constexpr std::array<std::string_view, 38> photo_extensions{
    "jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp", "svg", "ico", "avif",
    "jpe", "jfif", "jxl", "hif", "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2",
    "raf", "orf", "rw2", "pef", "srw", "3fr", "erf", "kdc", "mrw", "rwl", "x3f", "iiq"};
constexpr std::array<std::string_view, 16> video_extensions{
    "mov", "mp4", "m4v", "mkv", "avi", "webm", "wmv", "flv", "mpg", "mpeg", "3gp", "3g2", "mts", "m2ts", "ogv", "vob"};
constexpr std::array<std::string_view, 14> audio_extensions{
    "mp3", "m4a", "m4b", "aac", "wav", "aif", "aiff", "caf", "flac", "ogg", "oga", "opus", "wma", "amr"};

}  // namespace

std::span<const std::string_view> kind_extensions(MediaKind kind) {
    switch (kind) {
        case MediaKind::Photos: return photo_extensions;
        case MediaKind::Videos: return video_extensions;
        case MediaKind::AudioFiles: return audio_extensions;
    }
    // Reached only for a value outside the enum, and then an empty span is returned.
    return {};
}

std::string_view kind_display_name(MediaKind kind) {
    switch (kind) {
        case MediaKind::Photos: return "photos";
        case MediaKind::Videos: return "videos";
        case MediaKind::AudioFiles: return "audio files";
    }
    return "";
}

// Expects an already lowered name and compares exactly. It returns the table's own view rather
// than the argument, so the result outlives the caller's buffer.
std::optional<std::string_view> fixed_extension(std::string_view lower_name) {
    for (auto kind : {MediaKind::Photos, MediaKind::Videos, MediaKind::AudioFiles}) {
        for (auto ext : kind_extensions(kind)) {
            if (ext == lower_name) return ext;
        }
    }
    return std::nullopt;
}

std::optional<MediaKind> kind_of_extension(std::string_view name) {
    // The name is lowered first, so "JPG" matches "jpg". Photos, videos and audio are searched in
    // that order, and the first hit wins.
    const std::string lower = text::ascii_lower(name);
    for (auto kind : {MediaKind::Photos, MediaKind::Videos, MediaKind::AudioFiles}) {
        auto list = kind_extensions(kind);
        if (std::find(list.begin(), list.end(), lower) != list.end()) return kind;
    }
    return std::nullopt;
}

bool has_condition(std::span<const MediaCondition> list, const MediaCondition& c) {
    using Tag = MediaCondition::Tag;
    // Tags must match first. LongerThan and ShorterThan then compare seconds as exact doubles,
    // MinWidth compares pixels, and the three named tags compare text. Plain tags such as
    // Screenshot are equal on their tag alone.
    return std::any_of(list.begin(), list.end(), [&](const MediaCondition& x) {
        if (x.tag != c.tag) return false;
        switch (c.tag) {
            case Tag::LongerThan:
            case Tag::ShorterThan: return x.seconds == c.seconds;
            case Tag::MinWidth: return x.pixels == c.pixels;
            case Tag::CameraMaker:
            case Tag::Codec:
            case Tag::DownloadedWith: return x.text == c.text;
            default: return true;
        }
    });
}

bool add_condition(std::vector<MediaCondition>& list, const MediaCondition& c) {
    // An equal condition already in the list leaves the list unchanged, and false is returned.
    if (has_condition(list, c)) return false;
    list.push_back(c);
    return true;
}

}  // namespace kavri::media
