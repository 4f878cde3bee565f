/*
 * Tests parse_answer_line, which sorts one answer line into four kinds: a Search carrying a filled
 * MailPlan, an Unsupported slug, NotMail, or Invalid with a message naming the first rule broken.
 * outcome flattens the answer to one string so that a single table can check every kind, and
 * plan_of pulls the plan out of a search line for field-by-field checks. Further tests cover the
 * helpers the plan rules rest on: split_words and fold_plural, normalise_attachment_extension,
 * parse_iso_date, folder_from_name and period_from_slug.
 */
#include "mail/mail_plan.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavri::mailplan {
namespace {

// "search", "unsupported:<slug>", "not mail" or "invalid:<message>".
std::string outcome(std::string_view line) {
    // Tests each alternative of answer.kind in turn. Anything that is not Search, Unsupported or
    // NotMail is taken to be Invalid, and its message is appended.
    auto answer = parse_answer_line(line);
    if (std::holds_alternative<MailAnswer::Search>(answer.kind)) return "search";
    if (auto* u = std::get_if<MailAnswer::Unsupported>(&answer.kind)) return "unsupported:" + u->slug;
    if (std::holds_alternative<MailAnswer::NotMail>(answer.kind)) return "not mail";
    return "invalid:" + std::get<MailAnswer::Invalid>(answer.kind).message;
}

// Wraps a JSON plan in the mailsearch keyword and returns the parsed plan. If the line does not
// come back as a search, the outcome is reported as a test failure and a default MailPlan is
// returned so the remaining checks still run.
MailPlan plan_of(std::string_view json) {
    auto answer = parse_answer_line("mailsearch " + std::string(json));
    auto* search = std::get_if<MailAnswer::Search>(&answer.kind);
    if (!search) {
        ADD_FAILURE() << json << " -> " << outcome("mailsearch " + std::string(json));
        return {};
    }
    return search->plan;
}

// The line is trimmed of surrounding white space, Unicode spaces included, and must be a single
// line, though a carriage return, trailing or inside the JSON, is accepted. Only a lowercase
// "mailsearch" keyword followed by a space and text starts a search. A lowercase "unsupported:"
// prefix needs an exact known slug or gives "unknown slug". Every other line, blank ones included,
// is not mail. The JSON must be an object, and parser messages pass through after "invalid:".
TEST(MailAnswerLine, SortsAnswersAndNamesTheFirstBrokenRule) {
    // Unknown keys, even ones differing only in case, are reported ahead of the limit check. v
    // must be 1 or 2: the float 1.0 is accepted but 2.0 is not. With a repeated key only the last
    // counts, so {"v":3,"v":2} is a search.
    struct Case {
        // folder is null or a known lowercase name. The from, to, subject and exclude fields take
        // a list, which may be empty, and every term must yield at least one word, so "--" or a
        // number fails. concepts takes at most 8 groups, each a list of 1 to 8 such terms, and an
        // empty concepts list is allowed.
        std::string line, want;
    };
    // Under v1, time may hold only within_days, a positive integer. v2 also accepts a known period
    // slug, a year (2198 passes, 1899 and 2199 fail), a month from 1 to 12 with an optional year,
    // or after and before dates with after strictly first; mixing these kinds fails. attachments
    // is null, true or a non-empty list of valid extensions, order a lowercase name, and limit an
    // integer from 1 to 500. The final rows show a fixed check order, whatever the key order:
    // attachments before time, concepts and order before limit.
    const std::vector<Case> cases = {
        // line shapes
        {R"(  mailsearch {"v":1}  )", "search"},
        {"mailsearch {\"v\":1}\n", "search"},
        {"\xE2\x80\x83mailsearch {\"v\":1}\xC2\xA0", "search"},  // Unicode white space trimmed
        {"mailsearch {\"v\":1}\nmailsearch {\"v\":1}", "invalid:more than one line"},
        {"hello\nworld", "invalid:more than one line"},
        {"mailsearch {\"v\":1}\r", "search"},
        {"mailsearch {\"v\":\r1}", "search"},
        {"", "not mail"},
        {" \n\t ", "not mail"},
        {"mailsearch", "not mail"},
        {"mailsearch ", "not mail"},
        {"Mailsearch {\"v\":1}", "not mail"},
        {"mailsearch{\"v\":1}", "not mail"},
        {"find . -name x", "not mail"},
        {"unsupported:needs-email-access", "unsupported:needs-email-access"},
        {"unsupported:needs-provenance-metadata", "unsupported:needs-provenance-metadata"},
        {"unsupported: needs-email-access", "invalid:unknown slug"},
        {"unsupported:Needs-email-access", "invalid:unknown slug"},
        {"unsupported:", "invalid:unknown slug"},
        {"Unsupported:needs-email-access", "not mail"},
        {"mailsearch []", "invalid:plan is not an object"},
        {"mailsearch \"v\"", "invalid:plan is not an object"},
        {"mailsearch {\"v\":1", "invalid:json: expecting ',' delimiter"},
        {"mailsearch {\"v\":1} trailing", "invalid:json: extra data"},
        // keys and version
        {R"(mailsearch {"v":1,"V":1})", "invalid:unknown fields"},
        {R"(mailsearch {"v":1,"limit":0,"colour":"red"})", "invalid:unknown fields"},
        {R"(mailsearch {"from":["orla"]})", "invalid:v must be 1 or 2"},
        {R"(mailsearch {"v":3})", "invalid:v must be 1 or 2"},
        {R"(mailsearch {"v":0})", "invalid:v must be 1 or 2"},
        {R"(mailsearch {"v":-1})", "invalid:v must be 1 or 2"},
        {R"(mailsearch {"v":"1"})", "invalid:v must be 1 or 2"},
        {R"(mailsearch {"v":2.0})", "invalid:v must be 1 or 2"},
        {R"(mailsearch {"v":18446744073709551617})", "invalid:v must be 1 or 2"},
        {R"(mailsearch {"v":1.0})", "search"},
        {R"(mailsearch {"v":3,"v":2})", "search"},
        // folder
        {R"(mailsearch {"v":1,"folder":null})", "search"},
        {R"(mailsearch {"v":1,"folder":"junk"})", "search"},
        {R"(mailsearch {"v":1,"folder":"Inbox"})", "invalid:folder"},
        {R"(mailsearch {"v":1,"folder":"other"})", "invalid:folder"},
        {R"(mailsearch {"v":1,"folder":1})", "invalid:folder"},
        // term lists
        {R"(mailsearch {"v":1,"from":[]})", "search"},
        {R"(mailsearch {"v":1,"from":null})", "invalid:terms must be a non-empty list"},
        {R"(mailsearch {"v":1,"to":"orla"})", "invalid:terms must be a non-empty list"},
        {R"(mailsearch {"v":1,"exclude":{}})", "invalid:terms must be a non-empty list"},
        {R"(mailsearch {"v":1,"from":["--"]})", "invalid:term has no words"},
        {R"(mailsearch {"v":1,"subject":[1]})", "invalid:term has no words"},
        {R"(mailsearch {"v":1,"subject":["caf\u00e9"]})", "search"},
        {R"(mailsearch {"v":1,"subject":["\u00e9\u00e8"]})", "invalid:term has no words"},
        {R"(mailsearch {"v":1,"subject":["\u212a"]})", "search"},  // the Kelvin sign lower-cases to k
        {R"(mailsearch {"v":1,"folder":"x","from":null})", "invalid:folder"},
        {R"(mailsearch {"v":1,"from":["--"],"to":null})", "invalid:term has no words"},
        // concepts
        {R"(mailsearch {"v":1,"concepts":[]})", "search"},
        {R"(mailsearch {"v":1,"concepts":null})", "invalid:concepts must be at most 8 groups"},
        {R"(mailsearch {"v":1,"concepts":[["a"],["b"],["c"],["d"],["e"],["f"],["g"],["h"],["i"]]})",
         "invalid:concepts must be at most 8 groups"},
        {R"(mailsearch {"v":1,"concepts":[["a"],["b"],["c"],["d"],["e"],["f"],["g"],["h"]]})", "search"},
        {R"(mailsearch {"v":1,"concepts":[[]]})", "invalid:each concepts group needs 1..8 alternatives"},
        {R"(mailsearch {"v":1,"concepts":["a"]})", "invalid:each concepts group needs 1..8 alternatives"},
        {R"(mailsearch {"v":1,"concepts":[["a","b","c","d","e","f","g","h","i"]]})",
         "invalid:each concepts group needs 1..8 alternatives"},
        {R"(mailsearch {"v":1,"concepts":[["a","!"]]})", "invalid:term has no words"},
        // attachments
        {R"(mailsearch {"v":1,"attachments":null})", "search"},
        {R"(mailsearch {"v":1,"attachments":true})", "search"},
        {R"(mailsearch {"v":1,"attachments":false})", "invalid:attachments"},
        {R"(mailsearch {"v":1,"attachments":[]})", "invalid:attachments"},
        {R"(mailsearch {"v":1,"attachments":"pdf"})", "invalid:attachments"},
        {R"(mailsearch {"v":1,"attachments":["pdf",1]})", "invalid:attachments"},
        {R"(mailsearch {"v":1,"attachments":["tar.gz"]})", "invalid:attachments"},
        {R"(mailsearch {"v":1,"attachments":["pdf\n"]})", "invalid:attachments"},
        // time
        {R"(mailsearch {"v":1,"time":null})", "search"},
        {R"(mailsearch {"v":1,"time":{"within_days":7}})", "search"},
        {R"(mailsearch {"v":1,"time":{"within_days":0}})", "invalid:time"},
        {R"(mailsearch {"v":1,"time":{"within_days":-3}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"within_days":-3}})", "invalid:time"},
        {R"(mailsearch {"v":1,"time":{"within_days":7.0}})", "invalid:time"},
        {R"(mailsearch {"v":1,"time":{"within_days":"7"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"within_days":7,"period":"today"}})", "invalid:time"},
        {R"(mailsearch {"v":1,"time":{"period":"today"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"period":"today"}})", "search"},
        {R"(mailsearch {"v":1,"time":7})", "invalid:time"},
        {R"(mailsearch {"v":1,"time":"today"})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":[]})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"period":"Today"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"period":"last_decade"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"period":3}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"period":"today","year":2024}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"year":2024}})", "search"},
        {R"(mailsearch {"v":2,"time":{"year":1899}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"year":2198}})", "search"},
        {R"(mailsearch {"v":2,"time":{"year":2199}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"year":"2024"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"month":2}})", "search"},
        {R"(mailsearch {"v":2,"time":{"month":12,"year":2024}})", "search"},
        {R"(mailsearch {"v":2,"time":{"year":2024,"month":13}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"month":0}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"month":5,"year":2199}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"year":2024,"after":"2024-01-01"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"after":"2024-05-01"}})", "search"},
        {R"(mailsearch {"v":2,"time":{"before":"2199-12-31"}})", "search"},
        {R"(mailsearch {"v":2,"time":{"after":"2024-05-01","before":"2024-05-02"}})", "search"},
        {R"(mailsearch {"v":2,"time":{"after":"2024-05-01","before":"2024-05-01"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"after":"2024-05-02","before":"2024-05-01"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"before":"2024-02-30"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"before":"2023-02-29"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"before":"2024-02-29"}})", "search"},
        {R"(mailsearch {"v":2,"time":{"before":"2024-5-01"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"before":"1899-12-31"}})", "invalid:time"},
        {R"(mailsearch {"v":2,"time":{"before":20240501}})", "invalid:time"},
        // order and limit
        {R"(mailsearch {"v":1,"order":"oldest"})", "search"},
        {R"(mailsearch {"v":1,"order":"Oldest"})", "invalid:order"},
        {R"(mailsearch {"v":1,"order":null})", "invalid:order"},
        {R"(mailsearch {"v":1,"limit":500})", "search"},
        {R"(mailsearch {"v":1,"limit":1})", "search"},
        {R"(mailsearch {"v":1,"limit":501})", "invalid:limit"},
        {R"(mailsearch {"v":1,"limit":0})", "invalid:limit"},
        {R"(mailsearch {"v":1,"limit":-5})", "invalid:limit"},
        {R"(mailsearch {"v":1,"limit":10.0})", "invalid:limit"},
        {R"(mailsearch {"v":1,"limit":null})", "invalid:limit"},
        // two broken rules: the earlier check speaks
        {R"(mailsearch {"v":1,"order":"random","limit":0})", "invalid:order"},
        {R"(mailsearch {"v":1,"time":{"within_days":0},"attachments":false})", "invalid:attachments"},
        {R"(mailsearch {"v":1,"limit":0,"concepts":[[]]})", "invalid:each concepts group needs 1..8 alternatives"},
    };
    // Each failing row prints its line.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.line), c.want) << "line: " << c.line;
}

