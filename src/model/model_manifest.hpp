// Signed model releases: the envelope (Base64 payload, Ed25519 signature,
// key identifier) that carries a release manifest, the checks that turn an
// envelope text into a trusted Manifest, the check of a model folder's files
// against it, and this application's build number. Every envelope failure is
// the one text below: callers never learn which check failed.
//
//   auto manifest = model_manifest::verify_envelope(text, model_manifest::app_build(), record.highest);
//   if (!manifest) return fail(manifest.error());   // "Model manifest signature, compatibility or …"
//   if (auto ok = model_manifest::verify_assets(folder, *manifest); !ok) ...   // "Model asset missing"
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kavri::model_manifest {

inline constexpr std::string_view ENVELOPE_FAILED_TEXT =
    "Model manifest signature, compatibility or rollback check failed.";
inline constexpr std::string_view ASSET_MISSING_TEXT = "Model asset missing";
inline constexpr std::string_view ASSET_INTEGRITY_TEXT = "Model asset integrity check failed";

// The release format this build reads, compared byte for byte.
inline constexpr std::string_view RELEASE_FORMAT = "kavri-model-release-1";
inline constexpr std::size_t MAX_ENVELOPE_BYTES = 65'536;
inline constexpr std::uint64_t MAX_SEQUENCE = 9'007'199'254'740'991ULL;  // 2^53 - 1
inline constexpr std::uint64_t MAX_WEIGHTS_BYTES = 32ULL << 30;
inline constexpr std::uint64_t MAX_OTHER_FILE_BYTES = 64ULL << 20;

inline constexpr std::string_view REQUIRED_MODEL_FILES[] = {
    "model.weights", "config.json", "generation_config.json", "tokenizer.json", "tokenizer_config.json",
    "chat_template.jinja"};
inline constexpr std::string_view OPTIONAL_MODEL_FILES[] = {"NOTICE.txt", "rights.json", "kavri-meanings-v1"};

struct Asset {
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lower-case hex characters

    friend bool operator==(const Asset&, const Asset&) = default;
};

struct Manifest {
    std::string format;
    std::string model_id;
    std::uint64_t sequence = 0;
    std::string key_id;
    std::uint32_t schema = 0;
    std::uint64_t min_build = 0;
    std::uint64_t max_build = 0;
    std::map<std::string, Asset> files;  // byte order of names

    // The weights file's digest: what identifies the model.
    const std::string& weights_sha256() const;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// This build's trusted keys: {"<key id>": "<Base64 of a 32-byte Ed25519 key>"},
// from the build settings. A build without a configured key trusts nothing.
std::string_view built_in_signing_keys();

// The checks, in order, against this build's key table.
Result<Manifest> verify_envelope(std::string_view envelope, std::uint64_t app_build, std::uint64_t min_sequence);
// The same against a given key table (tests sign with a key pair of their own).
Result<Manifest> verify_envelope_with(std::string_view envelope, std::uint64_t app_build, std::uint64_t min_sequence,
                                      std::string_view signing_keys);

// Every listed file: present (not through a link), regular, of the listed
// size (compared before hashing), with the listed digest.
Status verify_assets(const std::filesystem::path& folder, const Manifest& manifest);

// CFBundleVersion of the Info.plist compiled into the program.
std::uint64_t app_build();
// The first CFBundleVersion's string in `info_plist`, trimmed, as an
// unsigned decimal ("+" allowed); nullopt when there is none.
std::optional<std::uint64_t> build_from_info_plist(std::string_view info_plist);

// 1 to 64 ASCII letters, digits, "-" and "_": always one safe path component.
bool is_valid_id(std::string_view id);

// Strict standard Base64 (padding required, no stray bits); nullopt otherwise.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace kavri::model_manifest
