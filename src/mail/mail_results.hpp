// How a finished mail search reads in the window: the headline, the notes
// behind "Search details" (what was searched, what could not be checked),
// the sentence a sent-mail or reply request starts its notes with, and the
// history event's fields. Pure: the App applies the result.
//
//   auto words = mail_results::word_found(found, rewrite_state);
//   app.status = words.headline;  app.search_note = words.note;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "mail/mail_client.hpp"
#include "mail/mail_rewrites.hpp"

namespace kavri::mail_results {

using mail_client::Found;

struct FoundWords {
    std::string headline;
    std::string note;  // the notes joined with single spaces
};

// "Jan 5, 2024", from the local calendar date.
std::string date_text(std::int64_t unix_time);

std::string headline(const Found& found);
std::vector<std::string> notes(const Found& found);
// With `reply_state` (the request was rewritten as a sent-mail or reply
// request), a shown row makes the note open with what Kavri cannot tell.
FoundWords word_found(const Found& found, std::optional<mailroute::MailState> reply_state);

// Confirmed + possible + related rows shown.
std::size_t shown_rows(const Found& found);

// The history event's success fields beside event, id and ts: the shared
// ones, and the local-only ones (without "guard").
Json shared_success_fields(const Found& found);
Json local_success_fields(const Found& found, const FoundWords& words, const std::string& plan_line);

}  // namespace kavri::mail_results
