// The media listing filter: what a find line cannot select (the exact
// window, the clock it is meant for, Live Photo pairs, download records and
// every condition that needs a file's facts), and the order asked for.
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "common/text.hpp"
#include "exec/sandbox.hpp"
#include "media/media_facts.hpp"
#include "media/media_find.hpp"
#include "media/media_request.hpp"
#include "platform/media_facts_bridge.hpp"

namespace kavri::media_facts {

namespace fs = std::filesystem;
using Tag = MediaCondition::Tag;
using media::MediaOrder;
using media::StartBound;
using media::WindowKind;

namespace {

// These are the open ends of a window: a missing start or end becomes an extreme value, and
// overflowing arithmetic clamps the start to kLowest.
constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

// The clock a request without a verb means, read from the line's first time test.
MediaClock settle_clock(const MediaQuery& q, std::string_view command) {
    if (q.clock != MediaClock::Unstated) return q.clock;
    // Scans the find line word by word, and the first test that names a clock decides. For
    // -newerXY the letter X decides; for tests ending in "time" or "min" it is the letter after
    // the dash. So "-mmin -30" gives Edited and "-newerct x" gives Arrived, while -atime and plain
    // -newer are passed over.
    std::size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && text::is_white_space(static_cast<unsigned char>(command[i]))) ++i;
        std::size_t j = i;
        while (j < command.size() && !text::is_white_space(static_cast<unsigned char>(command[j]))) ++j;
        const std::string_view w = command.substr(i, j - i);
        i = j;
        char decider = 0;
        if (w.size() > 6 && w.starts_with("-newer")) {
            decider = w[6];
        } else if (w.starts_with("-")) {
            const std::string_view rest = w.substr(1);
            if ((rest.size() >= 4 && rest.ends_with("time")) || (rest.size() >= 3 && rest.ends_with("min"))) decider = w[1];
        }
        if (decider == 'B') return MediaClock::Created;
        if (decider == 'c') return MediaClock::Arrived;
        if (decider == 'm') return MediaClock::Edited;
    }
    // Without a time test, a request that has a window means Created, and one without a window
    // means Arrived.
    return q.window.kind == WindowKind::None ? MediaClock::Arrived : MediaClock::Created;
}

// Returns the half-open range [low, high) in Unix seconds, with relative starts counted back from
// now. For example, 7 days at now 1000000 gives a low of 395200.
std::pair<std::int64_t, std::int64_t> window_bounds(const MediaQuery& q, std::int64_t now) {
    auto back = [&](std::uint64_t n, std::int64_t unit) {
        std::int64_t span = 0, t = 0;
        // A count too large for int64, or a product that overflows, leaves the start unbounded.
        if (n > static_cast<std::uint64_t>(kHighest) || __builtin_mul_overflow(static_cast<std::int64_t>(n), unit, &span)) {
            return kLowest;
        }
        return __builtin_sub_overflow(now, span, &t) ? kLowest : t;
    };
    const StartBound& s = q.window.start;
    std::int64_t low = kLowest;
    if (s.kind == StartBound::Kind::Minutes) low = back(s.count, 60);
    else if (s.kind == StartBound::Kind::Days) low = back(s.count, 86400);
    else if (s.kind == StartBound::Kind::Date) low = media::civil_to_epoch(s.date);
    std::int64_t high = q.window.end ? media::civil_to_epoch(*q.window.end) : kHighest;
    // Older-than caps the end at now minus that many minutes, taking the earlier of that and any
    // stated end.
    if (q.window.kind == WindowKind::OlderThan) high = std::min(high, back(q.window.older_than_minutes, 60));
    return {low, high};
}

