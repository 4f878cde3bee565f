// The uploader: posts queued envelopes to the service, one pass every few
// seconds. The sharing lock is held while a file is examined and again while
// it is removed, but not while it is in flight, so a silent service never
// holds up the window or a privacy action.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <system_error>

#include "common/child_process.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "history/usage.hpp"

#ifndef KAVRI_SERVICE_BASE
// Empty unless the build defines it; then an unset or blank KAVRI_API_BASE leaves the base empty,
// upload_url fails with usage_url_missing and each pass ends before any post.
#define KAVRI_SERVICE_BASE ""
#endif

namespace kavri::usage {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view upload_path = "/api/kavri/usage";
// Queued files are at most 200,000 bytes; anything far larger is not ours.
constexpr std::size_t max_queued_file_bytes = 4 * max_envelope_bytes;

bool is_loopback_host(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        in6_addr v6{};
        return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

void global_init() {
    // The static's initializer runs curl_global_init once per process, on the first call from any
    // thread; its result is not checked.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)code;
}

// One easy handle per thread, kept so connections are reused between files.
struct EasyHandle {
    CURL* handle = nullptr;
    // curl_easy_init may return null; post_envelope then fails with "no HTTP client".
    EasyHandle() {
        global_init();
        handle = curl_easy_init();
    }
    ~EasyHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

// Returning the full length tells curl every byte was taken; the answer's body is thrown away.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

int stop_check(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer, so a stop request ends a post in progress and the post
    // fails.
    return static_cast<std::stop_token*>(context)->stop_requested() ? 1 : 0;
}

// POSTs one envelope; the answer's status, or why there was none.
Result<long> post_envelope(const std::string& url, const std::string& body, const UploadSettings& settings,
                           std::stop_token stop) {
    // thread_local keeps one handle per uploading thread; curl_easy_reset clears the last post's
    // options but keeps its connection cache.
    thread_local EasyHandle easy;
    CURL* h = easy.handle;
    if (!h) return fail("usage_upload_failed", "no HTTP client");
    curl_easy_reset(h);
    HeaderList headers;
    headers.list = curl_slist_append(headers.list, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip for a small body.
    headers.list = curl_slist_append(headers.list, "Expect:");
    if (!headers.list) return fail("usage_upload_failed", "out of memory");

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Only http and https are allowed and redirects are not followed, so the address upload_url
    // checked is the one posted to.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Both the certificate and the host name are verified for https.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for timeouts, which a worker thread needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.transfer_timeout.count()));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps a pointer into body rather than a copy, so body must outlive curl_easy_perform;
    // the caller's string does.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
    // Progress must be on for stop_check to be called.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stop_check);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);

    CURLcode code = curl_easy_perform(h);
    // Cleared so the handle keeps no pointer to the header list freed when this function returns.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK) return fail("usage_upload_failed", curl_easy_strerror(code));
    long status = 0;
    // The status stays 0 when no answer arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Any 2xx means the service took it; 400, 413 and 422 mean it never will.
bool removes_file(long status) {
    // Any other status, such as 500 or 429, keeps the file and ends the pass, so the file is tried
    // again on a later pass.
    return (status >= 200 && status < 300) || status == 400 || status == 413 || status == 422;
}

// The file's bytes, when it is a regular file (not a link) of sensible size.
std::optional<std::string> read_queued_file(const fs::path& path) {
    // O_NOFOLLOW makes opening a link fail; a file over 800,000 bytes, four times
    // max_envelope_bytes, is refused before reading.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > max_queued_file_bytes) {
        return std::nullopt;
    }
    return child::read_all(fd.get(), max_queued_file_bytes);
}

bool privacy_action_pending(const Sharing& sharing, const fs::path& support_dir) {
    // A failed deletion or local choice in this folder's state counts, and so does the purge
    // marker on disk, which is checked even when the state belongs to another folder.
    if (sharing.owns(support_dir) && sharing.state->privacy_action_failed) return true;
    struct stat st {};
    return ::lstat((support_dir / purge_marker_file).c_str(), &st) == 0;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

std::string service_base_url(const char* environment_value, std::string_view built_in) {
    std::string base;
    // A value that is not valid UTF-8 counts as unset, and one of only white space falls back to
    // built_in; then every trailing slash goes, so a base ending in "//" loses both and appending
    // upload_path never doubles a slash.
    if (environment_value && text::is_valid_utf8(environment_value)) base = trim_white_space(environment_value);
    if (base.empty()) base = trim_white_space(built_in);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string service_base_url(const std::optional<std::string>& api_base) {
    return service_base_url(api_base ? api_base->c_str() : nullptr, KAVRI_SERVICE_BASE);
}

Result<std::string> upload_url(std::string_view base) {
    // An empty base fails at once, before curl is touched.
    if (base.empty()) return fail("usage_url_missing");
    std::string url = std::string(base) + std::string(upload_path);
    global_init();
    CURLU* parsed = curl_url();
    if (!parsed) return fail("usage_url_invalid");
    std::unique_ptr<CURLU, void (*)(CURLU*)> owner(parsed, curl_url_cleanup);
    // curl's parser rejects a malformed URL here.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return fail("usage_url_invalid");
    char* scheme = nullptr;
    char* host = nullptr;
    bool allowed = false;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string_view s(scheme);
        allowed = s == "https" || (s == "http" && is_loopback_host(host));
    }
    // curl_free accepts null, so both are freed whether or not the gets succeeded.
    curl_free(scheme);
    curl_free(host);
    if (!allowed) return fail("usage_url_insecure");
    return url;
}

PassReport upload_pass(Sharing& sharing, const fs::path& support_dir, const UploadSettings& settings,
                       std::stop_token stop) {
    PassReport report;
    const fs::path folder = support_dir / queue_folder;
    std::vector<fs::path> entries;
    {
        std::error_code ec;
        // A missing queue folder means nothing to send; the report comes back empty.
        fs::directory_iterator it(folder, ec);
        if (ec) return report;
        // Entries are listed once up front; files queued during the pass wait for the next one.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            entries.push_back(it->path());
        }
    }

    const auto max_age = std::chrono::duration_cast<std::chrono::nanoseconds>(settings.max_age);
    for (const fs::path& path : entries) {
        // The base is worked out again for each file, after the previous file's post.
        const std::string base = service_base_url(settings.api_base);
        if (stop.stop_requested()) {
            report.ended_early = true;
            return report;
        }
        std::string body;
        {
            std::lock_guard lock(sharing.lock);
            // Checked under the lock before each file: a pending privacy action ends the whole
            // pass, not just this file.
            if (privacy_action_pending(sharing, support_dir)) {
                report.ended_early = true;
                return report;
            }
            struct stat st {};
            // A file gone since the listing counts as removed.
            if (::lstat(path.c_str(), &st) != 0) {
                remove_quietly(path);
                ++report.removed;
                continue;
            }
            const std::chrono::nanoseconds modified =
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
            const std::chrono::nanoseconds now = settings.clock->wall().time_since_epoch();
            // A modification time in the future counts as too old as well: with max_age at 604,800
            // seconds, a file written eight days ago, or one second ahead of the clock, is deleted
            // unsent.
            if (modified > now || now - modified > max_age) {
                remove_quietly(path);
                ++report.removed;
                continue;
            }
            // Pending files of an interrupted write wait for the age rule.
            if (path.extension() != ".json") continue;
            auto text = read_queued_file(path);
            // Unreadable, oversized, linked or unparsable .json files stay in place until the age
            // rule removes them.
            if (!text) continue;
            auto envelope = json::parse(*text);
            if (!envelope || !envelope->is_object()) continue;
            auto mode = envelope->find("mode");
            bool is_report = mode != envelope->end() && mode->is_string() && *mode == "report";
            // Automatic envelopes are deleted unsent once the choice is no longer Share; reports
            // the user queued are sent whatever the choice.
            if (!is_report && read_diagnostics_choice(support_dir) != DiagnosticsChoice::Share) {
                remove_quietly(path);
                ++report.removed;
                continue;
            }
            // The bytes are posted exactly as read, so the removal check below can compare them.
            body = std::move(*text);
        }

        // In flight without the lock: a privacy action may run meanwhile.
        auto url = upload_url(base);
        // The URL is checked each time; a missing or refused base ends the pass with the file
        // kept.
        if (!url) {
            report.ended_early = true;
            return report;
        }
        auto status = post_envelope(*url, body, settings, stop);
        // A transport failure, a stop, or a status that does not remove the file ends the pass
        // with the file kept.
        if (!status || !removes_file(*status)) {
            report.ended_early = true;
            return report;
        }

        std::lock_guard lock(sharing.lock);
        // A purge under way owns the queue; leave the folder to it.
        if (privacy_action_pending(sharing, support_dir)) {
            report.ended_early = true;
            return report;
        }
        // Names are digests of the content, so the same bytes mean the same envelope.
        if (auto now_there = read_queued_file(path); now_there && *now_there == body) remove_quietly(path);
        ++report.sent;
    }
    return report;
}

void upload_reports(Sharing& sharing, const fs::path& support_dir, const UploadSettings& settings,
                    std::stop_token stop) {
    // The mutex and condition variable serve only the timed wait; nothing notifies them, and the
    // stop_token wakes the wait early.
    std::mutex sleep_mutex;
    std::condition_variable_any wake;
    for (;;) {
        {
            std::unique_lock lock(sleep_mutex);
            // wait_for returns the predicate, which is false, so it returns after interval or on
            // stop; the first pass starts one interval after the thread does.
            if (wake.wait_for(lock, stop, settings.interval, [] { return false; }) || stop.stop_requested()) return;
        }
        upload_pass(sharing, support_dir, settings, stop);
    }
}

}  // namespace kavri::usage
