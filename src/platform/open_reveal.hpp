// Opening and revealing files through the desktop. Opening hands a file,
// folder or address to the desktop's default handler (xdg-open, else
// gio open); revealing shows a file or folder in the file manager
// (org.freedesktop.FileManager1.ShowItems over D-Bus through gdbus or
// dbus-send, else xdg-open on the containing folder) and never runs the
// file itself. Every tool runs as a child process with an argument list, no
// shell, and in a session of its own, so whatever it launches outlives it.
// Neither call waits: a thread reaps the tool.
//
//   if (!open_reveal::open_item("/home/me/report.pdf")) { ... "Could not open …" ... }
//   open_reveal::reveal_item("/home/me/report.pdf");   // failures are only logged by the caller
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kavri::open_reveal {

// How the tools are found and run: the environment they get (PATH decides
// which tools exist); none: this process's own.
struct Launch {
    std::optional<std::vector<std::string>> env;
};

// Hands `target` (an absolute path or a URL) to the default handler.
// "tool_missing" when neither xdg-open nor gio is on PATH, "not_absolute"
// for a relative path, "spawn:…" when the tool could not be started.
Status open_item(std::string_view target, const Launch& launch = {});

// Starts an application: a desktop entry (a ".desktop" file, which stands
// in here for an application bundle) through "gio launch", anything else
// through open_item. "not_absolute", "tool_missing" when gio is not on PATH,
// "spawn:…" when the tool could not be started.
Status launch_application(const std::filesystem::path& bundle, const Launch& launch = {});

// Shows `path` (absolute) selected in the file manager. Returns once the
// attempt is under way; "not_absolute", or "tool_missing" when none of
// gdbus, dbus-send and xdg-open is on PATH.
Status reveal_item(const std::filesystem::path& path, const Launch& launch = {});

// The file: URL of an absolute path, every byte outside the unreserved
// characters and "/" percent-encoded (so it is safe inside a D-Bus argument
// list, where quotes and commas would end the string).
std::string file_url(const std::filesystem::path& path);

// The argument lists the reveal tries, in order (the first tool that runs
// and succeeds ends it).
std::vector<std::string> gdbus_show_items(const std::filesystem::path& path);
std::vector<std::string> dbus_send_show_items(const std::filesystem::path& path);
// The folder the fallback opens: the path's parent, or "/" for the root.
std::filesystem::path containing_folder(const std::filesystem::path& path);

}  // namespace kavri::open_reveal
