/*
 * Answers yes/no questions about a request's wording by searching it with patterns compiled once
 * into a function-local static, plus fixed word lists. Several tests pair a positive pattern with
 * a vetoing one, such as newest wording without any oldest word, or an action verb that is not
 * "reply that I". asks_about_my_replies runs a chain of vetoes, then is_about_replies, then a
 * noun-replied match whose leftover text must hold no content word. The word helpers split on
 * Unicode white space, trim each chunk to its letters and digits, and lower-case it, using the
 * full Unicode path only when a non-ASCII byte is present.
 */
#include "mail/mail_routes.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text.hpp"

namespace kavri::mailroute {
namespace {

template <std::size_t N>
constexpr bool all_filled(const std::array<std::string_view, N>& words) {
    for (auto w : words) {
        if (w.empty()) return false;
    }
    return true;
}
// Fails the build if any of the four word lists holds an empty entry.
static_assert(all_filled(STOP_WORDS) && all_filled(TIME_WORDS) && all_filled(WEEKDAYS) && all_filled(NOT_A_NAME_WORDS));

// Shared chunks of the patterns.
const std::string ORDINAL_WORDS =
    R"((?:(?:most\s+)?(?:latest|last|recent|newest|previous|earlier|first|second|third|final|original|oldest|only|follow-?up)\s+)?)";
// The group repeats zero or more times, so a stack such as "please can you show me" is consumed
// whole. Anchored patterns put it right after ^\s*, so their head must follow the lead-ins
// directly.
const std::string LEAD_WORDS =
    R"((?:(?:please|pls|kindly|can you|could you|would you|will you|help me|i need|i want|i'?m looking for|i am looking for|looking for|where'?s|where is|where are|find me|find|show me|show|get me|get|pull up|look for|look up|search for|search|locate|open|give me|bring up|outlook)\s+)*)";
// Same idea for action requests. It also takes connectives such as "then", "now" and "also", so
// "then reply to Orla" still reaches the action verb.
const std::string ACT_LEAD_WORDS =
    R"((?:(?:please|pls|kindly|can you|could you|would you|will you|can we|let'?s|i'?d like to|i would like to|i want(?: you)? to|i wanna|i need(?: you)? to|i have to|i must|i should|i'?ll|i will|i am going to|i'?m going to|help me(?: to)?|how (?:do|can|should) i|go ahead and|just|then|now|also)\s+)*)";
// Optional, so the patterns built on it match with or without an article or demonstrative.
const std::string DETERMINER = R"((?:(?:the|that|this|those|these|some|any)\s+)?)";
// The named group lets callers read which noun matched.
const std::string MAIL_NOUN = R"((?P<noun>e-?mails?|mails?|messages?|threads?))";
// The "to" group is optional and checked separately by asks_about_my_replies. Because \b follows
// "to", "i replied today" leaves that group unset.
const std::string I_REPLIED = R"(\s+(?:(?:that|which)\s+)?i\s+(?P<verb>replied|responded|answered)\b(?P<to>\s+to\b)?)";

// A pattern of ours that does not compile is a defect: stop at once.
Regex route_pattern(const std::string& pattern) {
    // Compilation happens on the first call to patterns(), so a bad pattern aborts the process at
    // that point rather than returning an error.
    auto re = Regex::compile(pattern);
    if (!re) {
        std::fputs("mail route pattern\n", stderr);
        std::abort();
    }
    return std::move(*re);
}

// Linear, exact, case-sensitive comparison; the lists are lower-case, so callers pass lowered
// words.
template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// ASCII takes a fast range check; anything from 0x80 up defers to the Unicode alphabetic and
// numeric properties in text::.
bool is_letter_or_digit(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    return text::is_alphabetic(cp) || text::is_numeric(cp);
}

// Digits are excluded, so could_be_name rejects a word such as "bob2".
bool is_letter(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return text::is_alphabetic(cp);
}

// Takes the full Unicode lowering only when some byte is 0x80 or above; pure ASCII text gets the
// cheaper ASCII lowering.
std::string lower(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return text::lower_full(text);
    }
    return text::ascii_lower(text);
}

}  // namespace

