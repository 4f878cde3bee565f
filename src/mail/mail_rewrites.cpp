/*
 * Restates a mail request about the user's own replies, forwards or sent mail as a plain search,
 * and returns it with a MailState (Sent, Answered or Received), or returns no text.
 * rewrite_mail_request first refuses requests that act on mail, ask about replies, mention unsent
 * mail or, without a mail word, name files. It then tries the route patterns in a fixed order, and
 * the first match decides the result. Each branch splits the text at the pattern's "head" group,
 * tests the tail, and rebuilds the text with cut_span.
 */
#include "mail/mail_rewrites.hpp"

#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>

#include "common/text.hpp"
#include "mail/mail_routes.hpp"

namespace kavri::mailroute {
namespace {

bool is_topic_word(std::string_view word) {
    return word == "re" || word == "about" || word == "regarding" || word == "concerning";
}

std::string lower(std::string_view text) { return text::lower_full(text); }

// Only the first code point is tested, using ICU's uppercase property. An empty chunk never counts
// as a capital.
bool starts_with_capital(std::string_view chunk) {
    if (chunk.empty()) return false;
    auto d = text::decode_at(chunk, 0);
    return u_isUUppercase(static_cast<UChar32>(d.cp));
}

// The first white-space chunk that holds a letter or digit, and what
// follows it: the tail with leading non-word chunks removed.
std::string_view without_leading_non_words(std::string_view tail) {
    // The offset comes from a pointer difference, so the chunks must be views into tail. For "--
    // Orla about rent" this gives "Orla about rent", and a tail with no word chunk gives an empty
    // view.
    for (auto chunk : white_space_chunks(tail)) {
        if (!request_words(chunk).empty()) return tail.substr(static_cast<std::size_t>(chunk.data() - tail.data()));
    }
    return {};
}

// The white-space chunk after the first one that holds a word equal to
// `word`; empty when there is none.
std::string_view chunk_after_word(std::string_view text, std::string_view word) {
    // Only the first word of each chunk is compared. In "from Orla Byrne" with the word "from",
    // the result is "Orla"; a match in the last chunk gives an empty view.
    auto chunks = white_space_chunks(text);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto words = request_words(chunks[i]);
        if (!words.empty() && words[0] == word) return i + 1 < chunks.size() ? chunks[i + 1] : std::string_view{};
    }
    return {};
}

MailRouteRewrite none(bool mail_word) { return {std::nullopt, mail_word, MailState::Sent}; }

MailRouteRewrite rewritten(std::optional<std::string> text, bool mail_word, MailState state) {
    if (!text) return none(mail_word);
    return {std::move(text), mail_word, state};
}

std::size_t group(const Regex& pattern, std::string_view name) {
    auto index = pattern.group_index(name);
    return index ? *index : static_cast<std::size_t>(-1);
}

}  // namespace

// Looks at the last byte of the fully lower-cased text: "Replies" and "EMAILS" give true, and ""
// gives false.
bool ends_with_s(std::string_view text) {
    const std::string l = lower(text);
    return !l.empty() && l.back() == 's';
}

// Needs more than the four letters, so "repl" gives false while "Reply" and "replied" give true.
bool starts_with_repl(std::string_view text) {
    const std::string l = lower(text);
    return l.size() > 3 && l.starts_with("repl");
}

// Refuses a tail that starts with "-". With three or more words, a middle "from" followed by a
// possible name refuses, so "about rent from Orla" fails. An empty tail passes. A topic word,
// "today" or "yesterday" first passes; "last" or "this" need a time word or weekday next; a
// leading "from" is judged on the words after it.
bool tail_is_time_or_topic(std::string_view tail) {
    if (tail.starts_with('-')) return false;
    const auto words = request_words(tail);
    if (words.size() >= 3) {
        for (std::size_t i = 1; i + 1 < words.size(); ++i) {
            if (words[i] == "from" && could_be_name(words[i + 1])) return false;
        }
    }
    if (words.empty()) return true;
    const std::string& first = words[0];
    if (is_topic_word(first) || first == "today" || first == "yesterday") return true;
    if (first == "last" || first == "this") {
        return words.size() > 1 && (is_time_word(words[1]) || is_weekday(words[1]));
    }
    if (first == "from") return tail_starts_with_time_or_topic({words.begin() + 1, words.end()});
    return false;
}

