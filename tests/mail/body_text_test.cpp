// HTML bodies to visible text, and the tokenizer under it.

#include <gtest/gtest.h>

#include "mail/body_text.hpp"

namespace kavri::mailhtml {
namespace {

// Wraps a fragment in html and body tags so the case ends with the closing html tag, which the
// rows show html_to_text requires before it gives any text.
std::string doc(std::string_view body) { return "<html><body>" + std::string(body) + "</body></html>"; }

// Each row names its case, the input and the expected result; std::nullopt means the body is
// refused, which is not the same as an empty string.
TEST(HtmlToText, Table) {
    struct Case {
        const char* what;
        std::string html;
        std::optional<std::string> text;
    } cases[] = {
        {"block end tag separates words", doc("one</p>two"), "one two"},
        {"cells and items are separated", doc("<table><tr><td>a<td>b</table><ul><li>x<li>y</ul>"), "a b x y"},
        {"inline tags join words", doc("in<b>line</b><span>d</span>"), "inlined"},
        {"br and hr break words", doc("a<br>b<hr/>c"), "a b c"},
        {"white space collapses and is trimmed", doc("  a \n\t b  <div> </div> c "), "a b c"},
        {"named references", doc("fish &amp; chips &lt;3 caf&eacute; &notin; &NotEqualTilde;"),
         "fish & chips <3 café ∉ ≂̸"},
        {"legacy reference without semicolon", doc("&copy 2024 &ampx"), "© 2024 &x"},
        {"unknown reference stays", doc("&nosuchthing; a&b"), "&nosuchthing; a&b"},
        {"numeric references", doc("&#65;&#x42;&#X43; &#0; &#x110000; &#128; &#xD800;"),
         "ABC \uFFFD \uFFFD \u20AC \uFFFD"},
        {"attributes are read and ignored", doc("<a href='x>y' title=\"a&amp;b\" data-x=1>link</a>"), "link"},
        {"head, style and script are hidden",
         "<html><head><title>T</title><style>p{}</style></head><body>"
         "<script>var s = '</p>';</script>seen<noscript>no</noscript><template>t</template></body></html>",
         "seen"},
        {"hidden elements nest", doc("<template>a<template>b</template>c</template>d"), "d"},
        {"a stray hidden end tag changes nothing", doc("a</script>b</style>c"), "abc"},
        {"script text is raw: tags inside stay text", doc("<script>if (a<b) { x('</scr' + 'ipt>') }</script>z"), "z"},
        {"escaped script data", doc("<script><!--<script>x</script>y--></script>z"), "z"},
        {"comments and doctypes change nothing", "<!DOCTYPE html><!-- hidden --><html><body>a<!---->b</body></html>",
         "ab"},
        {"title is read as RCDATA", "<html><title>a<b>c</title></html>", "a<b>c"},
        {"textarea is RCDATA", doc("<textarea><p>x&amp;</textarea>"), "<p>x&"},
        {"broken markup is read as the standard reads it", doc("a < b <3 c <!x> d </ e> f"), "a < b <3 c d f"},
        {"CR LF is a line break", doc("a\r\nb\rc"), "a b c"},
        {"byte-order mark dropped", "\xEF\xBB\xBF" + doc("x"), "x"},
        {"no end tag html gives none", "<p>a lot of text</p>", std::nullopt},
        {"an unclosed script gives none", doc("<script>x"), std::nullopt},
        {"an unclosed head gives none", "<head><title>x</title></html>", std::nullopt},
        {"a NUL byte gives none", doc(std::string_view("a\0b", 3)), std::nullopt},
        {"an empty document is empty text", "</html>", ""},
    };
    // The optionals are compared whole, so a refusal and an empty text are told apart, and the
    // case name is printed on failure.
    for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.what;
}

TEST(HtmlToText, Limits) {
    // Exactly 1 MiB of input is converted; one byte more is refused.
    const std::string tail = "</html>";
    // Leaving room for the seven bytes of "</html>" makes the body exactly MAX_BODY_BYTES; it has
    // no opening html tag, and the size check shows every 'a' still comes back as text.
    std::string body(MAX_BODY_BYTES - tail.size(), 'a');
    body += tail;
    ASSERT_EQ(body.size(), MAX_BODY_BYTES);
    auto text = html_to_text(body);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), MAX_BODY_BYTES - tail.size());
    // One extra leading byte puts the input at MAX_BODY_BYTES + 1, which must be refused.
    EXPECT_FALSE(html_to_text("a" + body));

