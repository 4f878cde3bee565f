// Model refusals read against the user's own words: a refusal the words
// back stands; otherwise a line is built from the words, or the model is
// asked again with the request stripped of its time words.

#include <algorithm>
#include <unordered_set>

#include "common/text.hpp"
#include "exec/policy.hpp"
#include "plan/document_plan.hpp"
#include "words/app_words.hpp"
#include "words/format_words.hpp"
#include "words/word_split.hpp"

namespace kavri::app_words {

namespace {


// Checks a model refusal against the request. A document-format refusal first asks format_words
// for a plan. Otherwise the refusal stands when the request's words back its slug; failing that, a
// plan line is built from the words. Failing both, the model is asked again with the time-word
// tokens removed and function words trimmed from the ends.
constexpr std::string_view kCommonWords[] = {"today", "yesterday", "tomorrow", "tonight", "now",    "recent",  "recently",
                                "latest", "newest",   "oldest",   "last",    "past",   "this",    "next",
                                "week",  "weeks",     "weekend",  "month",   "months", "year",    "years",
                                "day",   "days",      "hour",     "hours",   "minute", "minutes", "ago"};
// These words are trimmed only from the two ends of the re-ask prompt, never from its middle.
constexpr std::string_view kFunctionWords[] = {"in", "of", "on", "at", "for", "the", "and", "from", "since", "within", "during"};
constexpr std::string_view kActionVerbs[] = {"delete",  "remove",    "erase",     "wipe",      "shred",   "trash",   "move",
                                "relocate", "rename",   "copy",      "duplicate", "put",     "forward", "send",
                                "email",   "share",     "upload",    "print",     "reveal",  "display", "dump",
                                "validate", "verify",   "test",      "check",     "try",     "log",     "authenticate",
                                "work",    "rotate",    "revoke",    "edit",      "replace", "create",  "write",
                                "install", "execute",   "summarize", "summarise", "translate"};
constexpr std::string_view kImageWords[] = {"image", "images", "photo", "photos", "picture", "pictures", "pic",
                               "pics",  "screenshot", "screenshots", "png", "pngs", "jpg", "jpgs",
                               "jpeg",  "jpegs", "heic", "gif", "gifs", "pixel", "pixels", "ocr",
                               "scan",  "scans", "scanned"};
constexpr std::string_view kMailWords[] = {"mail", "imap", "email", "mails", "gmail", "inbox",
                              "emails", "inboxes", "mailbox", "outlook", "mailboxes"};
constexpr std::string_view kVagueWords[] = {"it", "that", "thing", "stuff", "things", "whatever", "something"};
constexpr std::string_view kProvenanceWords[] = {"who", "wrote", "author", "authors", "written", "authored", "downloaded",
                                    "personally"};
constexpr std::string_view kFormatWords[] = {"doc",  "ppt",   "xls",   "csv",     "odt",     "ods",         "odp",
                                "rtf",  "ocr",   "pdf",   "xlsx",    "epub",    "scan",        "pdfs",
                                "excel", "scans", "keynote", "scanned", "keynotes", "libreoffice",
                                "spreadsheet", "opendocument", "spreadsheets"};
constexpr std::string_view kDottedTokens[] = {".pages", ".key", ".ppt", ".pps", ".odp", ".doc", ".odt"};

// Every form of the action verbs: delete, deletes, deleted, deleting, …
const std::unordered_set<std::string>& action_verb_forms() {
    // Built once on first use. Forms come from suffixes on the verb, on the verb less a final e,
    // on the verb less a final y, and with the last letter doubled. Example: log gives logs,
    // logged and logging; copy gives copies and copied. Some forms are not real words but do no
    // harm as set members.
    static const std::unordered_set<std::string> forms = [] {
        std::unordered_set<std::string> out;
        for (std::string_view verb : kActionVerbs) {
            const std::string v(verb);
            const std::string s = v.ends_with('e') ? v.substr(0, v.size() - 1) : v;
            for (const std::string& f : {v, v + "s", v + "es", v + "d", s + "ed", s + "ing"}) out.insert(f);
            if (v.ends_with('y')) {
                const std::string stem = v.substr(0, v.size() - 1);
                out.insert(stem + "ies");
                out.insert(stem + "ied");
            }
            out.insert(v + v.back() + "ed");
            out.insert(v + v.back() + "ing");
        }
        return out;
    }();
    return forms;
}

template <std::size_t N>
bool any_word_in(const std::vector<std::string>& words, const std::string_view (&list)[N]) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return word_split::listed(list, w); });
}

