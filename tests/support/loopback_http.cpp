/*
 * Runs a small HTTP/1.1 server for tests on its own threads. The constructor binds a loopback
 * socket and starts accept_loop, which gives each accepted connection a thread running serve.
 * serve reads each request through a Reader, parses the head, reads a chunked or fixed-length
 * body, records the request and notifies arrived_, then answers with next_reply. One eventfd is
 * the stop signal: the destructor writes it, which wakes every poll in the acceptor, the readers
 * and the delays, and then it joins all threads. The recorded requests, the reply script and
 * connections_ are shared with the test thread, so every access to them takes mutex_.
 */
#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "common/text.hpp"

namespace kavri::testing {
namespace {

// Caps on a request head and on a body; a request over either cap is dropped by closing the
// connection without any reply.
constexpr std::size_t max_head_bytes = 64 * 1024;
constexpr std::size_t max_body_bytes = 64 * 1024 * 1024;

// Supplies only the text of the status line; codes not listed get the word "Status", so any number
// can still be sent.
const char* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Loops because send may write only part of the bytes. MSG_NOSIGNAL makes a peer that already
// closed show up as an error rather than a SIGPIPE. A zero or failed send ends the loop with
// false.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads from one connection, giving up when the server stops.
class Reader {
public:
    Reader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

    // Appends what arrives next to the buffer; false on end, error or stop.
    bool fill() {
        // Polls the socket and the stop eventfd together. The eventfd is never read, so once it is
        // written it stays readable and every later fill on every connection returns false at
        // once, even when data is also waiting.
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        for (;;) {
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (fds[1].revents & POLLIN)) return false;
            break;
        }
        char chunk[16384];
        ssize_t n;
        do n = ::recv(fd_, chunk, sizeof chunk, 0);
        while (n < 0 && errno == EINTR);
        // Zero from recv means the peer closed its side.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // The text up to `delimiter` (taken off the buffer with it).
    std::optional<std::string> take_until(std::string_view delimiter, std::size_t limit) {
        // The limit is checked only while the delimiter is still missing, so the buffer can grow
        // past it by up to one chunk before this gives up. Bytes after the delimiter stay buffered
        // for the body or for the next pipelined request.
        for (;;) {
            std::size_t at = buffer.find(delimiter);
            if (at != std::string::npos) {
                std::string head = buffer.substr(0, at);
                buffer.erase(0, at + delimiter.size());
                return head;
            }
            if (buffer.size() > limit || !fill()) return std::nullopt;
        }
    }

    // Blocks until count bytes are buffered; any bytes beyond count stay for the next read.
    std::optional<std::string> take(std::size_t count) {
        while (buffer.size() < count) {
            if (!fill()) return std::nullopt;
        }
        std::string out = buffer.substr(0, count);
        buffer.erase(0, count);
        return out;
    }

    // Public so that serve can discard whatever a hanging connection keeps sending.
    std::string buffer;

private:
    int fd_;
    int wake_fd_;
};

// Also drops a trailing carriage return, though not a leading one.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// Receives the head without its closing blank line, e.g. "GET /a?b HTTP/1.1\r\nHost: x", which
// gives method GET, target /a?b and version HTTP/1.1. The version takes everything after the
// second space. A later line without a colon rejects the whole request. Header names keep their
// case and values are trimmed.
std::optional<HttpRequest> parse_head(const std::string& head) {
    HttpRequest request;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    std::size_t a = first.find(' ');
    std::size_t b = a == std::string::npos ? a : first.find(' ', a + 1);
    if (b == std::string::npos) return std::nullopt;
    request.method = first.substr(0, a);
    request.target = first.substr(a + 1, b - a - 1);
    request.version = first.substr(b + 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) return std::nullopt;
        request.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
    }
    return request;
}

// Reads a chunked body; false when the stream ends early or is malformed.
bool read_chunked(Reader& reader, std::string& body) {
    // Each round reads a hexadecimal size line. strtoull stops at the first non-hex character, so
    // anything after ';' is ignored. For example, "5\r\nhello\r\n0\r\n\r\n" gives "hello". The two
    // bytes after each chunk are consumed without being checked.
    for (;;) {
        auto size_line = reader.take_until("\r\n", max_head_bytes);
        if (!size_line) return false;
        char* end = nullptr;
        unsigned long long size = std::strtoull(size_line->c_str(), &end, 16);
        // Fails on a size line with no hex digits, or when the running total would exceed the body
        // cap.
        if (end == size_line->c_str() || body.size() + size > max_body_bytes) return false;
        if (size == 0) {
            // Trailer lines up to the empty one.
            for (;;) {
                auto trailer = reader.take_until("\r\n", max_head_bytes);
                if (!trailer) return false;
                if (trailer->empty()) return true;
            }
        }
        auto data = reader.take(static_cast<std::size_t>(size));
        if (!data || !reader.take(2)) return false;
        body += *data;
    }
}

}  // namespace

// Searches in arrival order, so the first match wins. A header sent with an empty value looks the
// same as one that was never sent.
std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (text::ascii_iequals(key, name)) return value;
    }
    return {};
}

