/*
 * Turns raw environment values into the model switches as plain functions of their arguments,
 * reading no environment.
 */
#include "model/model_settings.hpp"

#include "common/text.hpp"

namespace kavri::model_settings {

bool document_search_on(const std::optional<std::string>& value) {
    return !(value && *value == "0");
}

bool skip_weights_hash(const std::optional<std::string>& value, bool managed) {
    if (managed) return false;
    return value && text::is_valid_utf8(*value);
}

}  // namespace kavri::model_settings
