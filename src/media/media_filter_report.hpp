// What the media listing filter reports beside the paths it keeps: the
// search thread carries it to the App unread, and the media wording turns
// it into the sentence that says what was searched.
//
//   media::MediaFilterReport report{.kept = 3, .found = 40};
//   report.over_limit = run.stdout_truncated;   // set by the search thread, never by the filter
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavri::media {

struct MediaFilterReport {
    std::vector<std::string> unrecorded;  // attributes no checked file could answer, each once, in condition order
    std::uint64_t kept = 0;
    std::uint64_t found = 0;            // paths the listing held when the filter began
    std::uint64_t without_details = 0;  // dropped: a fact a condition needed was missing
    std::uint64_t left_out = 0;         // dropped unchecked at the check limits
    std::uint64_t checked = 0;
    bool no_download_record = false;  // a download condition matched nothing and was not applied
    bool over_limit = false;          // the listing itself was cut at the runner's output cap

    bool operator==(const MediaFilterReport&) const = default;
};

}  // namespace kavri::media
