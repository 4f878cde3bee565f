// Bounded line reading from a descriptor: the worker's requests, the
// harness's input and the worker's reports are all read one line at a time
// with a fixed upper bound, so a peer that never sends a line feed cannot
// make the reader hold more than the bound and one buffer.
//
//   line_reader::LineReader in(0);
//   auto got = in.next(4141);                 // at most 4141 bytes with the line feed
//   if (got.kind == line_reader::Kind::line) handle(got.text);
#pragma once

#include <cstddef>
#include <string>

namespace kavri::line_reader {

enum class Kind {
    line,          // `text` holds the line without its line feed
    end,           // end of input before any byte of a new line
    error,         // a read failed
    too_long,      // no line feed within the bound
    unterminated,  // input ended inside a line
};

struct Line {
    Kind kind = Kind::end;
    std::string text;
};

class LineReader {
public:
    explicit LineReader(int fd, std::size_t buffer_size = 8192) : fd_(fd), buffer_size_(buffer_size) {}

    // The next line of at most `max_line` bytes, line feed included.
    Line next(std::size_t max_line);

private:
    int fd_;
    std::size_t buffer_size_;
    std::string pending_;  // bytes read past the last line handed out
};

}  // namespace kavri::line_reader
