// The application updater's bridge: the state that decides when the update
// framework may check, which builds it may install, and when a downloaded
// update may replace the application (never during a search; in the
// background only while the user is away). The framework itself sits behind
// `Framework`; this system has none, so `kavri_updater_start` reports it
// missing and the rest stays idle, while tests drive the bridge with a fake.
// Everything runs on the UI thread; the state has no lock.
//
//   kavri_updater_start();                       // once at start; 0 here
//   kavri_updater_model_range(500, 600);         // when a model is ready
//   kavri_updater_busy(searching);               // every frame
//   kavri_updater_background_safe(away);         // every frame
//   if (kavri_updater_shutdown()) { stop_sidecar(); kavri_updater_ready(); }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavri::updater {

inline constexpr std::string_view error_domain = "com.kavri.updater";
inline constexpr int check_while_busy_code = 1;
inline constexpr int build_out_of_range_code = 2;
inline constexpr std::string_view check_while_busy_text = "Kavri will check after the current search finishes.";
inline constexpr std::string_view build_out_of_range_text =
    "Download a compatible model in Kavri settings before installing this app update.";
// The user default set once automatic checks and downloads were turned on.
inline constexpr std::string_view automatic_updates_default = "KavriAutomaticUpdatesV1";
inline constexpr double check_interval_seconds = 3600;

struct UpdaterError {
    std::string domain;
    int code = 0;
    std::string description;
};

// The update framework's controller as the bridge uses it.
class Framework {
public:
    virtual ~Framework() = default;
    virtual bool can_check_for_updates() const = 0;
    virtual void check_for_updates() = 0;  // user-visible
    virtual void check_for_updates_in_background() = 0;
    virtual void set_automatically_checks(bool on) = 0;
    virtual void set_automatically_downloads(bool on) = 0;
    virtual void set_update_check_interval(double seconds) = 0;
    // Starts the updater; false when it would not start.
    virtual bool start_updater() = 0;
};

// The user defaults the start reads and writes.
class Defaults {
public:
    virtual ~Defaults() = default;
    virtual bool get_bool(std::string_view key) const = 0;
    virtual void set_bool(std::string_view key, bool value) = 0;
};

struct StartEnvironment {
    bool on_main_thread = false;
    bool has_public_key = false;  // a non-empty SUPublicEDKey in the bundle's Info.plist
    // Loads the framework and makes its controller (not yet started); null
    // when the framework or its controller class is missing.
    std::function<std::unique_ptr<Framework>()> load;
    Defaults* defaults = nullptr;
};

// A block the framework hands over to run later.
using Block = std::function<void()>;

class Bridge {
public:
    // 1 when the updater runs (now or already), else 0.
    int start(const StartEnvironment& env);
    bool running() const { return controller_ != nullptr; }

    void model_range(std::uint64_t minimum, std::uint64_t maximum);
    void busy(bool flag);
    int check();
    void background_safe(bool flag);
    int pending() const;
    void install_requested();
    int shutdown() const;
    void ready();

    // The framework's delegate questions.
    std::optional<UpdaterError> should_proceed_with_update(std::string_view version) const;
    std::optional<UpdaterError> may_perform_update_check() const;
    bool will_install_update_on_quit(Block immediate_install);
    bool should_postpone_relaunch(Block relaunch);
    void did_abort();

private:
    std::unique_ptr<Framework> controller_;
    bool busy_ = true;
    bool background_check_due_ = true;
    bool user_check_due_ = false;
    std::uint64_t minimum_build_ = 0;
    std::uint64_t maximum_build_ = 0;
    bool background_safe_ = false;
    Block install_block_;
    Block relaunch_block_;
    bool install_requested_ = false;
    bool installed_automatically_ = false;
};

// A version string as one unsigned 64-bit decimal number using the whole
// string (no sign, no spaces, no suffix).
std::optional<std::uint64_t> parse_build(std::string_view version);

// The bridge the kavri_updater_ functions drive.
Bridge& process_bridge();

}  // namespace kavri::updater

extern "C" {
int kavri_updater_start(void);
void kavri_updater_model_range(std::uint64_t minimum_build, std::uint64_t maximum_build);
void kavri_updater_busy(int flag);
int kavri_updater_check(void);
void kavri_updater_background_safe(int flag);
int kavri_updater_pending(void);
void kavri_updater_install_requested(void);
int kavri_updater_shutdown(void);
void kavri_updater_ready(void);
}
