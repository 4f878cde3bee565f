/*
 * Lets running copies of the program for one user find and signal each other through Unix sockets
 * named <pid>.sock in a private folder. Listener::start binds this process's socket and runs a
 * thread that accepts one client at a time. That thread checks the peer is the same user and the
 * same executable, reads "quit" or "activate", forwards it as a Request, and answers "1" or "0".
 * quit_other_instances and activate_installed list the folder and connect to the others lowest pid
 * first, removing sockets nobody listens on. set_process_folder must be called first, or the C
 * entry points find no folder.
 */
#include "platform/instance.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/paths.hpp"

namespace kavri::instance {
namespace {

namespace fs = std::filesystem;

// A peer that does not answer within this time is treated as gone quiet;
// both ends are local, so this only bites on a stuck process.
constexpr int kPeerTimeoutMs = 2000;
constexpr std::string_view kSocketSuffix = ".sock";

// Error slugs take the form "<what>:<strerror text>", e.g. "instance_bind:" followed by the
// system's message.
Slug errno_text(std::string_view what, int err) {
    return std::string(what) + ":" + std::strerror(err);
}

void set_timeouts(int fd) {
    // 2000 ms becomes {2 s, 0 µs}; the remainder is converted to microseconds.
    timeval tv{kPeerTimeoutMs / 1000, (kPeerTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Returns nothing for an empty path or one too long for sun_path, so Listener::start can refuse
// before binding.
std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    // A filesystem socket, never an abstract one: the name must fit with its NUL.
    if (s.empty() || s.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

// SO_PEERCRED reports the pid, uid and gid of the process at the other end. An answer of the wrong
// size is refused.
std::optional<ucred> peer_credentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return cred;
}

// Same user, another process, and a Kavri build: the only peers we talk to.
bool acceptable_peer(const ucred& cred) {
    // The pid > 0 check refuses a peer reported without a pid.
    return cred.uid == ::getuid() && cred.pid > 0 && cred.pid != ::getpid() && is_kavri_build(cred.pid);
}

// Sends until every byte is out, retrying on EINTR. MSG_NOSIGNAL turns a closed peer into an error
// return instead of a SIGPIPE. A send timeout also gives false.
bool write_line(int fd, std::string_view line) {
    while (!line.empty()) {
        ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One short line (without its line feed), or none on a timeout, an error or
// an over-long line.
std::optional<std::string> read_line(int fd) {
    // Reads one byte at a time, so nothing after the line feed is consumed. Sixty-four bytes
    // without a line feed count as too long, and a peer that closes first gives nothing.
    std::string line;
    char c = 0;
    while (line.size() < 64) {
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

// Unacceptable peers and unknown words get the connection closed with no answer. A known word is
// offered to the request channel, and the reply "1" or "0" says whether try_send succeeded.
void serve_one(int client, const Sender<Request>& requests) {
    set_timeouts(client);
    auto cred = peer_credentials(client);
    if (!cred || !acceptable_peer(*cred)) return;  // closed without a word
    auto line = read_line(client);
    if (!line) return;
    Request request;
    if (*line == "quit") {
        request = Request::Quit;
    } else if (*line == "activate") {
        request = Request::Activate;
    } else {
        return;
    }
    bool handed = requests.try_send(request).has_value();
    write_line(client, handed ? "1\n" : "0\n");
}

// The 500 ms poll timeout means a stop request is noticed within half a second even without a wake
// write. Any event on the eventfd, or a poll error other than EINTR, ends the loop. Clients are
// served one after another on this thread.
void accept_loop(std::stop_token stop, int listen_fd, int wake_fd, Sender<Request> requests) {
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int ready = ::poll(fds, 2, 500);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // SOCK_CLOEXEC keeps the client descriptor out of programs exec'd later. A failed accept
        // is skipped.
        UniqueFd client(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        serve_one(client.get(), requests);
    }
}

struct Candidate {
    pid_t pid;
    fs::path path;
};

// The sockets of other copies in the folder, lowest pid first.
std::vector<Candidate> candidates(const fs::path& folder) {
    std::vector<Candidate> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().native();
        if (!name.ends_with(kSocketSuffix)) continue;
        std::string_view digits(name.data(), name.size() - kSocketSuffix.size());
        pid_t pid = 0;
        auto [ptr, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (err != std::errc() || ptr != digits.data() + digits.size() || pid <= 0) continue;
        if (pid == ::getpid()) continue;
        out.push_back({pid, it->path()});
    }
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.pid < b.pid; });
    return out;
}

struct Peer {
    UniqueFd fd;
    pid_t pid = 0;
};

// Connects and checks who listens. A socket nobody listens on any more is
// left over from a copy that ended without cleaning up: it is removed.
std::optional<Peer> connect_verified(const fs::path& path) {
    auto addr = socket_address(path);
    if (!addr) return std::nullopt;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    set_timeouts(fd.get());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        struct stat st {};
        // Only ECONNREFUSED on a path that is still a socket counts as stale. A missing file, a
        // timeout or any other error leaves the path alone.
        if (errno == ECONNREFUSED && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            ::unlink(path.c_str());
        }
        return std::nullopt;
    }
    auto cred = peer_credentials(fd.get());
    // A listener of another user or another executable is ignored, not removed.
    if (!cred || !acceptable_peer(*cred)) return std::nullopt;
    return Peer{std::move(fd), cred->pid};
}

// One request line and one reply line. No reply within the timeout gives nothing.
std::optional<std::string> ask(const Peer& peer, std::string_view request) {
    if (!write_line(peer.fd.get(), std::string(request) + "\n")) return std::nullopt;
    return read_line(peer.fd.get());
}

// Returns the link's text unresolved, or the empty string when it cannot be read.
std::string link_target(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.native();
}

std::mutex process_folder_mutex;  // guards process_folder
std::optional<fs::path> process_folder;

}  // namespace

// Candidates in order of preference: a subfolder of the runtime dir when that is set and absolute,
// then <app_support>/instances, flagged to have its parents created. Relative paths are dropped.
std::vector<FolderCandidate> socket_folders_for(const std::optional<std::string>& runtime_dir,
                                                const fs::path& app_support) {
    std::vector<FolderCandidate> out;
    if (runtime_dir && !runtime_dir->empty() && fs::path(*runtime_dir).is_absolute()) {
        out.push_back({fs::path(*runtime_dir) / "kavri", false});
    }
    if (app_support.is_absolute()) out.push_back({app_support / "instances", true});
    return out;
}

std::vector<FolderCandidate> socket_folders_from_environment() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return socket_folders_for(runtime ? std::optional<std::string>(runtime) : std::nullopt, paths::app_support_dir());
}

Result<fs::path> prepare_socket_folder(const fs::path& folder) {
    // The 0700 mode is narrowed further by the umask. An existing entry of any kind passes on to
    // the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("instance_folder", errno));
    struct stat st {};
    // lstat, not stat, so a symlink at this path is reported as not a folder rather than followed.
    if (::lstat(folder.c_str(), &st) != 0) return fail(errno_text("instance_folder", errno));
    // Whoever made it first owns it: it must be ours and closed.
    if (!S_ISDIR(st.st_mode)) return fail("instance_folder_not_a_folder");
    if (st.st_uid != ::getuid()) return fail("instance_folder_not_ours");
    if ((st.st_mode & 077) != 0) return fail("instance_folder_not_private");
    return folder;
}

// Takes the first candidate that passes prepare_socket_folder. Each refused one adds
// "<error>:<folder>" to passed_over, and when none passes, folder stays unset.
ChosenFolder choose_socket_folder(const std::vector<FolderCandidate>& candidates) {
    ChosenFolder chosen;
    for (const FolderCandidate& c : candidates) {
        if (c.make_parents) {
            std::error_code ec;
            // Failures are ignored here; the mkdir in prepare_socket_folder reports them.
            fs::create_directories(c.folder.parent_path(), ec);
        }
        auto ready = prepare_socket_folder(c.folder);
        if (ready) {
            chosen.folder = *ready;
            break;
        }
        chosen.passed_over.push_back(ready.error() + ":" + c.folder.native());
    }
    return chosen;
}

// First compares device and inode of the peer's executable with ours, which matches our own binary
// reached by another path. Failing that, it accepts an executable whose link target has one of the
// two accepted file names. A process whose exe cannot be read is refused.
bool is_kavri_build(pid_t pid) {
    fs::path exe = fs::path("/proc") / std::to_string(pid) / "exe";
    struct stat theirs {}, ours {};
    if (::stat(exe.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 && theirs.st_dev == ours.st_dev &&
        theirs.st_ino == ours.st_ino) {
        return true;
    }
    std::string target = link_target(exe);
    if (target.empty()) return false;
    std::string name = fs::path(target).filename().native();
    return name == "kavri" || name == "Kavri";
}

// Binds <pid>.sock in the folder, listens with a backlog of 8, then starts the accept thread. The
// thread gets raw descriptors while the Listener keeps ownership, so the destructor joins the
// thread before they close. A failure after bind leaves path_ set, so destroying l removes the
// socket file.
Result<Listener> Listener::start(const fs::path& folder, Sender<Request> requests) {
    Listener l;
    l.path_ = folder / (std::to_string(::getpid()) + std::string(kSocketSuffix));
    auto addr = socket_address(l.path_);
    if (!addr) return fail("instance_socket_path_too_long");
    // A socket left under our own pid by an earlier process cannot be in use.
    struct stat st {};
    if (::lstat(l.path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(l.path_.c_str());
    l.socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!l.socket_) return fail(errno_text("instance_socket", errno));
    if (::bind(l.socket_.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        l.path_.clear();  // not ours to remove
        return fail(errno_text("instance_bind", errno));
    }
    if (::listen(l.socket_.get(), 8) != 0) return fail(errno_text("instance_listen", errno));
    l.wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!l.wake_) return fail(errno_text("instance_eventfd", errno));
    l.thread_ = std::jthread(accept_loop, l.socket_.get(), l.wake_.get(), std::move(requests));
    return l;
}

// The eventfd write makes the poll return at once instead of waiting up to 500 ms. The socket file
// is unlinked only after the thread has been joined.
Listener::~Listener() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
        thread_.request_stop();
        thread_.join();
    }
    if (!path_.empty()) ::unlink(path_.c_str());
}

// Returns true only when no other copy accepts a verified connection. The first verified peer is
// sent "quit" and its answer is ignored; later candidates are not asked.
bool quit_other_instances(const fs::path& folder) {
    for (const Candidate& c : candidates(folder)) {
        auto peer = connect_verified(c.path);
        if (!peer) continue;
        // The copy is running whatever it answers; it is asked, not waited for.
        ask(*peer, "quit");
        return false;
    }
    return true;
}

// Only a peer whose /proc exe link text equals executable exactly is asked; others are skipped.
// The first such peer decides: true only if it answers "1".
bool activate_installed(const fs::path& folder, const std::string& executable) {
    for (const Candidate& c : candidates(folder)) {
        auto peer = connect_verified(c.path);
        if (!peer) continue;
        if (link_target(fs::path("/proc") / std::to_string(peer->pid) / "exe") != executable) continue;
        auto answer = ask(*peer, "activate");
        return answer && *answer == "1";
    }
    return false;
}

// Records the folder the C entry points search. A later call replaces it.
void set_process_folder(const fs::path& folder) {
    std::lock_guard lock(process_folder_mutex);
    process_folder = folder;
}

namespace {
std::optional<fs::path> current_process_folder() {
    std::lock_guard lock(process_folder_mutex);
    return process_folder;
}
}  // namespace

}  // namespace kavri::instance

// Returns 1 when no other copy is found, and 0 after asking one to quit.
extern "C" int kavri_quit_other_instances(void) {
    auto folder = kavri::instance::current_process_folder();
    // Without a folder no other copy can be found.
    if (!folder) return 1;
    return kavri::instance::quit_other_instances(*folder) ? 1 : 0;
}

// Returns 1 only when a copy running executable_path accepted the activation. A null path or no
// recorded folder gives 0.
extern "C" int kavri_activate_installed(const char* executable_path) {
    auto folder = kavri::instance::current_process_folder();
    if (!folder || !executable_path) return 0;
    return kavri::instance::activate_installed(*folder, executable_path) ? 1 : 0;
}