LoopbackHttpServer::LoopbackHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("loopback server: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port zero lets the kernel choose a port; getsockname below reads the chosen one back for
    // url().
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("loopback server: bind failed");
    }
    port_ = ntohs(address.sin_port);
    // The destructor writes this once and nothing ever reads it, so from then on it wakes every
    // poll that watches it.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        ::close(listen_fd_);
        throw std::runtime_error("loopback server: eventfd failed");
    }
    // Started last, because the loop uses both descriptors.
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    // The acceptor is joined before connections_ is taken, so no thread can be added after the
    // swap. The joins happen outside the lock because connection threads still take mutex_ while
    // they finish.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
}

// The path is appended as given, so it should start with a slash.
std::string LoopbackHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackHttpServer::push_reply(HttpReply reply) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(reply));
}

void LoopbackHttpServer::set_default_reply(HttpReply reply) {
    std::lock_guard lock(mutex_);
    default_reply_ = std::move(reply);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts every request recorded since the server started, not only those that arrive after the
    // call.
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::set_handler(HttpHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

HttpReply LoopbackHttpServer::next_reply(const HttpRequest& request) {
    HttpHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!queued_.empty()) {
            HttpReply reply = std::move(queued_.front());
            queued_.pop_front();
            return reply;
        }
        if (!handler_) return default_reply_;
        // A copy of the handler runs without the lock held, so a set_handler call in the meantime
        // does not affect this request.
        handler = handler_;
    }
    // Outside the lock: a handler may look at the server itself.
    if (auto reply = handler(request)) return std::move(*reply);
    // The default reply is read again under the lock, because it may have changed while the
    // handler ran.
    std::lock_guard lock(mutex_);
    return default_reply_;
}

void LoopbackHttpServer::accept_loop() {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop waits again.
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Each connection thread closes its own socket once serve returns. The thread object is
        // kept so the destructor can join it.
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void LoopbackHttpServer::serve(int fd) {
    Reader reader(fd, wake_fd_);
    for (;;) {
        auto head = reader.take_until("\r\n\r\n", max_head_bytes);
        if (!head) return;
        auto request = parse_head(*head);
        if (!request) return;
        // The interim 100 Continue goes out before the body is read, so a client that waits for it
        // does not stall.
        if (text::ascii_iequals(request->header("expect"), "100-continue") &&
            !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
            return;
        }
        if (text::ascii_iequals(request->header("transfer-encoding"), "chunked")) {
            if (!read_chunked(reader, request->body)) return;
        } else if (std::string length = request->header("content-length"); !length.empty()) {
            // A value that is not a number parses as 0 and gives an empty body. With neither
            // header present, the body stays empty.
            unsigned long long size = std::strtoull(length.c_str(), nullptr, 10);
            if (size > max_body_bytes) return;
            auto body = reader.take(static_cast<std::size_t>(size));
            if (!body) return;
            request->body = std::move(*body);
        }
        // An HTTP/1.0 request, or a request with Connection: close, ends the connection after this
        // reply.
        bool keep_alive = request->version == "HTTP/1.1" &&
                          !text::ascii_iequals(request->header("connection"), "close");
        bool head_request = request->method == "HEAD";
        {
            // The request is recorded before the reply is chosen, so wait_for_requests can return
            // while the reply is still delayed or hanging.
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        arrived_.notify_all();

        HttpReply reply = next_reply(*request);
        // Returning lets the connection thread close the socket without sending a byte.
        if (reply.close) return;
        if (reply.hang) {
            // Hold the connection until the client gives up or the server stops.
            while (reader.fill()) reader.buffer.clear();
            return;
        }
        if (reply.delay.count() > 0) {
            pollfd wake = {wake_fd_, POLLIN, 0};
            // Waits on the stop eventfd with the delay as the time-out. Zero means the delay ran
            // out; any other result drops the connection without a reply.
            if (::poll(&wake, 1, static_cast<int>(reply.delay.count())) != 0) return;  // stopping
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
        for (const auto& [key, value] : reply.headers) out += key + ": " + value + "\r\n";
        // 1xx, 204 and 304 answers carry no body by definition.
        bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
        // A HEAD reply still advertises the length of the body it leaves out.
        if (!bodiless) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        if (!keep_alive) out += "Connection: close\r\n";
        out += "\r\n";
        // For example, body "abcdef" with cut_after 2 sends Content-Length: 6, then "ab", then
        // closes. substr clamps a larger cut to the whole body. A cut on a bodiless or HEAD reply
        // is ignored.
        if (reply.cut_after && !bodiless && !head_request) {
            out += std::string_view(reply.body).substr(0, *reply.cut_after);
            send_all(fd, out);
            return;
        }
        if (!send_all(fd, out)) return;
        if (!bodiless && !head_request && !send_all(fd, reply.body)) return;
        // Otherwise the loop reads the next request on the same connection.
        if (!keep_alive) return;
    }
}

}  // namespace kavri::testing
