// Matching messages against a plan: term occurrence, the per-message test
// field by field, the result order and counts, possible matches and sender
// alternatives, all over messages built here under a fixed "now".

#include <gtest/gtest.h>

#include <functional>

#include "mail/mail_matching.hpp"

namespace kavri::mailplan {
namespace {

using hxstore::MailRecipient;

// A fixed search time, and the seconds in one day, for the time filters below.
constexpr std::int64_t NOW = 1'700'000'000;
constexpr std::int64_t DAY = 86'400;

// Builds a message that an empty plan matches: Inbox, sent an hour before NOW, full text known,
// one named recipient, and one attachment with an upper-case extension.
MailMessage message(std::string id = "i:1") {
    MailMessage m;
    m.id = std::move(id);
    m.sent = NOW - 3600;
    m.sender_name = "Orla Quinn";
    m.sender = "orla@example.com";
    m.subject = "Q3 budget review";
    m.text = "Please see the numbers for the quarter";
    m.recipients = std::vector<MailRecipient>{{"Bo Berg", "bo@example.com", true}};
    m.attachments = std::vector<std::string>{"numbers.XLSX"};
    m.full_text = true;
    m.folder = MailFolder::Inbox;
    return m;
}

TEST(MatchTexts, NormalisingAndTermOccurrence) {
    // Normalising lowercases, turns punctuation into spaces, folds the plural "invoices" to
    // "invoice", and pads each side with a space. So the empty text becomes two spaces.
    EXPECT_EQ(normalise_text("Re: Q3 Invoices!"), " re q3 invoice ");
    EXPECT_EQ(normalise_text(""), "  ");
    // padded keeps the words between spaces, and compact joins them, so a term can match across
    // word splits.
    EXPECT_EQ(prepare_term("E-mail Drafts").padded, " e mail draft ");
    EXPECT_EQ(prepare_term("E-mail Drafts").compact, "emaildraft");
    struct Case {
        const char* text;
        const char* term;
        bool occurs;
    } cases[] = {
        {"send the email today", "e-mail", true},
        {"my note book", "notebook", true},
        {"look in box three", "inbox", true},
        {"a b c d", "abcd", false},
        {"a bc d", "abcd", true},
        {"categories", "cat", false},
        {"the invoices", "Invoice", true},
        {"budget review", "budget review", true},
        {"budget  review", "budget review", true},  // normalising folds the spaces
        {"review budget", "budget review", false},
        {"inboxes", "in box", false},  // the plural fold leaves "inboxe"
        {"in box today", "inboxtoday", true},
        {"emailx", "e-mail", false},
    };
    // Because of the padding, a term has to cover whole words, which is why "cat" misses
    // "categories". The compact form also lets joined or split spellings match ("note book"
    // against "notebook"), but word order still counts, and "emailx" is not "email".
    for (const auto& c : cases) {
        EXPECT_EQ(text_contains_term(normalise_text(c.text), prepare_term(c.term)), c.occurs) << c.text << " / " << c.term;
    }
}

TEST(MatchTexts, AddressesAndExtensions) {
    struct Case {
        const char* term;
        bool address;
    } cases[] = {
        {"orla@example.com", true}, {"  orla@example.com ", true}, {"@example.com", false}, {"orla@", false},
        {"a@b@c", false},           {"orla @example.com", false},  {"orla\u00a0x@example.com", false},
        {"<orla@example.com>", false}, {"a@b;c", false},            {"Orla Quinn", false},
    };
    // Leading and trailing spaces are trimmed. After that, exactly one @ with text on both sides
    // is needed, and no inner space, no-break space, angle bracket or semicolon is allowed.
    for (const auto& c : cases) EXPECT_EQ(looks_like_address(c.term), c.address) << c.term;
    // Only the last extension counts, lowercased. Names with no dot or a trailing dot give
    // nothing, and repeats merge into a sorted list.
    EXPECT_EQ(attachment_extensions({"report.PDF", "noext", "a.tar.gz", "b.pdf", "trailing."}),
              (std::vector<std::string>{"gz", "pdf"}));
}

// blocking and noted are facet bit sets, and they are checked only when the message matched.
struct TestCase {
    const char* what;
    std::function<void(MailPlan&)> plan;
    std::function<void(MailMessage&)> message;
    bool matched;
    std::uint8_t blocking = 0;
    std::uint8_t noted = 0;
};

// Tests the default message, changed by each case, against that case's plan. The texts are built
// for a single message and the day cutoff is taken from the plan.
void run_cases(const std::vector<TestCase>& cases, const std::optional<Bounds>& bounds = std::nullopt) {
    for (const auto& c : cases) {
        MailPlan plan;
        c.plan(plan);
        MailMessage m = message();
        c.message(m);
        const auto texts = build_match_texts(std::span(&m, 1));
        const MessageTest t = test_message(plan, prepare_terms(plan), within_days_cutoff(plan, NOW), bounds, NOW, m,
                                           texts[0]);
        EXPECT_EQ(t.matched, c.matched) << c.what;
        if (t.matched) {
            EXPECT_EQ(t.blocking, c.blocking) << c.what;
            EXPECT_EQ(t.noted, c.noted) << c.what;
        }
    }
}

auto no_plan = [](MailPlan&) {};
auto no_change = [](MailMessage&) {};

TEST(TestMessage, Folder) {
    // With no folder in the plan, Junk, Deleted and Drafts never match. An unknown folder matches
    // but blocks on FACET_FOLDER, and a folder named in the plan must be equal.
    run_cases({
        {"inbox, no folder in the plan", no_plan, no_change, true},
        {"junk never matches without a folder", no_plan, [](MailMessage& m) { m.folder = MailFolder::Junk; }, false},
        {"deleted", no_plan, [](MailMessage& m) { m.folder = MailFolder::Deleted; }, false},
        {"drafts", no_plan, [](MailMessage& m) { m.folder = MailFolder::Drafts; }, false},
        {"archive can", no_plan, [](MailMessage& m) { m.folder = MailFolder::Archive; }, true},
        {"another folder can", no_plan, [](MailMessage& m) { m.folder = MailFolder::Other; }, true},
        {"folder not known", no_plan, [](MailMessage& m) { m.folder = MailFolder::NotKnown; }, true, FACET_FOLDER},
        {"plan asks for junk", [](MailPlan& p) { p.folder = MailFolder::Junk; },
         [](MailMessage& m) { m.folder = MailFolder::Junk; }, true},
        {"plan asks for sent", [](MailPlan& p) { p.folder = MailFolder::Sent; }, no_change, false},
    });
}

TEST(TestMessage, Time) {
    auto within = [](std::uint64_t n) { return [n](MailPlan& p) { p.within_days = n; }; };
    auto sent = [](std::optional<std::int64_t> t) { return [t](MailMessage& m) { m.sent = t; }; };
    // A send time after NOW never matches. within_days keeps exactly 86,400 s and drops one second
    // more. An undated message matches with a blocking FACET_DATE only when a time filter exists.
    run_cases({
        {"dated now", no_plan, sent(NOW), true},
        {"one second after the search time never matches", no_plan, sent(NOW + 1), false},
        {"a minute after it, with a time filter", within(1), sent(NOW + 60), false},
        {"far ahead", no_plan, sent(NOW + 10'000'000), false},
        {"within 1 day keeps exactly 86,400 s", within(1), sent(NOW - DAY), true},
        {"within 1 day drops 86,401 s", within(1), sent(NOW - DAY - 1), false},
        {"a huge within_days never overflows", within(UINT64_MAX), sent(-4'000'000'000), true},
        {"undated without a time filter", no_plan, sent(std::nullopt), true},
        {"undated with within_days", within(3), sent(std::nullopt), true, FACET_DATE},
    });
    auto calendar = [](MailPlan& p) { p.calendar = MailTimeSpec{MailTimeSpec::Period{MailPeriod::Today}}; };
    // The bounds are half-open: the start is inside and the end is outside.
    const Bounds today{NOW - 1000, NOW - 100};
    run_cases(
        {
            {"inside the bounds", calendar, sent(NOW - 1000), true},
            {"before the start", calendar, sent(NOW - 1001), false},
            {"at the end", calendar, sent(NOW - 100), false},
            {"undated under bounds", calendar, sent(std::nullopt), true, FACET_DATE},
        },
        today);
}

TEST(TestMessage, SenderRecipientsAndTopic) {
    auto to = [](std::vector<std::string> terms) { return [terms](MailPlan& p) { p.to = terms; }; };
    auto recipients = [](std::optional<std::vector<MailRecipient>> r) { return [r](MailMessage& m) { m.recipients = r; }; };
    const MailRecipient no_at{"Cy", "cy-at-example", true};
    const MailRecipient unnamed{"", "dee@example.com", false};
    // Unknown recipients block on FACET_RECIPIENTS. An unnamed recipient leaves a name term open,
    // and an address with no @ leaves an address term open; both block on FACET_RECIPIENT_DETAILS.
    // A known address settles an address term. Any one word of a concept group is enough. A
    // missing concept in a preview blocks on FACET_FULL_TEXT, but a missing excluded word only
    // notes it.
    run_cases({
        {"from by name", [](MailPlan& p) { p.from = {"orla"}; }, no_change, true},
        {"from by address", [](MailPlan& p) { p.from = {"orla@example.com"}; }, no_change, true},
        {"from someone else", [](MailPlan& p) { p.from = {"bo"}; }, no_change, false},
        {"to by name", to({"Bo Berg"}), no_change, true},
        {"to unknown recipients", to({"bo"}), recipients(std::nullopt), true, FACET_RECIPIENTS},
        {"to a name nobody has", to({"zed"}), no_change, false},
        {"to a name, one recipient unnamed", to({"zed"}), recipients(std::vector{unnamed}), true,
         FACET_RECIPIENT_DETAILS},
        {"to a name, no recipients", to({"zed"}), recipients(std::vector<MailRecipient>{}), false},
        {"to an address nobody has", to({"zed@example.com"}), no_change, false},
        {"to an address, one address without @", to({"zed@example.com"}), recipients(std::vector{no_at}), true,
         FACET_RECIPIENT_DETAILS},
        {"to an address, unnamed recipients are no excuse", to({"zed@example.com"}), recipients(std::vector{unnamed}),
         false},
        {"mixed terms, an unnamed recipient", to({"zed@example.com", "zed"}), recipients(std::vector{unnamed}), true,
         FACET_RECIPIENT_DETAILS},
        {"subject terms all present", [](MailPlan& p) { p.subject = {"budget", "Q3"}; }, no_change, true},
        {"a subject term missing", [](MailPlan& p) { p.subject = {"budget", "invoice"}; }, no_change, false},
        {"concept in the body", [](MailPlan& p) { p.concepts = {{"forecast", "quarter"}}; }, no_change, true},
        {"concept missing, full text", [](MailPlan& p) { p.concepts = {{"forecast"}}; }, no_change, false},
        {"concept missing from a preview", [](MailPlan& p) { p.concepts = {{"forecast"}}; },
         [](MailMessage& m) { m.full_text = false; }, true, FACET_FULL_TEXT},
        {"excluded word present", [](MailPlan& p) { p.exclude = {"numbers"}; }, no_change, false},
        {"excluded word absent from a preview", [](MailPlan& p) { p.exclude = {"invoice"}; },
         [](MailMessage& m) { m.full_text = false; }, true, 0, FACET_FULL_TEXT},
    });
}

TEST(TestMessage, Attachments) {
    auto any = [](MailPlan& p) { p.attachments = AttachmentFilter{AttachmentFilter::Any{}}; };
    auto of = [](std::vector<std::string> list) {
        return [list](MailPlan& p) { p.attachments = AttachmentFilter{AttachmentFilter::Extensions{list}}; };
    };
    auto named = [](std::optional<std::vector<std::string>> a) { return [a](MailMessage& m) { m.attachments = a; }; };
    // Any needs at least one name with a dot. Unknown names block on FACET_ATTACHMENTS, and
    // extensions compare case-insensitively.
    run_cases({
        {"any, one with a dot", any, named(std::vector<std::string>{"report.PDF"}), true},
        {"any, only a name without a dot", any, named(std::vector<std::string>{"README"}), false},
        {"any, names not known", any, named(std::nullopt), true, FACET_ATTACHMENTS},
        {"pdf wanted, xlsx present", of({"pdf"}), no_change, false},
        {"xlsx wanted, upper-case name", of({"pdf", "xlsx"}), no_change, true},
    });
}

std::vector<MailMessage> dated(const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& list) {
    std::vector<MailMessage> out;
    for (const auto& [id, sent] : list) {
        MailMessage m = message(id);
        m.sent = sent;
        out.push_back(m);
    }
    return out;
}

TEST(FindMatches, OrderLimitAndCounts) {
    // Dated messages come before undated ones in both orders. Oldest is the exact reverse of
    // Newest, tied and undated messages included, so i:b/i:a and i:u1/i:u0 swap places.
    const auto messages = dated({{"i:b", NOW - 50}, {"i:u1", std::nullopt}, {"i:a", NOW - 50}, {"i:c", NOW - 10},
                                 {"i:u0", std::nullopt}, {"i:d", NOW - 90}});
    const auto texts = build_match_texts(messages);
    MailPlan plan;
    auto newest = find_matches(messages, texts, plan, NOW, std::nullopt);
    EXPECT_EQ(newest.selected, (std::vector<std::string>{"i:c", "i:b", "i:a", "i:d", "i:u1", "i:u0"}));
    plan.order = MailOrder::Oldest;
    auto oldest = find_matches(messages, texts, plan, NOW, std::nullopt);
    EXPECT_EQ(oldest.selected, (std::vector<std::string>{"i:d", "i:a", "i:b", "i:c", "i:u0", "i:u1"}));
    plan.limit = 2;
    auto limited = find_matches(messages, texts, plan, NOW, std::nullopt);
    EXPECT_EQ(limited.selected, (std::vector<std::string>{"i:d", "i:a"}));
    // The limit trims only selected, while matched still counts all six.
    EXPECT_EQ(limited.matched, 6u);
    EXPECT_EQ(limited.undetermined, 0u);
    EXPECT_TRUE(limited.unavailable.empty());
}

TEST(FindMatches, UndeterminedFacetsAndBounds) {
    // i:b is undated under within_days, i:c has an unknown folder, and i:d is a preview whose
    // recipients are unknown. Only i:a is decided, and unavailable names each facet involved, in
    // sorted order.
    auto messages = dated({{"i:a", NOW - 10}, {"i:b", std::nullopt}, {"i:c", NOW - 20}, {"i:d", NOW - 30}});
    messages[2].folder = MailFolder::NotKnown;
    messages[3].full_text = false;
    messages[3].recipients.reset();
    const auto texts = build_match_texts(messages);
    MailPlan plan;
    plan.within_days = 2;
    plan.exclude = {"invoice"};
    plan.to = {"bo"};
    auto r = find_matches(messages, texts, plan, NOW, std::nullopt);
    EXPECT_EQ(r.selected, (std::vector<std::string>{"i:a"}));
    EXPECT_EQ(r.matched, 1u);
    EXPECT_EQ(r.undetermined, 3u);
    EXPECT_EQ(r.unavailable, (std::vector<std::string>{"date", "folder", "full text", "recipients"}));

    // Bounds must agree with the plan's calendar filter.
    MailPlan calendar;
    calendar.calendar = MailTimeSpec{MailTimeSpec::Year{2023}};
    // A calendar filter with no bounds, with default bounds, or with zero-length bounds decides
    // nothing: every message is undetermined by date.
    for (const auto& bounds : std::vector<std::optional<Bounds>>{std::nullopt, Bounds{}, Bounds{NOW, NOW}}) {
        auto bad = find_matches(messages, texts, calendar, NOW, bounds);
        EXPECT_TRUE(bad.selected.empty());
        EXPECT_EQ(bad.matched, 0u);
        EXPECT_EQ(bad.undetermined, messages.size());
        EXPECT_EQ(bad.unavailable, std::vector<std::string>{"date"});
    }
    // Bounds given without a calendar filter also mark the date as unavailable.
    EXPECT_EQ(find_matches(messages, texts, MailPlan{}, NOW, Bounds{NOW - 5, NOW}).unavailable,
              std::vector<std::string>{"date"});
    // search_at works the bounds out itself: the year 2023 holds NOW - 10 (November 2023) in any zone.
    EXPECT_EQ(search_at(messages, texts, calendar, NOW).matched, 2u);
}

TEST(PossibleMatches, OnlyForNarrowPlans) {
    // All three are previews, and only i:1 holds the concept word. Its time is moved to be the
    // oldest, so both other messages are newer than the confirmed hit.
    auto messages = dated({{"i:1", NOW - 100}, {"i:2", NOW - 200}, {"i:3", NOW - 300}});
    for (auto& m : messages) m.full_text = false;
    messages[0].text = "forecast attached";  // a confirmed hit, the oldest of them below
    messages[0].sent = NOW - 400;
    const auto texts = build_match_texts(messages);
    struct Case {
        const char* what;
        std::function<void(MailPlan&)> change;
        std::optional<Bounds> bounds;
        std::uint64_t total;
    } cases[] = {
        {"only a concept group", [](MailPlan&) {}, std::nullopt, 0},
        {"with a from term", [](MailPlan& p) { p.from = {"orla"}; }, std::nullopt, 2},
        {"within 7 days", [](MailPlan& p) { p.within_days = 7; }, std::nullopt, 2},
        {"within 8 days", [](MailPlan& p) { p.within_days = 8; }, std::nullopt, 0},
        {"a range of exactly 7 days",
         [](MailPlan& p) { p.calendar = MailTimeSpec{MailTimeSpec::Period{MailPeriod::ThisWeek}}; },
         Bounds{NOW - 7 * DAY + 1000, NOW + 1000}, 2},
        {"a range one second longer",
         [](MailPlan& p) { p.calendar = MailTimeSpec{MailTimeSpec::Period{MailPeriod::ThisWeek}}; },
         Bounds{NOW - 7 * DAY + 999, NOW + 1000}, 0},
    };
    // Possible matches are only sought for a narrow plan, one with a from term or a span of at
    // most seven days. A concept group alone is not enough. The Bounds cases put the edge at
    // exactly 7 × 86,400 s of span (allowed) and one second more (refused).
    for (const auto& c : cases) {
        MailPlan plan;
        plan.concepts = {{"forecast"}};
        c.change(plan);
        auto found = find_matches(messages, texts, plan, NOW, c.bounds);
        auto possible = find_possible_matches(messages, texts, plan, NOW, c.bounds, found.selected);
        EXPECT_EQ(possible.total, c.total) << c.what;
        if (c.total == 2) {
            EXPECT_EQ(found.selected, std::vector<std::string>{"i:1"}) << c.what;
            EXPECT_EQ(possible.hits, (std::vector<std::string>{"i:2", "i:3"})) << c.what;
            EXPECT_EQ(possible.newer_than_confirmed, 2u) << c.what;
        }
    }
    MailPlan oldest;
    oldest.concepts = {{"forecast"}};
    oldest.from = {"orla"};
    oldest.order = MailOrder::Oldest;
    // In Oldest order the same possible hits are listed oldest first, and newer_than_confirmed
    // drops to 0.
    auto found = find_matches(messages, texts, oldest, NOW, std::nullopt);
    auto possible = find_possible_matches(messages, texts, oldest, NOW, std::nullopt, found.selected);
    EXPECT_EQ(possible.hits, (std::vector<std::string>{"i:3", "i:2"}));
    EXPECT_EQ(possible.newer_than_confirmed, 0u);
}

TEST(PossibleMatches, ListsAreCappedButCounted) {
    std::vector<MailMessage> messages;
    // Sixty previews from the default sender, newest first. Every odd one mentions the sender's
    // first name in its text.
    for (int k = 0; k < 60; ++k) {
        MailMessage m = message("i:" + std::to_string(100 + k));
        m.full_text = false;
        m.sent = NOW - k;
        if (k % 2) m.text = "mail from orla about lunch";
        messages.push_back(m);
    }
    const auto texts = build_match_texts(messages);
    MailPlan plan;
    plan.limit = 100;
    plan.from = {"orla"};
    plan.concepts = {{"forecast"}};
    auto found = find_matches(messages, texts, plan, NOW, std::nullopt);
    auto possible = find_possible_matches(messages, texts, plan, NOW, std::nullopt, found.selected);
    // The list is capped at 50, but total still counts all sixty undecided messages.
    EXPECT_EQ(possible.hits.size(), 50u);
    EXPECT_EQ(possible.total, 60u);

    MailPlan by_sender;
    by_sender.limit = 100;
    by_sender.from = {"orla@elsewhere.org"};
    for (auto& m : messages) m.full_text = true;
    const auto full = build_match_texts(messages);
    auto none = find_matches(messages, full, by_sender, NOW, std::nullopt);
    EXPECT_EQ(none.matched, 0u);
    by_sender.from = {"orla"};
    // No sender now matches, so alternatives come from the 30 messages whose text mentions the
    // name. Five are listed, the newest odd one first.
    for (auto& m : messages) m.sender_name = m.sender = "someone";
    const auto renamed = build_match_texts(messages);
    auto nobody = find_matches(messages, renamed, by_sender, NOW, std::nullopt);
    ASSERT_EQ(nobody.matched, 0u);
    auto alternatives = find_sender_alternatives(messages, renamed, by_sender, NOW, std::nullopt, nobody);
    EXPECT_EQ(alternatives.hits.size(), 5u);
    EXPECT_EQ(alternatives.total, 30u);
    EXPECT_EQ(alternatives.hits[0].id, "i:101");
    EXPECT_TRUE(alternatives.hits[0].mention);
}

TEST(SenderAlternatives, MentionsRecipientsAndCompleteness) {
    auto messages = dated({{"i:1", NOW - 10}, {"i:2", NOW - 20}, {"i:3", NOW - 30}});
    for (auto& m : messages) m.sender_name = m.sender = "someone@example.com";
    messages[0].text = "I asked Zed about it";
    messages[1].recipients = std::vector<MailRecipient>{{"Zed Young", "zy@example.com", true}};
    messages[1].full_text = false;
    auto texts = build_match_texts(messages);
    MailPlan plan;
    plan.from = {"zed"};
    auto found = find_matches(messages, texts, plan, NOW, std::nullopt);
    // Alternatives are only computed when the sender search neither matched nor left anything
    // undetermined.
    ASSERT_EQ(found.matched + found.undetermined, 0u);
    auto alt = find_sender_alternatives(messages, texts, plan, NOW, std::nullopt, found);
    // i:1 mentions the name in its text and i:2 lists it among its recipients, while i:3 does
    // neither and is left out.
    ASSERT_EQ(alt.hits.size(), 2u);
    EXPECT_EQ(alt.hits[0].id, "i:1");
    EXPECT_TRUE(alt.hits[0].mention);
    EXPECT_FALSE(alt.hits[0].recipient);
    EXPECT_EQ(alt.hits[1].id, "i:2");
    EXPECT_FALSE(alt.hits[1].mention);
    EXPECT_TRUE(alt.hits[1].recipient);
    EXPECT_TRUE(alt.incomplete) << "the recipient-only message lacks its full text";
    EXPECT_EQ(alt.total, 2u);

    // Not computed when the sender search left an undetermined message.
    messages[2].folder = MailFolder::NotKnown;
    messages[2].sender_name = "Zed";
    texts = build_match_texts(messages);
    found = find_matches(messages, texts, plan, NOW, std::nullopt);
    EXPECT_EQ(found.undetermined, 1u);
    alt = find_sender_alternatives(messages, texts, plan, NOW, std::nullopt, found);
    EXPECT_EQ(alt.total, 0u);
    EXPECT_FALSE(alt.incomplete);
}

}  // namespace
}  // namespace kavri::mailplan
