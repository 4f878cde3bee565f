/*
 * Turns a finished search (mail_client::Found) into the words shown and the history-event fields,
 * reading Found without changing it. headline picks one sentence by testing confirmed, possible
 * and related rows in that order, then whether anything went unchecked. notes lists, in a fixed
 * order, what was searched, the unconfirmed and related rows, the store's update date and each
 * part that could not be checked. word_found joins these notes with single spaces, and the Json
 * builders reuse the same counts.
 */
#include "mail/mail_results.hpp"

#include <fmt/format.h>

#include <array>

#include "mail/calendar_periods.hpp"

namespace kavri::mail_results {

namespace {

// Only exactly 1 takes the singular: plural(0, "part", "parts") gives "0 parts", and plural(1,
// ...) gives "1 part".
std::string plural(std::uint64_t n, const char* one, const char* many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Maps each known entry name to a fixed sentence, and a name not listed gives "Not checked:
// <entry>.". Only the "full text" and "recipients" sentences change with the coverage counts.
std::string unavailable_note(const std::string& entry, const Found& found) {
    const auto& c = found.coverage;
    if (entry == "date") return "Some emails have no date Kavri could read.";
    if (entry == "folder") return "Some emails' folders could not be read.";
    if (entry == "full text") {
        // With 40 of 900 messages carrying text beyond the preview, this reads "…for 40 of 900
        // emails…". With none, the fixed preview note is returned.
        if (c.messages_extended_text > 0) {
            return fmt::format(
                "Outlook's copy provided text beyond the preview for {} of {} emails. Text coverage is incomplete, "
                "so matching emails may be missing.",
                c.messages_extended_text, c.messages);
        }
        return "Only each email's subject and the preview of its first lines Outlook keeps (about 250 characters) "
               "were searched; Kavri does not read whole messages yet.";
    }
    // The second sentence depends on recipient_roots_unread: above zero it blames the stored form,
    // and at zero it points to a later download.
    if (entry == "recipients") {
        return std::string("Kavri could not tell from Outlook's copy on this Mac who some of these emails were sent "
                           "to, so their recipients could not be checked. ") +
               (c.recipient_roots_unread > 0 ? "Part of Outlook's copy is in a form this version of Kavri cannot read."
                                             : "Outlook may download who an email was sent to after the email itself.");
    }
    if (entry == "attachments") {
        return "Kavri does not read attachment names from Outlook's copy yet, so attachments could not be checked.";
    }
    if (entry == "damaged cache") {
        return fmt::format("{} of Outlook's copy could not be read, so a matching email could be missing.",
                           plural(c.blocks_damaged, "part", "parts"));
    }
    if (entry == "recipient details") {
        return "For some emails Outlook's copy holds only part of who they were sent to (an address without the "
               "person's name, or a name without an email address), so they could not be checked against what you "
               "asked.";
    }
    if (entry == "unattributed records") {
        return "Some of what Outlook keeps could not be tied to one email, so a matching email could be missing.";
    }
    return fmt::format("Not checked: {}.", entry);
}

// A missing sent_unix becomes JSON null rather than a dropped key, so every hit object has the
// same five keys.
Json history_hit(const mail_client::Hit& hit) {
    return Json{{"subject", hit.subject},
                {"sender_name", hit.sender_name},
                {"sender", hit.sender},
                {"sent_unix", hit.sent_unix ? Json(*hit.sent_unix) : Json(nullptr)},
                {"folder", hit.folder}};
}

}  // namespace

// Months count from 1, so a local date of 2024-01-05 gives "Jan 5, 2024" and month 12 gives "Dec".
std::string date_text(std::int64_t unix_time) {
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    mailplan::LocalDate d = mailplan::local_date(unix_time);
    return fmt::format("{} {}, {}", months[(d.month - 1) % 12], d.day, d.year);
}

// The order of the tests sets the sentence. With 3 shown of 17 matched it is "Found 17 emails;
// showing 3."; with 3 of 3 it is "Found 3 emails."; with 1 of 1 it is "Found 1 email.", while 1 of
// 5 takes the first form. Possible and related rows are named only when no confirmed row is shown.
std::string headline(const Found& found) {
    const std::size_t n = found.hits.size();
    const std::size_t p = found.possible.hits.size();
    const std::size_t r = found.alternatives.hits.size();
    if (n > 0 && n < found.matched) return fmt::format("Found {} emails; showing {}.", found.matched, n);
    if (n > 0 && n != 1) return fmt::format("Found {} emails.", n);
    if (n == 1) return "Found 1 email.";
    if (p > 0) return fmt::format("No confirmed match. Showing {} possible {}.", p, p == 1 ? "match" : "matches");
    if (r > 0) return "No confirmed sender match for this search. Related emails are shown below.";
    // With nothing shown, the wording separates a search with undetermined or unreadable parts
    // ("no confirmed match") from one that checked everything.
    if (found.undetermined > 0 || found.coverage.unreadable > 0) {
        return "No confirmed match in the mail Outlook keeps on this Mac.";
    }
    return "No email in the mail Outlook keeps on this Mac matches.";
}

std::vector<std::string> notes(const Found& found) {
    const auto& c = found.coverage;
    std::vector<std::string> out;
    std::string range;
    // The date range is added only when both the oldest and the newest dates are known.
    if (c.oldest_sent && c.newest_sent) {
        range = fmt::format(" from {} to {}", date_text(*c.oldest_sent), date_text(*c.newest_sent));
    }
    out.push_back(fmt::format("Searched {} Outlook keeps on this Mac{}.", plural(c.messages, "email", "emails"), range));
    if (found.possible.total > 0) {
        out.push_back(fmt::format(
            "{} emails fit the other filters, but their topic could not be confirmed. Showing {} separately; these "
            "are not confirmed matches.",
            found.possible.total, found.possible.hits.size()));
        if (found.possible.newer_than_confirmed > 0) {
            out.push_back(fmt::format(
                "{} unconfirmed emails are newer than the newest confirmed match. The newest matching email is not "
                "certain.",
                found.possible.newer_than_confirmed));
        }
    }
    if (!found.alternatives.hits.empty()) {
        std::string note = fmt::format(
            "Showing {} of {} related emails that mention the requested person or were sent to them. Their senders "
            "do not match. Other requested filters still apply.",
            found.alternatives.hits.size(), found.alternatives.total);
        // This sentence is appended to the same note, not pushed as a separate one.
        if (found.alternatives.incomplete) {
            note += " Some text or recipient details could not be checked, so more related emails may be missing.";
        }
        out.push_back(std::move(note));
    }
    if (c.store_modified) out.push_back(fmt::format("Outlook last updated its copy on {}.", date_text(*c.store_modified)));
    for (const auto& entry : found.unavailable) out.push_back(unavailable_note(entry, found));
    if (found.undetermined > 0) {
        out.push_back(fmt::format("{} could not be checked for this search.",
                                  plural(found.undetermined, "email", "emails")));
    }
    return out;
}

std::size_t shown_rows(const Found& found) {
    return found.hits.size() + found.possible.hits.size() + found.alternatives.hits.size();
}

// The reply-state sentence goes before the notes, not before the headline, and only when at least
// one row is shown. An empty result gets no such sentence.
FoundWords word_found(const Found& found, std::optional<mailroute::MailState> reply_state) {
    FoundWords words{headline(found), {}};
    std::vector<std::string> parts = notes(found);
    if (reply_state && shown_rows(found) > 0) {
        const char* opening = "";
        switch (*reply_state) {
            case mailroute::MailState::Sent:
                opening = "Kavri cannot tell which of these were replies or forwards.";
                break;
            case mailroute::MailState::Answered:
                opening = "Kavri cannot tell which emails you answered, so these are the emails that match the rest "
                          "of your request.";
                break;
            case mailroute::MailState::Received:
                opening = "Kavri cannot tell which of these were replies.";
                break;
        }
        parts.insert(parts.begin(), opening);
    }
    // The space goes in only once note holds text, so the parts "A" and "B" join as "A B" with no
    // leading space.
    for (const auto& part : parts) {
        if (!words.note.empty()) words.note += ' ';
        words.note += part;
    }
    return words;
}

// n counts all the shown rows, while matched comes from Found. complete is true only when no part
// was unreadable and no email was undetermined.
Json shared_success_fields(const Found& found) {
    return Json{{"executed", true},
                {"n", shown_rows(found)},
                {"matched", found.matched},
                {"confirmed_n", found.hits.size()},
                {"possible_n", found.possible.hits.size()},
                {"alternative_n", found.alternatives.hits.size()},
                {"complete", found.coverage.unreadable == 0 && found.undetermined == 0},
                {"source", "outlook"}};
}

// Related rows add "mention" and "recipient" to the five history-hit keys. The arrays start empty,
// so a list with no rows is still written as an array.
Json local_success_fields(const Found& found, const FoundWords& words, const std::string& plan_line) {
    Json hits = Json::array(), possible = Json::array(), related = Json::array();
    for (const auto& h : found.hits) hits.push_back(history_hit(h));
    for (const auto& h : found.possible.hits) possible.push_back(history_hit(h));
    for (const auto& r : found.alternatives.hits) {
        Json hit = history_hit(r.hit);
        hit["mention"] = r.mention;
        hit["recipient"] = r.recipient;
        related.push_back(std::move(hit));
    }
    return Json{{"status", words.headline},
                {"plan", plan_line},
                {"note", words.note},
                {"undetermined", found.undetermined},
                {"unavailable", found.unavailable},
                {"searched", found.coverage.messages},
                {"recipient_roots_unread", found.coverage.recipient_roots_unread},
                {"possible_total", found.possible.total},
                {"newer_unconfirmed", found.possible.newer_than_confirmed},
                {"possible_hits", std::move(possible)},
                {"alternative_total", found.alternatives.total},
                {"alternatives_incomplete", found.alternatives.incomplete},
                {"alternative_hits", std::move(related)},
                {"hits", std::move(hits)}};
}

}  // namespace kavri::mail_results
