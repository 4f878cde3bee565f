#include "docs/document_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "common/text.hpp"

namespace kavri::document {
namespace {

bool is_allowed_text_character(char32_t cp) {
    return cp == '\t' || cp == '\n' || cp == '\r' || !is_control(cp);
}

// The ASCII members of Unicode White_Space: tab to carriage return, space.
// Texts are mostly ASCII, and answering those bytes here spares the
// character decoder and the property lookup for each of them.
constexpr bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

Result<std::string> utf16_to_utf8(std::string_view bytes, bool little_endian) {
    auto converted = text::utf16_to_utf8(bytes, little_endian);
    if (!converted) return fail("invalid_encoding");
    return std::move(*converted);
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

namespace {

// Whether one of the eight bytes of `w` is below 0x20 or is 0x7F (all are
// ASCII): the only ASCII bytes a text may not hold, but for tab, line feed
// and carriage return, which the caller then tells apart.
bool may_hold_control(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::uint64_t below_space = (w - 0x20 * ones) & ~w & highs;
    std::uint64_t del = w ^ (0x7F * ones);
    return (below_space | ((del - ones) & ~del & highs)) != 0;
}

// The checks of steps 3 to 5 over text already in UTF-8 terms: valid
// UTF-8 (when asked), not too large, no control character. Eight ASCII
// bytes are looked at a time: most texts and XML parts are nearly all ASCII.
Status check_decoded(std::string_view text, bool check_utf8) {
    const std::size_t n = text.size();
    const char* p = text.data();
    bool valid = true;
    bool allowed = true;
    std::size_t i = 0;
    // A control character settles the answer unless an invalid sequence
    // further on outranks it, so only the validity scan goes on then.
    while (i < n && valid && (allowed || check_utf8)) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ull) == 0 && !may_hold_control(w)) {
                i += 8;
                continue;
            }
        }
        unsigned char b = static_cast<unsigned char>(p[i]);
        if (b < 0x80) {
            allowed = allowed && is_allowed_text_character(b);
            ++i;
            continue;
        }
        auto [cp, len] = text::decode_at(text, i);
        if (cp == U'\uFFFD' && !(len == 3 && text.compare(i, 3, "\xEF\xBF\xBD") == 0)) valid = !check_utf8;
        allowed = allowed && is_allowed_text_character(cp);
        i += len;
    }
    // Slugs in the order of the steps: the encoding, then the size, then
    // the characters.
    if (!valid) return fail("invalid_encoding");
    if (n > max_decoded_text) return fail("text_too_large");
    if (!allowed) return fail("binary_content");
    return {};
}

}  // namespace

Result<std::string_view> decode_text_view(std::string_view bytes, std::string& storage) {
    if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    bool little = bytes.starts_with("\xFF\xFE");
    bool big = bytes.starts_with("\xFE\xFF");
    if (bytes.size() >= 2 && (little || big)) {
        if (bytes.size() % 2 != 0) return fail("invalid_encoding");
        auto converted = utf16_to_utf8(bytes.substr(2), little);
        if (!converted) return std::unexpected(converted.error());
        storage = std::move(*converted);
        if (auto ok = check_decoded(storage, false); !ok) return std::unexpected(ok.error());
        return std::string_view(storage);
    }
    if (auto ok = check_decoded(bytes, true); !ok) return std::unexpected(ok.error());
    return bytes;
}

Result<std::string> decode_text(std::string_view bytes) {
    std::string storage;
    auto view = decode_text_view(bytes, storage);
    if (!view) return std::unexpected(view.error());
    if (view->data() == storage.data()) return storage;
    return std::string(*view);
}

// lower_text for ASCII text whose white space comes one byte at a time
// between words, as most text does: then every white byte becomes one
// space and only the ends are dropped, a pass without any carried state.
// Nothing when the text is not of that kind.
static std::optional<std::string> lower_simple_ascii(std::string_view input) {
    std::size_t first = 0, last = input.size();
    while (first < last && is_ascii_white_space(static_cast<unsigned char>(input[first]))) ++first;
    while (last > first && is_ascii_white_space(static_cast<unsigned char>(input[last - 1]))) --last;
    std::string_view body = input.substr(first, last - first);
    unsigned char high = 0;
    bool twin = false;
    bool previous_white = false;
    for (char c : body) {
        unsigned char b = static_cast<unsigned char>(c);
        bool white = is_ascii_white_space(b);
        high |= b;
        twin |= white && previous_white;
        previous_white = white;
    }
    if ((high & 0x80) != 0 || twin) return std::nullopt;
    std::string out(body.size(), '\0');
    char* to = out.data();
    for (std::size_t i = 0; i < body.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(body[i]);
        char lowered = static_cast<char>(b + (static_cast<unsigned char>(b - 'A') < 26 ? 'a' - 'A' : 0));
        to[i] = is_ascii_white_space(b) ? ' ' : lowered;
    }
    return out;
}

