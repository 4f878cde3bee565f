// LoopbackHttpServer: a small real HTTP/1.1 server on 127.0.0.1 for tests
// that talk to a web service (usage upload, model download, release check).
// It listens on an ephemeral port, serves each connection on its own thread
// (keep-alive included), records every request it read in full, and answers
// from a script: queued replies first, then a handler when one is set, then
// the default reply. A reply can also hang (hold the connection open, never
// answer), drop the connection, or cut its body short.
//
//   testing::LoopbackHttpServer server;
//   server.push_reply({.status = 413});
//   server.set_default_reply({.hang = true});
//   post(server.url("/api/kavri/usage"), body);
//   EXPECT_EQ(server.requests().at(0).header("content-type"), "application/json");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kavri::testing {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;                                          // after de-chunking

    // First header of that name (case-insensitive), empty when absent.
    std::string header(std::string_view name) const;
};

struct HttpReply {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds delay{0};  // wait this long before answering (a slow service)
    bool hang = false;   // read the request, then never answer (until the client or server goes)
    bool close = false;  // read the request, then close without answering
    // Send the head (with the full Content-Length) and only this many body
    // bytes, then close: a connection cut mid-body.
    std::optional<std::size_t> cut_after{};
};

// Answers a request itself, or nullopt to leave it to the default reply.
using HttpHandler = std::function<std::optional<HttpReply>(const HttpRequest&)>;

class LoopbackHttpServer {
public:
    // Binds 127.0.0.1 on a port the system picks and starts serving.
    // Throws std::runtime_error when the socket cannot be set up.
    LoopbackHttpServer();
    // Wakes hanging connections, stops and joins every thread.
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;

    // Replies used once each, in order, before the default one.
    void push_reply(HttpReply reply);
    void set_default_reply(HttpReply reply);
    // Consulted after the queued replies and before the default one.
    void set_handler(HttpHandler handler);

    // Every request read so far, oldest first.
    std::vector<HttpRequest> requests() const;
    // Waits until at least `count` requests were read; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void accept_loop();
    void serve(int fd);
    HttpReply next_reply(const HttpRequest& request);

    int listen_fd_ = -1;
    int wake_fd_ = -1;  // eventfd: readable once the server stops
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;  // guards the fields below
    mutable std::condition_variable arrived_;
    std::deque<HttpReply> queued_;
    HttpReply default_reply_;
    HttpHandler handler_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> connections_;

    std::thread acceptor_;
};

}  // namespace kavri::testing
