/*
 * Builds and prints the Outlook health report. run_outlook_health opens the store, either from the
 * given path or by locating it, then confines the process with sandbox_self and scans the store
 * with a cancel callback that never fires. It hands the scan to health_report, which turns it into
 * one JSON object. Every path ends in exactly one compact JSON line whose exit status comes from
 * print_line or print_error.
 */
#include "mail/mail_health.hpp"

#include <algorithm>

#include "mail/mail_worker.hpp"

namespace kavri::mail_client {

namespace {

int print_line(std::ostream& out, const Json& value, int status) {
    out << json::compact(value) << '\n';
    // Flushing makes the line reach the reader before the caller returns the status.
    out.flush();
    return status;
}

int print_error(std::ostream& out, const std::string& text) { return print_line(out, Json{{"error", text}}, 1); }

}  // namespace

Json health_report(const hxstore::StoreScan& scan, std::int64_t store_modified,
                   const std::optional<std::vector<std::string>>& account_folders) {
    // Every folder code 0 to 7 is seeded with zero, so folders without messages still appear in
    // the report.
    Json folders = Json::object();
    for (std::uint8_t code = 0; code <= 7; ++code) {
        folders[std::string(hxstore::folder_text(static_cast<hxstore::MailFolder>(code)))] = 0;
    }
    std::uint64_t dated = 0, attachments = 0, full_text = 0, preview = 0, recipients = 0, sender = 0, subject = 0;
    for (const auto& m : scan.messages) {
        auto& count = folders[std::string(hxstore::folder_text(m.folder))];
        // folder_text maps any code to one of the eight seeded keys, so the value read back here
        // is always a number.
        count = count.get<std::uint64_t>() + 1;
        dated += m.sent.has_value();
        attachments += m.attachments.has_value();
        full_text += m.full_text;
        preview += !m.text.empty();
        recipients += m.recipients.has_value();
        sender += !m.sender_name.empty() || !m.sender.empty();
        subject += !m.subject.empty();
    }
    Json listed = nullptr;
    Json linkable = nullptr;
    // Both counts stay null when no account folders were located, as when the store is given by
    // path.
    if (account_folders) {
        listed = account_folders->size();
        auto confirmed = match_exchange_accounts(scan.account_names, account_folders);
        // binary_search relies on match_exchange_accounts returning its numbers in ascending
        // order.
        linkable = std::ranges::count_if(scan.account_of_message, [&](const auto& entry) {
            return std::ranges::binary_search(confirmed, entry.second);
        });
    }
    return Json{{"date", dated},
                {"folders", std::move(folders)},
                {"health", hxstore::write_scan_statistics(scan.statistics)},
                {"messages_linkable_listed", std::move(linkable)},
                {"outlook_accounts_listed", std::move(listed)},
                {"rejections", Json::object()},
                {"store_modified", store_modified},
                {"trusted", hxstore::passes_trust_gate(scan.statistics) ? "ok" : hxstore::STORE_UNTRUSTED},
                {"with_attachment_names", attachments},
                {"with_full_text", full_text},
                {"with_preview", preview},
                {"with_recipients", recipients},
                {"with_sender", sender},
                {"with_subject", subject}};
}

int run_outlook_health(const std::optional<std::filesystem::path>& store_path, const LocateOptions& locate,
                       std::ostream& out) {
    Located located = store_path ? open_store_file(*store_path) : locate_store(locate);
    if (!located) return print_error(out, located.error());
    // Confinement starts after the store descriptor is open and before any of its bytes are
    // parsed.
    if (!sandbox_self()) return print_error(out, "sandbox_unavailable");
    auto scan = hxstore::scan_store(located->store.get(), [] { return false; });
    if (!scan) return print_error(out, scan.error());
    Json report = health_report(*scan, located->modified, located->account_folders);
    // The descriptor is closed before the report line is written.
    located->store.reset();
    return print_line(out, report, 0);
}

}  // namespace kavri::mail_client
