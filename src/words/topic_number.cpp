#include "words/topic_number.hpp"

#include "common/text.hpp"
#include "words/word_split.hpp"

namespace kavri::topic_number {

namespace {

struct Char {
    char32_t cp;
    std::size_t offset;
    std::size_t len;
};

std::vector<Char> decode_all(std::string_view s) {
    std::vector<Char> out;
    for (std::size_t i = 0; i < s.size();) {
        text::Decoded d = text::decode_at(s, i);
        out.push_back(Char{d.cp, i, d.len});
        i += d.len;
    }
    return out;
}

std::string normalise_inner(std::string_view inner) {
    std::string joined;
    for (std::string_view w : word_split::split_whitespace(inner)) {
        if (!joined.empty()) joined += ' ';
        joined += w;
    }
    return text::lower_full(joined);
}

}  // namespace

std::vector<QuotedPhrase> quoted_phrases(std::string_view s) {
    const std::vector<Char> chars = decode_all(s);
    const std::size_t n = chars.size();
    auto alnum_at = [&](std::size_t i) { return i < n && text::is_alphanumeric(chars[i].cp); };

    std::vector<QuotedPhrase> out;
    std::size_t h = 0;
    while (h < n) {
        const char32_t open = chars[h].cp;
        char32_t close = 0;
        bool word_bound = false;  // apostrophe-like marks must hug a word
        if (open == U'"' || open == U'`') {
            close = open;
        } else if (open == U'\u201C') {
            close = U'\u201D';
        } else if (open == U'\u2018') {
            close = U'\u2019';
            word_bound = true;
        } else if (open == U'\'') {
            if ((h == 0 || !alnum_at(h - 1)) && alnum_at(h + 1)) {
                close = U'\'';
                word_bound = true;
            }
        }
        if (close == 0) {
            ++h;
            continue;
        }
        std::size_t i = h + 1;
        for (; i < n; ++i) {
            if (chars[i].cp != close) continue;
            if (!word_bound) break;
            if (alnum_at(i - 1) && (i + 1 == n || !alnum_at(i + 1))) break;
        }
        if (i >= n) {
            ++h;
            continue;
        }
        const std::size_t inner_begin = chars[h].offset + chars[h].len;
        const std::size_t inner_end = chars[i].offset;
        out.push_back(QuotedPhrase{h, i, normalise_inner(s.substr(inner_begin, inner_end - inner_begin))});
        h = i + 1;
    }
    return out;
}

}  // namespace kavri::topic_number
