/*
 * Draws mail search results as ImGui cards and builds the text those cards show. draw_mail_results
 * walks the confirmed matches, then the possible matches inside a child list whose height is
 * remembered per search, then related emails, each with its own ID scope. Every row goes through
 * draw_mail_row. It first draws the icon and text on a foreground channel and measures them. It
 * then lays an invisible button over the whole card for clicks, hover, focus and the context menu,
 * and paints the card behind on the background channel. Rows open nothing themselves; they set
 * open_mail or open_outlook on UiActions for the caller.
 */
#include "ui/mail_rows.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "common/text.hpp"
#include "mail/calendar_periods.hpp"
#include "mail/outlook_open.hpp"
#include "ui/artwork.hpp"
#include "ui/panel_look.hpp"
#include "ui/text_fit.hpp"

namespace kavri::ui {
namespace {

// Layout in points. The icon is a 42-point square, `gap` separates it from the text, and the pads
// inset the content from the card's edge. For example, a 400-point row leaves 400 - 24 - 42 - 12 =
// 322 points for text.
constexpr float icon_size = 42;
constexpr float gap = 12;
constexpr float pad_x = 12, pad_y = 8;
constexpr float line_gap = 2;
constexpr float secondary_size = 12;

// Strips only the ASCII whitespace the lambda lists; other Unicode spaces stay. The result is a
// view into the argument's storage, so the argument must outlive it.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// ImGui adds the style's item spacing after the dummy, so that spacing is subtracted to make the
// total gap `points`. For example, points 6 with spacing 4 gives a 2-point dummy; the height is
// never negative.
void space(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

// The text on one line, cut with "…" to `width` at the current size.
std::string one_line(std::string_view text, float width) {
    // Repaired to valid UTF-8 before measuring, and newlines become spaces, so a subject spanning
    // several lines still draws as one cut line.
    std::string line = text::to_valid_utf8(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return text_fit::fit_line(ImGui::GetFont(), ImGui::GetFontSize(), line, width);
}

// Shrinks item spacing to line_gap so the lines sit 2 points apart; the PushStyleVar here is
// popped at the end, so the two must stay paired.
void text_column(const mail_client::Hit& hit, std::optional<std::string_view> badge, float width) {
    const MailRowText words = mail_row_text(hit);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, line_gap));
    if (badge) {
        // The badge alone wraps at the column's right edge instead of being cut, so it may take
        // several lines.
        look::TextSize size(secondary_size);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        look::text_in(theme::card.secondary_ink, *badge, false);
        ImGui::PopTextWrapPos();
    }
    {
        look::TextSize size(theme::body_size);
        look::text_in(theme::card.ink, one_line(words.subject, width), false);
    }
    // This size scope lasts to the end of the function, so both the sender and the date lines use
    // it.
    look::TextSize size(secondary_size);
    look::text_in(theme::card.secondary_ink, one_line(words.sender, width), false);
    look::text_in(theme::card.secondary_ink, one_line(words.date_folder, width), false);
    ImGui::PopStyleVar();
}

// The dummy reserves the square even when the picture or its texture is missing, so the text
// column starts at the same x on every row.
void folder_icon(std::string_view folder) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(icon_size, icon_size));
    const std::optional<artwork::Picture> picture = artwork::picture(mail_folder_icon(folder));
    if (!picture) return;
    const theme::Texture texture = theme::cached_texture(*picture);
    if (texture.id == nullptr) return;
    ImGui::GetWindowDrawList()->AddImage(texture.id, at, ImVec2(at.x + icon_size, at.y + icon_size));
}

}  // namespace

