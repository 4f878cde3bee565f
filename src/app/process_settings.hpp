// The process's environment, read once by the process entry (src/main.cpp)
// and handed down: the App keeps it in its settings, and lower floors are
// given only the values they use, so no code below the entry reads the
// environment on its own.
//
//   app::StartOptions options;
//   options.environment = app::process_settings_from(variable);  // in src/main.cpp
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "apps/app_index.hpp"
#include "model/model_settings.hpp"

namespace kavri::app {

// Raw text of each variable as the process got it; nullopt when unset.
// Each reader applies its own test (absolute path, non-empty, ...).
struct ProcessSettings {
    std::optional<std::string> home;                 // HOME: the user's folder (mail store, applications, probes)
    std::optional<std::string> system_root;          // KAVRI_SYSTEM_ROOT: the root system folders hang below
    std::optional<std::string> xdg_data_home;        // XDG_DATA_HOME: the user's own application entries
    std::optional<std::string> xdg_data_dirs;        // XDG_DATA_DIRS: the system's application entries
    std::optional<std::string> xdg_current_desktop;  // XDG_CURRENT_DESKTOP: which entries this desktop shows
    std::optional<std::string> display;              // DISPLAY: an X server to open the window on
    std::optional<std::string> wayland_display;      // WAYLAND_DISPLAY: a Wayland server to open it on
    std::optional<std::string> path;                 // PATH: where the folder chooser program is looked for
    // KAVRI_SIDECAR, KAVRI_REPO_ROOT, PARLENK_MODEL, PARLENK_SKIP_HASH,
    // KAVRI_DOCUMENT_CONTRACT, KAVRI_DOCUMENT_SEARCH: where the model is and how it is asked.
    model_settings::ModelSettings model;
    std::optional<std::string> api_base;             // KAVRI_API_BASE: the service origin instead of the built-in one
    std::optional<std::string> operator_passphrase;  // KAVRI_OPERATOR_PASSPHRASE: full local history when it matches
    std::optional<std::string> applications_dir;     // KAVRI_APPLICATIONS_DIR: where the app installs itself
    bool reader_diagnostics = false;                 // KAVRI_READER_DIAGNOSTICS set: the reader's status on stderr
    bool include_ai_artefacts = false;               // KAVRI_INCLUDE_AI_ARTEFACTS set: harness modes show them
    bool include_hidden_files = false;               // KAVRI_INCLUDE_HIDDEN_FILES set: harness modes show them
};

// A variable's raw text by name; nullopt when unset.
using VariableLookup = std::function<std::optional<std::string>(const char* name)>;

// The settings from each variable's value as `lookup` gives it.
ProcessSettings process_settings_from(const VariableLookup& lookup);

// The variables the application index looks at.
apps::ScanOptions::Variables application_places(const ProcessSettings& settings);

}  // namespace kavri::app
