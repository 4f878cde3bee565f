/*
 * Fills a pending buffer from the descriptor chunk by chunk and cuts lines off its front, seeking
 * a line feed only in bytes not yet scanned and within the bound.
 */
#include "docs/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kavri::line_reader {

Line LineReader::next(std::size_t max_line) {
    std::size_t searched = 0;
    for (;;) {
        std::string_view window(pending_);
        std::size_t limit = std::min(window.size(), max_line);
        // A feed found here lies inside the first max_line bytes, so a line and its feed together
        // never pass the bound.
        std::size_t feed = window.substr(0, limit).find('\n', searched);
        if (feed != std::string_view::npos) {
            Line line{Kind::line, pending_.substr(0, feed)};
            pending_.erase(0, feed + 1);
            return line;
        }
        searched = limit;
        if (pending_.size() >= max_line) return {Kind::too_long, {}};
        std::string chunk(buffer_size_, '\0');
        ssize_t n;
        do {
            n = ::read(fd_, chunk.data(), chunk.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) return {Kind::error, {}};
        if (n == 0) return {pending_.empty() ? Kind::end : Kind::unterminated, {}};
        pending_.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace kavri::line_reader
