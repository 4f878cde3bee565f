/*
 * Runs one GET through a libcurl easy handle and maps libcurl's callbacks onto the caller's head
 * and body callbacks. get checks the URL, then builds the handle around a Transfer record that
 * on_header, on_write and on_progress all share through their user pointer, and performs it on the
 * calling thread. on_header collects header lines into a pending Head. deliver_head publishes that
 * head once: either just before the first body bytes, or after a body-less response completes.
 * on_progress enforces the stop flag and the head and idle limits, and get_text builds a
 * size-capped string body on top of get.
 */
#include "model/model_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "common/text.hpp"

namespace kavri::model_http {
namespace {

using Clock = std::chrono::steady_clock;

// Global libcurl setup runs once, on first use, through the thread-safe initialisation of a
// function-local static; a failed setup is remembered, and every later call returns false.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Spaces and tabs go from the front; CR and LF also go from the back, which is where each header
// line from libcurl keeps its line ending.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    // Four dotted decimal parts, each 0..255.
    int parts = 0;
    std::size_t pos = 0;
    // After a trailing dot, pos equals size(), so the loop runs once more and finds the empty
    // part.
    while (pos <= host.size()) {
        std::size_t dot = host.find('.', pos);
        if (dot == std::string_view::npos) dot = host.size();
        std::string_view part = host.substr(pos, dot - pos);
        // A nonempty part of at most three digits keeps std::stoi in range and free of exceptions.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) {
                return c >= '0' && c <= '9';
            }) || std::stoi(std::string(part)) > 255) {
            return false;
        }
        ++parts;
        pos = dot + 1;
        if (dot == host.size()) break;
    }
    return parts == 4;
}

// Lives on get's stack for the whole perform; the three callbacks reach it through their user
// pointer.
struct Transfer {
    const Request* request = nullptr;
    const HeadCallback* on_head = nullptr;
    const BodyCallback* on_body = nullptr;
    Head pending;           // the head being read
    // Set once by deliver_head; header lines arriving later only change pending.
    std::optional<Head> head;
    // True only when a callback or the stop flag ended the transfer, which lets get tell this
    // apart from a network error.
    bool stopped = false;
    Clock::time_point started;
    // Starts equal to started; on_progress reads that equality as "no body byte yet".
    Clock::time_point last_byte;
};

// libcurl passes one whole header line per call. Returning the full length keeps the transfer
// going, and a line without a colon (such as the blank line ending a head) adds nothing.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new head (after a 100 Continue, say) starts afresh.
        t->pending = Head{};
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // The three characters after the first space are the code: "HTTP/1.1 206 Partial
            // Content" and "HTTP/2 206" both give 206.
            t->pending.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        }
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Duplicate names are kept in arrival order, so Head::header sees the first one.
        t->pending.headers.emplace_back(text::ascii_lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    return size * count;
}

// After the first call this returns true without asking on_head again. An empty on_head function,
// as get_text passes, accepts the head.
bool deliver_head(Transfer& t) {
    if (t.head) return true;
    t.head = t.pending;
    if (*t.on_head && !(*t.on_head)(*t.head)) {
        t.stopped = true;
        return false;
    }
    return true;
}

// Any return other than the given length makes libcurl abort with a write error, which get then
// hides because stopped is set.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_byte = Clock::now();
    // Because the head is handed over before any body byte, a refused head means no body byte
    // reaches on_body.
    if (!deliver_head(*t)) return 0;
    if (*t->on_body && !(*t->on_body)(std::string_view(data, size * count))) {
        t->stopped = true;
        return 0;
    }
    return size * count;
}

// libcurl calls this at least about once a second, also while connecting
// or while the peer is silent, which is what bounds a stop's wait.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A nonzero return aborts the perform; stopped marks the abort as requested, not as a failure.
    if (t->request->stop && t->request->stop->load(std::memory_order_acquire)) {
        t->stopped = true;
        return 1;
    }
    const auto now = Clock::now();
    const Limits& limits = t->request->limits;
    // t.head is only set at the first body byte, so the head limit runs until body bytes start.
    // The idle limit then takes over: with setup limits, 60 s of silence aborts. Neither limit
    // sets stopped, so both end as ordinary transfer errors.
    if (!t->head && t->last_byte == t->started && now - t->started > limits.head) return 1;
    if (t->last_byte != t->started && now - t->last_byte > limits.idle) return 1;
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Limits setup_limits() { return Limits{}; }