// Accepts an optional "the", one name word, an optional second name word whose chunk starts with a
// capital, and then either the end or a topic word. So "Orla Byrne about rent" can pass, while
// "orla byrne" fails because lower-case "byrne" is neither a second name nor a topic word.
bool is_sender_name_tail(std::string_view tail) {
    // Words with the white-space chunk each came from, so the case of the
    // original text can be read.
    struct Word {
        std::string word;
        std::size_t chunk;
    };
    const auto chunks = white_space_chunks(tail);
    std::vector<Word> words;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto w = request_words(chunks[i]);
        if (!w.empty()) words.push_back({std::move(w[0]), i});
    }
    std::size_t at = 0;
    if (at < words.size() && words[at].word == "the") ++at;
    if (at >= words.size() || !could_be_name(words[at].word)) return false;
    const std::size_t name_chunk = words[at].chunk;
    ++at;
    // The capital is read from the chunk right after the name's chunk. The word tested is the next
    // word found, which can sit further on when that chunk held no word.
    if (at < words.size() && name_chunk + 1 < chunks.size() && starts_with_capital(chunks[name_chunk + 1]) &&
        could_be_name(words[at].word) && !is_topic_word(words[at].word)) {
        ++at;  // a two-word name: "Orla Byrne"
    }
    if (at >= words.size()) return true;
    return is_topic_word(words[at].word);
}

std::string cut_span(std::string_view before, std::string_view phrase, std::string_view after) {
    std::string joined(before);
    joined += phrase;
    joined += after;
    std::string out;
    for (auto chunk : white_space_chunks(joined)) {
        if (!out.empty()) out += ' ';
        out += chunk;
    }
    return out;
}

// Without a mail word, the tail must hold a content word, or there is no rewrite.
std::optional<std::string> replace_head(std::string_view before, std::string_view phrase, std::string_view tail,
                                        bool mail_word) {
    if (!mail_word && !has_content_word(tail, true)) return std::nullopt;
    return cut_span(before, phrase, tail);
}

// A pattern without a matched head group stops the process with a message on stderr instead of
// returning.
std::string_view head_capture(const Regex& pattern, const RegexMatch& match, std::string_view text) {
    const std::size_t head = group(pattern, "head");
    if (!match.has(head)) {
        std::fputs("every route pattern has a head\n", stderr);
        std::abort();
    }
    return match.group(text, head);
}

std::string_view noun_capture(const Regex& pattern, const RegexMatch& match, std::string_view text) {
    return match.group(text, group(pattern, "noun"));
}

std::string_view past_or_verb_capture(const Regex& pattern, const RegexMatch& match, std::string_view text) {
    const std::size_t verb = group(pattern, "verb");
    if (match.has(verb)) return match.group(text, verb);
    return match.group(text, group(pattern, "past"));
}

