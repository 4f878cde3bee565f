// Media requests through the App: the media stage of command preparation
// on model lines (what each line becomes and the notes it leaves), and
// everyday media requests asked of the stand-in model over a folder of real
// photos, videos and recordings, down to the files shown and their wording.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "app_harness.hpp"
#include "media/media_find.hpp"
#include "media/media_request.hpp"
#include "media/media_wording.hpp"
#include "support/media_fixtures.hpp"
#include "support/scoped_tz.hpp"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::AppPhase;
using testing::lines_of;

// Parses the newest line of shadow.jsonl, or gives a null Json when the file has no lines.
Json last_shadow(const fs::path& support) {
    auto lines = lines_of(support / "shadow.jsonl");
    return lines.empty() ? Json() : Json::parse(lines.back());
}

// The photo extensions as one find alternatives group, as they appear in the expected commands
// below.
std::string photo_group() {
    media::MediaQuery photos;
    photos.kinds = {media::MediaKind::Photos};
    return media::join_alternatives(media::query_extensions(photos));
}

// Corrections mode: the model's line through the App's command preparation,
// with the merivant planner's fix-ups or without them.
TEST(MediaCommandPreparation, ModelLinesBecomeTheirCommandsAndNotes) {
    // A fixed UTC zone keeps the day-based time tests in the expected commands the same on every
    // machine.
    testing::ScopedTz tz("UTC0");
    const std::string P = photo_group();
    // An empty command means the case expects the App's own find command built from the request.
    const std::string own;  // the request's own find line
    struct Case {
        std::string request;
        std::string line;
        bool merivant;
        std::string command;
        std::vector<std::string> rules;
        bool media_results;
        bool window_kept = true;
    };
    // Lines that cannot be trusted give way to the request's own command with "media_listed". With
    // merivant, the third case widens the jpg-only group to all photo types, changes -mtime to
    // -Btime and -size +1M to the request's +5M, firing three rules. Without merivant only the
    // formats are widened.
    const Case cases[] = {
        {"photos taken with my iPhone", "find . -iname '*.jpg' -print", false, own, {"media_listed"}, true},
        {"videos longer than 10 minutes",
         "find . -type f \\( -iname '*.mp4' -o -iname '*.mov' \\) -iname '*longer*than*10*minute*'", true, own,
         {"media_listed"}, true},
        {"photos from this week over 5 MB", "find . -type f \\( -iname '*.jpg' \\) -mtime -7 -size +1M", true,
         "find . -type f " + P + " -Btime -7 -size +5M", {"media_formats", "media_clock", "media_request_size"}, true},
        {"photos from this week over 5 MB", "find . -type f \\( -iname '*.jpg' \\) -mtime -7 -size +1M", false,
         "find . -type f " + P + " -mtime -7 -size +1M", {"media_formats"}, true},
        {"photos from the tahoe summertrip", "find . -iname '*summer*' -iname '*trip*' -print", true,
         "find . -ipath '*summer*' -ipath '*trip*' -print", {"media_pieces_on_path"}, true},
        // The line's own time test cannot meet the request's year: the
        // window goes from the App's query too.
        {"photos edited in 2019", "find . -newermt '2024-06-01' " + P, false, "find . -newermt '2024-06-01' " + P, {},
         true, false},
        // A folder listing and a plain kind request stay as they are.
        {"photos", "find . -type d -name Photos", true, "find . -type d -name Photos", {}, false},
        {"photos", "find . " + P + " -print", true, "find . " + P + " -print", {}, false},
    };
    // A fresh harness per case, so the shadow and ability logs hold only this case's lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request + " | " + c.line);
        testing::ClockHarness h;
        testing::TempDir files;
        h.start(files.path());
        app::App& app = *h.app;
        app.runtime.corrections = true;
        app.runtime.merivant_corrections = c.merivant;
        // Set directly, so take_file_answer reads the request without it being typed.
        app.request.last_asked = c.request;
        app::take_file_answer(app, app::read_answer(c.line), 5);

        const std::int64_t now = h.clock.unix_seconds();
        // Read at the harness clock's own second, so the expected own command matches the one the
        // App built.
        auto query = media::read_media_request(c.request, now);
        ASSERT_TRUE(query);
        // Built with a predicate that answers false for every name, the same way on both sides of
        // the comparison.
        const std::string expected =
            c.command.empty() ? media::build_find_command(*query, [](std::string_view) { return false; }, h.clock)
                              : c.command;
        EXPECT_EQ(app.display.shown_command, expected);
        Json shadow = last_shadow(h.support);
        EXPECT_EQ(shadow["raw_model"], c.line);
        EXPECT_EQ(shadow["repaired"], expected);
        // The rules that fired must match the expected notes in order, and an empty list means
        // nothing was changed.
        EXPECT_EQ(shadow["rules_fired"], Json(c.rules));
        EXPECT_EQ(app.request.media_results, c.media_results);
        ASSERT_TRUE(app.request.media_query);
        // When the line's time test cannot meet the request's year, the App's query holds an empty
        // window in place of the request's window.
        EXPECT_EQ(app.request.media_query->window, c.window_kept ? query->window : media::MediaWindow{});
        if (c.media_results) {
            media::MediaQuery worded = *query;
            if (!c.window_kept) worded.window = {};
            // The hint is worded from the query the App kept, so the window is cleared here as
            // well when it was dropped.
            EXPECT_EQ(app.display.hint, media::summarize_media_results(worded, std::nullopt));
        } else {
            EXPECT_EQ(app.display.hint, "");
        }
        // One ability.log line per note, in order.
        std::vector<std::string> logged;
        // Every log line is checked against every rule, so `logged` follows the log's order. The
        // comparison needs each note logged exactly once, stamped with `now`, in the expected
        // order.
        for (const std::string& line : lines_of(h.support / "ability.log")) {
            for (const std::string& rule : c.rules) {
                if (line == std::to_string(now) + " " + rule) logged.push_back(rule);
            }
        }
        EXPECT_EQ(logged, c.rules);
    }
}

