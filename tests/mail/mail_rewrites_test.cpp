/*
 * Checks rewrite_mail_request, which turns requests worded around replies and forwards into plain
 * sent or received search text, or into an answered-state request, and reports the state it
 * picked. It also checks the text helpers the rewrite uses. One table of request, mail_word flag
 * and expected outcome covers each route and the requests refused before any route. A second test
 * pins down the helpers one case at a time.
 */
#include "mail/mail_rewrites.hpp"

#include <gtest/gtest.h>

namespace kavri::mailroute {
namespace {

// "-" for no rewrite, else "<state>: <text>".
std::string rewrite(std::string_view request, bool mail_word) {
    // Besides the text, the result must echo the mail_word flag it was given.
    const MailRouteRewrite r = rewrite_mail_request(request, mail_word);
    EXPECT_EQ(r.mail_word, mail_word);
    // No text means no rewrite, whatever the state holds.
    if (!r.text) return "-";
    const char* state = r.state == MailState::Sent ? "sent" : r.state == MailState::Answered ? "answered" : "received";
    return std::string(state) + ": " + *r.text;
}

TEST(MailRewrites, RouteTable) {
    struct Case {
        std::string request;
        bool mail_word;
        std::string want;
    };
    // Without the mail word, bare reply wording needs a time or topic tail, and some forward
    // wording is refused. A capitalised name after "from" turns the request into received mail; a
    // lower-case name, or a name followed by a non-topic word, gives no rewrite. Recipients after
    // "to" are not rewritten in any row. "replied to" with a topic or sender keeps only the tail
    // under the answered state, while a bare time tail is refused. "replied" without "to" counts
    // as sent mail. Extra spaces are collapsed in the output.
    const std::vector<Case> cases = {
        // my replies
        {"Find my latest replies", true, "sent: Find my latest sent emails"},
        {"Find my latest replies", false, "-"},
        {"Find my latest replies yesterday", false, "sent: Find my latest sent emails yesterday"},
        {"show my replies", true, "sent: show emails I sent"},
        {"show my replies", false, "-"},
        {"  Find   my replies  about  X", false, "sent: Find emails I sent about X"},
        {"my most recent reply about the lease", false, "sent: my most recent sent email about the lease"},
        {"my reply emails about rent", false, "sent: emails I sent about rent"},
        {"my forwards about rent", false, "-"},
        {"my forwards about rent", true, "sent: emails I sent about rent"},
        {"my replies about", false, "-"},
        {"my replies to Orla", false, "-"},
        {"my replies -x", true, "-"},
        {"my replies from last week", false, "sent: emails I sent from last week"},
        {"my replies from Orla", false, "received: emails from Orla"},
        {"my latest replies from Orla about rent", false, "received: the latest emails from Orla about rent"},
        {"my replies from orla", false, "-"},
        {"my responses from Orla", true, "-"},
        // replies I sent, mail I forwarded
        {"the replies I sent about the budget", false, "sent: emails I sent about the budget"},
        {"the reply that I wrote yesterday", false, "sent: the email I sent yesterday"},
        {"forwards I sent last week", false, "-"},
        {"forwards I sent last week", true, "sent: emails I sent last week"},
        {"emails I forwarded about the move", false, "sent: emails I sent about the move"},
        {"the message I forwarded", true, "sent: the email I sent"},
        {"the message I forwarded", false, "-"},
        // what did I reply / email
        {"what did I reply about the budget", false, "sent: the email I sent about the budget"},
        {"what did I reply to Orla", false, "-"},
        {"what did I reply yesterday", false, "-"},
        {"what did I reply yesterday", true, "sent: the email I sent yesterday"},
        {"what did I answer about rent", false, "-"},
        {"what did I answer about rent", true, "sent: the email I sent about rent"},
        {"what did i say back about the quote", true, "sent: the email I sent about the quote"},
        {"what I forwarded re the lease", false, "sent: the email I sent re the lease"},
        {"what did I email about the party", false, "sent: emails I sent about the party"},
        {"what did I email Orla", false, "-"},
        // mail I replied to
        {"emails I replied to about the invoice", false, "answered: emails about the invoice"},
        {"emails I replied to last week", false, "-"},
        {"the email I answered regarding rent", false, "answered: email regarding rent"},
        {"messages I replied to from Orla", false, "answered: emails from Orla"},
        {"emails I replied to that were about rent", false, "answered: emails that were about rent"},
        {"emails I replied to", false, "-"},
        {"emails I responded about rent", false, "sent: emails I sent about rent"},
        {"the email I replied about yesterday", false, "sent: the email I sent about yesterday"},
        {"the email I replied yesterday morning", false, "sent: the email I sent yesterday morning"},
        {"the email I replied to Orla", false, "-"},
        // replies from
        {"replies from Orla about the budget", false, "received: emails from Orla about the budget"},
        {"replies from last week", false, "-"},
        {"the replies I got from Orla Byrne", false, "received: emails from Orla Byrne"},
        {"responses from Orla", false, "-"},
        {"responses from Orla", true, "received: emails from Orla"},
        {"replies from Orla budget", false, "-"},
        // sent replies
        {"my sent replies about rent", false, "sent: my sent emails about rent"},
        {"sent reply yesterday", false, "sent: sent email yesterday"},
        // refused before any route
        {"delete my replies", false, "-"},
        {"did I reply to Orla", false, "-"},
        {"my draft replies", false, "-"},
        {"my replies and then forward them", true, "-"},
        {"my reply documents", false, "-"},
        {"my reply documents", true, "-"},
        {"my replies about the report.pdf", false, "-"},
        {"my replies about the report.pdf", true, "sent: emails I sent about the report.pdf"},
        {"the budget", true, "-"},
        {"", false, "-"},
    };
    // Failures name the request and the flag, since many requests appear twice with opposite
    // flags.
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite(c.request, c.mail_word), c.want) << c.request << " (mail word " << c.mail_word << ")";
    }
}

