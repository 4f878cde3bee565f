// Fuzzes the HTML tokenizer and the body text over it. Tokens must be
// well formed whatever the input (valid UTF-8, lower-case tag names, no
// empty character runs), and an accepted body's text is trimmed, single
// spaced and within its bound.
#include <cstdint>
#include <string_view>

#include "common/text.hpp"
#include "mail/body_text.hpp"

namespace {

using namespace kavri;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

struct Checker : mailhtml::TokenSink {
    std::optional<mailhtml::ContentState> on_token(const mailhtml::Token& t) override {
        check(!ended);
        check(text::is_valid_utf8(t.name) && text::is_valid_utf8(t.text));
        switch (t.kind) {
            case mailhtml::TokenKind::characters:
                check(!t.text.empty());
                break;
            case mailhtml::TokenKind::start_tag:
            case mailhtml::TokenKind::end_tag:
                check(!t.name.empty() && t.attributes != nullptr);
                for (char c : t.name) check(!(c >= 'A' && c <= 'Z'));
                for (const auto& a : *t.attributes) check(text::is_valid_utf8(a.name) && text::is_valid_utf8(a.value));
                break;
            default:
                break;
        }
        // Switch states now and then, as a tree builder would.
        if (t.kind == mailhtml::TokenKind::start_tag && !t.name.empty()) {
            return static_cast<mailhtml::ContentState>(static_cast<unsigned char>(t.name[0]) % 5);
        }
        return std::nullopt;
    }
    void on_end_of_input() override {
        check(!ended);
        ended = true;
    }
    bool ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Checker checker;
    mailhtml::tokenize(input, checker);
    check(checker.ended);

    auto body = mailhtml::html_to_text(input);
    if (body) {
        check(body->size() <= mailhtml::MAX_TEXT_BYTES);
        check(body->empty() || (body->front() != ' ' && body->back() != ' '));
        check(body->find("  ") == std::string::npos);
    }
    return 0;
}
