// Mail bodies as plain visible text. New Outlook stores a body as HTML;
// matching wants its words. The body is run through the HTML tokenizer
// with a sink that drops hidden elements (head, style, script, template,
// noscript), turns block-level tags into word breaks and collects the rest.
// Bodies are untrusted, so input, output and nesting are bounded, and a
// body that hits a bound, lacks its closing html tag or leaves a hidden
// element open gives no text at all (the caller keeps the preview).
//
//   if (auto text = mailhtml::html_to_text(body)) use(*text);   // "Hello world"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/html_tokenizer.hpp"

namespace kavri::mailhtml {

inline constexpr std::size_t MAX_BODY_BYTES = 1'048'576;
inline constexpr std::size_t MAX_TEXT_BYTES = 1'048'576;
inline constexpr std::size_t MAX_HIDDEN_DEPTH = 128;

// Receives the tokens of one body.
class TextSink : public TokenSink {
public:
    std::optional<ContentState> on_token(const Token& token) override;

    std::string text;                     // at most MAX_TEXT_BYTES
    std::vector<std::string> skip_stack;  // open hidden elements, at most MAX_HIDDEN_DEPTH
    bool failed = false;                  // a bound was hit, or a NUL character arrived
    bool saw_html_end = false;            // an end tag named "html" arrived

private:
    void append(std::string_view s);
};

// The visible text, words separated by single spaces (possibly empty), or
// none for a body that is refused.
std::optional<std::string> html_to_text(std::string_view body);

}  // namespace kavri::mailhtml
