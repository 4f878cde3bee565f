// An HTML tokenizer that follows the tokenization rules of the HTML
// standard: every tokenizer state, character references with the full
// named-character table, comments, doctypes, attributes and the script-data
// escape states. No tree is built; instead the sink that receives each
// token answers, for a start tag, which content state the tokenizer goes
// on in (the choice a tree builder would make), so the caller decides
// which elements hold raw text. It never fails: malformed markup is read
// the way the standard reads it.
//
//   struct Collect : mailhtml::TokenSink {
//       std::optional<mailhtml::ContentState> on_token(const mailhtml::Token& t) override {
//           if (t.kind == mailhtml::TokenKind::characters) text += t.text;
//           if (t.kind == mailhtml::TokenKind::start_tag && t.name == "style") return mailhtml::ContentState::rawtext;
//           return std::nullopt;
//       }
//       std::string text;
//   };
//   Collect sink;
//   mailhtml::tokenize(html, sink);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::mailhtml {

enum class TokenKind : std::uint8_t { start_tag, end_tag, characters, comment, doctype };

// The content states a start tag can switch the tokenizer to.
enum class ContentState : std::uint8_t { data, rcdata, rawtext, script_data, plaintext };

struct Attribute {
    std::string name;   // lower-cased
    std::string value;  // character references decoded
};

struct Token {
    TokenKind kind = TokenKind::characters;
    std::string_view name;  // tag name (lower-cased) or doctype name
    std::string_view text;  // characters (UTF-8) or comment data
    const std::vector<Attribute>* attributes = nullptr;  // tags only; duplicates dropped
    bool self_closing = false;
};

class TokenSink {
public:
    virtual ~TokenSink() = default;
    // Called once per token; consecutive characters arrive as one token.
    // For a start tag, a returned state replaces the data state the
    // tokenizer would otherwise go on in; other tokens' answers are ignored.
    virtual std::optional<ContentState> on_token(const Token& token) = 0;
    virtual void on_end_of_input() {}
};

// Tokenizes UTF-8 input (invalid sequences read as U+FFFD; CR and CR LF
// read as LF, as the standard's input stream does) and signals the end.
void tokenize(std::string_view input, TokenSink& sink);

// One entry of the standard's named character reference table.
struct NamedReference {
    std::string_view name;  // without the "&"; ends with ";" where the table has it
    char32_t first;
    char32_t second;  // 0 when the reference stands for one code point
};
// The whole table, sorted by name (byte order).
std::span<const NamedReference> named_references();

}  // namespace kavri::mailhtml
