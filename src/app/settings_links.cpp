/*
 * Builds the Settings links from two addresses fixed at build time; the #error checks stop the
 * build when either macro is missing.
 */
#include "app/settings_links.hpp"

#include <fmt/format.h>

#ifndef KAVRI_SUPPORT_EMAIL
#error "KAVRI_SUPPORT_EMAIL comes from the build (src/app/CMakeLists.txt)"
#endif
#ifndef KAVRI_PRIVACY_URL
#error "KAVRI_PRIVACY_URL comes from the build (src/app/CMakeLists.txt)"
#endif

namespace kavri::app {

std::string_view support_email() { return KAVRI_SUPPORT_EMAIL; }
std::string_view privacy_policy_url() { return KAVRI_PRIVACY_URL; }

std::string privacy_policy_hover() {
    std::string_view address = privacy_policy_url();
    if (auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    return fmt::format("Opens {} in your browser", address);
}

std::string upload_deletion_mailto(std::string_view device_id) {
    std::string encoded;
    // Each byte outside A–Z, a–z, 0–9 and - . _ ~ becomes %XX in upper-case hex: "ab c" becomes
    // "ab%20c", and a UTF-8 byte 0xC3 becomes "%C3".
    for (unsigned char c : device_id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        encoded += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return fmt::format(
        "mailto:{}?subject=Delete%20Kavri%20search%20records&body=Please%20delete%20uploaded%20search%20records%20for"
        "%20device%20{}.",
        support_email(), encoded);
}

}  // namespace kavri::app
