// The start-up copy of the four history files into backups/, and the user's
// "Delete local history".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/tasks.hpp"
#include "common/unique_fd.hpp"
#include "history/history.hpp"

namespace kavri::history {
namespace fs = std::filesystem;

namespace {

// The order the start-up copy takes them in.
constexpr std::string_view backup_order[] = {queries_file, ability_log_file, chat_history_file, shadow_file};
// The order the deletion removes them in.
constexpr std::string_view delete_order[] = {chat_history_file, queries_file, shadow_file, ability_log_file};

bool copy_all(int from, int to) {
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, chunk + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// Replaces `twin` with a copy of `source` through a pending file, so a crash
// mid-copy leaves the old twin whole. Failures are ignored.
void copy_over_twin(const fs::path& source, const fs::path& twin) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return;
    struct stat src {};
    if (::fstat(in.get(), &src) != 0 || !S_ISREG(src.st_mode)) return;
    // The twins are appended in step with their main files, so a main file
    // shorter than its twin was cut short: keep the longer twin.
    struct stat old {};
    if (::lstat(twin.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_size > src.st_size) return;

    const fs::path pending = atomic_file::pending_path(twin);
    UniqueFd out(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return;
    bool ok = ::fchmod(out.get(), 0600) == 0 && copy_all(in.get(), out.get()) && ::fsync(out.get()) == 0;
    out.reset();
    if (!ok || ::rename(pending.c_str(), twin.c_str()) != 0) {
        ::unlink(pending.c_str());
    }
}

Status remove_if_present(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return fail(ec.message());
    return {};
}

}  // namespace

void backup_history(Journal& journal, const fs::path& support_dir) {
    std::lock_guard lock(journal.lock);
    const fs::path backups = support_dir / backups_folder;
    std::error_code ec;
    fs::create_directories(backups, ec);
    fs::permissions(backups, fs::perms::owner_all, fs::perm_options::replace, ec);
    for (std::string_view name : backup_order) copy_over_twin(support_dir / name, backups / name);
}

void run_history_backup(tasks::Tasks& tasks, Journal& journal, const fs::path& support_dir) {
    Status started =
        tasks.start("history backup", [&journal, support_dir](std::stop_token) { backup_history(journal, support_dir); });
    // No thread to be had: the copy is small enough to make here.
    if (!started) backup_history(journal, support_dir);
}

Status delete_history(Journal& journal, const fs::path& support_dir) {
    // Sharing lock, then history lock: no event is queued, and no line is
    // appended, between the purge and the last removal.
    std::lock_guard sharing_lock(journal.sharing.lock);
    usage::SharingState* state = journal.sharing.owns(support_dir) ? &*journal.sharing.state : nullptr;
    if (state) {
        state->privacy_action_failed = true;
        state->buffered_events.clear();
        state->buffered_bytes = 0;
        state->tracked_request.reset();
    }
    if (auto purged = usage::purge_shared_reports(support_dir); !purged) return purged;
    if (state) state->privacy_action_failed = false;

    std::lock_guard history_lock(journal.lock);
    for (std::string_view name : delete_order) {
        if (auto ok = remove_if_present(support_dir / name); !ok) return ok;
        if (auto ok = remove_if_present(support_dir / backups_folder / name); !ok) return ok;
    }
    return {};
}

}  // namespace kavri::history