MailRouteRewrite rewrite_mail_request(std::string_view original, bool mail_word) {
    // Spans below index this text; invalid bytes would stop every pattern.
    const std::string request = text::to_valid_utf8(original);
    // These refusals run before any route pattern, so a request that acts on mail is never
    // rewritten even when a route would match.
    const auto& p = patterns();
    if (asks_to_act_on_mail(request) || find(p.then_act, request) || is_about_replies(request) ||
        find(p.unsent_words, request)) {
        return none(mail_word);
    }
    if (!mail_word && find(p.file_words, request)) return none(mail_word);

    const std::string_view text = request;
    struct Head {
        std::string_view before, head, tail;
    };
    auto split = [&](const Regex& pattern, const RegexMatch& m) {
        const std::string_view head = head_capture(pattern, m, text);
        const auto start = static_cast<std::size_t>(head.data() - text.data());
        return Head{text.substr(0, start), head, text.substr(start + head.size())};
    };
    auto sent_phrase = [](std::string_view noun) { return ends_with_s(noun) ? "emails I sent" : "the email I sent"; };

    if (auto m = find(p.mail_i_replied_to, text)) {
        const auto h = split(p.mail_i_replied_to, *m);
        const std::string_view noun = noun_capture(p.mail_i_replied_to, *m, text);
        // The request counts as answered when the "to" group matched or the verb is "answered" in
        // any ASCII case. Otherwise it is about replies the user sent.
        const bool answered = m->has(group(p.mail_i_replied_to, "to")) ||
                              text::ascii_iequals(m->group(text, group(p.mail_i_replied_to, "verb")), "answered");
        if (answered) {
            if (h.tail.starts_with('-')) return none(mail_word);
            const auto words = request_words(h.tail);
            for (const auto& w : words) {
                if (is_time_word(w) || is_weekday(w)) return none(mail_word);
            }
            // Any time word or weekday anywhere in the tail refuses. The tail must then open with
            // a topic word, with "from" and a sender name, or with "that" or "which" followed by
            // is, was, were or about.
            bool lead_ok = words.empty() || is_topic_word(words[0]) ||
                           (words[0] == "from" && is_sender_name_tail(h.tail)) ||
                           ((words[0] == "that" || words[0] == "which") && words.size() > 1 &&
                            (words[1] == "is" || words[1] == "was" || words[1] == "were" || words[1] == "about"));
            if (!lead_ok || !has_content_word(h.tail, false)) return none(mail_word);
            return {cut_span(h.before, ends_with_s(noun) ? "emails" : "email", h.tail), mail_word, MailState::Answered};
        }
        if (!tail_is_time_or_topic(h.tail)) return none(mail_word);
        return rewritten(replace_head(h.before, sent_phrase(noun), h.tail, mail_word), mail_word, MailState::Sent);
    }
    if (auto m = find(p.replies_i_sent, text)) {
        const auto h = split(p.replies_i_sent, *m);
        const std::string_view noun = noun_capture(p.replies_i_sent, *m, text);
        if (!(mail_word || starts_with_repl(noun)) || !tail_is_time_or_topic(h.tail)) return none(mail_word);
        return rewritten(replace_head(h.before, sent_phrase(noun), h.tail, mail_word), mail_word, MailState::Sent);
    }
    if (auto m = find(p.mail_i_forwarded, text)) {
        const auto h = split(p.mail_i_forwarded, *m);
        const std::string_view noun = noun_capture(p.mail_i_forwarded, *m, text);
        if (!tail_is_time_or_topic(h.tail)) return none(mail_word);
        return rewritten(replace_head(h.before, sent_phrase(noun), h.tail, mail_word), mail_word, MailState::Sent);
    }
    if (auto m = find(p.what_did_i_reply, text)) {
        const auto h = split(p.what_did_i_reply, *m);
        const std::string verb = lower(past_or_verb_capture(p.what_did_i_reply, *m, text));
        // A prefix test on the lower-cased verb, so "replied", "responded" and "forwarded" count
        // as written verbs. Without a mail word these need a topic word first, and other verbs
        // need a mail word.
        const bool written_verb = verb.starts_with("repl") || verb.starts_with("respond") || verb.starts_with("forward");
        if (!tail_is_time_or_topic(h.tail)) return none(mail_word);
        if (written_verb) {
            if (!mail_word && !is_topic_word(first_word(h.tail))) return none(mail_word);
        } else if (!mail_word) {
            return none(mail_word);
        }
        return rewritten(replace_head(h.before, "the email I sent", h.tail, mail_word), mail_word, MailState::Sent);
    }
    if (auto m = find(p.what_did_i_email, text)) {
        const auto h = split(p.what_did_i_email, *m);
        if (!tail_is_time_or_topic(h.tail)) return none(mail_word);
        return rewritten(replace_head(h.before, "emails I sent", h.tail, mail_word), mail_word, MailState::Sent);
    }
    if (auto m = find(p.my_replies, text)) {
        const auto h = split(p.my_replies, *m);
        const std::string_view noun = noun_capture(p.my_replies, *m, text);
        const std::string_view trailing = m->group(text, group(p.my_replies, "tail"));
        const bool plural = ends_with_s(noun) || ends_with_s(trailing);
        const std::string word = plural ? "emails" : "email";
        std::string adjectives;
        for (auto chunk : white_space_chunks(m->group(text, group(p.my_replies, "adj")))) {
            if (!adjectives.empty()) adjectives += ' ';
            adjectives += chunk;
        }
        if (!(mail_word || starts_with_repl(noun)) || h.tail.starts_with('-')) return none(mail_word);
        const auto words = request_words(h.tail);
        // A tail opening with "from" counts as naming a sender only when the rest does not open
        // with a time or a topic.
        const bool from_someone = !words.empty() && words[0] == "from" &&
                                  !tail_starts_with_time_or_topic({words.begin() + 1, words.end()});
        if (from_someone) {
            // All three tests must pass: a noun starting with "repl", a capital after "from", and
            // a sender name. The state is then Received.
            if (!starts_with_repl(noun) || !starts_with_capital(chunk_after_word(h.tail, "from")) ||
                !is_sender_name_tail(without_leading_non_words(h.tail))) {
                return none(mail_word);
            }
            const std::string phrase = adjectives.empty() ? word : "the " + adjectives + " " + word;
            return {cut_span(h.before, phrase, h.tail), mail_word, MailState::Received};
        }
        if (!tail_is_time_or_topic(h.tail)) return none(mail_word);
        const std::string phrase = adjectives.empty() ? std::string(plural ? "emails I sent" : "the email I sent")
                                                      : "my " + adjectives + " sent " + word;
        return rewritten(replace_head(h.before, phrase, h.tail, mail_word), mail_word, MailState::Sent);
    }
    if (auto m = find(p.sent_replies, text)) {
        const auto h = split(p.sent_replies, *m);
        const std::string_view noun = noun_capture(p.sent_replies, *m, text);
        if (!(mail_word || starts_with_repl(noun)) || !tail_is_time_or_topic(h.tail)) return none(mail_word);
        return rewritten(replace_head(h.before, ends_with_s(noun) ? "sent emails" : "sent email", h.tail, mail_word),
                         mail_word, MailState::Sent);
    }
    // Replies from someone become "emails from" followed by the tail, with state Received, and
    // only when the tail reads as a sender name.
    if (auto m = find(p.replies_from, text)) {
        const auto h = split(p.replies_from, *m);
        const std::string_view noun = noun_capture(p.replies_from, *m, text);
        if (!(mail_word || starts_with_repl(noun)) || h.tail.starts_with('-') || !is_sender_name_tail(h.tail)) {
            return none(mail_word);
        }
        return {cut_span(h.before, "emails from", h.tail), mail_word, MailState::Received};
    }
    return none(mail_word);
}

}  // namespace kavri::mailroute
