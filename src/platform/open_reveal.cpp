#include "platform/open_reveal.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "common/child_process.hpp"
#include "common/tasks.hpp"

namespace kavri::open_reveal {
namespace {

namespace fs = std::filesystem;

// Runs the launcher tools in a session of their own: a file manager or
// viewer they start must not share the group the reaper clears on exit.
constexpr const char* session_tool = "/usr/bin/setsid";

// How long a D-Bus call may take before the next way is tried (a file
// manager that is D-Bus activated starts within it).
constexpr auto dbus_call_limit = std::chrono::seconds(10);

bool on_path(std::string_view name, const Launch& launch) {
    return child::program_on_path(name, launch.env).has_value();
}

Result<child::ChildProcess> spawn_quiet(std::vector<std::string> argv, const Launch& launch) {
    child::SpawnOptions options;
    options.argv = std::move(argv);
    options.env = launch.env;
    options.in = child::Stdio::Null;
    options.out = child::Stdio::Null;
    options.err = child::Stdio::Null;
    return child::ChildProcess::spawn(options);
}

constexpr auto waiter_poll = std::chrono::milliseconds(100);

// The threads that wait on the launchers, joined (after a stop) when the program ends.
tasks::Tasks& waiters() {
    static tasks::Tasks holder;
    return holder;
}

template <class F>
void run_waiter(const char* name, F&& work) {
    Status started = waiters().start(name, std::forward<F>(work));
    if (!started && started.error() == "thread_start_failed") {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

// The child's status once it ends (within `limit`, when one is given);
// none on a stop or when the limit passes.
std::optional<child::ExitStatus> wait_unless_stopped(child::ChildProcess& process, const std::stop_token& stop,
                                                     std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (std::optional<child::ExitStatus> status = process.try_wait()) return status;
        if (stop.stop_requested() || (limit && std::chrono::steady_clock::now() - started >= *limit)) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(waiter_poll);
    }
}

// The tool, started through setsid, and waited for on a thread of its own.
// What the tool opens lives in a session of its own and outlives Kavri by
// design; at a stop only the waiting setsid is ended (its group is killed).
Status launch_detached(std::vector<std::string> tool_argv, const Launch& launch) {
    std::vector<std::string> argv{session_tool, "-w"};
    argv.insert(argv.end(), std::make_move_iterator(tool_argv.begin()), std::make_move_iterator(tool_argv.end()));
    Result<child::ChildProcess> process = spawn_quiet(std::move(argv), launch);
    if (!process) return std::unexpected(process.error());
    run_waiter("launcher waiter", [p = std::move(*process)](std::stop_token stop) mutable {
        (void)wait_unless_stopped(p, stop);
    });
    return {};
}

bool is_url(std::string_view target) {
    std::size_t colon = target.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = target[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                                   c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string file_url(const fs::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path.native()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

std::vector<std::string> gdbus_show_items(const fs::path& path) {
    return {"gdbus",
            "call",
            "--session",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + file_url(path) + "']",
            "''"};
}

std::vector<std::string> dbus_send_show_items(const fs::path& path) {
    return {"dbus-send",
            "--session",
            "--print-reply",
            "--dest=org.freedesktop.FileManager1",
            "--type=method_call",
            "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1.ShowItems",
            "array:string:" + file_url(path),
            "string:"};
}

fs::path containing_folder(const fs::path& path) {
    fs::path plain = path.lexically_normal();
    if (plain.has_filename()) return plain.parent_path();
    // "/a/b/" names the folder b: its parent is /a.
    return plain.parent_path().parent_path();
}

Status open_item(std::string_view target, const Launch& launch) {
    // A relative path or a leading "-" would be read as an option by the tool.
    if (!target.starts_with('/') && !is_url(target)) return fail("not_absolute");
    std::string item(target);
    if (on_path("xdg-open", launch)) return launch_detached({"xdg-open", item}, launch);
    if (on_path("gio", launch)) return launch_detached({"gio", "open", item}, launch);
    return fail("tool_missing");
}

Status launch_application(const fs::path& bundle, const Launch& launch) {
    if (!bundle.is_absolute()) return fail("not_absolute");
    if (bundle.extension() != ".desktop") return open_item(bundle.native(), launch);
    // The default handler of a .desktop file is usually an editor: only
    // gio runs the entry as the application it describes.
    if (!on_path("gio", launch)) return fail("tool_missing");
    return launch_detached({"gio", "launch", bundle.native()}, launch);
}

Status reveal_item(const fs::path& path, const Launch& launch) {
    if (!path.is_absolute()) return fail("not_absolute");
    const bool gdbus = on_path("gdbus", launch);
    const bool dbus_send = on_path("dbus-send", launch);
    const bool xdg_open = on_path("xdg-open", launch);
    if (!gdbus && !dbus_send && !xdg_open) return fail("tool_missing");
    run_waiter("reveal", [path, launch, gdbus, dbus_send, xdg_open](std::stop_token stop) {
        auto ask_file_manager = [&](std::vector<std::string> argv) {
            Result<child::ChildProcess> call = spawn_quiet(std::move(argv), launch);
            if (!call) return false;
            std::optional<child::ExitStatus> status = wait_unless_stopped(*call, stop, dbus_call_limit);
            return status && status->success();  // a call still running is killed on drop
        };
        if (gdbus && ask_file_manager(gdbus_show_items(path))) return;
        if (dbus_send && ask_file_manager(dbus_send_show_items(path))) return;
        if (!xdg_open || stop.stop_requested()) return;
        // Only ever a folder: handing the file itself to xdg-open would run
        // or open it, which revealing must never do.
        const fs::path folder = containing_folder(path);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return;
        (void)launch_detached({"xdg-open", folder.string()}, launch);
    });
    return {};
}

}  // namespace kavri::open_reveal
