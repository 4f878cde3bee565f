/*
 * Checks the yes-or-no tests that route a mail request: whether it is about sent mail, asks for
 * the newest mail, asks to act on mail, or is about replies. It also checks the word helpers they
 * build on. Each predicate is run over a table through check, which labels a failure with the
 * predicate's name and the request.
 */
#include "mail/mail_routes.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kavri::mailroute {
namespace {

struct Case {
    std::string request;
    bool want;
};

// Takes the predicate as a std::function, so that free functions with this signature share one
// loop.
void check(const char* name, const std::function<bool(std::string_view)>& test, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(test(c.request), c.want) << name << ": " << c.request;
}

TEST(MailRoutes, AboutSentMail) {
    // First-person sending wording, the sent folder, outbox and outgoing words, and "from me" all
    // count, while sent mail from another person does not. When phrases are joined, a later phrase
    // counts only with its own first-person marker such as "my". A comma-joined list of others'
    // sent mail does not count.
    check("is_about_sent_mail", is_about_sent_mail,
          {
              {"emails I sent yesterday", true},
              {"did I email Orla", true},
              {"my last sent messages", true},
              {"things in my sent folder", true},
              {"mail sent by me", true},
              {"sent mail from Orla", false},
              {"the sent emails from me", true},
              {"my sent mail from last week", true},
              {"emails we've written to the bank", true},
              {"what I’ve forwarded to Ben", true},
              {"stuff I recently forwarded", true},
              {"my replies to Orla", true},
              {"my most recent emails to Ben", true},
              {"check sent for the invoice", true},
              {"Sent: invoice", true},
              {"invoice (sent)", true},
              {"sent only", true},
              {"outbox", true},
              {"outgoing messages about rent", true},
              {"emails from me", true},
              {"emails from Orla about the budget", false},
              {"emails Orla sent me", false},
              {"sent mail from Orla and sent emails from us", false},  // "and" does not lead the phrase
              {"sent mail from Orla and my sent emails from us", true},
              {"sent mail from Orla, sent mail from Ben", false},
              {"latest emails", false},
          });
    // mentions_sent_mail_from accepts sent mail with no sender, or from the user in any case, and
    // refuses another sender. It needs "sent" as a whole word, so "resent" does not count.
    EXPECT_TRUE(mentions_sent_mail_from("show sent emails"));
    EXPECT_TRUE(mentions_sent_mail_from("sent messages"));
    EXPECT_FALSE(mentions_sent_mail_from("sent messages from Orla"));
    EXPECT_TRUE(mentions_sent_mail_from("sent messages from MYSELF"));
    EXPECT_FALSE(mentions_sent_mail_from("resent emails"));
}

TEST(MailRoutes, NewestActingAndReplies) {
    // Any mention of oldest or first order turns a newest request off, and "last week" reads as a
    // time range, not a request for the newest.
    check("asks_for_newest", asks_for_newest,
          {
              {"show the last 5 emails", true},
              {"show the last emails, oldest first", false},
              {"most recent couple of messages from Orla", true},
              {"latest sent mail", true},
              {"newest outlook messages", true},
              {"the first email from Orla", false},
              {"emails from last week", false},
              {"my last 10 emails, 1st one first", false},
          });
    check("asks_to_act_on_mail", asks_to_act_on_mail,
          {
              {"reply to the last email from Orla", true},
              {"please forward the invoice to Ben", true},
              {"can you delete my drafts", true},
              {"i'd like to archive old mail", true},
              {"how do i unsubscribe from this", true},
              {"reply that I sent to Orla", false},
              {"forward which I got yesterday", false},
              {"replies from Orla", false},
              {"show the email I forwarded", false},
          });
    check("is_about_replies", is_about_replies,
          {
              {"have I replied to Orla", true},
              {"did I ever answer Ben", true},
              {"emails I haven't replied to", true},
              {"messages waiting for a reply", true},
              {"unanswered emails", true},
              {"emails I replied to", false},
              {"reply from Orla", false},
              {"I need to pay the invoice", false},
          });
    // Accepts first-person replied-to wording with nothing or a time after it. Refuses a topic
    // tail, "replied" without "to", a subject other than "I", a name before the clause, and
    // requests that go on to act on mail.
    check("asks_about_my_replies", asks_about_my_replies,
          {
              {"reply to the last email from Orla", false},
              {"have I replied to Orla", true},
              {"emails I answered", true},
              {"emails I replied to last week", true},
              {"messages that I responded to", true},
              {"emails I replied to about the budget", false},
              {"emails I replied", false},
              {"we replied to them", false},
              {"someone answered my emails", false},
              {"email Orla which I replied to", false},
              {"email which I replied to yesterday", true},
              {"emails I answered and then forward them", false},
              {"hey, reply to emails I answered", false},
          });
}

TEST(MailRoutes, WordHelpers) {
    // Words are lower-cased, including non-ASCII letters, and split on punctuation and on
    // non-ASCII spaces. An apostrophe inside a word is kept, and punctuation-only tokens vanish.
    EXPECT_EQ(request_words("Hello, world!"), (std::vector<std::string>{"hello", "world"}));
    EXPECT_EQ(request_words("  --  (Orla's)  ÉTÉ 42 ... "), (std::vector<std::string>{"orla's", "été", "42"}));
    EXPECT_EQ(request_words("a\u00A0b\u2003c"), (std::vector<std::string>{"a", "b", "c"}));
    // first_word returns the lower-cased first such word, or empty text when there is none.
    EXPECT_EQ(first_word("  ... Find me"), "find");
    EXPECT_EQ(first_word(" ,;"), "");

    // could_be_name refuses the listed words, among them one with a digit, one with an apostrophe
    // and the empty string. Yet it accepts plain words such as budget and from, so it screens out
    // these groups rather than recognising names.
    for (std::string_view word : {"office", "iphone", "monday", "may", "q3", "", "o'neil", "the", "yesterday"}) {
        EXPECT_FALSE(could_be_name(word)) << word;
    }
    for (std::string_view word : {"orla", "budget", "from", "zoë"}) EXPECT_TRUE(could_be_name(word)) << word;

    // The second argument widens what counts as content. A request of only mail, stop and time
    // words passes with true and fails with false, while a real topic word passes either way.
    // Empty or punctuation-only text never passes.
    EXPECT_FALSE(has_content_word("the emails from last week", false));
    EXPECT_TRUE(has_content_word("the emails from last week", true));
    EXPECT_FALSE(has_content_word("e-mails from Monday", false));
    EXPECT_TRUE(has_content_word("e-mails from Monday", true));
    EXPECT_TRUE(has_content_word("my e-mails about rent", false));
    EXPECT_FALSE(has_content_word("", true));
    EXPECT_FALSE(has_content_word(",,, !!", true));

    struct Tail {
        std::vector<std::string> words;
        bool want;
    };
    // "last" and "this" need a following time word. A date word followed by a topic still counts,
    // while a name after a date word, or on its own, does not.
    const std::vector<Tail> tails = {
        {{}, false},
        {{"last"}, false},
        {{"this"}, false},
        {{"last", "week"}, true},
        {{"this", "friday"}, true},
        {{"last", "orla"}, false},
        {{"yesterday"}, true},
        {{"monday", "about", "rent"}, true},
        {{"march", "2024"}, true},
        {{"week", "ago"}, true},
        {{"tuesday", "orla"}, false},
        {{"orla"}, false},
    };
    for (const auto& t : tails) {
        EXPECT_EQ(tail_starts_with_time_or_topic(t.words), t.want) << ::testing::PrintToString(t.words);
    }
}

}  // namespace
}  // namespace kavri::mailroute
