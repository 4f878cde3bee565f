// The media repairs as tables: (query, model line) -> (line, notes), at a
// fixed clock and time zone, plus the narrow readings of a find line they
// rest on.
#include <gtest/gtest.h>

#include <chrono>

#include "media/media_repairs.hpp"
#include "media/media_request.hpp"
#include "media_test_support.hpp"

namespace kavri::media {
namespace {

using testing::ScopedTz;
using Notes = std::vector<std::string>;
using Tag = MediaCondition::Tag;

// Splits the line into shell words. A line that cannot be split is reported and read as no words
// at all.
std::vector<ShellWord> words_of(std::string_view line) {
    auto w = shell_words::split_shell_words(line);
    EXPECT_TRUE(w) << line;
    return w.value_or(std::vector<ShellWord>{});
}

// A query with only its kinds set; every other field keeps its default.
MediaQuery kinds(std::initializer_list<MediaKind> k) {
    MediaQuery q;
    q.kinds = k;
    return q;
}

// Gives the query a bounded window starting a whole number of days back, with the matching phrase
// (7 gives "in the last 7 days") and the clock the window is measured on.
MediaQuery days_back(MediaQuery q, std::uint64_t days, MediaClock clock) {
    q.window.kind = WindowKind::Bounded;
    q.window.start = {StartBound::Kind::Days, days, {}};
    q.window.phrase = "in the last " + std::to_string(days) + " days";
    q.clock = clock;
    return q;
}

// The check is true only for the exact names given. They are copied into the closure as strings,
// so the views passed in need not outlive it.
PlaceCheck places(std::initializer_list<std::string_view> present) {
    std::vector<std::string> have(present.begin(), present.end());
    return [have](std::string_view f) { return std::find(have.begin(), have.end(), f) != have.end(); };
}

// The joined alternatives over every video extension: the group a kind-only video query expects.
std::string videos16() {
    return join_alternatives(query_extensions(kinds({MediaKind::Videos})));
}

// Each expected primary is a word index counted from "find" at 0, whether it lies under "!", and a
// third flag. That flag is set for top-level conjuncts, including a whole group and -print. It is
// clear for tests inside an -o or under "!", and for -name ahead of -exec. Reading stops at -exec
// and at a pipe, and takes "-mtime" as the argument of -name.
TEST(FindReading, Primaries) {
    struct Case {
        std::string_view line;
        std::vector<FindPrimary> primaries;
    };
    const Case cases[] = {
        {R"(find . -type f \( -iname '*.jpg' -o -iname '*.png' \) -print)",
         {{2, false, true}, {4, false, true}, {5, false, false}, {8, false, false}, {11, false, true}}},
        {"find . -iname '*.jpg' -o -iname '*.png'", {{2, false, false}, {5, false, false}}},
        {R"(find . -name '*.mov' -exec ls {} \; -size +1M)", {{2, false, false}}},
        {"find . ! -name '*x*' -size +1M", {{3, true, false}, {5, false, true}}},
        {R"(find . ! \( -name a -o -size +1M \) -print)", {{3, true, false}, {4, true, false}, {7, true, false}, {10, false, true}}},
        {"find . -name -mtime -print | sort -r", {{2, false, true}, {4, false, true}}},
        {"ls -la", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_primaries(words_of(c.line)), c.primaries) << c.line;
}

// The group comes back as byte offsets into the raw line, so quotes and escapes appear as written.
// A lone media name test counts, even after -print. A group counts only if every alternative is a
// media extension, so one .txt alternative loses it. An unclosed group yields its alternatives
// without the parenthesis, and "*.tar.gz" or "*." match nothing.
TEST(FindReading, ExtensionGroupsAndNameTests) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> span;  // the group's raw text
    };
    const Case cases[] = {
        {R"(find . \( -iname '*.JPG' -o -iname '*.png' \) -print)", R"(\( -iname '*.JPG' -o -iname '*.png' \))"},
        {"find . -iname '*.jpg' -o -iname '*.txt' -print", std::nullopt},
        {"find . -iname '*.mov' -print", "-iname '*.mov'"},
        {"find . -iname '*.txt' -o -iname '*.pdf' -o -name '*.mp3'", std::nullopt},
        {"find . -iname '*.txt' -print -name '*.mp3'", "-name '*.mp3'"},
        {R"(find . \( -iname '*.mp4' -o -iname '*.mov')", "-iname '*.mp4' -o -iname '*.mov'"},
        {"find . -iname '*.tar.gz' -o -iname '*.'", std::nullopt},
    };
    for (const Case& c : cases) {
        auto span = media_extension_group(words_of(c.line));
        ASSERT_EQ(span.has_value(), c.span.has_value()) << c.line;
        if (span) {
            EXPECT_EQ(c.line.substr(span->first, span->second - span->first), *c.span) << c.line;
        }
    }
    // name_test_extension takes the index of a name test and reads its "*.ext" pattern in lower
    // case. "*.JPG" gives "jpg"; a star after the extension, or an empty extension, gives nothing.
    auto w = words_of("find . -name '*.JPG' -iname '*.mp4*' -name '*.' -iname");
    EXPECT_EQ(name_test_extension(w, 2), "jpg");
    EXPECT_EQ(name_test_extension(w, 4), std::nullopt);
    EXPECT_EQ(name_test_extension(w, 6), std::nullopt);
    EXPECT_EQ(name_test_extension(w, 8), std::nullopt);  // no argument follows
}

// build_formats_command takes the model's line, the query, a place check and the current time. It
// returns the possibly rewritten line with one note per kind of rewrite applied.
TEST(MediaRebuild, Table) {
    ScopedTz tz("UTC0");
    const std::int64_t now = testing::monday_noon();
    MediaQuery videos = kinds({MediaKind::Videos});
    MediaQuery mov = videos;
    mov.formats = {"mov"};
    MediaQuery png_desktop = kinds({MediaKind::Photos});
    png_desktop.formats = {"png"};
    png_desktop.place = "Desktop";
    MediaQuery tahoe = kinds({MediaKind::Photos});
    tahoe.path_words = {"tahoe"};
    MediaQuery edited_hour = kinds({MediaKind::Photos});
    edited_hour.window.kind = WindowKind::Bounded;
    // A 60-minute window on the edited clock, so "-Bmin -60" becomes "-mmin -60" with a
    // media_clock note.
    edited_hour.window.start = {StartBound::Kind::Minutes, 60, {}};
    edited_hour.clock = MediaClock::Edited;
    // week_edited drives the window cases. A stated 1 or 30 days becomes the request's 7
    // (media_window), while 10 days and an -atime test are left. Creation and change tests become
    // -mtime (media_clock).
    MediaQuery week_edited = days_back(kinds({MediaKind::Photos}), 7, MediaClock::Edited);
    // jpg3 and videos3 exercise an added window: -ctime for the arrival clock, and -Btime for
    // videos with no stated clock. The test goes before -print, or at the end of the find words.
    // None is added beside a name guess, a top-level -o or a -newermt test.
    MediaQuery jpg3 = days_back(kinds({MediaKind::Photos}), 3, MediaClock::Arrived);
    jpg3.formats = {"jpg"};
    MediaQuery videos3 = days_back(videos, 3, MediaClock::Unstated);

    struct Case {
        std::string line;
        const MediaQuery& query;
        std::string command;
        Notes notes;
    };
    // A non-find or unsplittable line passes untouched with no notes. A partial video group widens
    // to the whole list (media_formats), unless the query names its formats or the group is
    // already full. "." becomes the existing place, quoted, but a path already naming it stays. A
    // guess of the path word turns into -ipath without a note.
    const Case cases[] = {
        {"ls -la", videos, "ls -la", {}},
        {"docsearch {\"any\":[\"x\"]}", videos, "docsearch {\"any\":[\"x\"]}", {}},
        {"find . -name 'unclosed", videos, "find . -name 'unclosed", {}},
        {R"(find . -type f \( -iname '*.mp4' -o -iname '*.mov' \) -print)", videos,
         "find . -type f " + videos16() + " -print", {"media_formats"}},
        {R"(find . -type f \( -iname '*.mp4' -o -iname '*.mov' \) -print)", mov,
         R"(find . -type f \( -iname '*.mp4' -o -iname '*.mov' \) -print)", {}},
        {"find . -type f " + videos16() + " -print", videos, "find . -type f " + videos16() + " -print", {}},
        {"find . -iname '*.png'", png_desktop, "find 'Desktop' -iname '*.png'", {"media_place"}},
        {"find ~/Desktop -iname '*.png'", png_desktop, "find ~/Desktop -iname '*.png'", {}},
        {"find . -iname '*Tahoe*' -print", tahoe, "find . -ipath '*Tahoe*' -print", {}},
        {"find . -Bmin -60 -print", edited_hour, "find . -mmin -60 -print", {"media_clock"}},
        {"find . -mtime -1", week_edited, "find . -mtime -7", {"media_window"}},
        {"find . -mtime -30", week_edited, "find . -mtime -7", {"media_window"}},
        {"find . -mtime -10", week_edited, "find . -mtime -10", {}},
        {"find . -atime -10", week_edited, "find . -atime -10", {}},
        {"find . -Btime -10 -o -ctime -9", week_edited, "find . -mtime -10 -o -mtime -9", {"media_clock"}},
        {"find . -type f -iname '*.jpg' -print | sort", jpg3, "find . -type f -iname '*.jpg' -ctime -3 -print | sort",
         {"media_window"}},
        {"find . -type f -iname '*.jpg'", jpg3, "find . -type f -iname '*.jpg' -ctime -3", {"media_window"}},
        {"find . -iname '*2019*'", jpg3, "find . -iname '*2019*'", {}},
        {"find . -iname '*.jpg' -o -iname '*.png'", jpg3, "find . -iname '*.jpg' -o -iname '*.png'", {}},
        {"find . -iname '*.jpg' -newermt 2024-01-01", jpg3, "find . -iname '*.jpg' -newermt 2024-01-01", {}},
        {"find . -iname '*.mp4' -print | sort", videos3, "find . " + videos16() + " -Btime -3 -print | sort",
         {"media_formats", "media_window"}},
    };
    for (const Case& c : cases) {
        // Only Desktop exists to the place check, and now is fixed, so every rebuilt window is
        // reproducible.
        RebuiltCommand r = build_formats_command(c.line, c.query, places({"Desktop"}), now);
        EXPECT_EQ(r.command, c.command) << c.line;
        EXPECT_EQ(r.notes, c.notes) << c.line;
    }
}

// For a photo query with no stated clock, fix_time_flags moves modification tests to creation:
// -mtime to -Btime, -newermt to -newerBt, and -mmin to -Bmin, even under "!". An audio query or an
// edited clock leaves the line alone. So does a flag-like word that is the argument of -name or
// comes after the pipe. changed reports whether any word moved.
TEST(MediaFineRepairs, TimeFlagsAndPathPieces) {
    ScopedTz tz("UTC0");
    MediaQuery photos_window = days_back(kinds({MediaKind::Photos}), 7, MediaClock::Unstated);
    MediaQuery audio_window = days_back(kinds({MediaKind::AudioFiles}), 7, MediaClock::Unstated);
    MediaQuery edited = days_back(kinds({MediaKind::Photos}), 7, MediaClock::Edited);
    struct Case {
        std::string_view line;
        const MediaQuery& query;
        std::string_view expected;
        bool changed;
    };
    const Case flags[] = {
        {"find . -mtime -7 -newermt 2024-01-01 -print | sort", photos_window,
         "find . -Btime -7 -newerBt 2024-01-01 -print | sort", true},
        {"find . -mtime -7 -print | sort", audio_window, "find . -mtime -7 -print | sort", false},
        {"find . -mtime -7 -print | sort", edited, "find . -mtime -7 -print | sort", false},
        {"find . -name -mtime", photos_window, "find . -name -mtime", false},
        {"find . ! -mmin -90 | xargs -mtime", photos_window, "find . ! -Bmin -90 | xargs -mtime", true},
    };
    for (const Case& c : flags) {
        FlagsFixed f = fix_time_flags(c.line, c.query);
        EXPECT_EQ(f.command, c.expected) << c.line;
        EXPECT_EQ(f.changed, c.changed) << c.line;
    }

    // move_pieces_to_path turns name tests into -ipath when their pieces together spell the
    // query's path word. "summer" plus "trip" cover "summertrip", and so do the overlapping
    // "SUMMER" and "mertrip", while the extension test keeps -iname. One piece alone, a negated or
    // -o piece, or a gap yields nullopt.
    MediaQuery trip = kinds({MediaKind::Photos});
    trip.path_words = {"summertrip"};
    struct Pieces {
        std::string_view line;
        std::optional<std::string_view> expected;
    };
    const Pieces pieces[] = {
        {"find . -iname '*summer*' -iname '*trip*' -print", "find . -ipath '*summer*' -ipath '*trip*' -print"},
        {"find . -iname '*summer*' -print", std::nullopt},
        {"find . -iname '*summer*' ! -iname '*trip*'", std::nullopt},
        {"find . -iname '*summer*' -o -iname '*trip*'", std::nullopt},
        {"find . -iname '*sum*' -iname '*trip*'", std::nullopt},  // "mer" is not covered
        {"find . -name 'SUMMER' -iname '*mertrip*' -iname '*.jpg'", "find . -ipath 'SUMMER' -ipath '*mertrip*' -iname '*.jpg'"},
    };
    for (const Pieces& c : pieces) EXPECT_EQ(move_pieces_to_path(c.line, trip), c.expected) << c.line;
}

// add_named_formats rewrites the extension group to the query's named formats. Alternatives
// already named stay in place, and missing ones are appended: png/gif with jpg and png gives png
// then jpg. A query for "jpeg" keeps '*.jpg'. A group already naming every format, a negated
// group, a query without formats or a line without a group yields nullopt.
TEST(MediaFineRepairs, NamedFormatsAndSizes) {
    MediaQuery heic = kinds({MediaKind::Photos});
    heic.formats = {"heic"};
    MediaQuery jpeg = kinds({MediaKind::Photos});
    jpeg.formats = {"jpeg"};
    MediaQuery jpg_png = kinds({MediaKind::Photos});
    jpg_png.formats = {"jpg", "png"};
    MediaQuery none = kinds({MediaKind::Photos});
    struct Case {
        std::string_view line;
        const MediaQuery& query;
        std::optional<std::string_view> expected;
    };
    const Case named[] = {
        {R"(find . \( -iname '*.jpg' -o -iname '*.heic' \) -print)", heic, R"(find . \( -iname '*.heic' \) -print)"},
        {R"(find . \( -iname '*.jpg' -o -iname '*.png' \))", jpeg, R"(find . \( -iname '*.jpg' \))"},
        {R"(find . \( -iname '*.JPG' -o -iname '*.png' \))", jpg_png, std::nullopt},
        {R"(find . \( -iname '*.png' -o -iname '*.gif' \))", jpg_png, R"(find . \( -iname '*.png' -o -iname '*.jpg' \))"},
        {R"(find . ! \( -iname '*.jpg' -o -iname '*.heic' \))", heic, std::nullopt},  // negated group
        {R"(find . \( -iname '*.jpg' -o -iname '*.heic' \))", none, std::nullopt},
        {"find . -type f", heic, std::nullopt},
    };
    for (const Case& c : named) EXPECT_EQ(add_named_formats(c.line, c.query), c.expected) << c.line;

    // align_size_test compares byte ranges, not text. +5M is raised to the request's +10M, but
    // +10240k already names that bound and yields nullopt. A test in the other direction, a
    // negated one, or a query without a size is left alone. Every matching test in the line is
    // raised.
    MediaQuery big = kinds({MediaKind::Videos});
    big.size = "+10M";
    const Case sizes[] = {
        {"find . -size +5M -print", big, "find . -size +10M -print"},
        {"find . -size +10240k -print", big, std::nullopt},
        {"find . -size -5M -print", big, std::nullopt},
        {"find . ! -size +5M", big, std::nullopt},
        {"find . -type f", big, std::nullopt},
        {"find . -size +1M -size +2M", big, "find . -size +10M -size +10M"},
        {"find . -size +5M", none, std::nullopt},
    };
    for (const Case& c : sizes) EXPECT_EQ(align_size_test(c.line, c.query), c.expected) << c.line;

    using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    // size_range turns a -size argument into an inclusive byte range, with UINT64_MAX meaning no
    // upper bound. A bare number counts 512-byte blocks, so 10 covers 4609..5120 and -1 only 0.
    // +1M, +1024k and +2048 all start at 1048577, and +3c at 4. A lower-case m, a sign alone,
    // empty text and zero give nullopt. So do counts reaching 2^64 bytes, such as 2^55 blocks or
    // 2^24 T.
    const std::pair<std::string_view, Range> ranges[] = {
        {"10", std::pair{4609, 5120}},
        {"-1", std::pair{0, 0}},
        {"1M", std::pair{1048576, 1048576}},
        {"+1M", std::pair{1048577, UINT64_MAX}},
        {"+1024k", std::pair{1048577, UINT64_MAX}},
        {"+2048", std::pair{1048577, UINT64_MAX}},
        {"-1M", std::pair{0, 1048575}},
        {"+3c", std::pair{4, UINT64_MAX}},
        {"5m", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-0k", std::nullopt},
        {"+36028797018963968", std::nullopt},
        {"99999999999999999999k", std::nullopt},
        {"+16777216T", std::nullopt},
    };
    for (const auto& [text, range] : ranges) EXPECT_EQ(size_range(text), range) << text;
    // canonical_extension maps lower-case aliases to one name; "JPEG" in upper case comes back
    // unchanged.
    EXPECT_EQ(canonical_extension("jfif"), "jpg");
    EXPECT_EQ(canonical_extension("hif"), "heic");
    EXPECT_EQ(canonical_extension("mpeg"), "mpg");
    EXPECT_EQ(canonical_extension("JPEG"), "JPEG");
}

// check_listed_command flags name tests that guess words rather than formats, such as '*photos*',
// '*iphone*.jpg' or 'last-week*', unless the word is a query path word. check_name_patterns flags
// a positive guess like '*beach*' under a window, or a -regextype primary. It ignores extensions,
// negated or two-letter guesses, -ipath and words after a pipe.
TEST(MediaGuards, ListedWordsAndNamePatterns) {
    ScopedTz tz("UTC0");
    MediaQuery photos = kinds({MediaKind::Photos});
    MediaQuery photos_word = photos;
    photos_word.path_words = {"photos"};
    MediaQuery windowed = days_back(photos, 7, MediaClock::Edited);
    struct Case {
        std::string_view line;
        const MediaQuery& query;
        bool listed;
        bool patterns;
    };
    const Case cases[] = {
        {"find . -iname '*photos*' -print", photos, true, false},
        {"find . -iname '*photos*' -print", photos_word, false, false},
        {"find . -iname '*IMG_2024*' -print", photos, false, false},
        {"find . -ipath '*/Ücamera/*'", photos, false, false},
        {"find . -iname '*iphone*.jpg'", photos, true, false},
        {"find . -iname 'last-week*'", photos, true, false},
        {"find . -iname '*beach*' -mtime -7", windowed, false, true},
        {"find . -iname '*.jpg' -mtime -7", windowed, false, false},
        {"find . ! -iname '*beach*' -mtime -7", windowed, false, false},
        {"find . -iname '*ab*' -mtime -7", windowed, false, false},
        {"find . -ipath '*/beach/*' -mtime -7", windowed, false, false},
        {"find . -regextype posix -iname '*.jpg'", photos, false, true},
        {"find . -iname '*.jpg' | xargs -regextype", photos, false, false},
        {"find . -name 'x", photos, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_listed_command(c.line, c.query), c.listed) << c.line;
        EXPECT_EQ(check_name_patterns(c.line, c.query), c.patterns) << c.line;
    }
}

// has_time_test finds a time primary only as a whole word, with or without its argument.
// "-mtime-7", "-newe" and "-xtime" do not count.
TEST(MediaGuards, TimeTestsAndBounds) {
    ScopedTz tz("UTC0");
    const std::int64_t now = 1'700'000'000;
    for (std::string_view line : {"find . -mtime -7", "find . -newerBt x", "find . -amin +3", "find . -newerct"}) {
        EXPECT_TRUE(has_time_test(line)) << line;
    }
    for (std::string_view line : {"find . -mtime-7", "find . -newe", "find . -xtime -7", "find . -type f"}) {
        EXPECT_FALSE(has_time_test(line)) << line;
    }
    struct Case {
        std::string_view line;
        std::optional<std::int64_t> earliest;
        std::optional<std::int64_t> latest;
    };
    const std::int64_t jun1 = civil_to_epoch({2024, 6, 1});
    // command_time_bounds reads each time test as an earliest or a latest instant. With now at
    // 1,700,000,000, -mtime -7 gives an earliest of 1,699,395,200, and -mmin +30 a latest of now -
    // 1800; "!" or -not swaps the side. Of two earliest bounds the later wins. An exact day count,
    // a partial date or an overflowing count adds nothing.
    const Case cases[] = {
        {"find . -newermt '2024-06-01' -iname '*.jpg'", jun1, std::nullopt},
        {"find . -not -newerBt 2024-06-01", std::nullopt, jun1},
        {"find . -mtime -7 -mmin +30", now - 7 * 86400, now - 1800},
        {"find . ! -mtime -7", std::nullopt, now - 7 * 86400},
        {"find . -not -cmin +5", now - 300, std::nullopt},
        {"find . -mtime 3 -newermt 2024-06", std::nullopt, std::nullopt},
        {"find . -mtime -7 -mtime -3", now - 3 * 86400, std::nullopt},
        {"find . -mtime -99999999999999999999", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        TimeBounds b = command_time_bounds(c.line, now);
        EXPECT_EQ(b.earliest, c.earliest) << c.line;
        EXPECT_EQ(b.latest, c.latest) << c.line;
    }
}

// The whole media stage of command preparation: request and model line in,
// line, notes, window and media-search decision out.
TEST(MediaStage, RequestsAndModelLines) {
    ScopedTz tz("UTC0");
    FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(testing::monday_noon())));
    struct Case {
        std::string_view request;
        std::string line;
        bool app_made;
        bool merivant;
        std::string command;  // empty: the query's own line
        Notes notes;
        bool window_cleared;
        bool media_search;
    };
    // An empty expected command means build_find_command on the parsed query, with the same clock
    // and no places.
    const std::string own;
    const std::string P = join_alternatives(query_extensions(kinds({MediaKind::Photos})));
    // Guessed names are replaced by the query's own line (media_listed) unless the line is
    // app-made. A content request or a folder search is left without a media search. A model
    // window outside the request's clears the request's window, and "downloaded" moves -mtime to
    // -ctime.
    const Case cases[] = {
        {"photos taken with my iPhone", "find . -iname '*.jpg' -print", false, false, own, {"media_listed"}, false, true},
        // Named extensions alone do not replace the line: its window is rebuilt, then dated by creation.
        {"heic photos from may", "find . -iname '*.heic' -mtime -30", false, true,
         "find . -iname '*.heic' -newerBt '2023-05-01'", {"media_window", "media_clock"}, false, true},
        {"videos i watched", "find . -iname '*.mp4'", false, false, own, {"media_listed"}, false, true},
        {"photos of my dog", "find . -iname '*dog*'", false, true, "find . -iname '*dog*'", {}, false, false},
        {"photos", "find . -type d -name Photos", false, true, "find . -type d -name Photos", {}, false, false},
        {"photos from the beach", "find . -iname '*photos*' -iname '*.jpg'", false, false, own, {"media_listed"}, false,
         true},
        // An app-made line is rebuilt but never replaced.
        {"photos taken with my iPhone", "find . -iname '*.jpg' -print", true, true, "find . " + P + " -print",
         {"media_formats"}, false, true},
        // A plain kind request: only the extension group changes, no media search.
        {"videos", "find . -type f -iname '*.mp4' -print | sort", false, true,
         "find . -type f " + videos16() + " -print | sort", {"media_formats"}, false, false},
        // Merivant fix-ups: the creation clock for "from", and the request's size.
        {"photos from this week over 5 MB", R"(find . -type f \( -iname '*.jpg' \) -mtime -7 -size +1M)", false, true,
         "find . -type f " + join_alternatives(query_extensions(kinds({MediaKind::Photos}))) + " -Btime -7 -size +5M",
         {"media_formats", "media_clock", "media_request_size"}, false, true},
        // The same line without the maker's corrections keeps its letters and size.
        {"photos from this week over 5 MB", R"(find . -type f \( -iname '*.jpg' \) -mtime -7 -size +1M)", false, false,
         "find . -type f " + join_alternatives(query_extensions(kinds({MediaKind::Photos}))) + " -mtime -7 -size +1M",
         {"media_formats"}, false, true},
        {"photos from the tahoe summertrip", "find . -iname '*summer*' -iname '*trip*' -print", false, true,
         "find . -ipath '*summer*' -ipath '*trip*' -print", {"media_pieces_on_path"}, false, true},
        // Guessed names while the query asks for more than kinds.
        {"photos edited this week", "find . -iname '*beach*' -mtime -7", false, true, own, {"media_listed"}, false, true},
        // The model's own window lies outside the request's: the request's window goes.
        {"photos edited in 2019", "find . -newermt '2024-06-01' " + P, false, false,
         "find . -newermt '2024-06-01' " + P, {}, true, true},
        // A line without a time test of its own keeps the request's window.
        {"photos edited in 2019", "find . " + P + " -iname '*2019*'", false, false,
         "find . " + P + " -iname '*2019*'", {}, false, true},
        {"pictures i downloaded this week", "find . " + P + " -mtime -7", false, false,
         "find . " + P + " -ctime -7", {"arrival_time"}, false, true},
        // A kind request with no window, order or condition stays an ordinary listing.
        {"photos", "find . " + P + " -print", false, true, "find . " + P + " -print", {}, false, false},
    };
    for (const Case& c : cases) {
        auto q = read_media_request(c.request, testing::monday_noon());
        ASSERT_TRUE(q) << c.request;
        // Fields not named keep their defaults; no place exists, and the query pointer refers to
        // the request parsed just above.
        MediaStage s = run_media_stage({.command = c.line, .app_made = c.app_made, .request = c.request, .query = &*q,
                                        .merivant = c.merivant, .place_exists = places({}), .clock = &clock});
        const std::string expected = c.command.empty() ? build_find_command(*q, places({}), clock) : c.command;
        EXPECT_EQ(s.command, expected) << c.request << " | " << c.line;
        EXPECT_EQ(s.notes, c.notes) << c.request << " | " << c.line;
        EXPECT_EQ(s.window_cleared, c.window_cleared) << c.request << " | " << c.line;
        EXPECT_EQ(s.media_search, c.media_search) << c.request << " | " << c.line;
        // A summary is produced exactly when the stage reports a media search.
        EXPECT_EQ(s.summary.has_value(), c.media_search) << c.request;
    }
    // Without a query only the time corrections run.
    MediaStage plain = run_media_stage({.command = "find . -mtime -1440", .request = "notes from today",
                                        .place_exists = places({}), .clock = &clock});
    // A window of 1440 days yields only the window_in_minutes note, and without a query nothing
    // counts as a media search.
    EXPECT_EQ(plain.notes, Notes{"window_in_minutes"});
    EXPECT_FALSE(plain.media_search);
}

}  // namespace
}  // namespace kavri::media