// Straight quotes, an opening parenthesis and both curly quote pairs count.
bool is_opening_mark(char32_t cp) {
    return cp == U'"' || cp == U'\'' || cp == U'(' || cp == 0x201C || cp == 0x201D || cp == 0x2018 || cp == 0x2019;
}

// Example: the token "(*.pages)," is cut after its last alphanumeric code point to "(*.pages". The
// opening mark is stripped, giving "*.pages", then the asterisk, giving ".pages". Lowercased, it
// matches kDottedTokens.
bool names_dotted_token(std::string_view request) {
    for (std::string_view token : word_split::split_whitespace(request)) {
        std::size_t end = token.size();
        std::size_t keep = 0;
        for (std::size_t i = 0; i < token.size();) {
            auto d = text::decode_at(token, i);
            i += d.len;
            if (text::is_alphanumeric(d.cp)) keep = i;
        }
        end = keep;
        std::string_view t = token.substr(0, end);
        while (!t.empty()) {
            auto d = text::decode_at(t, 0);
            if (!is_opening_mark(d.cp)) break;
            t.remove_prefix(d.len);
        }
        while (t.starts_with('*')) t.remove_prefix(1);
        if (word_split::listed(kDottedTokens, text::lower_full(t))) return true;
    }
    return false;
}


}  // namespace

// Words are runs of alphanumerics and straight apostrophes. Edge apostrophes are trimmed first,
// then one trailing "'s". Example: "report's," gives "report", and "'files'" gives "files".
std::vector<std::string> split_request_words(std::string_view input) {
    std::vector<std::string> out;
    std::string run;
    auto end_run = [&] {
        std::string_view w = run;
        while (w.starts_with('\'')) w.remove_prefix(1);
        while (w.ends_with('\'')) w.remove_suffix(1);
        if (w.ends_with("'s")) w.remove_suffix(2);
        if (!w.empty()) out.emplace_back(w);
        run.clear();
    };
    for (std::size_t i = 0; i < input.size();) {
        auto d = text::decode_at(input, i);
        if (text::is_alphanumeric(d.cp) || d.cp == U'\'') {
            run.append(input.substr(i, d.len));
        } else {
            end_run();
        }
        i += d.len;
    }
    end_run();
    return out;
}

std::vector<std::string> lowercase_words(std::string_view input) {
    // U+2019 becomes a straight apostrophe so that curly possessives split like straight ones.
    const std::string lower = text::lower_full(input);
    std::string plain;
    for (std::size_t i = 0; i < lower.size();) {
        auto d = text::decode_at(lower, i);
        if (d.cp == 0x2019) {
            plain += '\'';
        } else {
            plain.append(lower, i, d.len);
        }
        i += d.len;
    }
    return split_request_words(plain);
}

std::vector<std::string_view> drop_common_words(std::string_view request) {
    std::vector<std::string_view> kept;
    for (std::string_view token : word_split::split_whitespace(request)) {
        const auto words = lowercase_words(token);
        // Only a token whose words are all time words is dropped. In "last 3 days", "3" is kept
        // because digits are not listed. A token with no words is kept.
        const bool only_time_words =
            !words.empty() && std::all_of(words.begin(), words.end(), [](const std::string& w) {
                return word_split::listed(kCommonWords, w);
            });
        if (!only_time_words) kept.push_back(token);
    }
    return kept;
}

