/*
 * Builds ProcessSettings from an injected variable lookup, so the environment is read in one
 * place, and picks out the part the application index scans. Text variables are kept raw, and
 * unset ones stay nullopt for each reader to test. The three flag variables count as on whenever
 * they are set, whatever their value.
 */
#include "app/process_settings.hpp"

#include "app/install.hpp"
#include "history/history.hpp"

namespace kavri::app {

ProcessSettings process_settings_from(const VariableLookup& lookup) {
    // Presence alone decides a flag: a variable set to an empty string still gives true.
    auto is_set = [&lookup](const char* name) { return lookup(name).has_value(); };
    return {.home = lookup("HOME"),
            .system_root = lookup("KAVRI_SYSTEM_ROOT"),
            .xdg_data_home = lookup("XDG_DATA_HOME"),
            .xdg_data_dirs = lookup("XDG_DATA_DIRS"),
            .xdg_current_desktop = lookup("XDG_CURRENT_DESKTOP"),
            .display = lookup("DISPLAY"),
            .wayland_display = lookup("WAYLAND_DISPLAY"),
            .path = lookup("PATH"),
            .model = {.sidecar = lookup("KAVRI_SIDECAR"),
                      .repo_root = lookup("KAVRI_REPO_ROOT"),
                      .model_dir = lookup("PARLENK_MODEL"),
                      .skip_hash = lookup("PARLENK_SKIP_HASH"),
                      .document_contract = lookup("KAVRI_DOCUMENT_CONTRACT"),
                      .document_search = lookup("KAVRI_DOCUMENT_SEARCH")},
            .api_base = lookup("KAVRI_API_BASE"),
            .operator_passphrase = lookup(history::operator_passphrase_variable),
            .applications_dir = lookup(applications_dir_variable),
            .reader_diagnostics = is_set("KAVRI_READER_DIAGNOSTICS"),
            .include_ai_artefacts = is_set("KAVRI_INCLUDE_AI_ARTEFACTS"),
            .include_hidden_files = is_set("KAVRI_INCLUDE_HIDDEN_FILES")};
}

// Copies only the five variables the application index reads, leaving out display, model, service
// and history values.
apps::ScanOptions::Variables application_places(const ProcessSettings& settings) {
    return {.home = settings.home,
            .system_root = settings.system_root,
            .xdg_data_home = settings.xdg_data_home,
            .xdg_data_dirs = settings.xdg_data_dirs,
            .xdg_current_desktop = settings.xdg_current_desktop};
}

}  // namespace kavri::app
