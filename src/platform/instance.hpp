// Other running copies of Kavri: each window process listens on a Unix
// socket "<pid>.sock" in the user's private instance folder, and another
// copy asks it to quit or to come to the front. Both ends accept only a peer
// of the same user whose executable is a Kavri build (the same executable
// file as this process, or an executable named "kavri" or "Kavri"), checked
// through SO_PEERCRED and /proc/<pid>/exe. The listener hands each accepted
// request to the App through a channel that the App drains every frame.
//
//   auto chosen = instance::choose_socket_folder(instance::socket_folders_from_environment());
//   for (auto& note : chosen.passed_over) log(note);  // e.g. "instance_folder_not_ours:/run/user/1000/kavri"
//   auto folder = *chosen.folder;
//   auto [tx, rx] = make_channel<instance::Request>();
//   auto listener = instance::Listener::start(folder, std::move(tx));
//   instance::set_process_folder(folder);             // for the kavri_ functions
//   while (auto req = rx.try_recv()) { ... }          // each frame: Quit or Activate
//   if (kavri_quit_other_instances() == 1) { /* none running */ }
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace kavri::instance {

enum class Request { Quit, Activate };

// Where the folder may live, in the order tried: "<runtime>/kavri" when
// XDG_RUNTIME_DIR names an absolute folder, then "<app support>/instances"
// (when a home is known). Both lie in folders of this user's own, so no
// other user can make ours first, as anyone can under /tmp.
struct FolderCandidate {
    std::filesystem::path folder;
    bool make_parents = false;  // the app-support folder may not exist yet
};
std::vector<FolderCandidate> socket_folders_for(const std::optional<std::string>& runtime_dir,
                                                const std::filesystem::path& app_support);
// The same from XDG_RUNTIME_DIR and the user's app-support folder (edge of the program).
std::vector<FolderCandidate> socket_folders_from_environment();

// Creates the folder (0700) when missing and checks that it is a real folder
// (not a link) owned by this user with no access for anyone else, so no other
// user can plant or reach sockets there.
Result<std::filesystem::path> prepare_socket_folder(const std::filesystem::path& folder);

struct ChosenFolder {
    std::optional<std::filesystem::path> folder;  // none when every candidate was refused
    // Each candidate refused, as "<slug>:<folder>", for the caller to report.
    std::vector<std::string> passed_over;
};
// The first candidate prepare_socket_folder accepts, so a folder someone
// else made first is passed over rather than ending the search for other
// copies.
ChosenFolder choose_socket_folder(const std::vector<FolderCandidate>& candidates);

// Whether the process's executable is a Kavri build: the same file as this
// process's own executable, or named "kavri" or "Kavri".
bool is_kavri_build(pid_t pid);

// Listens on "<folder>/<this pid>.sock" on a thread of its own until dropped;
// the socket file is removed then. Each request from an accepted peer is sent
// to the channel and answered "1" when it was handed over, "0" when the
// receiver is gone. Peers of another user or another program get no answer.
class Listener {
public:
    static Result<Listener> start(const std::filesystem::path& folder, Sender<Request> requests);

    // The moved-from listener no longer owns the socket file.
    Listener(Listener&& other) noexcept
        : path_(std::exchange(other.path_, {})),
          socket_(std::move(other.socket_)),
          wake_(std::move(other.wake_)),
          thread_(std::move(other.thread_)) {}
    Listener& operator=(Listener&&) = delete;
    ~Listener();

    const std::filesystem::path& socket_path() const { return path_; }

private:
    Listener() = default;
    std::filesystem::path path_;
    UniqueFd socket_;
    UniqueFd wake_;  // eventfd that ends the accept loop
    std::jthread thread_;
};

// Asks the first other running copy (lowest pid) to quit. false: one was
// asked (it may still be running); true: none runs. Stale sockets of copies
// that are gone are removed on the way.
bool quit_other_instances(const std::filesystem::path& folder);

// Asks the running copy whose executable path is byte for byte `executable`
// to come to the front; true when it said it would.
bool activate_installed(const std::filesystem::path& folder, const std::string& executable);

// The folder the kavri_ functions below use; set once at start.
void set_process_folder(const std::filesystem::path& folder);

}  // namespace kavri::instance

extern "C" {
// 0: another copy was asked to quit; 1: no other copy runs.
int kavri_quit_other_instances(void);
// 1: the copy running that executable (NUL-terminated UTF-8) was asked to
// come to the front and agreed; 0 otherwise.
int kavri_activate_installed(const char* executable_path);
}
