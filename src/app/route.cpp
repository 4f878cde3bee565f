// Reading the model's answer once and choosing the request's next step.
// Nothing here changes the App or writes a record: the same facts and the
// same answer always choose the same step.
#include "app/route.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "exec/policy.hpp"
#include "mail/mail_routes.hpp"
#include "mail/mail_wording.hpp"
#include "media/media_refusal.hpp"
#include "plan/document_plan.hpp"
#include "words/app_words.hpp"
#include "words/format_words.hpp"
#include "words/rewrite.hpp"
#include "words/word_split.hpp"

namespace kavri::app {

namespace fs = std::filesystem;

namespace {

// The one table both rule_name and rule_from_note scan in order. A Rule left out here names as ""
// and its note maps to no rule, so a new Rule needs an entry here and the array size raised with
// it.
constexpr std::array<std::pair<Rule, std::string_view>, 9> rule_names = {{
    {Rule::MediaListed, "media_listed"},
    {Rule::RefusalNotAboutRequest, "refusal_not_about_request"},
    {Rule::LiteralFilenameScope, "literal_filename_scope"},
    {Rule::NoNamesOwnWords, "no_names_own_words"},
    {Rule::FormatWordLiteral, "format_word_literal"},
    {Rule::FormatWordListing, "format_word_listing"},
    {Rule::FormatWordRetry, "format_word_retry"},
    {Rule::RefusalAskedAgain, "refusal_asked_again"},
    {Rule::GenericCredentialSearch, "generic_credential_search"},
}};

// ---- patterns of the request ----

const Regex& api_key_regex() {
    // Case-insensitive and whole words: "api key", "API-Keys", "api_key" and "apikey" all match.
    // It is built once on first use and shared by later calls.
    static const Regex re = Regex::fixed(R"((?i)\bapi[ _-]?keys?\b)");
    return re;
}
const Regex& scope_regex() {
    // Group 1 is the folder name after a place word and an optional "the" or "my": "keys in my
    // notes folder" captures "notes". The name must start with a letter or digit and holds no
    // spaces.
    static const Regex re = Regex::fixed(
        R"((?i)\b(?:under|in|inside|within|from)\s+(?:the\s+|my\s+)?([A-Za-z0-9][A-Za-z0-9._-]*)\s+(?:folder|directory|dir|subfolder)\b)");
    return re;
}
const Regex& stored_regex() {
    // Either word anywhere in the request marks the plan as a credential search.
    static const Regex re = Regex::fixed(R"((?i)\b(?:saved|stored)\b)");
    return re;
}

// The word just before the key phrase, trimmed and lowercased, must be one of these or absent.
// "find my api keys" gives "my" and goes on, while "rotate api keys" gives "rotate" and yields no
// plan.
constexpr std::string_view credential_lead_words[] = {
    "any",      "the",        "my",         "our",     "some",       "all",     "with",     "have",     "has",
    "having",   "containing", "contain",    "contains", "include",   "includes", "including", "mention",  "mentions",
    "mentioning", "for",      "of",         "about",   "and",        "or",      "an",       "a",        "to",
    "in",       "on",         "real",       "actual",  "stored",     "saved",   "active",   "live",     "valid",
    "working",  "exposed",    "leaked",     "hardcoded", "plaintext", "secret", "private",  "their",    "those",
    "these",    "that",       "which",      "find",    "search",     "locate",  "list",     "show",     "get",
    "me",       "docs",       "documents",  "files",   "where",      "hold",    "holding",  "store",    "storing",
    "keep",     "keeping"};

// The credential search the request asks for in plain words, or none.
std::optional<std::string> credential_plan(const RouteFacts& facts) {
    const std::string& request = facts.request;
    // Both layers of the result must hold a match; otherwise the request asks for no key search.
    auto found = api_key_regex().search(request);
    if (!found || !*found) return std::nullopt;
    // Only the last whitespace-separated word before the match counts. A request that starts with
    // the phrase leaves it empty.
    std::string before = request.substr(0, (*found)->start());
    std::string last;
    for (std::string_view word : word_split::split_whitespace(before)) last = std::string(word);
    // Punctuation is stripped from both ends, so "(my" becomes "my". A word of punctuation alone
    // becomes empty and passes like no word at all.
    std::size_t begin = 0, end = last.size();
    while (begin < end && !std::isalnum(static_cast<unsigned char>(last[begin]))) ++begin;
    while (end > begin && !std::isalnum(static_cast<unsigned char>(last[end - 1]))) --end;
    std::string lead = text::ascii_lower(std::string_view(last).substr(begin, end - begin));
    if (!lead.empty() && std::find(std::begin(credential_lead_words), std::end(credential_lead_words), lead) ==
                             std::end(credential_lead_words)) {
        return std::nullopt;
    }
    // File types come from plain substrings of the lowercased request, so they may sit inside
    // longer words: "keys in .env files" gives only "env".
    std::string lower = text::ascii_lower(request);
    auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    std::vector<std::string> types;
    if (has("docx") || has("word doc")) types.push_back("docx");
    if (has(".env") || has("env file") || has("dotenv")) types.push_back("env");
    if (has("markdown") || has(".md") || has("md file")) types.push_back("md");
    if (has("txt") || has("text file")) types.push_back("txt");
    // When no type is named, all four are searched.
    if (types.empty()) types = {"docx", "env", "md", "txt"};

    // The six spellings are the alternatives the plan matches. Types keep the docx, env, md, txt
    // order they were added in.
    Json plan{{"any", {"api key", "api keys", "api-key", "api-keys", "api_key", "api_keys"}}, {"types", types}};
    if (stored_regex().is_match(request)) plan["credential"] = true;
    // A scope is only taken with a known search root, and only when the named folder is a
    // directory directly under it. With root/notes present, "under the notes folder" gives scope
    // "notes".
    if (facts.search_root) {
        if (auto scope = scope_regex().search(request); scope && *scope && (*scope)->has(1)) {
            std::string name((*scope)->group(request, 1));
            std::error_code ec;
            // A name containing ".." is never joined. The error_code overload turns a filesystem
            // error into false rather than an exception.
            if (name.find("..") == std::string::npos && fs::is_directory(*facts.search_root / name, ec)) {
                plan["scope"] = name;
            }
        }
    }
    // The line is the plan word plus the compact JSON. It is handed on only if the same parser
    // that reads model plans accepts it.
    std::string line = "docsearch " + plan.dump();
    if (!document_plan::parse_plan(line)) return std::nullopt;
    return line;
}

// A line the word rules made, as a step; none when its note names no rule.
std::optional<Step> noted_line(std::string line, std::string_view note, std::string answer,
                               std::optional<ReaskTexts> reask, step::GenMs gen_ms) {
    // A note that names no rule gives none, and the caller falls back to its own step. Lines made
    // here are never media lines.
    std::optional<Rule> rule = rule_from_note(note);
    if (!rule) return std::nullopt;
    return step::UseLine{std::move(line), *rule, std::move(answer), std::move(reask), false, gen_ms};
}

// An accepted mail plan held to the request's words: a sent folder or an
// oldest-first order the words do not ask for goes.
step::RunMail run_mail(const MailFacts& facts, mailplan::MailPlan plan) {
    // A rewrite's text stands in for the user's words when it has one.
    const std::string words = facts.rewrite && facts.rewrite->text ? *facts.rewrite->text : facts.asked;
    step::RunMail ready;
    // The sent folder goes only when all four hold: the rewrite did not read the request as sent
    // mail, the plan picks the sent folder, it names a sender, and the words are not about sent
    // mail.
    if (!(facts.rewrite && facts.rewrite->state == mailroute::MailState::Sent) &&
        plan.folder == mailplan::MailFolder::Sent && !plan.from.empty() && !mailroute::is_about_sent_mail(words)) {
        plan.folder.reset();
        ready.sent_folder_dropped = true;
    }
    // An oldest-first order becomes newest-first when the words ask for the newest. Each flag
    // records which change was made.
    if (plan.order == mailplan::MailOrder::Oldest && mailroute::asks_for_newest(words)) {
        plan.order = mailplan::MailOrder::Newest;
        ready.oldest_order_dropped = true;
    }
    ready.plan = std::move(plan);
    return ready;
}

// Routing when the planner corrects its own lines. There are no literal filename or credential
// rules, and every refusal or unusable answer goes through the media review.
Step route_corrections(const RouteFacts& facts, const Answer& answer, step::GenMs gen_ms) {
    const std::string& text = answer.text;
    if (answer.is<Answer::MailPlan>()) {
        // A mail plan cannot run in a folder search, so the request ends with a sentence. The
        // generic sentence is used when the wording gives none, and the answer is kept as the
        // shown line.
        std::optional<std::string> sentence =
            mail_wording::mail_plan_failure_text({.reads_as_mail = facts.mail_words,
                                                  .model_reads_mail = facts.mail_available,
                                                  .outlook_present = facts.outlook_installed,
                                                  .last_asked = facts.request});
        return step::Finish{sentence.value_or("That reads as a mail search, and this folder search cannot read mail."),
                            "mail-plan-in-folder-search", text};
    }
    // Wraps the facts' folder test so it can be handed to the media checks.
    auto place = [&facts](std::string_view name) { return facts.folder_exists(name); };
    if (answer.is<Answer::DocumentPlan>()) {
        // A media command built from the request takes the place of the model's plan and is marked
        // as media.
        if (auto command = media::command_for_request(facts.request, place, *facts.clock)) {
            return step::UseLine{*command, Rule::MediaListed, text, std::nullopt, true, gen_ms};
        }
        return step::RunPlan{text, gen_ms};
    }
    if (answer.is<Answer::Command>()) return step::CheckCommand{text, LineSource::Model, gen_ms};
    // Refusal and Unusable both reach the review. Only a Refusal passes a slug; an unusable answer
    // passes none.
    std::optional<std::string_view> slug;
    if (const auto* refusal = std::get_if<Answer::Refusal>(&answer.kind)) slug = refusal->slug;
    media::RefusalReview review = media::review_media_refusal(facts.request, slug, place, *facts.clock);
    // Command gives a media line, and Listing replaces a refusal that does not fit the request.
    // Nothing refuses as needs-clarification, and Slug falls out to refuse with the review's own
    // text as the slug.
    switch (review.kind) {
        case media::RefusalReview::Kind::Command:
            return step::UseLine{review.text, Rule::MediaListed, text, std::nullopt, true, gen_ms};
        case media::RefusalReview::Kind::Listing:
            return step::UseLine{review.text, Rule::RefusalNotAboutRequest, text, std::nullopt, false, gen_ms};
        case media::RefusalReview::Kind::Nothing:
            return step::Refuse{text, "needs-clarification", gen_ms};
        case media::RefusalReview::Kind::Slug:
            break;
    }
    return step::Refuse{text, review.text, gen_ms};
}

// Routing when the planner does not correct its own lines.
Step route_assisted(const RouteFacts& facts, const Answer& answer, step::GenMs gen_ms) {
    const std::string& text = answer.text;
    // With a search root, a literal filename is checked before the answer's kind, so it wins over
    // any plan, command or refusal.
    if (facts.search_root) {
        if (auto literal = rewrite::literal_filename_command(facts.request, *facts.search_root)) {
            return step::LiteralFilename{*literal, text, gen_ms};
        }
    }
    if (answer.is<Answer::DocumentPlan>()) return step::SettlePlan{text, gen_ms};
    // With document search on, an unusable answer first gets the refusal rules with an empty slug.
    // Only when they still refuse does it run as written, carrying its reason.
    if (const auto* unusable = std::get_if<Answer::Unusable>(&answer.kind)) {
        if (facts.documents) {
            Step reasked = route_refusal(facts, text, "", gen_ms);
            if (!std::holds_alternative<step::Refuse>(reasked)) return reasked;
        }
        return step::RunAsIs{text, unusable->reason, gen_ms};
    }
    // Only Command, MailPlan and Refusal remain here, and the first two both go to the command
    // check.
    const auto* refusal = std::get_if<Answer::Refusal>(&answer.kind);
    if (!refusal) return step::CheckCommand{text, LineSource::Model, gen_ms};
    const std::string& slug = refusal->slug;
    if (!facts.documents) return step::Refuse{text, slug, gen_ms};
    // Only these two slugs may turn into the built-in key search. When no plan comes, the refusal
    // rules decide.
    if (slug == "needs-clarification" || slug == "needs-provenance-metadata") {
        if (auto line = credential_plan(facts)) return step::CredentialSearch{text, *line, gen_ms};
    }
    return route_refusal(facts, text, slug, gen_ms);
}

}  // namespace

// An unknown rule names as an empty string.
std::string_view rule_name(Rule rule) {
    for (const auto& [r, name] : rule_names) {
        if (r == rule) return name;
    }
    return "";
}

// The note must match a name exactly; the first table entry with that name wins.
std::optional<Rule> rule_from_note(std::string_view note) {
    for (const auto& [r, name] : rule_names) {
        if (name == note) return r;
    }
    return std::nullopt;
}

Answer read_answer(std::string text) {
    Answer answer;
    std::string_view trimmed = text;
    // Leading spaces, tabs and line breaks are skipped for the mail check only, and an answer of
    // whitespace alone becomes empty. The plan and refusal checks read the untrimmed text.
    trimmed.remove_prefix(std::min(trimmed.size(), trimmed.find_first_not_of(" \t\r\n") == std::string_view::npos
                                                       ? trimmed.size()
                                                       : trimmed.find_first_not_of(" \t\r\n")));
    // Checks run in the order mail, plan, refusal, so a line that matches more than one takes the
    // earliest kind.
    if (trimmed.starts_with("mailsearch ")) {
        answer.kind = Answer::MailPlan{};
    } else if (document_plan::starts_plan(text)) {
        answer.kind = Answer::DocumentPlan{};
    } else {
        policy::UnsupportedAnswer refusal = policy::parse_unsupported(text);
        switch (refusal.kind) {
            // Anything that is not a refusal is a command. A refusal with a known slug keeps that
            // slug; any other keeps the parser's text as the reason.
            case policy::UnsupportedAnswer::Kind::NotUnsupported: answer.kind = Answer::Command{}; break;
            case policy::UnsupportedAnswer::Kind::Known: answer.kind = Answer::Refusal{refusal.text}; break;
            case policy::UnsupportedAnswer::Kind::Invalid: answer.kind = Answer::Unusable{refusal.text}; break;
        }
    }
    // The text moves in only after every check, since the trimmed view points into it.
    answer.text = std::move(text);
    return answer;
}

Step route_file_answer(const RouteFacts& facts, const Answer& answer, step::GenMs gen_ms) {
    // One flag picks which of the two routings answers.
    return facts.corrections ? route_corrections(facts, answer, gen_ms) : route_assisted(facts, answer, gen_ms);
}

Step route_refusal(const RouteFacts& facts, const std::string& answer, const std::string& slug, step::GenMs gen_ms) {
    // The relevance check decides whether the refusal stands. A line whose note names a rule
    // replaces it, a re-ask asks the model again, and anything else refuses with the given slug.
    app_words::RefusalRelevance relevance = app_words::check_refusal_relevance(answer, facts.request);
    switch (relevance.kind) {
        case app_words::RefusalRelevance::Kind::nothing:
            break;
        case app_words::RefusalRelevance::Kind::line:
            if (auto line = noted_line(relevance.text, relevance.note, answer, std::nullopt, gen_ms)) return *line;
            break;
        case app_words::RefusalRelevance::Kind::reask:
            // The first answer's time is carried so the re-ask's time can be added to it; an
            // unknown time counts as 0.
            return step::AskAgain{RetryContext{answer, relevance.text, gen_ms.value_or(0), relevance.format_word}};
    }
    return step::Refuse{answer, slug, gen_ms};
}

Step route_reask_answer(const RouteFacts& facts, const std::string& answer, step::GenMs gen_ms,
                        const RetryContext& retry) {
    // The time of both asks, an unknown one counting as 0: 1200 ms first and 800 ms now give 2000.
    std::uint64_t total = retry.first_gen_ms + gen_ms.value_or(0);
    ReaskTexts texts{retry.prompt, answer};
    std::string chosen;
    // A format-word re-ask may give a plan line from the second answer. Failing that, the refusal
    // is judged by the first answer.
    if (retry.format_word) {
        auto place = [&facts](std::string_view name) { return facts.folder_exists(name); };
        if (auto plan = format_words::retry_plan(answer, facts.request, place)) {
            if (auto line = noted_line(plan->line, plan->note, retry.first_answer, texts, total)) return *line;
        }
        chosen = retry.first_answer;
    } else {
        // Otherwise a usable command in the second answer wins. Failing that, one of the two
        // answers is picked to judge the refusal.
        if (auto usable = app_words::usable_command_from_answer(answer)) {
            return step::UseLine{*usable, Rule::RefusalAskedAgain, retry.first_answer, texts, false, total};
        }
        chosen = app_words::pick_reasked_answer(retry.first_answer, answer, facts.request);
    }
    // The slug comes from the chosen answer only if it is a known refusal, else it is empty. The
    // step always carries the first answer.
    policy::UnsupportedAnswer refusal = policy::parse_unsupported(chosen);
    std::string slug = refusal.kind == policy::UnsupportedAnswer::Kind::Known ? refusal.text : "";
    return step::Refuse{retry.first_answer, slug, total};
}

bool wants_readings(const RouteFacts& facts, std::string_view line) {
    // Readings are wanted only outside corrections, with readings on, for a best-fit plan whose
    // parsed plan has concepts, no also terms and no credential flag.
    if (facts.corrections || !facts.meanings || !document_plan::is_best_fit(line)) return false;
    auto plan = document_plan::parse_plan(document_plan::without_best_fit(line));
    return plan && !plan->concepts.empty() && plan->also.empty() && !plan->credential;
}

Step route_mail_answer(const MailFacts& facts, const std::string& answer, const mailplan::MailAnswer& parsed) {
    const std::string& asked = facts.asked;
    const bool replies = mailroute::asks_about_my_replies(asked);
    // The replies sentence serves every failure below when the request asks about the user's
    // replies.
    const std::string sentence_r =
        replies ? "Kavri cannot tell which emails have been replied to. Try searching by a sender, a subject or words "
                  "in the email."
                : "Kavri could not use the model's mail search. Try the request again in other words.";
    // Reply wording without a mail word read as mail only by its rewrite: a
    // file search is what the user more likely meant.
    const bool rewrite_only = facts.rewrite && !facts.rewrite->mail_word;

    if (const auto* search = std::get_if<mailplan::MailAnswer::Search>(&parsed.kind)) {
        int v = search->plan.version;
        // The contract "mail" takes only version 1, and "mail-calendar-v2" takes 1 or 2. Any other
        // contract, such as "none", takes no plan, and version 2 under "mail" ends with reason
        // "plan-version-2-not-in-contract-mail".
        bool accepted =
            (facts.contract == "mail" && v == 1) || (facts.contract == "mail-calendar-v2" && (v == 1 || v == 2));
        if (!accepted) {
            if (rewrite_only) return step::SearchFilesInstead{"reply-wording-without-mail-plan"};
            return step::Finish{sentence_r, fmt::format("plan-version-{}-not-in-contract-{}", v, facts.contract), {}};
        }
        return run_mail(facts, search->plan);
    }
    // Any answer but a search goes to the file side when the request is rewrite-only, before its
    // kind is looked at.
    if (rewrite_only) return step::SearchFilesInstead{"reply-wording-without-mail-plan"};
    if (const auto* invalid = std::get_if<mailplan::MailAnswer::Invalid>(&parsed.kind)) {
        return step::Finish{sentence_r, "invalid-mail-plan:" + invalid->message, {}};
    }
    if (std::holds_alternative<mailplan::MailAnswer::NotMail>(parsed.kind)) {
        static constexpr std::string_view file_words[] = {"rg",   "ls",   "find", "grep",     "sort",
                                                          "head", "tail", "stat", "docsearch"};
        // The answer's first word, matched exactly, tells whether it is a file line: "rg -i
        // budget" gives "rg".
        std::string_view first = text::trim_white_space(answer);
        first = first.substr(0, std::min(first.size(), first.find_first_of(" \t\r\n\f\v")));
        if (std::find(std::begin(file_words), std::end(file_words), first) != std::end(file_words)) {
            return step::SearchFilesInstead{"file-line"};
        }
        return step::Finish{replies ? sentence_r
                                    : "Kavri could not turn that into an Outlook mail search. Try naming a sender, a "
                                      "subject or words in the email.",
                            "not-a-mail-plan",
                            {}};
    }
    // Search, Invalid and NotMail have all returned by here, so the answer is the unsupported
    // kind.
    const std::string& slug = std::get<mailplan::MailAnswer::Unsupported>(parsed.kind).slug;
    // Refusals that concern files rather than mail hand the words to the file search.
    if (slug == "needs-image-content" || slug == "needs-provenance-metadata" || slug == "needs-document-format") {
        return step::SearchFilesInstead{"file-only-refusal:" + slug};
    }
    std::string status;
    // Each slug named here gets its own status sentence. Any other slug takes the policy's wording
    // for the request.
    if (slug == "needs-email-access") {
        status = "Kavri searches the mail Outlook keeps on this Mac. It cannot reach Gmail, other IMAP or web mail "
                 "directly, and it never reads passwords or keys out of email.";
    } else if (slug == "not-a-file-search") {
        status = replies ? sentence_r
                         : "Kavri only finds email. It never sends, replies to, forwards, deletes, moves or marks "
                           "messages.";
    } else {
        status = policy::refusal_text(slug, asked);
    }
    // The reason and the shown line both read "unsupported:" followed by the slug.
    return step::Finish{status, "unsupported:" + slug, "unsupported:" + slug};
}

}  // namespace kavri::app
