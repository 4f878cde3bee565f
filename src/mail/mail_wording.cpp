/*
 * Decides whether a request counts as a mail request and turns plan failures, error codes and
 * guard flags into user-facing text or notes. A request is mail only when the model reads mail and
 * Outlook is present, and then either a mail word matches or a mailroute rewrite applies.
 * mail_plan_failure_text returns the first message whose condition holds.
 */
#include "mail/mail_wording.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/text.hpp"
#include "mail/mail_rewrites.hpp"

namespace kavri::mail_wording {

// Compiled once on first use; a pattern that fails to compile aborts the process. The \b anchors
// keep matches to whole words.
const Regex& mail_word_pattern() {
    static const Regex pattern = [] {
        auto re = Regex::compile(R"((?i)\b(e-?mails?|e-?mailed|e-?mailing|mails?|inbox(es)?|outlook|mailbox(es)?)\b)");
        if (!re) {
            std::fputs("mail word pattern\n", stderr);
            std::abort();
        }
        return std::move(*re);
    }();
    return pattern;
}

bool has_mail_word(std::string_view text) {
    // Invalid bytes would make the pattern refuse the whole text.
    if (!text::is_valid_utf8(text)) return mail_word_pattern().is_match(text::to_valid_utf8(text));
    return mail_word_pattern().is_match(text);
}

// The cheap flag checks come first. The rewrite is asked with mail_word false, and only whether it
// yields text matters.
bool is_mail_request(bool model_reads_mail, bool outlook_present, std::string_view request) {
    if (!model_reads_mail || !outlook_present) return false;
    if (has_mail_word(request)) return true;
    return mailroute::rewrite_mail_request(request, false).text.has_value();
}

std::optional<std::string> mail_plan_failure_text(const MailRequestFacts& facts) {
    // With no earlier question on record, or one that used a mail word, the plan failed on a real
    // mail request. The user then gets advice on search terms instead of on wording.
    if (facts.reads_as_mail && (!facts.last_asked || has_mail_word(*facts.last_asked))) {
        return "Kavri could not turn that into an Outlook mail search. Try naming a sender, a subject or words in "
               "the email.";
    }
    // The model reads mail and Outlook is present but the request did not read as mail, so the
    // message asks for a mail word.
    if (facts.model_reads_mail && facts.outlook_present) {
        return "To search the mail Outlook keeps on this Mac, say email, mail or Outlook in the request, for "
               "example: emails from Orla about the budget.";
    }
    if (facts.model_reads_mail) {
        return "Kavri searches the mail New Outlook keeps on this Mac, and Outlook is not on this Mac.";
    }
    return std::nullopt;
}

// Codes must match exactly; any other code, the empty one included, gets the generic message.
std::string mail_error_text(std::string_view code) {
    if (code == "cancelled") return "Search stopped.";
    if (code == "sandbox_unavailable") return "Kavri could not start its protected mail reader.";
    if (code == "mail_search_timed_out") return "Reading Outlook's mail took too long, so the search stopped.";
    if (code == "outlook_store_too_large") {
        return "Outlook's mail on this Mac is larger than Kavri can read at once, so nothing was searched.";
    }
    if (code == "outlook_store_untrusted") {
        return "Outlook's mail on this Mac could not be read reliably, so nothing was searched. Open Outlook, let it "
               "finish syncing, then try again.";
    }
    if (code == "outlook_store_layout_unsupported") {
        return "This version of Outlook keeps its mail in a way Kavri cannot read yet, so nothing was searched.";
    }
    return "Kavri could not read Outlook's mail on this Mac.";
}

// The input is returned unchanged when neither guard fired. When both fired, the note is
// "sent-folder-dropped+oldest-order-dropped". A non-object value is replaced by an empty object,
// which discards its old content.
Json add_mail_guard_note(Json local, bool sent_folder_dropped, bool oldest_order_dropped) {
    if (!sent_folder_dropped && !oldest_order_dropped) return local;
    std::string guard;
    if (sent_folder_dropped) guard = "sent-folder-dropped";
    if (oldest_order_dropped) guard += guard.empty() ? "oldest-order-dropped" : "+oldest-order-dropped";
    if (!local.is_object()) local = Json::object();
    local["guard"] = guard;
    return local;
}

}  // namespace kavri::mail_wording
