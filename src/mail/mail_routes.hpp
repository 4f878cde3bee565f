// Mail request routes: fixed word lists and patterns that recognise a few
// kinds of mail request from the user's own words. The App uses them as
// guards on the model's plan (a sent folder the request never asked for is
// dropped, an "oldest first" the request contradicts is turned back) and to
// explain why a reply question cannot be answered; the rewrite of
// mail_rewrites.hpp builds on the same patterns. Every test is a pure
// function of the request text.
//
//   if (plan.folder == MailFolder::Sent && !mailroute::is_about_sent_mail(request)) plan.folder.reset();
//   if (plan.order == MailOrder::Oldest && mailroute::asks_for_newest(request)) plan.order = MailOrder::Newest;
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.hpp"

namespace kavri::mailroute {

inline constexpr std::array<std::string_view, 56> STOP_WORDS = {
    "a",     "about",  "all",     "an",       "any",    "are",    "can",     "could",    "e-mail", "e-mails",
    "email", "emails", "find",    "first",    "for",    "from",   "get",     "i",        "in",     "is",
    "last",  "latest", "look",    "mail",     "mails",  "me",     "message", "messages", "most",   "my",
    "need",  "newest", "of",      "on",       "outlook", "please", "previous", "pull",    "recent", "search",
    "sent",  "show",   "some",    "that",     "the",    "these",  "this",    "those",    "thread", "threads",
    "to",    "up",     "want",    "was",      "where",  "you"};

inline constexpr std::array<std::string_view, 33> TIME_WORDS = {
    "ago",    "earlier", "morning", "afternoon", "evening", "tonight",  "today",   "yesterday", "tomorrow",
    "week",   "weeks",   "month",   "months",    "year",    "years",    "day",     "days",      "quarter",
    "recently", "past",  "next",    "january",   "february", "march",   "april",   "may",       "june",
    "july",   "august",  "september", "october", "november", "december"};

inline constexpr std::array<std::string_view, 7> WEEKDAYS = {"monday", "tuesday",  "wednesday", "thursday",
                                                             "friday", "saturday", "sunday"};

inline constexpr std::array<std::string_view, 97> NOT_A_NAME_WORDS = {
    "the",    "a",      "an",     "my",       "our",     "his",     "her",   "their",  "your",   "me",
    "us",     "you",    "him",    "them",     "it",      "this",    "that",  "these",  "those",  "what",
    "when",   "where",  "who",    "which",    "by",      "at",      "in",    "on",     "for",    "with",
    "about",  "one",    "two",    "three",    "four",    "five",    "six",   "seven",  "eight",  "nine",
    "ten",    "few",    "couple", "several",  "some",    "back",    "mon",   "tue",    "tues",   "wed",
    "thu",    "thur",   "thurs",  "fri",      "sat",     "sun",     "feb",   "mar",    "apr",    "jun",
    "jul",    "aug",    "sep",    "sept",     "oct",     "nov",     "dec",   "was",    "is",     "were",
    "are",    "last",   "first",  "before",   "after",   "already", "again", "twice",  "late",   "early",
    "immediately", "quickly", "and", "or",    "but",     "then",    "there", "night",  "work",   "home",
    "office", "phone",  "iphone", "ipad",     "laptop",  "mac",     "computer"};

// The thirty patterns, compiled once on first use.
struct RoutePatterns {
    Regex did_i_send, my_mail_to, replies_from, reply_word, newest_n, reply_that_i, oldest_word, send_to_next,
        sent_folder, what_did_i_reply, then_act, replies_i_sent, sent_replies, action_after, did_i_reply,
        other_subject, what_did_i_email, mail_i_replied_to, mail_i_forwarded, act_on_mail, noun_i_replied,
        sent_by_me, i_sent, not_yet_replied, unsent_words, my_outgoing, my_replies, file_words, from_word,
        sent_mail_phrase;
};
const RoutePatterns& patterns();

// The first match of a pattern, or none (a limit or bad text counts as none).
std::optional<RegexMatch> find(const Regex& pattern, std::string_view text);

// Tests on the request text.
bool is_about_sent_mail(std::string_view request);
bool mentions_sent_mail_from(std::string_view request);
bool asks_for_newest(std::string_view request);
bool asks_to_act_on_mail(std::string_view request);
bool is_about_replies(std::string_view request);
bool asks_about_my_replies(std::string_view request);

// Word helpers.
std::vector<std::string> request_words(std::string_view text);
std::string first_word(std::string_view text);
bool could_be_name(std::string_view word);
bool has_content_word(std::string_view text, bool time_words_count);
bool tail_starts_with_time_or_topic(const std::vector<std::string>& words);

bool is_time_word(std::string_view word);
bool is_weekday(std::string_view word);

// The text's white-space-separated chunks (Unicode white space).
std::vector<std::string_view> white_space_chunks(std::string_view text);

}  // namespace kavri::mailroute