TEST(MailAnswerLine, FillsThePlan) {
    // A minimal v1 plan shows the defaults: limit 50, newest first, empty term and concept lists,
    // and no attachment, folder or time filter.
    const MailPlan defaults = plan_of(R"({"v":1})");
    EXPECT_EQ(defaults.version, 1);
    EXPECT_EQ(defaults.limit, 50u);
    EXPECT_EQ(defaults.order, MailOrder::Newest);
    EXPECT_TRUE(defaults.from.empty() && defaults.concepts.empty());
    EXPECT_FALSE(defaults.attachments || defaults.folder || defaults.within_days || defaults.calendar);
    // A float version equal to 1 is stored as the integer 1.
    EXPECT_EQ(plan_of(R"({"v":1.0})").version, 1);

    // Sets every field at once under v2.
    const MailPlan full = plan_of(
        R"({"v":2,"from":["Orla ","orla"],"to":["Ben"],"subject":["Q3 Budget"],"exclude":["draft"],)"
        R"("concepts":[["invoice","receipt"],["paid"]],"attachments":[".PDF","docx","..tar","PDF"],)"
        R"("folder":"archive","time":{"after":"2024-03-01"},"order":"oldest","limit":7})");
    EXPECT_EQ(full.version, 2);
    EXPECT_EQ(full.from, (std::vector<std::string>{"Orla ", "orla"}));  // the model's spelling, repeats kept
    EXPECT_EQ(full.to, (std::vector<std::string>{"Ben"}));
    EXPECT_EQ(full.subject, (std::vector<std::string>{"Q3 Budget"}));
    EXPECT_EQ(full.exclude, (std::vector<std::string>{"draft"}));
    EXPECT_EQ(full.concepts, (std::vector<std::vector<std::string>>{{"invoice", "receipt"}, {"paid"}}));
    ASSERT_TRUE(full.attachments);
    // Each extension is normalised as normalise_attachment_extension does, with leading dots
    // removed and the text lower-cased. The repeated "pdf" stays, in its original order.
    EXPECT_EQ(std::get<AttachmentFilter::Extensions>(full.attachments->kind).list,
              (std::vector<std::string>{"pdf", "docx", "tar", "pdf"}));
    EXPECT_EQ(full.folder, MailFolder::Archive);
    ASSERT_TRUE(full.calendar);
    // after alone gives a Range with after set and before empty.
    const auto& range = std::get<MailTimeSpec::Range>(full.calendar->kind);
    EXPECT_EQ(range.after, (MailDate{2024, 3, 1}));
    EXPECT_FALSE(range.before);
    EXPECT_EQ(full.order, MailOrder::Oldest);
    EXPECT_EQ(full.limit, 7u);

    // attachments true maps to Any, with no extension list.
    EXPECT_TRUE(std::holds_alternative<AttachmentFilter::Any>(plan_of(R"({"v":1,"attachments":true})").attachments->kind));
    // within_days goes to its own field, not to calendar.
    EXPECT_EQ(plan_of(R"({"v":1,"time":{"within_days":7}})").within_days, 7u);
    // An integer too large for 64 bits saturates.
    EXPECT_EQ(plan_of(R"({"v":1,"time":{"within_days":99999999999999999999999}})").within_days,
              std::numeric_limits<std::uint64_t>::max());
    // A month without a year leaves the year empty.
    const auto month = plan_of(R"({"v":2,"time":{"month":2}})").calendar;
    ASSERT_TRUE(month);
    EXPECT_EQ(std::get<MailTimeSpec::Month>(month->kind), (MailTimeSpec::Month{2, std::nullopt}));
    // The slug last_month becomes MailPeriod::LastMonth.
    const auto period = plan_of(R"({"v":2,"time":{"period":"last_month"}})").calendar;
    ASSERT_TRUE(period);
    EXPECT_EQ(std::get<MailTimeSpec::Period>(period->kind).period, MailPeriod::LastMonth);
    // The last of a repeated key counts.
    EXPECT_EQ(plan_of(R"({"v":1,"limit":0,"limit":9})").limit, 9u);
}

