#include "app/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "common/atomic_file.hpp"
#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "history/usage.hpp"

namespace kavri::app {
namespace {
namespace fs = std::filesystem;

// Deeper values would make rendering recurse far enough to threaten the stack.
constexpr int max_nesting = 256;
// A settings file is a few hundred bytes; anything this large is not one.
constexpr std::size_t max_config_bytes = 1 << 20;

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

bool nested_too_deeply(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_nesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// A JSON number as the 32-bit float it stands for; values beyond its range
// become infinite (and then fall back to full opacity).
float to_float(double value) {
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Applies one known key; false when its value has the wrong type.
bool apply_field(Config& config, ConfigField field, const OrderedJson& value) {
    auto optional_text = [&](std::optional<std::string>& out) {
        if (value.is_null()) {
            out.reset();
        } else if (value.is_string()) {
            out = value.get<std::string>();
        } else {
            return false;
        }
        return true;
    };
    auto flag = [&](bool& out) {
        if (!value.is_boolean()) return false;
        out = value.get<bool>();
        return true;
    };
    switch (field) {
        case ConfigField::SearchRoot:
            return optional_text(config.search_root);
        case ConfigField::LogSyncTarget:
            return optional_text(config.log_sync_target);
        case ConfigField::IncludeAiArtefacts:
            return flag(config.include_ai_artefacts);
        case ConfigField::IncludeHiddenFiles:
            return flag(config.include_hidden_files);
        case ConfigField::ScreenOpacity:
            if (value.is_null()) {
                config.screen_opacity.reset();
            } else if (value.is_number()) {
                config.screen_opacity = to_float(value.get<double>());
            } else {
                return false;
            }
            return true;
        case ConfigField::AlwaysOnTop:
            return flag(config.always_on_top);
    }
    return false;
}

struct Parsed {
    Config config;
    std::vector<std::string> fallen_back;
};

// Reads the object key by key; a wrong-typed known key keeps its default and
// is named in `fallen_back`. Fails only when the text is no JSON object.
Result<Parsed> parse_lenient(std::string_view text) {
    if (nested_too_deeply(text)) return fail("config_too_deep");
    auto json = json::parse_ordered(text);
    if (!json) return fail("config_invalid_json");
    if (!json->is_object()) return fail("config_not_object", describe_config_type());
    Parsed parsed;
    for (auto& [key, value] : json->items()) {
        if (auto field = config_field_from_name(key)) {
            if (!apply_field(parsed.config, *field, value)) parsed.fallen_back.push_back(key);
        } else {
            parsed.config.extra_config.insert_or_assign(key, std::move(value));
        }
    }
    return parsed;
}

enum class ReadState { Ok, Absent, Unreadable, TooLarge };

// Only a regular file is read: a FIFO or device at the settings path must not
// hang or flood the start-up.
ReadState read_settings_file(const fs::path& path, std::string& out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? ReadState::Absent : ReadState::Unreadable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadState::Unreadable;
    out.clear();
    std::array<char, 8192> buffer;
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadState::Unreadable;
        if (n == 0) return ReadState::Ok;
        out.append(buffer.data(), static_cast<std::size_t>(n));
        if (out.size() > max_config_bytes) return ReadState::TooLarge;
    }
}

// Keeps a file we cannot use aside instead of letting the next save drop it.
void set_aside(const fs::path& support_dir, LoadedConfig& loaded, std::string_view why) {
    const fs::path from = support_dir / config_file;
    const fs::path to = support_dir / damaged_config_file;
    if (::rename(from.c_str(), to.c_str()) == 0) {
        loaded.set_aside = to;
        loaded.problem = Slug(why);
    } else {
        loaded.problem = Slug(why) + ":not set aside: " + std::strerror(errno);
    }
}

std::string dump(const OrderedJson& value) {
    std::string text = json::pretty(value, 2);
    // Continuation lines of a nested value sit two spaces further in; a line
    // feed inside a string is escaped, so every one here is structural.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

struct Entries {
    std::string text;

    void add(std::string_view key, std::string_view value) {
        text += text.empty() ? "{\n  " : ",\n  ";
        text += json::compact(Json(std::string(key)));
        text += ": ";
        text += value;
    }
};

}  // namespace

std::optional<ConfigField> config_field_from_name(std::string_view name) {
    if (name == "search_root") return ConfigField::SearchRoot;
    if (name == "log_sync_target") return ConfigField::LogSyncTarget;
    if (name == "include_ai_artefacts") return ConfigField::IncludeAiArtefacts;
    if (name == "include_hidden_files") return ConfigField::IncludeHiddenFiles;
    if (name == "screen_opacity") return ConfigField::ScreenOpacity;
    if (name == "always_on_top") return ConfigField::AlwaysOnTop;
    return std::nullopt;
}

std::string_view describe_config_type() { return "struct Config"; }

Result<Config> read_config(std::string_view text) {
    auto parsed = parse_lenient(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->fallen_back.empty()) return fail("config_wrong_type", parsed->fallen_back.front());
    return std::move(parsed->config);
}

LoadedConfig load_config(const fs::path& support_dir) {
    LoadedConfig loaded;
    std::string text;
    switch (read_settings_file(support_dir / config_file, text)) {
        case ReadState::Absent:
            return loaded;
        case ReadState::Unreadable:
            loaded.problem = "config_unreadable";
            return loaded;
        case ReadState::TooLarge:
            set_aside(support_dir, loaded, "config_too_large");
            return loaded;
        case ReadState::Ok:
            break;
    }
    auto parsed = parse_lenient(text);
    if (!parsed) {
        set_aside(support_dir, loaded, parsed.error());
        return loaded;
    }
    loaded.config = std::move(parsed->config);
    loaded.fallen_back = std::move(parsed->fallen_back);
    return loaded;
}

std::string render_opacity(float value) {
    if (!std::isfinite(value)) return "null";
    std::array<char, 64> buffer;
    // Fixed notation keeps small values readable ("0.00001", not "1e-05").
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (ec != std::errc{}) return "null";
    std::string text(buffer.data(), end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string render_config(const Config& config) {
    auto text_or_null = [](const std::optional<std::string>& value) {
        return value ? json::compact(Json(*value)) : std::string("null");
    };
    Entries out;
    out.add("search_root", text_or_null(config.search_root));
    if (config.log_sync_target) out.add("log_sync_target", text_or_null(config.log_sync_target));
    if (config.include_ai_artefacts) out.add("include_ai_artefacts", "true");
    if (config.include_hidden_files) out.add("include_hidden_files", "true");
    // The opacity in effect, so the file always holds a usable number.
    out.add("screen_opacity", render_opacity(validated_opacity(config.screen_opacity)));
    out.add("always_on_top", config.always_on_top ? "true" : "false");
    for (const auto& [key, value] : config.extra_config) {
        // A known name cannot be in here when the Config came from the reader;
        // written twice it would shadow the real value on the next read.
        if (config_field_from_name(key)) continue;
        out.add(key, dump(value));
    }
    return out.text + "\n}";
}

Status save_config(const fs::path& support_dir, const Config& config) {
    if (support_dir.empty()) return fail("config_write_failed", "no app-support folder");
    return atomic_file::write_atomically(support_dir / config_file, render_config(config));
}

std::optional<fs::path> validated_search_root(const Config& config) {
    if (!config.search_root || config.search_root->empty()) return std::nullopt;
    fs::path root(*config.search_root);
    // A relative path would be read against whatever the working folder is.
    if (!root.is_absolute()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return std::nullopt;
    return root;
}

float validated_opacity(std::optional<float> saved) {
    if (!saved || !std::isfinite(*saved)) return 1.0f;
    if (*saved <= 0.0f) return 0.0f;  // -0 too: the file should read 0.0
    if (*saved > 1.0f) return 1.0f;
    return *saved;
}

fs::path home_dir() { return paths::home_dir(); }

fs::path app_support_dir() { return paths::app_support_dir(); }

std::string render_startup_window_state(const StartupWindowState& state) {
    Json record = {
        {"miniaturized", state.miniaturized},
        {"on_active_space", state.on_active_space},
        {"version", usage::app_version},
        {"visible", state.visible},
    };
    return json::compact(record);
}

void write_startup_window_state(const fs::path& support_dir, const StartupWindowState& state) {
    if (support_dir.empty()) return;
    (void)atomic_file::write_atomically(support_dir / startup_window_file, render_startup_window_state(state));
}

std::optional<std::string> memory_warning(std::uint64_t bytes) {
    if (bytes == 0 || bytes >= 16 * gib) return std::nullopt;
    const std::uint64_t tenths = bytes * 10 / gib;
    std::string gb = std::to_string(tenths / 10);
    if (tenths % 10 != 0) gb += "." + std::to_string(tenths % 10);
    return "This Mac has " + gb + " GB of memory; Kavri wants 16 GB. It may be slow or fail to wake up.";
}

}  // namespace kavri::app
