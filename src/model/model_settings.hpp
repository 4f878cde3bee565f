// The environment settings of the local model. The program's entry reads
// them once and hands them down; the model operations take plain values, so
// tests give settings without touching the process environment.
//
//   bool on = model_settings::document_search_on(settings.document_search);
#pragma once

#include <optional>
#include <string>

namespace kavri::model_settings {

// Raw bytes of each variable; nullopt when unset.
struct ModelSettings {
    std::optional<std::string> sidecar;            // KAVRI_SIDECAR
    std::optional<std::string> repo_root;          // KAVRI_REPO_ROOT
    std::optional<std::string> model_dir;          // PARLENK_MODEL
    std::optional<std::string> skip_hash;          // PARLENK_SKIP_HASH
    std::optional<std::string> document_contract;  // KAVRI_DOCUMENT_CONTRACT
    std::optional<std::string> document_search;    // KAVRI_DOCUMENT_SEARCH
};

// The document search switch from KAVRI_DOCUMENT_SEARCH: off only for
// exactly "0"; unset, invalid text or any other value leaves it on.
bool document_search_on(const std::optional<std::string>& value);

// PARLENK_SKIP_HASH lets a developer skip hashing a large local checkpoint:
// set to any valid text. It never applies to the managed (downloaded) model,
// whose digest is the only proof of what it is.
bool skip_weights_hash(const std::optional<std::string>& value, bool managed);

}  // namespace kavri::model_settings
