// The loop the developer replay tools share: one JSON line in, one line
// out. Each answer is written and flushed before the next line is read, so
// a consumer sees every decision up to a failure.
//
//   int status = json_lines::run(stdin, stdout, [](std::string_view line) {
//       return std::optional<std::string>("{}");   // none: a bad line, status 2
//   });
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavri::json_lines {

// The output line for one input line (without its line feed), or none when
// the input line is bad.
using Answer = std::function<std::optional<std::string>(std::string_view line)>;

struct Options {
    bool skip_bad_lines = false;         // a bad line gives no output instead of ending the run
    bool strip_carriage_return = false;  // a line may end in CR LF
};

// 0 at the end of input; 2 at the first bad line (unless skipped), on a read
// error or when a write fails. Both streams stay locked for the whole run.
int run(std::FILE* in, std::FILE* out, const Answer& answer, Options options = {});

}  // namespace kavri::json_lines