// A function-local static is initialised once, even under concurrent first calls. The designated
// initialisers follow the members' declaration order, which C++ requires. Every pattern starts
// with (?i), so all matching ignores case.
const RoutePatterns& patterns() {
    static const RoutePatterns p{
        .did_i_send = route_pattern(
            R"((?i)\b(?:did|have|had|do)\s+(?:i|we)\s+(?:(?:ever|already|just|last)\s+)?(?:send|sent|write|wrote|written|e-?mail(?:ed)?|mail(?:ed)?|forward(?:ed)?|repl(?:y|ied)|respond(?:ed)?|answer(?:ed)?)\b)"),
        .my_mail_to = route_pattern(R"((?i)\bmy\s+(?:own\s+)?)" + ORDINAL_WORDS +
                                    R"((?:e-?mails?|mails?|messages?)(?:\s+repl(?:y|ies))?\s+to\b)"),
        .replies_from = route_pattern(
            R"((?i)^\s*)" + LEAD_WORDS +
            R"((?P<head>(?:(?:the|a|an|that|this|those|these|any|some)\s+)?(?:e-?mail\s+)?(?P<noun>repl(?:y|ies)|responses?)(?:\s+i\s+(?:got|received|had))?\s+from\b))"),
        .reply_word = route_pattern(
            R"((?i)\b(?:repl(?:y|ies|ied)|respond(?:ed|ing)?|answer(?:ed|ing)?|unanswered|unreplied)\b)"),
        .newest_n = route_pattern(
            R"((?i)\b(?:last|latest|newest|most\s+recent)\s+(?:(?:\d+|two|three|four|five|six|seven|eight|nine|ten|few|couple(?:\s+of)?|several)\s+)?(?:(?:sent|outlook)\s+)?(?:e-?mails?|mails?|messages?)\b)"),
        .reply_that_i = route_pattern(R"((?i)^\s*(?:reply|forward|answer)\s+(?:(?:that|which)\s+)?i\b)"),
        .oldest_word = route_pattern(R"((?i)\b(?:oldest|first|earliest|1st)\b)"),
        .send_to_next = route_pattern(R"((?i)^\s*)" + ACT_LEAD_WORDS +
                                      R"((?:e-?mail|message|tell|ask|text|cc|bcc)\s+(?P<next>\S+))"),
        .sent_folder = route_pattern(
            R"((?i)\b(?:in|inside|within|under|from|search)\s+(?:(?:my|the|our)\s+)?sent\b|^\s*check\s+(?:(?:my|the|our)\s+)?sent\b|\bsent\s+(?:folder|items?|box|mailbox)\b|\bfolder\s*:?\s*sent\b|^\s*sent\s*:|\(\s*sent\s*\)|\bsent\s+only\b|\boutbox\b|\b(?:outgoing|outbound)\s+(?:outlook\s+)?(?:e-?mails?|mails?|messages?|folder|items?)\b)"),
        .what_did_i_reply = route_pattern(
            R"((?i)^\s*)" + LEAD_WORDS +
            R"((?P<head>(?:what|how)\s+(?:did\s+i\s+(?P<verb>reply|respond|forward|answer|(?:say|write)\s+back)|i\s+(?P<past>replied|responded|forwarded|answered|(?:said|wrote)\s+back))\b))"),
        .then_act = route_pattern(
            R"((?i)\b(?:and|then|to|please|you)\s+(?:reply|respond|forward|fwd|send|resend|delete|remove|trash|archive|draft|compose)\b|\b(?:and|then)\s+(?:mark|flag|star|move)\s+(?:it|them|this|that|these|those|as|all)\b)"),
        .replies_i_sent = route_pattern(
            R"((?i)^\s*)" + LEAD_WORDS + R"((?P<head>)" + DETERMINER +
            R"((?:e-?mail\s+)?(?P<noun>repl(?:y|ies)|responses?|forwards?)\s+(?:(?:that|which)\s+)?i\s+(?:sent|wrote|made|gave|typed)\b))"),
        .sent_replies = route_pattern(R"((?i)^\s*)" + LEAD_WORDS +
                                      R"((?:my\s+)?(?P<head>sent\s+(?P<noun>repl(?:y|ies)|forwards?)\b))"),
        .action_after = route_pattern(
            R"((?i)(?:\b(?:and|then)\s+|[,;:\-]\s*|^\s*(?:in\s+)?(?:outlook|hey|hi|ok|okay)[,\s]+)(?:reply|respond|answer|forward|fwd|send|resend)\b)"),
        .did_i_reply = route_pattern(
            R"((?i)^\s*(?:did|have|has)\s+i\s+(?:(?:ever|already|even)\s+)?(?:repl(?:y|ied)|respond(?:ed)?|answer(?:ed)?)\b)"),
        .other_subject = route_pattern(R"((?i)^\s*(?:we|somebody|someone|they|he|she)\b)"),
        .what_did_i_email = route_pattern(R"((?i)^\s*)" + LEAD_WORDS +
                                          R"((?P<head>what\s+(?:did\s+i\s+e-?mail|i\s+e-?mailed)\b))"),
        .mail_i_replied_to =
            route_pattern(R"((?i)^\s*)" + LEAD_WORDS + R"((?P<head>)" + DETERMINER + MAIL_NOUN + I_REPLIED + ")"),
        .mail_i_forwarded = route_pattern(R"((?i)^\s*)" + LEAD_WORDS + R"((?P<head>)" + DETERMINER + MAIL_NOUN +
                                          R"(\s+(?:(?:that|which)\s+)?i\s+forwarded\b))"),
        .act_on_mail = route_pattern(
            R"((?i)^\s*)" + ACT_LEAD_WORDS +
            R"((?:reply|respond|answer|forward|fwd|send|resend|re-send|write|draft|compose|delete|remove|trash|move|archive|mark|flag|star|unsubscribe|print)\b)"),
        .noun_i_replied = route_pattern(R"((?i)\b)" + MAIL_NOUN + I_REPLIED),
        .sent_by_me = route_pattern(
            R"((?i)\b(?:sent|written|forwarded|e-?mailed|mailed)\s+by\s+(?:me|us|myself)\b|\bfrom\s+(?:me|myself)\b|\bsent\s+from\s+my\b)"),
        .i_sent = route_pattern(
            R"((?i)\b(?:i|we)(?:['’](?:ve|d)|ve|\s+have|\s+had|\s+did|\s+(?:must|should|would|could|might|may)\s+have)?(?:\s+been)?(?:\s+(?:just|already|recently|ever|also|previously|last|first|once|then|[a-z]+ly))?\s+(?:sent|send|sending|wrote|write|written|e-?mailed|e-?mail|mailed|forwarded|forward|replied|reply|responded|respond|answered|answer)\b)"),
        .not_yet_replied = route_pattern(
            R"((?i)\b(?:have ?n'?t|has ?n'?t|did ?n'?t|not yet|yet to|need(?:s|ed)? to|needs|should|must|ought to|forgot to|waiting (?:for|on)|awaiting|wait for|unanswered|unreplied|no repl(?:y|ies)|without (?:a )?repl(?:y|ies)|not (?:been )?(?:replied|answered|responded)|never (?:replied|answered|responded|got))\b)"),
        .unsent_words = route_pattern(R"((?i)\b(?:never sent|unsent|not sent|drafts?|deleted|trash)\b)"),
        .my_outgoing = route_pattern(R"((?i)\bmy\s+(?:own\s+)?)" + ORDINAL_WORDS +
                                     R"((?:sent|outgoing|outbound|repl(?:y|ies)|responses?|forwards?|forwarded)\b)"),
        .my_replies = route_pattern(
            R"((?i)^\s*)" + LEAD_WORDS +
            R"((?P<head>my\s+(?P<adj>(?:(?:most\s+)?(?:latest|last|recent|newest|previous|earlier|first)\s+)?)(?:e-?mail\s+)?(?P<noun>repl(?:y|ies)|responses?|forwards?|forwarded)(?P<tail>\s+(?:e-?mails?|mails?|messages?))?\b))"),
        .file_words = route_pattern(
            R"((?i)\b(?:files?|folders?|documents?|docs?|docx|pdfs?|pptx?|xlsx?|csv|txt|spreadsheets?|sheets?|slides?|decks?|presentations?|photos?|pictures?|images?|videos?|screenshots?|templates?|letters?|forms?|notes?|drafts?)\b|\.[a-z0-9]{2,5}\b)"),
        .from_word = route_pattern(R"((?i)^\s+from\s+([^\s,.;:!?]+))"),
        .sent_mail_phrase = route_pattern(R"((?i)(?:^\s*|\b(?:my|the|our|all|any|some|those|these|of|find|show|list|get|me|outlook)\s+)" +
                                          ORDINAL_WORDS + R"()sent\s+(?:mail|mails|e-?mails?|messages?)\b)"),
    };
    // The reference stays valid for the rest of the program.
    return p;
}

