// The `--outlook-health` report: scans New Outlook's store once, inside
// the mail worker's confinement and without the trust gate, and prints one
// JSON line of what the reader found (statistics, trust, how many messages
// carry each field), or an error object.
//
//   return mail_client::run_outlook_health(argv.size() > 1 ? argv[1] : nullopt, locate_options, std::cout);
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "common/json.hpp"
#include "mail/mail_discovery.hpp"
#include "mail/store_file.hpp"

namespace kavri::mail_client {

// The report object for a finished scan; `account_folders` as located
// (absent when the store was given by path).
Json health_report(const hxstore::StoreScan& scan, std::int64_t store_modified,
                   const std::optional<std::vector<std::string>>& account_folders);

// 0 when a report was printed, 1 when an error object was.
int run_outlook_health(const std::optional<std::filesystem::path>& store_path, const LocateOptions& locate,
                       std::ostream& out);

}  // namespace kavri::mail_client
