/*
 * Maps a folder code to its display text; any code beyond the table's eight entries falls back to
 * "Folder not known".
 */
#include "mail/mail_message.hpp"

namespace kavri::hxstore {

std::string_view folder_text(MailFolder folder) {
    static constexpr std::array<std::string_view, 8> texts = {"Inbox",   "Sent", "Drafts",       "Archive",
                                                              "Deleted", "Junk", "Other folder", "Folder not known"};
    const auto code = static_cast<std::size_t>(folder);
    return code < texts.size() ? texts[code] : texts[7];
}

}  // namespace kavri::hxstore
