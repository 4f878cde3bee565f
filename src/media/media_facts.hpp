// One media file's facts as the program reads them (when it was taken, how
// long it plays, its pixel size, camera, codecs, screen capture), the
// application that downloaded it, the listing filter that checks a media
// request's window, pairs and conditions against those facts, and the
// duration filter the listing rules use. The facts come through the
// platform bridge (media_facts_bridge.hpp); nothing here fails: a fact
// that cannot be read is absent, and absent facts are unknown answers.
//
//   auto facts = media_facts::read_spotlight_facts("/home/a/clip.mp4");
//   auto out = media_facts::filter_media_listing(paths, root, query, line, [&] { return cancelled; });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "media/media_filter_report.hpp"
#include "media/media_query.hpp"

namespace kavri::media_facts {

using media::MediaClock;
using media::MediaCondition;
using media::MediaQuery;

struct MediaFacts {
    std::optional<std::int64_t> created;
    std::optional<std::int64_t> last_used;
    std::optional<double> duration;
    std::optional<double> pixel_width;
    std::optional<double> pixel_height;
    std::string camera;  // make and model, lower case
    std::string codecs;  // lower case, ", "-joined
    std::uint8_t screen_capture = 2;  // 0 no, 1 yes, 2 unknown
};

std::optional<MediaFacts> read_spotlight_facts(std::string_view path);

// The lower-cased application that downloaded the file: the third field of
// its quarantine record, or "" when only a browser's origin address is
// recorded; none without a download record.
std::optional<std::string> downloader_app(std::string_view path);

// Files whose duration is above zero and at most the limit.
struct DurationKept {
    std::vector<std::string> kept;  // listed texts, in listing order
    std::uint64_t probed = 0;       // files inside the folder that were asked about
    std::uint64_t unread = 0;       // of those, not read before the deadline or the cancel
};
DurationKept keep_within_duration(const std::vector<std::string>& listing, const std::filesystem::path& root,
                                  std::chrono::nanoseconds limit, std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& cancelled = {});

// ---- the listing filter ----

struct ListedMedia {
    std::optional<std::int64_t> file_created;
    std::optional<std::int64_t> added;
    // not read yet / read and absent / the facts
    std::variant<std::monostate, std::nullopt_t, MediaFacts> facts{std::monostate{}};
    std::string listed;
    std::filesystem::path path;
    std::string name;       // lower case
    std::string extension;  // ASCII lower case, "" when none
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    std::uint64_t size = 0;
    bool is_link = false;

    const MediaFacts* read_facts() const { return std::get_if<MediaFacts>(&facts); }
};

enum class Answer { Yes, No, Unknown };

Answer test_condition(const MediaCondition& condition, const ListedMedia& record, const MediaFacts* facts);
std::optional<std::int64_t> clock_date(MediaClock clock, const ListedMedia& record);

struct MediaFilterOutcome {
    bool cancelled = false;
    std::vector<std::string> kept;  // listed texts, in their final order
    media::MediaFilterReport report;
};

// Limits of the facts phase (tests shorten them).
struct FilterLimits {
    std::uint64_t max_checked = 4000;
    std::chrono::milliseconds phase_time{5000};
};

MediaFilterOutcome filter_media_listing(std::vector<std::string> listing, const std::filesystem::path& root,
                                        const MediaQuery& query, std::string_view command,
                                        const std::function<bool()>& cancelled, const Clock& clock = system_clock(),
                                        const FilterLimits& limits = {});

}  // namespace kavri::media_facts
