#include "docs/document_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <sys/stat.h>

#include "common/text.hpp"

namespace kavri::document {
namespace {

bool is_allowed_text_character(char32_t cp) {
    return cp == '\t' || cp == '\n' || cp == '\r' || !is_control(cp);
}

Result<std::string> utf16_to_utf8(std::string_view bytes, bool little_endian) {
    auto converted = text::utf16_to_utf8(bytes, little_endian);
    if (!converted) return fail("invalid_encoding");
    return std::move(*converted);
}

bool ends_with_any(std::string_view word, std::initializer_list<std::string_view> endings) {
    for (auto e : endings) {
        if (word.ends_with(e)) return true;
    }
    return false;
}

}  // namespace

Result<std::string> read_limited(int fd, std::size_t limit) {
    std::string out;
    std::size_t want = limit + 1;
    out.resize(std::min<std::size_t>(want, 64 * 1024));
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (out.size() >= want) break;
            out.resize(std::min(want, out.size() * 2));
        }
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("unreadable_or_corrupt");
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > limit) return fail("content_too_large");
    out.resize(have);
    return out;
}

Result<std::string> read_entry_limited(const zip_archive::Archive& archive, std::uint64_t index) {
    std::string out;
    bool too_large = false;
    auto streamed = archive.stream_entry(index, [&](std::string_view chunk) -> Status {
        if (chunk.size() > entry_read_limit - out.size()) {
            too_large = true;
            return fail("content_too_large");
        }
        out.append(chunk);
        return {};
    });
    if (too_large) return fail("content_too_large");
    if (!streamed) return fail("unreadable_or_corrupt");
    return out;
}

Result<std::string> decode_text(std::string_view bytes) {
    if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string decoded;
    bool little = bytes.starts_with("\xFF\xFE");
    bool big = bytes.starts_with("\xFE\xFF");
    if (bytes.size() >= 2 && (little || big)) {
        if (bytes.size() % 2 != 0) return fail("invalid_encoding");
        auto converted = utf16_to_utf8(bytes.substr(2), little);
        if (!converted) return converted;
        decoded = std::move(*converted);
    } else {
        if (!text::is_valid_utf8(bytes)) return fail("invalid_encoding");
        decoded.assign(bytes);
    }
    if (decoded.size() > max_decoded_text) return fail("text_too_large");
    for (std::size_t i = 0; i < decoded.size();) {
        auto [cp, len] = text::decode_at(decoded, i);
        if (!is_allowed_text_character(cp)) return fail("binary_content");
        i += len;
    }
    return decoded;
}

std::string lower_text(std::string_view input) {
    std::string joined;
    joined.reserve(input.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < input.size();) {
        auto [cp, len] = text::decode_at(input, i);
        if (text::is_white_space(cp)) {
            pending_space = !joined.empty();
        } else {
            if (pending_space) joined += ' ';
            pending_space = false;
            joined.append(input.substr(i, len));
        }
        i += len;
    }
    return text::lower_full(joined);
}

std::string blank_control_characters(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        auto [cp, len] = text::decode_at(input, i);
        if (is_allowed_text_character(cp)) {
            out.append(input.substr(i, len));
        } else {
            out += ' ';
        }
        i += len;
    }
    return out;
}

std::string blank_non_alphanumeric(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        auto [cp, len] = text::decode_at(input, i);
        if (text::is_alphanumeric(cp)) {
            out.append(input.substr(i, len));
        } else {
            out += ' ';
        }
        i += len;
    }
    return out;
}

std::string fold_plural(std::string_view word) {
    std::string w = text::lower_full(word);
    std::size_t n = w.size();
    if (n >= 5 && w.ends_with("ies")) {
        w.resize(n - 3);
        w += 'y';
    } else if (n >= 5 && ends_with_any(w, {"sses", "shes", "ches", "xes", "zes"})) {
        w.resize(n - 2);
    } else if (n >= 4 && w.ends_with('s') && !ends_with_any(w, {"ss", "us", "is", "ous", "ews"})) {
        w.resize(n - 1);
    }
    return w;
}

std::string normalise_words(std::string_view input) {
    std::string out;
    std::string word;
    auto end_word = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += fold_plural(word);
        word.clear();
    };
    for (std::size_t i = 0; i < input.size();) {
        auto [cp, len] = text::decode_at(input, i);
        if (text::is_alphanumeric(cp)) {
            word.append(input.substr(i, len));
        } else {
            end_word();
        }
        i += len;
    }
    end_word();
    return out;
}

Result<std::size_t> read_with_budget(int fd, std::optional<std::uint64_t>& remaining, char* buffer,
                                     std::size_t length) {
    if (remaining) {
        if (*remaining == 0) return fail("opening_budget");
        if (length > *remaining) length = static_cast<std::size_t>(*remaining);
    }
    ssize_t n;
    do {
        n = ::read(fd, buffer, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail("unreadable_or_corrupt");
    if (remaining) *remaining -= static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

Result<std::size_t> BudgetedFile::read(char* buffer, std::size_t length) {
    return read_with_budget(fd_, remaining, buffer, length);
}

Result<std::uint64_t> BudgetedFile::seek(std::int64_t offset, int whence) {
    off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) return fail("unreadable_or_corrupt");
    return static_cast<std::uint64_t>(at);
}

Result<std::uint64_t> BudgetedFile::tell() { return seek(0, SEEK_CUR); }

Result<std::uint64_t> BudgetedFile::size() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail("unreadable_or_corrupt");
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace kavri::document