// The search result is wrapped twice: an empty outer layer means the search failed (a limit or bad
// text), and an empty inner layer means no match. Both become nullopt, so callers cannot tell them
// apart.
std::optional<RegexMatch> find(const Regex& pattern, std::string_view text) {
    auto found = pattern.search(text);
    if (!found || !*found) return std::nullopt;
    return std::move(**found);
}

namespace {

bool found(const Regex& pattern, std::string_view text) { return find(pattern, text).has_value(); }

}  // namespace

bool is_about_sent_mail(std::string_view request) {
    const auto& p = patterns();
    for (const Regex* re : {&p.i_sent, &p.did_i_send, &p.sent_by_me, &p.my_outgoing, &p.my_mail_to, &p.sent_folder}) {
        if (found(*re, request)) return true;
    }
    return mentions_sent_mail_from(request);
}

// Each "sent mail" phrase counts unless it is directly followed by "from X" with X other than the
// user. "sent emails from Orla" does not count, but "sent mail from me" or a bare "sent mail"
// does. A failed find_all counts as none.
bool mentions_sent_mail_from(std::string_view request) {
    const auto& p = patterns();
    auto matches = p.sent_mail_phrase.find_all(request);
    if (!matches) return false;
    for (const auto& m : *matches) {
        const std::string_view after = request.substr(m.end());
        auto from = find(p.from_word, after);
        if (!from) return true;
        // The pattern ignores case, so "from ME" can match; lowering makes the comparison with the
        // lower-case pronouns work.
        const std::string who = lower(from->group(after, 1));
        if (who == "me" || who == "my" || who == "us" || who == "our" || who == "myself") return true;
    }
    return false;
}

