#include "model/model_settings.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace kavri::model_settings {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

ModelSettings read_model_settings() {
    ModelSettings s;
    s.sidecar = variable("KAVRI_SIDECAR");
    s.repo_root = variable("KAVRI_REPO_ROOT");
    s.model_dir = variable("PARLENK_MODEL");
    s.skip_hash = variable("PARLENK_SKIP_HASH");
    s.document_contract = variable("KAVRI_DOCUMENT_CONTRACT");
    s.document_search = variable("KAVRI_DOCUMENT_SEARCH");
    return s;
}

bool document_search_on(const std::optional<std::string>& value) {
    return !(value && *value == "0");
}

bool skip_weights_hash(const std::optional<std::string>& value, bool managed) {
    if (managed) return false;
    return value && text::is_valid_utf8(*value);
}

}  // namespace kavri::model_settings
