// Mail results: one row per message (folder icon, subject, sender, date and
// folder) in a card. A click on a row that Outlook can open opens that
// message there; a right click offers to open it, to bring Outlook forward,
// or to copy the subject or the sender. The mail view lists the matches,
// then the possible matches in a short scrolling list, then related emails.
// Rows only report what was asked (UiActions); the App opens Outlook.
//
//   ui::draw_open_outlook_button(actions);              // starts the mail action row
//   ui::draw_mail_results(*app.display.mail_outcome, app.runtime.job_generation, actions);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "mail/mail_client.hpp"

namespace kavri::ui {

inline constexpr std::string_view open_in_outlook_hover = "Open in Outlook";
inline constexpr std::string_view cannot_open_hover =
    "Kavri cannot open this one in Outlook directly. Use Open Outlook above and find it there.";
inline constexpr std::string_view open_outlook_hover = "Bring Outlook forward. Kavri never changes your mail.";
inline constexpr std::string_view possible_badge = "Possible match: topic could not be confirmed";
inline constexpr std::string_view partial_coverage_note = "Partial email coverage · see Search details";
inline constexpr float possible_list_height = 260;

// The text column of a row.
struct MailRowText {
    std::string subject;      // trimmed, or "(no subject)"
    std::string sender;       // "Name <address>", the one present, or empty
    std::string date_folder;  // "Mar 4, 2025, Inbox" / "Date not known, Inbox"
};
MailRowText mail_row_text(const mail_client::Hit& hit);

// "kavri-mail-sent" for the folder "Sent" exactly, else "kavri-mail-inbox".
std::string_view mail_folder_icon(std::string_view folder);
// The badge of a related email.
std::string_view related_badge(const mail_client::RelatedHit& related);
// "Showing 12 of 40 possible matches. Scroll this list to see more."
std::string possible_matches_note(std::size_t shown, std::uint64_t total);
// Whether a row can be opened in Outlook: an entry-id text and an account.
bool mail_row_openable(const mail_client::Hit& hit);
// The row's hover text: "Open in Outlook", or where to find it instead.
std::string_view mail_row_hover(const mail_client::Hit& hit);

// The coverage note under the status: the hint while no outcome is shown
// or the details are open; otherwise the partial-coverage note when some
// messages could not be judged or read. Empty: no note.
std::string mail_coverage_note(const app::App& app);

// One row with its clicks, hover text and menu.
void draw_mail_row(const mail_client::Hit& hit, std::optional<std::string_view> badge, app::UiActions& actions);
// The row's menu; opened by a right click on the row just drawn.
void mail_row_menu(const mail_client::Hit& hit, app::UiActions& actions);
// The possible matches, each with its badge (drawn inside their list).
void draw_possible_mail_matches(const mail_client::PossibleMatches& possible, app::UiActions& actions);
// "Open Outlook", the first item of the mail action row.
void draw_open_outlook_button(app::UiActions& actions);
// The rows of a mail outcome: matches, possible matches (a list at most 260
// points tall that starts at its top for each search), related emails.
void draw_mail_results(const mail_client::Found& found, std::uint64_t job_generation, app::UiActions& actions);

}  // namespace kavri::ui
