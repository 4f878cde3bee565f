// Mail request intent and mail error wording: the small decisions and
// sentences the App shares across the mail path. Whether a typed request
// is a mail request at all, what to say when the model gave no usable mail
// plan, the sentence for a failed mail search, and the history note on
// which plan guards fired. The App passes in the few facts these read, so
// the decisions stay testable without an App.
//
//   if (mail_wording::is_mail_request(app.model_reads_mail, app.outlook_present, text)) ...
//   app.status_text = mail_wording::mail_error_text("mail_search_timed_out");
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/regex.hpp"

namespace kavri::mail_wording {

// A whole mail word (email, e-mails, mail, inbox, outlook, mailboxes, ...)
// in any letter case; compiled once, shared by all threads.
const Regex& mail_word_pattern();
bool has_mail_word(std::string_view text);

// False unless the model reads mail and Outlook is present; then true for
// a mail word, or for a sent or reply wording the route rewrite accepts.
bool is_mail_request(bool model_reads_mail, bool outlook_present, std::string_view request);

// What the App knows when the model answered no usable mail plan.
struct MailRequestFacts {
    bool reads_as_mail = false;     // set at submission
    bool model_reads_mail = false;  // the model has a mail contract
    bool outlook_present = false;
    std::optional<std::string> last_asked;
};

// The sentence for a missing mail plan; none when the model cannot search
// mail at all (the caller then uses its own wording).
std::optional<std::string> mail_plan_failure_text(const MailRequestFacts& facts);

// The sentence shown for a failed mail search, by error slug.
std::string mail_error_text(std::string_view code);

// The object with "guard" set to the plan guards that fired; unchanged
// when neither did.
Json add_mail_guard_note(Json local, bool sent_folder_dropped, bool oldest_order_dropped);

}  // namespace kavri::mail_wording
