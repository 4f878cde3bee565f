/*
 * Reads the history library's settings straight from the process environment at each call, with no
 * caching; an unset variable gives nullopt, while a set but empty one gives an empty string.
 */
#include "history/settings.hpp"

#include <cstdlib>

#include "history/history.hpp"

namespace kavri {
namespace {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> history::operator_passphrase_setting() {
    return environment_value(operator_passphrase_variable);
}

std::optional<std::string> usage::api_base_setting() { return environment_value("KAVRI_API_BASE"); }

}  // namespace kavri
