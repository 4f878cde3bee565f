/*
 * Test helpers for model updates. standin_release builds a six-file release whose weights come
 * from the source model. KeyPair makes a libsodium Ed25519 pair that signs manifest payloads into
 * base64 envelopes and exports its public key as a key table. ReleaseService answers a loopback
 * HTTP server from an envelope, a release and per-file fault counters, all guarded by mutex_.
 * publish and the fault setters change that state between requests, and answer reads it on each
 * request. env points a SetupEnv at this server and key table, and make_bundle lays out an app
 * bundle with a home folder.
 */
#include "model/release_service.hpp"

#include <sodium.h>

#include <fstream>
#include <sstream>

#include "common/json.hpp"
#include "model/model_manifest.hpp"
#include "model/stand_in.hpp"

namespace kavri::testing {

namespace fs = std::filesystem;

namespace {

// Hashes with libsodium SHA-256 and writes each byte high nibble first as lower-case hex: 0xa5
// becomes "a5", 64 characters in all.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Shared prefix of the envelope route and every file route.
constexpr std::string_view kModels = "/api/kavri/models/";

}  // namespace

// files is a std::map, so manifests list names in sorted order, with chat_template.jinja first and
// tokenizer_config.json last.
ReleaseFiles standin_release(std::string model_id, std::uint64_t sequence) {
    ReleaseFiles r;
    r.model_id = std::move(model_id);
    r.sequence = sequence;
    r.files["model.weights"] = slurp(source_model_dir() / "model.weights");
    r.files["config.json"] = "{\"model_type\":\"rules\"}\n";
    r.files["generation_config.json"] = "{\"max_new_tokens\":256}\n";
    r.files["tokenizer.json"] = "{\"version\":\"1.0\"}\n";
    r.files["tokenizer_config.json"] = "{}\n";
    r.files["chat_template.jinja"] = "{{ messages }}\n";
    return r;
}

KeyPair::KeyPair() {
    // libsodium must be initialised before use; the constructor aborts if it cannot be. The pair
    // fills the 32-byte public and 64-byte secret arrays.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_, secret_);
}

// A one-entry object mapping the key id to the base64 public key, the form verify_envelope_with
// and SetupEnv take.
std::string KeyPair::key_table(std::string_view key_id) const {
    std::string key = model_manifest::encode_base64(std::string_view(reinterpret_cast<const char*>(public_), 32));
    return json::compact(Json{{std::string(key_id), key}});
}

// The detached signature covers the raw payload bytes, not its base64 text. key_id only labels the
// envelope; the signature always uses this pair's secret key.
std::string KeyPair::sign_envelope(std::string_view payload, std::string_view key_id) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                         secret_);
    OrderedJson env;
    env["payload"] = model_manifest::encode_base64(payload);
    env["signature"] =
        model_manifest::encode_base64(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
    env["key_id"] = std::string(key_id);
    return json::compact(env);
}

// Every file gets its byte count and hex SHA-256 in name order. key_id is always "test-key"
// whichever pair later signs the payload.
std::string manifest_payload(const ReleaseFiles& release) {
    OrderedJson files = OrderedJson::object();
    for (const auto& [name, contents] : release.files) {
        files[name] = OrderedJson{{"bytes", contents.size()}, {"sha256", sha256_hex(contents)}};
    }
    OrderedJson m;
    m["format"] = std::string(model_manifest::RELEASE_FORMAT);
    m["model_id"] = release.model_id;
    m["sequence"] = release.sequence;
    m["key_id"] = "test-key";
    m["schema"] = 1;
    m["min_build"] = release.min_build;
    m["max_build"] = release.max_build;
    m["files"] = files;
    return json::compact(m);
}

// Requests that answer does not claim get the default 404.
ReleaseService::ReleaseService() {
    server_.set_default_reply({.status = 404});
    server_.set_handler([this](const HttpRequest& request) { return answer(request); });
}

// The envelope is signed before taking the lock. Release and envelope are then replaced together,
// so answer never serves one without the other.
std::string ReleaseService::publish(const ReleaseFiles& release) {
    std::string envelope = keys_.sign_envelope(manifest_payload(release));
    std::lock_guard lock(mutex_);
    release_ = release;
    envelope_ = envelope;
    return envelope;
}

// Leaves the served files untouched, so an envelope can describe files other than those served.
void ReleaseService::publish_envelope(std::string envelope) {
    std::lock_guard lock(mutex_);
    envelope_ = std::move(envelope);
}

