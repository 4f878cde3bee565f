// The two addresses Settings links to: the support mailbox that takes
// requests to delete uploaded searches, and the privacy policy page. Both
// are build settings (CMake cache variables KAVRI_SUPPORT_EMAIL and
// KAVRI_PRIVACY_URL); configuring refuses a policy address that is not https
// and a mailbox with characters that would change the mail link.
//
//   app::open_with_system(app::upload_deletion_mailto(device_id));
//   look::hover_text(app::privacy_policy_hover());   // "Opens kavri.app/privacy in your browser"
#pragma once

#include <string>
#include <string_view>

namespace kavri::app {

std::string_view support_email();
std::string_view privacy_policy_url();

// "Opens {host and path} in your browser".
std::string privacy_policy_hover();

// The mail asking support to delete what this device shared. The device id
// is percent-encoded, so nothing in it can add headers or recipients.
std::string upload_deletion_mailto(std::string_view device_id);

}  // namespace kavri::app
