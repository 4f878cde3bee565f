// Time-test corrections from the user's own words: request + model line ->
// corrected line + notes.

#include <gtest/gtest.h>

#include "words/unaided.hpp"

namespace kavri::unaided {
namespace {

using Strings = std::vector<std::string>;

// Each row pairs a request with a model command line, then checks both the corrected command and
// the exact notes list. When a row rewrites a line with two kinds of change, the expected notes
// are window_in_minutes first, then arrival_time.
TEST(CorrectTimePredicates, Table) {
    struct Case {
        const char* request;
        const char* line;
        const char* want;  // nullptr: unchanged
        Strings notes;
    };
    // In these rows a "today" request turns -mtime -1440 and -mtime -2000 into -mmin, but leaves
    // -1439, a + or unsigned count, a -mmin line and an overflowing value alone. A request with a
    // digit or a word like "year" is never rewritten. Download and AirDrop requests move -mtime,
    // -Btime and -Bmin to the change clock. "edited" and -atime keep the line as it is.
    const Case cases[] = {
        {"files from today", "find . -type f -mtime -1440", "find . -type f -mmin -1440", {"window_in_minutes"}},
        {"files from the last 2 days", "find . -type f -mtime -2880", nullptr, {}},  // a digit in the request
        {"files from this year", "find . -mtime -5000", nullptr, {}},               // "year" is a number word
        {"files from today", "find . -mtime -1439", nullptr, {}},
        {"files from today", "find . -atime -1440", "find . -amin -1440", {"window_in_minutes"}},
        {"files from today", "find . -mmin -5000", nullptr, {}},
        {"PDFs I downloaded", "find . -name '*.pdf' -mtime -7", "find . -name '*.pdf' -ctime -7", {"arrival_time"}},
        {"PDFs I downloaded", "find . -name '*.pdf' -Btime -7", "find . -name '*.pdf' -ctime -7", {"arrival_time"}},
        {"PDFs I downloaded", "find . -name '*.pdf' -Bmin -30", "find . -name '*.pdf' -cmin -30", {"arrival_time"}},
        {"PDFs I downloaded", "find . -name '*.pdf' -atime -7", nullptr, {}},
        {"files AirDrop'd to me", "find . -mtime -7", "find . -ctime -7", {"arrival_time"}},
        {"photos I downloaded and edited", "find . -mtime -7", nullptr, {}},
        {"stuff I downloaded recently", "find . -mtime -1440 -o -mtime -3000",
         "find . -cmin -1440 -o -cmin -3000", {"window_in_minutes", "arrival_time"}},
        {"files from today", "find . -mtime '-2000'", "find . -mmin '-2000'", {"window_in_minutes"}},
        {"files from today", "find . -mtime +2000", nullptr, {}},
        {"files from today", "find . -mtime 2000", nullptr, {}},
        {"files from today", "find . -mtime -99999999999999999999", nullptr, {}},  // overflow: no value
        {"files from today", "find . -mtimes -2000", nullptr, {}},
        {"files downloaded today", "ls -mtime -7", nullptr, {}},
        {"files downloaded today", "find . -mtime -7 'unclosed", nullptr, {}},
        {"files downloaded today", "", nullptr, {}},
    };
    for (const auto& c : cases) {
        auto got = correct_time_predicates(c.line, c.request);
        // A null want means the input line itself is expected. The streamed request and line label
        // the failing row in test output.
        EXPECT_EQ(got.command, c.want ? c.want : c.line) << c.request << " | " << c.line;
        EXPECT_EQ(got.notes, c.notes) << c.request << " | " << c.line;
    }
}

}  // namespace
}  // namespace kavri::unaided