bool is_function_word(std::string_view token) {
    const auto words = lowercase_words(token);
    // A token counts only when it holds exactly one word and that word is a function word.
    return words.size() == 1 && word_split::listed(kFunctionWords, words[0]);
}

bool refusal_backed_by_request(std::string_view slug, std::string_view request) {
    const auto words = lowercase_words(request);
    // An empty or unlisted slug is never backed.
    if (slug == "not-a-file-search") {
        const auto& forms = action_verb_forms();
        return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
            return w == "value" || w == "values" || w == "actual" || forms.contains(w);
        });
    }
    if (slug == "needs-email-access") return any_word_in(words, kMailWords);
    if (slug == "needs-image-content") return any_word_in(words, kImageWords);
    if (slug == "needs-clarification") return any_word_in(words, kVagueWords);
    if (slug == "needs-provenance-metadata") return any_word_in(words, kProvenanceWords);
    if (slug == "needs-document-format") return any_word_in(words, kFormatWords) || names_dotted_token(request);
    return false;
}

RefusalRelevance check_refusal_relevance(std::string_view answer, std::string_view request) {
    const auto refusal = policy::parse_unsupported(answer);
    if (refusal.kind == policy::UnsupportedAnswer::Kind::NotUnsupported) return {};
    // An unknown or malformed slug is a refusal the request cannot back.
    const std::string slug = refusal.kind == policy::UnsupportedAnswer::Kind::Known ? refusal.text : "";
    // For a format refusal the request's own plan comes first. A line ends the check; a rewritten
    // request asks again with the flag set.
    if (slug == "needs-document-format") {
        auto plan = format_words::plan_from_request(request);
        if (plan.kind == format_words::RequestPlan::Kind::line) {
            return {RefusalRelevance::Kind::line, plan.text, plan.note, false};
        }
        if (plan.kind == format_words::RequestPlan::Kind::rewritten) {
            return {RefusalRelevance::Kind::reask, plan.text, "", true};
        }
    }
    if (refusal_backed_by_request(slug, request)) return {};
    if (auto line = format_words::words_plan_line(request)) {
        return {RefusalRelevance::Kind::line, *line, "refusal_not_about_request", false};
    }
    // Example: "tax files from last week" keeps "tax", "files", "from". If no token was dropped,
    // there is nothing new to ask, so the result is empty.
    const auto kept = drop_common_words(request);
    if (kept.size() == word_split::split_whitespace(request).size()) return {};
    std::size_t begin = 0, end = kept.size();
    while (end > begin && is_function_word(kept[end - 1])) --end;
    while (begin < end && is_function_word(kept[begin])) ++begin;
    std::string prompt;
    for (std::size_t k = begin; k < end; ++k) {
        if (!prompt.empty()) prompt += ' ';
        prompt.append(kept[k]);
    }
    // A prompt with no alphanumeric character is not sent.
    if (!word_split::has_alnum(prompt)) return {};
    return {RefusalRelevance::Kind::reask, prompt, "", false};
}

std::optional<std::string> usable_command_from_answer(std::string_view answer) {
    // A document plan line is usable without the command policy.
    if (!document_plan::starts_plan(answer) && !policy::check_command(answer).allowed()) return std::nullopt;
    if (policy::parse_unsupported(answer).kind != policy::UnsupportedAnswer::Kind::NotUnsupported) {
        return std::nullopt;
    }
    return std::string(answer);
}

std::string pick_reasked_answer(std::string_view first, std::string_view second, std::string_view request) {
    const auto refusal = policy::parse_unsupported(second);
    // The second answer wins only when it is a known refusal the request backs. Otherwise the
    // first answer stands.
    if (refusal.kind == policy::UnsupportedAnswer::Kind::Known && refusal_backed_by_request(refusal.text, request)) {
        return std::string(second);
    }
    return std::string(first);
}

}  // namespace kavri::app_words