// The veto looks at the whole request: "last 5 emails" is true, but "last 5 emails, oldest first"
// is false.
bool asks_for_newest(std::string_view request) {
    const auto& p = patterns();
    return found(p.newest_n, request) && !found(p.oldest_word, request);
}

bool asks_to_act_on_mail(std::string_view request) {
    const auto& p = patterns();
    return found(p.act_on_mail, request) && !found(p.reply_that_i, request);
}

bool is_about_replies(std::string_view request) {
    const auto& p = patterns();
    if (found(p.did_i_reply, request)) return true;
    return found(p.reply_word, request) && found(p.not_yet_replied, request);
}

// The vetoes run before any positive test. An action request, "email Orla", an action after
// "and"/"then" or punctuation, or a request opened by someone else ("we", "she") all return false
// first.
bool asks_about_my_replies(std::string_view request) {
    const auto& p = patterns();
    if (asks_to_act_on_mail(request)) return false;
    if (auto send = find(p.send_to_next, request)) {
        // The group names exist in the pattern, so dereferencing group_index is sound. first_word
        // lowers the text and strips punctuation, so "That," compares as "that".
        const std::string next = first_word(send->group(request, *p.send_to_next.group_index("next")));
        if (next != "which" && next != "that" && next != "i") return false;
    }
    if (found(p.action_after, request) || found(p.other_subject, request)) return false;
    if (is_about_replies(request)) return true;
    auto replied = find(p.noun_i_replied, request);
    if (!replied) return false;
    const std::string_view verb = replied->group(request, *p.noun_i_replied.group_index("verb"));
    if (!text::ascii_iequals(verb, "answered") && !replied->has(*p.noun_i_replied.group_index("to"))) return false;
    std::string rest(request.substr(0, replied->start()));
    rest += request.substr(replied->end());
    std::string joined;
    for (auto chunk : white_space_chunks(rest)) {
        if (!joined.empty()) joined += ' ';
        joined += chunk;
    }
    return !has_content_word(joined, false);
}

