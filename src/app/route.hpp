// The road of a model answer, as values: the answer read once where it
// arrives, the rules that made a line of the App's own, and the step the
// request takes next. Choosing the step is a function of the request's facts
// and the answer alone; carrying it out (app_route.cpp) is where the App
// changes, records and sends.
//
//   route::Answer answer = route::read_answer(text);
//   route::Step step = route::route_file_answer(facts, answer, gen_ms);
//   drive(app, std::move(step));   // each step may hand on the next one
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock.hpp"
#include "mail/mail_plan.hpp"
#include "mail/mail_rewrites.hpp"

namespace kavri::app {

// A re-ask of the model in progress after a refusal.
struct RetryContext {
    std::string first_answer;
    std::string prompt;  // what the model was asked the second time
    std::uint64_t first_gen_ms = 0;
    bool format_word = false;  // the prompt is the request rewritten for its format words
};

// The prompt and answer of a re-ask, when the line came from one.
struct ReaskTexts {
    std::string prompt;
    std::string answer;
};

enum class LineSource { Model, App };

// The rules that give a request a line of the App's own instead of the
// model's. Their names are written only into the records.
enum class Rule : std::uint8_t {
    MediaListed,
    RefusalNotAboutRequest,
    LiteralFilenameScope,
    NoNamesOwnWords,
    FormatWordLiteral,
    FormatWordListing,
    FormatWordRetry,
    RefusalAskedAgain,
    GenericCredentialSearch,
};
std::string_view rule_name(Rule rule);
// The rule a word-rule note names; none for a note no rule has.
std::optional<Rule> rule_from_note(std::string_view note);

// The model's one-line answer, read once.
struct Answer {
    struct DocumentPlan {};  // starts with the plan word
    struct Command {};       // a shell line for the policy to judge
    struct MailPlan {};      // a "mailsearch " line
    struct Refusal {         // "unsupported:" with a known slug
        std::string slug;
    };
    struct Unusable {  // "unsupported:" with something else after it
        std::string reason;
    };
    std::string text;
    std::variant<DocumentPlan, Command, MailPlan, Refusal, Unusable> kind;

    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
};
Answer read_answer(std::string text);

// What the file-side route reads of the request and the system.
struct RouteFacts {
    std::string request;  // the user's words as asked
    std::optional<std::filesystem::path> search_root;
    bool corrections = false;  // the planner corrects its own lines
    bool documents = false;    // document search is on
    bool meanings = false;     // the model gives alternative readings
    bool mail_words = false;
    bool mail_available = false;
    bool outlook_installed = false;
    std::function<bool(std::string_view)> folder_exists;  // a folder under the search folder
    const Clock* clock = nullptr;
};

// What the mail-side route reads.
struct MailFacts {
    std::string asked;
    std::optional<mailroute::MailRouteRewrite> rewrite;
    std::string contract;  // the model's mail contract name, "none" without one
};

namespace step {
using GenMs = std::optional<std::uint64_t>;
// A line the rules made: recorded, worded, then run as a plan or a command.
struct UseLine {
    std::string line;
    Rule rule;
    std::string answer;  // the model's answer it replaces
    std::optional<ReaskTexts> reask;
    bool media = false;  // the results are media results
    GenMs gen_ms;
};
// The request names an exact file inside a named folder.
struct LiteralFilename {
    std::string line;
    std::string answer;
    GenMs gen_ms;
};
// The model's own plan, settled against the request's words.
struct SettlePlan {
    std::string answer;
    GenMs gen_ms;
};
struct RunPlan {
    std::string line;
    GenMs gen_ms;
};
// A shell line: repaired, recorded, then run or held for approval.
struct CheckCommand {
    std::string line;
    LineSource source;
    GenMs gen_ms;
};
// An unreadable refusal runs as written: the runner refuses it and says why.
struct RunAsIs {
    std::string answer;
    std::string reason;
    GenMs gen_ms;
};
struct CredentialSearch {
    std::string answer;
    std::string line;
    GenMs gen_ms;
};
struct AskAgain {
    RetryContext retry;
};
struct AskReadings {
    std::string line;
    GenMs gen_ms;
};
struct StartSearch {
    std::string line;
};
struct WaitForApproval {};
// A refusal worded for the user.
struct Refuse {
    std::string answer;
    std::string slug;
    GenMs gen_ms;
};
// A mail plan the model made, settled against the request's words: it runs
// as the mail job unless a search is running.
struct RunMail {
    mailplan::MailPlan plan;
    bool sent_folder_dropped = false;
    bool oldest_order_dropped = false;
};
// The mail side gives up: its request ends, and the words go on as a file search.
struct SearchFilesInstead {
    std::string reason;
};
// The request, ended on the mail side, goes to the model again as a file search.
struct AskAsFiles {};
// The request ends with a sentence and searched nothing.
struct Finish {
    std::string sentence;
    std::string reason;
    std::optional<std::string> shown_line;  // the line the search details show
};
}  // namespace step

using Step = std::variant<step::UseLine, step::LiteralFilename, step::SettlePlan, step::RunPlan, step::CheckCommand,
                          step::RunAsIs, step::CredentialSearch, step::AskAgain, step::AskReadings, step::StartSearch,
                          step::WaitForApproval, step::Refuse, step::RunMail, step::SearchFilesInstead,
                          step::Finish, step::AskAsFiles>;

// The first step of a file-side answer.
Step route_file_answer(const RouteFacts& facts, const Answer& answer, step::GenMs gen_ms);
// The step after a re-ask's answer (empty when the re-ask failed).
Step route_reask_answer(const RouteFacts& facts, const std::string& answer, step::GenMs gen_ms,
                        const RetryContext& retry);
// A refusal the words of the request may turn into a line or a re-ask.
Step route_refusal(const RouteFacts& facts, const std::string& answer, const std::string& slug, step::GenMs gen_ms);
// The step a mail-side answer takes.
Step route_mail_answer(const MailFacts& facts, const std::string& answer, const mailplan::MailAnswer& parsed);
// Whether a document plan waits for the model's alternative readings first.
bool wants_readings(const RouteFacts& facts, std::string_view line);

}  // namespace kavri::app
