/*
 * Reads the input one line at a time with getline, drops the trailing LF and, if asked, a CR. It
 * passes each line to answer, and writes every reply with an LF and flushes it before reading on.
 * The status is 2 on a read error, a failed write or flush, or an unskipped bad line, and 0 at end
 * of input.
 */
#include "words/json_lines.hpp"

#include <cstdlib>

namespace kavri::json_lines {

namespace {

int loop(std::FILE* in, std::FILE* out, const Answer& answer, Options options) {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    int status = 0;
    while (true) {
        const ssize_t got = ::getline(&buffer, &capacity, in);
        if (got < 0) {
            status = std::ferror(in) ? 2 : 0;
            break;
        }
        std::string_view line(buffer, static_cast<std::size_t>(got));
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (options.strip_carriage_return && line.ends_with('\r')) line.remove_suffix(1);
        auto reply = answer(line);
        if (!reply) {
            if (options.skip_bad_lines) continue;
            status = 2;
            break;
        }
        reply->push_back('\n');
        if (std::fwrite(reply->data(), 1, reply->size(), out) != reply->size() || std::fflush(out) != 0) {
            status = 2;
            break;
        }
    }
    // getline grows the single buffer as needed; it is freed once after the loop, on every exit
    // path.
    std::free(buffer);
    return status;
}

}  // namespace

int run(std::FILE* in, std::FILE* out, const Answer& answer, Options options) {
    ::flockfile(in);
    ::flockfile(out);
    const int status = loop(in, out, answer, options);
    ::funlockfile(out);
    ::funlockfile(in);
    return status;
}

}  // namespace kavri::json_lines
