// What the program can open besides files: application bundles and the
// panes of System Settings, as the application index keeps them, and the
// index's face towards the window (search, live suggestions, icons).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavri::apps {

// One way of writing a name: its lower-cased words and their joined form.
struct NameForm {
    std::vector<std::string> words;
    std::string joined;
    friend bool operator==(const NameForm&, const NameForm&) = default;
};

struct AppRecord {
    std::filesystem::path path;  // the bundle path; System Settings' own bundle for a pane
    std::string name;            // shown to the user
    std::string bundle_id;       // for a pane: the pane identifier
    std::string category;
    std::vector<NameForm> names;
    std::vector<NameForm> terms;
    // Present only for a settings pane: what the system opener receives
    // instead of the path.
    std::optional<std::string> open_target;

    bool is_pane() const { return open_target.has_value(); }
    friend bool operator==(const AppRecord&, const AppRecord&) = default;
};

// The pane that grants Full Disk Access: opening it also shows Kavri's own
// explanation of the step.
inline constexpr const char* full_disk_access_pane_id = "com.apple.preference.security?Privacy_AllFiles";

inline bool is_full_disk_access_pane(const AppRecord& record) {
    return record.bundle_id == full_disk_access_pane_id;
}

// Matching records best first, and whether the request asks for an
// application by name.
struct AppMatches {
    std::vector<AppRecord> records;
    bool confident = false;
};

// An icon decoded to straight RGBA, ready for a texture.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The application index as the App uses it. The index scans in the
// background; every call here returns at once.
class AppIndex {
public:
    virtual ~AppIndex() = default;
    virtual AppMatches search_apps(const std::string& request) = 0;
    // At most four live suggestions for the text being typed.
    virtual std::vector<AppRecord> suggest_apps(const std::string& text) = 0;
    // Whether the index changed since the last call.
    virtual bool index_changed() = 0;
    // The icon of a bundle path once loaded; none while it loads (the call
    // queues the load).
    virtual std::optional<IconImage> icon(const std::filesystem::path& bundle) = 0;
};

}  // namespace kavri::apps
