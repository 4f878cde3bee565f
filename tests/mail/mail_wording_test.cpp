/*
 * Checks the sentences and decisions in mail_wording: when a request counts as a mail request,
 * which sentence explains a failed plan, how error codes become sentences, and how the guard note
 * is added to a JSON object. Each test compares exact strings, so any wording change fails a
 * comparison.
 */
#include "mail/mail_wording.hpp"

#include <gtest/gtest.h>

namespace kavri::mail_wording {
namespace {

TEST(MailWording, MailRequests) {
    struct Case {
        std::string request;
        bool want;
    };
    // mailboxes, emailing and email-ish count, while mailing and words that only contain "mail" do
    // not, so the match is not by substring.
    const std::vector<Case> cases = {
        {"emails from Orla", true},
        {"INBOX invoices", true},
        {"e-mail about rent", true},
        {"what I e-mailed Ben", true},
        {"emailing the landlord", true},
        {"mailboxes", true},
        {"open Outlook", true},
        {"my mailing list", false},
        {"hotmail and gmail receipts", false},
        {"email-ish", true},
        {"my latest replies yesterday", true},  // a sent-mail rewrite without a mail word
        {"show my replies", false},             // the rewrite needs more than stop words
        {"invoices from last week", false},
        {"", false},
    };
    // The same table is first checked with both flags set.
    for (const auto& c : cases) EXPECT_EQ(is_mail_request(true, true, c.request), c.want) << c.request;
    // Clearing either flag makes every request fail, so both flags are needed for a mail request.
    for (const auto& c : cases) {
        EXPECT_FALSE(is_mail_request(false, true, c.request)) << c.request;
        EXPECT_FALSE(is_mail_request(true, false, c.request)) << c.request;
    }
    EXPECT_TRUE(has_mail_word("\xFF email"));  // stray bytes do not hide the word
}

TEST(MailWording, PlanFailureSentences) {
    const std::string could_not =
        "Kavri could not turn that into an Outlook mail search. Try naming a sender, a subject or words in the email.";
    const std::string say_email =
        "To search the mail Outlook keeps on this Mac, say email, mail or Outlook in the request, for example: emails "
        "from Orla about the budget.";
    const std::string no_outlook =
        "Kavri searches the mail New Outlook keeps on this Mac, and Outlook is not on this Mac.";
    struct Case {
        bool reads_as_mail, model_reads_mail, outlook_present;
        const char* last_asked;  // nullptr: none
        const std::string* want;  // nullptr: no sentence
    };
    // With both reads set to mail, a last request with mail wording, or none, gives the generic
    // sentence. Reply-only wording, or a model read without a wording read, asks the user to say
    // email when Outlook is present and reports Outlook missing when it is not. Wording read
    // without a model read gives the generic sentence with no last request, but nothing for
    // reply-only wording. Nothing comes when neither reads as mail.
    const std::vector<Case> cases = {
        {true, true, true, "emails from Orla", &could_not},
        {true, true, true, nullptr, &could_not},
        {true, false, false, nullptr, &could_not},
        // reached the mail path through reply wording only
        {true, true, true, "my latest replies yesterday", &say_email},
        {true, true, false, "my latest replies yesterday", &no_outlook},
        {false, true, true, "emails from Orla", &say_email},
        {false, true, false, "emails", &no_outlook},
        {false, false, true, "emails", nullptr},
        {true, false, true, "my latest replies yesterday", nullptr},
    };
    for (const auto& c : cases) {
        // last_asked starts empty and is set only for rows that carry one.
        MailRequestFacts facts{c.reads_as_mail, c.model_reads_mail, c.outlook_present, std::nullopt};
        if (c.last_asked) facts.last_asked = c.last_asked;
        const auto want = c.want ? std::optional<std::string>(*c.want) : std::nullopt;
        EXPECT_EQ(mail_plan_failure_text(facts), want) << c.reads_as_mail << c.model_reads_mail << c.outlook_present
                                                       << " " << (c.last_asked ? c.last_asked : "<none>");
    }
}

TEST(MailWording, ErrorSentences) {
    // Only exact codes get their own sentence. The capitalised "Cancelled" and several reader
    // failure codes share the generic sentence.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cancelled", "Search stopped."},
        {"sandbox_unavailable", "Kavri could not start its protected mail reader."},
        {"mail_search_timed_out", "Reading Outlook's mail took too long, so the search stopped."},
        {"outlook_store_too_large",
         "Outlook's mail on this Mac is larger than Kavri can read at once, so nothing was searched."},
        {"outlook_store_untrusted",
         "Outlook's mail on this Mac could not be read reliably, so nothing was searched. Open Outlook, let it finish "
         "syncing, then try again."},
        {"outlook_store_layout_unsupported",
         "This version of Outlook keeps its mail in a way Kavri cannot read yet, so nothing was searched."},
        {"outlook_store_unreadable", "Kavri could not read Outlook's mail on this Mac."},
        {"mail_request_invalid", "Kavri could not read Outlook's mail on this Mac."},
        {"mail_reader_failed", "Kavri could not read Outlook's mail on this Mac."},
        {"mail_reader_unavailable", "Kavri could not read Outlook's mail on this Mac."},
        {"Cancelled", "Kavri could not read Outlook's mail on this Mac."},
    };
    for (const auto& [code, sentence] : cases) EXPECT_EQ(mail_error_text(code), sentence) << code;
}

TEST(MailWording, GuardNote) {
    const Json local = {{"reason", "x"}, {"guard", "old"}};
    // With neither flag the object comes back unchanged, old guard included.
    EXPECT_EQ(add_mail_guard_note(local, false, false), local);
    // A set flag replaces any earlier guard value rather than appending to it.
    EXPECT_EQ(add_mail_guard_note(local, true, false)["guard"], "sent-folder-dropped");
    EXPECT_EQ(add_mail_guard_note(local, false, true)["guard"], "oldest-order-dropped");
    const Json both = add_mail_guard_note(local, true, true);
    // Both flags join their tags with a plus sign, sent folder first, and the other fields are
    // kept.
    EXPECT_EQ(both["guard"], "sent-folder-dropped+oldest-order-dropped");
    EXPECT_EQ(both["reason"], "x");
    // No guard key is created when neither flag is set.
    EXPECT_FALSE(add_mail_guard_note(Json::object(), false, false).contains("guard"));
    EXPECT_EQ(json::compact(add_mail_guard_note(Json::object(), true, false)), R"({"guard":"sent-folder-dropped"})");
}

}  // namespace
}  // namespace kavri::mail_wording