// What a request asks of a picture's content is not listed by media rules,
// and a document plan for a media request becomes the request's own line,
// made by the App and worded before it runs.
TEST(MediaCommandPreparation, ContentRequestsAndAppMadeLines) {
    testing::ScopedTz tz("UTC0");
    {
        testing::ClockHarness h;
        testing::TempDir files;
        h.start(files.path());
        app::App& app = *h.app;
        app.runtime.corrections = true;
        app.runtime.merivant_corrections = true;
        // A content request ("of my dog") keeps the model's line as it is, with no media results
        // and no hint.
        app.request.last_asked = "photos of my dog from last week";
        app::take_file_answer(app, app::read_answer("find . -iname '*dog*' -mtime -7"), 5);
        ASSERT_TRUE(app.request.media_query && app.request.media_query->asks_content);
        EXPECT_EQ(app.display.shown_command, "find . -iname '*dog*' -mtime -7");
        EXPECT_FALSE(app.request.media_results);
        EXPECT_EQ(app.display.hint, "");
    }
    {
        testing::ClockHarness h;
        testing::TempDir files;
        h.start(files.path());
        app::App& app = *h.app;
        app.runtime.corrections = true;
        app.request.last_asked = "videos longer than 10 minutes";
        // The App-made line replaces a document plan. Its assistant_command event is checked below
        // and is expected to name the App as its source.
        app.request.request_id = "1-100";
        app::take_file_answer(app, app::read_answer(R"(docsearch {"any":["videos"],"types":["mp4"]})"), 5);
        auto query = media::read_media_request("videos longer than 10 minutes", h.clock.unix_seconds());
        ASSERT_TRUE(query);
        const std::string own = media::build_find_command(*query, [](std::string_view) { return false; }, h.clock);
        EXPECT_EQ(app.display.shown_command, own);
        Json shadow = last_shadow(h.support);
        EXPECT_EQ(shadow["rules_fired"], Json::array({"media_listed"}));
        // The model's original plan is kept as first_raw in the shadow, while the command that
        // runs is the App's own.
        EXPECT_EQ(shadow["first_raw"], R"(docsearch {"any":["videos"],"types":["mp4"]})");
        EXPECT_TRUE(app.request.media_results);
        EXPECT_EQ(app.display.hint, "Videos longer than 10 minutes.");
        Json command;
        for (const Json& e : testing::events_of(h.support)) {
            if (e["event"] == "assistant_command") command = e;
        }
        EXPECT_EQ(command["source"], "app");
        EXPECT_EQ(command["command"], own);
    }
}

// Sets both access and modification time to `sec`. AT_SYMLINK_NOFOLLOW changes a link itself
// rather than its target.
void set_mtime(const fs::path& p, std::int64_t sec) {
    timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}