void ReleaseService::cut_next(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Each call adds one pending cut; each cut answer uses one up.
    ++cut_[name];
}

void ReleaseService::corrupt_next(const std::string& name, std::size_t times) {
    std::lock_guard lock(mutex_);
    corrupt_[name] += times;
}

// Counts every recorded request whose target lacks "/current?", whatever its status.
std::size_t ReleaseService::file_requests() const {
    std::size_t n = 0;
    for (const auto& r : const_cast<LoopbackHttpServer&>(server_).requests()) {
        if (r.target.find("/current?") == std::string::npos) ++n;
    }
    return n;
}

std::optional<HttpReply> ReleaseService::answer(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    // The envelope is served for any build query.
    if (request.target.starts_with(std::string(kModels) + "current?build=")) {
        return HttpReply{.status = 200, .body = envelope_};
    }
    // Otherwise the target must be prefix, current model id, '/', and a listed file name; anything
    // else falls to the 404 default.
    if (!request.target.starts_with(kModels)) return std::nullopt;
    std::string rest = request.target.substr(kModels.size());
    auto slash = rest.find('/');
    if (slash == std::string::npos || rest.substr(0, slash) != release_.model_id) return std::nullopt;
    auto file = release_.files.find(rest.substr(slash + 1));
    if (file == release_.files.end()) return std::nullopt;
    // Checked only after a listed file matches, so the envelope stays available while files fail.
    if (unavailable) return HttpReply{.status = 503};
    std::string body = file->second;
    // The tag comes from the true body before any corruption, so a corrupted answer still carries
    // the right tag. XOR with 0x5a keeps the length and changes every byte.
    const std::string etag = "\"" + sha256_hex(body) + "\"";
    if (auto& n = corrupt_[file->first]; n > 0) {
        --n;
        for (char& c : body) c = static_cast<char>(c ^ 0x5a);
    }
    HttpReply reply{.status = 200, .body = body, .headers = {{"ETag", etag}}};
    std::string range = request.header("range");
    // A range is honoured only when If-Range equals the current tag. For a 1000-byte body and
    // "bytes=500-", the reply is 206 with 500 bytes and Content-Range "bytes 500-999/1000".
    if (!range.empty() && !ignore_ranges && request.header("if-range") == etag && range.starts_with("bytes=")) {
        std::uint64_t from = std::stoull(range.substr(6));
        reply.status = 206;
        reply.body = body.substr(std::min<std::size_t>(from, body.size()));
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                        std::to_string(body.size() - 1) + "/" +
                                                        std::to_string(body.size()));
    }
    if (auto& n = cut_[file->first]; n > 0) {
        --n;
        // The cut applies to the body about to be sent: a 500-byte ranged reply closes after 250
        // bytes.
        reply.cut_after = reply.body.size() / 2;
    }
    return reply;
}

// The worker is the built kavri binary, and the sleep replacement makes download retries run
// without pausing.
model_update::SetupEnv ReleaseService::env(const fs::path& app_support) const {
    model_update::SetupEnv env;
    env.app_support = app_support;
    env.service_origin = "http://127.0.0.1:" + std::to_string(server_.port());
    env.signing_keys = keys_.key_table();
    env.app_build = 1182;
    env.download.sleep = [](std::chrono::milliseconds) {};  // retries do not really wait
    env.candidate.ready_limit = std::chrono::seconds(30);
    env.candidate.answer_limit = std::chrono::seconds(30);
    env.candidate.document_worker = fs::path(KAVRI_BINARY_DIR) / "kavri";
    return env;
}

// Resources/repo/apps links to the source sidecar's apps, and python3 links to the system
// interpreter. The program's locator then runs on the executable path and the fake home.
model_locations::ModelInfo make_bundle(const TempDir& dir) {
    const fs::path contents = dir / "Kavri.app/Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources/repo");
    fs::create_directories(contents / "Resources/sidecar/python/bin");
    std::ofstream(contents / "Info.plist") << "<plist/>\n";
    std::ofstream(contents / "MacOS/kavri") << "";
    fs::create_symlink(source_sidecar() / "apps", contents / "Resources/repo/apps");
    fs::create_symlink("/usr/bin/python3", contents / "Resources/sidecar/python/bin/python3");
    fs::create_directories(dir / "home");
    model_settings::ModelSettings settings;
    return model_locations::locate_sidecar_from(settings, {contents / "MacOS/kavri", dir / "home"});
}

fs::path bundle_app_support(const TempDir& dir) { return dir / "home/Library/Application Support/kavri"; }

}  // namespace kavri::testing
