// The history library's own settings, read from the environment. The rules
// want the value current at the time of use (a passphrase or a service
// address set while the program runs applies to the next check or the next
// file sent), so nothing caches them: the operation that needs one calls its
// reader first and passes the value down. No other file here reads the
// environment.
//
//   auto base = usage::service_base_url(usage::api_base_setting(), built_in);
//   bool on = history::operator_full_history_enabled(dir, history::operator_passphrase_setting().value_or(""));
#pragma once

#include <optional>
#include <string>

namespace kavri::history {

// KAVRI_OPERATOR_PASSPHRASE, or nothing when unset.
std::optional<std::string> operator_passphrase_setting();

}  // namespace kavri::history

namespace kavri::usage {

// KAVRI_API_BASE, or nothing when unset.
std::optional<std::string> api_base_setting();

}  // namespace kavri::usage