// Sets the extended attribute on the path itself, not on a link's target. Flags 0 create the
// attribute or replace it.
void set_attr(const fs::path& p, const char* name, const std::string& value) {
    ASSERT_EQ(::lsetxattr(p.c_str(), name, value.data(), value.size(), 0), 0) << p << " " << name;
}

// Formats `t` in the local zone; the 32-byte buffer holds the 19-character EXIF date format used
// by photo().
std::string civil_text(std::int64_t t, const char* format) {
    std::time_t plain = t;
    std::tm parts{};
    ::localtime_r(&plain, &parts);
    char out[32];
    std::strftime(out, sizeof out, format, &parts);
    return out;
}

// The fixture folder: real JPEGs with EXIF, PNGs, MP4s, a WAV and
// downloads with their extended attributes, dated around "now".
std::string video_as(const char* muxer, double seconds) {
    fixtures::VideoSpec wanted;
    wanted.seconds = seconds;
    wanted.muxer = muxer;
    return fixtures::mp4(wanted);
}

// The folder's contents are chosen so that each everyday request below keeps an exact, known set
// of files.
void make_media_folder(const fs::path& root, std::int64_t now) {
    {
        // The modification time is set after the stream, a temporary, has been closed, because
        // writing would otherwise reset it.
        auto put = [&](const std::string& name, const std::string& bytes, std::int64_t modified) {
            const fs::path p = root / name;
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << bytes;
            set_mtime(p, modified);
        };
        // The EXIF capture date and the modification time are both `taken`.
        auto photo = [&](const std::string& name, std::string make, std::string model, std::int64_t taken) {
            put(name, fixtures::jpeg(64, 48, std::move(make), std::move(model), civil_text(taken, "%Y:%m:%d %H:%M:%S")),
                taken);
        };
        const std::int64_t day = 86400;
        // The summer window comes from the same request reader the App uses, so beach.jpg falls 20
        // days inside it and ski.jpg 150 days before it.
        auto summer = media::read_media_request("photos from last summer", now);
        ASSERT_TRUE(summer && summer->window.start.kind == media::StartBound::Kind::Date);
        const std::int64_t summer_start = media::civil_to_epoch(summer->window.start.date);
        photo("Trips/beach.jpg", "", "", summer_start + 20 * day);
        photo("Trips/ski.jpg", "", "", summer_start - 150 * day);
        const std::int64_t june_2024 = 1717200000;  // 2024-06-01
        // Five camera photos one day apart; three carry the phone make and model, and two a
        // camera's.
        photo("Camera/IMG_0001.jpg", "Apple", "iPhone 15 Pro", june_2024);
        photo("Camera/IMG_0002.jpg", "Apple", "iPhone 13", june_2024 + day);
        photo("Camera/DSC_0100.jpg", "Canon", "EOS R6", june_2024 + 2 * day);
        photo("Camera/IMG_0100.JPG", "Apple", "iPhone 15 Pro", june_2024 + 3 * day);
        // A .MOV sharing IMG_0100's name and time; only that JPG is expected for "Live Photos".
        put("Camera/IMG_0100.MOV", video_as("mov", 3), june_2024 + 3 * day);
        photo("Camera/DSC_0101.jpg", "Canon", "EOS R6", june_2024 + 4 * day);
        // The software tag marks this PNG as a screenshot; diagram.png has no tag.
        put("Screenshots/Screenshot from today.png", fixtures::png(64, 40, "gnome-screenshot"), now - 3600);
        put("Pictures/diagram.png", fixtures::png(64, 40), now - 3600);
        // 660 seconds is 11 minutes, so only this video is over 10 minutes. uhd.mp4 at 3840×2160
        // is the 4K case.
        put("Videos/lecture.mp4", fixtures::mp4(660, 64, 48, "2023-03-10T10:00:00.000000Z"), 1678442400);
        put("Videos/clip.mp4", fixtures::mp4(12, 64, 48, "2021-05-01T10:00:00.000000Z"), 1619863200);
        put("Videos/uhd.mp4", fixtures::mp4(2, 3840, 2160, "2022-08-01T10:00:00.000000Z"), 1659348000);
        put("Voice Memos/Voice memo 1.m4a", video_as("ipod", 30), june_2024);
        put("Music/song.wav", fixtures::wav(2), june_2024);
        // 6 << 20 zero bytes (6 MiB) appended push this file past the 5 MB size request.
        put("Big/panorama.jpg", fixtures::jpeg(64, 48) + std::string(6 << 20, '\0'), june_2024);
        // Both downloads carry an origin URL and an added time, one day and ten days before `now`.
        // "This week" keeps only meme.jpg.
        photo("Downloads/meme.jpg", "", "", now - day);
        set_attr(root / "Downloads/meme.jpg", "user.xdg.origin.url", "https://example.com/meme.jpg");
        set_attr(root / "Downloads/meme.jpg", "user.date_added", std::to_string(now - day));
        photo("Downloads/old-meme.jpg", "", "", now - 10 * day);
        set_attr(root / "Downloads/old-meme.jpg", "user.xdg.origin.url", "https://example.com/old.jpg");
        set_attr(root / "Downloads/old-meme.jpg", "user.date_added", std::to_string(now - 10 * day));
    }
}