// Words are runs of ASCII letters and digits after Unicode lower-casing, so the Kelvin sign joins
// "elvin". Anything else separates words: spaces, punctuation, underscore, hyphen, invalid bytes,
// and characters that stay outside ASCII, which is why the caf row keeps only "caf". Repeats are
// kept, and each word is passed through fold_plural.
TEST(MailPlanWords, SplitsFoldsAndLowerCases) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"Invoices, PARTIES and glass", {"invoice", "party", "and", "glass"}},
        {"bus ties news", {"bus", "ties", "new"}},
        {"caf\xC3\xA9 au lait", {"caf", "au", "lait"}},
        {"\xE2\x84\xAA" "elvin", {"kelvin"}},                 // Kelvin sign
        {"\xC4\xB0stanbul", {"i", "stanbul"}},                // İ lower-cases to i and a combining dot
        {"Q3-2024 report_v2", {"q3", "2024", "report", "v2"}},
        {"a  a", {"a", "a"}},
        {"--", {}},
        {"", {}},
        {"\xFF\xFEok", {"ok"}},                               // invalid bytes separate
    };
    for (const auto& c : cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;

    // fold_plural only changes endings. "ies" becomes "y" in "cries" and "series", but "ties"
    // stays. A final "s" goes from "news" and "this", but not from "glass", "bus", "is" or "ss".
    // An empty word stays empty.
    struct Fold {
        std::string word, folded;
    };
    const std::vector<Fold> folds = {{"invoices", "invoice"}, {"parties", "party"}, {"glass", "glass"},
                                     {"bus", "bus"},          {"ties", "ties"},     {"news", "new"},
                                     {"cries", "cry"},        {"ss", "ss"},         {"this", "thi"},
                                     {"is", "is"},            {"series", "sery"},   {"", ""}};
    for (const auto& f : folds) EXPECT_EQ(fold_plural(f.word), f.folded) << f.word;
}