MailRowText mail_row_text(const mail_client::Hit& hit) {
    MailRowText words;
    const std::string_view subject = trim(hit.subject);
    // A subject that is blank after trimming shows as "(no subject)".
    words.subject = subject.empty() ? "(no subject)" : std::string(subject);
    const std::string_view name = trim(hit.sender_name), address = trim(hit.sender);
    // With both name and address the sender reads "Name <address>"; with one, that one; with
    // neither, it stays empty.
    if (!name.empty() && !address.empty()) {
        words.sender = fmt::format("{} <{}>", name, address);
    } else {
        words.sender = std::string(name.empty() ? address : name);
    }
    std::string date = "Date not known";
    // Without a sent time the date reads "Date not known". Otherwise the local month 1..12 picks
    // its short name and anything else gives "?"; for example, year 2025, month 3, day 4 gives
    // "Mar 4, 2025". The folder follows after ", " as it stands, even when empty.
    if (hit.sent_unix) {
        static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const mailplan::LocalDate day = mailplan::local_date(*hit.sent_unix);
        const char* month = day.month >= 1 && day.month <= 12 ? months[day.month - 1] : "?";
        date = fmt::format("{} {}, {}", month, day.day, day.year);
    }
    words.date_folder = date + ", " + hit.folder;
    return words;
}

std::string_view mail_folder_icon(std::string_view folder) {
    // The comparison is exact and case-sensitive, so "sent" or "Sent Items" gets the inbox icon.
    return folder == "Sent" ? "kavri-mail-sent" : "kavri-mail-inbox";
}

std::string_view related_badge(const mail_client::RelatedHit& related) {
    // A hit that is not a mention gets the "sent to" badge without `recipient` being checked. A
    // mention adds "sent to them" only when `recipient` is set.
    if (!related.mention) return "Sent to this person; sender does not match";
    if (related.recipient) return "Mentions this person and was sent to them; sender does not match";
    return "Mentions this person; sender does not match";
}

std::string possible_matches_note(std::size_t shown, std::uint64_t total) {
    return fmt::format("Showing {} of {} possible matches. Scroll this list to see more.", shown, total);
}

// Hover text, click, keyboard activation, the hovered border and the menu's "Open in Outlook" item
// all follow this one test.
bool mail_row_openable(const mail_client::Hit& hit) { return mail_client::message_link(hit).has_value(); }

std::string_view mail_row_hover(const mail_client::Hit& hit) {
    return mail_row_openable(hit) ? open_in_outlook_hover : cannot_open_hover;
}

std::string mail_coverage_note(const app::App& app) {
    // While there is no outcome, or while the details are open, the hint passes through unchanged.
    if (!app.display.mail_outcome || app.display.details_open) return app.display.hint;
    const mail_client::Found& found = *app.display.mail_outcome;
    if (found.undetermined > 0 || found.coverage.unreadable > 0) return std::string(partial_coverage_note);
    return {};
}

