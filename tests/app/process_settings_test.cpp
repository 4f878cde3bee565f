/*
 * Checks that process_settings_from copies each environment variable it knows into exactly one
 * ProcessSettings field, raw and untrimmed, and that presence alone turns the three boolean
 * switches on. Each case builds its settings through the helper from, which serves the variables
 * from a map, so a case controls exactly which names exist. A final case passes the settings
 * through application_places into ScanOptions::from_variables and checks the folders the
 * application index scans.
 */
#include "app/process_settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace kavri {
namespace {

using app::ProcessSettings;
using Field = std::function<std::optional<std::string>(const ProcessSettings&)>;
using Switch = std::function<bool(const ProcessSettings&)>;

// Builds settings from a fixed map instead of the real environment. The lookup returns nullopt for
// any name not in the map, so a test can tell an unset variable from one set to an empty string.
ProcessSettings from(const std::map<std::string, std::string>& variables) {
    return app::process_settings_from([&variables](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    });
}

// Checks each of the 17 variable-to-field pairs three ways: unset gives nullopt, a set value keeps
// its leading space, and an empty value stays "" rather than nullopt. The extra OTHER variable and
// the inner loop check that one name fills no other field in the table.
TEST(ProcessSettings, EachVariableLandsInItsOwnField) {
    const std::vector<std::pair<std::string, Field>> cases = {
        {"HOME", [](const ProcessSettings& s) { return s.home; }},
        {"KAVRI_SYSTEM_ROOT", [](const ProcessSettings& s) { return s.system_root; }},
        {"XDG_DATA_HOME", [](const ProcessSettings& s) { return s.xdg_data_home; }},
        {"XDG_DATA_DIRS", [](const ProcessSettings& s) { return s.xdg_data_dirs; }},
        {"XDG_CURRENT_DESKTOP", [](const ProcessSettings& s) { return s.xdg_current_desktop; }},
        {"DISPLAY", [](const ProcessSettings& s) { return s.display; }},
        {"WAYLAND_DISPLAY", [](const ProcessSettings& s) { return s.wayland_display; }},
        {"PATH", [](const ProcessSettings& s) { return s.path; }},
        {"KAVRI_SIDECAR", [](const ProcessSettings& s) { return s.model.sidecar; }},
        {"KAVRI_REPO_ROOT", [](const ProcessSettings& s) { return s.model.repo_root; }},
        {"PARLENK_MODEL", [](const ProcessSettings& s) { return s.model.model_dir; }},
        {"PARLENK_SKIP_HASH", [](const ProcessSettings& s) { return s.model.skip_hash; }},
        {"KAVRI_DOCUMENT_CONTRACT", [](const ProcessSettings& s) { return s.model.document_contract; }},
        {"KAVRI_DOCUMENT_SEARCH", [](const ProcessSettings& s) { return s.model.document_search; }},
        {"KAVRI_API_BASE", [](const ProcessSettings& s) { return s.api_base; }},
        {"KAVRI_OPERATOR_PASSPHRASE", [](const ProcessSettings& s) { return s.operator_passphrase; }},
        {"KAVRI_APPLICATIONS_DIR", [](const ProcessSettings& s) { return s.applications_dir; }},
    };
    const ProcessSettings none = from({});
    for (const auto& [name, field] : cases) {
        EXPECT_EQ(field(none), std::nullopt) << name;
        // Raw text, untrimmed and unchecked: each reader applies its own test.
        const ProcessSettings set = from({{name, " value of " + name}, {"OTHER", "x"}});
        EXPECT_EQ(field(set), " value of " + name) << name;
        EXPECT_EQ(field(from({{name, ""}})), "") << name << " set but empty";
        for (const auto& [other, other_field] : cases) {
            if (other != name) {
                EXPECT_EQ(other_field(set), std::nullopt) << name << " leaked into " << other;
            }
        }
    }
}

// A switch is on whenever its variable exists, so an empty value and "0" both turn it on. Setting
// one switch to "1" must leave the other two off.
TEST(ProcessSettings, SwitchesAreOnWhenSetToAnything) {
    const std::vector<std::pair<std::string, Switch>> cases = {
        {"KAVRI_READER_DIAGNOSTICS", [](const ProcessSettings& s) { return s.reader_diagnostics; }},
        {"KAVRI_INCLUDE_AI_ARTEFACTS", [](const ProcessSettings& s) { return s.include_ai_artefacts; }},
        {"KAVRI_INCLUDE_HIDDEN_FILES", [](const ProcessSettings& s) { return s.include_hidden_files; }},
    };
    for (const auto& [name, on] : cases) {
        EXPECT_FALSE(on(from({}))) << name;
        EXPECT_TRUE(on(from({{name, ""}}))) << name;
        EXPECT_TRUE(on(from({{name, "0"}}))) << name;
        for (const auto& [other, other_on] : cases) {
            if (other != name) {
                EXPECT_FALSE(other_on(from({{name, "1"}}))) << name << " turned on " << other;
            }
        }
    }
}

// Traces six variables through application_places and from_variables together. XDG_DATA_HOME comes
// first, then "/a:/b" is split at the colon, and each folder gets "applications" appended, which
// gives three desktop folders in that order.
TEST(ProcessSettings, TheApplicationIndexGetsItsFivePlaces) {
    const ProcessSettings settings = from({{"HOME", "/home/ann"},
                                           {"KAVRI_SYSTEM_ROOT", "/fixture"},
                                           {"XDG_DATA_HOME", "/home/ann/data"},
                                           {"XDG_DATA_DIRS", "/a:/b"},
                                           {"XDG_CURRENT_DESKTOP", "GNOME"},
                                           {"PATH", "/bin"}});
    const apps::ScanOptions scan = apps::ScanOptions::from_variables(app::application_places(settings));
    EXPECT_EQ(scan.home, std::filesystem::path("/home/ann"));
    EXPECT_EQ(scan.system_root, "/fixture");
    EXPECT_EQ(scan.desktop_folders, (std::vector<std::filesystem::path>{
                                        "/home/ann/data/applications", "/a/applications", "/b/applications"}));
    EXPECT_EQ(scan.current_desktop, "GNOME");
}

}  // namespace
}  // namespace kavri
