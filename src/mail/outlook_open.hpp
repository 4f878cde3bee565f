// Asking Outlook to show a message or to come forward. We never change
// mail: a row hands Outlook its own message link and Outlook does the rest.
// A hit offers a link only when its id is the text form of a valid entry id
// and it carries a confirmed account number.
//
// On this desktop Outlook is found as its desktop entry
// ("com.microsoft.Outlook.desktop") in the XDG application folders and is
// started with `gio launch`, with an argument list and no shell.
//
//   auto link = mail_client::message_link(hit);            // none: not openable
//   auto dirs = mail_client::application_dirs(xdg_data_home, xdg_data_dirs, home);
//   if (auto done = mail_client::open_outlook(link, {.application_dirs = dirs}); !done)
//       app.notice = done.error();                          // "Outlook could not be opened."
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_client.hpp"
#include "mail/store_records.hpp"

namespace kavri::mail_client {

inline constexpr std::string_view outlook_desktop_entry = "com.microsoft.Outlook.desktop";
inline constexpr std::string_view outlook_not_opened_text = "Outlook could not be opened.";

// "ms-outlook://emails/open/message?immutableID={Base64 with + / = escaped}&account={n}".
std::string open_message_url(const hxstore::EntryId& entry_id, std::uint32_t account);

// The entry id of a hit's id text: exactly "i:" and 102 lower-case
// hexadecimal digits that decode to a valid entry id; none otherwise.
std::optional<hxstore::EntryId> openable_entry_id(std::string_view id);

// The hit's message link; none when its id is no entry id or it has no account.
std::optional<std::string> message_link(const Hit& hit);

// The folders searched for the desktop entry, in order: the data home's
// "applications", then each data folder's. Unset or empty values take the
// XDG defaults ($HOME/.local/share; /usr/local/share:/usr/share); relative
// entries are ignored, as the XDG rules ask.
std::vector<std::filesystem::path> application_dirs(std::optional<std::string_view> xdg_data_home,
                                                    std::optional<std::string_view> xdg_data_dirs,
                                                    std::optional<std::string_view> home);

struct OutlookLaunch {
    std::vector<std::filesystem::path> application_dirs;
    std::string tool = "gio";                        // looked up on PATH
    std::optional<std::vector<std::string>> env;    // none: this process's own
};

// The first regular file named `outlook_desktop_entry` in the folders.
std::optional<std::filesystem::path> find_outlook_entry(const std::vector<std::filesystem::path>& dirs);

// Starts Outlook, with the message link when given, and waits for the
// launcher. Errors are sentences for the user: "open: " and the system's
// description when the launcher cannot start; "Outlook could not be
// opened." when there is no Outlook or the launcher reports a failure.
std::expected<void, std::string> open_outlook(const std::optional<std::string>& link, const OutlookLaunch& launch);

}  // namespace kavri::mail_client
