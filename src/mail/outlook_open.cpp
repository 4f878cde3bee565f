/*
 * Builds Outlook message links from entry ids and opens Outlook through its desktop entry.
 * open_message_url base64-encodes the id, percent-escapes '+', '/' and '=', and appends the
 * account number; message_link does this for a hit that carries an account and a parseable id.
 * application_dirs lists the XDG application directories in search order, find_outlook_entry picks
 * the first one that holds the desktop entry file, and open_outlook runs the launch tool on that
 * entry under the session tool, then waits for it to exit.
 */
#include "mail/outlook_open.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sodium.h>

#include "common/child_process.hpp"

namespace kavri::mail_client {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view link_prefix = "ms-outlook://emails/open/message?immutableID=";

// The launcher runs in a session of its own: Outlook stays in the
// launcher's process group, which the reaper clears once the launcher is
// done. `-w` hands back the launcher's own exit status.
constexpr const char* session_tool = "/usr/bin/setsid";

std::string open_error(int error) { return "open: " + std::string(std::strerror(error)); }

// The tool's absolute path on the PATH the launcher gets; none when absent.
std::optional<std::string> find_tool(const std::string& tool, const OutlookLaunch& launch) {
    // A name containing a slash is used as given, without a PATH search.
    if (tool.find('/') != std::string::npos) return tool;
    auto found = child::program_on_path(tool, launch.env);
    if (!found) return std::nullopt;
    return found->string();
}

// Relative and empty entries are skipped: "/a::rel:/b" gives /a/applications and /b/applications.
void split_dirs(std::string_view list, std::vector<fs::path>& out) {
    for (;;) {
        const std::size_t colon = list.find(':');
        const fs::path dir(std::string(list.substr(0, colon)));
        if (dir.is_absolute()) out.push_back(dir / "applications");
        if (colon == std::string_view::npos) return;
        list.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string open_message_url(const hxstore::EntryId& entry_id, std::uint32_t account) {
    // The buffer size from the libsodium macro includes the terminating NUL, which ends the loop
    // below.
    char encoded[sodium_base64_ENCODED_LEN(hxstore::ENTRY_ID_SIZE, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, entry_id.data(), entry_id.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string link(link_prefix);
    for (const char* c = encoded; *c != '\0'; ++c) {
        switch (*c) {
            case '+': link += "%2B"; break;
            case '/': link += "%2F"; break;
            case '=': link += "%3D"; break;
            default: link += *c;
        }
    }
    link += "&account=";
    link += std::to_string(account);
    return link;
}

std::optional<hxstore::EntryId> openable_entry_id(std::string_view id) { return hxstore::parse_entry_id_text(id); }

std::optional<std::string> message_link(const Hit& hit) {
    if (!hit.account) return std::nullopt;
    const std::optional<hxstore::EntryId> entry = openable_entry_id(hit.id);
    if (!entry) return std::nullopt;
    return open_message_url(*entry, *hit.account);
}

std::vector<fs::path> application_dirs(std::optional<std::string_view> xdg_data_home,
                                       std::optional<std::string_view> xdg_data_dirs,
                                       std::optional<std::string_view> home) {
    std::vector<fs::path> dirs;
    // A relative data home is invalid and ignored, leaving the default.
    if (xdg_data_home && fs::path(std::string(*xdg_data_home)).is_absolute()) {
        dirs.push_back(fs::path(std::string(*xdg_data_home)) / "applications");
    } else if (home && fs::path(std::string(*home)).is_absolute()) {
        dirs.push_back(fs::path(std::string(*home)) / ".local/share/applications");
    }
    // An unset or empty data-dirs value falls back to the standard pair.
    split_dirs(xdg_data_dirs && !xdg_data_dirs->empty() ? *xdg_data_dirs : "/usr/local/share:/usr/share", dirs);
    return dirs;
}

std::optional<fs::path> find_outlook_entry(const std::vector<fs::path>& dirs) {
    for (const fs::path& dir : dirs) {
        const fs::path entry = dir / outlook_desktop_entry;
        std::error_code ec;
        // The error-code overload does not throw, so unreadable paths count as absent.
        if (fs::is_regular_file(entry, ec)) return entry;
    }
    return std::nullopt;
}

std::expected<void, std::string> open_outlook(const std::optional<std::string>& link, const OutlookLaunch& launch) {
    // A missing desktop entry is reported before the tool is looked up.
    const std::optional<fs::path> entry = find_outlook_entry(launch.application_dirs);
    if (!entry) return std::unexpected(std::string(outlook_not_opened_text));
    const std::optional<std::string> tool = find_tool(launch.tool, launch);
    if (!tool) return std::unexpected(open_error(ENOENT));

    child::SpawnOptions options;
    // The arguments are session tool, -w, tool, "launch", entry file and then the link, if there
    // is one.
    options.argv = {session_tool, "-w", *tool, "launch", entry->string()};
    if (link) options.argv.push_back(*link);
    options.env = launch.env;
    options.in = child::Stdio::Null;
    options.out = child::Stdio::Null;
    options.err = child::Stdio::Null;
    Result<child::ChildProcess> process = child::ChildProcess::spawn(options);
    if (!process) {
        std::string reason = process.error();
        // Strips the spawn prefix so the text reads as "open: <reason>".
        if (reason.starts_with("spawn:")) reason.erase(0, 6);
        return std::unexpected("open: " + reason);
    }
    // A launcher that does not exit successfully yields the not-opened text.
    if (!process->wait().success()) return std::unexpected(std::string(outlook_not_opened_text));
    return {};
}

}  // namespace kavri::mail_client
