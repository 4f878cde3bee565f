// The HTTP client of model setup, over libcurl: certificates checked, no
// redirects followed (a 3xx comes back as a status), every status handed
// to the caller, https only (plain http only to a loopback address, which is
// what the tests' local service is). The response head goes to one callback
// before the first body byte; the body goes to another, which can stop the
// transfer.
//
//   model_http::Request req{.url = base + "/current?build=1182", .limits = model_http::setup_limits()};
//   std::string body;
//   auto got = model_http::get(req, nullptr, [&](std::string_view b) { body += b; return true; });
//   if (!got.status) ...   // no response: got.error says why
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kavri::model_http {

struct Limits {
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds head{30'000};   // from the request to the response head
    std::chrono::milliseconds idle{60'000};   // between body bytes
    std::optional<std::chrono::milliseconds> total;  // the whole exchange, when set
};

// The setup client: 15 s to connect, 30 s for the head, 60 s of body silence.
Limits setup_limits();
// The release-check client: one limit for the whole exchange.
Limits check_limits(std::chrono::milliseconds total);

struct Head {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, values trimmed

    // The first value of the header, or nullopt when absent or when it holds
    // anything but printable ASCII and tabs.
    std::optional<std::string> header(std::string_view lower_name) const;
};

struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers{};
    Limits limits{};
    // Set: the exchange ends (as stopped) within about a second of it turning true.
    const std::atomic<bool>* stop = nullptr;
};

struct Outcome {
    std::optional<Head> head;   // absent: no response head arrived
    bool stopped = false;       // a callback or the request's stop flag asked to stop
    std::optional<std::string> error;  // transfer error text (also after the head: a cut body)
};

// false from on_head or on_body stops the transfer.
using HeadCallback = std::function<bool(const Head&)>;
using BodyCallback = std::function<bool(std::string_view)>;

// Refused before anything is sent unless https, or http to 127.0.0.0/8,
// localhost or [::1].
Status check_url(std::string_view url);

Outcome get(const Request& request, const HeadCallback& on_head, const BodyCallback& on_body);

// A GET whose body is read whole, up to `limit` bytes (longer: error "too_long").
struct Fetched {
    long status = 0;
    std::string body;
};
Result<Fetched> get_text(const Request& request, std::size_t limit);

}  // namespace kavri::model_http
