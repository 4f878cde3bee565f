/*
 * Converts an HTML body to visible text through a TextSink fed by tokenize. Character tokens are
 * appended unless a hidden element is open, and break tags add a space. The content state returned
 * for title, textarea, style, noscript and script tells the tokenizer how to read their contents.
 * html_to_text refuses bodies that fail a bound or check, then collapses each run of white space
 * to one space.
 */
#include "mail/body_text.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace kavri::mailhtml {

namespace {

constexpr std::array<std::string_view, 5> HIDDEN = {"head", "style", "script", "template", "noscript"};
constexpr std::array<std::string_view, 14> BREAKS = {"p",  "br", "tr", "td", "th", "li", "hr",
                                                     "h1", "h2", "h3", "h4", "h5", "h6", "div"};

bool one_of(std::string_view name, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void TextSink::append(std::string_view s) {
    // An overrun fails the whole body rather than truncating it.
    if (text.size() + s.size() > MAX_TEXT_BYTES) {
        failed = true;
        return;
    }
    text += s;
}

std::optional<ContentState> TextSink::on_token(const Token& token) {
    switch (token.kind) {
        case TokenKind::characters:
            if (token.text.find('\0') != std::string_view::npos) {
                failed = true;
            } else if (skip_stack.empty()) {
                append(token.text);
            }
            return std::nullopt;
        case TokenKind::comment:
        case TokenKind::doctype:
            return std::nullopt;
        case TokenKind::start_tag:
        case TokenKind::end_tag:
            break;
    }
    const bool start = token.kind == TokenKind::start_tag;
    if (one_of(token.name, HIDDEN)) {
        if (start) {
            if (skip_stack.size() >= MAX_HIDDEN_DEPTH) {
                failed = true;
            } else {
                skip_stack.emplace_back(token.name);
            }
        } else {
            // Closes the innermost matching open hidden element and everything opened after it; an
            // unmatched end tag is ignored. For example, a stack of head, style, script with
            // </style> leaves only head.
            auto open = std::find(skip_stack.rbegin(), skip_stack.rend(), token.name);
            if (open != skip_stack.rend()) skip_stack.erase(std::prev(open.base()), skip_stack.end());
        }
    }
    if (!start && token.name == "html") saw_html_end = true;
    // Start and end tags alike give a space, but only outside hidden elements.
    if (skip_stack.empty() && one_of(token.name, BREAKS)) {
        if (text.size() >= MAX_TEXT_BYTES) {
            failed = true;
        } else {
            text += ' ';
        }
    }
    if (!start) return std::nullopt;
    if (token.name == "title" || token.name == "textarea") return ContentState::rcdata;
    if (token.name == "style" || token.name == "noscript") return ContentState::rawtext;
    if (token.name == "script") return ContentState::script_data;
    return std::nullopt;
}

std::optional<std::string> html_to_text(std::string_view body) {
    if (body.size() > MAX_BODY_BYTES || body.find('\0') != std::string_view::npos) return std::nullopt;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    TextSink sink;
    tokenize(body, sink);
    if (sink.failed || !sink.saw_html_end || !sink.skip_stack.empty()) return std::nullopt;
    // Words joined by single spaces, whatever white space stood between them.
    std::string out;
    out.reserve(sink.text.size());
    bool pending = false;
    const std::string& t = sink.text;
    for (std::size_t i = 0; i < t.size();) {
        auto d = text::decode_at(t, i);
        if (text::is_white_space(d.cp)) {
            // A space is only marked pending after some word was written, so leading white space
            // is dropped and trailing white space never emits one.
            pending = !out.empty();
        } else {
            if (pending) out += ' ';
            pending = false;
            out.append(t, i, d.len);
        }
        i += d.len;
    }
    return out;
}

}  // namespace kavri::mailhtml