// Gives none for entries outside the root or ones lstat cannot read. lstat describes a link
// itself, not its target, which is what is_link and the size reflect.
std::optional<ListedMedia> read_entry(const std::string& listed, const fs::path& root, bool wants_added) {
    ListedMedia r;
    r.listed = listed;
    fs::path p{listed};
    r.path = p.is_absolute() ? p : root / p;
    if (!sandbox::path_inside_root(r.path, root)) return std::nullopt;
    struct stat st{};
    if (::lstat(r.path.c_str(), &st) != 0) return std::nullopt;
    r.is_link = S_ISLNK(st.st_mode);
    r.modified = st.st_mtim.tv_sec;
    r.changed = st.st_ctim.tv_sec;
    r.size = static_cast<std::uint64_t>(st.st_size);
    const std::string file = r.path.filename().string();
    r.name = text::lower_full(text::to_valid_utf8(file));
    const std::string ext = r.path.extension().string();
    // The dot is dropped, and a name with no extension or a bare "." gives "".
    r.extension = ext.size() > 1 ? text::ascii_lower(text::to_valid_utf8(std::string_view(ext).substr(1))) : "";
    std::int64_t t = 0;
    if (kavri_birth_time(r.path.c_str(), &t)) r.file_created = t;
    // The added time is fetched only for the Arrived clock, the only one clock_date reads it for.
    if (wants_added && kavri_added_time(r.path.c_str(), &t)) r.added = t;
    return r;
}

bool is_photo_extension(std::string_view ext) { return media::kind_of_extension(ext) == media::MediaKind::Photos; }

