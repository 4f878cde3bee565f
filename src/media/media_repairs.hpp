// The media rules a model's find line passes before it runs: a narrow
// reading of the line as shell words (which words are primaries, where the
// media extension group is), the two guards that throw the line away for the
// query's own, the outline rebuild that makes a kept line agree with the
// query, the four fine repairs for the merivant planner, and the check that
// the query's window and the line's own time tests can both hold. Pure
// functions of text, the query, "now" and the place check; every change
// leaves one exact note.
//
//   auto stage = media::run_media_stage({.command = line, .request = text, .query = &q,
//                                        .merivant = true, .place_exists = check});
//   // stage.command, stage.notes == {"media_listed"}, stage.media_search
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/shell_words.hpp"
#include "media/media_find.hpp"
#include "media/media_query.hpp"

namespace kavri::media {

using shell_words::ShellWord;

// ---- reading a find line ----

struct FindPrimary {
    std::size_t index = 0;  // position in the word list
    bool negated = false;
    bool top_level = false;  // must hold for every printed file
    bool operator==(const FindPrimary&) const = default;
};

// The 29 predicates that take the next word as their argument, and every
// "-newer…" word of six or more bytes.
bool takes_argument(std::string_view word);
std::vector<FindPrimary> find_primaries(const std::vector<ShellWord>& words);
// Byte span (start, end) of the first group of media extension tests.
std::optional<std::pair<std::size_t, std::size_t>> media_extension_group(const std::vector<ShellWord>& words);
std::optional<std::string> name_test_extension(const std::vector<ShellWord>& words, std::size_t index);

// ---- the rebuild of a kept line ----

struct RebuiltCommand {
    std::string command;
    std::vector<std::string> notes;  // "media_formats", "media_place", "media_clock", "media_window"
};
RebuiltCommand build_formats_command(std::string_view command, const MediaQuery& query, const PlaceCheck& place_exists,
                                     std::int64_t now);

// ---- fine repairs (merivant planner only) ----

struct FlagsFixed {
    std::string command;
    bool changed = false;
};
FlagsFixed fix_time_flags(std::string_view command, const MediaQuery& query);
std::optional<std::string> move_pieces_to_path(std::string_view command, const MediaQuery& query);
std::optional<std::string> add_named_formats(std::string_view command, const MediaQuery& query);
std::optional<std::string> align_size_test(std::string_view command, const MediaQuery& query);
std::string_view canonical_extension(std::string_view name);
// Bytes a find size argument selects, as (low, high); none when not read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> size_range(std::string_view size);

// ---- guards and time bounds ----

bool check_listed_command(std::string_view command, const MediaQuery& query);
bool check_name_patterns(std::string_view command, const MediaQuery& query);
bool has_time_test(std::string_view command);
struct TimeBounds {
    std::optional<std::int64_t> earliest;
    std::optional<std::int64_t> latest;
};
TimeBounds command_time_bounds(std::string_view command, std::int64_t now);

// ---- the media stage of command preparation ----

struct MediaStageInput {
    std::string_view command;
    bool app_made = false;
    std::string_view request;
    const MediaQuery* query = nullptr;  // none: only the time corrections run
    bool merivant = false;               // the planner asks for the maker's corrections
    bool media_search_already = false;   // the answer's interpretation already ran the query's own line
    PlaceCheck place_exists;
    const Clock* clock = nullptr;  // system clock when none
};

struct MediaStage {
    std::string command;
    std::vector<std::string> notes;  // in the order added, the time corrections' first
    bool window_cleared = false;     // the query's window cannot agree with the line: drop it
    bool media_search = false;       // media wording and the listing filter apply
    std::optional<std::string> summary;  // the wording to show while the search runs
};

// The whole media stage: time corrections, replacement or rebuild, the fine
// repairs, the window check and the media-search decision.
MediaStage run_media_stage(const MediaStageInput& input);

}  // namespace kavri::media