    // 128 open hidden elements are allowed, 129 fail.
    auto nested = [](int n) {
        std::string s = "<html>";
        for (int k = 0; k < n; ++k) s += "<template>";
        for (int k = 0; k < n; ++k) s += "</template>";
        return s + "</html>";
    };
    // With all 128 templates closed nothing is visible, so the result is an empty string rather
    // than std::nullopt.
    EXPECT_EQ(html_to_text(nested(128)), "");
    EXPECT_FALSE(html_to_text(nested(129)));

    // Text can outgrow its input through references: "&nGt;" is 5 bytes
    // in and 6 out. Past 1 MiB of text the body fails.
    auto expanding = [](int n) {
        std::string s = "<html>";
        for (int k = 0; k < n; ++k) s += "&nGt;";
        return s + "</html>";
    };
    // 209,000 references take 1,045,000 bytes plus 13 for the html tags, inside the 1,048,576-byte
    // input limit, but would give 1,254,000 bytes of text, so only the output limit rejects them.
    ASSERT_LE(expanding(209'000).size(), MAX_BODY_BYTES);
    EXPECT_FALSE(html_to_text(expanding(209'000)));
    text = html_to_text(expanding(174'000));
    ASSERT_TRUE(text);
    // 174,000 references give 1,044,000 bytes, under the limit, and the exact size shows each
    // became six bytes.
    EXPECT_EQ(text->size(), 174'000u * 6);
}

// Records each token in a log string: start tags as <name attr=value> or ending in />, end tags as
// </name>, characters in [], comments in {}, doctypes as ! plus the name, and $ when input ends.
struct Recorder : TokenSink {
    // Returns std::nullopt for every token, so this sink never passes a ContentState back to the
    // tokenizer.
    std::optional<ContentState> on_token(const Token& t) override {
        switch (t.kind) {
            case TokenKind::start_tag: {
                log += "<" + std::string(t.name);
                // An attribute with no value logs as name= followed by nothing, as b does in the
                // first case.
                for (const auto& a : *t.attributes) log += " " + a.name + "=" + a.value;
                log += t.self_closing ? "/>" : ">";
                break;
            }
            case TokenKind::end_tag: log += "</" + std::string(t.name) + ">"; break;
            case TokenKind::characters: log += "[" + std::string(t.text) + "]"; break;
            case TokenKind::comment: log += "{" + std::string(t.text) + "}"; break;
            case TokenKind::doctype: log += "!" + std::string(t.name); break;
        }
        return std::nullopt;
    }
    void on_end_of_input() override { log += "$"; }
    std::string log;
};

TEST(HtmlTokenizer, TokensAsTheStandardReadsThem) {
    // The first case shows names lowercased, a repeat of href dropped once lowercased, and in
    // attribute values a reference without its semicolon kept as written when more name characters
    // follow, unlike in text.
    const std::pair<std::string, std::string> cases[] = {
        {"<A HREF=x Href=y b c='1&amp;2' d=\"&ampz\" e=&notit;>", "<a href=x b= c=1&2 d=&ampz e=&notit;>$"},
        {"x &notit; &ampz", "[x ¬it; &z]$"},  // outside attributes the longest name is used
        {"<br/><p  / >", "<br/><p>$"},  // a solidus away from the ">" is no self-closing flag
        {"<!doctype HTML><!--a--b--!><?php x ?>", "!html{a--b}{?php x ?}$"},
        {"<![CDATA[x]]>", "{[CDATA[x]]}$"},
        {"</>a</ b>", "[a]{ b}$"},
        {"a<", "[a<]$"},
        {"<div", "$"},
        {"x&#x1F600;&#128512", "[x\U0001F600\U0001F600]$"},
    };
    for (const auto& [input, expected] : cases) {
        Recorder r;
        // The log ends in $ for every input, even "<div", where the unfinished tag yields no token
        // at all.
        tokenize(input, r);
        EXPECT_EQ(r.log, expected) << input;
    }
}

TEST(HtmlTokenizer, NamedTableIsTheStandardsWhole) {
    auto table = named_references();
    // std::is_sorted with a name comparison checks that the 2231 entries are in ascending name
    // order.
    EXPECT_EQ(table.size(), 2231u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const NamedReference& a, const NamedReference& b) { return a.name < b.name; }));
}

}  // namespace
}  // namespace kavri::mailhtml