TEST(MailRewrites, Helpers) {
    // An empty tail counts, so a request may end right after the reply phrase. Matching ignores
    // case, as "Today" shows.
    EXPECT_TRUE(tail_is_time_or_topic(""));
    EXPECT_TRUE(tail_is_time_or_topic(" about rent"));
    EXPECT_TRUE(tail_is_time_or_topic(" Today"));
    EXPECT_TRUE(tail_is_time_or_topic(" last friday"));
    // "last" alone is not a time phrase; it needs a following word such as friday.
    EXPECT_FALSE(tail_is_time_or_topic(" last"));
    EXPECT_FALSE(tail_is_time_or_topic(" rent"));
    // The tail must begin with whitespace.
    EXPECT_FALSE(tail_is_time_or_topic("-about rent"));
    EXPECT_TRUE(tail_is_time_or_topic(" from yesterday"));
    // A topic tail that goes on to name a sender and a time is refused.
    EXPECT_FALSE(tail_is_time_or_topic(" about rent from Orla today"));

    // Sender tails need capitalised name words, and in a full name every word must be capitalised.
    // A name followed by a plain word such as budget is refused, while "about" or "regarding"
    // after the name is allowed. A leading "the" or "from" is accepted.
    EXPECT_TRUE(is_sender_name_tail(" Orla"));
    EXPECT_TRUE(is_sender_name_tail(" the Orla about x"));
    EXPECT_TRUE(is_sender_name_tail(" Orla Byrne regarding x"));
    EXPECT_FALSE(is_sender_name_tail(" Orla byrne"));
    EXPECT_FALSE(is_sender_name_tail(" Orla budget"));
    EXPECT_FALSE(is_sender_name_tail(" last week"));
    EXPECT_FALSE(is_sender_name_tail(""));
    EXPECT_TRUE(is_sender_name_tail(" from Orla"));

    // Joins the pieces, trims the ends and collapses each run of spaces or tabs into one space.
    EXPECT_EQ(cut_span("  a ", "b", "  c\td "), "a b c d");
    // With a non-empty prefix, the head is replaced only when the last flag is true; an empty
    // prefix needs no flag.
    EXPECT_EQ(replace_head("x ", "emails I sent", " about", false), std::nullopt);
    EXPECT_EQ(replace_head("x ", "emails I sent", " about", true), "x emails I sent about");
    EXPECT_EQ(replace_head("", "emails I sent", " yesterday", false), "emails I sent yesterday");
    // ends_with_s accepts a capitalised word and refuses empty text. starts_with_repl ignores case
    // and accepts the bare prefix, but not other words that start with "re".
    EXPECT_TRUE(ends_with_s("Replies"));
    EXPECT_FALSE(ends_with_s(""));
    EXPECT_TRUE(starts_with_repl("REPLY"));
    EXPECT_TRUE(starts_with_repl("repl"));
    EXPECT_FALSE(starts_with_repl("response"));
}

}  // namespace
}  // namespace kavri::mailroute
