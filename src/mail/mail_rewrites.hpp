// Rewriting sent-mail and reply requests. Requests about the user's own
// replies and forwards come in many wordings ("my last replies", "what did
// I reply about the budget", "replies from Orla"); on submission the App
// turns the matched head of such a request into one canonical phrase
// ("emails I sent", "emails from", ...) before the model sees it, keeps the
// rest, and remembers what the request is about. A request with a rewrite
// counts as a mail request even without a mail word.
//
//   auto rewrite = mailroute::rewrite_mail_request("show my replies about the budget", false);
//   // rewrite.text == "show emails I sent about the budget", rewrite.state == MailState::Sent
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.hpp"

namespace kavri::mailroute {

enum class MailState : std::uint8_t { Sent = 0, Answered = 1, Received = 2 };

struct MailRouteRewrite {
    std::optional<std::string> text;  // absent when no route applies
    bool mail_word = false;           // the caller's flag, unchanged
    MailState state = MailState::Sent;
    bool operator==(const MailRouteRewrite&) const = default;
};

// `mail_word`: the request matched the App's mail-word pattern.
MailRouteRewrite rewrite_mail_request(std::string_view request, bool mail_word);

// Helpers of the routes; a tail is the request text after the matched head.
bool tail_is_time_or_topic(std::string_view tail);
bool is_sender_name_tail(std::string_view tail);
// Before, phrase and after, re-spaced with single spaces.
std::string cut_span(std::string_view before, std::string_view phrase, std::string_view after);
// The phrase in place of the head when the tail says enough (always with a
// mail word); none otherwise.
std::optional<std::string> replace_head(std::string_view before, std::string_view phrase, std::string_view tail,
                                        bool mail_word);
std::string_view head_capture(const Regex& pattern, const RegexMatch& match, std::string_view text);
std::string_view noun_capture(const Regex& pattern, const RegexMatch& match, std::string_view text);
std::string_view past_or_verb_capture(const Regex& pattern, const RegexMatch& match, std::string_view text);
bool ends_with_s(std::string_view text);
bool starts_with_repl(std::string_view text);

}  // namespace kavri::mailroute
