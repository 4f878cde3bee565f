// The answer read once and the step chosen from it, without an App: the same
// facts and answer must give the same step, and the rule names written into
// the records must stay the names the history has always carried.
#include <gtest/gtest.h>

#include "app/route.hpp"
#include "common/clock.hpp"
#include "mail/mail_plan.hpp"

namespace kavri::app {
namespace {

// Builds routing facts with a fixed request, no search root, a folder check that reports every
// folder missing, and the system clock. Only the two flags vary, so each test names which planner
// behaviours are on.
RouteFacts facts(bool corrections, bool documents) {
    return RouteFacts{.request = "find my invoices",
                      .search_root = std::nullopt,
                      .corrections = corrections,
                      .documents = documents,
                      .folder_exists = [](std::string_view) { return false; },
                      .clock = &system_clock()};
}

// Each case reads one answer line and checks which variant of the answer kind is chosen. The text
// itself is kept unchanged in the answer whatever kind is chosen.
TEST(Route, ReadsTheAnswerOnce) {
    struct Case {
        std::string text;
        std::size_t kind;  // index into Answer::kind
        std::string detail;
    };
    // Index 3 carries the slug after "unsupported:", while an unknown slug lands at index 4 with a
    // reason prefixed "unknown_unsupported_slug:". The mail plan still reads as index 2 after
    // leading spaces, but a leading space before docsearch makes the line a command (index 1).
    const std::vector<Case> cases = {
        {R"(docsearch {"any":["invoice"]})", 0, ""},
        {"find . -name '*.pdf'", 1, ""},
        {"  mailsearch {\"v\":1}", 2, ""},
        {"unsupported:needs-clarification", 3, "needs-clarification"},
        {"unsupported:needs-magic", 4, "unknown_unsupported_slug:needs-magic"},
        {" docsearch {}", 1, ""},  // the plan word must open the line
    };
    for (const Case& c : cases) {
        Answer a = read_answer(c.text);
        EXPECT_EQ(a.text, c.text);
        // A wrong kind ends the test here with the offending text, so the detail checks below only
        // run against the expected alternative.
        ASSERT_EQ(a.kind.index(), c.kind) << c.text;
        // Only the Refusal and Unusable alternatives carry a detail; for the other kinds the
        // expected detail is empty and never compared.
        if (auto* r = std::get_if<Answer::Refusal>(&a.kind)) {
            EXPECT_EQ(r->slug, c.detail);
        }
        if (auto* u = std::get_if<Answer::Unusable>(&a.kind)) {
            EXPECT_EQ(u->reason, c.detail);
        }
    }
}

TEST(Route, RuleNamesAreTheRecordedOnes) {
    // Each rule must map both ways: from the rule to the name written into records, and from that
    // name read back out of a note to the same rule.
    const std::vector<std::pair<Rule, std::string_view>> names = {
        {Rule::MediaListed, "media_listed"},
        {Rule::RefusalNotAboutRequest, "refusal_not_about_request"},
        {Rule::LiteralFilenameScope, "literal_filename_scope"},
        {Rule::NoNamesOwnWords, "no_names_own_words"},
        {Rule::FormatWordLiteral, "format_word_literal"},
        {Rule::FormatWordListing, "format_word_listing"},
        {Rule::FormatWordRetry, "format_word_retry"},
        {Rule::RefusalAskedAgain, "refusal_asked_again"},
        {Rule::GenericCredentialSearch, "generic_credential_search"},
    };
    for (const auto& [rule, name] : names) {
        EXPECT_EQ(rule_name(rule), name);
        EXPECT_EQ(rule_from_note(name), rule) << name;
    }
    // A name that is only part of a recorded one, here a suffix of no_names_own_words, must not be
    // read as any rule.
    EXPECT_EQ(rule_from_note("own_words"), std::nullopt);
}

TEST(Route, FileAnswersTakeTheirFirstStep) {
    // Without document search a refusal is worded as it is.
    Step refused = route_file_answer(facts(false, false), read_answer("unsupported:needs-clarification"), 5);
    // The 5 passed as the generation time is carried unchanged into the refusal step.
    ASSERT_TRUE(std::holds_alternative<step::Refuse>(refused));
    EXPECT_EQ(std::get<step::Refuse>(refused).slug, "needs-clarification");
    EXPECT_EQ(std::get<step::Refuse>(refused).gen_ms, 5u);

    // With document search on, a document plan is settled before use rather than run at once, and
    // a shell line goes to the command check marked as coming from the model.
    Step plan = route_file_answer(facts(false, true), read_answer(R"(docsearch {"any":["invoice"]})"), 5);
    EXPECT_TRUE(std::holds_alternative<step::SettlePlan>(plan));

    Step command = route_file_answer(facts(false, true), read_answer("find . -name '*.pdf'"), 5);
    ASSERT_TRUE(std::holds_alternative<step::CheckCommand>(command));
    EXPECT_EQ(std::get<step::CheckCommand>(command).source, LineSource::Model);

    // A planner that corrects itself never runs a mail plan as a folder search.
    Step mail = route_file_answer(facts(true, true), read_answer("mailsearch {\"v\":1}"), 5);
    // The finish step keeps both the reason and the line as shown, so the mail plan is reported
    // instead of being run as a folder search.
    ASSERT_TRUE(std::holds_alternative<step::Finish>(mail));
    EXPECT_EQ(std::get<step::Finish>(mail).reason, "mail-plan-in-folder-search");
    EXPECT_EQ(std::get<step::Finish>(mail).shown_line, "mailsearch {\"v\":1}");
}

TEST(Route, ReaskAnswersAddTheirTimes) {
    // The retry context holds the first answer (a refusal), the prompt it was asked again with,
    // and the first generation time of 30 ms.
    RetryContext retry{"unsupported:needs-clarification", "find my invoices", 30, false};
    Step used = route_reask_answer(facts(false, true), R"(docsearch {"any":["invoice"]})", 12, retry);
    ASSERT_TRUE(std::holds_alternative<step::UseLine>(used));
    const auto& line = std::get<step::UseLine>(used);
    EXPECT_EQ(line.rule, Rule::RefusalAskedAgain);
    EXPECT_EQ(line.answer, retry.first_answer);
    // The step's time adds both generations: 30 ms for the first answer plus 12 ms for the re-ask
    // gives 42. The answer recorded is the first one, with the re-ask prompt attached.
    EXPECT_EQ(line.gen_ms, 42u);
    ASSERT_TRUE(line.reask);
    EXPECT_EQ(line.reask->prompt, "find my invoices");

    // A failed re-ask words the first refusal.
    Step failed = route_reask_answer(facts(false, true), "", std::nullopt, retry);
    // An empty answer with no time means the re-ask failed, so the refusal falls back to the first
    // answer's slug and keeps only its 30 ms.
    ASSERT_TRUE(std::holds_alternative<step::Refuse>(failed));
    EXPECT_EQ(std::get<step::Refuse>(failed).slug, "needs-clarification");
    EXPECT_EQ(std::get<step::Refuse>(failed).gen_ms, 30u);
}

TEST(Route, MailAnswersEndOrTurnToFiles) {
    struct Case {
        std::string answer;
        std::string contract;
        std::size_t step;  // index into Step
        std::string reason;
    };
    // These are the positions of the file-search, finish and mail-run steps within Step, so they
    // depend on the order of the variant's alternatives.
    const std::size_t files = 13, finish = 14, ready = 12;
    // A file line or a file-only refusal turns the mail request into a file search. A mail refusal
    // or a line that is no plan ends it. A plan runs only when its version is in the contract.
    // Each reason embeds the slug, or the version and contract name.
    const std::vector<Case> cases = {
        {"find . -name '*.pdf'", "mail", files, "file-line"},
        {"unsupported:needs-image-content", "mail", files, "file-only-refusal:needs-image-content"},
        {"hello there", "mail", finish, "not-a-mail-plan"},
        {"unsupported:needs-email-access", "mail", finish, "unsupported:needs-email-access"},
        {"mailsearch {\"v\":2}", "mail", finish, "plan-version-2-not-in-contract-mail"},
        {"mailsearch {\"v\":1}", "mail", ready, ""},
    };
    for (const Case& c : cases) {
        MailFacts mail{.asked = "emails from orla", .rewrite = std::nullopt, .contract = c.contract};
        // The answer is parsed once by the mail plan reader, and both the raw line and that parse
        // go to the router.
        Step s = route_mail_answer(mail, c.answer, mailplan::parse_answer_line(c.answer));
        ASSERT_EQ(s.index(), c.step) << c.answer;
        if (auto* f = std::get_if<step::SearchFilesInstead>(&s)) {
            EXPECT_EQ(f->reason, c.reason);
        }
        if (auto* f = std::get_if<step::Finish>(&s)) {
            EXPECT_EQ(f->reason, c.reason);
        }
        if (auto* r = std::get_if<step::RunMail>(&s)) {
            // Only version 1 runs under the "mail" contract; the version-2 case above is refused
            // with a reason naming that contract.
            EXPECT_EQ(r->plan.version, 1);
        }
    }
}

}  // namespace
}  // namespace kavri::app