// Connect is only ever lowered to total: total 5 s gives 5 s for all four limits, while total 60 s
// keeps connect at 15 s.
Limits check_limits(std::chrono::milliseconds total) {
    Limits l;
    l.connect = std::min(l.connect, total);
    l.head = total;
    l.idle = total;
    l.total = total;
    return l;
}

// Only the first header of that name counts. A stray byte in its value gives nullopt even if a
// later duplicate is clean.
std::optional<std::string> Head::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name != lower_name) continue;
        bool printable = std::all_of(value.begin(), value.end(), [](char c) {
            return c == '\t' || (c >= ' ' && c <= '~');
        });
        if (!printable) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

Status check_url(std::string_view url) {
    if (!curl_ready()) return fail("http_unavailable");
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return fail("url_invalid");
    }
    char* scheme = nullptr;
    char* host = nullptr;
    // curl_free accepts null, so both strings are freed whichever lookup failed.
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        curl_free(scheme);
        curl_free(host);
        return fail("url_invalid");
    }
    std::string s = text::ascii_lower(scheme);
    std::string h = text::ascii_lower(host);
    curl_free(scheme);
    curl_free(host);
    if (s == "https") return {};
    if (s == "http" && loopback_host(h)) return {};
    return fail("url_not_https");
}

Outcome get(const Request& request, const HeadCallback& on_head, const BodyCallback& on_body) {
    Outcome out;
    if (auto ok = check_url(request.url); !ok) {
        out.error = ok.error();
        return out;
    }
    std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
    if (!h) {
        out.error = "http_unavailable";
        return out;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // The list stays owned by headers until get returns, so it outlives the perform.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    Transfer t;
    t.request = &request;
    t.on_head = &on_head;
    t.on_body = &on_body;
    t.started = t.last_byte = Clock::now();

    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Only http and https, with no redirects and both certificate checks. NOSIGNAL keeps libcurl's
    // timeouts from using signals, so get can run on any thread.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
    // The whole-exchange limit applies only when set, as check_limits does.
    if (request.limits.total) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total->count()));
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);  // the bytes as stored: no transfer decoding
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);

    CURLcode code = curl_easy_perform(c);
    // A response with an empty body never calls on_write. Its head is published here with
    // libcurl's final response code, keeping the header lines that on_header gathered;
    // deliver_head returns at once if the head already went out.
    if (!t.stopped && code == CURLE_OK) {
        // A response without a body still has its head read.
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status != 0) {
            t.pending.status = status;
            deliver_head(t);
        }
    }
    out.head = t.head;
    out.stopped = t.stopped;
    // A transfer error is kept only when nothing asked to stop. A body cut after the head returns
    // both the head and the error.
    if (code != CURLE_OK && !t.stopped) out.error = curl_easy_strerror(code);
    if (!out.head && !out.error && !out.stopped) out.error = "no response";
    return out;
}

Result<Fetched> get_text(const Request& request, std::size_t limit) {
    Fetched fetched;
    bool too_long = false;
    auto outcome = get(request, nullptr, [&](std::string_view bytes) {
        // The check runs before appending, so the body never exceeds limit: with limit 10, 8 bytes
        // stored and 4 arriving, the body stays at 8 and the result is too_long.
        if (fetched.body.size() + bytes.size() > limit) {
            too_long = true;
            return false;
        }
        fetched.body.append(bytes);
        return true;
    });
    // The order matters: too_long wins, then a missing head, then any transfer error even after a
    // head, so a cut body fails as a whole.
    if (too_long) return fail("too_long");
    if (!outcome.head) return fail(outcome.error.value_or("no response"));
    if (outcome.error) return fail(*outcome.error);
    fetched.status = outcome.head->status;
    return fetched;
}

}  // namespace kavri::model_http
