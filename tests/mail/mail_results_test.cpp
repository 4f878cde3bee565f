// The words of a finished mail search: headline by outcome, every note,
// the reply-kind opening sentence and the history fields.

#include <gtest/gtest.h>

#include "mail/mail_results.hpp"
#include "support/scoped_tz.hpp"

namespace kavri::mail_results {
namespace {

using mail_client::Hit;
using mail_client::RelatedHit;

// Builds a hit whose id and subject carry the index. Sender fields and sent time stay at their
// defaults, which HistoryFields relies on when it expects empty senders and a null time.
Hit hit(int i) {
    Hit h;
    h.id = "i:" + std::to_string(i);
    h.subject = "s" + std::to_string(i);
    h.folder = "Inbox";
    return h;
}

// Returns n hits numbered from 0.
std::vector<Hit> hits(int n) {
    std::vector<Hit> out;
    for (int i = 0; i < n; ++i) out.push_back(hit(i));
    return out;
}

// Each row sets the confirmed hits shown, the total matched, and the counts of possible, related,
// undetermined and unreadable emails. Confirmed hits win, and "showing" appears only when matched
// exceeds the number shown (3 against 1). Possible matches come before related emails: 2 possible
// with 3 related still speaks of possible matches. With nothing shown, any undetermined or
// unreadable count switches to the "no confirmed match" sentence instead of the plain no-match
// one.
TEST(MailResultsWording, Headlines) {
    struct Case {
        const char* want;
        int n;
        std::uint64_t matched;
        int possible;
        int related;
        std::uint64_t undetermined;
        std::uint64_t unreadable;
    } cases[] = {
        {"Found 1 email.", 1, 1, 0, 0, 0, 0},
        {"Found 3 emails; showing 1.", 1, 3, 0, 0, 0, 0},
        {"Found 50 emails.", 50, 50, 0, 0, 0, 0},
        {"No confirmed match. Showing 1 possible match.", 0, 0, 1, 0, 0, 0},
        {"No confirmed match. Showing 2 possible matches.", 0, 0, 2, 3, 0, 0},
        {"No confirmed sender match for this search. Related emails are shown below.", 0, 0, 0, 1, 0, 0},
        {"No confirmed match in the mail Outlook keeps on this Mac.", 0, 0, 0, 0, 1, 0},
        {"No confirmed match in the mail Outlook keeps on this Mac.", 0, 0, 0, 0, 0, 2},
        {"No email in the mail Outlook keeps on this Mac matches.", 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Found f;
        f.hits = hits(c.n);
        f.matched = c.matched;
        f.possible.hits = hits(c.possible);
        // Related hits are added one by one because alternatives holds RelatedHit values, not
        // plain hits.
        for (int i = 0; i < c.related; ++i) f.alternatives.hits.push_back(RelatedHit{hit(i), true, false});
        f.undetermined = c.undetermined;
        f.coverage.unreadable = c.unreadable;
        EXPECT_EQ(headline(f), c.want);
    }
}

TEST(MailResultsWording, NotesInOrder) {
    // Fixes the time zone to UTC so timestamps format to the same calendar dates on every machine.
    testing::ScopedTz tz("UTC0");
    Found f;
    f.coverage.messages = 1;
    EXPECT_EQ(notes(f), std::vector<std::string>{"Searched 1 email Outlook keeps on this Mac."});
    f.coverage.oldest_sent = 1'700'000'000;  // Nov 14, 2023
    // With only the oldest date set, the note stays as before, with no date range.
    EXPECT_EQ(notes(f)[0], "Searched 1 email Outlook keeps on this Mac.") << "a range needs both ends";
    f.coverage.newest_sent = 1'704'153'600;  // Jan 2, 2024
    f.coverage.messages = 12;
    f.coverage.store_modified = 1'704'153'600;
    f.coverage.blocks_damaged = 1;
    f.coverage.messages_extended_text = 3;
    // The second field is the total counted by the possible note. The third is the number of
    // unconfirmed emails newer than the newest confirmed match, as the expected sentences show.
    f.possible = {hits(1), 1, 4};
    // One related hit is shown out of 9, and the true flag adds the closing sentence that more
    // related emails may be missing.
    f.alternatives = {{RelatedHit{hit(1), true, false}}, 9, true};
    // Each recognised name adds its own sentence, while an unknown name such as colour goes into a
    // "Not checked:" note. The full-text and damaged-cache sentences also use the extended-text
    // and damaged-block counts from coverage.
    f.unavailable = {"date", "folder", "full text", "recipients", "attachments", "damaged cache",
                     "recipient details", "unattributed records", "colour"};
    f.undetermined = 1;
    const std::vector<std::string> want = {
        "Searched 12 emails Outlook keeps on this Mac from Nov 14, 2023 to Jan 2, 2024.",
        "1 emails fit the other filters, but their topic could not be confirmed. Showing 1 separately; these are not "
        "confirmed matches.",
        "4 unconfirmed emails are newer than the newest confirmed match. The newest matching email is not certain.",
        "Showing 1 of 9 related emails that mention the requested person or were sent to them. Their senders do not "
        "match. Other requested filters still apply. Some text or recipient details could not be checked, so more "
        "related emails may be missing.",
        "Outlook last updated its copy on Jan 2, 2024.",
        "Some emails have no date Kavri could read.",
        "Some emails' folders could not be read.",
        "Outlook's copy provided text beyond the preview for 3 of 12 emails. Text coverage is incomplete, so matching "
        "emails may be missing.",
        "Kavri could not tell from Outlook's copy on this Mac who some of these emails were sent to, so their "
        "recipients could not be checked. Outlook may download who an email was sent to after the email itself.",
        "Kavri does not read attachment names from Outlook's copy yet, so attachments could not be checked.",
        "1 part of Outlook's copy could not be read, so a matching email could be missing.",
        "For some emails Outlook's copy holds only part of who they were sent to (an address without the person's "
        "name, or a name without an email address), so they could not be checked against what you asked.",
        "Some of what Outlook keeps could not be tied to one email, so a matching email could be missing.",
        "Not checked: colour.",
        "1 email could not be checked for this search.",
    };
    // Notes come in this order: coverage, possible, newer, related, store age, then one per
    // unavailable item, then the undetermined count.
    EXPECT_EQ(notes(f), want);

    // With no extended text, the full-text note switches to the preview-only sentence. Unread
    // recipient roots append a sentence to the recipients note, and two damaged blocks make the
    // count plural. Dropping date and folder from the list removes their notes, which moves these
    // three up to positions 5 to 7.
    f.coverage.messages_extended_text = 0;
    f.coverage.recipient_roots_unread = 2;
    f.coverage.blocks_damaged = 2;
    f.unavailable = {"full text", "recipients", "damaged cache"};
    auto again = notes(f);
    EXPECT_EQ(again[5],
              "Only each email's subject and the preview of its first lines Outlook keeps (about 250 characters) were "
              "searched; Kavri does not read whole messages yet.");
    EXPECT_TRUE(again[6].ends_with("Part of Outlook's copy is in a form this version of Kavri cannot read."));
    EXPECT_EQ(again[7], "2 parts of Outlook's copy could not be read, so a matching email could be missing.");
}

TEST(MailResultsWording, ReplyKindOpensTheNoteWhenRowsShow) {
    Found f;
    f.coverage.messages = 2;
    const std::string searched = "Searched 2 emails Outlook keeps on this Mac.";
    // Without shown rows no reply-kind opening is added, even for a known state.
    EXPECT_EQ(word_found(f, mailroute::MailState::Sent).note, searched) << "no rows, no opening";
    f.hits = hits(1);
    f.matched = 1;
    // With no state there is no opening either, even when rows show.
    EXPECT_EQ(word_found(f, std::nullopt).note, searched);
    // Each state has its own opening sentence, joined to the coverage note with one space.
    EXPECT_EQ(word_found(f, mailroute::MailState::Sent).note,
              "Kavri cannot tell which of these were replies or forwards. " + searched);
    EXPECT_EQ(word_found(f, mailroute::MailState::Answered).note,
              "Kavri cannot tell which emails you answered, so these are the emails that match the rest of your "
              "request. " + searched);
    EXPECT_EQ(word_found(f, mailroute::MailState::Received).note,
              "Kavri cannot tell which of these were replies. " + searched);
}

TEST(MailResultsWording, HistoryFields) {
    Found f;
    f.hits = hits(2);
    f.hits[1].sent_unix = 5;
    f.matched = 7;
    f.possible = {hits(1), 3, 0};
    f.undetermined = 1;
    // n counts shown confirmed plus shown possible hits (2 plus 1). matched passes through as 7,
    // and possible_n counts shown possible hits, not their total of 3.
    Json shared = shared_success_fields(f);
    EXPECT_EQ(shared, (Json{{"executed", true}, {"n", 3}, {"matched", 7}, {"confirmed_n", 2}, {"possible_n", 1},
                            {"alternative_n", 0}, {"complete", false}, {"source", "outlook"}}));
    // The local fields take the worded result and the plan line, and store the plan line as given.
    Json local = local_success_fields(f, word_found(f, std::nullopt), "mailsearch {\"v\":1}");
    EXPECT_EQ(local["hits"][1], (Json{{"subject", "s1"}, {"sender_name", ""}, {"sender", ""}, {"sent_unix", 5},
                                      {"folder", "Inbox"}}));
    // An unset sent time comes out as null, and ids are kept out of the per-hit history.
    EXPECT_TRUE(local["hits"][0]["sent_unix"].is_null());
    EXPECT_FALSE(local["hits"][0].contains("id"));
    EXPECT_EQ(local["possible_total"], 3);
    EXPECT_EQ(local["plan"], "mailsearch {\"v\":1}");
}

}  // namespace
}  // namespace kavri::mail_results
