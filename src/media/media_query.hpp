// What one photo, video or audio request asks for, in a form the find-line
// builder, the wording and the refusal review read without looking at the
// words again. Only the request reader makes these; after that a query is
// read-only (copies are plain value copies).
//
//   auto kind = media::kind_of_extension("JPG");   // MediaKind::Photos
//   if (!media::has_condition(q.conditions, c)) q.conditions.push_back(c);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::media {

struct CivilDate {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1..12
    std::uint32_t day = 1;    // 1..31
    bool operator==(const CivilDate&) const = default;
};

enum class WindowKind : std::uint8_t { Bounded = 0, OlderThan = 1, None = 2 };

struct StartBound {
    enum class Kind : std::uint8_t { Minutes = 0, Days = 1, Date = 2, None = 3 };
    Kind kind = Kind::None;
    std::uint64_t count = 0;  // Minutes / Days
    CivilDate date{};         // Date
    bool operator==(const StartBound&) const = default;
};

struct MediaWindow {
    WindowKind kind = WindowKind::None;
    std::uint64_t older_than_minutes = 0;
    std::string phrase;
    std::optional<CivilDate> end;  // first local day no longer inside
    StartBound start{};
    bool operator==(const MediaWindow&) const = default;
};

enum class MediaKind : std::uint8_t { Photos = 0, Videos = 1, AudioFiles = 2 };

enum class MediaClock : std::uint8_t { Arrived = 0, Taken = 1, Created = 2, Edited = 3, Opened = 4, Unstated = 5 };

enum class MediaOrder : std::uint8_t {
    NewestFirst = 0,
    OldestFirst = 1,
    LargestFirst = 2,
    SmallestFirst = 3,
    LongestFirst = 4,
    ShortestFirst = 5,
    Unordered = 6,
};

struct MediaCondition {
    enum class Tag : std::uint32_t {
        LongerThan = 0,
        ShorterThan = 1,
        Portrait = 2,
        Landscape = 3,
        Panorama = 4,
        MinWidth = 5,
        CameraMaker = 6,
        Codec = 7,
        Screenshot = 8,
        ScreenRecording = 9,
        DownloadedWith = 10,
        Downloaded = 11,
        AirDropped = 12,
        LivePhoto = 13,
    };
    Tag tag = Tag::Screenshot;
    double seconds = 0;           // LongerThan / ShorterThan
    std::uint32_t pixels = 0;     // MinWidth
    // CameraMaker / Codec / DownloadedWith: a view of fixed program text (the
    // reader's own tables), never of a caller's string, so copies stay valid.
    std::string_view text;

    static MediaCondition plain(Tag t) { return {t, 0, 0, {}}; }
    static MediaCondition duration(Tag t, double s) { return {t, s, 0, {}}; }
    static MediaCondition min_width(std::uint32_t px) { return {Tag::MinWidth, 0, px, {}}; }
    static MediaCondition named(Tag t, std::string_view name) { return {t, 0, 0, name}; }
};

struct MediaQuery {
    MediaWindow window;
    std::vector<MediaKind> kinds;
    std::vector<std::string_view> formats;   // fixed extension names
    std::vector<std::string_view> excluded;  // fixed extension names
    std::vector<MediaCondition> conditions;
    std::vector<std::string> path_words;
    std::optional<std::string> size;
    std::optional<std::string_view> place;  // one of the six fixed folder names
    bool named_format = false;
    bool asks_sender = false;
    bool asks_content = false;
    MediaClock clock = MediaClock::Unstated;
    MediaOrder order = MediaOrder::Unordered;
};

// The extensions of one kind, in their fixed order (38, 16 and 14 names).
std::span<const std::string_view> kind_extensions(MediaKind kind);
std::string_view kind_display_name(MediaKind kind);
// "photos", "videos" or "audio files".
std::optional<MediaKind> kind_of_extension(std::string_view name);
// The same name as it stands in the fixed list (so queries keep references).
std::optional<std::string_view> fixed_extension(std::string_view lower_name);
bool has_condition(std::span<const MediaCondition> list, const MediaCondition& c);
// Appends unless an equal condition is present; true when appended.
bool add_condition(std::vector<MediaCondition>& list, const MediaCondition& c);

}  // namespace kavri::media
