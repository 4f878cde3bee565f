// A model release service for tests: a real HTTP server on 127.0.0.1 that
// serves a signed envelope at /api/kavri/models/current and the release's
// files with entity tags and byte ranges, signed with a key pair made here
// (never a key of the shipped build). Knobs make it misbehave the ways a
// real network does: cut the first answer of a file, serve a wrong body
// once, ignore ranges.
//
//   ReleaseService service;
//   auto release = service.publish(testing::standin_release("Merivant_v2_2", 3));
//   model_update::SetupEnv env = service.env(app_support);
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "model/model_locations.hpp"
#include "model/model_setup.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace kavri::testing {

struct ReleaseFiles {
    std::string model_id;
    std::uint64_t sequence = 1;
    std::uint64_t min_build = 0;
    std::uint64_t max_build = 1'000'000;
    std::map<std::string, std::string> files;  // name -> contents
};

// The stand-in's rule table as weights, and small files for the rest.
ReleaseFiles standin_release(std::string model_id, std::uint64_t sequence);

class KeyPair {
public:
    KeyPair();
    std::string key_table(std::string_view key_id = "test-key") const;  // {"test-key":"<base64>"}
    std::string sign_envelope(std::string_view payload, std::string_view key_id = "test-key") const;

private:
    unsigned char public_[32];
    unsigned char secret_[64];
};

// The manifest JSON of a release, as the service would sign it.
std::string manifest_payload(const ReleaseFiles& release);

class ReleaseService {
public:
    ReleaseService();

    // Serves this release from now on; returns its envelope text.
    std::string publish(const ReleaseFiles& release);
    // Serves this text as the envelope (for tests of refused envelopes).
    void publish_envelope(std::string envelope);

    // The next answer for this file sends only half its body, then closes.
    void cut_next(const std::string& name);
    // The next answer for this file carries these bytes instead (same length).
    void corrupt_next(const std::string& name, std::size_t times = 1);
    // Ranged requests get 200 and the whole file.
    std::atomic<bool> ignore_ranges{false};
    // 503 for every file request.
    std::atomic<bool> unavailable{false};

    // Requests for files (not the envelope).
    std::size_t file_requests() const;

    model_update::SetupEnv env(const std::filesystem::path& app_support) const;
    const KeyPair& keys() const { return keys_; }
    LoopbackHttpServer& server() { return server_; }

private:
    std::optional<HttpReply> answer(const HttpRequest& request);

    KeyPair keys_;
    mutable std::mutex mutex_;  // guards the fields below
    std::string envelope_;
    ReleaseFiles release_;
    std::map<std::string, int> cut_;
    std::map<std::string, std::size_t> corrupt_;
    LoopbackHttpServer server_;
};

// An application bundle in `dir` (Contents/Info.plist, MacOS/kavri,
// Resources/repo = the stand-in tree, Resources/sidecar/python/bin/python3)
// and a home folder; the ModelInfo the program finds there.
model_locations::ModelInfo make_bundle(const TempDir& dir);
// The app-support folder under that home.
std::filesystem::path bundle_app_support(const TempDir& dir);

}  // namespace kavri::testing
