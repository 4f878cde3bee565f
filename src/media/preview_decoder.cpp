/*
 * Decodes images and video posters in a separate, confined copy of the program and talks to it
 * over a Unix socket pair. The window side, ConfinedSource, spawns `program --preview-decoder`
 * when it first needs it. It sends each file as a passed descriptor with a fixed-size WireRequest,
 * then reads a fixed-size WireReply followed by width*height*4 RGBA bytes when a picture was
 * drawn. The child side, run_preview_decoder, confines itself and loops receive_request, answer
 * and write until the channel closes. A send failure, timeout, wake byte or bad reply kills the
 * child, and the next ask starts a fresh one.
 */
#include "media/preview_decoder.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/child_process.hpp"
#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "platform/confine.hpp"
#include "platform/preview_bridge.hpp"

namespace kavri::preview_decoder {
namespace fs = std::filesystem;
using previews::Picture;
namespace {

// The descriptor number the child finds its end of the socket pair at; start passes its end to the
// child under this number, and run_preview_decoder reads and writes it directly.
constexpr int channel_fd = 3;
// Bytes faulted in at startup: 16 << 20, which is 16 MiB.
constexpr std::size_t warm_heap = 16u << 20;
// First field of every request and reply; a reply with any other value is treated as out of step
// and the decoder is stopped.
constexpr std::uint32_t wire_magic = 0x4b505631;  // "KPV1"

enum class Kind : std::uint32_t { thumbnail = 1, icon = 2, poster = 3 };
// unread is only set by the icon path when the file could not be read in full; the window turns it
// into read_failed.
enum class Drawn : std::int32_t { none = 0, picture = 1, unread = 2 };

// Crosses the socket as the raw bytes of the struct, so both ends must share its layout; extension
// is zero-padded and used only for posters.
struct WireRequest {
    std::uint32_t magic = wire_magic;
    Kind kind = Kind::thumbnail;
    std::uint32_t use_embedded = 0;
    char extension[16] = {};
};

struct WireReply {
    std::uint32_t magic = wire_magic;
    Drawn status = Drawn::none;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Video length in seconds; -1 when there is none.
    double seconds = -1;
};

// The caller's rule for a bridge answer: 1 and both sides between 1 and 512.
std::optional<Picture> taken(int answer, std::vector<std::uint8_t>& buffer, int width, int height) {
    if (answer != 1 || width < 1 || width > previews::picture_side || height < 1 || height > previews::picture_side) {
        return std::nullopt;
    }
    // Shrinks the full-size buffer to exactly width*height*4 bytes, e.g. 320x240 keeps 307200, and
    // moves it into the Picture, which leaves the caller's vector empty.
    buffer.resize(static_cast<std::size_t>(width) * height * 4);
    return Picture{width, height, std::move(buffer)};
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; partial
        // sends loop, and a send of 0 counts as failure.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes before `deadline`; a byte on `wake` (when
// given) ends the wait early.
bool read_all(int fd, void* data, std::size_t size, std::chrono::steady_clock::time_point deadline, int wake) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        // The remaining time is recomputed on every round, so the deadline bounds the whole read
        // rather than each recv.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // With no wake descriptor (-1) only the first entry is polled.
        const int ready = ::poll(pfd, wake >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A readable wake pipe returns false without draining its byte, so every later wait also
        // ends at once.
        if (ready <= 0 || (pfd[1].revents & POLLIN) != 0) return false;
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_with_descriptor(int socket, const WireRequest& request, int fd) {
    iovec io{const_cast<WireRequest*>(&request), sizeof request};
    // Room for one SCM_RIGHTS message carrying a single int; the peer receives its own copy of the
    // descriptor, and the caller keeps its own.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n = 0;
    do {
        n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // Only a complete send counts; a short one is reported as failure, and ask then stops the
    // decoder.
    return n == static_cast<ssize_t>(sizeof request);
}

// One request and the descriptor that came with it; false when the
// channel closed or spoke out of turn.
bool receive_request(int socket, WireRequest& request, UniqueFd& fd) {
    iovec io{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = 0;
    do {
        // Received descriptors are marked close-on-exec.
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // Each descriptor found is taken into fd; if several arrive, reset closes the earlier one, so
    // at most one stays open.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(c), sizeof received);
            fd.reset(received);
        }
    }
    // A closed channel reads 0 bytes and fails here, which ends the decoder loop; a request is
    // also rejected for a wrong size or magic, a missing descriptor, or truncated data or control.
    return n == static_cast<ssize_t>(sizeof request) && request.magic == wire_magic && fd.valid() &&
           (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
}

// The whole of a small file through its descriptor; none past `limit` or on an error.
std::optional<std::vector<std::uint8_t>> read_file(int fd, std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset = 0;
    for (;;) {
        // Reads in 1 MiB steps with pread at an explicit offset, so the descriptor's own position
        // is not used.
        const std::size_t chunk = 1u << 20;
        // Checked before each growth, so reading stops at most one chunk past the limit.
        if (bytes.size() > limit) return std::nullopt;
        bytes.resize(static_cast<std::size_t>(offset) + chunk);
        const ssize_t n = ::pread(fd, bytes.data() + offset, chunk, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            // An interrupted read undoes the growth and retries the same offset.
            bytes.resize(static_cast<std::size_t>(offset));
            continue;
        }
        if (n < 0) return std::nullopt;
        offset += static_cast<std::uint64_t>(n);
        bytes.resize(static_cast<std::size_t>(offset));
        // pread returning 0 is end of file; the vector has already been cut to the bytes actually
        // read.
        if (n == 0) break;
    }
    // Catches the last chunk, e.g. a limit of 10 MiB and a file of 10 MiB plus one byte.
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
}

// Draws one picture for a request. A Kind value outside the enum matches no case and gets status
// none. An icon is read whole into memory and decoded from there, giving status unread when the
// read fails or passes image_limit.
WireReply answer(const WireRequest& request, int fd, std::vector<std::uint8_t>& pixels) {
    WireReply reply;
    std::optional<Picture> picture;
    switch (request.kind) {
        case Kind::thumbnail: picture = thumbnail_from_descriptor(fd, request.use_embedded != 0); break;
        case Kind::icon: {
            auto bytes = read_file(fd, previews::image_limit);
            if (!bytes) {
                reply.status = Drawn::unread;
                return reply;
            }
            picture = thumbnail_from_bytes(*bytes);
            break;
        }
        case Kind::poster: {
            // One byte longer than the wire field, so a full 16-byte extension still ends in a
            // zero byte.
            char extension[sizeof request.extension + 1] = {};
            std::memcpy(extension, request.extension, sizeof request.extension);
            std::optional<double> seconds;
            picture = video_poster(fd, extension, seconds);
            reply.seconds = seconds.value_or(-1);
            break;
        }
    }
    // Only a drawn picture sets the status and moves its pixels out; otherwise the status stays
    // none and pixels are left as they are.
    if (picture) {
        reply.status = Drawn::picture;
        reply.width = picture->width;
        reply.height = picture->height;
        pixels = std::move(picture->rgba);
    }
    return reply;
}

// The window side: one decoder process at a time, started when first needed.
class ConfinedSource final : public previews::PictureSource {
public:
    ConfinedSource(fs::path program, std::chrono::milliseconds limit) : program_(std::move(program)), limit_(limit) {
        int pipe_fds[2] = {-1, -1};
        // Non-blocking, so the write in interrupt never blocks even when earlier bytes were never
        // read.
        if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_read_.reset(pipe_fds[0]);
            wake_write_.reset(pipe_fds[1]);
        }
    }

    // Starts the decoder ahead of time so the first picture does not wait for process startup;
    // skipped once interrupted.
    void prepare() override {
        if (!interrupted_.load()) (void)start();
    }

    void interrupt() override {
        // The flag stops new asks; the byte ends a wait already in read_all.
        interrupted_.store(true);
        if (wake_write_) (void)!::write(wake_write_.get(), "x", 1);
    }

    std::optional<Picture> thumbnail(int fd, bool use_embedded) override {
        WireRequest request;
        request.kind = Kind::thumbnail;
        request.use_embedded = use_embedded ? 1 : 0;
        return ask(request, fd).picture;
    }

    std::optional<Picture> icon(int fd, bool& read_failed) override {
        WireRequest request;
        request.kind = Kind::icon;
        Answer got = ask(request, fd);
        read_failed = got.status == Drawn::unread;
        return std::move(got.picture);
    }

    std::optional<Picture> poster(int fd, std::string_view extension, std::optional<double>& seconds) override {
        seconds.reset();
        WireRequest request;
        request.kind = Kind::poster;
        // Rejected before anything is sent: empty, 16 or more bytes, or an embedded NUL. This
        // leaves room for the zero terminator the decoder relies on.
        if (extension.empty() || extension.size() >= sizeof request.extension ||
            extension.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        std::memcpy(request.extension, extension.data(), extension.size());
        Answer got = ask(request, fd);
        // Only a positive length is reported; the decoder's -1 leaves seconds empty.
        if (got.seconds > 0) seconds = got.seconds;
        return std::move(got.picture);
    }

private:
    struct Answer {
        Drawn status = Drawn::none;
        std::optional<Picture> picture;
        double seconds = -1;
    };

    bool start() {
        // A running decoder is reused across requests.
        if (child_) return true;
        // Never an unconfined decoder: without the sandbox there are no pictures.
        if (!confine::available()) return false;
        // An empty program path means the running executable.
        fs::path program = program_.empty() ? paths::current_executable() : program_;
        if (program.empty()) return false;
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        UniqueFd ours(pair[0]), theirs(pair[1]);
        // Room for a whole picture, so it crosses in one go rather than in
        // many small wake-ups.
        const int room = static_cast<int>(previews::picture_buffer + sizeof(WireReply));
        (void)::setsockopt(theirs.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        (void)::setsockopt(ours.get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        child::SpawnOptions spawn;
        spawn.argv = {program.string(), "--preview-decoder"};
        // The child gets only these two variables, giving the decoder a fixed C locale.
        spawn.env = std::vector<std::string>{"LANG=C", "LC_ALL=C"};
        spawn.in = child::Stdio::Null;
        spawn.out = child::Stdio::Null;
        spawn.err = child::Stdio::Null;
        spawn.pass_fds = {{theirs.get(), channel_fd}};
        auto started = child::ChildProcess::spawn(spawn);
        if (!started) return false;
        child_.emplace(std::move(*started));
        // socket_ is only set once spawn succeeded, so child_ and socket_ are set together.
        socket_ = std::move(ours);
        return true;
    }

    void stop() {
        // The socket is closed before the child is killed and reaped.
        socket_.reset();
        child_.reset();  // kills the group and reaps it
    }

    Answer ask(const WireRequest& request, int fd) {
        Answer got;
        if (interrupted_.load() || !start()) return got;
        // One deadline covers both the reply and its pixels.
        const auto deadline = std::chrono::steady_clock::now() + limit_;
        WireReply reply;
        if (!send_with_descriptor(socket_.get(), request, fd) ||
            !read_all(socket_.get(), &reply, sizeof reply, deadline, wake_read_.get()) || reply.magic != wire_magic) {
            stop();  // crashed, hung or out of step: the next file gets a fresh one
            return got;
        }
        got.status = reply.status;
        got.seconds = reply.seconds;
        if (reply.status != Drawn::picture) return got;
        // A reply with bad dimensions leaves pixel bytes of unknown length in the stream, so the
        // channel cannot be trusted to be in step and the decoder is stopped.
        if (reply.width < 1 || reply.width > previews::picture_side || reply.height < 1 ||
            reply.height > previews::picture_side) {
            stop();
            got.status = Drawn::none;
            return got;
        }
        Picture picture{reply.width, reply.height,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(reply.width) * reply.height * 4)};
        if (!read_all(socket_.get(), picture.rgba.data(), picture.rgba.size(), deadline, wake_read_.get())) {
            stop();
            got.status = Drawn::none;
            return got;
        }
        got.picture = std::move(picture);
        return got;
    }

    fs::path program_;
    std::chrono::milliseconds limit_;
    std::optional<child::ChildProcess> child_;
    UniqueFd socket_;
    UniqueFd wake_read_, wake_write_;  // interrupt() wakes a wait on the decoder
    // Atomic because interrupt can run on the thread that requests the stop while the worker reads
    // it.
    std::atomic<bool> interrupted_{false};
};

// Denies reads by default and allows only library directories and two devices; files to decode
// arrive as descriptors. Also forbids new processes.
kavri::Status confine_decoder() {
    confine::Policy policy;
    policy.read_by_default = false;
    // Its own libraries (codecs load a few lazily) and two devices; every
    // file it reads comes as a descriptor.
    for (const char* system : {"/usr/lib", "/lib", "/lib64", "/usr/lib64", "/dev/null", "/dev/urandom"}) {
        policy.reads.push_back({system, true});
    }
    policy.allow_processes = false;
    return confine::confine_self(policy);
}

}  // namespace

std::unique_ptr<previews::PictureSource> confined_source(fs::path program, std::chrono::milliseconds limit) {
    return std::make_unique<ConfinedSource>(std::move(program), limit);
}

int run_preview_decoder() {
    // One picture after another needs the same few megabytes: keep them
    // instead of handing them back and faulting them in afresh each time.
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Exit status 72 when confinement fails, so unconfined decoding never happens.
    if (!confine_decoder()) return 72;
    // Fault in what a large photo needs while no one waits for it yet.
    if (void* room = std::malloc(warm_heap)) {
        // Through a volatile pointer, or the writes go as dead stores.
        auto* page = static_cast<volatile char*>(room);
        // Writes one byte per 4096-byte page so each page is faulted in.
        for (std::size_t at = 0; at < warm_heap; at += 4096) page[at] = 0;
        std::free(room);
    }
    std::vector<std::uint8_t> pixels;
    for (;;) {
        WireRequest request;
        UniqueFd fd;
        // A closed or misbehaving channel ends the decoder with status 0.
        if (!receive_request(channel_fd, request, fd)) return 0;
        pixels.clear();
        const WireReply reply = answer(request, fd.get(), pixels);
        // The file's descriptor is closed before the reply, so none is held between requests.
        fd.reset();
        if (!write_all(channel_fd, &reply, sizeof reply)) return 0;
        // Pixel bytes follow only a picture status, matching what ask expects to read.
        if (reply.status == Drawn::picture && !write_all(channel_fd, pixels.data(), pixels.size())) return 0;
    }
}

std::optional<Picture> thumbnail_from_descriptor(int fd, bool use_embedded) {
    // A zeroed full-size buffer for the bridge to draw into; taken trims it to the reported size.
    std::vector<std::uint8_t> buffer(previews::picture_buffer, 0);
    int width = 0, height = 0;
    const int answer = kavri_image_thumbnail_descriptor(fd, use_embedded ? 1 : 0, buffer.data(), buffer.size(), &width,
                                                        &height);
    return taken(answer, buffer, width, height);
}

std::optional<Picture> thumbnail_from_bytes(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> buffer(previews::picture_buffer, 0);
    int width = 0, height = 0;
    const int answer = kavri_image_thumbnail(bytes.data(), bytes.size(), buffer.data(), buffer.size(), &width, &height);
    return taken(answer, buffer, width, height);
}

std::optional<Picture> video_poster(int fd, std::string_view extension, std::optional<double>& seconds) {
    seconds.reset();
    // Rejected because c_str would cut the extension at the NUL.
    if (extension.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string ext(extension);
    std::vector<std::uint8_t> buffer(previews::picture_buffer, 0);
    int width = 0, height = 0;
    double length = -1;
    const int answer = kavri_video_poster(fd, ext.c_str(), buffer.data(), buffer.size(), &width, &height, &length);
    if (length > 0) seconds = length;
    return taken(answer, buffer, width, height);
}

}  // namespace kavri::preview_decoder