// Everyday media requests asked of the stand-in model, each ending in the
// files the window shows and the wording under the request. Linux cannot
// set a file's birth or status-change time, so every fixture file was
// created today: requests dated by creation ("from last summer") find none
// of them, whatever their pictures' dates; requests by capture date, by the
// date a download was added, or by facts, find their files.
TEST(MediaEverydayRequests, EndInTheRightFilesAndWording) {
    testing::StandInHarness h;
    // Real time, not a fixed clock, since the files' birth times are set by the system when they
    // are created.
    const std::int64_t now = system_clock().unix_seconds();
    // The folder is filled before start_ready, so it is already in place when the App starts.
    make_media_folder(h.root, now);
    h.start_ready();
    app::App& app = *h.app;
    auto summer = media::read_media_request("photos from last summer", now);
    ASSERT_TRUE(summer);
    // The summer year appears in both summer hints.
    const int summer_year = summer->window.start.date.year;
    struct Case {
        std::string request;
        std::vector<std::string> files;
        std::string hint;
    };
    // Requests dated by creation keep no files. Those dated by capture, added date or facts keep
    // theirs, and the hint states how many were kept of those found.
    const Case cases[] = {
        {"photos from last summer", {}, fmt::format("Photos from summer {}, newest first.", summer_year)},
        {"photos taken last summer", {"./Trips/beach.jpg"}, fmt::format("Photos taken in summer {}, newest first. Kept 1 of 8 found.", summer_year)},
        {"videos longer than 10 minutes", {"./Videos/lecture.mp4"}, "Videos longer than 10 minutes. Kept 1 of 4 found."},
        {"screenshots from this week",
         {"./Screenshots/Screenshot from today.png"},
         "Screenshots from the last 7 days, newest first. Kept 1 of 13 found."},
        {"photos taken with my iPhone",
         {"./Camera/IMG_0001.jpg", "./Camera/IMG_0002.jpg", "./Camera/IMG_0100.JPG"},
         "Photos from an iPhone. Kept 3 of 13 found. Spotlight had no details for 8, so they are left out."},
        {"Live Photos", {"./Camera/IMG_0100.JPG"}, "Live Photos. Kept 1 of 11 found."},
        {"4K videos", {"./Videos/uhd.mp4"}, "Videos 4K or sharper. Kept 1 of 4 found."},
        {"voice memos", {"./Voice Memos/Voice memo 1.m4a"}, ""},
        {"photos over 5 MB", {"./Big/panorama.jpg"}, ""},
        {"videos from 2023", {}, "Videos from 2023, newest first."},
        {"videos taken in 2023", {"./Videos/lecture.mp4"}, "Videos taken in 2023, newest first. Kept 1 of 3 found."},
        {"pictures I downloaded yesterday", {}, "Photos downloaded yesterday, newest first."},
        {"pictures I downloaded this week", {"./Downloads/meme.jpg"}, "Photos downloaded in the last 7 days, newest first. Kept 1 of 13 found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        h.type_and_submit(c.request);
        // Waits for Done only: a case ending in Error runs out the 60 seconds and prints its phase
        // and status.
        ASSERT_TRUE(h.frames_until([](const app::App& a) { return a.display.phase == AppPhase::Done; }, 60s))
            << app::phase_name(app.display.phase) << ": " << app.display.status << " " << app.display.error_detail;
        std::vector<std::string> shown = app.display.result_paths;
        // Sorted so the check ignores the order in which results are shown.
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.files) << app.display.shown_command;
        EXPECT_EQ(app.display.hint, c.hint) << app.display.shown_command;
    }
}

}  // namespace
}  // namespace kavri