// The picture's video half: a regular file, not a link, beside it.
bool has_live_sibling(const ListedMedia& r) {
    for (std::string_view ext : {"mov", "MOV"}) {
        fs::path sibling = r.path;
        sibling.replace_extension(ext);
        struct stat st{};
        if (::lstat(sibling.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

// The browser as a whole word of the downloading application's name.
bool agent_names(std::string_view agent, std::string_view browser) {
    // Splits the application name into alphanumeric runs and compares each run exactly. So
    // "firefox" matches "firefox developer edition", but "fox" does not.
    std::size_t i = 0;
    while (i < agent.size()) {
        while (i < agent.size() && !std::isalnum(static_cast<unsigned char>(agent[i]))) ++i;
        std::size_t j = i;
        while (j < agent.size() && std::isalnum(static_cast<unsigned char>(agent[j]))) ++j;
        if (j > i && agent.substr(i, j - i) == browser) return true;
        i = j;
    }
    return false;
}

void sort_by_date(std::vector<ListedMedia>& records, MediaClock clock, bool newest) {
    // Records without a date sort after dated ones, and stable_sort keeps ties and undated records
    // in listing order.
    std::stable_sort(records.begin(), records.end(), [&](const ListedMedia& a, const ListedMedia& b) {
        auto da = clock_date(clock, a), db = clock_date(clock, b);
        if (!da || !db) return da.has_value() && !db.has_value();
        return newest ? *da > *db : *da < *db;
    });
}

// Names the detail a condition needs, so the report can say which detail no checked file records;
// it is nullptr for conditions not reported this way.
const char* attribute_of(Tag tag) {
    switch (tag) {
        case Tag::LongerThan:
        case Tag::ShorterThan: return "the length";
        case Tag::Portrait:
        case Tag::Landscape:
        case Tag::Panorama:
        case Tag::MinWidth: return "the size in pixels";
        case Tag::CameraMaker: return "the camera";
        case Tag::Codec: return "the codec";
        default: return nullptr;
    }
}

}  // namespace

MediaFilterOutcome filter_media_listing(std::vector<std::string> listing, const fs::path& root, const MediaQuery& q,
                                        std::string_view command, const std::function<bool()>& cancelled,
                                        const Clock& clock, const FilterLimits& limits) {
    auto is_cancelled = [&] { return cancelled && cancelled(); };
    // Any cancellation checkpoint returns this empty, cancelled outcome and discards partial work.
    MediaFilterOutcome cancelled_outcome{true, {}, {}};
    const std::int64_t now = media::unix_now(clock);
    const MediaClock settled = settle_clock(q, command);
    // Taken and Opened dates come from file facts, so the window and date sorting for these clocks
    // wait until facts are read.
    const bool fact_clock = settled == MediaClock::Taken || settled == MediaClock::Opened;

    std::vector<ListedMedia> records;
    records.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        // Cancellation is polled every 256 entries, so up to 255 more lstat calls can run after it
        // fires.
        if (i % 256 == 0 && is_cancelled()) return cancelled_outcome;
        if (auto r = read_entry(listing[i], root, settled == MediaClock::Arrived)) records.push_back(std::move(*r));
    }
    MediaFilterOutcome out;
    media::MediaFilterReport& report = out.report;
    // found counts the whole listing, including entries that read_entry rejected.
    report.found = listing.size();

    // A date the file system cannot give is unknown, and said so, not silently dropped.
    auto keep_in_window = [&](std::vector<ListedMedia>& list) {
        const auto [low, high] = window_bounds(q, now);
        std::vector<ListedMedia> kept;
        for (ListedMedia& r : list) {
            auto d = clock_date(settled, r);
            if (!d) ++report.without_details;
            else if (low <= *d && *d < high) kept.push_back(std::move(r));
        }
        list = std::move(kept);
    };
    if (q.window.kind != WindowKind::None && !fact_clock) keep_in_window(records);

    for (const MediaCondition& c : q.conditions) {
        // Download and AirDrop conditions narrow the list only when some file has a matching
        // record, with AirDrop recognised by the application "sharingd". If no file matches, the
        // list is kept whole and the report notes that download records are missing.
        if (c.tag == Tag::Downloaded || c.tag == Tag::AirDropped) {
            std::vector<ListedMedia> counting;
            for (const ListedMedia& r : records) {
                auto agent = downloader_app(r.path.string());
                if (agent && (c.tag == Tag::Downloaded || *agent == "sharingd")) counting.push_back(r);
            }
            if (!counting.empty()) records = std::move(counting);
            else if (!records.empty()) report.no_download_record = true;
        } else if (c.tag == Tag::DownloadedWith) {
            // Unlike the conditions above, this one removes unmatched files even when none remain.
            std::erase_if(records, [&](const ListedMedia& r) {
                auto agent = downloader_app(r.path.string());
                return !agent || !agent_names(*agent, c.text);
            });
        } else if (c.tag == Tag::LivePhoto) {
            // A Live Photo is a photo-kind file with a regular .mov or .MOV file beside it.
            std::erase_if(records, [](const ListedMedia& r) { return !is_photo_extension(r.extension) || !has_live_sibling(r); });
        }
    }

    const bool newest_or_oldest = q.order == MediaOrder::NewestFirst || q.order == MediaOrder::OldestFirst;
    // Date order from file system clocks comes before the facts phase. So when limits cut that
    // phase short, the files checked are the newest or oldest ones.
    if (newest_or_oldest && !fact_clock) sort_by_date(records, settled, q.order == MediaOrder::NewestFirst);

    std::vector<MediaCondition> fact_conditions;
    for (const MediaCondition& c : q.conditions) {
        // Fact conditions are the tags numbered up to ScreenRecording, so this test depends on the
        // enum's declaration order.
        if (static_cast<std::uint32_t>(c.tag) <= static_cast<std::uint32_t>(Tag::ScreenRecording)) fact_conditions.push_back(c);
    }
    const bool by_length = q.order == MediaOrder::LongestFirst || q.order == MediaOrder::ShortestFirst;
    bool any_applied = false;
    if (fact_clock || by_length || !fact_conditions.empty()) {
        const auto started = clock.monotonic();
        // When only screen conditions apply and neither a fact clock nor length order is needed, a
        // screenshot-style name passes without reading facts.
        const bool by_name = !by_length && !fact_clock && std::all_of(fact_conditions.begin(), fact_conditions.end(), [](const MediaCondition& c) {
            return c.tag == Tag::Screenshot || c.tag == Tag::ScreenRecording;
        });
        std::vector<ListedMedia> checked, left;
        for (ListedMedia& r : records) {
            if (is_cancelled()) return cancelled_outcome;
            if (by_name && (r.name.starts_with("screenshot") || r.name.starts_with("screen shot") ||
                            r.name.starts_with("cleanshot") || r.name.starts_with("simulator screen shot") ||
                            (r.name.starts_with("screen recording") &&
                             media::kind_of_extension(r.extension) == media::MediaKind::Videos))) {
                r.facts = std::nullopt;
                checked.push_back(std::move(r));
            } else if (report.checked < limits.max_checked && clock.monotonic() - started < limits.phase_time) {
                if (r.is_link) {
                    r.facts = std::nullopt;
                } else if (auto facts = read_spotlight_facts(r.path.string())) {
                    r.facts = std::move(*facts);
                } else {
                    r.facts = std::nullopt;
                }
                ++report.checked;
                checked.push_back(std::move(r));
            } else {
                left.push_back(std::move(r));
            }
        }
        // Here only checked files are filtered by the window, since only they can have fact dates.
        if (q.window.kind != WindowKind::None && fact_clock) keep_in_window(checked);

        std::vector<MediaCondition> applied;
        for (const MediaCondition& c : fact_conditions) {
            // A condition is applied only if nothing was checked or some checked file answers it.
            // Otherwise it is dropped, and its detail is reported once as unrecorded, so a detail
            // no file records does not empty the list.
            const bool answers = checked.empty() || std::any_of(checked.begin(), checked.end(), [&](const ListedMedia& r) {
                                     return test_condition(c, r, r.read_facts()) != Answer::Unknown;
                                 });
            if (answers) {
                applied.push_back(c);
            } else if (const char* what = attribute_of(c.tag);
                       what && std::find(report.unrecorded.begin(), report.unrecorded.end(), what) == report.unrecorded.end()) {
                report.unrecorded.emplace_back(what);
            }
        }
        any_applied = !applied.empty();
        std::vector<ListedMedia> passed;
        for (ListedMedia& r : checked) {
            // Screenshot and ScreenRecording act as alternatives, so one Yes among them is enough.
            // Any other No rejects a file, and an Unknown without a No also rejects it and counts
            // it as without details.
            bool screen_group = false, screen_yes = false, no = false, unknown = false;
            for (const MediaCondition& c : applied) {
                const Answer a = test_condition(c, r, r.read_facts());
                if (c.tag == Tag::Screenshot || c.tag == Tag::ScreenRecording) {
                    screen_group = true;
                    screen_yes = screen_yes || a == Answer::Yes;
                } else if (a == Answer::No) {
                    no = true;
                } else if (a == Answer::Unknown) {
                    unknown = true;
                }
            }
            if (screen_group && !screen_yes) continue;
            if (no) continue;
            if (unknown) {
                ++report.without_details;
                continue;
            }
            passed.push_back(std::move(r));
        }
        // Unread files pass through only when no condition, fact clock or length order was used;
        // otherwise they are counted as left out.
        if (!any_applied && !fact_clock && !by_length) {
            for (ListedMedia& r : left) passed.push_back(std::move(r));
        } else {
            report.left_out = left.size();
        }
        records = std::move(passed);
    }

    // Date order for fact clocks runs after filtering, so records without a fact date sort last.
    if (newest_or_oldest && fact_clock) sort_by_date(records, settled, q.order == MediaOrder::NewestFirst);
    if (q.order == MediaOrder::LargestFirst || q.order == MediaOrder::SmallestFirst) {
        const bool largest = q.order == MediaOrder::LargestFirst;
        // Equal sizes keep their earlier relative order.
        std::stable_sort(records.begin(), records.end(), [&](const ListedMedia& a, const ListedMedia& b) {
            return largest ? a.size > b.size : a.size < b.size;
        });
    }
    if (by_length) {
        const bool longest = q.order == MediaOrder::LongestFirst;
        auto length = [](const ListedMedia& r) -> std::optional<double> {
            const MediaFacts* f = r.read_facts();
            return f ? f->duration : std::nullopt;
        };
        // Files with no known duration, including unread ones, sort after every timed file.
        std::stable_sort(records.begin(), records.end(), [&](const ListedMedia& a, const ListedMedia& b) {
            auto la = length(a), lb = length(b);
            if (!la || !lb) return la.has_value() && !lb.has_value();
            return longest ? *la > *lb : *la < *lb;
        });
    }
    // The listed texts are moved out, so records must not be read after this loop.
    report.kept = records.size();
    out.kept.reserve(records.size());
    for (ListedMedia& r : records) out.kept.push_back(std::move(r.listed));
    return out;
}

}  // namespace kavri::media_facts