// Leading dots are dropped and the text is lower-cased. What remains must be one to eight ASCII
// letters or digits, so inner dots, spaces, tabs, line ends, a NUL, non-ASCII bytes and a ninth
// character all reject it, while the Kelvin sign still folds to k.
TEST(MailPlanWords, AttachmentExtensions) {
    struct Case {
        std::string value;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {".PDF", "pdf"},       {"..tar", "tar"},       {"docx", "docx"},      {"12345678", "12345678"},
        {"123456789", {}},     {"tar.gz", {}},         {"p f", {}},           {"", {}},
        {"...", {}},           {"pdf\n", {}},          {"pd\nf", {}},         {"pdf\r", {}},
        {std::string("pdf\0", 4), {}},                 {"\tpdf", {}},         {"p\xC3\xA9", {}},
        {"\xE2\x84\xAA" "ey", "key"},                  {".Docx", "docx"},     {"pdf ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_attachment_extension(c.value), c.want) << c.value;
}

// parse_iso_date needs four, two and two ASCII digits joined by hyphens, with nothing around them.
// The date must fall from 1900-01-01 to 2199-12-31 and have a real month and day. Leap years
// follow the Gregorian rule: 2000 has February 29, but 1900 and 2100 do not.
TEST(MailPlanDates, RealDatesOnly) {
    struct Case {
        std::string text;
        std::optional<MailDate> want;
    };
    const std::vector<Case> cases = {
        {"2024-05-07", MailDate{2024, 5, 7}}, {"2024-02-29", MailDate{2024, 2, 29}}, {"2000-02-29", MailDate{2000, 2, 29}},
        {"1900-02-29", {}},                   {"2100-02-29", {}},                    {"2023-02-29", {}},
        {"2199-12-31", MailDate{2199, 12, 31}}, {"2200-01-01", {}},                  {"1899-12-31", {}},
        {"1900-01-01", MailDate{1900, 1, 1}}, {"2024-04-31", {}},                    {"2024-00-10", {}},
        {"2024-13-01", {}},                   {"2024-01-00", {}},                    {"2024-1-01", {}},
        {"2024-01-01 ", {}},                  {"2024/01/01", {}},                    {"２０２４-01-01", {}},
        {"+024-01-01", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_iso_date(c.text), c.want) << c.text;
    // Folder names and period slugs match only their exact lowercase spelling with underscores;
    // any other spelling gives nullopt.
    EXPECT_EQ(folder_from_name("sent"), MailFolder::Sent);
    EXPECT_EQ(folder_from_name("Sent"), std::nullopt);
    EXPECT_EQ(period_from_slug("this_week"), MailPeriod::ThisWeek);
    EXPECT_EQ(period_from_slug("this week"), std::nullopt);
}

}  // namespace
}  // namespace kavri::mailplan
