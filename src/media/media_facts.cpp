/*
 * Turns the platform bridge's fixed-size fact records into MediaFacts, reads which application
 * downloaded a file from its extended attributes, filters a listing by duration, and answers
 * single conditions about a listed file. Bounded C text fields become lower-case valid UTF-8, and
 * non-finite or non-positive numbers become absent values. test_condition maps each absent fact to
 * Answer::Unknown rather than No, so its caller decides what an unknowable answer means.
 * clock_date picks the timestamp a MediaClock refers to and falls back from metadata to file
 * system times.
 */
#include "media/media_facts.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/text.hpp"
#include "exec/sandbox.hpp"
#include "media/media_request.hpp"
#include "platform/media_facts_bridge.hpp"

namespace kavri::media_facts {

namespace fs = std::filesystem;
using Tag = MediaCondition::Tag;

namespace {

std::string field_text(const char* field, std::size_t capacity) {
    // strnlen stops at the field's capacity, so a field filled to the end without a terminating
    // NUL is cut there rather than read past.
    const std::size_t n = ::strnlen(field, capacity);
    return text::ascii_lower(text::to_valid_utf8(std::string_view(field, n)));
}

// Removes the space left between make and model when one is empty; an all-blank camera becomes "",
// which test_condition treats as unknown.
std::string trim(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// NaN, infinities, zero and negative values all mean the fact is absent.
std::optional<double> positive(double v) {
    if (std::isfinite(v) && v > 0) return v;
    return std::nullopt;
}

std::optional<std::int64_t> seconds_of(double v) {
    // The bounds sit just inside the int64 range, so the truncating cast stays defined;
    // 1700000000.9 becomes 1700000000.
    if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(v));
}

// A path with an embedded NUL cannot pass through a C string unchanged, so callers refuse it.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<MediaFacts> read_spotlight_facts(std::string_view path) {
    if (has_nul(path)) return std::nullopt;
    const std::string z(path);
    KavriSpotlightFacts raw;
    kavri_facts_init(&raw);
    // Only a bridge return of exactly 1 counts as success; anything else gives no facts.
    if (kavri_spotlight_facts(z.c_str(), &raw) != 1) return std::nullopt;
    MediaFacts f;
    f.camera = trim(field_text(raw.make, sizeof raw.make) + " " + field_text(raw.model, sizeof raw.model));
    f.codecs = field_text(raw.codecs, sizeof raw.codecs);
    f.created = seconds_of(raw.content_created);
    f.last_used = seconds_of(raw.last_used);
    f.duration = positive(raw.duration_s);
    f.pixel_width = positive(raw.pixel_width);
    f.pixel_height = positive(raw.pixel_height);
    // Any bridge value other than 0 or 1 is stored as 2, unknown.
    f.screen_capture = raw.is_screen_capture == 1 ? 1 : raw.is_screen_capture == 0 ? 0 : 2;
    return f;
}

std::optional<std::string> downloader_app(std::string_view path) {
    if (has_nul(path)) return std::nullopt;
    const std::string z(path);
    // The quarantine record as the Mac writes it ("flags;time;application;id"),
    // kept under the "user." names Linux gives foreign attributes.
    if (auto value = platform::read_user_attribute(z.c_str(), "user.com.apple.quarantine", 512)) {
        const std::string decoded = text::to_valid_utf8(*value);
        // The application is the text between the second and third semicolons, or up to the end
        // when there is no third. "flags;time;Firefox;id" gives "firefox", and a record with fewer
        // than two semicolons gives none.
        std::size_t first = decoded.find(';');
        if (first == std::string::npos) return std::nullopt;
        std::size_t second = decoded.find(';', first + 1);
        if (second == std::string::npos) return std::nullopt;
        std::size_t third = decoded.find(';', second + 1);
        return text::ascii_lower(decoded.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
    }
    // Browsers on Linux record where a download came from, not who fetched it.
    if (platform::read_user_attribute(z.c_str(), "user.xdg.origin.url", 4096)) return std::string();
    return std::nullopt;
}

DurationKept keep_within_duration(const std::vector<std::string>& listing, const fs::path& root,
                                  std::chrono::nanoseconds limit, std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& cancelled) {
    DurationKept out;
    // The limit becomes fractional seconds to compare with the facts' duration; 1500 ms gives 1.5.
    const double most = std::chrono::duration<double>(limit).count();
    for (const std::string& listed : listing) {
        fs::path p{listed};
        if (!p.is_absolute()) p = root / p;
        // Paths outside the root are skipped without being counted as probed.
        if (!sandbox::path_inside_root(p, root)) continue;
        ++out.probed;
        // After the deadline or a cancel, each remaining file is counted as unread rather than
        // ending the loop, so probed still covers every in-root file.
        if (std::chrono::steady_clock::now() >= deadline || (cancelled && cancelled())) {
            ++out.unread;
            continue;
        }
        auto facts = read_spotlight_facts(p.string());
        // A file without facts or without a duration is dropped, not kept.
        if (facts && facts->duration && *facts->duration <= most) out.kept.push_back(listed);
    }
    return out;
}

// ---- conditions ----

namespace {

// Matches substrings of the lower-cased make and model. "android" expands to the listed brand
// words, "phone" adds "iphone" to those, "pixel" also accepts "google", and any other key is
// searched literally.
bool camera_has_word(std::string_view camera, std::string_view key) {
    static constexpr std::string_view android[] = {"pixel",  "galaxy",   "samsung", "oneplus", "xiaomi",
                                                   "huawei", "motorola", "oppo",    "vivo"};
    auto any_of = [&](std::initializer_list<std::string_view> words) {
        for (std::string_view w : words) {
            if (camera.find(w) != std::string_view::npos) return true;
        }
        return false;
    };
    auto any_android = [&] {
        for (std::string_view w : android) {
            if (camera.find(w) != std::string_view::npos) return true;
        }
        return false;
    };
    if (key == "android") return any_android();
    if (key == "phone") return any_of({"iphone"}) || any_android();
    if (key == "pixel") return any_of({"pixel", "google"});
    return camera.find(key) != std::string_view::npos;
}

bool begins_screenshot(std::string_view name) {
    return name.starts_with("screenshot") || name.starts_with("screen shot") || name.starts_with("cleanshot") ||
           name.starts_with("simulator screen shot");
}

bool is_video_extension(std::string_view ext) {
    return media::kind_of_extension(ext) == media::MediaKind::Videos;
}

}  // namespace

// Answers Unknown whenever the needed fact is absent, so the filter can tell unreadable from
// false. Portrait and landscape are strict, so a square picture is neither; a panorama needs its
// longer side at least twice the shorter, so 4000x2000 qualifies and 3999x2000 does not.
Answer test_condition(const MediaCondition& c, const ListedMedia& r, const MediaFacts* f) {
    auto yes = [](bool b) { return b ? Answer::Yes : Answer::No; };
    const bool sized = f && f->pixel_width && f->pixel_height;
    switch (c.tag) {
        case Tag::LongerThan:
            if (!f || !f->duration) return Answer::Unknown;
            return yes(*f->duration > c.seconds);
        case Tag::ShorterThan:
            if (!f || !f->duration) return Answer::Unknown;
            return yes(*f->duration < c.seconds);
        case Tag::Portrait:
            if (!sized) return Answer::Unknown;
            return yes(*f->pixel_height > *f->pixel_width);
        case Tag::Landscape:
            if (!sized) return Answer::Unknown;
            return yes(*f->pixel_width > *f->pixel_height);
        case Tag::Panorama: {
            if (!sized) return Answer::Unknown;
            const double longer = std::max(*f->pixel_width, *f->pixel_height);
            const double shorter = std::min(*f->pixel_width, *f->pixel_height);
            return yes(longer >= 2 * shorter);
        }
        case Tag::MinWidth:
            if (!sized) return Answer::Unknown;
            // The width test uses the longer side whatever the orientation, so a 1080x1920
            // portrait passes a 1920 minimum.
            return yes(std::max(*f->pixel_width, *f->pixel_height) >= c.pixels);
        case Tag::CameraMaker:
            if (!f || f->camera.empty()) return Answer::Unknown;
            return yes(camera_has_word(f->camera, c.text));
        case Tag::Codec:
            if (!f || f->codecs.empty()) return Answer::Unknown;
            return yes(f->codecs.find(text::ascii_lower(c.text)) != std::string::npos);
        case Tag::Screenshot:
            // A screenshot-style name alone gives Yes; otherwise a missing capture flag gives No,
            // never Unknown.
            if (begins_screenshot(r.name)) return Answer::Yes;
            return yes(f && f->screen_capture == 1);
        case Tag::ScreenRecording:
            if (r.name.starts_with("screen recording")) return Answer::Yes;
            // A screen recording must have a video extension; other files give No even when
            // flagged as screen captures.
            if (!is_video_extension(r.extension)) return Answer::No;
            return yes(f && f->screen_capture == 1);
        case Tag::DownloadedWith:
        case Tag::Downloaded:
        case Tag::AirDropped:
        case Tag::LivePhoto:
            // filter_media_listing checks these four through download records and sibling files,
            // so this test lets them pass.
            return Answer::Yes;
    }
    return Answer::Unknown;
}

std::optional<std::int64_t> clock_date(MediaClock clock, const ListedMedia& r) {
    const MediaFacts* f = r.read_facts();
    switch (clock) {
        // Arrival prefers the added time and falls back to the inode change time.
        case MediaClock::Arrived: return r.added ? r.added : std::optional<std::int64_t>(r.changed);
        case MediaClock::Taken:
            // Taken uses the metadata creation date when it was read, and otherwise the file's
            // birth time.
            if (f && f->created) return f->created;
            return r.file_created;
        case MediaClock::Created: return r.file_created;
        case MediaClock::Edited: return r.modified;
        // Opened has no file system fallback, so a file whose facts are unread has no date.
        case MediaClock::Opened: return f ? f->last_used : std::nullopt;
        case MediaClock::Unstated: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kavri::media_facts