void mail_row_menu(const mail_client::Hit& hit, app::UiActions& actions) {
    // The popup attaches to the last item drawn, so this must run right after the row's
    // InvisibleButton. The copy items copy the raw subject and sender address, not the trimmed
    // display text.
    if (!ImGui::BeginPopupContextItem("mail-menu")) return;
    look::TextSize size(theme::small_size);
    if (mail_row_openable(hit) && ImGui::MenuItem("Open in Outlook")) {
        actions.open_mail = app::MailOpenRequest{hit.id, hit.account};
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::MenuItem("Open Outlook")) {
        actions.open_outlook = true;
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::MenuItem("Copy subject")) {
        ImGui::SetClipboardText(hit.subject.c_str());
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::MenuItem("Copy sender")) {
        ImGui::SetClipboardText(hit.sender.c_str());
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_mail_row(const mail_client::Hit& hit, std::optional<std::string_view> badge, app::UiActions& actions) {
    const bool openable = mail_row_openable(hit);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The text column never drops below 40 points, even when the row is narrower than the padding
    // and icon.
    const float text_width = std::max(width - 2 * pad_x - icon_size - gap, 40.0f);

    // The content goes above the card, which is painted once its height is known.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(min.x + pad_x, min.y + pad_y));
    ImGui::BeginGroup();
    folder_icon(hit.folder);
    ImGui::SameLine(0, gap);
    ImGui::BeginGroup();
    text_column(hit, badge, text_width);
    ImGui::EndGroup();
    ImGui::EndGroup();
    // The card ends at the lower of the text group's bottom and the icon's bottom, plus the bottom
    // pad. For example, text ending 70 points below `min`, with the icon's bottom at 50, gives a
    // height of 78.
    const float height = std::max(ImGui::GetItemRectMax().y, min.y + pad_y + icon_size) + pad_y - min.y;
    const ImVec2 max(min.x + width, min.y + height);

    // The button goes back to the card's top-left and covers it whole. It is the item that hover,
    // focus, click and the context menu all refer to.
    ImGui::SetCursorScreenPos(min);
    ImGui::InvisibleButton("mail-row", ImVec2(width, height));
    const bool hovered = ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    // A double or triple click is one gesture: only its first press opens.
    const bool pressed = ImGui::IsItemClicked(ImGuiMouseButton_Left) && ImGui::GetMouseClickedCount(0) == 1;
    // Unopenable rows react to neither a click nor keyboard activation, but they still show a
    // hover text saying where to find the message.
    if (openable && (pressed || look::keyboard_activated())) actions.open_mail = app::MailOpenRequest{hit.id, hit.account};
    if (openable && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    look::hover_text(mail_row_hover(hit));
    mail_row_menu(hit, actions);

    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(min, max, look::u32(theme::card.fill), theme::card.radius);
    // Each border is inset by half its stroke width so the stroke stays inside the card's
    // rectangle. The hovered border is drawn over the plain one.
    const float in = theme::card.border_width / 2;
    draw->AddRect(ImVec2(min.x + in, min.y + in), ImVec2(max.x - in, max.y - in), look::u32(theme::card.border),
                  theme::card.radius, 0, theme::card.border_width);
    if (openable && (hovered || focused)) {
        const float out = theme::card.border_hovered_width / 2;
        draw->AddRect(ImVec2(min.x + out, min.y + out), ImVec2(max.x - out, max.y - out),
                      look::u32(theme::card.border_hovered), theme::card.radius, 0,
                      theme::card.border_hovered_width);
    }
    draw->ChannelsMerge();
    space(4);
}

void draw_possible_mail_matches(const mail_client::PossibleMatches& possible, app::UiActions& actions) {
    ImGui::PushID("possible");
    // The per-index ID scope keeps each row's "mail-row" button and "mail-menu" popup apart.
    for (std::size_t i = 0; i < possible.hits.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        draw_mail_row(possible.hits[i], possible_badge, actions);
        ImGui::PopID();
    }
    ImGui::PopID();
}

void draw_open_outlook_button(app::UiActions& actions) {
    if (look::action_button("Open Outlook")) actions.open_outlook = true;
    look::hover_text(open_outlook_hover);
}

void draw_mail_results(const mail_client::Found& found, std::uint64_t job_generation, app::UiActions& actions) {
    ImGui::PushID("mail-rows");
    for (std::size_t i = 0; i < found.hits.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        draw_mail_row(found.hits[i], std::nullopt, actions);
        ImGui::PopID();
    }
    if (!found.possible.hits.empty()) {
        space(8);
        look::text_in(theme::palette.text, "Possible matches: topic not confirmed");
        look::text_in(theme::palette.text, possible_matches_note(found.possible.hits.size(), found.possible.total));
        // A list of its own for each search, so a new one starts at the top.
        const ImGuiID list = ImGui::GetID(fmt::format("possible-{}", job_generation).c_str());
        ImGuiStorage* storage = ImGui::GetStateStorage();
        // Uses the content height measured last frame, or 260 before any measurement. Capping it
        // at 260 lets a short list shrink to its rows from the next frame on, while a long one
        // scrolls.
        const float measured = storage->GetFloat(list, possible_list_height);
        ImGui::BeginChild(list, ImVec2(0, std::min(measured, possible_list_height)));
        draw_possible_mail_matches(found.possible, actions);
        // The cursor's y inside the child is the full content height, scrolled part included. It
        // is stored under the same ID after EndChild for the next frame.
        const float used = ImGui::GetCursorPosY();
        ImGui::EndChild();
        storage->SetFloat(list, used);
    }
    if (!found.alternatives.hits.empty()) {
        space(8);
        look::text_in(theme::palette.text, "Related emails: sender does not match");
        ImGui::PushID("related");
        for (std::size_t i = 0; i < found.alternatives.hits.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            draw_mail_row(found.alternatives.hits[i].hit, related_badge(found.alternatives.hits[i]), actions);
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    ImGui::PopID();
}

}  // namespace kavri::ui
