/*
 * Implements the updater bridge: one process-wide Bridge holding the framework controller and the
 * flags that decide when checks run and when a handed-over install or relaunch block may run, plus
 * C entry points that each forward to that bridge. kavri_updater_start looks for a public key in
 * the running bundle's Info.plist, but its loader yields no controller, so it returns 0 and every
 * later call finds no controller. Deferred work happens in two places: busy(false) runs a check
 * queued while busy, and ready() runs a stored block once shutdown() reports 1. The delegate calls
 * store those blocks; did_abort drops them.
 */
#include "platform/updater.hpp"

#include <plist/plist.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace kavri::updater {
namespace {

namespace fs = std::filesystem;

UpdaterError error(int code, std::string_view text) {
    return UpdaterError{std::string(error_domain), code, std::string(text)};
}

// Whether the running bundle's Info.plist names a non-empty public key; a
// build without one has no updater.
bool bundle_has_public_key() {
    std::error_code ec;
    // The bundle's Contents folder is two levels above the executable, e.g.
    // <bundle>/Contents/<dir>/<exe> gives <bundle>/Contents.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    fs::path contents = exe.parent_path().parent_path();
    if (contents.filename() != "Contents") return false;
    std::ifstream in(contents / "Info.plist", std::ios::binary);
    if (!in) return false;
    std::string bytes;
    // An Info.plist is small; a larger file is not one we wrote.
    bytes.resize(1 << 20);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // gcount is the number of bytes actually read, so a short file shrinks the buffer to its own
    // size, and a longer one is cut at 1 MiB.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // Bytes that do not parse leave root null.
    if (!root) return false;
    bool present = false;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t key = plist_dict_get_item(root, "SUPublicEDKey");
        if (key && plist_get_node_type(key) == PLIST_STRING) {
            char* value = nullptr;
            plist_get_string_val(key, &value);
            present = value && value[0] != '\0';
            free(value);
        }
    }
    plist_free(root);
    return present;
}

}  // namespace

std::optional<std::uint64_t> parse_build(std::string_view version) {
    // A leading '+' is dropped, so "+512" gives 512; "", "+", "5.1", "512a" and values past 64
    // bits give none, because from_chars must succeed and consume the whole rest.
    if (version.starts_with('+')) version.remove_prefix(1);
    if (version.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, err] = std::from_chars(version.data(), version.data() + version.size(), value);
    if (err != std::errc() || ptr != version.data() + version.size()) return std::nullopt;
    return value;
}

int Bridge::start(const StartEnvironment& env) {
    // Off the main thread nothing is touched; a second start while running returns 1 without
    // loading again.
    if (!env.on_main_thread) return 0;
    if (controller_) return 1;
    if (!env.has_public_key || !env.load) return 0;
    std::unique_ptr<Framework> controller = env.load();
    if (!controller) return 0;
    // Turned on once only, so that a user who later turns them off stays off.
    if (env.defaults && !env.defaults->get_bool(automatic_updates_default)) {
        controller->set_automatically_checks(true);
        controller->set_automatically_downloads(true);
        env.defaults->set_bool(automatic_updates_default, true);
    }
    controller->set_update_check_interval(check_interval_seconds);
    // A controller that will not start is dropped, leaving controller_ null so the bridge stays
    // idle.
    if (!controller->start_updater()) return 0;
    controller_ = std::move(controller);
    return 1;
}

void Bridge::model_range(std::uint64_t minimum, std::uint64_t maximum) {
    minimum_build_ = minimum;
    maximum_build_ = maximum;
}

void Bridge::busy(bool flag) {
    busy_ = flag;
    if (flag) return;
    // A queued user check comes first and also clears the background check; the background check
    // runs at most once, and only after a model range is set.
    if (user_check_due_ && controller_ && controller_->can_check_for_updates()) {
        user_check_due_ = false;
        background_check_due_ = false;
        controller_->check_for_updates();
    } else if (minimum_build_ != 0 && background_check_due_ && controller_ &&
               controller_->can_check_for_updates()) {
        background_check_due_ = false;
        controller_->check_for_updates_in_background();
    }
}