// ASCII white space is space and tab through carriage return; other code points use the Unicode
// property. A decode length of zero advances by one byte so the loop always ends. The chunks are
// views into text and must not outlive it. For example, "  a  b " gives {"a", "b"}, and empty
// input gives none.
std::vector<std::string_view> white_space_chunks(std::string_view text) {
    std::vector<std::string_view> chunks;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        auto d = text::decode_at(text, i);
        const std::size_t len = d.len ? d.len : 1;
        const bool white = d.cp < 0x80 ? (d.cp == ' ' || (d.cp >= '\t' && d.cp <= '\r')) : text::is_white_space(d.cp);
        if (white) {
            if (start != std::string_view::npos) chunks.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    // Flushes a chunk that runs to the end of the text.
    if (start != std::string_view::npos) chunks.push_back(text.substr(start));
    return chunks;
}

std::vector<std::string> request_words(std::string_view text) {
    std::vector<std::string> words;
    for (auto chunk : white_space_chunks(text)) {
        // The span from the first letter or digit to the end of the last one.
        std::size_t first = std::string_view::npos, last = 0;
        for (std::size_t i = 0; i < chunk.size();) {
            auto d = text::decode_at(chunk, i);
            const std::size_t len = d.len ? d.len : 1;
            if (is_letter_or_digit(d.cp)) {
                if (first == std::string_view::npos) first = i;
                last = i + len;
            }
            i += len;
        }
        // Chunks with no letter or digit, such as "--", are dropped, so no word is ever empty.
        // Inner punctuation survives trimming: "(re:budget)," becomes "re:budget".
        if (first == std::string_view::npos) continue;
        words.push_back(lower(chunk.substr(first, last - first)));
    }
    return words;
}

// Returns an empty string when the text has no word.
std::string first_word(std::string_view text) {
    auto words = request_words(text);
    return words.empty() ? std::string() : std::move(words.front());
}

bool is_time_word(std::string_view word) { return in_list(TIME_WORDS, word); }
bool is_weekday(std::string_view word) { return in_list(WEEKDAYS, word); }

// Every code point must be a letter, and the word must not appear in the three lists. Comparison
// is exact, so only a lower-case word is screened against the lower-case lists.
bool could_be_name(std::string_view word) {
    if (word.empty()) return false;
    for (std::size_t i = 0; i < word.size();) {
        auto d = text::decode_at(word, i);
        if (!is_letter(d.cp)) return false;
        i += d.len ? d.len : 1;
    }
    return !in_list(NOT_A_NAME_WORDS, word) && !is_time_word(word) && !is_weekday(word);
}

// Runs are made of letters, digits and hyphens. Each run is lowered, and stop words never count.
// Time words and weekdays count only when time_words_count is set: "last week" is false without
// the flag and true with it, since "last" is a stop word.
bool has_content_word(std::string_view text, bool time_words_count) {
    std::size_t start = std::string_view::npos;
    auto is_content = [&](std::string_view run) {
        const std::string word = lower(run);
        if (in_list(STOP_WORDS, word)) return false;
        return time_words_count || (!is_time_word(word) && !is_weekday(word));
    };
    // The loop runs to i == size with no code point read, which flushes a run ending the text.
    for (std::size_t i = 0; i <= text.size();) {
        bool part_of_run = false;
        std::size_t len = 1;
        if (i < text.size()) {
            auto d = text::decode_at(text, i);
            len = d.len ? d.len : 1;
            part_of_run = d.cp == '-' || is_letter_or_digit(d.cp);
        }
        if (part_of_run) {
            if (start == std::string_view::npos) start = i;
        } else if (start != std::string_view::npos) {
            if (is_content(text.substr(start, i - start))) return true;
            start = std::string_view::npos;
        }
        i += len;
    }
    return false;
}

// Expects lowered words. "last" or "this" must be followed by a time word or weekday: "last week"
// is true, "last budget" false. Any other first word must be a time word or weekday, alone or
// followed by a topic marker, another time word or a digit-only word. So "yesterday about budget"
// and "march 3" are true, while "monday budget" is false.
bool tail_starts_with_time_or_topic(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    const std::string& first = words[0];
    if (first == "last" || first == "this") {
        return words.size() > 1 && (is_time_word(words[1]) || is_weekday(words[1]));
    }
    if (!is_time_word(first) && !is_weekday(first)) return false;
    if (words.size() == 1) return true;
    const std::string& next = words[1];
    if (next == "re" || next == "about" || next == "regarding" || next == "concerning") return true;
    if (is_time_word(next) || is_weekday(next)) return true;
    return !next.empty() && std::all_of(next.begin(), next.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace kavri::mailroute
