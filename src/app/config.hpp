// The user's settings in config.json (app-support folder), the start-up
// checks of the saved values, the startup-window.json record and the memory
// warning of start-up.
//
// Loading never fails: a wrong-typed value falls back for its key alone, and
// a file that is not a JSON object at all is moved to config.json.damaged so
// the next save cannot silently drop the keys it held. Keys we do not know
// are carried through and written back after ours, sorted.
//
// The App keeps the Config it loaded as the saved values and changes it when
// the user changes a setting; the usable search folder is held apart
// (`validated_search_root`), so a folder that is missing for one run (an
// unplugged disk) keeps its saved path at the next save.
//
//   auto loaded = app::load_config(support);
//   std::optional<fs::path> root = app::validated_search_root(loaded.config);
//   float opacity = app::validated_opacity(loaded.config.screen_opacity);
//   loaded.config.always_on_top = true;
//   if (auto saved = app::save_config(support, loaded.config); !saved) status = ...;
//   auto warning = app::memory_warning(memory::physical_memory_bytes());
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kavri::app {

inline constexpr std::string_view config_file = "config.json";
// Where a config.json that could not be read as settings is kept.
inline constexpr std::string_view damaged_config_file = "config.json.damaged";
inline constexpr std::string_view startup_window_file = "startup-window.json";

struct Config {
    std::optional<std::string> search_root;      // the saved folder as text, kept even when missing now
    std::optional<std::string> log_sync_target;  // carried through unchanged
    bool include_ai_artefacts = false;
    bool include_hidden_files = false;
    std::optional<float> screen_opacity;  // as saved; see validated_opacity
    bool always_on_top = false;
    std::map<std::string, OrderedJson> extra_config;  // keys we do not know, sorted, values as read

    bool operator==(const Config&) const = default;
};

enum class ConfigField {
    SearchRoot,
    LogSyncTarget,
    IncludeAiArtefacts,
    IncludeHiddenFiles,
    ScreenOpacity,
    AlwaysOnTop,
};

// The known key of that exact (case-sensitive) name.
std::optional<ConfigField> config_field_from_name(std::string_view name);

// "struct Config": names the expected shape in read failures.
std::string_view describe_config_type();

// Strict reading of config.json's text: "config_invalid_json",
// "config_too_deep", "config_not_object:struct Config" or
// "config_wrong_type:<key>" on the first wrong-typed known key.
Result<Config> read_config(std::string_view text);

struct LoadedConfig {
    Config config;
    std::vector<std::string> fallen_back;            // known keys whose value was unusable: defaults apply
    std::optional<std::filesystem::path> set_aside;  // where a damaged file was moved
    std::optional<Slug> problem;                     // a read or set-aside failure, for the log
};

// Reads config.json from the app-support folder. Missing or unreadable:
// defaults. Not JSON, not an object, nested too deeply or too large: moved
// aside to config.json.damaged (replacing an older one) and defaults.
LoadedConfig load_config(const std::filesystem::path& support_dir);

// The file's text: two-space indent, known keys in their order (search_root
// always, log_sync_target when set, include keys only when true,
// screen_opacity as validated_opacity gives it, always_on_top), then the
// other keys sorted; no final line feed. Text that is not valid UTF-8 is
// written with U+FFFD in its place.
std::string render_config(const Config& config);

// Replaces config.json atomically; the failure says why.
Status save_config(const std::filesystem::path& support_dir, const Config& config);

// The saved folder when it is an absolute path naming an existing folder.
std::optional<std::filesystem::path> validated_search_root(const Config& config);

// The saved opacity when present and finite, else 1.0; held within 0..1.
float validated_opacity(std::optional<float> saved);

// The shortest decimal that reads back as `value`, with ".0" on whole
// numbers ("0.85", "1.0"); "null" when not finite.
std::string render_opacity(float value);

// The home folder: HOME when it is an absolute path of valid text, else the
// password database's home; empty when neither is known. Reads the
// environment: for the program's edge.
std::filesystem::path home_dir();
// home_dir() + "Library/Application Support/kavri"; empty when no home is known.
std::filesystem::path app_support_dir();

struct StartupWindowState {
    bool miniaturized = false;
    bool on_active_space = false;
    bool visible = false;
};

// {"miniaturized":false,"on_active_space":true,"version":"1.18.2","visible":true}
std::string render_startup_window_state(const StartupWindowState& state);
// Replaces startup-window.json; nothing reads it back, so a failure is ignored.
void write_startup_window_state(const std::filesystem::path& support_dir, const StartupWindowState& state);

// Below 16 GiB: "This Mac has {gb} GB of memory; Kavri wants 16 GB. It may be
// slow or fail to wake up.", gb in GiB rounded down to one decimal (a whole
// number without one), so a machine just short of 16 GiB never reads "16".
// None at 16 GiB or more, and for 0 (size unknown).
std::optional<std::string> memory_warning(std::uint64_t bytes);

}  // namespace kavri::app
