// The assembled mail message: what message assembly makes of the store's
// records, what matching tests against a plan and what a result row shows.
// The folder codes are shared by the plan (which names the first six), the
// store's folder records and the wire texts, so there is one enum for all.
//
//   hxstore::MailMessage m{.id = "m:abc", .subject = "Budget", .folder = MailFolder::Inbox};
//   if (m.recipients) for (const auto& r : *m.recipients) show(r.name, r.address);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::mailplan {

// Folder codes; plans name only the first six.
enum class MailFolder : std::uint8_t { Inbox = 0, Sent = 1, Drafts = 2, Archive = 3, Deleted = 4, Junk = 5, Other = 6, NotKnown = 7 };

}  // namespace kavri::mailplan

namespace kavri::hxstore {

using mailplan::MailFolder;

struct MailRecipient {
    std::string name;
    std::string address;
    bool named = false;  // the display name is a real name, not the address
    bool operator==(const MailRecipient&) const = default;
};

struct MailMessage {
    std::optional<std::int64_t> sent = std::nullopt;  // Unix seconds; absent: undated
    std::string id = {};                              // "i:" + 102 hex digits, or "m:" + own key
    std::string sender_name = {};
    std::string sender = {};  // address as stored
    std::string subject = {};
    std::string text = {};  // chosen body text, else the preview
    std::optional<std::vector<MailRecipient>> recipients = std::nullopt;  // absent: not known
    std::optional<std::vector<std::string>> attachments = std::nullopt;   // absent: not known
    bool full_text = false;  // `text` holds the whole body
    MailFolder folder = MailFolder::NotKnown;
};

// "Inbox", "Sent", ... "Folder not known", by folder code.
std::string_view folder_text(MailFolder folder);

}  // namespace kavri::hxstore