int Bridge::check() {
    if (!controller_) return 0;
    // busy_ starts true, so a check before the first busy(false) is queued rather than run.
    if (!busy_ && controller_->can_check_for_updates()) {
        user_check_due_ = false;
        controller_->check_for_updates();
    } else {
        // Runs when the search ends (the next busy(false)).
        user_check_due_ = true;
    }
    return 1;
}

void Bridge::background_safe(bool flag) {
    background_safe_ = flag;
}

int Bridge::pending() const {
    return install_block_ ? 1 : 0;
}

void Bridge::install_requested() {
    if (install_block_) install_requested_ = true;
}

int Bridge::shutdown() const {
    if (busy_) return 0;
    // A relaunch after an install the user asked for may run whenever not busy; after an automatic
    // install only while background_safe. E.g. busy false, relaunch block held,
    // installed_automatically_ false gives 1.
    if (relaunch_block_ && (!installed_automatically_ || background_safe_)) return 1;
    if (install_block_) return background_safe_ || install_requested_ ? 1 : 0;
    return 0;
}

void Bridge::ready() {
    if (shutdown() != 1) return;
    // The state is settled before the block runs: the framework may call
    // back into the delegate from inside it.
    if (relaunch_block_) {
        Block relaunch = std::exchange(relaunch_block_, nullptr);
        installed_automatically_ = false;
        relaunch();
        return;
    }
    Block install = std::exchange(install_block_, nullptr);
    // An install the user requested counts as not automatic, so its relaunch need not wait for
    // background_safe.
    installed_automatically_ = !install_requested_;
    install_requested_ = false;
    install();
}

std::optional<UpdaterError> Bridge::should_proceed_with_update(std::string_view version) const {
    auto build = parse_build(version);
    // The build must lie in the inclusive range; with no range set (minimum 0) or an unparsable
    // version, every update is refused. With 500–600, "+550" passes and "601" is refused.
    if (minimum_build_ != 0 && build && minimum_build_ <= *build && *build <= maximum_build_) return std::nullopt;
    return error(build_out_of_range_code, build_out_of_range_text);
}

std::optional<UpdaterError> Bridge::may_perform_update_check() const {
    if (busy_) return error(check_while_busy_code, check_while_busy_text);
    return std::nullopt;
}

bool Bridge::will_install_update_on_quit(Block immediate_install) {
    // Kept until ready() runs it or did_abort drops it; a later call replaces it.
    install_block_ = std::move(immediate_install);
    return true;
}

bool Bridge::should_postpone_relaunch(Block relaunch) {
    relaunch_block_ = std::move(relaunch);
    return true;
}

void Bridge::did_abort() {
    install_block_ = nullptr;
    relaunch_block_ = nullptr;
    install_requested_ = false;
    installed_automatically_ = false;
}

Bridge& process_bridge() {
    static Bridge bridge;
    return bridge;
}

}  // namespace kavri::updater

using kavri::updater::process_bridge;

extern "C" int kavri_updater_start(void) {
    kavri::updater::StartEnvironment env;
    // The main thread's thread id equals the process id.
    env.on_main_thread = ::gettid() == ::getpid();
    env.has_public_key = kavri::updater::bundle_has_public_key();
    // No application-update framework exists on this system.
    env.load = [] { return std::unique_ptr<kavri::updater::Framework>(); };
    return process_bridge().start(env);
}

extern "C" void kavri_updater_model_range(std::uint64_t minimum_build, std::uint64_t maximum_build) {
    process_bridge().model_range(minimum_build, maximum_build);
}

extern "C" void kavri_updater_busy(int flag) {
    process_bridge().busy(flag != 0);
}

extern "C" int kavri_updater_check(void) {
    return process_bridge().check();
}

extern "C" void kavri_updater_background_safe(int flag) {
    process_bridge().background_safe(flag != 0);
}

extern "C" int kavri_updater_pending(void) {
    return process_bridge().pending();
}

extern "C" void kavri_updater_install_requested(void) {
    process_bridge().install_requested();
}

extern "C" int kavri_updater_shutdown(void) {
    return process_bridge().shutdown();
}

extern "C" void kavri_updater_ready(void) {
    process_bridge().ready();
}