std::string lower_text(std::string_view input) {
    if (auto simple = lower_simple_ascii(input)) return std::move(*simple);
    // Joining white space never lengthens the text, so the output is written
    // in place into a buffer of the input's size: after i input bytes at
    // most i bytes are out, one fewer while a space is pending.
    std::string joined(input.size(), '\0');
    char* out = joined.data();
    std::size_t n = 0;
    bool pending_space = false;
    bool ascii = true;
    for (std::size_t i = 0; i < input.size();) {
        unsigned char b = static_cast<unsigned char>(input[i]);
        if (b < 0x80) {
            // Without branches: words and spaces alternate too quickly for
            // a branch predictor. Both stores land at or below byte i.
            bool white = is_ascii_white_space(b);
            out[n] = ' ';
            n += static_cast<std::size_t>(!white && pending_space);
            out[n] = static_cast<char>(b);
            n += static_cast<std::size_t>(!white);
            pending_space = white && n != 0;
            ++i;
            continue;
        }
        ascii = false;
        auto [cp, len] = text::decode_at(input, i);
        if (text::is_white_space(cp)) {
            pending_space = n != 0;
        } else {
            if (pending_space) out[n++] = ' ';
            pending_space = false;
            input.copy(out + n, len, i);
            n += len;
        }
        i += len;
    }
    joined.resize(n);
    if (!ascii) return text::lower_full(joined);
    // Full lower-casing of ASCII text is plain ASCII lower-casing, and no
    // other character is there to give a letter a context.
    for (char& c : joined) {
        c = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
    }
    return joined;
}

namespace {

bool is_ascii_alphanumeric(unsigned char b) {
    return static_cast<unsigned char>((b | 0x20) - 'a') < 26 || static_cast<unsigned char>(b - '0') < 10;
}

// fold_plural of an ASCII word: its full lower-casing is ASCII lower-casing.
void append_folded_ascii(std::string& out, std::string_view word) {
    std::size_t at = out.size();
    out.append(word);
    for (std::size_t i = at; i < out.size(); ++i) {
        char& c = out[i];
        c = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
    }
    std::string_view w(out.data() + at, word.size());
    std::size_t n = w.size();
    auto ends = [&](std::string_view e) { return w.ends_with(e); };
    if (n >= 5 && ends("ies")) {
        out.resize(at + n - 3);
        out += 'y';
    } else if (n >= 5 && (ends("sses") || ends("shes") || ends("ches") || ends("xes") || ends("zes"))) {
        out.resize(at + n - 2);
    } else if (n >= 4 && ends("s") && !(ends("ss") || ends("us") || ends("is") || ends("ous") || ends("ews"))) {
        out.resize(at + n - 1);
    }
}

}  // namespace

std::string normalise_words(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    std::size_t word_start = 0, word_end = 0;  // the current word is input[word_start, word_end)
    bool ascii_word = true;
    std::string scratch;  // a word that is not ASCII, gathered for fold_plural
    auto end_word = [&] {
        if (word_end == word_start && scratch.empty()) return;
        if (!out.empty()) out += ' ';
        if (ascii_word) {
            append_folded_ascii(out, input.substr(word_start, word_end - word_start));
        } else {
            out += fold_plural(scratch);
        }
        scratch.clear();
        ascii_word = true;
    };
    // A word is a run of letters and digits, so it is always one contiguous
    // piece of the input.
    bool in_word = false;
    for (std::size_t i = 0; i < input.size();) {
        unsigned char b = static_cast<unsigned char>(input[i]);
        std::size_t len = 1;
        bool word_character;
        if (b < 0x80) {
            word_character = is_ascii_alphanumeric(b);
        } else {
            auto decoded = text::decode_at(input, i);
            len = decoded.len;
            word_character = text::is_alphanumeric(decoded.cp);
        }
        if (word_character) {
            if (!in_word) {
                word_start = i;
                in_word = true;
            }
            if (b >= 0x80) ascii_word = false;
            word_end = i + len;
        } else if (in_word) {
            if (!ascii_word) scratch.assign(input.substr(word_start, word_end - word_start));
            end_word();
            in_word = false;
            word_start = word_end = 0;
        }
        i += len;
    }
    if (in_word) {
        if (!ascii_word) scratch.assign(input.substr(word_start, word_end - word_start));
        end_word();
    }
    return out;
}

std::string blank_control_characters(std::string_view input) {
    // Each character becomes itself or one space: never longer.
    std::string out(input.size(), '\0');
    char* to = out.data();
    std::size_t n = 0;
    for (std::size_t i = 0; i < input.size();) {
        unsigned char b = static_cast<unsigned char>(input[i]);
        if (b < 0x80) {
            to[n++] = is_allowed_text_character(b) ? static_cast<char>(b) : ' ';
            ++i;
            continue;
        }
        auto [cp, len] = text::decode_at(input, i);
        if (is_allowed_text_character(cp)) {
            input.copy(to + n, len, i);
            n += len;
        } else {
            to[n++] = ' ';
        }
        i += len;
    }
    out.resize(n);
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

namespace {

// The read of a budgeted file: asks the file for at most the remaining
// count and lowers it by what came back; with the count at zero every read
// fails with "opening_budget". A failing read of the file passes through as
// "unreadable_or_corrupt".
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

}  // namespace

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
